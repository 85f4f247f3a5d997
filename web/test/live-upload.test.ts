// The live upload cadence over the desktop adapter and the in-page fake back end, whose
// `push_live` and `abandon_live` answers are scripted; the cadence's timers run on a fake clock.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { createDesktopPlatform, resetHooks, type DesktopPlatform } from "../main/platform/index";
import { LiveUpload, PUSHES_PER_TICK, aheadMaxSec, growthRate, type ServerInstruction } from "../main/queue/live-upload";
import { SessionStore } from "../main/session";
import { installBackend, settle } from "./harness/in-page";
import type { FakeBackend } from "./harness/backend";
import { FakeTimers } from "./fixtures/timers";
import { until } from "./fixtures/until";

const ID = "0b7f3a52-8d1e-4c6a-9f2b-3e4d5c6b7a81";
const OTHER = "1c8e4b63-9e2f-4d7b-8a3c-4f5e6d7c8b92";

let backend: FakeBackend;
let timers: FakeTimers;
let adapter: DesktopPlatform;
let cadence: LiveUpload;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let removed: Map<string, number>;
let doc: EventTarget & { visibilityState: string };
let pushes: Record<string, unknown>[];
/** One scripted `push_live` answer per call; past the end, an answer with nothing more to send. */
let script: Array<() => unknown>;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p ?? {});
const reported = (kind: string) => reports.filter(([k]) => k === kind);

function make(): LiveUpload {
  return new LiveUpload({
    live: () => adapter.live,
    networkKind: async () => "wifi",
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) =>
      void reports.push([kind, error instanceof Error ? error.message : String(error), properties]),
    removedSince: (key) => removed.get(key) ?? null,
    markRemoved: (keys) => {
      for (const key of keys) if (!removed.has(key)) removed.set(key, timers.now());
    },
    document: doc,
    surface: "windows",
    build: "0.2.247-test",
  });
}


beforeEach(async () => {
  localStorage.clear();
  resetHooks();
  timers = new FakeTimers(Date.UTC(2026, 11, 16, 9, 0, 0));
  events = [];
  reports = [];
  removed = new Map();
  pushes = [];
  script = [];
  doc = Object.assign(new EventTarget(), { visibilityState: "visible" });
  backend = installBackend("main");
  backend.answer("plugin:capture|start_capture", { path: `C:\\rec\\${ID}.ogg`, devices: {} });
  backend.answer("push_live", (args: Record<string, unknown>) => {
    pushes.push(args.req as Record<string, unknown>);
    const next = script.shift();
    return next ? next() : { sent: 0, held: 1000, before: 1000, reach: 1000 };
  });
  backend.answer("abandon_live", null);
  const session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  session.adoptSession({ token: "vesk_tok_live_0123456789abcdef", user: { id: "usr_me" } });
  adapter = createDesktopPlatform({ apiBase: () => "https://api.example.test", session, now: timers.now, lang: () => "en" });
  await adapter.recorder.start(ID);
  cadence = make();
});

describe("one tick", () => {
  it("pushes again while the server is behind, at most 60 times, with the lock freed after", async () => {
    script = Array.from({ length: 100 }, (_, i) => () => ({ sent: 1, held: 10_000 * (i + 2), before: 10_000 * i, reach: 10_000 * (i + 1) }));
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === PUSHES_PER_TICK && !cadence.lock.held());
    await settle();
    expect(pushes).toHaveLength(PUSHES_PER_TICK);
    expect(pushes[0]).toMatchObject({ recordingId: ID, path: `C:\\rec\\${ID}.ogg`, token: "vesk_tok_live_0123456789abcdef" });
    expect(named("live_upload_part")).toHaveLength(PUSHES_PER_TICK);
    expect(named("live_upload_part")[0]).toEqual({
      recording_id: ID, parts: 1, bytes: 10_000, ahead_bytes: 20_000, at_sec: 0, surface: "windows", build: "0.2.247-test",
    });
  });

  it("ends at once when another tick holds the lock", async () => {
    let release!: (v: unknown) => void;
    script = [() => new Promise((resolve) => (release = resolve))];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1);
    await cadence.tick();
    expect(pushes).toHaveLength(1);
    release({ sent: 0, held: 5, before: 5, reach: 5 });
    await until(() => !cadence.lock.held());
  });

  it("ticks every 90 s and when the page becomes visible, and stops with the cadence", async () => {
    // Each tick lets go of the transfer lock after its push's answer: a tick that finds the lock
    // still held is skipped, as it should be, so the next one starts only after that.
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1 && !cadence.lock.held());
    expect(timers.pendingTimeouts()).toEqual([90_000]);
    timers.advance(90_000);
    await until(() => pushes.length === 2 && !cadence.lock.held());
    doc.dispatchEvent(new Event("visibilitychange"));
    await until(() => pushes.length === 3);
    cadence.stopLiveUpload();
    expect(timers.pendingTimeouts()).toEqual([]);
    doc.dispatchEvent(new Event("visibilitychange"));
    timers.advance(90_000);
    await settle();
    expect(pushes).toHaveLength(3);
  });
});

describe("server instructions", () => {
  it("hands the same instruction over until the handler takes it, then never again", async () => {
    const stop = { kind: "stop", at: "2026-12-16T09:01:00Z" };
    const seen: [string, ServerInstruction][] = [];
    const answers = [false, true];
    cadence.onServerInstruction((id, instruction) => {
      seen.push([id, instruction]);
      return answers.shift() ?? true;
    });
    script = [1, 2, 3].map((i) => () => ({ sent: 1, held: 3000, before: 0, reach: i * 1000, answer: stop }));
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 3 && !cadence.lock.held());
    expect(seen).toEqual([
      [ID, { kind: "stop", at: stop.at }],
      [ID, { kind: "stop", at: stop.at }],
    ]);
  });

  it("ignores other kinds and an empty time", async () => {
    const seen: unknown[] = [];
    cadence.onServerInstruction((_id, i) => (seen.push(i), true));
    script = [
      () => ({ sent: 1, held: 3000, before: 0, reach: 1000, answer: { kind: "pause", at: "x" } }),
      () => ({ sent: 1, held: 3000, before: 0, reach: 2000, answer: { kind: "keep", at: "" } }),
      () => ({ sent: 1, held: 3000, before: 0, reach: 3000, answer: { kind: "keep", at: "t1" } }),
    ];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 3 && !cadence.lock.held());
    expect(seen).toEqual([{ kind: "keep", at: "t1" }]);
  });
});

describe("abandon and stop", () => {
  it("stops the cadence, asks the native abandon once, and leaves later failures unreported", async () => {
    let release!: (v: unknown) => void;
    script = [() => new Promise((resolve) => (release = resolve))];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1);
    await cadence.abandonLiveUpload(ID);
    expect(backend.calls("abandon_live")).toHaveLength(1);
    expect(backend.calls("abandon_live")[0]!.args.req).toMatchObject({ recordingId: ID, path: "" });
    release({ sent: 0, held: 0, before: 0, reach: 0, failed: "could not connect: refused" });
    await until(() => !cadence.lock.held());
    expect(reported("live_upload_push")).toEqual([]);
    expect(named("live_upload_late")[0]).toMatchObject({ recording_id: ID, failed: true, removed: true });
    timers.advance(90_000);
    await settle();
    expect(pushes).toHaveLength(1);
  });

  it("reports a failed abandon, and only the first push failure of a recording", async () => {
    backend.fail("abandon_live", "no answer: timed out");
    script = [() => { throw "cannot read C:\\rec\\x.ogg: busy"; }];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1 && !cadence.lock.held());
    script = [() => ({ sent: 0, held: 0, before: 0, reach: 0, failed: "could not connect: refused" })];
    await cadence.tick();
    expect(reported("live_upload_push")).toEqual([["live_upload_push", "cannot read C:\\rec\\x.ogg: busy", { recording_id: ID }]]);
    expect(cadence.statistics()!.failures).toBe(2);
    await cadence.abandonLiveUpload(OTHER);
    expect(reported("live_upload_abandon")).toEqual([["live_upload_abandon", "no answer: timed out", { recording_id: OTHER }]]);
    expect(cadence.statistics()!.closed).toBe(false);
  });

  it("sends the final event with a push still running, then the late one when it ends", async () => {
    let release!: (v: unknown) => void;
    script = [
      () => ({ sent: 2, held: 40_000, before: 0, reach: 40_000 }),
      () => new Promise((resolve) => (release = resolve)),
    ];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1 && !cadence.lock.held());
    timers.advance(90_000);
    await until(() => pushes.length === 2);
    cadence.stopLiveUpload();
    expect(named("live_upload_finished")).toEqual([{
      recording_id: ID, sends: 2, parts: 2, bytes: 40_000, failures: 0, resynced: 0, unfinished: 1,
      ahead_max_bytes: 40_000, ahead_max_sec: null, ahead_is_floor: true, networks: "wifi", held_bytes: 40_000,
      first_landed_sec: 0, cadence_sec: 90, cadence_where: "webview", tick_gap_max_sec: 90, surface: "windows", build: "0.2.247-test",
    }]);
    release({ sent: 1, held: 60_000, before: 40_000, reach: 60_000 });
    await until(() => named("live_upload_late").length === 1);
    expect(named("live_upload_late")[0]).toEqual({
      recording_id: ID, failed: false, removed: false, parts: 3, bytes: 60_000, failures: 0, resynced: 0,
      ahead_max_bytes: 40_000, ahead_max_sec: 180, held_bytes: 60_000, surface: "windows", build: "0.2.247-test",
    });
    expect(named("live_upload_part")).toHaveLength(1);
    cadence.stopLiveUpload();
    expect(named("live_upload_finished")).toHaveLength(1);
  });

  it("sends no final event when no push started, and does nothing without a live push", () => {
    const bare = new LiveUpload({ ...(cadence as unknown as { around: ConstructorParameters<typeof LiveUpload>[0] }).around, live: () => null });
    bare.startLiveUpload(ID);
    expect(timers.pendingTimeouts()).toEqual([]);
    bare.stopLiveUpload();
    expect(named("live_upload_finished")).toEqual([]);
  });

  it("starting another recording stops the first; the same one keeps its statistics", async () => {
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1 && !cadence.lock.held());
    const first = cadence.statistics();
    cadence.startLiveUpload(ID);
    expect(cadence.statistics()).toBe(first);
    expect(timers.pendingTimeouts()).toEqual([90_000]);
    await until(() => pushes.length === 2 && !cadence.lock.held());
    cadence.startLiveUpload(OTHER);
    expect(named("live_upload_finished").map((e) => [e.recording_id, e.sends])).toEqual([[ID, 2]]);
    expect(cadence.statistics()!.recordingId).toBe(OTHER);
  });
});

describe("the growth rate", () => {
  it("measures from the first point, restarts below it, and divides the largest lead by it", async () => {
    // One push per 10 s: 10 kB/s, then a file smaller than the first point restarts the measurement.
    const series = [
      { held: 100_000, before: 0 },
      { held: 200_000, before: 150_000 },
      { held: 300_000, before: 290_000 },
      { held: 50_000, before: 0 },
      { held: 90_000, before: 80_000 },
    ];
    const seen: [number | null, number | null][] = [];
    const answer = (p: { held: number; before: number }) => () => ({ sent: 0, held: p.held, before: p.before, reach: p.before });
    script = [answer(series[0]!)];
    cadence.startLiveUpload(ID);
    await until(() => pushes.length === 1 && !cadence.lock.held());
    seen.push([growthRate(cadence.statistics()!), aheadMaxSec(cadence.statistics()!)]);
    for (const point of series.slice(1)) {
      timers.sleep(10_000);
      script = [answer(point)];
      await cadence.tick();
      seen.push([growthRate(cadence.statistics()!), aheadMaxSec(cadence.statistics()!)]);
    }
    expect(seen).toEqual([
      [null, null],
      [10_000, 10],
      [10_000, 10],
      [null, null],
      [4_000, 25],
    ]);
    expect(cadence.statistics()!.aheadMax).toBe(100_000);
  });
});
