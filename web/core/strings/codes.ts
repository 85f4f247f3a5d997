// The languages a page can be in, by code, in the order every choice lists them, each named in
// itself, and the rule that picks a page's language. This is what a page knows of the languages
// before it loads its one table: enough to choose the table, and to offer the other languages
// by name without loading theirs.

/** Each language's name in that language (its table's `langName`), in registry order. */
export const LANGUAGE_NAMES = {
  bg: "Български",
  en: "English",
  bs: "Bosanski",
  cs: "Čeština",
  de: "Deutsch",
  es: "Español",
  fr: "Français",
  hr: "Hrvatski",
  it: "Italiano",
  hu: "Magyar",
  nl: "Nederlands",
  pl: "Polski",
  "pt-br": "Português (Brasil)",
  pt: "Português (Portugal)",
  ro: "Română",
  sk: "Slovenčina",
  "sr-latn": "Srpski",
  tr: "Türkçe",
  el: "Ελληνικά",
  mk: "Македонски",
  ru: "Русский",
  sr: "Српски",
} as const;

export type LanguageCode = keyof typeof LANGUAGE_NAMES;

/** The 22 codes in registry order. */
export const LANGUAGE_CODES = Object.keys(LANGUAGE_NAMES) as readonly LanguageCode[];

/** The language of a page whose reader's choice and preferences name none Vesk has. */
export const FALLBACK_LANGUAGE: LanguageCode = "en";

export function isLanguageCode(code: unknown): code is LanguageCode {
  return typeof code === "string" && Object.hasOwn(LANGUAGE_NAMES, code);
}

/** The language for a stored choice and the browser's preferences (stored choice first). */
export function chooseLanguage(stored: string | null, preferred: readonly string[]): LanguageCode {
  if (isLanguageCode(stored)) return stored;
  for (const raw of preferred) {
    const [base = "", ...rest] = raw.trim().toLowerCase().replaceAll("_", "-").split("-");
    for (const piece of rest) {
      const joined = `${base}-${piece}`;
      if (isLanguageCode(joined)) return joined;
    }
    if (isLanguageCode(base)) return base;
  }
  return FALLBACK_LANGUAGE;
}
