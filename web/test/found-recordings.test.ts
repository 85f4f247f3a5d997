// Recordings found on disk, adopted into the upload queue through the desktop adapter over the
// in-page fake back end (scripted `orphan_recordings` answers in the native shape), with the
// queue over the page's storage and the retry timers on a fake clock.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { createDesktopPlatform, resetHooks, type DesktopPlatform } from "../main/platform/index";
import { FoundRecordings } from "../main/queue/found";
import { PENDING_KEY, REFUSED_IDS_KEY, UPLOADED_IDS_KEY, UPLOADED_KEY, UploadQueue, type QueueRow } from "../main/queue/queue";
import { SessionStore } from "../main/session";
import { installBackend } from "./harness/in-page";
import type { FakeBackend } from "./harness/backend";
import { FakeTimers } from "./fixtures/timers";

const DIR = "C:\\Users\\a\\AppData\\Roaming\\Vesk\\recordings\\";
const NEW_IDS = ["4fb17e96-c152-4aa0-9d6f-728b9a0fbec5", "50c28fa7-d263-4bb1-8e70-839cab1acfd6"];

let backend: FakeBackend;
let timers: FakeTimers;
let adapter: DesktopPlatform;
let queue: UploadQueue;
let found: FoundRecordings;
let session: SessionStore;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let passes: { run: number; scheduled: number };
let answers: unknown[];
let ids: string[];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p ?? {});
const reported = (kind: string) => reports.filter(([k]) => k === kind).map(([, text, p]) => [text, p]);
const MODIFIED = Date.UTC(2026, 11, 16, 8, 0, 0) / 1000;

/** A file as the native side lists it. */
const file = (stem: string, more: Record<string, unknown> = {}) => ({
  path: `${DIR}${stem}.ogg`, name: stem, bytes: 96_000, modifiedAt: MODIFIED, durationSec: 120.4, sealed: true, ...more,
});

function listing(files: Record<string, unknown>[], more: Record<string, unknown> = {}): Record<string, unknown> {
  return { files, inventory: files.map((f) => f.path), ...more };
}

function seedRows(rows: Partial<QueueRow>[]): void {
  localStorage.setItem(PENDING_KEY, JSON.stringify(rows.map((r) => ({ at: 1000, attempts: 1, ...r }))));
}

function make(): FoundRecordings {
  return new FoundRecordings({
    queue,
    listing: () => adapter.recorder.orphans(),
    now: timers.now,
    setTimeout: timers.setTimeout,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) =>
      void reports.push([kind, error instanceof Error ? error.message : String(error), properties]),
    session,
    newId: () => ids.shift()!,
    build: "0.2.247-test",
    runPass: () => void passes.run++,
    schedulePass: () => void passes.scheduled++,
  });
}

beforeEach(() => {
  localStorage.clear();
  resetHooks();
  timers = new FakeTimers(Date.UTC(2026, 11, 16, 9, 0, 0));
  events = [];
  reports = [];
  passes = { run: 0, scheduled: 0 };
  answers = [];
  ids = [...NEW_IDS];
  backend = installBackend("main");
  backend.answer("plugin:capture|orphan_recordings", () => {
    const next = answers.shift();
    if (next instanceof Error) throw next.message;
    return next ?? listing([]);
  });
  session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  session.adoptSession({ token: "vesk_tok_found_0123456789abcdef", user: { id: "usr_me" } });
  adapter = createDesktopPlatform({ apiBase: () => "https://api.example.test", session, now: timers.now });
  queue = new UploadQueue({
    storage: () => localStorage,
    now: timers.now,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: () => {},
    session,
    discard: async () => {},
    getRecording: async () => ({}),
    startPass: () => {},
  });
  found = make();
});

describe("adoption", () => {
  it("adopts an unknown file under its name, with the row a found file makes", async () => {
    session.rememberOwner("take1", "usr_two");
    queue.notes.saveDraft("take1", "typed before the crash", []);
    answers = [listing([file("take1")])];
    expect(await found.adoptFoundRecordings()).toBe(1);
    expect(queue.list()).toEqual([{
      user: "usr_two",
      recordingId: "take1",
      draftKey: "take1",
      capture: {
        audio: `${DIR}take1.ogg`,
        fileDurationSec: 120.4,
        mime: "audio/ogg",
        wallClockSec: null,
        pausedSec: 0,
        pauses: 0,
        interruptions: 0,
        client: { build: "0.2.247-test", adopted: true, bytes: 96_000, modifiedAt: MODIFIED },
      },
      at: MODIFIED * 1000,
      adopted: true,
      attempts: 0,
      startedAt: new Date(MODIFIED * 1000 - 120_400).toISOString(),
    }]);
    expect(named("recordings_adopted")).toEqual([{ n: 1, adoptable: 1, on_disk: 1 }]);
    expect(named("recording_adopted")[0]).toMatchObject({ recording: "take1", journal: false, file_duration_sec: 120, bytes: 96_000, found_after_sec: 3600 });
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toHaveLength(1);
  });

  const table: {
    name: string;
    memory?: Record<string, string[]>;
    rows?: Partial<QueueRow>[];
    /** A recording queued at stop after the queue loaded (loading already merges rows of one file). */
    enqueue?: [string, string];
    files: Record<string, unknown>[];
    adopted: number;
    ids: string[];
    repaired?: Record<string, number>;
  }[] = [
    { name: "a file remembered as uploaded is skipped", memory: { [UPLOADED_KEY]: ["take1.ogg"] }, files: [file("take1")], adopted: 0, ids: [] },
    { name: "a name in the refused list is skipped", memory: { [REFUSED_IDS_KEY]: ["take1"] }, files: [file("take1")], adopted: 0, ids: [] },
    {
      name: "a name already an uploaded base name gets a new id",
      memory: { [UPLOADED_IDS_KEY]: ["take1"] },
      files: [file("take1")],
      adopted: 1,
      ids: [NEW_IDS[0]!],
    },
    {
      name: "a name already queued under that id gets a new id",
      rows: [{ recordingId: "take1", capture: { audio: "C:\\imports\\take1.m4a" } }],
      files: [file("take1")],
      adopted: 1,
      ids: ["take1", NEW_IDS[0]!],
    },
    {
      name: "a row whose file came back gets its path and waits again",
      rows: [{ recordingId: "take1", capture: { audio: "D:\\old\\take1.ogg" }, audioGone: true, terminal: true, lastError: "no audio at D:\\old\\take1.ogg" }],
      files: [file("take1")],
      adopted: 0,
      ids: ["take1"],
      repaired: { n: 1, deduped: 0, restored: 1 },
    },
    {
      name: "two rows of one file keep the one queued at stop",
      rows: [{ recordingId: "take1", capture: { audio: `${DIR}take1.ogg` }, adopted: true, at: 500 }],
      enqueue: ["m-1", `${DIR}take1.ogg`],
      files: [file("take1")],
      adopted: 0,
      ids: ["m-1"],
      repaired: { n: 0, deduped: 1, restored: 0 },
    },
  ];
  for (const c of table) {
    it(c.name, async () => {
      for (const [key, list] of Object.entries(c.memory ?? {})) localStorage.setItem(key, JSON.stringify(list));
      if (c.rows) seedRows(c.rows);
      if (c.enqueue) queue.enqueueRecording(c.enqueue[0], { audio: c.enqueue[1] });
      answers = [listing(c.files)];
      expect(await found.adoptFoundRecordings()).toBe(c.adopted);
      expect(queue.list().map((r) => r.recordingId).sort()).toEqual([...c.ids].sort());
      expect(named("recordings_repaired")).toEqual(c.repaired ? [c.repaired] : []);
      expect(passes.scheduled).toBe(c.repaired?.restored ? 1 : 0);
    });
  }

  it("restores a row with the inventory's path, no longer terminal", async () => {
    seedRows([{ recordingId: "take1", capture: { audio: "D:\\old\\take1.ogg" }, audioGone: true, terminal: true, lastError: "no audio at D:\\old\\take1.ogg" }]);
    answers = [listing([file("take1")])];
    await found.adoptFoundRecordings();
    const row = queue.find("take1")!;
    expect(row.capture.audio).toBe(`${DIR}take1.ogg`);
    expect([row.audioGone, row.terminal, row.lastError]).toEqual([undefined, undefined, undefined]);
    expect(queue.uploadState("take1")).toBe("waiting");
  });

  it("leaves the rows of a file that is uploading now alone", async () => {
    seedRows([{ recordingId: "a", capture: { audio: `${DIR}take1.ogg` } }]);
    queue.enqueueRecording("b", { audio: "D:\\x\\take1.ogg" });
    queue.setUploading("b");
    answers = [listing([file("take1")])];
    await found.adoptFoundRecordings();
    expect(queue.list().map((r) => r.recordingId)).toEqual(["a", "b"]);
  });

  it("adopts an unsealed file and reports it left unfinished", async () => {
    answers = [listing([file("take9", { sealed: false, durationSec: 61.6, bytes: 40_960 })])];
    expect(await found.adoptFoundRecordings()).toBe(1);
    const left = reported("recording_left_unfinished");
    expect(left).toHaveLength(1);
    expect(left[0]![0]).toBe(
      "found unfinished on the disk at launch — the app ended mid-recording; 62s of audio, 40960 bytes, now queued",
    );
    expect(left[0]![1]).toMatchObject({ file_duration_sec: 61.6, bytes: 40_960, journal: false });
  });

  it("keeps the queue sorted by queue time and trims the uploaded names to what is on disk", async () => {
    seedRows([{ recordingId: "later", capture: { audio: `${DIR}later.ogg` }, at: MODIFIED * 1000 + 5000 }]);
    localStorage.setItem(UPLOADED_KEY, JSON.stringify(["gone.ogg", "kept.ogg"]));
    answers = [{ files: [file("later"), file("early")], inventory: [`${DIR}later.ogg`, `${DIR}early.ogg`, `${DIR}kept.ogg`] }];
    await found.adoptFoundRecordings();
    expect(queue.list().map((r) => r.recordingId)).toEqual(["early", "later"]);
    expect(JSON.parse(localStorage.getItem(UPLOADED_KEY)!)).toEqual(["kept.ogg"]);
    expect(JSON.parse(localStorage.getItem(UPLOADED_IDS_KEY)!)).toEqual(["gone", "kept"]);
  });

  it("reports a failed listing and adopts nothing", async () => {
    answers = [new Error("capture state lock was poisoned")];
    expect(await found.adoptFoundRecordings()).toBe(0);
    expect(reported("adopt_orphans")).toEqual([["capture state lock was poisoned", undefined]]);
  });

  it("remembers the inventory: a row queued before it and not named is missing from it", async () => {
    seedRows([{ recordingId: "x", capture: { audio: `${DIR}x.ogg` } }]);
    answers = [listing([file("take1")])];
    await found.adoptFoundRecordings();
    expect(queue.missingFromInventory(queue.find("x")!)).toBe(true);
    expect(queue.missingFromInventory(queue.find("take1")!)).toBe(false);
  });
});

describe("retries the platform asks for", () => {
  it("retries twice, not a third time, and an answer without a retry restores the budget", async () => {
    const asking = () => listing([], { retryInMs: 4000 });
    answers = [asking(), asking(), asking(), asking()];
    await found.adoptFoundRecordings();
    expect(timers.pendingTimeouts()).toEqual([4000]);
    await found.adoptFoundRecordings();
    expect(timers.pendingTimeouts()).toEqual([4000]);
    timers.advance(4000);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.calls("plugin:capture|orphan_recordings")).toHaveLength(3);
    expect(passes.run).toBe(1);
    expect(timers.pendingTimeouts()).toEqual([4000]);
    timers.advance(4000);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.calls("plugin:capture|orphan_recordings")).toHaveLength(4);
    expect(timers.pendingTimeouts()).toEqual([]);

    answers = [listing([]), asking()];
    await found.adoptFoundRecordings();
    await found.adoptFoundRecordings();
    expect(timers.pendingTimeouts()).toEqual([4000]);
  });
});

describe("the adoption gate", () => {
  it("makes adoption wait until the start opens it", async () => {
    answers = [listing([file("take1")])];
    found.closeAdoptionGate();
    const adopting = found.adoptFoundRecordings();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(backend.calls("plugin:capture|orphan_recordings")).toHaveLength(0);
    found.openAdoptionGate();
    expect(await adopting).toBe(1);
  });
});

describe("the first adoption's end", () => {
  const settledYet = async (f: FoundRecordings) => {
    let settled = false;
    void f.firstAdoptionSettled().then(() => (settled = true));
    await new Promise((resolve) => setTimeout(resolve, 20));
    return settled;
  };

  it("is awaited until an adoption ran, and reached however it ended", async () => {
    expect(await settledYet(found)).toBe(false);
    answers = [new Error("the disk would not list")];
    expect(await found.adoptFoundRecordings()).toBe(0);
    expect(await settledYet(found)).toBe(true);
  });

  it("waits behind a closed gate like the adoption itself", async () => {
    found.closeAdoptionGate();
    const adopting = found.adoptFoundRecordings();
    expect(await settledYet(found)).toBe(false);
    found.openAdoptionGate();
    await adopting;
    expect(await settledYet(found)).toBe(true);
  });
});
