// The settings overview: its places in order, the short value at the right of each door, the
// settings an organisation locked, and the refresh of the values that need a request.

import { interpolate, lang, languageName, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import { BUILD_ID } from "../build";
import { listApiKeys, listCalendars, listLinks, listSessions } from "../endpoints";
import { accountAround, isObject, requestFailed, Watchers } from "./around";
import { aloud, reminder, type Reminder } from "./prefs";
import { currentTeam, dictationOn, ensureTeam, identities, inCompany, privacy, settingsNow, watchAccountState, watchTeam, type Team } from "./state";

export interface Place {
  page: string;
  glyph: IconName;
  title: StringKey;
  group: StringKey | null;
}

const PLACES: readonly Place[] = [
  { page: "app", glyph: "sliders-horizontal", title: "settingsApp", group: null },
  { page: "team", glyph: "users", title: "tmMembers", group: "teamPlace" },
  { page: "spaces", glyph: "folder", title: "wsmPlace", group: "teamPlace" },
  { page: "labels", glyph: "tag", title: "lblPlace", group: "teamPlace" },
  { page: "signin", glyph: "key-round", title: "signInMethods", group: "grpAccount" },
  { page: "devices", glyph: "monitor-smartphone", title: "devices", group: "grpAccount" },
  { page: "apikeys", glyph: "globe", title: "akPlace", group: "grpAccount" },
  { page: "calendar", glyph: "calendar", title: "calendars", group: "grpMeetings" },
  { page: "reminders", glyph: "bell", title: "reminderGroup", group: "grpMeetings" },
  { page: "recording", glyph: "mic", title: "recordingPlace", group: "grpMeetings" },
  { page: "dictation", glyph: "audio-lines", title: "dictPlace", group: "grpMeetings" },
  { page: "permissions", glyph: "toggle-right", title: "permPlace", group: "grpComputer" },
  { page: "shared", glyph: "link", title: "sharedLinks", group: "grpPrivacy" },
  { page: "privacy", glyph: "shield", title: "settingsPrivacy", group: "grpPrivacy" },
  { page: "about", glyph: "info", title: "about", group: null },
];

/** The overview's places in order; the labels page has no group outside a company. */
export function settingsPlaces(company: boolean = inCompany()): Place[] {
  return PLACES.map((p) => (p.page === "labels" && !company ? { ...p, group: null } : { ...p }));
}

// The word is the settings screen's own name, kept as it was first written.
export const UNKNOWN_PLACE = "Настройки has no place named ";

export function placeOf(page: string, company: boolean = inCompany()): Place {
  const place = settingsPlaces(company).find((p) => p.page === page);
  if (!place) throw new Error(UNKNOWN_PLACE + page);
  return place;
}

// ---- locked settings ----

export const LOCKED_LABELS: Readonly<Record<string, StringKey>> = { improve: "improve", aloud: "aloudRow", assistants: "askTitle", voices: "voicesRow" };

/** Who locked the setting, or null when the user decides it. */
export function lockedBy(setting: string): string | null {
  const lock = settingsNow()[setting];
  return lock ? lock.by : null;
}

/** A locked setting: a plain row with a lock before its value, and who set it (the account state's lock unless given). */
export function lockedRow(setting: string, value: string, by: string | null = lockedBy(setting), hint: StringKey = "lockedHint"): HTMLElement | null {
  const key = LOCKED_LABELS[setting];
  if (by === null || !key) return null;
  const row = el("div", "set-row locked");
  row.dataset.setting = setting;
  row.append(el("span", "set-name", t(key)));
  const right = row.appendChild(el("span", "set-right"));
  right.append(icon("lock", 16), el("span", "set-value", value));
  const box = el("div", "set-group");
  box.append(row, el("p", "set-hint locked-hint", interpolate(t(hint), { org: by })));
  return box;
}

// ---- the summary values ----

interface Loaded {
  calendars?: unknown[];
  sessions?: unknown[];
  links?: unknown[];
  apiKeys?: unknown[];
}

let loaded: Loaded = {};
let labels: { n: number; pro: boolean } | undefined;
let spaces: number | undefined;
let missingPermissions: number | undefined;
let ownPrivacy: unknown;
let ownIdentities: unknown;
let leftCompany = false;
let refreshNumber = 0;

const summaryWatchers = new Watchers("settings_summary_watcher");

const count = (n: number, none: StringKey | null, one: StringKey, many: StringKey, name = "n"): string =>
  n === 0 && none ? t(none) : n === 1 ? t(one) : interpolate(t(many), { [name]: String(n) });

const PROVIDER_NAMES: Readonly<Record<string, string>> = { google: "Google", microsoft: "Microsoft", apple: "Apple" };
const providerName = (p: unknown): string => (typeof p === "string" ? (PROVIDER_NAMES[p] ?? p) : "");

function providersOf(list: unknown, skipAdmin: boolean): string[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((item) => isObject(item) && !(skipAdmin && item.admin === true))
    .map((item) => providerName((item as Record<string, unknown>).provider))
    .filter((name) => name !== "");
}

function improveOf(value: unknown): boolean | undefined {
  if (typeof value === "boolean") return value;
  return isObject(value) && typeof value.improve === "boolean" ? value.improve : undefined;
}

function reminderWord(r: Reminder): string {
  return t(r.how === "off" ? "reminderOff" : r.how === "alarm" ? "reminderAlarm" : "reminderCard");
}

/** The value of each door; a value not known yet is the empty text. */
export function summaryValues(): Record<string, string> {
  const team = currentTeam();
  const values: Record<string, string> = {
    app: languageName(lang),
    dictation: t(dictationOn() ? "dictHistDoorOn" : "dictHistDoorOff"),
    reminders: reminderWord(reminder.get()),
    recording: t(aloud.get() ? "doorAloudOn" : "doorAloudOff"),
    about: BUILD_ID,
  };
  if (missingPermissions !== undefined) values.permissions = missingPermissions > 0 ? interpolate(t("permDoorMissing"), { n: String(missingPermissions) }) : t("permDoorAll");
  const ids = ownIdentities ?? identities();
  if (Array.isArray(ids)) values.signin = providersOf(ids, true).join(", ");
  if (loaded.calendars) values.calendar = providersOf(loaded.calendars, false).join(", ") || t("doorCalendarNone");
  if (loaded.sessions) values.devices = loaded.sessions.length === 1 ? t("doorDeviceOne") : interpolate(t("doorDevicesCount"), { n: String(loaded.sessions.length) });
  if (loaded.apiKeys) values.apikeys = count(loaded.apiKeys.length, "doorSharedNone", "akDoorOne", "akDoorCount");
  if (loaded.links) values.shared = count(loaded.links.length, "doorSharedNone", "doorSharedOne", "doorSharedCount");
  if (team) {
    const members = Array.isArray(team.members) ? team.members.length : typeof team.members === "number" ? team.members : 1;
    values.team = members <= 1 ? t("doorTeamAlone") : interpolate(t("doorTeamCount"), { members: String(members) });
  } else {
    values.team = t("doorTeamAlone");
  }
  if (spaces !== undefined && spaces > 0) values.spaces = spaces === 1 ? t("wsmDoorOne") : interpolate(t("wsmDoorMany"), { n: String(spaces) });
  if (labels) values.labels = count(labels.n, "lblDoorNone", "lblDoorOne", "lblDoorMany");
  const improve = improveOf(ownPrivacy ?? privacy());
  if (improve !== undefined) values.privacy = t(improve ? "doorImproveOn" : "doorImproveOff");
  return values;
}

export interface SettingsSummary {
  values: Record<string, string>;
  team: Team | null;
  reminder: Reminder;
  aloud: boolean;
  dictation: boolean;
  missingPermissions: number | undefined;
  language: string;
  build: string;
  company: boolean;
  left: boolean;
}

export function settingsSummary(): SettingsSummary {
  return {
    values: summaryValues(),
    team: currentTeam(),
    reminder: reminder.get(),
    aloud: aloud.get(),
    dictation: dictationOn(),
    missingPermissions,
    language: lang,
    build: BUILD_ID,
    company: inCompany(),
    left: leftCompany,
  };
}

let watchingStores = false;

/** Also fires on team, reminder, aloud and account changes. */
export function watchSettingsSummary(watcher: () => void): () => void {
  if (!watchingStores) {
    watchingStores = true;
    const tell = () => summaryWatchers.tell();
    watchTeam(tell);
    watchAccountState(tell);
    reminder.watch(tell);
    aloud.watch(tell);
    const session = accountAround.session as { onAccountsChanged?: (watcher: () => void) => unknown };
    session.onAccountsChanged?.(tell);
  }
  return summaryWatchers.add(watcher);
}

export interface SummaryLoaders {
  calendars(): Promise<unknown[]>;
  sessions(): Promise<unknown[]>;
  links(): Promise<unknown[]>;
  apiKeys(): Promise<unknown[]>;
}

const pageLoaders: SummaryLoaders = {
  calendars: () => listCalendars(),
  sessions: () => listSessions(),
  links: () => listLinks(),
  apiKeys: () => listApiKeys(),
};

/** API keys are a team owner's, or their own for someone without a team. */
export function mayHaveApiKeys(team: Team | null = currentTeam()): boolean {
  return team === null || team.role === "owner";
}

/** Loads the four values in parallel; an answer is applied only while it is the newest refresh. */
export async function refreshSettingsSummary(loaders: SummaryLoaders = pageLoaders, afresh = false): Promise<void> {
  const mine = ++refreshNumber;
  const token = accountAround.session.tokenOrNull();
  if (afresh) {
    loaded = {};
    summaryWatchers.tell();
  }
  await ensureTeam();
  const current = () => mine === refreshNumber && accountAround.session.tokenOrNull() === token;
  const load = async (name: keyof Loaded, run: () => Promise<unknown[]>) => {
    try {
      const list = await run();
      if (!current() || !Array.isArray(list)) return;
      loaded = { ...loaded, [name]: list };
      summaryWatchers.tell();
    } catch (error) {
      if (current()) requestFailed("settings_summary", error, { part: name });
    }
  };
  const jobs = [load("calendars", loaders.calendars), load("sessions", loaders.sessions), load("links", loaders.links)];
  if (mayHaveApiKeys()) jobs.push(load("apiKeys", loaders.apiKeys));
  await Promise.all(jobs);
}

export function setSummaryPrivacy(value: unknown): void {
  ownPrivacy = value;
  summaryWatchers.tell();
}
export function setSummaryIdentities(value: unknown): void {
  ownIdentities = value;
  summaryWatchers.tell();
}
export function setSummaryLabels(value: { n: number; pro: boolean }): void {
  labels = value;
  summaryWatchers.tell();
}
export function setSummarySpaces(n: number): void {
  spaces = n;
  summaryWatchers.tell();
}
export function setMissingPermissions(n: number): void {
  missingPermissions = n;
  summaryWatchers.tell();
}
export function setLeftCompany(left: boolean): void {
  leftCompany = left;
  summaryWatchers.tell();
}

export function resetSettingsSummary(): void {
  refreshNumber += 1;
  loaded = {};
  labels = undefined;
  spaces = undefined;
  ownPrivacy = undefined;
  ownIdentities = undefined;
  leftCompany = false;
  summaryWatchers.tell();
}
