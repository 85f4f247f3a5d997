// The UI language: chosen once when the page loads, stamped on the root element, and fixed for
// the page's life (a change is stored and the page reloads).

import { en, type StringKey } from "./en";

export type { StringKey };

/** The UI languages, in the order every choice lists them. */
export const LANGUAGE_CODES = [
  "bg", "en", "bs", "cs", "de", "es", "fr", "hr", "it", "hu", "nl", "pl",
  "pt-br", "pt", "ro", "sk", "sr-latn", "tr", "el", "mk", "ru", "sr",
] as const;

export type LanguageCode = (typeof LANGUAGE_CODES)[number];

const LANG_KEY = "lang";

export function isLanguageCode(code: unknown): code is LanguageCode {
  return typeof code === "string" && (LANGUAGE_CODES as readonly string[]).includes(code);
}

function storedLanguage(): string | null {
  try {
    return globalThis.localStorage?.getItem(LANG_KEY) ?? null;
  } catch {
    return null;
  }
}

function preferredLanguages(): readonly string[] {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  if (!nav) return [""];
  if (nav.languages && nav.languages.length > 0) return nav.languages;
  return [nav.language ?? ""];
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
  return "en";
}

/** The UI language of this page. */
export const lang: LanguageCode = chooseLanguage(storedLanguage(), preferredLanguages());

if (typeof document !== "undefined" && document.documentElement) {
  document.documentElement.lang = lang;
}

// Only the English table is written so far; every language reads it until its own exists.
const table: Record<StringKey, string> = en;

/** The text of a key in the page's language. */
export function t(key: StringKey): string {
  return table[key];
}
