// The shapes every language table has. English names the keys; each other table is typed
// against them, so a missing or misspelt key is a build error rather than a blank on screen.
import type { general } from "./en.ts";
import type { conversationTip, importDuplicates, pillConversation, talkPanel, wakeWords } from "./topics.ts";

export type GeneralStrings = Record<keyof typeof general, string>;

type TopicStrings = ReturnType<typeof importDuplicates> &
  ReturnType<typeof pillConversation> &
  ReturnType<typeof talkPanel> &
  ReturnType<typeof wakeWords> &
  ReturnType<typeof conversationTip>;

export type StringKey = keyof GeneralStrings | keyof TopicStrings;
export type Strings = Record<StringKey, string>;

/** Twelve names, January first. */
export type Months = readonly [string, string, string, string, string, string, string, string, string, string, string, string];

export interface LanguageTable {
  months: Months;
  monthsLong: Months;
  strings: Strings;
}

/**
 * The sentences of the prompt Vesk hands an outside assistant, in one language: `get` {id},
 * `promised` {what}, `to` {name}, `by` {when}, `write` (which names the language the letter is
 * to be written in) and `connect` {page}.
 */
export interface PromptRow {
  get: string;
  promised: string;
  to: string;
  by: string;
  write: string;
  connect: string;
}
