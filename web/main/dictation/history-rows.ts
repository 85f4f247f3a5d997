// The rows of the dictation history screen: the dictations kept on this computer (the back end's
// history) and those made with the phone app (the account's list), merged, sorted newest first,
// searched, and the texts made from a row (the saved sound's name, the report, the delete question).

import { interpolate, t, type StringKey } from "../../core/index";
import { foldForSearch } from "./words";

/** What transcribing a dictation again gave. */
export interface Again {
  heard: string;
  language: string | null;
  engine: string | null;
}

export interface HistoryRow {
  id: string;
  /** ISO time. */
  at: string;
  /** The words as pasted, or null. */
  text: string | null;
  /** What the speech service heard, when it differs from the words. */
  heard: string | null;
  language: string | null;
  app: string | null;
  ms: number | null;
  /** The sound is kept on this computer. */
  audio: boolean;
  phone: boolean;
  /** Whether the account holds the sound; null when the account's list said nothing of the row. */
  accountAudio: boolean | null;
  again: Again | null;
}

/** What the account's list says of one dictation. */
export interface Listed {
  again: Again | null;
  audio: boolean;
}

export const ACCOUNT_PAGES = 20;
export const PHONE_PREFIXES = ["ios-", "android-"];
export const REPORT_MAX = 4000;
/** What the report keeps free for the user's own words. */
const REPORT_ROOM = 600;
const ASK_WORDS = 6;

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);

export function againOf(value: unknown): Again | null {
  if (!isObject(value) || typeof value.heard !== "string") return null;
  return { heard: value.heard, language: text(value.language), engine: text(value.engine) };
}

/** The back end's history entries as rows; entries of another shape are left out. */
export function localRows(answer: unknown): HistoryRow[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isObject).flatMap((e): HistoryRow[] => {
    const id = text(e.id);
    const at = text(e.at);
    if (id === null || at === null) return [];
    const words = text(e.text);
    const heard = text(e.heard);
    return [{
      id,
      at,
      text: words,
      heard: heard !== null && heard !== words ? heard : null,
      language: text(e.language),
      app: text(e.app),
      ms: count(e.ms),
      audio: e.audio === true,
      phone: false,
      accountAudio: null,
      again: null,
    }];
  });
}

export const isPhoneId = (id: string) => PHONE_PREFIXES.some((prefix) => id.startsWith(prefix));

/** The account's list: the phone rows, and what it says of every dictation by history id. */
export function accountRows(entries: readonly unknown[]): { phone: HistoryRow[]; listed: Map<string, Listed> } {
  const phone: HistoryRow[] = [];
  const listed = new Map<string, Listed>();
  for (const e of entries) {
    if (!isObject(e)) continue;
    const id = text(e.historyId);
    if (id === null) continue;
    const again = againOf(e.again);
    listed.set(id, { again, audio: e.audio === true });
    if (!isPhoneId(id)) continue;
    const at = text(e.saidAt);
    if (at === null || phone.some((r) => r.id === id)) continue;
    const pasted = text(e.pasted);
    const heard = text(e.heard);
    phone.push({
      id,
      at,
      text: pasted ?? heard,
      heard: pasted !== null && heard !== null && pasted !== heard ? heard : null,
      language: text(e.language),
      app: "iPhone",
      ms: count(e.ms),
      audio: false,
      phone: true,
      accountAudio: e.audio === true,
      again,
    });
  }
  return { phone, listed };
}

/** Reads the account's list page by page (at most 20); a failure keeps what was read. */
export async function readAccountList(page: (before: string | null) => Promise<unknown>): Promise<{ entries: unknown[]; error: unknown }> {
  const entries: unknown[] = [];
  let before: string | null = null;
  try {
    for (let n = 0; n < ACCOUNT_PAGES; n++) {
      const answer = await page(before);
      if (!isObject(answer)) break;
      if (Array.isArray(answer.dictations)) entries.push(...answer.dictations);
      const next = text(answer.next);
      if (next === null || next === before) break;
      before = next;
    }
  } catch (error) {
    return { entries, error };
  }
  return { entries, error: null };
}

const timeOf = (row: HistoryRow): number => {
  const ms = Date.parse(row.at);
  return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
};

export interface Gathered {
  /** Results of transcribing again during this visit, by id. */
  again: ReadonlyMap<string, Again>;
  /** Ids whose sound the account said was removed. */
  removed: ReadonlySet<string>;
}

/** All rows, newest first: the local ones with what the account says of them, and the phone ones. */
export function mergeRows(local: readonly HistoryRow[], account: { phone: readonly HistoryRow[]; listed: ReadonlyMap<string, Listed> }, gathered: Gathered): HistoryRow[] {
  const mine = new Set(local.map((r) => r.id));
  const rows = [
    ...local.map((r) => {
      const said = account.listed.get(r.id);
      return said ? { ...r, again: said.again ?? r.again, accountAudio: said.audio } : { ...r };
    }),
    ...account.phone.filter((r) => !mine.has(r.id)).map((r) => ({ ...r })),
  ];
  for (const row of rows) {
    row.again = gathered.again.get(row.id) ?? row.again;
    if (gathered.removed.has(row.id)) row.accountAudio = false;
  }
  return rows.sort((a, b) => {
    const ta = timeOf(a);
    const tb = timeOf(b);
    return ta === tb ? 0 : tb > ta ? 1 : -1;
  });
}

/** Whether the row offers "Transcribe again": the account holds the sound (or, when it said nothing, this computer does). */
export function offersAgain(row: HistoryRow, busy: boolean): boolean {
  const sound = row.accountAudio ?? row.audio;
  return sound && row.again === null && !busy;
}

/** Whether the row's words, heard text or new words hold the search text, accents and case aside. */
export function rowMatches(row: HistoryRow, query: string): boolean {
  const q = foldForSearch(query.trim());
  if (q === "") return true;
  const all = [row.text, row.heard, row.again?.heard].filter((s): s is string => typeof s === "string").join(" ");
  return foldForSearch(all).includes(q);
}

const two = (n: number) => String(n).padStart(2, "0");

/** The saved sound's suggested name, in local time, or by id when the time does not read. */
export function soundFileName(row: Pick<HistoryRow, "id" | "at">): string {
  const date = new Date(row.at);
  if (Number.isNaN(date.getTime())) return `vesk-dictation-${row.id}.ogg`;
  const day = `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  return `vesk-dictation-${day}-${two(date.getHours())}${two(date.getMinutes())}.ogg`;
}

/** The report's prefilled text: each part's label and value cut to its share, then the row's id and time. */
export function reportText(row: Pick<HistoryRow, "id" | "text" | "heard">, when: string): string {
  const words = row.text ?? "";
  const parts: [string, string][] = row.heard !== null ? [[t("dictHistFlagHeard"), row.heard], [t("dictHistFlagPasted"), words]] : [[t("dictHistFlagWords"), words]];
  const trailer = `\n\n${interpolate(t("dictHistFlagId"), { id: row.id, when })}\n\n${t("dictHistFlagWhat")}`;
  const labels = parts.reduce((sum, [label]) => sum + label.length + 3, 0);
  const share = Math.max(0, Math.floor((REPORT_MAX - REPORT_ROOM - trailer.length - labels) / parts.length));
  const body = parts.map(([label, value]) => `${label}\n${cutValue(value.trim(), share)}`).join("\n\n");
  return body + trailer;
}

/** A value kept to `share` characters, a cut one ending in "…". */
function cutValue(value: string, share: number): string {
  if (value.length <= share) return value;
  return share === 0 ? "" : `${value.slice(0, share - 1)}…`;
}

/** The delete question's detail: the first words and the time, or only the time. */
export function askDetail(row: Pick<HistoryRow, "text">, when: string): string {
  const words = (row.text ?? "").trim().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return when;
  const shown = words.slice(0, ASK_WORDS).join(" ") + (words.length > ASK_WORDS ? "…" : "");
  return interpolate(t("dictHistAskWhat"), { words: shown, when });
}

/** How a refusal of transcribing again is worded, and whether it is a fault to report. */
export function againRefusal(code: string | null): { say: StringKey; report: boolean; removed: boolean } {
  switch (code) {
    case "no_dictation":
    case "no_audio":
      return { say: "dictAgainNoSound", report: false, removed: false };
    case "audio_removed":
      return { say: "dictAgainRemoved", report: false, removed: true };
    case "again_empty":
      return { say: "dictAgainEmpty", report: false, removed: false };
    case "dictate_bounded":
      return { say: "dictAgainBounded", report: false, removed: false };
    default:
      return { say: "dictAgainFailed", report: code === null || code === "again_failed", removed: false };
  }
}

/** The analytics properties of a row. */
export function rowProperties(row: HistoryRow, now: number): { age_sec: number; length_ms: number | null; has_audio: boolean } {
  const at = Date.parse(row.at);
  return { age_sec: Number.isNaN(at) ? 0 : Math.max(0, Math.floor((now - at) / 1000)), length_ms: row.ms, has_audio: row.audio };
}

/** A language by its name in the UI language, first letter upper-case; the code when the name is unknown. */
export function languageLabel(code: string, uiLang: string): string {
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([uiLang], { type: "language", fallback: "none" }).of(code);
  } catch {
    name = undefined;
  }
  if (!name) return code;
  return name.charAt(0).toLocaleUpperCase(uiLang) + name.slice(1);
}
