// The user's words as the dictation settings hold them: a plain text, or {heard, written} for a
// word the speech engine hears as something else. The server reads the list as plain lines with
// "->" between the heard and the written form, so a word may hold neither line breaks, commas,
// angle brackets nor that arrow.

import type { DictationSettings } from "../dictation-settings";

export const WORD_MAX = 100;
export const WORDS_MAX = 500;
/** From this many words the words page offers its search field. */
export const SEARCH_FROM = 20;

export type Word = string | { heard: string; written: string; [field: string]: unknown };

/** Whether a word (or a heard form) may go into the list. */
export function validWord(value: string): boolean {
  const word = value.trim();
  return word !== "" && word.length <= WORD_MAX && !/[\r\n<>,]/.test(word) && !word.includes("->");
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The entries of the settings' list that are words; anything else is left out. */
export function wordsOf(settings: DictationSettings | null): Word[] {
  const list = settings !== null && Array.isArray(settings.words) ? settings.words : [];
  return list.filter((w): w is Word => typeof w === "string" || (isObject(w) && typeof w.heard === "string" && typeof w.written === "string"));
}

export const textOf = (word: Word): string => (typeof word === "string" ? word : word.written);
export const heardOf = (word: Word): string => (typeof word === "string" ? "" : word.heard);

/** Two entries are one word when text and heard form match ignoring case. */
export function sameWord(a: Word, b: Word): boolean {
  return textOf(a).toLowerCase() === textOf(b).toLowerCase() && heardOf(a).toLowerCase() === heardOf(b).toLowerCase();
}

/** A typed word and heard form as an entry: the text alone without a heard form. */
export function entryOf(written: string, heard: string): Word {
  const w = written.trim();
  const h = heard.trim();
  return h === "" ? w : { heard: h, written: w };
}

/** The form searched: no accents, lower case; a heard form after its written one. */
export function foldForSearch(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
}

export function searchKey(word: Word): string {
  return foldForSearch(typeof word === "string" ? word : `${word.written} ${word.heard}`);
}

/** The words that match the query (all when it is blank). */
export function matchingWords(words: readonly Word[], query: string): Word[] {
  const q = foldForSearch(query.trim());
  return q === "" ? [...words] : words.filter((w) => searchKey(w).includes(q));
}

/** A piece of a history text: plain text, or a word the user may add to the list. */
export type FixPiece = { text: string } | { before: string; word: string; after: string };

/**
 * A history text cut at whitespace and commas; each piece's letters and digits in the middle are
 * a word to offer when it is a valid word, the characters around it kept as they were.
 */
export function fixablePieces(text: string): FixPiece[] {
  const pieces: FixPiece[] = [];
  for (const part of text.split(/([\s,]+)/u)) {
    if (part === "") continue;
    const m = /^([^\p{L}\p{N}]*)(.*?)([^\p{L}\p{N}]*)$/su.exec(part);
    const word = m?.[2] ?? "";
    if (m && word !== "" && validWord(word)) pieces.push({ before: m[1] ?? "", word, after: m[3] ?? "" });
    else pieces.push({ text: part });
  }
  return pieces;
}
