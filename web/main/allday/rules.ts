// The small decisions of all-day listening, each a pure function of what it is given: the day
// key, which of the day's meetings a note line or a file belongs to and where it falls in that
// meeting's recording, how a choice changes the day's workspaces, the properties of the
// progress and end reports, and what a refused start means.

import type { StringKey } from "../../core/index";
import type { TimelineLine } from "../queue/index";
import { refusalLine, type RefusalClass } from "../record/rules";

type Json = Record<string, unknown>;
export type Properties = Record<string, string | number | boolean | null>;

/** The owner map's name for whoever owns the day that runs now. */
export const DAY_OWNER_KEY = "all-day";
const DAY_KEY_PREFIX = "all-day:";

/** The key a day's notes and files wait under until its meetings exist: "all-day:" and the day's start. */
export const dayKey = (startedAt: number): string => `${DAY_KEY_PREFIX}${startedAt}`;

/** The day's start a day key names, or null for any other text. */
export function dayOfKey(key: string): number | null {
  if (!key.startsWith(DAY_KEY_PREFIX)) return null;
  const rest = key.slice(DAY_KEY_PREFIX.length);
  return /^\d+$/.test(rest) ? Number(rest) : null;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const tenth = (n: number): number => Math.round(n * 10) / 10;
const thousandth = (n: number): number => Math.round(n * 1000) / 1000;

// ---- the day's meetings ----

/** A meeting of the day as the notes and the files are shared among them. */
export interface DayMeeting {
  id: string;
  startedAt: number;
  closedAt: number;
  /** The stretches the meeting's recording holds: [start in ms, seconds]. */
  spans?: Array<[number, number]>;
}

/**
 * The meeting a moment belongs to: the last one that started at or before it and had not closed
 * before it; else the first that starts after it. A moment after every meeting belongs to the
 * last one only at the day's end (`late`); before that it waits for a later meeting. Without a
 * moment, the first meeting.
 */
export function meetingAt<M extends DayMeeting>(moment: number | null, meetings: readonly M[], late: boolean): M | null {
  if (meetings.length === 0) return null;
  if (moment === null) return meetings[0]!;
  let holding: M | null = null;
  for (const m of meetings) if (m.startedAt <= moment && !(m.closedAt < moment)) holding = m;
  if (holding) return holding;
  const after = meetings.find((m) => m.startedAt > moment);
  if (after) return after;
  return late ? meetings[meetings.length - 1]! : null;
}

/** Seconds into the meeting's recording at `moment`, one decimal; a moment between spans counts the spans before it. */
export function secondsInto(meeting: DayMeeting, moment: number): number {
  if (!meeting.spans) return tenth(Math.max(0, (moment - meeting.startedAt) / 1000));
  let sec = 0;
  for (const [start, length] of [...meeting.spans].sort((a, b) => a[0] - b[0])) {
    if (moment >= start + length * 1000) sec += length;
    else if (moment > start) sec += (moment - start) / 1000;
  }
  return tenth(sec);
}

export interface TimelineSplit {
  /** Each meeting's lines, timed into its recording. */
  shares: Map<string, TimelineLine[]>;
  /** Lines no meeting takes yet. */
  waiting: TimelineLine[];
}

/**
 * Shares the day's note lines (timed in seconds since the day's start) among its meetings,
 * sorted by start. A line without a time takes the time of the line before it; lines before
 * the first timed one take that line's time.
 */
export function splitTimeline(lines: readonly TimelineLine[], dayStart: number, meetingsIn: readonly DayMeeting[], late: boolean): TimelineSplit {
  const meetings = [...meetingsIn].sort((a, b) => a.startedAt - b.startedAt);
  const shares = new Map<string, TimelineLine[]>(meetings.map((m) => [m.id, []]));
  const waiting: TimelineLine[] = [];
  let at = lines.find((l) => l.at !== null)?.at ?? null;
  for (const line of lines) {
    if (line.at !== null) at = line.at;
    const moment = at === null ? null : dayStart + at * 1000;
    const meeting = meetingAt(moment, meetings, late);
    if (!meeting) {
      waiting.push({ ...line });
      continue;
    }
    const timed = line.text.trim() === "" || moment === null ? null : secondsInto(meeting, moment);
    shares.get(meeting.id)!.push({ at: timed, text: line.text });
  }
  return { shares, waiting };
}

/** The notes a share makes, or null when it has no line with words. */
export function notesOfShare(share: readonly TimelineLine[] | undefined): { text: string; lines: TimelineLine[] } | null {
  if (!share || !share.some((l) => l.text.trim() !== "")) return null;
  return { text: share.map((l) => l.text).join("\n"), lines: share.map((l) => ({ ...l })) };
}

// ---- the day's workspaces ----

export interface Place {
  id: string;
  kind: string;
}

/**
 * The day's places after a choice: the private workspace stands alone; another one joins the
 * others (never beside the private one); taking the last one out leaves the private one.
 */
export function changedPlaces(current: readonly Place[], choice: Place, adding: boolean, personal: Place): Place[] {
  if (adding) {
    if (choice.kind === "personal") return [{ ...choice }];
    return [...current.filter((p) => p.kind !== "personal" && p.id !== choice.id), { ...choice }];
  }
  const left = current.filter((p) => p.id !== choice.id);
  return left.length > 0 ? left.map((p) => ({ ...p })) : [{ ...personal }];
}

// ---- reports ----

/** What the progress and end reports say of a day, counted to `until`. */
export function dayReport(status: Json, until: number): Properties {
  const n = (key: string): number => (finite(status[key]) ? (status[key] as number) : 0);
  const startedAt = n("startedAt");
  const out: Properties = {
    day: startedAt,
    duration_sec: Math.max(0, Math.round((until - startedAt) / 1000)),
    kept_sec: n("keptSec"),
    silent_sec: n("silentSec"),
    kept_pieces: n("keptPieces"),
    silent_pieces: n("silentPieces"),
    meetings: n("meetingsClosed"),
    interruptions: n("interruptions"),
    restarts: n("restarts"),
    hole_sec: tenth(n("holeSec")),
    faults: Array.isArray(status.faults) ? status.faults.length : 0,
  };
  if (finite(status.batteryStartPct)) out.battery_start_pct = status.batteryStartPct;
  if (finite(status.batteryPct)) out.battery_end_pct = status.batteryPct;
  const battery = status.battery as Json | undefined;
  if (battery) {
    out.battery_drain_pct = battery.drainPct as number;
    out.battery_drain_sec = battery.drainSec as number;
    out.battery_charging_sec = battery.chargingSec as number;
  }
  const s = status.switches as Json | undefined;
  if (s) {
    out.switches = s.count as number;
    out.switches_unmeasured = s.unmeasured as number;
    out.switch_lost_sec = thousandth(s.lostSec as number);
    out.switch_worst_lost_sec = thousandth(s.worstLostSec as number);
    out.switch_overlap_sec = thousandth(s.overlapSec as number);
    out.switches_in_speech = s.inSpeech as number;
    out.switch_lost_in_speech_sec = thousandth(s.lostInSpeechSec as number);
    out.switch_worst_lost_in_speech_sec = thousandth(s.worstLostInSpeechSec as number);
  }
  return out;
}

const orNull = <T>(v: T | undefined): T | null => (v === undefined ? null : v);
const secOrNull = (v: unknown): number | null => (finite(v) ? thousandth(v) : null);

/** The usage event a day's log entry makes ("switch" and "outage"); a fault is an error report instead. */
export function logEvent(entry: Json): [string, Properties] | null {
  if (entry.kind === "switch") {
    return ["all_day_switch", {
      at: entry.at as number,
      gap_sec: secOrNull(entry.sec),
      short_sec: secOrNull(entry.shortSec),
      late_sec: secOrNull(entry.lateSec),
      lost_sec: finite(entry.sec) ? thousandth(Math.max(0, entry.sec)) : null,
      in_speech: orNull(entry.speech as boolean | undefined),
      measured: orNull(entry.measured as boolean | undefined),
    }];
  }
  if (entry.kind === "outage") {
    return ["all_day_outage", {
      at: entry.at as number,
      sec: secOrNull(entry.sec),
      cause: typeof entry.cause === "string" ? entry.cause : "unknown",
      back: typeof entry.back === "string" ? entry.back : "unknown",
      measured: orNull(entry.measured as boolean | undefined),
    }];
  }
  return null;
}

// ---- a refused start ----

// The back end refuses a day in its own words while a meeting capture runs, and while the day
// before is still being closed; only the first is the "already recording" of a meeting, and the
// second is over by itself in a moment: neither is a device to close.
const MEETING_RUNS = "Записът вече върви.";
const DAY_CLOSING = "Предишният запис още се затваря.";

/** The state line for a refused day start. */
export function dayRefusalLine(failure: string, say: (key: StringKey) => string): { refusal: RefusalClass; line: string } {
  if (failure.includes(MEETING_RUNS)) return { refusal: "busy", line: say("recordAlreadyRunning") };
  if (failure.includes(DAY_CLOSING)) return { refusal: "busy", line: say("dayStillClosing") };
  return refusalLine(failure, say);
}
