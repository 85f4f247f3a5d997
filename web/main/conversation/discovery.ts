// How users learn of the conversation: the per-account record that decides when the pill's tip
// may show, and the example sentence built from the user's own meetings.

import { interpolate, t } from "../../core/index";
import { pageStorage } from "../storage";

export const DISCOVER_PREFIX = "vesk.heyDiscover.";
export const TIP_MAX_SHOWINGS = 3;
export const TOPIC_MAX = 40;

export type Gone = "x" | "max" | "learned";

export interface DiscoveryRecord {
  shown: number;
  gone: Gone | null;
  day: string | null;
  sinceTip: number | null;
  sinceLine: number | null;
}

export interface Example {
  name: string;
  topic: string | null;
}

const GONE = new Set<string>(["x", "max", "learned"]);
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null);
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

const fresh = (): DiscoveryRecord => ({ shown: 0, gone: null, day: null, sinceTip: null, sinceLine: null });

/** The local date of `ms` as YYYY-MM-DD. */
export function localDay(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** A stored record as the rules read it; anything unreadable reads as the default. */
export function readRecord(raw: unknown): DiscoveryRecord {
  if (!isObject(raw)) return fresh();
  return {
    shown: count(raw.shown) ?? 0,
    gone: typeof raw.gone === "string" && GONE.has(raw.gone) ? (raw.gone as Gone) : null,
    day: typeof raw.day === "string" ? raw.day : null,
    sinceTip: count(raw.sinceTip),
    sinceLine: count(raw.sinceLine),
  };
}

export function loadRecord(account: string): DiscoveryRecord {
  try {
    const text = pageStorage()?.getItem(DISCOVER_PREFIX + account);
    return readRecord(text == null ? null : JSON.parse(text));
  } catch {
    return fresh();
  }
}

function save(account: string, record: DiscoveryRecord): void {
  try {
    pageStorage()?.setItem(DISCOVER_PREFIX + account, JSON.stringify(record));
  } catch {
    // A storage that will not hold the record only lets the tip show again; nothing is lost.
  }
}

function change(account: string, edit: (record: DiscoveryRecord) => void): DiscoveryRecord {
  const record = loadRecord(account);
  edit(record);
  save(account, record);
  return record;
}

export function tipMayShow(record: DiscoveryRecord, today: string): boolean {
  return record.gone === null && record.shown < TIP_MAX_SHOWINGS && record.day !== today;
}

/** Called for every dictation: the counters run only once their tip or line was shown. */
export function countDictation(account: string): void {
  change(account, (r) => {
    if (r.sinceTip !== null) r.sinceTip += 1;
    if (r.sinceLine !== null) r.sinceLine += 1;
  });
}

/** The tip showed: answers the new count of showings. */
export function tipShown(account: string, today: string): number {
  return change(account, (r) => {
    r.shown += 1;
    r.day = today;
    r.sinceTip = 0;
    if (r.shown >= TIP_MAX_SHOWINGS) r.gone = "max";
  }).shown;
}

/** The user closed the tip for good: answers how often it had shown. */
export function tipDismissed(account: string): number {
  return change(account, (r) => {
    r.gone = "x";
  }).shown;
}

export function lineShown(account: string): void {
  change(account, (r) => {
    r.sinceLine = 0;
  });
}

/** The user used the conversation: the counters for its analytics, and no more tips. */
export function conversationLearned(account: string): { tip_showings: number; dictations_since_tip: number | null; dictations_since_ask_line: number | null } {
  const r = change(account, (record) => {
    if (record.gone === null) record.gone = "learned";
  });
  return { tip_showings: r.shown, dictations_since_tip: r.sinceTip, dictations_since_ask_line: r.sinceLine };
}

// ---- the example sentence ----

interface Speaker {
  name?: unknown;
  tentative?: unknown;
}

const firstWord = (text: string): string => text.trim().split(/\s+/u)[0] ?? "";

/** The first speaker of the newest finished meeting of the user's who is not the user. */
export function exampleSentence(meetings: readonly Record<string, unknown>[], user: { name?: unknown; email?: unknown }): Example | null {
  const own = firstWord(typeof user.name === "string" ? user.name : "").toLowerCase();
  const email = typeof user.email === "string" ? user.email.trim().toLowerCase() : "";
  const started = (m: Record<string, unknown>) => {
    const at = typeof m.startedAt === "string" ? Date.parse(m.startedAt) : NaN;
    return Number.isFinite(at) ? at : -Infinity;
  };
  const finished = meetings.filter((m) => m.status === "done" && m.mine !== false).sort((a, b) => started(b) - started(a));
  for (const meeting of finished) {
    const speakers: Speaker[] = Array.isArray(meeting.speakers) ? (meeting.speakers as Speaker[]).filter(isObject) : [];
    for (const speaker of speakers) {
      if (speaker.tentative === true || typeof speaker.name !== "string") continue;
      const name = speaker.name.trim();
      const first = firstWord(name);
      if (first === "" || first.toLowerCase() === own || name.includes("@")) continue;
      if (email !== "" && name.toLowerCase() === email) continue;
      const title = typeof meeting.title === "string" ? meeting.title.trim() : "";
      return { name: first, topic: title !== "" && [...title].length <= TOPIC_MAX ? title : null };
    }
  }
  return null;
}

export function exampleWords(example: Example): string {
  return example.topic === null
    ? interpolate(t("hdSayName"), { name: example.name })
    : interpolate(t("hdSayWith"), { name: example.name, topic: example.topic });
}
