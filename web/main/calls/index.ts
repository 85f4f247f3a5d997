// The main page's in-app calling line, and the slots the account state, the sheets and the
// recording screen fill at start-up.

import { t } from "../../core/index";
import { track } from "../analytics";
import { apiRequest } from "../api";
import { loadCallingKit } from "../calls-kit";
import { platform } from "../platform/index";
import { reportFailure } from "../reports";
import type { CallingKit } from "./kit";
import { CallingLine, type LineSurroundings } from "./line";
import { callMicAllowed, type MicSheet, type MicSurroundings } from "./mic";
import { configureCalls } from "./around";

export * from "./kit";
export * from "./line";
export * from "./mic";
export * from "./quality";
export * from "./around";
export * from "./numbers";
export * from "./screen";
export * from "./sheet";
export * from "./own";
export * from "./button";
export * from "./ring";

/** What the line asks of features other issues build; each answers as the page does before its owner exists. */
export interface CallSlots {
  /** Whether a meeting recording runs (the recording-state store). */
  recording(): boolean;
  /** Whether a sheet is open (the page kit's sheets). */
  sheetOpen(): boolean;
  /** Shows the microphone sheet; true for its allow button. */
  askMic(sheet: MicSheet): Promise<boolean>;
}

const slots: CallSlots = {
  recording: () => false,
  sheetOpen: () => false,
  askMic: () => Promise.resolve(false),
};

export function setCallSlot<K extends keyof CallSlots>(name: K, value: CallSlots[K]): void {
  slots[name] = value;
}

export function pageMicSurroundings(): MicSurroundings {
  return {
    media: () => (typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? navigator.mediaDevices : null),
    permission: async () => {
      if (typeof navigator === "undefined" || !navigator.permissions?.query) return null;
      const status = await navigator.permissions.query({ name: "microphone" as PermissionName });
      return status.state;
    },
    storage: () => {
      try {
        return typeof localStorage === "undefined" ? null : localStorage;
      } catch {
        return null;
      }
    },
    sheetOpen: () => slots.sheetOpen(),
    ask: (sheet) => slots.askMic(sheet),
    t: (key) => t(key),
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
  };
}

export function pageLineSurroundings(): LineSurroundings {
  return {
    surface: () => platform().surface,
    request: (path, init) => apiRequest(path, init),
    loadKit: () => loadCallingKit() as Promise<unknown> as Promise<CallingKit>,
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    recording: () => slots.recording(),
    document: () => (typeof document === "undefined" ? null : document),
    micAllowed: () => callMicAllowed(pageMicSurroundings()),
  };
}

export const callingLine = new CallingLine(pageLineSurroundings());

/**
 * The calls provider the call screens use: this line's, on a desktop surface while the line is
 * wanted and the platform brings no provider of its own; else none.
 */
export function callsProvider(): CallingLine["provider"] | null {
  const own = (platform() as unknown as { calls?: unknown }).calls;
  if (own !== undefined) return null;
  return callingLine.isDesktop() && callingLine.isWanted() ? callingLine.provider : null;
}

// The call screens reach the line through the page's calls provider, and hand it the phone
// settings they read or change.
configureCalls({
  provider: () => callsProvider(),
  applyPhone: (settings) => callingLine.applyPhone(settings),
});
