// The English stemmer: Porter's algorithm, with the revised suffix tables ("bli", "logi").

const STEP2: readonly (readonly [string, string])[] = [
  ["ational", "ate"], ["tional", "tion"], ["enci", "ence"], ["anci", "ance"], ["izer", "ize"],
  ["bli", "ble"], ["alli", "al"], ["entli", "ent"], ["eli", "e"], ["ousli", "ous"],
  ["ization", "ize"], ["ation", "ate"], ["ator", "ate"], ["alism", "al"], ["iveness", "ive"],
  ["fulness", "ful"], ["ousness", "ous"], ["aliti", "al"], ["iviti", "ive"], ["biliti", "ble"],
  ["logi", "log"],
];

const STEP3: readonly (readonly [string, string])[] = [
  ["icate", "ic"], ["ative", ""], ["alize", "al"], ["iciti", "ic"], ["ical", "ic"], ["ful", ""],
  ["ness", ""],
];

const STEP4: readonly string[] = [
  "al", "ance", "ence", "er", "ic", "able", "ible", "ant", "ement", "ment", "ent", "ion", "ou",
  "ism", "ate", "iti", "ous", "ive", "ize",
];

/** A consonant: not a vowel, and "y" only at the start or after a vowel. */
function consonant(w: string, i: number): boolean {
  switch (w[i]) {
    case "a": case "e": case "i": case "o": case "u":
      return false;
    case "y":
      return i === 0 ? true : !consonant(w, i - 1);
    default:
      return true;
  }
}

/** m in [C](VC)^m[V]. */
function measure(w: string): number {
  let i = 0;
  while (i < w.length && consonant(w, i)) i++;
  let m = 0;
  for (;;) {
    while (i < w.length && !consonant(w, i)) i++;
    if (i >= w.length) return m;
    while (i < w.length && consonant(w, i)) i++;
    m++;
  }
}

function hasVowel(w: string): boolean {
  for (let i = 0; i < w.length; i++) if (!consonant(w, i)) return true;
  return false;
}

function doubleConsonant(w: string): boolean {
  const n = w.length;
  return n >= 2 && w[n - 1] === w[n - 2] && consonant(w, n - 1);
}

/** Ends consonant–vowel–consonant, the last not w, x or y. */
function cvc(w: string): boolean {
  const n = w.length;
  if (n < 3 || !consonant(w, n - 1) || consonant(w, n - 2) || !consonant(w, n - 3)) return false;
  const last = w[n - 1];
  return last !== "w" && last !== "x" && last !== "y";
}

/** The first suffix of the table that the word ends with, swapped when the rest measures above `min`. */
function swap(w: string, table: readonly (readonly [string, string])[], min: number): string {
  const hit = table.find(([suffix]) => w.endsWith(suffix));
  if (!hit) return w;
  const rest = w.slice(0, w.length - hit[0].length);
  return measure(rest) > min ? rest + hit[1] : w;
}

function step1(w: string): string {
  if (w.endsWith("sses")) w = w.slice(0, -2);
  else if (w.endsWith("ies")) w = w.slice(0, -2);
  else if (w.endsWith("s") && !w.endsWith("ss")) w = w.slice(0, -1);

  if (w.endsWith("eed")) {
    if (measure(w.slice(0, -3)) > 0) w = w.slice(0, -1);
  } else {
    const cut = w.endsWith("ed") ? 2 : w.endsWith("ing") ? 3 : 0;
    if (cut > 0 && hasVowel(w.slice(0, -cut))) {
      w = w.slice(0, -cut);
      if (w.endsWith("at") || w.endsWith("bl") || w.endsWith("iz")) w += "e";
      else if (doubleConsonant(w) && !/[lsz]$/.test(w)) w = w.slice(0, -1);
      else if (measure(w) === 1 && cvc(w)) w += "e";
    }
  }

  if (w.endsWith("y") && hasVowel(w.slice(0, -1))) w = w.slice(0, -1) + "i";
  return w;
}

function step4(w: string): string {
  const suffix = STEP4.find((s) => w.endsWith(s) && (s !== "ion" || /[st]ion$/.test(w)));
  if (suffix === undefined) return w;
  const rest = w.slice(0, w.length - suffix.length);
  return measure(rest) > 1 ? rest : w;
}

function step5(w: string): string {
  if (w.endsWith("e")) {
    const rest = w.slice(0, -1);
    const m = measure(rest);
    if (m > 1 || (m === 1 && !cvc(rest))) w = rest;
  }
  if (w.endsWith("ll") && measure(w) > 1) w = w.slice(0, -1);
  return w;
}

/** The Porter stem of a lower-case English word; words under 3 letters stay as they are. */
export function porterStem(word: string): string {
  if (word.length < 3) return word;
  let w = step1(word);
  w = swap(w, STEP2, 0);
  w = swap(w, STEP3, 0);
  w = step4(w);
  return step5(w);
}
