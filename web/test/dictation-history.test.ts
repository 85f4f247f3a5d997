// The dictation history upload, the rescue and the learned words over the in-page fake back end
// (`dictation_unsent`, `dictation_sound`, `dictation_mark` scripted) against the fake account
// server over real HTTP. The uploader's and the rescue's timers run on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import { emit } from "../event/index";
import { apiRequest, requestAs } from "../main/api";
import { DictationSettingsStore } from "../main/dictation-settings";
import {
  AGAIN_SLOW,
  DictationRescue,
  DictationRoad,
  HistoryUploader,
  LearnedWords,
  Later,
  dictationHooks,
  releaseTimeOf,
  resetDictationHooks,
  type PendingDictation,
} from "../main/dictation/index";
import type { SessionStore } from "../main/session";
import type { FakeAccountServer, Reply } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { dictationGround, pause, until, type Reported, type Tracked } from "./fixtures/dictation";
import type { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let backend: FakeBackend;
let timers: FakeTimers;
let session: SessionStore;
let uploader: HistoryUploader;
let events: Tracked[];
let reports: Reported[];
/** What the back end lists as unsent; marked records leave the list. */
let work: { unsent: Record<string, unknown>[]; deletes: Record<string, unknown>[]; nextDueMs: number | null };
let sounds: Record<string, string>;

const ground = dictationGround();

const calls = (cmd: string) => backend.calls(cmd).map((c) => c.args);
const marks = () => calls("dictation_mark").map((a) => `${a.id}:${a.kind}`);
const emitted = (event: string) => calls("plugin:event|emit").filter((a) => a.event === event).map((a) => a.payload);
const uploads = () => server.calls("PUT /v1/dictations/:id");
const ofKind = (kind: string) => reports.filter((r) => r.kind === kind);
const tracked = (name: string) => events.filter((e) => e.event === name).map((e) => e.props);

function record(id: string, more: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    user: "u1",
    saidAt: timers.now() - 700_000,
    heard: "hello there",
    pasted: "Hello there.",
    language: "en",
    ms: 1800,
    audio: null,
    waitMs: 120,
    cleanup: "ran",
    tripped: null,
    outcome: "pasted",
    ...more,
  };
}

const around = () => ({
  invoke: (cmd: string, args?: Record<string, unknown>) => invoke(cmd, args),
  track: ground.track,
  reportFailure: ground.reportFailure,
  now: timers.now,
  setTimeout: timers.setTimeout,
  clearTimeout: timers.clearTimeout,
});

beforeEach(async () => {
  ({ server, backend, timers, session, events, reports } = ground);
  sounds = {};
  work = { unsent: [], deletes: [], nextDueMs: null };
  session.storeAccountKey("u2", "tok_u2_0123456789");
  server.route("PUT /v1/dictations/:id", { json: { audio: true } });
  server.route("DELETE /v1/dictations/:id", { json: {} });
  backend
    .answer("dictation_unsent", () => structuredClone(work))
    .answer("dictation_sound", (args: Record<string, unknown>) => {
      const sound = sounds[String(args.audio)];
      if (sound === undefined) throw `sound read: no file ${String(args.audio)}`;
      return sound;
    })
    .answer("dictation_mark", (args: Record<string, unknown>) => {
      work.unsent = work.unsent.filter((r) => r.id !== args.id);
      work.deletes = work.deletes.filter((d) => d.id !== args.id);
      return null;
    })
    .answer("dictation_settled", null)
    .answer("dictate_settled", null);
  uploader = new HistoryUploader({ ...around(), requestAs: (account, path, init) => requestAs(account, path, init) });
});

afterEach(() => {
  resetDictationHooks();
});

describe("upload pass", () => {
  it.each<[string, Reply | { drop: true }, string[], boolean | null, boolean]>([
    ["200", { json: { audio: true } }, ["h1:uploaded"], true, false],
    ["410", { status: 410, json: { error: "gone" } }, ["h1:gone"], false, false],
    ["400", { status: 400, json: { error: "bad" } }, ["h1:refused"], false, true],
    ["404", { status: 404, json: { error: "no such" } }, ["h1:refused"], false, true],
    ["413", { status: 413, json: { error: "too big" } }, ["h1:refused"], false, true],
    ["401", { status: 401, json: { error: "who" } }, [], null, true],
    ["403", { status: 403, json: { error: "no" } }, [], null, true],
    ["408", { status: 408, json: { error: "slow" } }, [], null, true],
    ["425", { status: 425, json: { error: "early" } }, [], null, true],
    ["429", { status: 429, json: { error: "many" } }, [], null, true],
    ["500", { status: 500, json: { error: "down" } }, [], null, true],
    ["no connection", { drop: true }, [], null, true],
  ])("answer %s", async (name, reply, marked, waiterTold, reported) => {
    work.unsent = [record("h1")];
    if ("drop" in reply) server.fault("PUT /v1/dictations/:id", { drop: true });
    else server.route("PUT /v1/dictations/:id", reply);
    let told: boolean | null = null;
    void uploader.waitForUpload("h1", 15_000).then((stored) => (told = stored));
    await uploader.pass();
    await pause(5);
    expect(marks()).toEqual(marked);
    const transient = marked.length === 0;
    expect(told).toBe(transient ? null : waiterTold);
    expect(ofKind("dictation_upload").length).toBe(reported ? 1 : 0);
    if (reported && name !== "no connection") expect(ofKind("dictation_upload")[0]!.props).toEqual({ status: Number(name) });
    if (name === "no connection") expect(ofKind("dictation_upload")[0]!.props).toEqual({ status: null });
    expect(timers.pendingTimeouts().includes(30_000)).toBe(transient);
    if (name === "410") expect(tracked("dictation_upload")).toEqual([{ ok: false, why: "gone" }]);
  });

  it("the upload carries the record, its audio as base64 and the surface; kb from the base64 length", async () => {
    sounds["a/h1.ogg"] = "A".repeat(4096);
    work.unsent = [record("h1", { audio: "a/h1.ogg", cleanup: undefined, tripped: undefined })];
    await uploader.pass();
    const sent = uploads()[0]!;
    expect(sent.headers.authorization).toBe("Bearer tok_u1_0123456789");
    expect(sent.json).toEqual({
      saidAt: timers.now() - 700_000,
      heard: "hello there",
      pasted: "Hello there.",
      language: "en",
      ms: 1800,
      waitMs: 120,
      cleanup: null,
      tripped: null,
      outcome: "pasted",
      audio: "A".repeat(4096),
      surface: "windows",
    });
    expect(tracked("dictation_upload")).toEqual([{ ok: true, audio: true, kb: 3, ms: 1800, upload_ms: 0, age_sec: 700 }]);
  });

  it("each record goes with its own account's token; a record of an account without a key is skipped silently", async () => {
    work.unsent = [record("h1", { user: "u3" }), record("h2", { user: "u2" })];
    await uploader.pass();
    expect(uploads().map((r) => [r.path, r.headers.authorization])).toEqual([["/v1/dictations/h2", "Bearer tok_u2_0123456789"]]);
    expect(marks()).toEqual(["h2:uploaded"]);
    expect(reports).toEqual([]);
    expect(timers.pendingTimeouts()).toEqual([]);
  });

  it("deletions: none without a user, final refusals marked and reported, a transient one backs off", async () => {
    work.deletes = [{ id: "d0", user: null }, { id: "d1", user: "u1" }, { id: "d2", user: "u3" }, { id: "d3", user: "u1" }, { id: "d4", user: "u1" }];
    work.unsent = [record("h1")];
    server.fault("DELETE /v1/dictations/d3", { status: 404, json: { error: "no such" } });
    server.fault("DELETE /v1/dictations/d4", { status: 503, json: { error: "down" } });
    await uploader.pass();
    expect(server.calls("DELETE /v1/dictations/:id").map((r) => r.path)).toEqual(["/v1/dictations/d1", "/v1/dictations/d3", "/v1/dictations/d4"]);
    expect(marks()).toEqual(["d0:unsent", "d1:unsent", "d3:unsent"]);
    expect(ofKind("dictation_unsend").map((r) => r.props)).toEqual([{ status: 404 }, { status: 503 }]);
    expect(uploads()).toEqual([]);
    expect(timers.pendingTimeouts()).toEqual([30_000]);
  });

  it("three failed passes wait 30, 60 and 120 s; a good pass resets the wait to 30 s", async () => {
    backend.fail("dictation_unsent", "history unreadable");
    const waits: number[] = [];
    await uploader.pass();
    for (let i = 0; i < 3; i++) {
      const [wait] = timers.pendingTimeouts();
      waits.push(wait!);
      timers.advance(wait!);
      await until(() => calls("dictation_unsent").length === i + 2 && !uploader.isRunning(), "the next pass");
    }
    expect(waits).toEqual([30_000, 60_000, 120_000]);
    expect(ofKind("dictation_upload_read")).toHaveLength(4);
    backend.answer("dictation_unsent", () => structuredClone(work));
    timers.advance(timers.pendingTimeouts()[0]!);
    await until(() => calls("dictation_unsent").length === 5 && !uploader.isRunning(), "the good pass");
    expect(timers.pendingTimeouts()).toEqual([]);
    backend.fail("dictation_unsent", "history unreadable");
    await uploader.pass();
    expect(timers.pendingTimeouts()).toEqual([30_000]);
  });

  it("an unreadable audio file: the rest is uploaded, then the pass backs off", async () => {
    sounds["a/h2.ogg"] = "QUJD";
    work.unsent = [record("h1", { audio: "a/missing.ogg" }), record("h2", { audio: "a/h2.ogg" })];
    await uploader.pass();
    expect(marks()).toEqual(["h2:uploaded"]);
    expect(ofKind("dictation_upload_sound").map((r) => r.text)).toEqual(["sound read: no file a/missing.ogg"]);
    expect(timers.pendingTimeouts()).toEqual([30_000]);
  });

  it("a pass asked for during a pass runs once more after it, never alongside", async () => {
    let inFlight = 0;
    let most = 0;
    backend.answer("dictation_unsent", async () => {
      most = Math.max(most, ++inFlight);
      await pause(15);
      inFlight--;
      return structuredClone(work);
    });
    const first = uploader.pass();
    void uploader.pass();
    void uploader.pass();
    await first;
    expect(calls("dictation_unsent")).toHaveLength(2);
    expect(most).toBe(1);
  });

  it("after a good pass, the next record's due time sets the next pass", async () => {
    work.nextDueMs = timers.now() + 5000;
    await uploader.pass();
    expect(timers.pendingTimeouts()).toEqual([6000]);
    work.nextDueMs = timers.now() - 60_000;
    uploader.schedule(10_000);
    timers.advance(10_000);
    await until(() => calls("dictation_unsent").length === 2 && !uploader.isRunning(), "the second pass");
    expect(timers.pendingTimeouts()).toEqual([1000]);
  });

  it("scheduling keeps a timer that fires no later", () => {
    uploader.schedule(10_000);
    uploader.schedule(2000);
    uploader.schedule(5000);
    expect(timers.pendingTimeouts()).toEqual([2000]);
  });

  it("settle: the owner and measurement recorded, a pass in 2 s; none without a user; a failure stops", async () => {
    const measured = { waitMs: 90, cleanup: "ran" as const, tripped: null, outcome: "pasted" };
    expect(await uploader.settle("h1", null, measured)).toBe(false);
    expect(calls("dictation_settled")).toEqual([]);
    expect(await uploader.settle("h1", "u1", measured)).toBe(true);
    expect(calls("dictation_settled")).toEqual([{ id: "h1", user: "u1", measured }]);
    expect(timers.pendingTimeouts()).toEqual([2000]);
    backend.fail("dictation_settled", "history locked");
    uploader.schedule(0);
    timers.advance(0);
    await until(() => !uploader.isRunning() && calls("dictation_unsent").length === 1);
    expect(await uploader.settle("h2", "u1", measured)).toBe(false);
    expect(ofKind("dictation_settle_history").map((r) => r.props)).toEqual([{ outcome: "pasted" }]);
    expect(timers.pendingTimeouts()).toEqual([]);
  });

  it("a mark that fails is reported with its kind and the pass goes on", async () => {
    backend.fail("dictation_mark", "history locked");
    work.unsent = [record("h1"), record("h2")];
    await uploader.pass();
    expect(uploads()).toHaveLength(2);
    expect(ofKind("dictation_upload_mark").map((r) => r.props)).toEqual([{ kind: "uploaded" }, { kind: "uploaded" }]);
  });

  it("a second waiter for the same record tells the first false", async () => {
    const first = uploader.waitForUpload("h1", 15_000);
    const second = uploader.waitForUpload("h1", 15_000);
    expect(await first).toBe(false);
    timers.advance(15_000);
    expect(await second).toBe(false);
  });
});

describe("rescue", () => {
  const HID = "18f2a3b4c5d-7";
  let road: DictationRoad;
  let rescue: DictationRescue;
  let highest: number;
  // Timers due now run as they come (the settle's pass at once); later ones wait for the test.
  let pump: ReturnType<typeof setInterval>;
  afterEach(() => clearInterval(pump));

  function pressOf(id: number, more: Partial<PendingDictation> = {}): PendingDictation {
    return {
      id,
      source: "mouse",
      device: "Desk Mic",
      deviceRate: 48000,
      micOpenMs: 30,
      wanted: false,
      fellBack: false,
      recording: false,
      epoch: road.currentEpoch(),
      user: "u1",
      pillShownMs: null,
      before: new Later(Promise.resolve({ text: "", ms: 1 })),
      screen: new Later(Promise.resolve({ words: [], ms: 1, nodes: 0, cut: false })),
      keyMs: 10,
      keyTries: 1,
      screenEngine: false,
      screenWaitMs: 0,
      ...more,
    };
  }

  beforeEach(() => {
    pump = setInterval(() => timers.advance(0), 2);
    highest = 5;
    server.route("POST /v1/dictation/clean", (r) => ({ json: { text: `Clean ${(r.json as { text: string }).text}`, tripped: null, off: false } }));
    server.route("POST /v1/dictations/:id/again", { json: { dictation: { again: { heard: "  found it  ", language: "de", engine: "batch" } } } });
    backend
      .answer("dictation_before_cursor", { text: "", ms: 1 })
      .answer("dictation_window_words", { words: [], ms: 1, nodes: 0, cut: false })
      .answer("dictation_deliver", { id: "d-5", outcome: "pasted", waitMs: 100, targetMs: 10, pasteMs: 20, app: "Notepad", role: "edit", why: null, method: "paste", notAllowed: false, historyError: null });
    const a = around();
    road = new DictationRoad({
      ...a,
      listen: () => Promise.resolve(() => {}),
      emit: (event, payload) => emit(event, payload),
      request: (path, init) => apiRequest(path, init),
      userId: () => session.currentUser()?.id ?? null,
      lang: () => "en",
      hidden: () => false,
      hooks: dictationHooks,
    });
    road.reportAvailability(true);
    rescue = new DictationRescue({
      ...a,
      emit: (event, payload) => emit(event, payload),
      requestAs: (account, path, init) => requestAs(account, path, init),
      userId: () => session.currentUser()?.id ?? null,
      settleNow: (historyId, user, measured) => uploader.settle(historyId, user, measured, 0),
      waitForUpload: (historyId, ms) => uploader.waitForUpload(historyId, ms),
      highestId: () => highest,
      currentEpoch: () => road.currentEpoch(),
      finishRescued: (final, press, rescued) => road.finishRescued(final, press, rescued),
    });
    // The back end lists the record once it is settled.
    backend.answer("dictation_settled", (args: Record<string, unknown>) => {
      if (!work.unsent.some((r) => r.id === args.id)) work.unsent.push(record(String(args.id), { audio: "a/kept.ogg", outcome: "failed" }));
      return null;
    });
    sounds["a/kept.ogg"] = "T2dnUw==";
  });

  const lost = () => tracked("dictation").filter((d) => d.outcome === "lost");

  async function failed(id: number, press: PendingDictation | null = pressOf(id)): Promise<void> {
    rescue.registerFailure(id, press, "receive");
    rescue.registerKept(id, HID, 2400);
  }

  it("success: the heard text goes through the finish with rescued, and is delivered once", async () => {
    await failed(5);
    await until(() => calls("dictate_settled").length === 1, "the finish's settle");
    expect(emitted("dictate-state")[0]).toEqual({ state: "writing", id: 5 });
    expect(uploads().map((r) => r.path)).toEqual([`/v1/dictations/${HID}`]);
    expect(server.calls("POST /v1/dictations/:id/again")[0]!.headers.authorization).toBe("Bearer tok_u1_0123456789");
    expect(calls("dictation_deliver").map((a) => a.text)).toEqual(["Clean found it"]);
    const done = tracked("dictation").find((d) => d.outcome === "pasted")!;
    expect(done).toMatchObject({ rescued: "receive", language: "de", language_mode: "auto", engine: "batch", held_ms: 2400 });
    expect(lost()).toEqual([]);
    await pause();
    expect(calls("dictation_deliver")).toHaveLength(1);
  });

  it("both halves are needed, in either order, and the rescue runs once", async () => {
    rescue.registerKept(5, HID, 2400);
    rescue.registerFailure(5, pressOf(5), "connect");
    rescue.registerFailure(5, null, "receive");
    rescue.registerKept(5, HID, 2400);
    await until(() => calls("dictate_settled").length === 1, "the finish's settle");
    await pause();
    expect(server.calls("POST /v1/dictations/:id/again")).toHaveLength(1);
  });

  it("the upload refused with 413: lost with reason not_sent, at once", async () => {
    server.route("PUT /v1/dictations/:id", { status: 413, json: { error: "too big" } });
    await failed(5);
    await until(() => lost().length === 1, "the loss");
    expect(lost()[0]).toMatchObject({ mode: "dictation", rescued: "receive", rescue_why: "not_sent", held_ms: 2400 });
    expect(emitted("vesk://pill-trouble")).toEqual([{ why: "lost" }]);
    expect(emitted("dictate-state").at(-1)).toEqual({ state: "failed" });
    expect(server.calls("POST /v1/dictations/:id/again")).toEqual([]);
    expect(ofKind("dictation_rescue").map((r) => r.props)).toEqual([{ stage: "receive", held_ms: 2400 }]);
  });

  it("an upload that does not come through in 15 s: not_sent", async () => {
    server.fault("PUT /v1/dictations/:id", { hang: true }, "always");
    await failed(5);
    await until(() => uploads().length === 1, "the upload");
    timers.advance(14_999);
    await pause();
    expect(lost()).toEqual([]);
    timers.advance(1);
    await until(() => lost().length === 1, "the loss");
    expect(lost()[0]!.rescue_why).toBe("not_sent");
  });

  it("/again answering after 31 s: again_slow", async () => {
    server.fault("POST /v1/dictations/:id/again", { hang: true }, "always");
    await failed(5);
    await until(() => server.calls("POST /v1/dictations/:id/again").length === 1, "the again request");
    timers.advance(30_000);
    await until(() => lost().length === 1, "the loss");
    expect(lost()[0]!.rescue_why).toBe("again_slow");
    expect(ofKind("dictation_rescue").map((r) => r.text)).toEqual([AGAIN_SLOW]);
    expect(calls("dictation_deliver")).toEqual([]);
  });

  it.each([
    ["the code again_empty", { status: 422, json: { error: "nothing heard", code: "again_empty" } }, "again_empty", 0],
    ["a blank heard text", { json: { dictation: { again: { heard: "  " } } } }, "again_empty", 0],
    ["another code", { status: 422, json: { error: "no", code: "again_off" } }, "again_off", 1],
    ["a failure without a code", { status: 500, json: { error: "down" } }, "again_failed", 1],
  ])("%s", async (_name, reply, why, count) => {
    server.route("POST /v1/dictations/:id/again", reply);
    await failed(5);
    await until(() => lost().length === 1, "the loss");
    expect(lost()[0]!.rescue_why).toBe(why);
    expect(ofKind("dictation_rescue")).toHaveLength(count);
  });

  it("no account at the press: no_account, nothing sent", async () => {
    await failed(5, pressOf(5, { user: null }));
    await until(() => lost().length === 1, "the loss");
    expect(lost()[0]!.rescue_why).toBe("no_account");
    expect(calls("dictation_settled")).toEqual([]);
    expect(server.requests.filter((r) => r.path.startsWith("/v1/dictations"))).toEqual([]);
  });

  it.each([
    ["a newer press meanwhile", "superseded", () => void (highest = 6)],
    ["the availability changed meanwhile", "dropped-account", () => road.reportAvailability(false)],
    ["another account signed in meanwhile", "dropped-account", () => void session.adoptSession({ token: "tok_u2_0123456789", user: { id: "u2" } })],
  ])("%s: %s, settled, nothing delivered", async (_name, outcome, change) => {
    server.route("POST /v1/dictations/:id/again", () => {
      change();
      return { json: { dictation: { again: { heard: "found it" } } } };
    });
    await failed(5);
    await until(() => calls("dictate_settled").length === 1, "the settle");
    expect(tracked("dictation").map((d) => d.outcome)).toEqual([outcome]);
    expect(tracked("dictation")[0]).toMatchObject({ mode: "dictation", rescued: "receive", held_ms: 2400, recording: false });
    expect(calls("dictate_settled")).toEqual([{ id: 5 }]);
    expect(calls("dictation_deliver")).toEqual([]);
  });

  it.each([
    ["18f2a3b4c5d-7", 0x18f2a3b4c5d],
    ["zz-1", 1234],
    ["-3", 1234],
  ])("release time of %s", (id, at) => {
    expect(releaseTimeOf(id, 1234)).toBe(at);
  });
});

describe("learned words", () => {
  let store: DictationSettingsStore;
  let learned: LearnedWords;
  let words: unknown[];

  beforeEach(async () => {
    words = [{ heard: "Vesc", written: "Vesk" }];
    server.route("GET /v1/me/dictation/settings", () => ({ json: { words, cleanup: true } }));
    server.route("PUT /v1/me/dictation/settings", (r) => {
      const add = (r.json as { addWord: { heard: string; written: string } }).addWord;
      const held = words.some((w) => (w as { heard: string }).heard.toLowerCase() === add.heard.toLowerCase());
      if (!held) words = [...words, add];
      return { json: { words, cleanup: true } };
    });
    const a = around();
    store = new DictationSettingsStore({ request: (path, init) => apiRequest(path, init), userId: () => session.currentUser()?.id ?? null, reportFailure: a.reportFailure });
    await store.load();
    learned = new LearnedWords({ ...a, userId: () => session.currentUser()?.id ?? null, settings: store });
  });

  const counts = () => tracked("dictation_learned");
  const event = (id: string, pairs: { heard: string; written: string }[]) => ({ id, outcome: "corrected", pairs, reads: 3, answerMs: 40 });

  it("an added pair and a pair already in the list", async () => {
    learned.rememberPaste("d-1", "u1");
    await learned.learned(event("d-1", [{ heard: "dunmor", written: "Dunmore" }, { heard: "vesc", written: "Vesk" }]));
    expect(server.calls("PUT /v1/me/dictation/settings").map((r) => r.json)).toEqual([
      { addWord: { heard: "dunmor", written: "Dunmore", learned: true }, from: "learned" },
      { addWord: { heard: "vesc", written: "Vesk", learned: true }, from: "learned" },
    ]);
    expect(counts()).toEqual([
      { outcome: "corrected", learned: 2, added: 1, already: 1, failed: 0, unread: 0, other_account: false, reads: 3, answer_ms: 40 },
    ]);
  });

  it("a pair pasted under another account adds nothing", async () => {
    learned.rememberPaste("d-1", "u2");
    await learned.learned(event("d-1", [{ heard: "dunmor", written: "Dunmore" }]));
    expect(server.calls("PUT /v1/me/dictation/settings")).toEqual([]);
    expect(counts()[0]).toMatchObject({ learned: 1, added: 0, other_account: true });
  });

  it("an id never pasted, or learned once already, counts as another account's", async () => {
    learned.rememberPaste("d-1", "u1");
    await learned.learned(event("d-1", [{ heard: "a", written: "A" }]));
    await learned.learned(event("d-1", [{ heard: "b", written: "B" }]));
    expect(server.calls("PUT /v1/me/dictation/settings")).toHaveLength(1);
    expect(counts()[1]).toMatchObject({ other_account: true });
  });

  it("a refused request counts as failed", async () => {
    server.fault("PUT /v1/me/dictation/settings", { status: 500, json: { error: "down" } });
    learned.rememberPaste("d-1", "u1");
    await learned.learned(event("d-1", [{ heard: "dunmor", written: "Dunmore" }]));
    expect(counts()[0]).toMatchObject({ failed: 1, added: 0, already: 0 });
  });

  it("the paste memory keeps the last 20 dictations", async () => {
    for (let i = 0; i < 21; i++) learned.rememberPaste(`d-${i}`, "u1");
    await learned.learned(event("d-0", [{ heard: "a", written: "A" }]));
    await learned.learned(event("d-1", [{ heard: "b", written: "B" }]));
    expect(counts().map((c) => c.other_account)).toEqual([true, false]);
  });
});
