// What all-day listening keeps in the page's local storage: the latest day's meetings, which
// day's notes and end were already dealt with, notes waiting for the next day, the last log
// entry and progress report, and the workspaces chosen for each day with the meetings that
// still owe them. A key that is missing or unreadable reads as its empty form; the writes that
// carry the user's choices and notes are read back.

import type { Place } from "./rules";

export const MEETINGS_KEY = "vesk.allday.meetings";
export const NOTED_KEY = "vesk.allday.noted";
export const CARRY_KEY = "vesk.allday.carry";
export const COUNTED_KEY = "vesk.allday.counted";
export const LOGGED_KEY = "vesk.allday.logged";
export const PROGRESS_KEY = "vesk.allday.progress";
export const PLACES_KEY = "vesk.allday.places";
export const PLACES_OWED_KEY = "vesk.allday.placesOwed";

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;
type Json = Record<string, unknown>;

/** One of the day's meetings as it is kept: sent is the notes text last given to it. */
export interface StoredMeeting {
  id: string;
  startedAt: number;
  closedAt: number;
  spans?: Array<[number, number]>;
  sent?: string;
}

export interface DayPlaces {
  places: Place[];
  owner: string;
  org: string;
}

/** A meeting that still owes its day's placement; v tells two entries of one meeting apart. */
export interface OwedPlace {
  id: string;
  day: number;
  at: number;
  v: string;
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const text = (v: unknown): v is string => typeof v === "string";

function readMeeting(v: unknown): StoredMeeting | null {
  if (!isObject(v) || !text(v.id) || !finite(v.startedAt) || !finite(v.closedAt)) return null;
  const m: StoredMeeting = { id: v.id, startedAt: v.startedAt, closedAt: v.closedAt };
  if (Array.isArray(v.spans)) {
    m.spans = v.spans.filter((p): p is [number, number] => Array.isArray(p) && finite(p[0]) && finite(p[1])).map((p) => [p[0], p[1]]);
  }
  if (text(v.sent)) m.sent = v.sent;
  return m;
}

function readPlaces(v: unknown): DayPlaces | null {
  if (!isObject(v) || !Array.isArray(v.places) || !text(v.owner) || !text(v.org)) return null;
  const places = v.places.filter((p): p is Place => isObject(p) && text(p.id) && text(p.kind)).map((p) => ({ id: p.id, kind: p.kind }));
  return { places, owner: v.owner, org: v.org };
}

function readOwed(v: unknown): OwedPlace | null {
  if (!isObject(v) || !text(v.id) || !finite(v.day) || !finite(v.at) || !text(v.v)) return null;
  return { id: v.id, day: v.day, at: v.at, v: v.v };
}

/** A text key "a:b" whose two halves are whole numbers (the log's id may be any text). */
function pair(raw: string | null, firstIsText: boolean): [string, number] | null {
  if (!raw) return null;
  const cut = raw.lastIndexOf(":");
  if (cut <= 0) return null;
  const first = raw.slice(0, cut);
  const second = Number(raw.slice(cut + 1));
  if (!Number.isFinite(second) || (!firstIsText && !/^\d+$/.test(first))) return null;
  return [first, second];
}

export class DayStore {
  constructor(private readonly storage: () => Store | null) {}

  private raw(key: string): string | null {
    try {
      return this.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private json(key: string): unknown {
    const raw = this.raw(key);
    if (raw === null) return null;
    try {
      return JSON.parse(raw);
    } catch {
      return null;
    }
  }

  /** Writes without looking back; a refusal only costs what the next run does again. */
  private put(key: string, value: string | null): void {
    try {
      const storage = this.storage();
      if (value === null) storage?.removeItem(key);
      else storage?.setItem(key, value);
    } catch {
      // Below: the keys that matter are read back.
    }
  }

  /** Writes and reads back: true only when the stored text is the one written. */
  private checked(key: string, value: string | null): boolean {
    this.put(key, value);
    return this.raw(key) === value;
  }

  meetings(): { day: number | null; list: StoredMeeting[] } {
    const v = this.json(MEETINGS_KEY);
    if (!isObject(v) || !finite(v.day) || !Array.isArray(v.list)) return { day: null, list: [] };
    return { day: v.day, list: v.list.map(readMeeting).filter((m): m is StoredMeeting => m !== null) };
  }

  /** The meetings kept for `day`; none when the stored list is another day's. */
  meetingsOf(day: number): StoredMeeting[] {
    const stored = this.meetings();
    return stored.day === day ? stored.list : [];
  }

  writeMeetings(day: number, list: readonly StoredMeeting[]): void {
    const sorted = [...list].sort((a, b) => a.startedAt - b.startedAt);
    this.put(MEETINGS_KEY, JSON.stringify({ day, list: sorted }));
  }

  private dayText(key: string): number | null {
    const raw = this.raw(key);
    return raw !== null && /^\d+$/.test(raw) ? Number(raw) : null;
  }

  noted(): number | null {
    return this.dayText(NOTED_KEY);
  }

  setNoted(day: number): void {
    this.put(NOTED_KEY, String(day));
  }

  counted(): number | null {
    return this.dayText(COUNTED_KEY);
  }

  setCounted(day: number): void {
    this.put(COUNTED_KEY, String(day));
  }

  carry(): { text: string; owner: string } | null {
    const v = this.json(CARRY_KEY);
    return isObject(v) && text(v.text) && text(v.owner) ? { text: v.text, owner: v.owner } : null;
  }

  writeCarry(carry: { text: string; owner: string } | null): boolean {
    return this.checked(CARRY_KEY, carry === null ? null : JSON.stringify(carry));
  }

  logged(): { logId: string; seq: number } | null {
    const p = pair(this.raw(LOGGED_KEY), true);
    return p ? { logId: p[0], seq: p[1] } : null;
  }

  setLogged(logId: string, seq: number): void {
    this.put(LOGGED_KEY, `${logId}:${seq}`);
  }

  progress(): { day: number; at: number } | null {
    const p = pair(this.raw(PROGRESS_KEY), false);
    return p ? { day: Number(p[0]), at: p[1] } : null;
  }

  setProgress(day: number, at: number): void {
    this.put(PROGRESS_KEY, `${day}:${at}`);
  }

  places(): Map<number, DayPlaces> {
    const v = this.json(PLACES_KEY);
    const out = new Map<number, DayPlaces>();
    if (!isObject(v)) return out;
    for (const [day, value] of Object.entries(v)) {
      const places = readPlaces(value);
      if (places && /^\d+$/.test(day)) out.set(Number(day), places);
    }
    return out;
  }

  writePlaces(all: ReadonlyMap<number, DayPlaces>): boolean {
    const value = Object.fromEntries([...all].map(([day, p]) => [String(day), p]));
    return this.checked(PLACES_KEY, JSON.stringify(value));
  }

  owed(): OwedPlace[] {
    const v = this.json(PLACES_OWED_KEY);
    return Array.isArray(v) ? v.map(readOwed).filter((o): o is OwedPlace => o !== null) : [];
  }

  writeOwed(list: readonly OwedPlace[]): boolean {
    return this.checked(PLACES_OWED_KEY, JSON.stringify(list));
  }
}
