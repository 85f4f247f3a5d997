// The settings screen's places: which of them show, the settings a search can find, and the
// search itself (which places and settings a query finds, the name each result shows and the
// stretches of it to mark). Pure: the page's facts and texts are handed in.

import { interpolate, LANGUAGE_CODES, languageName, t, type StringKey } from "../../core/index";
import { settingsPlaces, type Place } from "../account/summary";
import { foldForMatch, matchRanges, plainTerms, type Range } from "../search/text";

export type { Place };

/** What decides whether a place shows. */
export interface PlaceFacts {
  /** The platform hosts the dictation sections and the account's dictation switch is on. */
  dictation: boolean;
  /** The platform offers the permissions screen. */
  permissions: boolean;
  /** Whether the company-team state is known yet. */
  teamKnown: boolean;
  /** No company team, or its owner: the user may hold API keys. */
  apiKeys: boolean;
  /** The workspaces the settings summary counts (undefined until counted). */
  workspaces: number | undefined;
  /** The current account is a personal one and the user also has a company account. */
  personalBesideCompany: boolean;
  /** The account's team covers the user (the labels place then sits in the team group). */
  company: boolean;
}

/** The places in order, less the ones these facts hide. */
export function visiblePlaces(facts: PlaceFacts): Place[] {
  return settingsPlaces(facts.company).filter((place) => {
    switch (place.page) {
      case "dictation":
        return facts.dictation;
      case "permissions":
        return facts.permissions;
      case "apikeys":
        return facts.teamKnown && facts.apiKeys;
      case "spaces":
        return (facts.workspaces ?? 0) >= 1 && !facts.personalBesideCompany;
      case "team":
        return !facts.personalBesideCompany;
      default:
        return true;
    }
  });
}

// ---- what a search reads ----

const SEARCH_WORD_KEYS: Readonly<Record<string, StringKey>> = {
  team: "sfwTeam",
  labels: "sfwLabels",
  signin: "sfwSignin",
  calendar: "sfwCalendar",
  reminders: "sfwReminders",
  dictation: "sfwDictation",
  recording: "sfwRecording",
  permissions: "sfwPermissions",
  devices: "sfwDevices",
  shared: "sfwShared",
  privacy: "sfwPrivacy",
  about: "sfwAbout",
};

/** A place's search words: the comma-separated list of its strings, or none. */
export function searchWordsOf(page: string): string[] {
  const key = SEARCH_WORD_KEYS[page];
  if (!key) return [];
  return t(key)
    .split(",")
    .map((w) => w.trim())
    .filter((w) => w !== "");
}

/** A text with the placeholders that have no fill taken out and runs of blanks made one. */
export function filled(text: string, fills: Readonly<Record<string, string>> = {}): string {
  return interpolate(text, fills)
    .replace(/\{[^{}]*\}/g, "")
    .replace(/\s+/g, " ")
    .trim();
}

export interface Searchable {
  /** The `data-setting` mark of the setting's row. */
  id: string;
  place: string;
  label: string;
  /** The choices' names, in order. */
  choices: string[];
  /** Further texts the setting is found by. */
  extras: string[];
}

interface Row {
  id: string;
  place: string;
  label: StringKey;
  fills?: Record<string, string>;
  choices?: StringKey[];
  counted?: { key: StringKey; ns: number[] };
  languages?: true;
}

// The dictation key's name on this platform.
const DICTATION_KEY = "Ctrl + Win";

const ROWS: readonly Row[] = [
  { id: "language", place: "app", label: "language", languages: true },
  { id: "appearance", place: "app", label: "appearance", choices: ["appearanceLight", "appearanceDark", "appearanceSystem"] },
  { id: "offers", place: "app", label: "settingsOffer" },
  { id: "autostart", place: "app", label: "settingsAutostart" },
  { id: "mic", place: "app", label: "settingsMic" },
  { id: "output", place: "app", label: "settingsOutput" },
  { id: "sign-out", place: "app", label: "signOut" },
  { id: "delete-account", place: "app", label: "accountDelete" },
  { id: "auto-admit", place: "team", label: "tmAutoAdmit" },
  { id: "company-improve", place: "team", label: "improve" },
  { id: "company-voices", place: "team", label: "voicesRow" },
  { id: "company-aloud", place: "team", label: "aloudRow" },
  { id: "company-assistants", place: "team", label: "askTitle" },
  { id: "labels-auto", place: "labels", label: "lblAuto" },
  { id: "notices", place: "reminders", label: "notices" },
  { id: "reminder-how", place: "reminders", label: "reminderHow", choices: ["reminderOff", "reminderCard", "reminderAlarm"] },
  { id: "reminder-when", place: "reminders", label: "reminderWhen", choices: ["reminderAtStart", "reminderOneMin", "reminderFiveMin"] },
  { id: "reminder-who", place: "reminders", label: "reminderWho", choices: ["reminderWithOthers", "reminderAll"] },
  { id: "notes-nudge", place: "reminders", label: "nudgeRow" },
  { id: "summary-hook", place: "shared", label: "shTitle" },
  { id: "todo-dest", place: "shared", label: "tdSettingsRow", choices: ["tdAskEach"] },
  { id: "dictation", place: "dictation", label: "dictOn" },
  { id: "dictate-tick", place: "dictation", label: "dictTick", fills: { key: DICTATION_KEY } },
  { id: "dictate-keys", place: "dictation", label: "dictHold" },
  { id: "dictation-cleanup", place: "dictation", label: "dictClean" },
  { id: "dictation-words", place: "dictation", label: "dictWordsTitle" },
  { id: "dictation-history", place: "dictation", label: "dictHistory" },
  { id: "dictation-style-add", place: "dictation", label: "dstAdd" },
  { id: "aloud", place: "recording", label: "aloudRow" },
  { id: "recording-limit", place: "recording", label: "rlHead", counted: { key: "rlHours", ns: [2, 4, 8, 12] } },
  { id: "assistants", place: "devices", label: "askTitle" },
  { id: "improve", place: "privacy", label: "improve" },
  { id: "voices", place: "privacy", label: "voicesRow" },
  { id: "audio-keep", place: "privacy", label: "akRow", choices: ["akForever", "akYear", "akOneDay"], counted: { key: "akDays", ns: [90, 30, 7] } },
  { id: "blocked", place: "privacy", label: "blockedTitle" },
  { id: "whats-new", place: "about", label: "whatsNew" },
  { id: "report-problem", place: "about", label: "reportProblem" },
  { id: "version", place: "about", label: "version" },
  { id: "licences", place: "about", label: "openSourceLicences" },
];

/** The settings a search can find, in table order, with their texts in the UI language. */
export function searchableSettings(): Searchable[] {
  return ROWS.map((row) => ({
    id: row.id,
    place: row.place,
    label: filled(t(row.label), row.fills),
    choices: (row.choices ?? []).map((key) => filled(t(key))),
    extras: [
      ...(row.languages ? LANGUAGE_CODES.map((code) => languageName(code)) : []),
      ...(row.counted ? row.counted.ns.map((n) => filled(t(row.counted!.key), { n: String(n) })) : []),
    ],
  }));
}

// ---- the search ----

/** The query's words: cut at anything but letters and digits, lower case, "İ" read as i. */
export function settingsQueryWords(query: string): string[] {
  return query
    .replace(/\u0130/g, "i")
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== "");
}

/** A word with its other forms (the other script's spelling). */
const formsOf = (word: string): string[] => plainTerms([word]);

function wordIn(forms: readonly string[], texts: readonly string[]): boolean {
  return texts.some((text) => matchRanges(text, forms).length > 0);
}

const everyWordIn = (words: readonly string[][], texts: readonly string[]): boolean => words.every((forms) => wordIn(forms, texts));
const someWordIn = (words: readonly string[][], texts: readonly string[]): boolean => words.some((forms) => wordIn(forms, texts));

export interface PlaceResult {
  kind: "place";
  place: string;
  name: string;
}

export interface SettingResult {
  kind: "setting";
  place: string;
  setting: string;
  name: string;
  /** The title of the setting's place, shown beside it. */
  placeTitle: string;
}

export type SearchResult = PlaceResult | SettingResult;

/** The places shown (with their titles) a search looks through. */
export interface ShownPlace {
  page: string;
  title: string;
}

/** What the query finds: the matching places in place order, then the matching settings in table order. */
export function searchSettings(query: string, places: readonly ShownPlace[], settings: readonly Searchable[] = searchableSettings()): SearchResult[] {
  const words = settingsQueryWords(query).map(formsOf);
  if (words.length === 0) return [];
  const results: SearchResult[] = [];
  const matchedPlaces = new Set<string>();
  const titleOf = new Map(places.map((p) => [p.page, p.title]));
  for (const place of places) {
    if (everyWordIn(words, [place.title, ...searchWordsOf(place.page)])) {
      matchedPlaces.add(place.page);
      results.push({ kind: "place", place: place.page, name: place.title });
    }
  }
  for (const setting of settings) {
    const title = titleOf.get(setting.place);
    // A setting of a place that does not show is not on this screen.
    if (title === undefined) continue;
    const own = [setting.label, ...setting.choices, ...setting.extras];
    if (!everyWordIn(words, [...own, title, ...searchWordsOf(setting.place)])) continue;
    if (matchedPlaces.has(setting.place) && !everyWordIn(words, own)) continue;
    results.push({ kind: "setting", place: setting.place, setting: setting.id, name: shownName(setting, words), placeTitle: title });
  }
  return results;
}

/** The label, or, when the label does not hold every word, the label and the choice that matches best. */
function shownName(setting: Searchable, words: readonly string[][]): string {
  if (everyWordIn(words, [setting.label])) return setting.label;
  const choice = setting.choices.find((c) => everyWordIn(words, [c])) ?? setting.choices.find((c) => someWordIn(words, [c]));
  return choice === undefined ? setting.label : `${setting.label} · ${choice}`;
}

/**
 * The stretches of a shown name to mark: where a word matches, cut to the longest query word or
 * form the name goes on with there (kept whole when none does).
 */
export function markedStretches(name: string, query: string): Range[] {
  const terms = settingsQueryWords(query).flatMap(formsOf);
  const folded = foldForMatch(name);
  return matchRanges(name, terms).map(([start, end]) => {
    const longest = terms.filter((term) => folded.startsWith(term, start)).reduce((most, term) => Math.max(most, term.length), 0);
    return longest > 0 ? ([start, Math.min(end, start + longest)] as const) : ([start, end] as const);
  });
}
