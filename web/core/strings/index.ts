// The UI language: chosen once when the page loads, stamped on the root element, and fixed for
// the page's life (a change is stored and the page reloads). Every text a page shows comes
// from the current language's table by key. Each table is a chunk of its own, and a page loads
// only its language's: the module waits for it before anything that imports it runs, so the
// first text a page draws is already in its language.

import { lang, LANG_KEY, storage } from "./chosen";
import { chooseLanguage, FALLBACK_LANGUAGE, isLanguageCode, LANGUAGE_CODES, LANGUAGE_NAMES, type LanguageCode } from "./codes";
import { transliterate, transliterateTable } from "./translit";
import type { LanguageTable, Months, PromptRow, StringKey, Strings } from "./types";

export type { LanguageCode, LanguageTable, Months, PromptRow, StringKey, Strings };
export { chooseLanguage, FALLBACK_LANGUAGE, isLanguageCode, lang, LANGUAGE_CODES, transliterate, transliterateTable };
export { promptRow } from "./prompts";

// Each table's chunk, written when the pages are built (Serbian Latin made there from the
// Serbian Cyrillic); the names are spelt out so the build sees every chunk.
const CHUNKS: Readonly<Record<LanguageCode, () => Promise<{ default: unknown }>>> = {
  bg: () => import("vesk-language:bg"),
  en: () => import("vesk-language:en"),
  bs: () => import("vesk-language:bs"),
  cs: () => import("vesk-language:cs"),
  de: () => import("vesk-language:de"),
  es: () => import("vesk-language:es"),
  fr: () => import("vesk-language:fr"),
  hr: () => import("vesk-language:hr"),
  it: () => import("vesk-language:it"),
  hu: () => import("vesk-language:hu"),
  nl: () => import("vesk-language:nl"),
  pl: () => import("vesk-language:pl"),
  "pt-br": () => import("vesk-language:pt-br"),
  pt: () => import("vesk-language:pt"),
  ro: () => import("vesk-language:ro"),
  sk: () => import("vesk-language:sk"),
  "sr-latn": () => import("vesk-language:sr-latn"),
  tr: () => import("vesk-language:tr"),
  el: () => import("vesk-language:el"),
  mk: () => import("vesk-language:mk"),
  ru: () => import("vesk-language:ru"),
  sr: () => import("vesk-language:sr"),
};

const loading = new Map<LanguageCode, Promise<LanguageTable>>();

/** The table of a language, whatever the current language is; each is loaded once. */
export function loadTable(code: LanguageCode): Promise<LanguageTable> {
  let table = loading.get(code);
  if (!table) {
    table = CHUNKS[code]().then((chunk) => chunk.default as LanguageTable);
    loading.set(code, table);
  }
  return table;
}

const table: LanguageTable = await loadTable(lang);

/** The text of a key in the page's language, exactly as the table holds it. */
export function t(key: StringKey): string {
  return table.strings[key];
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}(\.)?/g;

/**
 * The text with its `{name}` placeholders filled. A placeholder without a value stays as it
 * stands, with the period after it; a value that ends in a period takes the place of the one
 * after its placeholder, so a sentence never ends in two.
 */
export function interpolate(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(PLACEHOLDER, (whole, name: string, period: string | undefined) => {
    if (!Object.hasOwn(values, name)) return whole;
    const value = values[name];
    if (typeof value !== "string") return whole;
    return period && !value.endsWith(".") ? `${value}.` : value;
  });
}

/** The key's text with `n` filled in; the caller picks the key for one and the key for any other number. */
export function count(key: StringKey, n: number): string {
  return interpolate(t(key), { n: String(n) });
}

/** The key's text with `n` and `m` filled in. */
export function pair(key: StringKey, n: number, m: number): string {
  return interpolate(t(key), { n: String(n), m: String(m) });
}

/** A date as the language writes a day and a short month, with the year when given. */
export function dayMonth(day: number, monthIndex: number, year?: number, of: LanguageTable = table): string {
  const m = of.months[monthIndex] ?? "";
  const values: Record<string, string> = { d: String(day), m };
  if (year === undefined) return interpolate(of.strings.dateDay, values);
  return interpolate(of.strings.dateDayYear, { ...values, y: String(year) });
}

/** The full name of a month (0 is January); an index outside the year gives "". */
export function monthLong(monthIndex: number, of: LanguageTable = table): string {
  return of.monthsLong[monthIndex] ?? "";
}

/** A language's name in that language. */
export function languageName(code: LanguageCode): string {
  return LANGUAGE_NAMES[code];
}

/** The label of an appearance preference. */
export function appearanceLabel(preference: string): string {
  if (preference === "system") return t("appearanceSystem");
  if (preference === "light") return t("appearanceLight");
  return t("appearanceDark");
}

const MEETING_STATUS: Readonly<Record<string, StringKey>> = {
  created: "queued",
  recording: "queued",
  uploaded: "queued",
  transcribing: "transcribing",
  summarising: "summarising",
  done: "done",
  failed: "failed",
  walled: "walled",
};

/** The word for a meeting's server status; a status Vesk does not know is shown as it is. */
export function meetingStatusLabel(status: string): string {
  const key = Object.hasOwn(MEETING_STATUS, status) ? MEETING_STATUS[status] : undefined;
  return key ? t(key) : status;
}

const CAPTURE_STATE: Readonly<Record<string, StringKey>> = {
  stopping: "stopping",
  stalled: "cardStalledShort",
  paused: "cardPausedShort",
  recording: "cardRecordingShort",
};

/** The short word for a capture state, or "" for a state that has none. */
export function captureStatusLabel(state: string): string {
  const key = Object.hasOwn(CAPTURE_STATE, state) ? CAPTURE_STATE[state] : undefined;
  return key ? t(key) : "";
}

/** What a language switch touches: the stored choice, the root element and the address. */
export interface SwitchSurroundings {
  current: LanguageCode;
  /** Stores the code; false when storage refused it. */
  store: (code: LanguageCode) => boolean;
  stamp: (code: LanguageCode) => void;
  address: string;
  replace: (address: string) => void;
  reload: () => void;
}

/**
 * Switches to `code`: stores it, stamps it, then loads the page again, dropping a `lang`
 * parameter from the address (the parameter never chooses a language, so leaving it would
 * only confuse). Nothing happens for the current language, for an unknown code, or when the
 * choice cannot be stored. Answers whether the page is being loaded again.
 */
export function switchLanguage(code: string, around: SwitchSurroundings): boolean {
  if (!isLanguageCode(code) || code === around.current) return false;
  if (!around.store(code)) return false;
  around.stamp(code);
  const address = new URL(around.address);
  if (address.searchParams.has("lang")) {
    address.searchParams.delete("lang");
    around.replace(address.href);
  } else {
    around.reload();
  }
  return true;
}

function storeLanguage(code: LanguageCode): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(LANG_KEY, code);
    return store.getItem(LANG_KEY) === code;
  } catch {
    return false;
  }
}

/** Switches the page to another language (the page reloads). */
export function setLanguage(code: LanguageCode): boolean {
  return switchLanguage(code, {
    current: lang,
    store: storeLanguage,
    stamp: (c) => {
      if (typeof document !== "undefined") document.documentElement.lang = c;
    },
    address: location.href,
    replace: (a) => location.replace(a),
    reload: () => location.reload(),
  });
}
