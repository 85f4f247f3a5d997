// What Ask needs of the page's other stores and screens. Each answers as the page does before
// its owner exists, and is filled by that owner at start-up: the account state, the recording
// state, the meeting screen's speaker-naming sheet, the voice conversation's "hey" line and the
// screen that hosts a conversation.

import type { SpeakerNames } from "../../trigger-key/index";
import { clientSession } from "../api";

/** The meeting screen's speaker-naming sheet as a conversation uses it. */
export interface NamingSheet {
  /** The meeting's speaker names, and the labels of the speakers the user may name. */
  speakers(meetingId: string): Promise<{ names: SpeakerNames; nameable: string[] }>;
  /** Opens the sheet for one speaker; `named` is told the new names when the user saves. */
  open(meetingId: string, label: string, named: (names: SpeakerNames) => void): void;
}

export interface AskHooks {
  /** Whether the account has an outside assistant connected; null while the state is unknown. */
  assistantConnected(): boolean | null;
  /** The account's name, for the greeting. */
  accountName(): string | null;
  /** Reads the account state again (the page became visible or took focus). */
  refreshAccount(): void;
  /** Whether a meeting recording runs now. */
  recording(): boolean;
  /** Set once the meeting screen registers its naming sheet. */
  namingSheet: NamingSheet | null;
  /** The voice conversation's "hey" line for a new conversation's foot, once that feature exists. */
  heyLine(): Node | null;
  /** Opens the outside assistants screen. */
  openAssistants(): void;
  /** Opens a meeting, with the origin the conversation was given. */
  openMeeting(meetingId: string, origin: unknown): void;
}

function nameOfAccount(): string | null {
  const user = clientSession().currentUser();
  const name = user && typeof user.name === "string" ? user.name.trim() : "";
  return name === "" ? null : name;
}

const defaults: AskHooks = {
  assistantConnected: () => null,
  accountName: nameOfAccount,
  refreshAccount: () => {},
  recording: () => false,
  namingSheet: null,
  heyLine: () => null,
  openAssistants: () => {},
  openMeeting: () => {},
};

export const askHooks: AskHooks = { ...defaults };

export function setAskHook<K extends keyof AskHooks>(name: K, hook: AskHooks[K]): void {
  askHooks[name] = hook;
}

/** Puts every hook back to its default (for tests). */
export function resetAskHooks(): void {
  Object.assign(askHooks, defaults);
}
