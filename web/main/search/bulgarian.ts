// The Bulgarian light stemmer: the definite article, the plural, then a few vowel and
// consonant alternations, on code points.

/** The light stem of a lower-case Bulgarian word. */
export function bulgarianStem(word: string): string {
  const s = [...word];
  let n = s.length;
  const ends = (suffix: string): boolean => {
    const tail = [...suffix];
    if (tail.length > n) return false;
    return tail.every((ch, i) => s[n - tail.length + i] === ch);
  };
  const endsAny = (...suffixes: string[]): boolean => suffixes.some(ends);

  if (n < 4) return word;
  if (n > 5 && ends("ища")) return s.slice(0, n - 3).join("");

  // The definite article.
  if (n > 6 && ends("ият")) n -= 3;
  else if ((n > 5 && endsAny("ът", "то", "те", "та", "ия")) || (n > 4 && ends("ят"))) n -= 2;

  n = plural(s, n, ends);

  if (n > 3) {
    if (ends("я")) n -= 1;
    if (endsAny("а", "о", "е")) n -= 1;
  }
  if (n > 4 && ends("ен")) {
    s[n - 2] = "н";
    n -= 1;
  }
  if (n > 5 && s[n - 2] === "ъ") {
    s[n - 2] = s[n - 1]!;
    n -= 1;
  }
  return s.slice(0, n).join("");
}

/** The first plural rule that applies, as the new length (letters changed in place). */
function plural(s: string[], n: number, ends: (suffix: string) => boolean): number {
  if (n > 6) {
    if (ends("овци")) return n - 3;
    if (ends("ове")) return n - 3;
    if (ends("еве")) {
      s[n - 3] = "й";
      return n - 2;
    }
  }
  if (n > 5) {
    if (ends("ища")) return n - 3;
    if (ends("та")) return n - 2;
    if (ends("ци")) {
      s[n - 2] = "к";
      return n - 1;
    }
    if (ends("зи")) {
      s[n - 2] = "г";
      return n - 1;
    }
    if (s[n - 3] === "е" && s[n - 1] === "и") {
      s[n - 3] = "я";
      return n - 1;
    }
  }
  if (n > 4) {
    if (ends("си")) {
      s[n - 2] = "х";
      return n - 1;
    }
    if (ends("и")) return n - 1;
  }
  return n;
}
