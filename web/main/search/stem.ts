// Stem-like prefixes: several stemmers of the word's script each cut the word, and the search
// keeps the shortest cut that still leaves 4 characters, so one term finds a word's inflections
// in whichever of the languages it was written.

import { stemmer as dutch } from "@orama/stemmers/dutch";
import { stemmer as french } from "@orama/stemmers/french";
import { stemmer as german } from "@orama/stemmers/german";
import { stemmer as greek } from "@orama/stemmers/greek";
import { stemmer as hungarian } from "@orama/stemmers/hungarian";
import { stemmer as italian } from "@orama/stemmers/italian";
import { stemmer as portuguese } from "@orama/stemmers/portuguese";
import { stemmer as romanian } from "@orama/stemmers/romanian";
import { stemmer as russian } from "@orama/stemmers/russian";
import { stemmer as serbian } from "@orama/stemmers/serbian";
import { stemmer as spanish } from "@orama/stemmers/spanish";
import { stemmer as turkish } from "@orama/stemmers/turkish";
import { bulgarianStem } from "./bulgarian";
import { porterStem } from "./porter";

export type Stemmer = (word: string) => string;

/** The Snowball stemmers by language, each taking a lower-case word. */
export const SNOWBALL: Readonly<Record<string, Stemmer>> = {
  german, spanish, french, italian, hungarian, dutch, portuguese, romanian, serbian, turkish,
  russian, greek,
};

const LATIN: readonly Stemmer[] = [
  porterStem, german, spanish, french, italian, hungarian, dutch, portuguese, romanian, serbian,
  turkish,
];
const CYRILLIC: readonly Stemmer[] = [bulgarianStem, russian];
const GREEK: readonly Stemmer[] = [greek];

const MIN_PREFIX = 4;
const MARK = /^\p{M}$/u;
const LETTER = /^\p{L}$/u;
const SCRIPTS: readonly (readonly [RegExp, readonly Stemmer[]])[] = [
  [/^\p{Script=Latin}$/u, LATIN],
  [/^\p{Script=Cyrillic}$/u, CYRILLIC],
  [/^\p{Script=Greek}$/u, GREEK],
];

/** The stemmers for a word made only of one script's letters (and combining marks); else none. */
export function stemmersFor(word: string): readonly Stemmer[] {
  const chars = [...word];
  for (const [script, list] of SCRIPTS) {
    let letters = 0;
    const only = chars.every((ch) => {
      if (MARK.test(ch)) return true;
      if (!LETTER.test(ch) || !script.test(ch)) return false;
      letters++;
      return true;
    });
    if (only && letters > 0) return list;
  }
  return [];
}

/** The shortest prefix of 4 or more code points that a stemmer of the word's script agrees on. */
export function stemPrefix(word: string): string {
  const chars = [...word];
  let n = chars.length;
  for (const stem of stemmersFor(word)) {
    let cut: string;
    try {
      cut = stem(word);
    } catch {
      continue;
    }
    if (typeof cut !== "string") continue;
    const stemChars = [...cut];
    let r = 0;
    while (r < stemChars.length && r < chars.length && stemChars[r] === chars[r]) r++;
    if (r >= MIN_PREFIX && r < n) n = r;
  }
  return chars.slice(0, n).join("");
}
