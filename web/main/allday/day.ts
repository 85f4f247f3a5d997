// The main page's side of an all-day day: it starts and stops the day, keeps the snapshot of
// the day's status that the page reads, hands every meeting the native side closed to the
// upload queue (and creates its row), acknowledges it once its queue row is stored, shares the
// day's notes and files among the day's meetings, moves each meeting into the workspaces chosen
// for the day, and reports the day's progress, log and faults.

import { PENDING_KEY, type Capture, type TimelineLine, type UploadQueue } from "../queue/index";
import type { RecordingState } from "../shared/recording-state";
import type { Timers } from "../shared/timers";
import { onceMore } from "../shared/once-more";
import { readSpaceIds } from "../spaces/store";
import {
  changedPlaces, dayKey, dayOfKey, dayReport, DAY_OWNER_KEY, logEvent, meetingAt, notesOfShare, secondsInto, splitTimeline,
  type Place, type Properties,
} from "./rules";
import { DayStore, type DayPlaces, type OwedPlace, type StoredMeeting } from "./store";

type Json = Record<string, unknown>;
type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const TICK_MS = 1000;
/** The ticker asks for a fresh status after this long without one. */
export const REFRESH_AFTER_MS = 15_000;
/** A live sample older than this is asked for again. */
export const SAMPLE_FRESH_MS = 1500;
export const PROGRESS_EVERY_MS = 30 * 60_000;
/** A meeting's owed placement is given up after a week. */
export const PLACE_GIVE_UP_MS = 168 * 3600_000;
/** A meeting that started up to this long before the day's start still belongs to the day. */
const DAY_START_SLACK_MS = 1000;
const KEPT_DAYS = 5;

export const NOT_QUEUED = "the queue row for a closed meeting did not reach storage";
export const PLACE_UNOWED = "the placement owed to a closed meeting did not reach storage";
export const PLACES_UNSTORED = "the workspace chosen for the recording did not reach storage";
export const NO_ALL_DAY = "this platform has no all-day listening";
const WORDLESS_FAULT = "a fault with no words";

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The platform's all-day listening (the desktop adapter's `allDay`). */
export interface DayPlatform {
  start(): Promise<unknown>;
  stop(keepHeld?: boolean): Promise<unknown>;
  live(): Promise<unknown>;
  status(): Promise<unknown>;
  ack(id: string): Promise<void>;
}

/** A file of the attachment queue, as the day reads it: held under a day key until filed. */
export interface HeldFile {
  recordingId: string;
  attachmentId: string;
  /** Seconds into the recording, or null when the file has no position. */
  at: number | null;
  /** When the file was taken (ms since the epoch), while it is held. */
  heldAt?: number | null;
}

/** What the day needs of the attachment queue. */
export interface DayFiles {
  /** The queue's entries, all or those of one recording id (a day key too). */
  entries(recordingId?: string): readonly HeldFile[];
  /** Files the entry under another recording id; false when it is being sent, missing or not stored. */
  rekey(attachmentId: string, recordingId: string, at: number | null, heldAt?: number): boolean;
  /** Sends what may go now. */
  drain(): void;
}

/** A closed meeting of the day status, as normalised by the adapter. */
interface ClosedMeeting {
  id: string;
  path: string;
  startedAt: number;
  fileDurationSec: number;
  wallClockSec: number;
  pieces: number;
  rate?: number;
  closedBy?: string;
  route?: string;
  closedAt?: number;
  spans?: Array<[number, number]>;
}

export interface DayBookSurroundings {
  /** Null where the platform has no all-day listening. */
  allDay: DayPlatform | null;
  storage(): Store | null;
  timers: Timers;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  isOffline(error: unknown): boolean;
  status(error: unknown): number | null;
  request(path: string, init: RequestInit, token: string): Promise<unknown>;
  session: {
    currentUser(): { id: string } | null;
    ownerOf(key: string): string | null;
    rememberOwner(key: string, accountId: string): void;
    ownerTokenFor(key: string): string;
  };
  team(): { id: string } | null;
  queue: Pick<UploadQueue, "enqueueRecording" | "isQueued">;
  notes: {
    saveDraft(id: string, text: string, lines: readonly TimelineLine[]): void;
    readDraft(id: string): { text: string; timeline: TimelineLine[] } | null;
    remove(ids: Iterable<string>): void;
    saveOwed(id: string, text: string, lines: readonly TimelineLine[], user?: string | null): void;
  };
  /** Runs the upload pass (owed notes reach their rows). */
  runPass(): void;
  files?: DayFiles | null;
  state: { read(): RecordingState | null; publish(value: RecordingState | null): void };
  build: string;
  /** Calls `run` whenever the page becomes visible. */
  onVisible?(run: () => void): void;
}

type Listener = (status: Json | null) => void;

const linesOf = (draft: { text: string; timeline: TimelineLine[] } | null): TimelineLine[] => {
  if (!draft) return [];
  if (draft.timeline.length > 0) return draft.timeline;
  return draft.text.split("\n").map((text) => ({ at: null, text }));
};
const hasWords = (lines: readonly TimelineLine[]): boolean => lines.some((l) => l.text.trim() !== "");

export class DayBook {
  private readonly store: DayStore;
  private last: Json | null = null;
  private readonly listeners = new Set<Listener>();
  private sample: { day: number; sec: number; at: number } | null = null;
  private refreshedAt = 0;
  private generation = 0;
  private stopping = false;
  private ticker: unknown = null;
  private readonly refreshPass = onceMore(() => this.refreshOnce());
  private readonly placePass = onceMore(() => this.placeOnce());
  private readonly placeReported = new Set<string>();
  private readonly journalSeen = new Map<string, number>();
  private readonly handing = new Set<string>();
  private counter = 0;
  private watching = false;

  constructor(private readonly around: DayBookSurroundings) {
    this.store = new DayStore(() => around.storage());
  }

  private now(): number {
    return this.around.timers.now();
  }

  private user(): string | null {
    return this.around.session.currentUser()?.id ?? null;
  }

  /** The owner of the day that runs now: the owner of "all-day", else whoever is signed in. */
  private dayOwner(): string | null {
    return this.around.session.ownerOf(DAY_OWNER_KEY) ?? this.user();
  }

  // ---- what the page reads ----

  /** The last status published, or none. */
  current(): Json | null {
    return this.last;
  }

  /** Whether the last status seen said a day runs and is not stopping (the router's fallback). */
  lastRuns(): boolean {
    return this.last?.running === true && this.last.stopping !== true && !this.stopping;
  }

  /** Calls the listener on every status published; answers its remover. */
  listen(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  /** The all-day screen's live sample: the written seconds of `day` now. */
  noteLive(day: number, sec: number): void {
    this.sample = { day, sec, at: this.now() };
  }

  // ---- start and stop ----

  async start(from: string): Promise<Json> {
    const allDay = this.around.allDay;
    if (!allDay) throw new Error(NO_ALL_DAY);
    const user = this.user();
    if (user) this.around.session.rememberOwner(DAY_OWNER_KEY, user);
    let status: Json;
    try {
      const answer = await allDay.start();
      status = isObject(answer) ? answer : {};
    } catch (error) {
      this.around.reportFailure("all_day_start", error, { from });
      throw error;
    }
    this.refreshedAt = this.now();
    this.generation++;
    if (finite(status.startedAt)) {
      this.putCarryInFront(status.startedAt);
      this.registerDayKey(status.startedAt);
    }
    this.publish(status);
    const started: Properties = { from };
    if (finite(status.batteryStartPct)) started.battery_start_pct = status.batteryStartPct;
    this.around.track("all_day_started", started);
    return status;
  }

  /** Stops the day; the ids of the day's meetings, or null when a stop already runs. */
  async stop(): Promise<string[] | null> {
    const allDay = this.around.allDay;
    if (!allDay || this.stopping) return null;
    this.stopping = true;
    this.republish();
    try {
      const known = this.last && finite(this.last.startedAt) ? this.last.startedAt : null;
      const answer = await allDay.stop(this.keepHeld(known));
      const status: Json = isObject(answer) ? answer : {};
      this.generation++;
      this.refreshedAt = this.now();
      await this.handOver(status);
      this.closeNotes(status);
      this.placeEndFiles(status);
      this.reportLog(status);
      this.reportEnd(status);
      this.publish(status);
      return finite(status.startedAt) ? this.store.meetingsOf(status.startedAt).map((m) => m.id) : [];
    } catch (error) {
      this.around.reportFailure("all_day_stop", error);
      throw error;
    } finally {
      this.stopping = false;
      this.republish();
    }
  }

  /** Held pieces are kept at the stop when the day has notes with words or files waiting for it. */
  private keepHeld(day: number | null): boolean {
    if (day === null) return false;
    if (hasWords(linesOf(this.around.notes.readDraft(dayKey(day))))) return true;
    const files = this.around.files;
    if (!files) return false;
    if (files.entries(dayKey(day)).length > 0) return true;
    return this.earlierFiles(day).length > 0;
  }

  // ---- refresh and watch ----

  /** One refresh at a time; one asked for meanwhile runs once more after it. */
  refresh(): Promise<void> {
    this.refreshedAt = this.now();
    if (!this.around.allDay) return Promise.resolve();
    return this.refreshPass();
  }

  private async refreshOnce(): Promise<void> {
    const allDay = this.around.allDay!;
    let status: Json;
    for (;;) {
      const generation = this.generation;
      try {
        const answer = await allDay.status();
        status = isObject(answer) ? answer : {};
      } catch (error) {
        this.around.reportFailure("all_day_status", error);
        return;
      }
      // A start or a stop meanwhile makes this answer an old one.
      if (generation !== this.generation) continue;
      await this.handOver(status);
      if (generation === this.generation) break;
    }
    const running = status.running === true;
    if (!running) {
      this.closeNotes(status);
      this.placeEndFiles(status);
    }
    this.reportLog(status);
    if (running) this.reportProgress(status);
    else if (status.endedBy === "limit" || status.endedBy === "killed") this.reportEnd(status);
    this.publish(status);
  }

  /** When the meetings list shows: a refresh now, and one whenever the page becomes visible. */
  watch(): void {
    if (!this.around.allDay) return;
    void this.refresh();
    if (this.watching) return;
    this.watching = true;
    this.around.onVisible?.(() => void this.refresh());
  }

  // ---- publishing ----

  private republish(): void {
    if (this.last) this.publish(this.last);
  }

  private publish(status: Json): void {
    this.last = status;
    for (const listener of [...this.listeners]) {
      try {
        listener(status);
      } catch {
        // One broken listener must not keep the others from the day's news.
      }
    }
    const day = status.startedAt;
    if (status.running === true && finite(day)) {
      this.registerDayKey(day);
      this.around.state.publish({
        writtenSec: this.sample && this.sample.day === day ? Math.floor(this.sample.sec) : 0,
        state: this.stopping ? "stopping" : "recording",
        meetingId: DAY_OWNER_KEY,
        eventKey: null,
        held: false,
        allDay: true,
        stop: () => void this.stop().catch(() => {}),
      });
      if (this.ticker === null) {
        this.armTicker();
        this.askLive();
      }
      return;
    }
    if (this.around.state.read()?.allDay) this.around.state.publish(null);
    this.stopTicker();
  }

  private armTicker(): void {
    this.ticker = this.around.timers.setTimeout(() => {
      this.ticker = null;
      this.tick();
      if (this.last?.running === true && this.ticker === null) this.armTicker();
    }, TICK_MS);
  }

  private stopTicker(): void {
    if (this.ticker !== null) this.around.timers.clearTimeout(this.ticker);
    this.ticker = null;
  }

  private tick(): void {
    const now = this.now();
    if (now - this.refreshedAt >= REFRESH_AFTER_MS) void this.refresh();
    else if (!this.sample || now - this.sample.at > SAMPLE_FRESH_MS) this.askLive();
    else this.republish();
  }

  private askLive(): void {
    this.around.allDay?.live().then(
      (answer) => {
        if (!isObject(answer) || answer.running !== true || !finite(answer.startedAt)) return;
        this.sample = { day: answer.startedAt, sec: finite(answer.writtenSec) ? answer.writtenSec : 0, at: this.now() };
        this.republish();
      },
      () => {
        // The next second asks again.
      },
    );
  }

  // ---- owners and carried notes ----

  /** A day key gets the day's owner the first time it is used. */
  private registerDayKey(day: number): void {
    const key = dayKey(day);
    if (this.around.session.ownerOf(key)) return;
    const owner = this.dayOwner();
    if (owner) this.around.session.rememberOwner(key, owner);
  }

  /** Notes carried from a day without meetings go first in the new day's notes, timed at its start. */
  private putCarryInFront(day: number): void {
    const carry = this.store.carry();
    if (!carry || carry.owner !== this.dayOwner()) return;
    const key = dayKey(day);
    const draft = this.around.notes.readDraft(key);
    // A carry already in front (its removal failed last time) is not put there twice.
    if (!draft?.text.startsWith(carry.text)) {
      const carried = carry.text.split("\n").map((text) => ({ at: text.trim() === "" ? null : 0, text }));
      const text = draft?.text ? `${carry.text}\n${draft.text}` : carry.text;
      this.around.notes.saveDraft(key, text, draft?.text ? [...carried, ...linesOf(draft)] : carried);
    }
    if (this.around.notes.readDraft(key)?.text.startsWith(carry.text)) this.store.writeCarry(null);
  }

  // ---- hand-over ----

  /** Reads the queue back from storage: only a row that is stored there survives a reload. */
  private rowStored(id: string): boolean {
    try {
      const raw = this.around.storage()?.getItem(PENDING_KEY);
      const rows: unknown = raw ? JSON.parse(raw) : [];
      return Array.isArray(rows) && rows.some((r) => isObject(r) && r.recordingId === id);
    } catch {
      return false;
    }
  }

  private async handOver(status: Json): Promise<void> {
    const day = finite(status.startedAt) ? status.startedAt : null;
    const closed = (Array.isArray(status.closed) ? status.closed : []) as ClosedMeeting[];
    for (const meeting of closed) {
      // A refresh and a stop may meet the same meeting; one of them hands it over.
      if (this.handing.has(meeting.id)) continue;
      this.handing.add(meeting.id);
      try {
        await this.handOne(meeting, day);
      } finally {
        this.handing.delete(meeting.id);
      }
    }
    if (day !== null && closed.length > 0) this.placeFiles(day, false);
    void this.placementPass();
  }

  private async handOne(m: ClosedMeeting, day: number | null): Promise<void> {
    const ofThisDay = day !== null && m.startedAt >= day - DAY_START_SLACK_MS;
    let notes: { text: string; lines: TimelineLine[] } | null = null;
    if (ofThisDay) {
      this.carryFiles(day);
      const others = this.store.meetingsOf(day).filter((s) => s.id !== m.id);
      const mine: StoredMeeting = { id: m.id, startedAt: m.startedAt, closedAt: m.closedAt ?? m.startedAt + m.wallClockSec * 1000 };
      if (m.spans) mine.spans = m.spans;
      const lines = linesOf(this.around.notes.readDraft(dayKey(day)));
      notes = notesOfShare(splitTimeline(lines, day, [...others, mine], false).shares.get(m.id));
      if (notes) mine.sent = notes.text;
      this.store.writeMeetings(day, [...others, mine]);
    }
    const recording = m.id;
    try {
      const client: Json = { build: this.around.build, allDay: true, pieces: m.pieces };
      if (m.rate !== undefined) client.sampleRate = m.rate;
      if (m.route !== undefined) client.route = m.route;
      const facts: Capture = {
        audio: m.path,
        fileDurationSec: m.fileDurationSec,
        wallClockSec: m.wallClockSec,
        pausedSec: 0,
        pauses: 0,
        interruptions: 0,
        mime: m.path.toLowerCase().endsWith(".ogg") ? "audio/ogg" : "audio/mp4",
        client,
      };
      const queued = notes ? { ...notes, draftKey: m.id } : null;
      this.around.queue.enqueueRecording(m.id, facts, queued, false, this.dayOwner(), new Date(m.startedAt).toISOString());
      if (!this.rowStored(m.id)) {
        // Not acknowledged: the native side offers the meeting again with the next status.
        this.around.reportFailure("all_day_not_queued", new Error(NOT_QUEUED), { recording });
        return;
      }
      if (ofThisDay && this.store.places().has(day)) {
        const owed: OwedPlace = { id: m.id, day, at: this.now(), v: `${this.now()}.${++this.counter}` };
        if (!this.store.writeOwed([...this.store.owed(), owed])) {
          this.around.reportFailure("all_day_place_unowed", new Error(PLACE_UNOWED), { recording });
        }
      }
      await this.around.allDay!.ack(m.id);
      this.around.track("all_day_meeting_closed", {
        recording,
        pieces: m.pieces,
        file_sec: m.fileDurationSec,
        wall_sec: Math.round(m.wallClockSec),
        closed_by: m.closedBy ?? "unknown",
      });
    } catch (error) {
      this.around.reportFailure("all_day_hand_over", error, { recording });
      return;
    }
    try {
      const body = { id: m.id, startedAt: new Date(m.startedAt).toISOString(), notes: notes?.text ?? "", origin: "recorded" };
      const init: RequestInit = { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) };
      await this.around.request("/v1/recordings", init, this.around.session.ownerTokenFor(m.id));
    } catch (error) {
      this.around.reportFailure("all_day_create", error, { recording });
    }
  }

  // ---- the notes of an ended day ----

  private closeNotes(status: Json): void {
    const day = status.startedAt;
    if (!finite(day) || status.running === true || this.store.noted() === day) return;
    const key = dayKey(day);
    const lines = linesOf(this.around.notes.readDraft(key));
    const done = () => {
      this.store.setNoted(day);
      this.around.notes.remove([key]);
    };
    if (!hasWords(lines)) {
      done();
      return;
    }
    const meetings = this.store.meetingsOf(day);
    if (meetings.length === 0) {
      const owner = this.dayOwner();
      const old = this.store.carry();
      // Another account's notes wait: this day's stay where they are, never mixed with them.
      if (!owner || (old && old.owner !== owner)) return;
      const dayText = lines.map((l) => l.text).join("\n");
      if (!this.store.writeCarry({ text: old ? `${old.text}\n${dayText}` : dayText, owner })) return;
      this.around.track("all_day_notes_carried", { chars: dayText.length, ended_by: typeof status.endedBy === "string" ? status.endedBy : "unknown" });
      done();
      return;
    }
    const lastMeeting = meetings[meetings.length - 1]!;
    const share = notesOfShare(splitTimeline(lines, day, meetings, true).shares.get(lastMeeting.id));
    if (share && share.text !== lastMeeting.sent) {
      this.around.notes.saveDraft(lastMeeting.id, share.text, share.lines);
      this.store.writeMeetings(day, meetings.map((m) => (m.id === lastMeeting.id ? { ...m, sent: share.text } : m)));
      if (!this.around.queue.isQueued(lastMeeting.id)) {
        this.around.notes.saveOwed(lastMeeting.id, share.text, share.lines, this.dayOwner());
        this.around.runPass();
      }
    }
    done();
  }

  // ---- the files of the day ----

  /** Files waiting under the key of an earlier day of the same owner. */
  private earlierFiles(day: number): HeldFile[] {
    const files = this.around.files;
    const owner = this.around.session.ownerOf(dayKey(day)) ?? this.dayOwner();
    if (!files || !owner) return [];
    return files.entries().filter((f) => {
      const was = dayOfKey(f.recordingId);
      return was !== null && was < day && this.around.session.ownerOf(f.recordingId) === owner;
    });
  }

  /** Earlier days' files come to this day: an older day's meetings take theirs first. */
  private carryFiles(day: number): void {
    const files = this.around.files;
    if (!files) return;
    const stored = this.store.meetings();
    if (stored.day !== null && stored.day < day) this.placeFiles(stored.day, true);
    const key = dayKey(day);
    let moved = 0;
    for (const file of this.earlierFiles(day)) if (files.rekey(file.attachmentId, key, null, day)) moved++;
    if (moved > 0) this.around.track("all_day_files_carried", { files: moved });
  }

  /** Each waiting file goes to the meeting that holds its moment; at the end, the last meeting takes the rest. */
  private placeFiles(day: number, final: boolean): void {
    const files = this.around.files;
    if (!files) return;
    const meetings = this.store.meetingsOf(day);
    if (meetings.length === 0) return;
    const key = dayKey(day);
    let moved = 0;
    for (const file of files.entries(key)) {
      const moment = finite(file.heldAt) ? file.heldAt : null;
      const meeting = meetingAt(moment, meetings, final);
      if (!meeting) continue;
      const at = file.at === null || moment === null ? null : Math.floor(secondsInto(meeting, moment));
      if (files.rekey(file.attachmentId, meeting.id, at)) moved++;
    }
    if (moved === 0) return;
    this.around.track("all_day_files_placed", { files: moved, held: files.entries(key).length, final });
    files.drain();
  }

  private placeEndFiles(status: Json): void {
    if (!finite(status.startedAt) || status.running === true) return;
    this.carryFiles(status.startedAt);
    this.placeFiles(status.startedAt, true);
  }

  // ---- the day's workspaces ----

  /** The workspaces stored for the day, or none. */
  places(day: number): DayPlaces | null {
    return this.store.places().get(day) ?? null;
  }

  /** Stores the day's workspaces for the signed-in user and team; throws when storage would not keep them. */
  storePlaces(day: number, places: readonly Place[]): void {
    const all = this.store.places();
    all.set(day, { places: places.map((p) => ({ id: p.id, kind: p.kind })), owner: this.user() ?? "", org: this.around.team()?.id ?? "" });
    const keep = new Set<number>([...all.keys()].sort((a, b) => b - a).slice(0, KEPT_DAYS));
    keep.add(day);
    if (this.last && finite(this.last.startedAt)) keep.add(this.last.startedAt);
    for (const o of this.store.owed()) keep.add(o.day);
    for (const d of [...all.keys()]) if (!keep.has(d)) all.delete(d);
    if (!this.store.writePlaces(all)) throw new Error(PLACES_UNSTORED);
  }

  /** The day's places after the user ticked or unticked `choice` in the chooser. */
  changePlaces(day: number, current: readonly Place[], choice: Place, adding: boolean, personal: Place): Place[] {
    const next = changedPlaces(current, choice, adding, personal);
    this.storePlaces(day, next);
    return next;
  }

  /** One placement pass at a time; one asked for meanwhile runs once more after it. */
  placementPass(): Promise<void> {
    return this.placePass();
  }

  private dropOwed(v: string): void {
    this.store.writeOwed(this.store.owed().filter((o) => o.v !== v));
  }

  private async placeOnce(): Promise<void> {
    const places = this.store.places();
    for (const entry of this.store.owed()) {
      const chosen = places.get(entry.day);
      if (!chosen || this.now() - entry.at > PLACE_GIVE_UP_MS) {
        this.dropOwed(entry.v);
        continue;
      }
      // Another account's or team's choice waits until that account is the one signed in.
      if (chosen.owner !== this.user() || chosen.org !== (this.around.team()?.id ?? "")) continue;
      try {
        await this.placeOne(entry.id, chosen.places);
        this.dropOwed(entry.v);
      } catch (error) {
        const status = this.around.status(error);
        if (status === 404 || this.around.isOffline(error)) continue;
        if (status === 410) {
          this.dropOwed(entry.v);
          continue;
        }
        if (!this.placeReported.has(entry.id)) {
          this.placeReported.add(entry.id);
          this.around.reportFailure("all_day_place", error, { recording: entry.id });
        }
      }
    }
  }

  private async placeOne(id: string, places: readonly Place[]): Promise<void> {
    const token = this.around.session.ownerTokenFor(id);
    const path = `/v1/recordings/${encodeURIComponent(id)}`;
    const meeting = await this.around.request(path, {}, token);
    if (!isObject(meeting) || meeting.mine === false) return;
    let ids = readSpaceIds(meeting.workspaceIds);
    if (ids.length === 0) return;
    const answered = (answer: unknown): string[] => readSpaceIds(isObject(answer) ? answer.workspaces : undefined);
    const add = async (workspace: string) => {
      const init: RequestInit = { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ workspace }) };
      ids = answered(await this.around.request(`${path}/workspaces`, init, token));
    };
    const personal = places.find((p) => p.kind === "personal");
    if (personal) {
      if (!(ids.length === 1 && ids[0] === personal.id)) await add(personal.id);
      return;
    }
    for (const place of places) if (!ids.includes(place.id)) await add(place.id);
    for (const workspace of [...ids]) {
      if (places.some((p) => p.id === workspace)) continue;
      ids = answered(await this.around.request(`${path}/workspaces/${encodeURIComponent(workspace)}`, { method: "DELETE" }, token));
    }
  }

  // ---- reports ----

  private reportProgress(status: Json): void {
    const day = status.startedAt;
    if (!finite(day)) return;
    const now = this.now();
    const last = this.store.progress();
    if (last && last.day === day && now - last.at < PROGRESS_EVERY_MS) return;
    this.around.track("all_day_progress", dayReport(status, now));
    this.store.setProgress(day, now);
  }

  private reportEnd(status: Json): void {
    const day = status.startedAt;
    if (!finite(day) || this.store.counted() === day) return;
    const until = finite(status.stoppedAt) ? status.stoppedAt : this.now();
    const endedBy = typeof status.endedBy === "string" ? status.endedBy : "unknown";
    this.around.track("all_day_ended", { ended_by: endedBy, ...dayReport(status, until) });
    this.store.setCounted(day);
  }

  private reportLog(status: Json): void {
    const log = Array.isArray(status.log) ? ([...status.log] as Json[]).sort((a, b) => (a.seq as number) - (b.seq as number)) : null;
    if (log && finite(status.logSeq) && typeof status.logId === "string") {
      const stored = this.store.logged();
      const last = stored && stored.logId === status.logId ? stored.seq : 0;
      const first = log[0];
      if (first && (first.seq as number) > last + 1) this.around.track("all_day_log_gap", { missed: (first.seq as number) - last - 1 });
      let reported = last;
      for (const entry of log) {
        const seq = entry.seq as number;
        if (seq <= last) continue;
        reported = Math.max(reported, seq);
        if (entry.kind === "fault") {
          const words = typeof entry.text === "string" && entry.text !== "" ? entry.text : WORDLESS_FAULT;
          this.around.reportFailure("all_day_fault", new Error(words), { at: entry.at as number });
          continue;
        }
        const event = logEvent(entry);
        if (event) this.around.track(event[0], event[1]);
      }
      this.store.setLogged(status.logId, Math.max(reported, status.logSeq));
    }
    if (finite(status.unjournaledCount)) {
      const process = typeof status.processId === "string" ? status.processId : "";
      const seen = this.journalSeen.get(process) ?? 0;
      if (status.unjournaledCount > seen) {
        const texts = Array.isArray(status.unjournaled) ? (status.unjournaled as string[]) : [];
        for (const text of texts.slice(-(status.unjournaledCount - seen))) this.around.reportFailure("all_day_journal", new Error(text));
        this.journalSeen.set(process, status.unjournaledCount);
      }
    }
  }
}
