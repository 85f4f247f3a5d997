// What the call sheet, the call screen, the call button and the ring reach outside themselves:
// the page's own modules by default; tests hand in theirs.

import { track as pageTrack, type Properties } from "../analytics";
import { calls, callsButton, phoneNumber, refreshAccountState, watchAccountState } from "../account/state";
import { recordingState } from "../shared/recording-state";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { pageTimers, type Timers } from "../shared/timers";
import type { CallingLine } from "./line";

export type CallsProvider = CallingLine["provider"];

/** Where the call pieces lead: the meetings list and a meeting. */
export interface CallNav {
  toList(): unknown;
  toDetail(id: string): unknown;
}

export interface CallsSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  timers: Timers;
  /** The in-app calls provider, or null when calls go through the phone only. */
  provider(): CallsProvider | null;
  /** Hands phone settings read or changed here to the calling line. */
  applyPhone(settings: unknown): void;
  openExternal(url: string): Promise<void>;
  /** The window is wider than 900 px. */
  wide(): boolean;
  surface(): string;
  /** Whether the host brings calls of its own (a provider the page does not run). */
  hostCalls(): boolean;
  /** The host's address book, or null when it has none (the desktop host has none). */
  contacts: (() => Promise<unknown>) | null;
  account(): { calls: boolean; phoneNumber: string | undefined; callsButton: boolean | undefined };
  refreshAccount(): Promise<void>;
  watchAccount(watcher: () => void): () => void;
  /** Whether a meeting recording runs now, and its changes. */
  recording(): boolean;
  watchRecording(watcher: () => void): () => void;
}

const hasPlatformCalls = (): boolean => {
  try {
    return (platform() as unknown as { calls?: unknown }).calls !== undefined;
  } catch {
    return false;
  }
};

export const callsAround: CallsSurroundings = {
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  timers: pageTimers,
  provider: () => null,
  applyPhone: () => {},
  openExternal: (url) => platform().openExternal(url),
  wide: () => typeof window !== "undefined" && window.innerWidth > 900,
  surface: () => platform().surface,
  hostCalls: hasPlatformCalls,
  contacts: null,
  account: () => ({ calls: calls(), phoneNumber: phoneNumber(), callsButton: callsButton() }),
  refreshAccount: () => refreshAccountState(),
  watchAccount: (watcher) => watchAccountState(watcher),
  // A running recording hides the call button.
  recording: () => recordingState.read() !== null,
  watchRecording: (watcher) => recordingState.subscribe(() => watcher()),
};

export function configureCalls(given: Partial<CallsSurroundings>): void {
  Object.assign(callsAround, given);
}

/** A usage event that never stops the caller. */
export function send(event: string, properties: Properties): void {
  try {
    callsAround.track(event, properties);
  } catch {
    // Usage events never stop a call.
  }
}

/** A failure report that never stops the caller. */
export function report(kind: string, error: unknown, properties: Properties = {}): void {
  try {
    callsAround.reportFailure(kind, error, properties);
  } catch {
    // Reports never stop a call.
  }
}

/** The message an error shows to the user. */
export const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));
