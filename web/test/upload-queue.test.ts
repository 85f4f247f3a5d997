// The upload queue over the page's storage (refusals injected by the steering wrapper): loading,
// the caps and the retry without the private mark, enqueueing, removal, renames, the stuck
// rows, the native failure words and the landed check through the account-server client
// against the fake account server on 127.0.0.1.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import {
  PENDING_KEY,
  REFUSED_IDS_KEY,
  UPLOADED_IDS_KEY,
  UPLOADED_KEY,
  UploadQueue,
  landedOutcome,
  retryDelayMs,
  type QueueRow,
  type QueueSurroundings,
} from "../main/queue/queue";
import { NOTES_KEY } from "../main/queue/notes";
import * as words from "../main/queue/words";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { SteeredStorage } from "./fixtures/storage";

const UUID_A = "0b7f3a52-8d1e-4c6a-9f2b-3e4d5c6b7a81";
const UUID_B = "1c8e4b63-9e2f-4d7b-8a3c-4f5e6d7c8b92";
const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

let storage: SteeredStorage;
let clock: number;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let discards: string[];
let discardFails: boolean;
let passes: number;
let session: SessionStore;
let answer: () => Promise<unknown>;

function make(extra: Partial<QueueSurroundings> = {}): UploadQueue {
  return new UploadQueue({
    storage: () => storage,
    now: () => clock,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) => void reports.push([kind, String(error), properties]),
    session,
    discard: async (item) => {
      discards.push(item.audio);
      if (discardFails) throw new Error("cannot delete C:\\r\\x.ogg: busy");
    },
    getRecording: () => answer(),
    startPass: () => void passes++,
    ...extra,
  });
}

const row = (recordingId: string, audio: string, more: Partial<QueueRow> = {}): QueueRow => ({
  recordingId,
  capture: { audio },
  at: NOW,
  attempts: 1,
  ...more,
});

function stored(key = PENDING_KEY): unknown {
  const raw = localStorage.getItem(key);
  return raw === null ? null : JSON.parse(raw);
}

function seed(rows: unknown[]): void {
  localStorage.setItem(PENDING_KEY, JSON.stringify(rows));
}

beforeEach(() => {
  localStorage.clear();
  storage = new SteeredStorage(localStorage);
  clock = NOW;
  events = [];
  reports = [];
  discards = [];
  discardFails = false;
  passes = 0;
  answer = async () => ({});
  session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  session.adoptSession({ token: "vesk_tok_queue_0123456789", user: { id: "u1" } });
});

describe("loading", () => {
  it("keeps the stop-queued row of a file over the adopted one, and the earlier of two equals in the first one's place", () => {
    seed([
      row("x.ogg", "/r/x.ogg", { adopted: true, at: NOW - 9000 }),
      row(UUID_B, "C:\\r\\y.ogg", { at: NOW - 1000 }),
      row(UUID_A, "/r/x.ogg", { at: NOW - 5000 }),
      row("other", "/q/y.ogg", { at: NOW - 2000 }),
    ]);
    const q = make();
    expect(q.list().map((r) => r.recordingId)).toEqual([UUID_A, "other"]);
    expect((stored() as QueueRow[]).map((r) => r.recordingId)).toEqual([UUID_A, "other"]);
  });

  it("marks adopted rows by the client mark and the file-name rule, not a UUID name", () => {
    seed([
      row("a1", "/r/one.ogg", { capture: { audio: "/r/one.ogg", client: { adopted: true } } }),
      row("meeting", "C:\\rec\\meeting.m4a"),
      row(UUID_A, `/r/${UUID_A}`),
      row(UUID_B, "/r/plain.ogg"),
    ]);
    const q = make();
    expect(q.list().map((r) => r.adopted === true)).toEqual([true, true, false, false]);
  });

  it("revives 401, 413 and 422 refusals with no attempts, leaves 400, gone audio and unjoinable rows terminal", () => {
    seed([
      row("a", "/r/a.ogg", { terminal: true, attempts: 4, lastError: "upload failed: HTTP 401: expired (after 1 attempts)" }),
      row("b", "/r/b.ogg", { terminal: true, attempts: 2, lastError: "HTTP 413 too large" }),
      row("c", "/r/c.ogg", { terminal: true, attempts: 3, lastError: "HTTP 422 cannot join" }),
      row("d", "/r/d.ogg", { terminal: true, attempts: 1, lastError: "HTTP 400 bad" }),
      row("e", "/r/e.ogg", { terminal: true, audioGone: true, lastError: "HTTP 404 gone" }),
      row("f", "/r/f.ogg", { terminal: true, unjoinable: true, lastError: "HTTP 422 pieces" }),
      row("g", "/r/g.ogg", { terminal: true, lastError: "HTTP 413 again" }),
    ]);
    const q = make();
    const by = Object.fromEntries(q.list().map((r) => [r.recordingId, r]));
    for (const [id, from] of [["a", 401], ["b", 413], ["c", 422], ["g", 413]] as const) {
      expect(by[id]).toMatchObject({ attempts: 0, revivedFrom: from });
      expect(by[id]!.terminal).toBeUndefined();
    }
    for (const id of ["d", "e", "f"]) expect(by[id]!.terminal).toBe(true);
    expect(events).toEqual([["upload_revived", { rows: 4, statuses: "401,413,422", queued: 7 }]]);
    expect(passes).toBe(1);
    expect((stored() as QueueRow[])[0]).toMatchObject({ attempts: 0, revivedFrom: 401 });
  });

  it("drops rows without a text audio path or an id, and reads unreadable storage as empty", () => {
    seed([{ recordingId: "a", capture: { audio: 5 } }, { capture: { audio: "/r/b.ogg" } }, row("c", "/r/c.ogg"), "junk"]);
    expect(make().list().map((r) => r.recordingId)).toEqual(["c"]);
    expect(passes).toBe(0);
    localStorage.setItem(PENDING_KEY, "{not json");
    expect(make().list()).toEqual([]);
    storage.broken = true;
    expect(make().pendingCount()).toBe(0);
  });

  it("loads once per page and prunes the notes, keeping queued rows' drafts", () => {
    const old = NOW - 31 * 24 * 3600 * 1000;
    localStorage.setItem(
      NOTES_KEY,
      JSON.stringify([
        { id: "k1", at: old, text: "kept draft", lines: [] },
        { id: "c", at: old, text: "kept by id", lines: [] },
        { id: "z", at: old, text: "stale", lines: [] },
      ]),
    );
    seed([row("a", "/r/a.ogg", { draftKey: "k1" }), row("c", "/r/c.ogg")]);
    const q = make();
    q.load();
    seed([]);
    q.load();
    expect(q.pendingCount()).toBe(2);
    expect((stored(NOTES_KEY) as { id: string }[]).map((e) => e.id)).toEqual(["k1", "c"]);
  });
});

describe("storing and caps", () => {
  it("the 501st row pushes out the oldest; progress is never stored; an empty queue removes the key", () => {
    seed(Array.from({ length: 500 }, (_, i) => row(`r${i}`, `/r/${i}.ogg`)));
    const q = make();
    q.enqueueRecording("r500", { audio: "/r/500.ogg" });
    const rows = stored() as QueueRow[];
    expect(rows).toHaveLength(500);
    expect([rows[0]!.recordingId, rows[499]!.recordingId]).toEqual(["r1", "r500"]);
    q.setUploadProgress("r5", 10, 100);
    q.store();
    expect((stored() as QueueRow[])[4]).not.toHaveProperty("sentBytes");
    const one = make();
    seed([row("only", "/r/only.ogg")]);
    one.removeAfterSuccess("only");
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
  });

  it("each memory keeps its last 500 names, each once", () => {
    const q = make();
    for (let i = 0; i < 501; i++) q.rememberSent(`C:\\rec\\m${i}.ogg`);
    q.rememberSent("/r/m500.ogg");
    for (let i = 0; i < 501; i++) q.rememberRefused(`id${i}`);
    const sent = stored(UPLOADED_KEY) as string[];
    expect(sent).toHaveLength(500);
    expect(sent[0]).toBe("m1.ogg");
    expect(sent.at(-1)).toBe("m500.ogg");
    expect((stored(UPLOADED_IDS_KEY) as string[]).at(-1)).toBe("m500");
    expect((stored(REFUSED_IDS_KEY) as string[])[0]).toBe("id1");
    expect(q.isKnownRecording("m500")).toBe(true);
    expect(q.isKnownRecording("id0")).toBe(false);
  });

  it("a memory storage would not read is left as it is, and a stored queue over 500 loads as its last 500", () => {
    localStorage.setItem(UPLOADED_KEY, JSON.stringify(["a.ogg"]));
    storage.onRead(UPLOADED_KEY, () => {
      throw new DOMException("storage is off", "SecurityError");
    });
    const q = make();
    q.rememberSent("/r/b.ogg");
    expect(stored(UPLOADED_KEY)).toEqual(["a.ogg"]);
    expect(stored(UPLOADED_IDS_KEY)).toEqual(["b"]);
    seed(Array.from({ length: 502 }, (_, i) => row(`r${i}`, `/r/${i}.ogg`)));
    const big = make();
    expect(big.list()[0]!.recordingId).toBe("r2");
    expect(stored() as QueueRow[]).toHaveLength(500);
  });

  it.each([
    { refused: 1, kept: true, reported: 0 },
    { refused: 2, kept: false, reported: 1 },
  ])("a write refused $refused time(s): the retry keeps keepPrivate, a second refusal is reported and the row stays in memory", ({ refused, kept, reported }) => {
    const q = make();
    const real = storage.setItem.bind(storage);
    let writes = 0;
    storage.setItem = (key, value) => {
      if (key === PENDING_KEY && writes++ < refused) throw new DOMException("full", "QuotaExceededError");
      real(key, value);
    };
    q.enqueueRecording(UUID_A, { audio: "/r/a.ogg" }, null, true);
    if (kept) expect((stored() as QueueRow[])[0]).toMatchObject({ recordingId: UUID_A, keepPrivate: true });
    else expect(localStorage.getItem(PENDING_KEY)).toBeNull();
    expect(q.find(UUID_A)!.keepPrivate).toBe(true);
    const refusals = reports.filter(([kind]) => kind === "upload_queue_store");
    expect(refusals).toHaveLength(reported);
    if (reported > 0) expect(refusals[0]![1]).toMatch(/^Error: localStorage would not hold the upload queue/);
  });

  it("a storage that refuses every write is reported on the 1st, 2nd and 4th store only", () => {
    const q = make();
    storage.setItem = (key) => {
      if (key === PENDING_KEY) throw new DOMException("full", "QuotaExceededError");
    };
    for (let i = 0; i < 5; i++) q.enqueueRecording(`${UUID_A.slice(0, -1)}${i}`, { audio: `/r/${i}.ogg` }, null, true);
    expect(reports.filter(([kind]) => kind === "upload_queue_store").map(([, , p]) => p?.refusals)).toEqual([1, 2, 4]);
    expect(q.list()).toHaveLength(5);
  });

  it("tells the count listeners, and reports a failing one as pending_listener", () => {
    const q = make();
    const counts: number[] = [];
    q.onCount(() => {
      throw new Error("boom");
    });
    q.onCount((n) => counts.push(n));
    q.enqueueRecording("a", { audio: "/r/a.ogg" });
    expect(counts).toEqual([1]);
    expect(reports).toEqual([["pending_listener", "Error: boom", { rows: 1 }]]);
  });
});

describe("enqueueing and removal", () => {
  it("a new row takes its owner, its start and its draft; the same id updates the row and its draft", () => {
    const q = make();
    q.enqueueRecording(UUID_A, { audio: "/r/a.ogg", wallClockSec: 60, pausedSec: 30, sleptSec: 10 }, { text: "first" });
    const first = q.find(UUID_A)!;
    expect(first).toEqual({
      recordingId: UUID_A,
      capture: { audio: "/r/a.ogg", wallClockSec: 60, pausedSec: 30, sleptSec: 10 },
      at: NOW,
      draftKey: UUID_A,
      user: "u1",
      attempts: 0,
      startedAt: new Date(NOW - 100_000).toISOString(),
    });
    expect(session.ownerOf(UUID_A)).toBe("u1");
    q.enqueueRecording(UUID_A, { audio: "/r/a2.ogg" }, { text: "second", draftKey: "d1" }, true);
    expect(q.list()).toHaveLength(1);
    expect(q.find(UUID_A)).toMatchObject({ capture: { audio: "/r/a2.ogg" }, keepPrivate: true, draftKey: "d1" });
    expect(q.notes.readDraft("d1")).toEqual({ text: "second", timeline: [] });
    expect(passes).toBe(2);
  });

  it("the owner comes from the argument, else the owner map, else the current account; missing durations count 0", () => {
    session.rememberOwner("mapped", "u7");
    const q = make();
    q.enqueueRecording("given", { audio: "/r/1.ogg" }, null, false, "u9");
    q.enqueueRecording("mapped", { audio: "/r/2.ogg", wallClockSec: 5 });
    q.enqueueRecording("mine", { audio: "/r/3.ogg" }, null, false, null, "2026-12-16T08:00:00.000Z");
    expect(q.list().map((r) => [r.user, r.startedAt])).toEqual([
      ["u9", new Date(NOW).toISOString()],
      ["u7", new Date(NOW - 5000).toISOString()],
      ["u1", "2026-12-16T08:00:00.000Z"],
    ]);
    expect(session.ownerOf("given")).toBe("u9");
  });

  it("removal after success takes every row of the same file and remembers it", () => {
    seed([row("a", "/r/x.ogg"), row("b", "/r/y.ogg")]);
    const q = make();
    q.enqueueRecording("c", { audio: "C:\\other\\x.ogg" });
    q.removeAfterSuccess("a");
    expect(q.list().map((r) => r.recordingId)).toEqual(["b"]);
    expect(stored(UPLOADED_KEY)).toEqual(["x.ogg"]);
    expect(stored(UPLOADED_IDS_KEY)).toEqual(["x"]);
  });

  it.each([false, true])("removeQueued by alias (keep notes: %s) remembers, marks, discards once and reports a failed discard", async (keep) => {
    seed([row("new", "C:\\r\\x.ogg", { aliases: ["old"], draftKey: "dk" }), row("b", "/r/b.ogg")]);
    const q = make();
    q.notes.saveDraft("dk", "draft");
    q.notes.saveDraft("old", "old notes");
    q.notes.saveDraft("b", "b notes");
    discardFails = true;
    await q.removeQueued("old", keep);
    expect(q.list().map((r) => r.recordingId)).toEqual(["b"]);
    expect(discards).toEqual(["C:\\r\\x.ogg"]);
    expect(reports.map((r) => r[0])).toEqual(["discard_after_delete"]);
    expect(stored(UPLOADED_KEY)).toEqual(["x.ogg"]);
    expect(stored(REFUSED_IDS_KEY)).toEqual(["x"]);
    expect(q.notes.entries().map((e) => e.id)).toEqual(keep ? ["dk", "old", "b"] : ["b"]);
    for (const key of ["old", "new", "dk"]) expect(q.removedSince(key)).toBe(NOW);
    expect(q.isKnownRecording("x")).toBe(true);
  });
});

describe("state, progress and renames", () => {
  it("answers the state by id or alias and keeps only valid progress", () => {
    seed([row("a", "/r/a.ogg", { aliases: ["a0"] }), row("b", "/r/b.ogg", { terminal: true }), row("c", "/r/c.ogg", { audioGone: true, terminal: true })]);
    const q = make();
    const seen: string[] = [];
    q.onProgress((id) => seen.push(id));
    q.setUploading("a");
    expect(["a0", "b", "c", "zz"].map((id) => q.uploadState(id))).toEqual(["uploading", "refused", "noaudio", null]);
    q.setUploading(null);
    expect(q.uploadState("a")).toBe("waiting");
    for (const [sent, total] of [[-1, 10], [5, 0], [Infinity, 10], [1, NaN], ["1", 10]] as const) q.setUploadProgress("a", sent, total);
    expect(q.uploadProgress("a")).toBeNull();
    q.setUploadProgress("a0", 0, 10);
    expect(q.uploadProgress("a")).toEqual({ sent: 0, total: 10 });
    expect(seen).toEqual(["a"]);
  });

  it("follows a chain of renames, stops at a loop and forgets the oldest of 33", () => {
    const q = make();
    q.rememberRename("p", "q");
    q.rememberRename("q", "r");
    expect(q.currentIdOf("p")).toBe("r");
    expect(q.currentIdOf("r")).toBeNull();
    q.rememberRename("r", "p");
    expect(q.currentIdOf("p")).toBe("r");
    const q2 = make();
    for (let i = 0; i < 33; i++) q2.rememberRename(`n${i}`, `n${i + 1}`);
    expect(q2.currentIdOf("n0")).toBeNull();
    expect(q2.currentIdOf("n1")).toBe("n33");
    seed([row("now", "/r/a.ogg", { aliases: ["was"] })]);
    const q3 = make();
    expect([q3.currentIdOf("was"), q3.currentIdOf("now")]).toEqual(["now", null]);
  });

  it("reports a failing rename listener as rename_listener and still tells the others", () => {
    const q = make();
    const told: string[] = [];
    q.onRename(() => {
      throw new Error("x");
    });
    q.onRename((was, now) => told.push(`${was}>${now}`));
    q.rememberRename("a", "b");
    expect(told).toEqual(["a>b"]);
    expect(reports).toEqual([["rename_listener", "Error: x", { was: "a", now: "b" }]]);
  });

  it("lists stuck rows by queue time", () => {
    const at = NOW - 300_000;
    seed([
      row("late", "/r/1.ogg", { at: at + 1 }),
      row("second", "/r/2.ogg", { at: at - 10, startedAt: "2026-12-16T08:00:00.000Z" }),
      row("first", "/r/3.ogg", { at: at - 20, user: "u1" }),
      row("fresh", "/r/4.ogg", { at, attempts: 0 }),
      row("foreign", "/r/5.ogg", { at, user: "u2" }),
      row("refuser", "/r/6.ogg", { at, notOwnedBy: ["u1"] }),
      row("bytes", "/r/7.ogg", { at }),
      row("done", "/r/8.ogg", { at, terminal: true }),
      row("up", "/r/9.ogg", { at }),
    ]);
    const q = make();
    q.setUploadProgress("bytes", 1, 10);
    q.setUploading("up");
    expect(q.stuckUploads(NOW)).toEqual([
      { recordingId: "first", startedAt: new Date(at - 20).toISOString(), at: at - 20 },
      { recordingId: "second", startedAt: "2026-12-16T08:00:00.000Z", at: at - 10 },
    ]);
    expect(q.stuckUploads(NOW + 1).map((r) => r.recordingId)).toContain("late");
    expect(q.oldestWaitingSec(NOW)).toBe(300);
    expect(make().oldestWaitingSec()).toBe(300);
  });

  it("waits 5, 15, 45 and then 120 seconds between tries", () => {
    expect([1, 2, 3, 4, 9].map(retryDelayMs)).toEqual([5000, 15000, 45000, 120000, 120000]);
  });
});

describe("native failure words", () => {
  const cases: [string, Partial<Record<keyof typeof words, unknown>>][] = [
    ["upload failed: HTTP 404: no such meeting (after 1 attempts)", { isMissing: true, isRevivable: true, isRefused: false, refusalStatus: 404, isPerRecording: true }],
    ["HTTP 409 this recording belongs to another account", { isForeign: true, isRefused: true, refusalStatus: 409 }],
    ["HTTP 409 conflict", { isForeign: false, isRefused: true }],
    ["no audio at C:\\r\\x.ogg", { isNoAudio: true, isUnreadable: false, isClientRefusal: false, isPerRecording: true }],
    ["cannot read /r/x.ogg: permission denied", { isUnreadable: true, isPerRecording: true }],
    ["could not connect: HTTP-404 from the proxy", { isClientRefusal: false, isRefused: false, isRevivable: false, refusalStatus: null, isPerRecording: false }],
    ["HTTP 400 bad request", { isRefused: true, isRevivable: false, refusalStatus: 400 }],
    ["HTTP 413 too large", { isTooLarge: true, isRevivable: true, isRefused: false, isClientRefusal: true }],
    ["HTTP 401 expired", { isUnauthorised: true, isRevivable: true, isPerRecording: false }],
    ["HTTP 410 the keep-audio setting removed it", { isGone: true, isRevivable: true }],
    ["HTTP 422 pieces", { isUnjoinable: true, isRevivable: true }],
    ["upload failed: HTTP 503: busy (after 3 attempts)", { isClientRefusal: false, isPerRecording: false, refusalStatus: null }],
  ];
  it.each(cases)("%s", (text, expected) => {
    for (const [name, value] of Object.entries(expected)) {
      expect((words[name as keyof typeof words] as (t: string) => unknown)(text), name).toBe(value);
    }
  });

  it("a rebuild failure is never per recording; names cut at either separator", () => {
    expect(words.isPerRecording("HTTP 400 bad", true)).toBe(false);
    expect([words.fileName("C:\\r\\x.ogg"), words.fileName("/r/y.m4a"), words.baseName("C:\\a.b\\c.d.ogg"), words.baseName(".ogg")]).toEqual([
      "x.ogg",
      "y.m4a",
      "c.d",
      ".ogg",
    ]);
  });
});

describe("the landed check", () => {
  let server: FakeAccountServer;
  beforeEach(async () => {
    server = new FakeAccountServer();
    await server.start();
    configureClient({ apiBase: () => server.url, session, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
    answer = () => Promise.reject(new Error("unused"));
  });
  afterEach(async () => {
    await server.stop();
  });

  const table: [string, Record<string, unknown>, boolean, unknown][] = [
    ["no bytes", { audioBytes: 0, status: "done" }, false, null],
    ["landed", { audioBytes: 10, status: "transcribing" }, false, { bytes: 10, status: "uploaded" }],
    ["not a landed status", { audioBytes: 10, status: "uploading" }, false, null],
    ["failed for good", { audioBytes: 10, status: "failed", retryable: false, error: "undecodable" }, false, { bytes: 10, status: "failed", error: "undecodable" }],
    ["failed, retryable", { audioBytes: 10, status: "failed", retryable: true }, false, { bytes: 10, status: "uploaded" }],
    ["assembled, not allowed", { audioBytes: 10, status: "done", fragment: "assembled", durationSec: 50 }, false, null],
    ["assembled, allowed", { audioBytes: 10, status: "done", fragment: "assembled", durationSec: 50 }, true, { bytes: 10, status: "uploaded", assembled: { durationSec: 50 } }],
    ["repaired", { audioBytes: 10, status: "walled", fragment: "repaired" }, false, { bytes: 10, status: "uploaded" }],
    ["another fragment", { audioBytes: 10, status: "done", fragment: "partial" }, true, null],
  ];
  it.each(table)("%s", async (_name, meeting, allow, expected) => {
    server.route(`GET /v1/recordings/${UUID_A}`, { json: meeting });
    const q = make({ getRecording: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`) });
    expect(await q.landed(UUID_A, allow)).toEqual(expected);
    expect(server.requests.some((r) => r.path === `/v1/recordings/${UUID_A}`)).toBe(true);
  });

  it("a refused read is not landed; the released event gives the shortfall to 2 decimals", async () => {
    server.route(`GET /v1/recordings/${UUID_A}`, { status: 500, json: { error: "x" } });
    const q = make({ getRecording: (id) => apiRequest(`/v1/recordings/${id}`) });
    expect(await q.landed(UUID_A, true)).toBeNull();
    q.assembledReleased(landedOutcome({ audioBytes: 1, status: "done", fragment: "assembled", durationSec: 50.004 }, true)!, 60.5);
    q.assembledReleased(landedOutcome({ audioBytes: 1, status: "done", fragment: "assembled" }, true)!, 60.5);
    expect(events).toEqual([
      ["upload_assembled_released", { short_sec: 10.5 }],
      ["upload_assembled_released", { short_sec: null }],
    ]);
  });
});
