// The wake phrase: a greeting followed by the product's name, as a speech-to-text service may
// write it. A dictation that begins with it becomes a hands-free conversation instead of text.

export const GREETINGS: readonly string[] = ["хей", "хеи", "хэй", "hey", "hei", "hej", "hay", "hé", "eh"];

// How the services write the product's word: Latin and Cyrillic spellings, with and without
// diacritics, and the phonetic renderings of the UI languages (a Spanish "b", a German or
// Polish "w", a Hungarian "sz", a French "que"). One list, lower-case, each a single word.
export const SPELLINGS: readonly string[] = [
  "vesk",
  "vessk",
  "veske",
  "vesc",
  "vesque",
  "wesk",
  "besk",
  "veszk",
  "vésk",
  "vèsk",
  "věsk",
  "vësk",
  "веск",
  "вэск",
  "веськ",
  "весск",
];

// Letters carry their combining marks with them, so "vésk" written with a separate accent is
// still one word.
const WORD_CHAR = /[\p{L}\p{M}\p{N}]/u;
const NOT_WORD = /[^\p{L}\p{M}\p{N}\s]+/gu;
const LEADING_MARKS = /^[\s,.!?;:—–-]+/u;

/** The words of a text: lower-case runs of letters and digits ("-" and marks split them). */
export function wordsOf(text: string): string[] {
  return text
    .normalize("NFC")
    .toLowerCase()
    .replace(NOT_WORD, " ")
    .split(/\s+/u)
    .filter((word) => word !== "");
}

export interface WakePhrase {
  /** The phrase as written: the text up to the end of the product's word. */
  spelling: string;
  /** What was said after the phrase, without the marks that follow it. */
  rest: string;
}

/** Where the second run of letters and digits ends in `text`, or -1 when there is none. */
function endOfSecondRun(text: string): number {
  let runs = 0;
  let inRun = false;
  let at = 0;
  for (const ch of text) {
    const word = WORD_CHAR.test(ch);
    if (word && !inRun) runs++;
    else if (!word && inRun && runs === 2) return at;
    inRun = word;
    at += ch.length;
  }
  return runs === 2 && inRun ? at : -1;
}

/** The wake phrase at the start of `text`, or null. */
export function parseWakePhrase(text: string): WakePhrase | null {
  const trimmed = text.replace(/^\s+/u, "");
  const words = wordsOf(trimmed);
  if (words.length < 2 || !GREETINGS.includes(words[0]!) || !SPELLINGS.includes(words[1]!)) return null;
  const end = endOfSecondRun(trimmed);
  if (end < 0) return null;
  return { spelling: trimmed.slice(0, end), rest: trimmed.slice(end).replace(LEADING_MARKS, "").trim() };
}

/** Whether a running preview already looks like the wake phrase or its beginning. */
export function looksLikeWakePhrase(text: string): boolean {
  if (parseWakePhrase(text) !== null) return true;
  const words = wordsOf(text);
  if (words.length !== 2 || !GREETINGS.includes(words[0]!)) return false;
  const second = words[1]!;
  return [...second].length >= 2 && SPELLINGS.some((spelling) => spelling.startsWith(second));
}
