// The page's language, chosen once when the page loads from the stored choice and the browser's
// preferences, and stamped on the root element at once: before the theme, and before the page
// waits for its language's table.
import { chooseLanguage, type LanguageCode } from "./codes";

export const LANG_KEY = "lang";

export function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function storedLanguage(): string | null {
  try {
    return storage()?.getItem(LANG_KEY) ?? null;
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

/** The UI language of this page. */
export const lang: LanguageCode = chooseLanguage(storedLanguage(), preferredLanguages());

if (typeof document !== "undefined" && document.documentElement) {
  document.documentElement.lang = lang;
}
