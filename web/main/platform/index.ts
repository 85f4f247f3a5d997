// The platform registry: the page's start registers the platform object, and every module of
// the page asks for it here. Asking before the start is a fault of the page's order.

import { createDesktopPlatform, type DesktopPlatform } from "./desktop";

export { createDesktopPlatform, fillSlot } from "./desktop";
export type { DesktopPlatform, DesktopSlots, PlatformSurroundings } from "./desktop";
export { hooks, setHook, resetHooks } from "./hooks";
export type { AdapterHooks, ChosenDevices, UploadReach } from "./hooks";

export const NO_PLATFORM = "no platform: start() was not called";

let registered: DesktopPlatform | null = null;

export function registerPlatform(given: DesktopPlatform): void {
  registered = given;
}

export function platform(): DesktopPlatform {
  if (!registered) throw new Error(NO_PLATFORM);
  return registered;
}

/** The desktop platform, built once as the main page's script loads. */
export const desktopPlatform: DesktopPlatform = createDesktopPlatform();
