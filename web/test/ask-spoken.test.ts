// Spoken questions against the Soniox fake and the fake account server, over real sockets, with
// the dictation's timers on a fake clock. The `ws` client stands in for the page's WebSocket and
// a scripted microphone hands in the blocks.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import WebSocket from "ws";
import { apiRequest, configureClient } from "../main/api";
import type { LiveSocket } from "../main/ask/live";
import { SpokenQuestions, type Microphone, type Refusal, type SpokenListener, type SpokenSurroundings, type SpokenWords } from "../main/ask/spoken";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { FakeSoniox } from "./harness/soniox-server";
import { FakeTimers } from "./fixtures/timers";

const KEY = "sxk_one_use_4f1c2b9a77e0";

class ScriptedMic implements Microphone {
  rate = 16_000;
  context = "running";
  resumes = 0;
  released = 0;
  tracksStopped = 0;
  private onBlock: ((s: Float32Array) => void) | null = null;
  state = () => this.context;
  resume = () => void this.resumes++;
  begin(onBlock: (s: Float32Array) => void): void {
    this.onBlock = onBlock;
  }
  muted = () => false;
  unmuteMs = () => null;
  stopTracks = () => void this.tracksStopped++;
  release = () => void this.released++;
  blocks(n: number, value = 0.25): void {
    for (let i = 0; i < n; i++) this.onBlock?.(new Float32Array(2048).fill(value));
  }
}

class Heard implements SpokenListener {
  states: string[] = [];
  said: SpokenWords[] = [];
  refusals: Refusal[] = [];
  lives: { said: string; guess: string }[] = [];
  state = (s: { kind: string }) => void this.states.push(s.kind);
  words = (w: SpokenWords) => void this.said.push(w);
  refused = (r: Refusal) => void this.refusals.push(r);
  live = (w: { said: string; guess: string }) => void this.lives.push(w);
}

let server: FakeAccountServer;
let soniox: FakeSoniox;
let timers: FakeTimers;
let mic: ScriptedMic;
let events: { event: string; props: Record<string, unknown> }[];
let reports: { kind: string; text: string; props: Record<string, unknown> }[];
let uiLang: string;
let openSocket: (url: string, protocols: string[]) => LiveSocket;
let around: SpokenSurroundings;
let spoken: SpokenQuestions;
let heard: Heard;

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 60_000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
}
const pause = (ms = 40) => new Promise((resolve) => setTimeout(resolve, ms));
const dictated = () => events.filter((e) => e.event === "ask_dictated").map((e) => e.props);

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  soniox = new FakeSoniox();
  await soniox.start();
  soniox.keys.add(KEY);
  localStorage.clear();
  const session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: () => "",
  });
  session.adoptSession({ token: "tok_u1_0123456789", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  server.route("POST /v1/dictate/key", { json: { engine: "soniox", key: KEY, model: "stt-rt-v3", url: soniox.url, terms: ["Dunmore"] } });
  server.route("POST /v1/dictate/clean", (r) => ({ json: { text: `Clean: ${(r.json as { text: string }).text}`, cleanup: true } }));
  timers = new FakeTimers();
  mic = new ScriptedMic();
  events = [];
  reports = [];
  uiLang = "en";
  openSocket = (url, protocols) => new WebSocket(url, protocols) as unknown as LiveSocket;
  around = {
    request: (path, init) => apiRequest(path, init),
    track: (event, props = {}) => void events.push({ event, props }),
    reportFailure: (kind, error, props = {}) => {
      reports.push({ kind, text: error instanceof Error ? error.message : String(error), props });
      return "r";
    },
    recording: () => false,
    openMicrophone: () => Promise.resolve(mic),
    openSocket: (url, protocols) => openSocket(url, protocols),
    lang: () => uiLang,
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
  };
  spoken = new SpokenQuestions(around);
  heard = new Heard();
  spoken.watch(heard);
});

afterEach(async () => {
  spoken.cancel();
  await soniox.stop();
  await server.stop();
});

/** Starts, waits for the socket to open, and lets `ms` of listening pass with blocks flowing. */
async function listenFor(ms: number): Promise<void> {
  expect(await spoken.start("composer", heard)).toBe("listening");
  await until(() => soniox.latest()?.config != null, "the configuration");
  mic.blocks(8);
  timers.advance(ms);
}

describe("a spoken question that works", () => {
  it("configures the service, sends the sound, cleans the words and hands them on", async () => {
    uiLang = "pt-br";
    soniox.tokens = [
      { text: "Quem ", is_final: true, language: "pt" },
      { text: "falou?", is_final: true, language: "pt" },
    ];
    await listenFor(1200);
    await until(() => soniox.latest()!.binaryBytes >= 8 * 2048 * 2 - 1600 * 2, "the audio");
    void spoken.finish();
    await until(() => heard.said.length === 1, "the words");
    const c = soniox.latest()!;
    expect(c.protocol).toBe("soniox-api-key");
    expect(c.faults).toEqual([]);
    expect(c.config).toEqual({
      model: "stt-rt-v3",
      audio_format: "pcm_s16le",
      sample_rate: 16000,
      num_channels: 1,
      language_hints: ["pt"],
      enable_language_identification: true,
      context: { terms: ["Dunmore"] },
    });
    // Every sample went out, the remainder before the finalize; the goodbye after "<fin>".
    expect(c.binaryBytes).toBe(8 * 2048 * 2);
    expect(c.frames.filter((f) => f.startsWith("text:")).slice(1)).toEqual(['text:{"type":"finalize"}', "text:"]);
    expect(heard.said[0]).toEqual({ text: "Clean: Quem falou?", language: "pt", clipSec: 1.2 });
    const clean = server.requests.find((r) => r.path === "/v1/dictate/clean")!;
    expect(clean.json).toEqual({ text: "Quem falou?", language: "pt" });
    expect(clean.headers["content-type"]).toBe("application/json");
    expect(server.requests.find((r) => r.path === "/v1/dictate/key")!.body).toBe("");
    expect(dictated()).toEqual([expect.objectContaining({ via: "composer", ok: true, why: "", polished: "yes", language: "pt", terms: 1, buffers: 8 })]);
    expect(heard.states).toEqual(["listening", "reading", "idle"]);
  });

  it("sends no sound after the finalize, though the audio graph hands in blocks it still held", async () => {
    soniox.tokens = [{ text: "Late", is_final: true, language: "en" }];
    await listenFor(900);
    await until(() => soniox.latest()!.binaryBytes >= 8 * 2048 * 2 - 1600 * 2, "the audio");
    void spoken.finish();
    mic.blocks(3);
    await until(() => heard.said.length === 1, "the words");
    const c = soniox.latest()!;
    expect(c.faults).toEqual([]);
    expect(c.binaryBytes).toBe(8 * 2048 * 2);
  });

  it("sends the sound held before the socket opened first, then the live sound", async () => {
    server.fault("POST /v1/dictate/key", { delayMs: 150 });
    soniox.tokens = [{ text: "Hi", is_final: true, language: "en" }];
    expect(await spoken.start("composer", heard)).toBe("listening");
    mic.blocks(4, 0.25);
    await until(() => soniox.latest()?.config != null, "the configuration");
    await pause(20);
    mic.blocks(4, 0.5);
    await until(() => soniox.latest()!.frames.length >= 1 + 5, "the chunks");
    const audio = soniox.latest()!.frames.filter((f) => f.startsWith("binary:"));
    const firsts = audio.map((f) => Number(f.split(":")[2]));
    expect(soniox.latest()!.frames[0]!.startsWith("text:{")).toBe(true);
    // 4 held blocks made 5 chunks of the quiet sound; the live ones come after, louder.
    expect(firsts.slice(0, 5)).toEqual(Array(5).fill(Math.round(0.25 * 32767)));
    expect(firsts.slice(5).every((v) => v === Math.round(0.5 * 32767))).toBe(true);
  });

  it.each([
    ["two English tokens and one German", ["en", "de", "en"], "en"],
    ["a tie goes to the first to reach it", ["de", "en"], "de"],
    ["the most often, wherever it begins", ["de", "en", "en"], "en"],
  ])("names the language by count: %s", async (_name, languages, expected) => {
    soniox.tokens = languages.map((language, i) => ({ text: `w${i} `, is_final: true, language }));
    await listenFor(800);
    void spoken.finish();
    await until(() => heard.said.length === 1, "the words");
    expect(heard.said[0]!.language).toBe(expected);
  });

  it("keeps the raw words when the cleaning fails", async () => {
    server.route("POST /v1/dictate/clean", { status: 500, json: { error: "cleaner down" } });
    soniox.tokens = [{ text: "raw words", is_final: true, language: "en" }];
    await listenFor(900);
    void spoken.finish();
    await until(() => heard.said.length === 1, "the words");
    expect(heard.said[0]!.text).toBe("raw words");
    expect(dictated()[0]).toMatchObject({ ok: true, polished: "failed" });
    expect(reports.map((r) => r.kind)).toEqual(["dictate_clean"]);
  });

  it("keeps a result that finds no listener for the next one to register", async () => {
    spoken.unwatch(heard);
    const pressOnList = new Heard();
    soniox.tokens = [{ text: "kept", is_final: true, language: "en" }];
    expect(await spoken.start("list", pressOnList)).toBe("listening");
    await until(() => soniox.latest()?.config != null, "the configuration");
    mic.blocks(4);
    timers.advance(700);
    void spoken.finish();
    await until(() => dictated().length === 1, "the outcome");
    const composer = new Heard();
    spoken.watch(composer);
    expect(composer.said.map((w) => w.text)).toEqual(["Clean: kept"]);
    // Handed once: the next listener finds nothing kept.
    const later = new Heard();
    spoken.watch(later);
    expect(later.said).toEqual([]);
    expect(pressOnList.said).toEqual([]);
  });

  it("cancels the dictation of a listener that goes, and not another's", async () => {
    await listenFor(300);
    const other = new Heard();
    spoken.watch(other);
    spoken.unwatch(other);
    expect(spoken.state.kind).toBe("listening");
    spoken.unwatch(heard);
    expect(spoken.state.kind).toBe("idle");
    expect(dictated()).toEqual([expect.objectContaining({ ok: false, why: "cancelled", clip_sec: 0.3 })]);
  });
});

describe("spoken questions that fail", () => {
  it("is empty when stopped at 0.3 s, and nothing goes to the cleaner", async () => {
    await listenFor(300);
    await spoken.finish();
    expect(heard.refusals).toEqual(["empty"]);
    expect(dictated()[0]).toMatchObject({ ok: false, why: "empty" });
    await pause();
    expect(server.requests.some((r) => r.path === "/v1/dictate/clean")).toBe(false);
  });

  it("fails with 'engine' when the server names another engine", async () => {
    server.route("POST /v1/dictate/key", { json: { engine: "elevenlabs", key: KEY, model: "m", url: soniox.url } });
    expect(await spoken.start("composer", heard)).toBe("listening");
    await until(() => heard.refusals.length === 1, "the refusal");
    expect(heard.refusals).toEqual(["failed"]);
    expect(dictated()[0]).toMatchObject({ ok: false, why: "failed", stage: "engine" });
    expect(reports[0]).toMatchObject({ kind: "dictate_live", text: "the server named an engine this build does not speak: elevenlabs" });
    expect(soniox.connections).toEqual([]);
  });

  it("holds ten seconds before the socket opens, and fails with 'connect' beyond", async () => {
    server.fault("POST /v1/dictate/key", { hang: true });
    expect(await spoken.start("composer", heard)).toBe("listening");
    mic.blocks(78);
    expect(heard.refusals).toEqual([]);
    mic.blocks(1);
    expect(heard.refusals).toEqual(["failed"]);
    expect(dictated()[0]).toMatchObject({ why: "failed", stage: "connect" });
    expect(reports[0]!.text).toBe("more audio than can be held before the socket opened");
  });

  it("fails with 'connect' when no socket opened 8 s after the press", async () => {
    server.fault("POST /v1/dictate/key", { hang: true });
    expect(await spoken.start("composer", heard)).toBe("listening");
    mic.blocks(1);
    timers.advance(7_999);
    expect(heard.refusals).toEqual([]);
    timers.advance(1);
    expect(heard.refusals).toEqual(["failed"]);
    expect(reports[0]).toMatchObject({ kind: "dictate_live", text: "no socket 8 s after the press", props: { stage: "connect" } });
  });

  it("nudges a silent audio context at 2 s, every second after, and fails at 5 s", async () => {
    mic.context = "suspended";
    expect(await spoken.start("composer", heard)).toBe("listening");
    timers.advance(1_999);
    expect(mic.resumes).toBe(0);
    timers.advance(1);
    expect([mic.resumes, reports[0]?.kind, reports[0]?.text]).toEqual([1, "dictate_level", "audio context still suspended"]);
    timers.advance(2_000);
    expect(mic.resumes).toBe(3);
    expect(heard.refusals).toEqual([]);
    timers.advance(1_000);
    expect(heard.refusals).toEqual(["failed"]);
    expect(dictated()[0]).toMatchObject({ why: "failed", stage: "audio_start", buffers: 0 });
    expect(reports.at(-1)!.text).toBe("no sound 5 s after the microphone opened (context suspended)");
    expect(mic.released).toBeGreaterThan(0);
  });

  it("fails with 'finish' when no <fin> comes 5 s after stop", async () => {
    soniox.behaviour = { kind: "silent" };
    await listenFor(1000);
    const finished = spoken.finish();
    await until(() => soniox.latest()!.finalized, "the finalize");
    timers.advance(5_000);
    await finished;
    expect(heard.refusals).toEqual(["failed"]);
    expect(dictated()[0]).toMatchObject({ why: "failed", stage: "finish" });
  });

  it("reads the service's error and its close", async () => {
    soniox.behaviour = { kind: "error", error_code: 401, error_message: "x".repeat(300) };
    await listenFor(100);
    await until(() => heard.refusals.length === 1, "the refusal");
    expect(reports[0]!.text).toBe(`Soniox 401: ${"x".repeat(200)}`);
    soniox.behaviour = { kind: "close", code: 4003 };
    await listenFor(100);
    await until(() => heard.refusals.length === 2, "the second refusal");
    expect(reports[1]!.text).toBe("the live socket closed (4003)");
  });

  it("hides the key when the socket cannot be made", async () => {
    openSocket = (_url, protocols) => {
      throw new SyntaxError(`The subprotocol '${protocols[1]}' is invalid.`);
    };
    expect(await spoken.start("composer", heard)).toBe("listening");
    await until(() => heard.refusals.length === 1, "the refusal");
    expect(reports[0]!.text).toBe("The subprotocol '<key>' is invalid.");
    expect(JSON.stringify([events, reports])).not.toContain(KEY);
  });

  it.each([
    ["ask_company_locked", 403, "locked"],
    ["dictate_bounded", 429, "bounded"],
  ])("refuses %s as '%s' without a report", async (code, status, reason) => {
    server.route("POST /v1/dictate/key", { status, json: { error: "no", code } });
    expect(await spoken.start("composer", heard)).toBe("listening");
    await until(() => heard.refusals.length === 1, "the refusal");
    expect(heard.refusals).toEqual([reason]);
    expect(reports).toEqual([]);
  });

  it("refuses a microphone the user did not allow, a computer without one, and one that would not open", async () => {
    const named = (name: string) => Object.assign(new Error("no"), { name });
    for (const failure of [named("NotAllowedError"), named("NotFoundError"), new Error("busy device")]) {
      spoken = new SpokenQuestions({ ...around, openMicrophone: () => Promise.reject(failure) });
      spoken.watch(heard);
      await spoken.start("composer", heard);
    }
    expect(heard.refusals).toEqual(["denied", "nomic", "failed"]);
    expect(reports.map((r) => r.kind)).toEqual(["dictate_mic"]);
  });

  it("drops the late words of a cancelled dictation", async () => {
    server.route("POST /v1/dictate/clean", async () => {
      await pause(120);
      return { json: { text: "too late" } };
    });
    soniox.tokens = [{ text: "words", is_final: true, language: "en" }];
    await listenFor(800);
    void spoken.finish();
    await until(() => server.requests.some((r) => r.path === "/v1/dictate/clean"), "the cleaning");
    spoken.cancel();
    await pause(200);
    expect(heard.said).toEqual([]);
    expect(dictated().map((d) => d.why)).toEqual(["cancelled"]);
    expect(spoken.state.kind).toBe("idle");
  });
});
