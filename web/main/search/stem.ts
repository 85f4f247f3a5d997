// Stem-like prefixes: several stemmers of the word's script each cut the word, and the search
// keeps the shortest cut that still leaves 4 characters, so one term finds a word's inflections
// in whichever of the languages it was written. The Snowball stemmers are a chunk of their own,
// loaded when a search opens; until they are there a word is cut by the English and Bulgarian
// stemmers alone.

import { bulgarianStem } from "./bulgarian";
import { porterStem } from "./porter";

export type Stemmer = (word: string) => string;

let LATIN: readonly Stemmer[] = [porterStem];
let CYRILLIC: readonly Stemmer[] = [bulgarianStem];
let GREEK: readonly Stemmer[] = [];
let loading: Promise<boolean> | null = null;
let settled = false;

/**
 * Loads the Snowball stemmers, once; answers whether they are there. A chunk that does not load
 * leaves the search to the two stemmers of its own, and the next call tries again.
 */
export function loadStemmers(): Promise<boolean> {
  loading ??= import("./snowball").then(
    ({ SNOWBALL: s }) => {
      LATIN = [porterStem, s.german, s.spanish, s.french, s.italian, s.hungarian, s.dutch, s.portuguese, s.romanian, s.serbian, s.turkish];
      CYRILLIC = [bulgarianStem, s.russian];
      GREEK = [s.greek];
      settled = true;
      return true;
    },
    () => {
      loading = null;
      settled = true;
      return false;
    },
  );
  return loading;
}

/** Runs `search` with the stemmers: at once when their load has settled, else once it has. */
export function withStemmers(search: () => void): void {
  if (settled) search();
  else void loadStemmers().then(search);
}

const MIN_PREFIX = 4;
const MARK = /^\p{M}$/u;
const LETTER = /^\p{L}$/u;
const SCRIPTS: readonly (readonly [RegExp, () => readonly Stemmer[]])[] = [
  [/^\p{Script=Latin}$/u, () => LATIN],
  [/^\p{Script=Cyrillic}$/u, () => CYRILLIC],
  [/^\p{Script=Greek}$/u, () => GREEK],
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
    if (only && letters > 0) return list();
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
