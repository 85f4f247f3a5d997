// Serbian Cyrillic to Latin. Only runs made wholly of Serbian letters are changed, so a word in
// Russian or Bulgarian (й, ы, щ, ъ …) keeps its own script instead of coming out half converted.

const LETTERS: Readonly<Record<string, string>> = {
  а: "a", б: "b", в: "v", г: "g", д: "d", ђ: "đ", е: "e", ж: "ž", з: "z", и: "i", ј: "j",
  к: "k", л: "l", љ: "lj", м: "m", н: "n", њ: "nj", о: "o", п: "p", р: "r", с: "s", т: "t",
  ћ: "ć", у: "u", ф: "f", х: "h", ц: "c", ч: "č", џ: "dž", ш: "š",
};

const CYRILLIC_RUN = /[\u0400-\u04FF]+/g;

function isUpperLetter(c: string | undefined): boolean {
  return c !== undefined && c !== c.toLowerCase() && c === c.toUpperCase();
}

/** The text with every run of Serbian Cyrillic letters written in Latin letters. */
export function transliterate(text: string): string {
  return text.replace(CYRILLIC_RUN, (run, at: number) => {
    const chars = [...run];
    if (!chars.every((c) => Object.hasOwn(LETTERS, c.toLowerCase()))) return run;
    return chars
      .map((c, i) => {
        const latin = LETTERS[c.toLowerCase()] ?? c;
        if (!isUpperLetter(c)) return latin;
        // The letter after this one decides between "LJ" (a word in capitals) and "Lj".
        const next = i + 1 < chars.length ? chars[i + 1] : text[at + run.length];
        return isUpperLetter(next) ? latin.toUpperCase() : latin.charAt(0).toUpperCase() + latin.slice(1);
      })
      .join("");
  });
}

/** A new map with every text of `map` transliterated. */
export function transliterateTable<K extends string>(map: Readonly<Record<K, string>>): Record<K, string> {
  const out = {} as Record<K, string>;
  for (const key of Object.keys(map) as K[]) out[key] = transliterate(map[key]);
  return out;
}

/**
 * The Serbian Latin table: the Serbian Cyrillic one with every text and both month lists
 * transliterated, named "Srpski". It is made once, when the pages are built.
 */
export function latinTable<T extends { months: readonly string[]; monthsLong: readonly string[]; strings: Readonly<Record<string, string>> }>(
  table: T,
): T {
  return {
    ...table,
    months: table.months.map(transliterate),
    monthsLong: table.monthsLong.map(transliterate),
    strings: { ...transliterateTable(table.strings), langName: "Srpski" },
  };
}
