// The dictation road of the main page over the in-page fake back end (which raises the
// dictate-* events and answers the commands) against the fake account server over real HTTP.
// The road's timers run on a fake clock; the network keeps real time.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import { emit, listen } from "../event/index";
import { apiRequest } from "../main/api";
import {
  DictationRoad,
  Later,
  resetDictationHooks,
  dictationHooks,
  type DictationHooks,
  type PendingDictation,
  type ScreenText,
  type ScreenWords,
} from "../main/dictation/index";
import type { SessionStore } from "../main/session";
import type { FakeAccountServer, RecordedRequest } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { dictationGround, pause, until, type Reported, type Tracked } from "./fixtures/dictation";
import type { FakeTimers } from "./fixtures/timers";

const KEY = "sk_live_9f8e7d6c5b4a39281706";
const TICKET = { engine: "soniox", key: KEY, model: "stt-rt-v3", url: null };

let server: FakeAccountServer;
let backend: FakeBackend;
let timers: FakeTimers;
let session: SessionStore;
let road: DictationRoad;
let events: Tracked[];
let reports: Reported[];
let hooks: DictationHooks;
let conversations: unknown[];
let settledHistory: unknown[];
let failures: [number, PendingDictation | null, string][];
let cleanAnswer: (r: RecordedRequest) => { status?: number; json?: unknown };

const ground = dictationGround();

function signIn(id: string): void {
  session.adoptSession({ token: `tok_${id}_0123456789`, user: { id } });
}

beforeEach(async () => {
  ({ server, backend, timers, session, events, reports } = ground);
  conversations = [];
  settledHistory = [];
  failures = [];
  cleanAnswer = (r) => ({ json: { text: `Clean ${(r.json as { text: string }).text}`, tripped: null, off: false } });
  server.route("POST /v1/dictation/key", { json: TICKET });
  server.route("POST /v1/dictation/clean", (r) => cleanAnswer(r));

  backend
    .answer("dictation_before_cursor", { text: "Dear team,", ms: 4 })
    .answer("dictation_window_words", { words: ["Quarterly", "Dunmore"], ms: 6, nodes: 40, cut: false })
    .answer("dictate_connect", null)
    .answer("dictate_abandon", null)
    .answer("dictate_settled", null)
    .answer("bundle_replaced", null)
    .answer("dictation_deliver", (args: Record<string, unknown>) => ({
      id: "d-1",
      outcome: "pasted",
      waitMs: 120,
      targetMs: 30,
      pasteMs: 50,
      app: "Notepad",
      role: "edit",
      why: null,
      method: "paste",
      notAllowed: false,
      historyError: null,
      echo: args.text,
    }));

  resetDictationHooks();
  hooks = { ...dictationHooks };
  hooks.startConversation = (start) => void conversations.push(start);
  hooks.settleHistory = (...args) => void settledHistory.push(args);
  hooks.registerFailure = (id, press, stage) => void failures.push([id, press, stage]);
  road = new DictationRoad({
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    emit: (event, payload) => emit(event, payload),
    request: (path, init) => apiRequest(path, init),
    track: ground.track,
    reportFailure: ground.reportFailure,
    userId: () => session.currentUser()?.id ?? null,
    lang: () => "en",
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    hidden: () => false,
    hooks,
  });
  await road.install({ surface: "windows", build: "0.2.247-test" });
  road.reportAvailability(true);
});

afterEach(() => {
  road.uninstall();
});

let nextId = 1;
function press(more: Record<string, unknown> = {}): number {
  const id = nextId++;
  backend.emit("dictate-pressed", {
    id,
    source: "mouse",
    device: "Desk Mic",
    deviceRate: 48000,
    micOpenMs: 35,
    wanted: true,
    fellBack: false,
    recording: false,
    ...more,
  });
  return id;
}

function final(id: number, text: string, more: Record<string, unknown> = {}): void {
  backend.emit("dictate-final", {
    id,
    text,
    language: "en",
    languageMode: "set",
    engine: "soniox",
    transcribeMs: 210,
    historyId: `h${id}`,
    historyError: null,
    connectMs: 80,
    heldMs: 1800,
    releasedAt: timers.now(),
    silent: false,
    ...more,
  });
}

const calls = (cmd: string) => backend.calls(cmd).map((c) => c.args);
const callsFor = (cmd: string, id: number) => calls(cmd).filter((a) => a.id === id);
const keyCalls = () => server.calls("POST /v1/dictation/key");
const cleanCalls = () => server.calls("POST /v1/dictation/clean");
const emitted = (event: string) =>
  calls("plugin:event|emit").filter((a) => a.event === event).map((a) => a.payload);
const delivered = () => calls("dictation_deliver").map((a) => a.text);
const settledIds = () => calls("dictate_settled").map((a) => a.id);
const dictationEvents = () => events.filter((e) => e.event === "dictation").map((e) => e.props);

async function connected(id: number): Promise<Record<string, unknown>> {
  await until(() => callsFor("dictate_connect", id).length > 0, `dictate_connect of ${id}`);
  return callsFor("dictate_connect", id)[0]!;
}

/** The settle of `id` ran: the back end's and the history record's (every final here has a history id). */
async function settledOf(id: number): Promise<void> {
  await until(() => settledIds().includes(id), `dictate_settled of ${id}`);
  await until(() => settledHistory.some((s) => (s as unknown[])[0] === `h${id}`), `the history settle of ${id}`);
}

/** One whole dictation: press, connect, final, settle. */
async function dictate(text: string, more: { press?: Record<string, unknown>; final?: Record<string, unknown> } = {}): Promise<number> {
  const id = press(more.press);
  await connected(id);
  final(id, text, more.final);
  await settledOf(id);
  return id;
}

describe("key request", () => {
  it("two hanging answers: tries of 6500 and 5000 ms, then the time-out ends the dictation", async () => {
    server.fault("POST /v1/dictation/key", { hang: true }, "always");
    const id = press();
    await until(() => keyCalls().length === 1);
    expect(timers.pendingTimeouts()).toContain(6500);
    timers.advance(6500);
    await until(() => timers.pendingTimeouts().includes(500), "the wait of 500 ms");
    timers.advance(500);
    await until(() => keyCalls().length === 2);
    expect(timers.pendingTimeouts()).toContain(5000);
    timers.advance(5000);
    await until(() => callsFor("dictate_abandon", id).length === 1, "the abandon");
    await pause();
    expect(keyCalls()).toHaveLength(2);
    const failed = reports.filter((r) => r.kind === "dictation_key_fetch");
    expect(failed).toEqual([
      { kind: "dictation_key_fetch", text: "no answer to the dictation key in 5000 ms", props: { mic_open_ms: 35, key_tries: 2 } },
    ]);
    // The aborted tries' own failures reach nobody.
    expect(reports).toHaveLength(1);
    expect(failures.map(([i, , stage]) => [i, stage])).toEqual([[id, "key"]]);
    expect(callsFor("dictate_connect", id)).toEqual([]);
  });

  it("three quick network failures: 3 tries with waits of 500 and 1000 ms", async () => {
    server.fault("POST /v1/dictation/key", { drop: true }, "always");
    const id = press();
    const waits: number[] = [];
    for (const wait of [500, 1000]) {
      await until(() => timers.pendingTimeouts().includes(wait), `the wait of ${wait} ms`);
      waits.push(wait);
      timers.advance(wait);
    }
    await until(() => callsFor("dictate_abandon", id).length === 1, "the abandon");
    expect(waits).toEqual([500, 1000]);
    expect(keyCalls()).toHaveLength(3);
    expect(reports.find((r) => r.kind === "dictation_key_fetch")?.props.key_tries).toBe(3);
  });

  it.each([
    ["502 dictation_key_failed", { status: 502, json: { error: "vendor down", code: "dictation_key_failed" } }, 2, true],
    ["502 without the code", { status: 502, json: { error: "bad gateway" } }, 1, false],
    ["401", { status: 401, json: { error: "not signed in", code: "unauthorized" } }, 1, false],
    ["400", { status: 400, json: { error: "bad surface", code: "bad_request" } }, 1, false],
  ])("%s: %i tries, connected %s", async (_name, fault, tries, connects) => {
    server.fault("POST /v1/dictation/key", fault);
    const id = press();
    if (connects) {
      await until(() => timers.pendingTimeouts().includes(500), "the wait of 500 ms");
      timers.advance(500);
      await connected(id);
    } else {
      await until(() => callsFor("dictate_abandon", id).length === 1, "the abandon");
    }
    expect(keyCalls()).toHaveLength(tries);
    expect(keyCalls()[0]!.json).toEqual({ surface: "windows", build: "0.2.247-test" });
  });

  it("a try whose wall clock jumped names the clock's time too", async () => {
    server.fault("POST /v1/dictation/key", { hang: true }, "always");
    const id = press();
    await until(() => keyCalls().length === 1);
    // The computer sleeps a minute; the try's timer runs once, on waking.
    timers.sleep(60000);
    timers.advance(0);
    await until(() => callsFor("dictate_abandon", id).length === 1, "the abandon");
    expect(reports.filter((r) => r.kind === "dictation_key_fetch").map((r) => r.text)).toEqual([
      "no answer to the dictation key in 6500 ms (60000 ms by the clock)",
    ]);
    expect(keyCalls()).toHaveLength(1);
  });
});

describe("the press", () => {
  it("connects with the ticket, the screen words as terms and the UI language", async () => {
    const id = press();
    const args = await connected(id);
    expect(args).toEqual({ id, ticket: { ...TICKET, terms: ["Quarterly", "Dunmore"] }, fallback: "en" });
    expect(callsFor("dictation_before_cursor", id)).toEqual([]);
    expect(calls("dictation_before_cursor")).toHaveLength(1);
  });

  it.each([
    [199, ["Quarterly", "Dunmore"]],
    [201, []],
  ])("screen words answering %i ms after the key request began: terms %j", async (ms, terms) => {
    backend.answer(
      "dictation_window_words",
      () => new Promise((resolve) => timers.setTimeout(() => resolve({ words: ["Quarterly", "Dunmore"], ms, nodes: 3, cut: false }), ms)),
    );
    const id = press();
    await until(() => timers.pendingTimeouts().includes(200), "the wait for the screen words");
    timers.advance(ms < 200 ? ms : 200);
    const args = await connected(id);
    expect((args.ticket as { terms: unknown }).terms).toEqual(terms);
    timers.advance(10);
    await pause(10);
  });

  it("drops the screen words when the signed-in user changed meanwhile", async () => {
    server.route("POST /v1/dictation/key", () => {
      signIn("u2");
      return { json: TICKET };
    });
    const id = press();
    const args = await connected(id);
    expect((args.ticket as { terms: unknown }).terms).toEqual([]);
  });

  it("a fallen-back microphone is reported with the device", async () => {
    const id = press({ fellBack: true });
    await connected(id);
    expect(reports.find((r) => r.kind === "dictation_mic_missing")).toEqual({
      kind: "dictation_mic_missing",
      text: "the chosen microphone is not connected or would not open; the system default listened",
      props: { device: "Desk Mic" },
    });
  });

  it("a refused connect abandons the dictation and names no key", async () => {
    backend.fail("dictate_connect", `the ticket's key ${KEY} was refused`);
    const id = press();
    await until(() => callsFor("dictate_abandon", id).length === 1, "the abandon");
    const failed = reports.find((r) => r.kind === "dictation_key_fetch")!;
    expect(failed.text).toBe("the ticket's key <key> was refused");
    expect(failed.props).toEqual({ mic_open_ms: 35, key_tries: 1 });
  });
});

describe("the finish chain", () => {
  it("delivers in the order of the finals when the cleaning ends in reverse order", async () => {
    server.fault("POST /v1/dictation/clean", { hang: true });
    const first = press();
    const second = press();
    await connected(first);
    await connected(second);
    final(first, "first words");
    final(second, "second words");
    await until(() => cleanCalls().length === 2, "both cleanings");
    await pause(60);
    expect(delivered()).toEqual([]);
    server.release();
    await settledOf(first);
    await settledOf(second);
    expect(delivered()).toEqual(["Clean first words", "Clean second words"]);
    expect(settledIds()).toEqual([first, second]);
  });

  it("a finish whose step throws still releases the chain, and the next dictation delivers", async () => {
    let refreshes = 0;
    hooks.refreshPillStyles = () => {
      if (refreshes++ === 0) throw new Error("style list unreadable");
    };
    const a = await dictate("one");
    const b = await dictate("two");
    expect(delivered()).toEqual(["Clean one", "Clean two"]);
    expect(settledIds()).toEqual([a, b]);
    expect(reports.filter((r) => r.kind === "dictation_finish")).toEqual([
      { kind: "dictation_finish", text: "style list unreadable", props: { language: "en" } },
    ]);
  });

  it("an empty final settling early does not let a later one overtake an earlier delivery", async () => {
    server.fault("POST /v1/dictation/clean", { hang: true });
    const a = press();
    const b = press();
    const c = press();
    for (const id of [a, b, c]) await connected(id);
    final(a, "slow one");
    final(b, "   ");
    final(c, "quick one");
    await settledOf(b);
    await until(() => cleanCalls().length === 2, "two cleanings");
    await pause(60);
    expect(delivered()).toEqual([]);
    server.release();
    await settledOf(c);
    expect(delivered()).toEqual(["Clean slow one", "Clean quick one"]);
  });
});

describe("the finish", () => {
  it("cleans with the caret text, the screen words and the waiting time, then delivers and settles", async () => {
    hooks.chosenStyle = (user) => (user === "u1" ? "formal" : null);
    const id = press();
    await connected(id);
    const releasedAt = timers.now();
    timers.advance(300);
    final(id, "  let's meet on friday ", { releasedAt });
    await settledOf(id);
    expect(cleanCalls()[0]!.json).toEqual({
      text: "let's meet on friday",
      language: "en",
      surface: "windows",
      build: "0.2.247-test",
      style: "formal",
      waited: 300,
      before: "Dear team,",
      screen: ["Quarterly", "Dunmore"],
    });
    expect(calls("dictation_deliver")).toEqual([
      { text: "Clean let's meet on friday", said: "let's meet on friday", language: "en", releasedAt, historyId: `h${id}` },
    ]);
    expect(settledHistory).toEqual([[`h${id}`, "u1", { waitMs: 120, cleanup: "ran", tripped: null, outcome: "pasted" }]]);
    expect(dictationEvents()).toEqual([
      expect.objectContaining({
        mode: "dictation",
        outcome: "pasted",
        words: 4,
        words_pasted: 5,
        before_chars: 10,
        before_ms: 4,
        screen_words: 2,
        screen_ms: 6,
        screen_nodes: 40,
        screen_cut: false,
        screen_engine: true,
        key_tries: 1,
        mic: "chosen",
        source: "mouse",
        device_rate: 48000,
        guard_tripped: false,
        cleanup_off: false,
        app: "Notepad",
        card_why: null,
        rescued: null,
      }),
    ]);
  });

  it("a blank cleaning answer delivers the transcript and trips \"empty\"; a tripped answer names its own", async () => {
    cleanAnswer = () => ({ json: { text: "  ", off: true } });
    await dictate("keep me");
    cleanAnswer = () => ({ json: { text: "Guarded.", tripped: "length", off: false } });
    await dictate("guard me");
    expect(delivered()).toEqual(["keep me", "Guarded."]);
    expect(settledHistory.map((s) => (s as unknown[])[2])).toEqual([
      { waitMs: 120, cleanup: "off", tripped: "empty", outcome: "pasted" },
      { waitMs: 120, cleanup: "ran", tripped: "length", outcome: "pasted" },
    ]);
  });

  it.each(["x", "(", " ", "@"])("cleaning refused (500) after caret text ending %j", async (end) => {
    backend.answer("dictation_before_cursor", { text: `Dear team${end}`, ms: 2 });
    cleanAnswer = () => ({ status: 500, json: { error: "cleaner crashed" } });
    for (const text of ["a", "1", ","]) await dictate(text);
    const spaced = end === "x";
    expect(delivered()).toEqual(spaced ? [" a", " 1", ","] : ["a", "1", ","]);
    expect(reports.filter((r) => r.kind === "dictation_clean").map((r) => r.props)).toEqual([
      { language: "en", words: 1 },
      { language: "en", words: 1 },
      { language: "en", words: 1 },
    ]);
    expect(settledHistory.map((s) => ((s as unknown[])[2] as { cleanup: unknown }).cleanup)).toEqual(["unreached", "unreached", "unreached"]);
  });

  it.each([
    ["x", "a", " a"],
    ["(", "a", "a"],
  ])("cleaning aborted at 5 s after %j: %j is delivered as %j", async (end, text, expected) => {
    backend.answer("dictation_before_cursor", { text: `see${end}`, ms: 2 });
    server.fault("POST /v1/dictation/clean", { hang: true });
    const id = press();
    await connected(id);
    final(id, text);
    await until(() => cleanCalls().length === 1, "the cleaning");
    expect(timers.pendingTimeouts()).toContain(5000);
    timers.advance(4999);
    await pause(20);
    expect(delivered()).toEqual([]);
    timers.advance(1);
    await settledOf(id);
    expect(delivered()).toEqual([expected]);
    expect(dictationEvents()[0]).toMatchObject({ tripped: "unreached", guard_tripped: true });
  });

  it.each([
    ["silent", { final: { silent: true } }, true],
    ["fallen back", { press: { fellBack: true } }, true],
    ["held 5000 ms", { final: { heldMs: 5000 } }, true],
    ["held 4999 ms", { final: { heldMs: 4999 } }, false],
  ])("an empty transcript (%s) shows the unheard card: %s", async (_name, more, card) => {
    await dictate("   ", more);
    expect(emitted("vesk://pill-trouble")).toEqual(card ? [{ why: "unheard", device: "Desk Mic" }] : []);
    expect(delivered()).toEqual([]);
    expect(cleanCalls()).toEqual([]);
    expect(dictationEvents()).toEqual([expect.objectContaining({ outcome: "empty", unheard_card: card })]);
  });

  it("a silent microphone is reported, and the pill hears of a waiting update", async () => {
    backend.answer("bundle_replaced", "0.2.248");
    await dictate("", { final: { silent: true, heldMs: 900 } });
    expect(reports.find((r) => r.kind === "dictation_silent")).toEqual({
      kind: "dictation_silent",
      text: "the microphone gave only exact zeros",
      props: { device: "Desk Mic", mic_open_ms: 35, held_ms: 900, update_waiting: true, on_disk: "0.2.248" },
    });
    expect(emitted("vesk://pill-deaf")).toHaveLength(1);
  });

  it("an empty rescued transcript shows no card, however long the hold", async () => {
    const id = press();
    const entry = await connected(id).then(() => null);
    await road.finishRescued(
      { id, text: " ", language: "en", engine: "again", transcribeMs: 5, historyId: `h${id}`, historyError: null, heldMs: 9000, releasedAt: timers.now() },
      entry,
      { stage: "connect", ms: 40 },
    );
    expect(emitted("vesk://pill-trouble")).toEqual([]);
    expect(dictationEvents()).toEqual([expect.objectContaining({ outcome: "empty", unheard_card: false, rescued: "connect", rescue_ms: 40 })]);
    expect(settledIds()).toContain(id);
  });

  it("a press before signing out, a final after signing in again: dropped, settled, nothing delivered", async () => {
    const id = press();
    await connected(id);
    session.signOut();
    road.reportAvailability(false);
    signIn("u1");
    road.reportAvailability(true);
    final(id, "from before");
    await settledOf(id);
    expect(delivered()).toEqual([]);
    expect(dictationEvents()).toEqual([
      { mode: "dictation", outcome: "dropped-account", recording: false, transcribe_ms: 210, cleanup_ms: 0, language: "en", words: 2 },
    ]);
    expect(settledHistory).toEqual([[`h${id}`, "u1", { waitMs: null, cleanup: "ran", tripped: null, outcome: "dropped-account" }]]);
  });

  it("a final whose press is unknown is dropped", async () => {
    final(999, "who pressed me");
    await settledOf(999);
    expect(delivered()).toEqual([]);
    expect(dictationEvents()[0]).toMatchObject({ outcome: "dropped-account" });
  });

  it("a rescued transcript overtaken by a newer press is superseded", async () => {
    const old = press();
    await connected(old);
    const newer = press();
    await connected(newer);
    const pressData: PendingDictation = {
      id: old, source: "mouse", device: "Desk Mic", deviceRate: 48000, micOpenMs: 35, wanted: true, fellBack: false,
      recording: false, epoch: road.currentEpoch(), user: "u1", pillShownMs: null,
      before: new Later<ScreenText>(Promise.resolve(null)),
      screen: new Later<ScreenWords>(Promise.resolve(null)),
      keyMs: 3, keyTries: 1, screenEngine: false, screenWaitMs: 0,
    };
    await road.finishRescued(
      { id: old, text: "late words", language: "en", engine: "again", transcribeMs: 5, historyId: `h${old}`, historyError: null, heldMs: 900, releasedAt: timers.now() },
      pressData,
      { stage: "receive", ms: 70 },
    );
    expect(delivered()).toEqual([]);
    expect(dictationEvents()).toEqual([
      expect.objectContaining({ outcome: "superseded", rescued: "receive", rescue_ms: 70, words: 2 }),
    ]);
    expect(settledIds()).toEqual([old]);
  });
});

describe("the wake phrase", () => {
  it("the phrase and a question from the owner start a conversation and deliver nothing", async () => {
    const id = await dictate("Hey Vesk, what did we decide?");
    expect(conversations).toEqual([
      { request: "what did we decide?", door: "phrase", talk: "hands_free", language: "en", releasedAt: expect.any(Number) },
    ]);
    expect(delivered()).toEqual([]);
    expect(cleanCalls()).toEqual([]);
    expect(settledIds()).toEqual([id]);
    expect(events.find((e) => e.event === "hey_vesk")?.props).toMatchObject({
      mode: "conversation",
      spelling: "Hey Vesk",
      early: false,
      words: 4,
    });
  });

  it("a preview that looks like the phrase tells the pill, and a final that is not the phrase takes it back", async () => {
    const id = press();
    await connected(id);
    backend.emit("dictate-early", { id, text: "hey v" });
    backend.emit("dictate-early", { id, text: "hey ve" });
    await until(() => emitted("vesk://pill-hey").length === 1, "the pill's heard");
    final(id, "hey venue is booked");
    await settledOf(id);
    expect(emitted("vesk://pill-hey")).toEqual([{ state: "heard" }, { state: "off" }]);
    expect(delivered()).toEqual(["Clean hey venue is booked"]);
  });

  it("a preview is not taken for the phrase while the press said a meeting records, or a conversation runs", async () => {
    const recorded = press({ recording: true });
    await connected(recorded);
    backend.emit("dictate-early", { id: recorded, text: "hey vesk" });
    hooks.conversationRunning = () => true;
    const talking = press();
    await connected(talking);
    backend.emit("dictate-early", { id: talking, text: "hey vesk" });
    await pause();
    expect(emitted("vesk://pill-hey")).toEqual([]);
  });

  it("a conversation ended before it started swallows the dictation that was heard early", async () => {
    const id = press();
    await connected(id);
    backend.emit("dictate-early", { id, text: "hey vesk" });
    await until(() => emitted("vesk://pill-hey").length === 1);
    backend.emit("vesk://pill-act", { act: "hey_end" });
    final(id, "hey vesk never mind");
    await settledOf(id);
    expect(emitted("vesk://pill-hey")).toEqual([{ state: "heard" }, { state: "off" }]);
    expect(delivered()).toEqual([]);
    expect(conversations).toEqual([]);
    expect(events.find((e) => e.event === "hey_vesk")?.props).toMatchObject({ mode: "conversation", ended: "before_start" });
  });

  it("a double tap starts a conversation for someone signed in, and not otherwise", async () => {
    backend.emit("dictate-double-tap", { at: 1234, language: "auto", talk: "push_to_talk" });
    await until(() => conversations.length === 1);
    expect(conversations[0]).toEqual({ request: "", door: "tap", talk: "push_to_talk", language: "en", releasedAt: 1234 });
    session.signOut();
    backend.emit("dictate-double-tap", { at: 99, language: "de" });
    await pause();
    expect(conversations).toHaveLength(1);
  });
});

describe("delivery", () => {
  it.each([
    [{ app: "Slack", why: "Slack (Beta) 4.2 refused input", method: "paste", notAllowed: false }, "dictation_paste", "Slack paste refused_input"],
    [{ app: null, why: "no text field had the focus", method: "probe", notAllowed: false }, "dictation_paste", "unknown probe no_text_field_had_the_focus"],
    [{ app: "Terminal", why: "elevated window", method: "paste", notAllowed: true }, "dictation_not_allowed", "Terminal not_allowed elevated_window"],
  ])("a card outcome is reported by its code key", async (answer, kind, line) => {
    backend.answer("dictation_deliver", { id: "d-2", outcome: "card", waitMs: 40, targetMs: 9, role: "pane", ...answer });
    await dictate("the words");
    const report = reports.find((r) => r.kind === kind)!;
    expect(report.text).toBe(line);
    expect(report.props).toEqual({
      app: answer.app ?? "unknown",
      method: answer.notAllowed ? "not_allowed" : answer.method,
      role: "pane",
      code: line.split(" ")[2],
      why: answer.why,
    });
    expect(dictationEvents()[0]).toMatchObject({ outcome: "card", card_why: answer.why, not_allowed: answer.notAllowed });
  });

  it("a failing dictation_deliver shows the text on the pill's card", async () => {
    backend.fail("dictation_deliver", "the paste thread would not start");
    const id = press();
    await connected(id);
    const releasedAt = timers.now();
    timers.advance(700);
    final(id, "never lost", { releasedAt });
    await settledOf(id);
    expect(emitted("vesk://pill-card")).toEqual([{ text: "Clean never lost" }]);
    expect(reports.find((r) => r.kind === "dictation_deliver")).toEqual({
      kind: "dictation_deliver",
      text: "the paste thread would not start",
      props: { language: "en" },
    });
    expect(dictationEvents()[0]).toMatchObject({ outcome: "card", card_why: "deliver failed", wait_ms: 700, app: null });
    expect(settledHistory[0]).toEqual([`h${id}`, "u1", { waitMs: 700, cleanup: "ran", tripped: null, outcome: "card" }]);
  });

  it("a history failure of the delivery is reported with its outcome", async () => {
    backend.answer("dictation_deliver", { id: "d-3", outcome: "pasted", waitMs: 5, historyError: "history write refused" });
    const remembered: unknown[] = [];
    hooks.rememberPaste = (id, user) => void remembered.push([id, user]);
    await dictate("remember me");
    expect(reports.find((r) => r.kind === "dictation_history")).toMatchObject({ text: "history write refused", props: { outcome: "pasted" } });
    expect(remembered).toEqual([["d-3", "u1"]]);
  });
});

describe("the other events", () => {
  it("a dictate-failed is reported as stage and message, the ticket's key written over", async () => {
    const id = press();
    await connected(id);
    backend.emit("dictate-failed", { id, stage: "connect", message: `HTTP 401 at wss://stt.example/v1?key=${KEY}`, engine: "soniox" });
    await until(() => reports.some((r) => r.kind === "dictation"));
    expect(reports.find((r) => r.kind === "dictation")).toEqual({
      kind: "dictation",
      text: "connect: HTTP 401 at wss://stt.example/v1?key=<key>",
      props: { stage: "connect", engine: "soniox", mic_open_ms: 35, key_ms: expect.any(Number), key_tries: 1 },
    });
    expect(failures.map(([i, p, stage]) => [i, p?.id, stage])).toEqual([[id, id, "connect"]]);
  });

  it("a drop forgets the dictation and counts it; kept audio is counted or reported", async () => {
    const kept: unknown[] = [];
    hooks.registerKept = (...args) => void kept.push(args);
    const id = press();
    await connected(id);
    backend.emit("dictate-dropped", { id, why: "short", heldMs: 120 });
    backend.emit("dictate-kept", { id, historyId: "h-k", ms: 1500, bytes: 9000, error: null });
    backend.emit("dictate-kept", { id: id + 1, historyId: null, ms: 0, bytes: 0, error: "disk full" });
    await until(() => reports.some((r) => r.kind === "dictation_audio"));
    expect(events.map((e) => [e.event, e.props])).toEqual([
      ["dictation_dropped", { why: "short", held_ms: 120 }],
      ["dictation_audio_kept", { ms: 1500, bytes: 9000 }],
    ]);
    expect(kept).toEqual([[id, "h-k", 1500]]);
    final(id, "after the drop");
    await settledOf(id);
    expect(delivered()).toEqual([]);
  });

  it("the pill's size, reported before the press or after it, reaches the dictation's analytics", async () => {
    backend.emit("vesk://pill-shown", { id: nextId, ms: 42 });
    await pause(20);
    await dictate("sized early");
    const id = press();
    await connected(id);
    backend.emit("vesk://pill-shown", { id, ms: 17 });
    backend.emit("vesk://pill-shown", { id, ms: "soon" });
    await pause(20);
    final(id, "sized late");
    await settledOf(id);
    expect(dictationEvents().map((e) => e.pill_shown_ms)).toEqual([42, 17]);
  });
});
