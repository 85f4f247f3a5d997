// The preferences mirrored in local storage so that screens draw at once: the recording
// announcement, the announcements already made, the meeting reminder and the recording limit.
// A local change or a reset raises a store's generation; a server answer that arrives after
// that is dropped and the local value stays. Changes reach the server in order.

import { perKeyQueue } from "../kit/edits";
import { accountAround, isObject, readJson, readText, writeText, Watchers, type Json } from "./around";
import { takeFromAnswer } from "./state";

export class ServerPref<T> {
  private value: T | undefined;
  /** The last value the server answered with, or the stored one until it has. */
  private confirmed: T | undefined;
  private gen = 0;
  private readonly watchers: Watchers<[T]>;

  constructor(
    private readonly key: string,
    private readonly read: (raw: string | null) => T,
    private readonly write: (value: T) => string,
    private readonly same: (a: T, b: T) => boolean,
    /** The PUT that changes it on the server; answers the server's value, or undefined. */
    private readonly put: (value: T) => Promise<T | undefined>,
    /** The value in an account answer, or undefined when the answer has none. */
    fromAnswer: (answer: Json) => T | undefined,
  ) {
    this.watchers = new Watchers(`${key}_watcher`);
    takeFromAnswer(
      (answer) => {
        const value = fromAnswer(answer);
        if (value !== undefined) this.store(value, true);
      },
      () => this.gen,
    );
  }

  get(): T {
    if (this.value === undefined) this.value = this.read(readText(this.key));
    return this.value;
  }

  generation(): number {
    return this.gen;
  }

  watch(watcher: (value: T) => void): () => void {
    return this.watchers.add(watcher);
  }

  /** Keeps the value here; watchers hear of a real change only. */
  private store(value: T, fromServer = false): void {
    const before = this.get();
    if (fromServer) this.confirmed = value;
    this.value = value;
    writeText(this.key, this.write(value));
    if (!this.same(before, value)) this.watchers.tell(value);
  }

  /** A value from the server, taken when it was asked for at `generation`. */
  fromServer(value: T, generation: number): boolean {
    if (generation !== this.gen) return false;
    this.store(value, true);
    return true;
  }

  /**
   * The user's change: kept at once, then sent after every earlier change of this store. When
   * the server refuses it and nothing newer was chosen, the last value the server held comes
   * back, so the control shows what the account holds; the failure goes to the caller.
   */
  change(value: T): Promise<void> {
    if (this.confirmed === undefined) this.confirmed = this.get();
    this.gen += 1;
    const mine = this.gen;
    this.store(value);
    return perKeyQueue(`pref:${this.key}`, async () => {
      let answer: T | undefined;
      try {
        answer = await this.put(value);
      } catch (error) {
        if (mine === this.gen) this.store(this.confirmed as T);
        throw error;
      }
      if (answer === undefined) this.confirmed = value;
      else if (mine === this.gen) this.store(answer, true);
      else this.confirmed = answer;
    });
  }

  /** Forgets the value in memory (a change of account); the next read comes from storage. */
  reset(): void {
    this.gen += 1;
    this.value = undefined;
    this.confirmed = undefined;
  }
}

const request = (path: string, body: unknown) => accountAround.request(path, { method: "PUT", body: JSON.stringify(body) });
const field = (answer: unknown, name: string): unknown => (isObject(answer) ? answer[name] : undefined);

// ---- the recording announcement ----

export const ALOUD_KEY = "aloud";

export const aloud = new ServerPref<boolean>(
  ALOUD_KEY,
  (raw) => raw !== "0",
  (on) => (on ? "1" : "0"),
  (a, b) => a === b,
  async (on) => {
    const answer = field(await request("/v1/me/aloud", { aloud: on }), "aloud");
    return typeof answer === "boolean" ? answer : undefined;
  },
  (answer) => (typeof answer.aloud === "boolean" ? answer.aloud : undefined),
);

// ---- the announcements made or skipped ----

export const ALOUD_SAID_KEY = "aloud.said";
export const ALOUD_SAID_CAP = 200;

export function aloudSaid(): string[] {
  const stored = readJson(ALOUD_SAID_KEY);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : [];
}

export function wasSaid(recordingId: string): boolean {
  return aloudSaid().includes(recordingId);
}

/** Notes a recording's announcement as made or skipped; the list keeps its last 200. */
export function markSaid(recordingId: string): void {
  const list = aloudSaid().filter((id) => id !== recordingId);
  list.push(recordingId);
  writeText(ALOUD_SAID_KEY, JSON.stringify(list.slice(-ALOUD_SAID_CAP)));
}

// ---- the meeting reminder ----

export const REMINDER_KEY = "vesk.reminder";

export interface Reminder {
  how: "off" | "card" | "alarm";
  leadMin: 0 | 1 | 5;
  who: "others" | "all";
}

export const DEFAULT_REMINDER: Reminder = { how: "card", leadMin: 5, who: "others" };

/** A reminder with every field among its choices, or null. */
export function readReminder(value: unknown): Reminder | null {
  if (!isObject(value)) return null;
  const { how, leadMin, who } = value;
  if (how !== "off" && how !== "card" && how !== "alarm") return null;
  if (typeof leadMin !== "number" || !Number.isFinite(leadMin)) return null;
  if (who !== "others" && who !== "all") return null;
  // A lead the choices do not hold (an older or another app's value) reads as five minutes,
  // and the rest of the preference is kept.
  return { how, leadMin: leadMin === 0 || leadMin === 1 ? leadMin : 5, who };
}

function parseReminder(raw: string | null): Reminder {
  try {
    return readReminder(raw === null ? null : JSON.parse(raw)) ?? { ...DEFAULT_REMINDER };
  } catch {
    return { ...DEFAULT_REMINDER };
  }
}

export const reminder = new ServerPref<Reminder>(
  REMINDER_KEY,
  parseReminder,
  (value) => JSON.stringify(value),
  (a, b) => a.how === b.how && a.leadMin === b.leadMin && a.who === b.who,
  async (value) => readReminder(field(await request("/v1/me/reminder", value), "reminder")) ?? undefined,
  (answer) => readReminder(answer.reminder) ?? undefined,
);

// ---- the recording limit ----

export const RECORDING_LIMIT_KEY = "recordingLimit";
export const LIMIT_CHOICES = [2, 4, 8, 12] as const;
export const DEFAULT_LIMIT_HOURS = 12;

const validHours = (value: unknown): number | null => {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  return typeof n === "number" && (LIMIT_CHOICES as readonly number[]).includes(n) ? n : null;
};

export const recordingLimit = new ServerPref<number>(
  RECORDING_LIMIT_KEY,
  (raw) => validHours(raw) ?? DEFAULT_LIMIT_HOURS,
  (hours) => String(hours),
  (a, b) => a === b,
  // The answer's value when it is one of the choices, else the one asked for.
  async (hours) => validHours(field(await request("/v1/me/recording-limit", { hours }), "recordingLimitHours")) ?? hours,
  (answer) => validHours(answer.recordingLimitHours) ?? undefined,
);

export const recordingLimitHours = (): number => recordingLimit.get();
export const setRecordingLimitHours = (hours: number): Promise<void> => recordingLimit.change(validHours(hours) ?? DEFAULT_LIMIT_HOURS);
export const watchRecordingLimit = (watcher: (hours: number) => void): (() => void) => recordingLimit.watch(watcher);
export const resetRecordingLimit = (): void => recordingLimit.reset();

/** A refresh of the stores fed by the account answer; the answer's own generation rules apply. */
export { refreshAccountState as refreshRecordingLimit } from "./state";

export function resetPreferences(): void {
  aloud.reset();
  reminder.reset();
  recordingLimit.reset();
}
