// All-day bookkeeping on a fake clock: its rules (the notes split, the workspace change, the
// refusal words), and the day book driving the desktop adapter over the fake day and the
// account server over real HTTP to the fake server: hand-over, carried notes, files, the
// placement pass, the published state and the reports.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { t, type StringKey } from "../core/index";
import {
  changedPlaces, dayKey, dayRefusalLine, meetingAt, splitTimeline, CARRY_KEY, MEETINGS_KEY, NOTED_KEY, PLACES_KEY, PLACES_OWED_KEY,
  type DayBook, type DayFiles, type DayMeeting, type HeldFile, type Place,
} from "../main/allday/index";
import { PENDING_KEY, type TimelineLine, type UploadQueue } from "../main/queue/index";
import type { SessionStore } from "../main/session";
import type { RecordingStateStore } from "../main/shared/recording-state";
import type { FakeAccountServer } from "./harness/account-server";
import { DAY_CLOSING, MEETING_RUNS, type FakeDay } from "./harness/day-model";
import { dayWorld, TEST_BUILD, until, type DayWorld } from "./fixtures/day-world";
import { SteeredStorage } from "./fixtures/storage";
import type { FakeTimers } from "./fixtures/timers";

const say = (key: StringKey): string => t(key);
const T0 = Date.parse("2026-12-16T08:00:00Z");
const MIN = 60_000;

// ---- the rules ----

describe("sharing the day's notes among its meetings", () => {
  // Meeting a: 08:10–08:20, recorded in two spans (08:10 for 120 s, 08:15 for 300 s); b: 08:30–08:40.
  const a: DayMeeting = { id: "a", startedAt: T0 + 10 * MIN, closedAt: T0 + 20 * MIN, spans: [[T0 + 15 * MIN, 300], [T0 + 10 * MIN, 120]] };
  const b: DayMeeting = { id: "b", startedAt: T0 + 30 * MIN, closedAt: T0 + 40 * MIN };
  const line = (text: string, atMin: number | null): TimelineLine => ({ text, at: atMin === null ? null : atMin * 60 });

  it.each([
    { name: "a line before the first meeting goes to it, at 0", lines: [line("early", 2)], late: false, a: [{ text: "early", at: 0 }], b: [], waiting: [] },
    { name: "a moment between spans counts the spans before it", lines: [line("between", 13)], late: false, a: [{ text: "between", at: 120 }], b: [], waiting: [] },
    { name: "a moment inside a span counts its part", lines: [line("inside", 16)], late: false, a: [{ text: "inside", at: 180 }], b: [], waiting: [] },
    { name: "after a closes and before b starts, b takes it", lines: [line("gap", 25)], late: false, a: [], b: [{ text: "gap", at: 0 }], waiting: [] },
    { name: "inside b without spans: seconds since its start", lines: [line("in b", 32.5)], late: false, a: [], b: [{ text: "in b", at: 150 }], waiting: [] },
    { name: "after the last meeting the line waits", lines: [line("after", 50)], late: false, a: [], b: [], waiting: [line("after", 50)] },
    { name: "after the last meeting at the day's end, the last takes it", lines: [line("after", 50)], late: true, a: [], b: [{ text: "after", at: 1200 }], waiting: [] },
    {
      name: "untimed lines take the time before them, leading ones the first time",
      lines: [line("lead", null), line("timed", 11), line("", null), line("follows", null), line("later", 31)],
      late: false,
      a: [{ text: "lead", at: 60 }, { text: "timed", at: 60 }, { text: "", at: null }, { text: "follows", at: 60 }],
      b: [{ text: "later", at: 60 }],
      waiting: [],
    },
    { name: "with no time at all, the first meeting", lines: [line("x", null)], late: false, a: [{ text: "x", at: null }], b: [], waiting: [] },
  ])("$name", ({ lines, late, a: inA, b: inB, waiting }) => {
    const split = splitTimeline(lines, T0, [b, a], late);
    expect(split.shares.get("a")).toEqual(inA);
    expect(split.shares.get("b")).toEqual(inB);
    expect(split.waiting).toEqual(waiting);
  });

  it("finds no meeting among none", () => {
    expect(meetingAt(T0, [], true)).toBeNull();
  });
});

describe("the day's workspaces after a choice", () => {
  const personal: Place = { id: "p", kind: "personal" };
  const s1: Place = { id: "s1", kind: "shared" };
  const s2: Place = { id: "s2", kind: "shared" };
  const team: Place = { id: "t", kind: "team" };
  it.each([
    { name: "adding the private one leaves it alone", current: [s1, s2], choice: personal, adding: true, expected: [personal] },
    { name: "adding another takes the private one out", current: [personal], choice: s1, adding: true, expected: [s1] },
    { name: "adding another joins the others", current: [s1], choice: team, adding: true, expected: [s1, team] },
    { name: "adding one already there moves it last", current: [s1, s2], choice: s1, adding: true, expected: [s2, s1] },
    { name: "removing one keeps the rest", current: [s1, s2], choice: s1, adding: false, expected: [s2] },
    { name: "removing the last leaves the private one", current: [s1], choice: s1, adding: false, expected: [personal] },
  ])("$name", ({ current, choice, adding, expected }) => {
    expect(changedPlaces(current, choice, adding, personal)).toEqual(expected);
  });
});

describe("a refused day start", () => {
  it.each([
    [MEETING_RUNS, "busy", say("recordAlreadyRunning")],
    ["a recording is already open", "busy", say("recordAlreadyRunning")],
    [DAY_CLOSING, "busy", say("dayStillClosing")],
    ["permission denied: windows-mic — Vesk has no microphone access", "denied", say("micDeniedWindows")],
  ])("reads %j as %s", (text, refusal, line) => {
    expect(dayRefusalLine(text, say)).toEqual({ refusal, line });
  });
});

// ---- the day book ----

/** The attachment queue's held files, as a list the test reads. */
class HeldFiles implements DayFiles {
  list: HeldFile[] = [];
  readonly sending = new Set<string>();
  drains = 0;
  entries(recordingId?: string): HeldFile[] {
    return this.list.filter((f) => recordingId === undefined || f.recordingId === recordingId).map((f) => ({ ...f }));
  }
  rekey(attachmentId: string, recordingId: string, at: number | null, heldAt?: number): boolean {
    const file = this.list.find((f) => f.attachmentId === attachmentId);
    if (!file || this.sending.has(attachmentId)) return false;
    file.recordingId = recordingId;
    file.at = at;
    if (heldAt === undefined) delete file.heldAt;
    else file.heldAt = heldAt;
    return true;
  }
  drain(): void {
    this.drains++;
  }
  of(attachmentId: string): HeldFile {
    return this.list.find((f) => f.attachmentId === attachmentId)!;
  }
}

let server: FakeAccountServer;
let clock: FakeTimers;
let day: FakeDay;
let storage: SteeredStorage;
let store: SessionStore;
let queue: UploadQueue;
let files: HeldFiles;
let state: RecordingStateStore;
let events: DayWorld["events"];
let reports: DayWorld["reports"];
let passes: number;
let team: { id: string } | null;
let userId: string;
let book: DayBook;
let invokes: string[];

beforeEach(async () => {
  storage = new SteeredStorage();
  files = new HeldFiles();
  passes = 0;
  team = null;
  ({ server, clock, day, session: store, userId, queue, state, book, events, reports, invokes } = await dayWorld({
    start: T0,
    storage,
    team: () => team,
    files,
    runPass: () => void passes++,
  }));
});

afterEach(async () => {
  await server.stop();
});

const eventsOf = (name: string) => events.filter((e) => e[0] === name).map((e) => e[1]);
const reportsOf = (kind: string) => reports.filter((r) => r[0] === kind);
const stored = (key: string): unknown => JSON.parse(localStorage.getItem(key) ?? "null");
const pendingIds = () => ((stored(PENDING_KEY) ?? []) as { recordingId: string }[]).map((r) => r.recordingId);
const acks = () => invokes.filter((c) => c === "plugin:capture|all_day_ack").length;
const typed = (key: string, lines: [string, number | null][]) =>
  queue.notes.saveDraft(key, lines.map((l) => l[0]).join("\n"), lines.map(([text, at]) => ({ text, at })));

describe("the day book", () => {
  it("publishes the running day, follows the live sample every second and refreshes after 15 s", async () => {
    await book.start("record");
    expect(state.read()).toMatchObject({ writtenSec: 0, state: "recording", meetingId: "all-day", eventKey: null, held: false, allDay: true });
    expect(store.ownerOf("all-day")).toBe(userId);
    expect(store.ownerOf(dayKey(T0))).toBe(userId);
    expect(eventsOf("all_day_started")).toEqual([{ from: "record" }]);
    for (let i = 0; i < 7; i++) {
      clock.advance(1000);
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(state.read()?.writtenSec).toBeGreaterThanOrEqual(5);
    const statusCalls = () => invokes.filter((c) => c === "plugin:capture|all_day_status").length;
    expect(statusCalls()).toBe(0);
    for (let i = 0; i < 9; i++) {
      clock.advance(1000);
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(statusCalls()).toBe(1);
    // The published stop stops the day; the state is withdrawn once it has.
    state.read()!.stop!();
    await until(() => state.read() === null, "the withdrawn state");
    expect(day.running).toBe(false);
  });

  it("hands a closed meeting to the queue with its share of the notes, acknowledges it and creates its row", async () => {
    await book.start("record");
    typed(dayKey(T0), [["first point", 5], ["after the meeting", 700]]);
    day.close({ id: "m1", startedAt: T0, wallClockSec: 600, route: "speakers" });
    await book.refresh();

    const row = queue.find("m1")!;
    expect(row.capture).toEqual({
      audio: expect.stringMatching(/m1\.ogg$/),
      fileDurationSec: 600,
      wallClockSec: 600,
      pausedSec: 0,
      pauses: 0,
      interruptions: 0,
      mime: "audio/ogg",
      client: { build: TEST_BUILD, allDay: true, pieces: 3, sampleRate: 48000, route: "speakers" },
    });
    expect(row.startedAt).toBe(new Date(T0).toISOString());
    expect(row.user).toBe(userId);
    expect(queue.notes.readDraft("m1")).toEqual({ text: "first point", timeline: [{ text: "first point", at: 5 }] });
    expect(day.acked).toEqual(["m1"]);
    expect(eventsOf("all_day_meeting_closed")).toEqual([{ recording: "m1", pieces: 3, file_sec: 600, wall_sec: 600, closed_by: "silence" }]);
    expect(server.calls("POST /v1/recordings").map((c) => c.json)).toEqual([
      { id: "m1", startedAt: new Date(T0).toISOString(), notes: "first point", origin: "recorded" },
    ]);
    expect(stored(MEETINGS_KEY)).toEqual({ day: T0, list: [{ id: "m1", startedAt: T0, closedAt: T0 + 600_000, sent: "first point" }] });

    // At the stop the last meeting takes the lines after it; its row still waits, so no owed notes.
    expect(await book.stop()).toEqual(["m1"]);
    expect(queue.notes.readDraft("m1")?.text).toBe("first point\nafter the meeting");
    expect(queue.notes.listOwed()).toEqual([]);
    expect(stored(NOTED_KEY)).toBe(T0);
    expect(queue.notes.readDraft(dayKey(T0))).toBeNull();
    expect(eventsOf("all_day_ended")).toHaveLength(1);
    expect(eventsOf("all_day_ended")[0]).toMatchObject({ ended_by: "person", day: T0, meetings: 1 });
  });

  it("does not acknowledge a meeting whose queue row did not reach storage; the next status offers it again", async () => {
    await book.start("record");
    day.close({ id: "m1", startedAt: T0 + MIN });
    storage.refuse(PENDING_KEY);
    await book.refresh();
    expect(acks()).toBe(0);
    expect(reportsOf("all_day_not_queued")).toEqual([["all_day_not_queued", "the queue row for a closed meeting did not reach storage", { recording: "m1" }]]);
    expect(server.calls("POST /v1/recordings")).toHaveLength(0);

    storage.allow(PENDING_KEY);
    await book.refresh();
    await book.refresh();
    expect(acks()).toBe(1);
    expect(pendingIds()).toEqual(["m1"]);
    expect(server.calls("POST /v1/recordings")).toHaveLength(1);
  });

  it.each([
    { name: "notes with words", notes: true, file: null, expected: true },
    { name: "a file waiting under the day", notes: false, file: "this", expected: true },
    { name: "a file waiting under an earlier day of the same owner", notes: false, file: "earlier", expected: true },
    { name: "a file of an earlier day of another owner", notes: false, file: "foreign", expected: false },
    { name: "nothing", notes: false, file: null, expected: false },
  ])("asks the stop to keep held pieces for $name: $expected", async ({ notes, file, expected }) => {
    await book.start("record");
    if (notes) typed(dayKey(T0), [["  ", null], ["a thought", 3]]);
    const earlier = dayKey(T0 - 86_400_000);
    store.rememberOwner(earlier, file === "foreign" ? "someone-else" : userId);
    if (file) files.list.push({ recordingId: file === "this" ? dayKey(T0) : earlier, attachmentId: "f1", at: null, heldAt: T0 - 3_600_000 });
    await book.stop();
    expect(day.stops).toEqual([expected]);
  });

  it("carries the notes of a day without meetings to the next day, never over another account's", async () => {
    await book.start("record");
    typed(dayKey(T0), [["call the bank", 30], ["", null]]);
    await book.stop();
    expect(stored(CARRY_KEY)).toEqual({ text: "call the bank\n", owner: userId });
    expect(eventsOf("all_day_notes_carried")).toEqual([{ chars: 14, ended_by: "person" }]);
    expect(stored(NOTED_KEY)).toBe(T0);

    // The next day starts with the carried lines in front, timed at its start.
    clock.advance(86_400_000);
    const next = clock.now();
    typed(dayKey(next), [["today", 4]]);
    await book.start("record");
    expect(queue.notes.readDraft(dayKey(next))).toEqual({
      text: "call the bank\n\ntoday",
      timeline: [{ text: "call the bank", at: 0 }, { text: "", at: null }, { text: "today", at: 4 }],
    });
    expect(localStorage.getItem(CARRY_KEY)).toBeNull();
    await book.stop();

    // A carry of another account waits: this day's notes stay and the day is not marked.
    localStorage.setItem(CARRY_KEY, JSON.stringify({ text: "theirs", owner: "someone-else" }));
    clock.advance(86_400_000);
    const third = clock.now();
    await book.start("record");
    typed(dayKey(third), [["mine", 2]]);
    await book.stop();
    expect(stored(CARRY_KEY)).toEqual({ text: "theirs", owner: "someone-else" });
    expect(stored(NOTED_KEY)).not.toBe(third);
    expect(queue.notes.readDraft(dayKey(third))?.text).toBe("mine");
  });

  it("places the day's files in the meetings that hold their moments, and carries an earlier day's files", async () => {
    const earlier = dayKey(T0 - 86_400_000);
    store.rememberOwner(earlier, userId);
    await book.start("record");
    const key = dayKey(T0);
    files.list.push(
      { recordingId: earlier, attachmentId: "old", at: 12, heldAt: T0 - 3_600_000 },
      { recordingId: key, attachmentId: "in-a", at: 0, heldAt: T0 + 2 * MIN + 30_500 },
      { recordingId: key, attachmentId: "after", at: 0, heldAt: T0 + 50 * MIN },
      { recordingId: key, attachmentId: "busy", at: 0, heldAt: T0 + 3 * MIN },
    );
    files.sending.add("busy");
    day.close({ id: "a", startedAt: T0 + MIN, wallClockSec: 600, spans: [[T0 + MIN, 600]] });
    await book.refresh();
    expect(files.of("old")).toEqual({ recordingId: "a", attachmentId: "old", at: null });
    expect(files.of("in-a")).toEqual({ recordingId: "a", attachmentId: "in-a", at: 90 });
    expect(files.of("after").recordingId).toBe(key);
    expect(files.of("busy").recordingId).toBe(key);
    expect(eventsOf("all_day_files_carried")).toEqual([{ files: 1 }]);
    expect(eventsOf("all_day_files_placed")).toEqual([{ files: 2, held: 2, final: false }]);

    // At the day's end the last meeting takes the files after it, at the end of its recording.
    await book.stop();
    expect(files.of("after")).toEqual({ recordingId: "a", attachmentId: "after", at: 600 });
    expect(eventsOf("all_day_files_placed")[1]).toEqual({ files: 1, held: 1, final: true });
    expect(files.drains).toBe(2);
  });

  it("reports the log once per entry, counting afresh under a new log id, and the journal's failed writes", async () => {
    await book.start("record");
    const entries = [
      { seq: 1, at: 100, kind: "switch", sec: -0.0123, shortSec: 0.5, lateSec: 0.25, speech: true, measured: true },
      { seq: 2, at: 200, kind: "outage", sec: 3.21 },
      { seq: 3, at: 300, kind: "fault" },
    ];
    Object.assign(day, { log: entries, logSeq: 3, logId: "L1", processId: "p1", unjournaled: ["disk full", "disk still full"] });
    await book.refresh();
    expect(eventsOf("all_day_switch")).toEqual([{ at: 100, gap_sec: -0.012, short_sec: 0.5, late_sec: 0.25, lost_sec: 0, in_speech: true, measured: true }]);
    expect(eventsOf("all_day_outage")).toEqual([{ at: 200, sec: 3.21, cause: "unknown", back: "unknown", measured: null }]);
    expect(reportsOf("all_day_fault")).toEqual([["all_day_fault", "a fault with no words", { at: 300 }]]);
    expect(reportsOf("all_day_journal").map((r) => r[1])).toEqual(["disk full", "disk still full"]);
    expect(localStorage.getItem("vesk.allday.logged")).toBe("L1:3");

    Object.assign(day, { log: [...entries, { seq: 4, at: 400, kind: "fault", text: "piece 9 unreadable" }], logSeq: 4, unjournaled: ["disk full", "disk still full", "again"] });
    await book.refresh();
    expect(reportsOf("all_day_fault").map((r) => r[1])).toEqual(["a fault with no words", "piece 9 unreadable"]);
    expect(reportsOf("all_day_journal").map((r) => r[1])).toEqual(["disk full", "disk still full", "again"]);
    expect(eventsOf("all_day_log_gap")).toEqual([]);

    // A restart: a new log id counts from 0, so its first entry is new and no gap.
    Object.assign(day, { log: [{ seq: 1, at: 500, kind: "outage", cause: "sleep", back: "wake", measured: false }], logSeq: 1, logId: "L2" });
    await book.refresh();
    expect(eventsOf("all_day_outage")[1]).toEqual({ at: 500, sec: null, cause: "sleep", back: "wake", measured: false });
    expect(eventsOf("all_day_log_gap")).toEqual([]);
    Object.assign(day, { log: [{ seq: 5, at: 600, kind: "outage" }], logSeq: 7 });
    await book.refresh();
    expect(eventsOf("all_day_log_gap")).toEqual([{ missed: 3 }]);
    expect(localStorage.getItem("vesk.allday.logged")).toBe("L2:7");
  });

  it("reports progress at most every 30 minutes while running, and a day ended by its limit once", async () => {
    await book.start("record");
    Object.assign(day, { extra: { holeSec: 1.26, switches: { count: 2, unmeasured: 0, lostSec: 0.12345, worstLostSec: 0.1, overlapSec: 0, inSpeech: 1, lostInSpeechSec: 0.0004, worstLostInSpeechSec: 0.0004 } } });
    await book.refresh();
    expect(eventsOf("all_day_progress")).toEqual([expect.objectContaining({ day: T0, duration_sec: 0, hole_sec: 1.3, switches: 2, switch_lost_sec: 0.123, switch_lost_in_speech_sec: 0 })]);
    clock.sleep(29 * MIN);
    await book.refresh();
    expect(eventsOf("all_day_progress")).toHaveLength(1);
    clock.sleep(2 * MIN);
    await book.refresh();
    expect(eventsOf("all_day_progress")).toHaveLength(2);
    expect(eventsOf("all_day_progress")[1]!.duration_sec).toBe(31 * 60);

    clock.sleep(MIN);
    day.end("limit");
    await book.refresh();
    await book.refresh();
    expect(eventsOf("all_day_ended")).toEqual([expect.objectContaining({ ended_by: "limit", day: T0, duration_sec: 32 * 60 })]);
    expect(state.read()).toBeNull();
  });
});

describe("placing the day's meetings in their workspaces", () => {
  const HOUR = 3_600_000;
  const owe = (id: string, hoursAgo = 1, dayOf = T0) => ({ id, day: dayOf, at: clock.now() - hoursAgo * HOUR, v: `${id}.1` });

  it("moves each owed meeting, keeps what cannot be placed yet and drops what never will", async () => {
    team = { id: "team1" };
    const personal = { id: "p", kind: "personal" };
    const places = {
      [T0]: { places: [personal], owner: userId, org: "team1" },
      [T0 + 1]: { places: [{ id: "s1", kind: "shared" }, { id: "s2", kind: "shared" }], owner: userId, org: "team1" },
      [T0 + 2]: { places: [personal], owner: "someone-else", org: "team1" },
    };
    localStorage.setItem(PLACES_KEY, JSON.stringify(places));
    localStorage.setItem(PLACES_OWED_KEY, JSON.stringify([
      owe("old", 169), owe("missing"), owe("gone"), owe("theirs", 1, T0 + 2), owe("to-private"), owe("already-private"),
      owe("moved", 1, T0 + 1), owe("broken"), owe("no-places", 1, T0 + 9), owe("not-mine"),
    ]));
    const spaces: Record<string, string[]> = { "to-private": ["s1"], "already-private": ["p"], moved: ["p", "s3"], "not-mine": ["s1"] };
    server.route("GET /v1/recordings/:id", (request) => {
      const id = request.params.id!;
      if (id === "missing") return { status: 404, json: { error: "no such recording", code: "not_found" } };
      if (id === "gone") return { status: 410, json: { error: "deleted", code: "gone" } };
      if (id === "broken") return { status: 500, json: { error: "down" } };
      return { json: { id, mine: id !== "not-mine", workspaceIds: spaces[id] } };
    });
    server.route("POST /v1/recordings/:id/workspaces", (request) => {
      const list = spaces[request.params.id!]!;
      list.push((request.json as { workspace: string }).workspace);
      if ((request.json as { workspace: string }).workspace === "p") list.splice(0, list.length, "p");
      return { json: { workspaces: [...list] } };
    });
    server.route("DELETE /v1/recordings/:id/workspaces/:ws", (request) => {
      const list = spaces[request.params.id!]!;
      list.splice(list.indexOf(request.params.ws!), 1);
      return { json: { workspaces: [...list] } };
    });

    await book.placementPass();
    const left = () => (stored(PLACES_OWED_KEY) as { id: string }[]).map((o) => o.id);
    expect(left()).toEqual(["missing", "theirs", "broken"]);
    expect(server.calls("GET /v1/recordings/:id").map((c) => c.params.id)).toEqual(["missing", "gone", "to-private", "already-private", "moved", "broken", "not-mine"]);
    expect(spaces["to-private"]).toEqual(["p"]);
    expect(server.calls("POST /v1/recordings/:id/workspaces").map((c) => `${c.params.id} ${(c.json as { workspace: string }).workspace}`)).toEqual(["to-private p", "moved s1", "moved s2"]);
    expect(server.calls("DELETE /v1/recordings/:id/workspaces/:ws").map((c) => `${c.params.id} ${c.params.ws}`)).toEqual(["moved p", "moved s3"]);
    expect(spaces.moved).toEqual(["s1", "s2"]);
    expect(spaces["not-mine"]).toEqual(["s1"]);
    await book.placementPass();
    expect(reportsOf("all_day_place")).toEqual([["all_day_place", expect.stringContaining("down"), { recording: "broken" }]]);
  });

  it("owes a closed meeting its day's placement only when the day has one, and stores a choice it can read back", async () => {
    team = { id: "team1" };
    await book.start("record");
    book.storePlaces(T0, [{ id: "s1", kind: "shared" }]);
    expect(book.places(T0)).toEqual({ places: [{ id: "s1", kind: "shared" }], owner: userId, org: "team1" });
    server.route("GET /v1/recordings/:id", { status: 404, json: { error: "not yet", code: "not_found" } });
    day.close({ id: "m1", startedAt: T0 });
    await book.refresh();
    await book.placementPass();
    expect((stored(PLACES_OWED_KEY) as { id: string; day: number }[]).map((o) => [o.id, o.day])).toEqual([["m1", T0]]);

    storage.refuse(PLACES_KEY, "drop");
    expect(() => book.storePlaces(T0, [{ id: "p", kind: "personal" }])).toThrow("the workspace chosen for the recording did not reach storage");
    storage.allow(PLACES_KEY);
    storage.refuse(PLACES_OWED_KEY, "drop");
    day.close({ id: "m2", startedAt: T0 + MIN });
    await book.refresh();
    expect(reportsOf("all_day_place_unowed")).toEqual([["all_day_place_unowed", "the placement owed to a closed meeting did not reach storage", { recording: "m2" }]]);
    expect(day.acked).toEqual(["m1", "m2"]);
  });
});
