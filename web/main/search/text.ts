// Typed text into search terms, and terms into match ranges. Pure: shared by the meetings list,
// the meeting screen, the people list and the settings search.

import { stemPrefix } from "./stem";

/** A half-open range [start, end) of UTF-16 offsets into the text as given. */
export type Range = readonly [number, number];

const MAX_WORDS = 12;
const WORD_CHAR = /[\p{L}\p{N}_]/u;
const NON_WORD_RUN = /[^\p{L}\p{N}_]+/u;
const DOTTED_I = /\u0130/g;

/** The typed words: "İ" read as "i", lower case, cut at non-word characters, at most 12. */
export function searchWords(text: string): string[] {
  return text
    .replace(DOTTED_I, "i")
    .toLowerCase()
    .split(NON_WORD_RUN)
    .filter((word) => word !== "")
    .slice(0, MAX_WORDS);
}

const CYRILLIC_TO_LATIN: Readonly<Record<string, string>> = {
  а: "a", б: "b", в: "v", г: "g", д: "d", е: "e", ж: "zh", з: "z", и: "i", й: "y", к: "k",
  л: "l", м: "m", н: "n", о: "o", п: "p", р: "r", с: "s", т: "t", у: "u", ф: "f", х: "h",
  ц: "ts", ч: "ch", ш: "sh", щ: "sht", ъ: "a", ь: "y", ю: "yu", я: "ya",
};

// Tried in this order at each position: the longer spellings come first so "sht" is one letter.
const LATIN_TO_CYRILLIC: readonly (readonly [string, string])[] = [
  ["sht", "щ"], ["zh", "ж"], ["ts", "ц"], ["ch", "ч"], ["sh", "ш"], ["yu", "ю"], ["ya", "я"],
  ["a", "а"], ["b", "б"], ["c", "ц"], ["d", "д"], ["e", "е"], ["f", "ф"], ["g", "г"], ["h", "х"],
  ["i", "и"], ["j", "ж"], ["k", "к"], ["l", "л"], ["m", "м"], ["n", "н"], ["o", "о"], ["p", "п"],
  ["q", "я"], ["r", "р"], ["s", "с"], ["t", "т"], ["u", "у"], ["v", "в"], ["w", "в"], ["x", "х"],
  ["y", "й"], ["z", "з"],
];

const PLAIN_LATIN = /^[a-z0-9]+$/;
const PLAIN_CYRILLIC = /^[\p{Script=Cyrillic}0-9]+$/u;
const LETTER = /\p{L}/u;

function latinToCyrillic(word: string): string {
  let out = "";
  let at = 0;
  while (at < word.length) {
    const entry = LATIN_TO_CYRILLIC.find(([latin]) => word.startsWith(latin, at));
    if (entry) {
      out += entry[1];
      at += entry[0].length;
    } else {
      out += word[at];
      at += 1;
    }
  }
  return out;
}

function cyrillicToLatin(word: string): string {
  let out = "";
  for (const ch of word) out += CYRILLIC_TO_LATIN[ch] ?? ch;
  return out;
}

function isCyrillicWord(word: string): boolean {
  if (!PLAIN_CYRILLIC.test(word)) return false;
  // Cyrillic combining marks carry the script too; only letters and digits make a word here.
  for (const ch of word) if (!/[0-9]/.test(ch) && !LETTER.test(ch)) return false;
  return true;
}

/** The word in the other script (Latin ↔ Cyrillic), or null when there is no other form. */
export function transliterate(word: string): string | null {
  const lower = word.toLowerCase();
  if ([...lower].length < 2) return null;
  let other: string;
  if (PLAIN_LATIN.test(lower)) other = latinToCyrillic(lower);
  else if (isCyrillicWord(lower)) other = cyrillicToLatin(lower);
  else return null;
  return other === "" || other === lower ? null : other;
}

/** Terms of the meeting searches: each word's stem prefix, then that of its other-script form. */
export function queryTerms(text: string): string[] {
  const terms: string[] = [];
  for (const word of searchWords(text)) {
    terms.push(stemPrefix(word));
    const other = transliterate(word);
    if (other !== null) terms.push(stemPrefix(other));
  }
  return terms;
}

/** Terms of the people and settings searches: each word and its other-script form, unstemmed. */
export function plainTerms(words: readonly string[]): string[] {
  const terms: string[] = [];
  for (const word of words) {
    terms.push(word);
    const other = transliterate(word);
    if (other !== null) terms.push(other);
  }
  return terms;
}

/**
 * The text lower-cased for matching, of exactly the given UTF-16 length, so that an offset into
 * the result is the same offset into the text. Where a character's lower case has another length
 * (few do), that character is kept as it is.
 */
export function foldForMatch(text: string): string {
  const dotless = text.replace(DOTTED_I, "i");
  const whole = dotless.toLowerCase();
  if (whole.length === dotless.length) return whole;
  let out = "";
  for (const ch of dotless) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

/** Whether the code point that ends just before `at` (a surrogate pair read whole) is a word character. */
function wordCharBefore(text: string, at: number): boolean {
  if (at <= 0) return false;
  let start = at - 1;
  const low = text.charCodeAt(start);
  if (low >= 0xdc00 && low <= 0xdfff && start > 0) {
    const high = text.charCodeAt(start - 1);
    if (high >= 0xd800 && high <= 0xdbff) start -= 1;
  }
  return WORD_CHAR.test(text.slice(start, at));
}

/** The offset just past the word characters that follow `at` (at itself when none do). */
function wordEnd(text: string, at: number): number {
  let end = at;
  while (end < text.length) {
    const cp = text.codePointAt(end)!;
    const ch = String.fromCodePoint(cp);
    if (!WORD_CHAR.test(ch)) break;
    end += ch.length;
  }
  return end;
}

/**
 * Where the terms match: each only at the start of a word, grown to that word's end; sorted,
 * and overlapping or touching ranges merged so that none overlap.
 */
export function matchRanges(text: string, terms: readonly string[]): Range[] {
  if (text === "" || terms.length === 0) return [];
  const folded = foldForMatch(text);
  const found: [number, number][] = [];
  for (const term of terms) {
    if (term === "") continue;
    for (let at = folded.indexOf(term); at !== -1; at = folded.indexOf(term, at + 1)) {
      if (wordCharBefore(folded, at)) continue;
      found.push([at, wordEnd(folded, at + term.length)]);
    }
  }
  found.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const merged: [number, number][] = [];
  for (const range of found) {
    const last = merged[merged.length - 1];
    if (last && range[0] <= last[1]) last[1] = Math.max(last[1], range[1]);
    else merged.push([range[0], range[1]]);
  }
  return merged;
}

/** The number of merged match ranges. */
export function matchCount(text: string, terms: readonly string[]): number {
  return matchRanges(text, terms).length;
}
