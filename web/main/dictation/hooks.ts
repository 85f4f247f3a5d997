// What the dictation road asks of the page's other dictation features: the hands-free
// conversation, the history upload with its rescue and word learning, and the styles. Each
// starts with the answer the page gives before that feature exists, and is filled by its owner
// at start-up.

import { chosenStyle, readStyles } from "../../trigger-key/index";
import type { PendingDictation } from "./pending";

export interface ConversationStart {
  request: string;
  door: "phrase" | "tap";
  talk: "hands_free" | "push_to_talk";
  language: string;
  releasedAt: number;
}

/** The measurement a finish settles with its history record. */
export interface Measured {
  waitMs: number | null;
  cleanup: "ran" | "off" | "unreached" | null;
  tripped: string | null;
  outcome: string;
}

export interface DictationHooks {
  /** Whether a hands-free conversation runs now. */
  conversationRunning(): boolean;
  /** Starts a hands-free conversation; nothing when one runs. */
  startConversation(start: ConversationStart): void;
  /** Considers offering the conversation tip after a paste. */
  tipAfterPaste(): void;
  /** The tip counters for the conversation's analytics; taking them marks the tip as learned. */
  takeTipCounters(): Record<string, unknown>;
  /** A failed dictation, offered to the rescue with what its press said. */
  registerFailure(id: number, press: PendingDictation | null, stage: string): void;
  /** A dictation's audio was kept. */
  registerKept(id: number, historyId: string, ms: unknown): void;
  /** A pasted dictation, for the word learning (with the signed-in user). */
  rememberPaste(dictationId: unknown, user: string | null): void;
  /** Settles a history record with the user at the press and the measurement. */
  settleHistory(historyId: string, user: string | null, measured: Measured): void;
  /** The chosen dictation style of the signed-in account, or null. */
  chosenStyle(user: string | null): string | null;
  /** Refreshes the pill's list of styles after a delivery. */
  refreshPillStyles(): void;
}

const defaults: DictationHooks = {
  conversationRunning: () => false,
  startConversation: () => {},
  tipAfterPaste: () => {},
  takeTipCounters: () => ({}),
  registerFailure: () => {},
  registerKept: () => {},
  rememberPaste: () => {},
  settleHistory: () => {},
  chosenStyle: (user) => (user === null ? null : chosenStyle(readStyles(user))),
  refreshPillStyles: () => {},
};

export const dictationHooks: DictationHooks = { ...defaults };

export function setDictationHook<K extends keyof DictationHooks>(name: K, hook: DictationHooks[K]): void {
  dictationHooks[name] = hook;
}

/** Puts every hook back to its default (for tests). */
export function resetDictationHooks(): void {
  Object.assign(dictationHooks, defaults);
}
