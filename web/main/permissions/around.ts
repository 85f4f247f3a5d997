// What the permissions screen reaches outside itself: the page's modules by default, tests hand
// in their own adapter, clock, timers and storage.

import { track as pageTrack, type Properties } from "../analytics";
import { platform } from "../platform/index";
import type { CheckAnswer, PermissionsRead } from "../platform/permissions";
import { reportFailure as pageReport } from "../reports";
import { pageStorage } from "../storage";

/** The platform's permissions member as the screen uses it; every part but `read` may be absent. */
export interface PermissionAdapter {
  read(): Promise<PermissionsRead>;
  open?(key: string): Promise<unknown>;
  check?(key: string): Promise<CheckAnswer>;
  fix?(key: string): Promise<unknown>;
  restart?(): Promise<unknown>;
  restartAfter?: readonly string[];
}

type KeyStore = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export interface PermissionsSurroundings {
  adapter(): PermissionAdapter | null;
  storage(): KeyStore | null;
  session(): KeyStore | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  surface(): string;
  /** Whether the page is on screen. */
  visible(): boolean;
  /** Opens the settings at a door. */
  openSettings(door: string): void;
}

function pageSession(): KeyStore | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage;
  } catch {
    return null;
  }
}

export const permissionsAround: PermissionsSurroundings = {
  adapter: () => (platform().permissions as PermissionAdapter | undefined) ?? null,
  storage: pageStorage,
  session: pageSession,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  surface: () => platform().surface,
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  openSettings: () => {},
};

export function configurePermissions(given: Partial<PermissionsSurroundings>): void {
  Object.assign(permissionsAround, given);
}
