// What later parts of the page hand to the start, the navigator and the registrations. Each
// slot starts with the answer the page gives before its owner exists (nothing happens, or the
// plainest stand-in) and is filled by that owner when its module loads.

import type { DesktopPlatform } from "./platform/index";

/** A screen's place in the page's history: {screen, id, door, space}. */
export interface Address {
  screen: string;
  id?: string;
  door?: string;
  space?: string;
  dict?: string;
  from?: unknown;
}

/** The application frame: the main area holds the current screen. */
export interface Frame {
  main: Element;
  node?: Node;
  /** The layer over-screens show in. */
  over?: HTMLElement;
  setScreen(name: string): void;
  stop?(): void;
  /** Opens the ask place beside the screen (the side panel) when the window allows; false otherwise. */
  askPlace?(options: Record<string, unknown>): boolean;
  /** Closes the side panel and answers the conversation it held (null: none, or closed). */
  takeAsk?(): string | null;
}

/** Keeps the page's addresses (the browser history) for the navigator. */
export interface AddressKeeper {
  /** A screen was shown and recorded under `address`. */
  went(address: Address): void;
  /** The current entry now stands for `address`. */
  replace(address: Address): void;
  /** The scroll position of the screen being left. */
  leaving(scroll: number): void;
  /** After a move: the screen's scroll position is put back. */
  restore(): void;
  /** The address the page was opened on, when it is not the list. */
  opened(): Address | null;
  /** The start has shown its first screen: the current entry takes that screen's address. */
  landed?(): void;
  /** The browser's back or forward: the handler moves to the popped screen (null: none parsed). */
  onPop?(handler: (address: Address | null, from: unknown) => void | Promise<void>): void;
}

/** The over-screen layer (settings above a screen on wide windows). */
export interface OverKeeper {
  isOpen(): boolean;
  /** The address of the screen under the over-screen, when one is open. */
  under(): Address | null;
  close(): void;
  open?(screen: { name: string; node: Node; stop?: () => void }): void;
  /** Removes the over-screen without the history following the page below (a move elsewhere). */
  leave?(): void;
}

/** What the record screen's owner is handed when the navigator builds it. */
export interface RecordHooks {
  ended(): void;
  showing(node: Node): boolean;
  reopen(): void;
}

/** The running recording as the record screen reads it, or none. */
export interface LiveRecording {
  meetingId: string | null;
  startedAt: number;
  writtenSec: number;
  pendingStop: boolean;
  unfiled: boolean;
}

export interface RecordScreenRequest {
  allDay: boolean;
  live: LiveRecording | null;
  claim: unknown;
  hooks: RecordHooks;
}

export interface StartSlots {
  /** Wraps the platform's recorder in the recording screen's start guard. */
  guardRecorder(platform: DesktopPlatform): DesktopPlatform;
  /** The other start-time services (pressed state, tap rescue, support watcher …). */
  startGuards(platform: DesktopPlatform): void;
  /** Builds the frame around the page's root. */
  frame(root: Element, buttons: FrameButtons): Frame;
  /** The address keeper, with the navigator's questions. */
  addressKeeper(hooks: KeeperHooks): AddressKeeper;
  /** The asides, the over-screen keeper and the find key. */
  asides(frame: Frame): OverKeeper;
  /** Starts the upload pass's loop (the queue is already loaded). */
  startUploads(): void;
  /** The other refreshers of a signed-in page. */
  signedInRefreshers(): void;
  /** The meeting-offer scheduler, the incoming-call ring, the update nudge, the link handler. */
  startBackground(platform: DesktopPlatform): void;
  /** The minimum-build check, run once the first screen is chosen. */
  minimumBuildCheck(platform: DesktopPlatform): void;
  /** Opens the upload queue's launch gate: found recordings may be adopted now. */
  openLaunchGate(): void;
  /** Whether the account status says all-day listening runs (`splitRecorder`). */
  splitRecorder(): boolean;
  /** The last known all-day state, when asking the platform failed. */
  lastAllDay(): boolean;
  /** Builds the recording or all-day screen; null until that screen exists. */
  recordScreen: ((request: RecordScreenRequest) => ScreenLike | Promise<ScreenLike>) | null;
  /** Nudges the background refreshers of the list (each refreshes and re-arms itself). */
  nudgeRefreshers(): void;
  /** Whether the signed-in account's first steps call for the calendar welcome now. */
  calendarWelcomeDue(): boolean;
  /** Shows the calendar welcome, which calls `done` to go on to the list. */
  calendarWelcome: ((done: () => void) => ScreenLike) | null;
  /** Whether the signed-in user's calendar welcome was passed already: a sign-in then lands on the list. */
  calendarWelcomePassed(): boolean;
  /** The notice explainer check and the offer scheduler's "the list opened". */
  listOpened(): void;
  /** Resolves a moved recording id to its new id. */
  movedId(id: string): string;
  /** The meeting id of the recording running now, or null. */
  recordingMeetingId(): string | null;
  /** Whether an in-app phone call is answered. */
  callAnswered(): boolean;
  /** Publishes the meeting on show (or none). */
  meetingInView(id: string | null): void;
  /** Records the current activity for the conversation's context. */
  activity(kind: string): void;
  /** Closes the phone-first offer. */
  closePhoneOffer(): void;
  /** Opens the problem report sheet with its origin. */
  problemReport: ((where: string) => void) | null;
  /** Whether offers are on and which devices were chosen, for `settings_opened`. */
  settingsFacts(): { offers: boolean; mic_device: boolean; output_device: boolean };
}

export interface FrameButtons {
  list(): void;
  record(): void;
  people(): void;
  profile(): void;
  signIn(): void;
  ask(): void;
  search(): void;
}

export interface KeeperHooks {
  live(): boolean;
  over(): boolean;
  failed(error: unknown): void;
  moved(direction: string, screen: string): void;
}

export interface ScreenLike {
  name: string;
  node: Node;
  stop?: () => void;
  meetingId?: string | null;
  openSearch?: () => void;
  openFind?: () => void;
  from?: Address;
}

/** The plainest address keeper: remembers the current address and what it was asked. */
export function memoryKeeper(): AddressKeeper & { current: Address | null; log: Array<["went" | "replace", Address]> } {
  const keeper = {
    current: null as Address | null,
    log: [] as Array<["went" | "replace", Address]>,
    went(address: Address) {
      keeper.current = address;
      keeper.log.push(["went", address]);
    },
    replace(address: Address) {
      keeper.current = address;
      keeper.log.push(["replace", address]);
    },
    leaving() {},
    restore() {},
    opened: () => null,
  };
  return keeper;
}

const defaults: StartSlots = {
  guardRecorder: (platform) => platform,
  startGuards: () => {},
  frame: (root) => ({ main: root, setScreen: () => {} }),
  addressKeeper: () => memoryKeeper(),
  asides: () => ({ isOpen: () => false, under: () => null, close: () => {} }),
  startUploads: () => {},
  signedInRefreshers: () => {},
  startBackground: () => {},
  minimumBuildCheck: () => {},
  openLaunchGate: () => {},
  splitRecorder: () => false,
  lastAllDay: () => false,
  recordScreen: null,
  nudgeRefreshers: () => {},
  calendarWelcomeDue: () => false,
  calendarWelcome: null,
  calendarWelcomePassed: () => true,
  listOpened: () => {},
  movedId: (id) => id,
  recordingMeetingId: () => null,
  callAnswered: () => false,
  meetingInView: () => {},
  activity: () => {},
  closePhoneOffer: () => {},
  problemReport: null,
  settingsFacts: () => ({ offers: false, mic_device: false, output_device: false }),
};

export const slots: StartSlots = { ...defaults };

export function fillStartSlot<K extends keyof StartSlots>(name: K, value: StartSlots[K]): void {
  slots[name] = value;
}

/** Puts every slot back to its stand-in (for tests). */
export function resetStartSlots(): void {
  Object.assign(slots, defaults);
}
