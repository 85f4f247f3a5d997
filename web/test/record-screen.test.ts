// The recording screen on a fake clock: its pure rules (attach, time, title, refusals, what the
// capture hears), the start guard, and the screen itself driving the desktop adapter over the
// fake capture and the account server over real HTTP to the fake server.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { StringKey } from "../core/index";
import { t } from "../core/index";
import { apiRequest, configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import type { InviteOf } from "../main/offers/events";
import type { AudienceOptions } from "../main/spaces/card";
import type { Space } from "../main/spaces/store";
import { createDesktopPlatform } from "../main/platform/index";
import { UploadQueue } from "../main/queue/index";
import {
  attachRecord, audienceChooser, autoTitle, captureHealth, clockText, guardRecorder, recordScreen, refusalLine, SilenceWatch,
  CANCELLED_REFUSED, CANCELLED_STARTED, NOT_RECORDING, type AttachRecord, type InviteSource, type RecordParts, type RecordScreen, type RecordSurroundings,
} from "../main/record/index";
import { failureText, isNetworkFailure, netFields } from "../main/reports";
import { SessionStore } from "../main/session";
import { RecordingStateStore, type RecordingState } from "../main/shared/recording-state";
import { FakeAccountServer } from "./harness/account-server";
import { BOTH_HEARD, FakeCapture } from "./harness/capture-model";
import { FakeTimers } from "./fixtures/timers";

// jsdom's language is English, so the page's table is the English one.
const say = (key: StringKey): string => t(key);

// ---- the pure rules ----

describe("the recording screen's rules", () => {
  it("attaches only to a meeting capture that runs or waits for its stop", () => {
    const now = 1_000_000;
    expect(attachRecord(null, now)).toBeNull();
    expect(attachRecord({ recording: false, pendingStop: false }, now)).toBeNull();
    expect(attachRecord({ recording: true, split: true }, now)).toBeNull();
    expect(attachRecord({ recording: true, meetingId: "m1", startedAt: 5, writtenSec: 12, elapsedSec: 14, unfiled: true }, now)).toEqual({
      meetingId: "m1", startedAt: 5, writtenSec: 12, pendingStop: false, unfiled: true,
    });
    // Without a start time it is counted back from the elapsed seconds; without written seconds they are the elapsed ones.
    expect(attachRecord({ recording: false, pendingStop: true, elapsedSec: 30, unfiled: true }, now)).toEqual({
      startedAt: now - 30_000, writtenSec: 30, pendingStop: true, unfiled: false,
    });
    expect(attachRecord({ recording: true, elapsedSec: -4 }, now)).toMatchObject({ startedAt: now, writtenSec: 0 });
  });

  it.each([
    [0, "00:00"], [247.9, "04:07"], [3847, "1:04:07"], [36000, "10:00:00"], [-3, "00:00"],
  ])("shows %s s as %s", (sec, shown) => expect(clockText(sec)).toBe(shown));

  it("names the meeting by its program, browsers as meetings and the rest as calls", () => {
    expect(autoTitle("Google Chrome", "en", say)).toBe("Meeting in Google Chrome");
    expect(autoTitle("Microsoft Edge", "en", say)).toBe("Meeting in Microsoft Edge");
    expect(autoTitle("Zoom", "en", say)).toBe("Call in Zoom");
    expect(autoTitle("  ", "en", say)).toBeNull();
    expect(autoTitle(null, "en", say)).toBeNull();
    const bg = (key: StringKey) => (key === "meetingIn" ? "Среща в {app}" : "Разговор в {app}");
    expect(autoTitle("Firefox", "bg", bg)).toBe("Среща във Firefox");
    expect(autoTitle("viber", "bg", bg)).toBe("Разговор във viber");
    expect(autoTitle("Фейстайм", "bg", bg)).toBe("Разговор във Фейстайм");
    expect(autoTitle("Zoom", "bg", bg)).toBe("Разговор в Zoom");
  });

  it.each([
    ["a recording is already open", "busy", say("recordAlreadyRunning")],
    ["Already   quite busy recording", "busy", say("recordAlreadyRunning")],
    ["already done, and much later we were recording", "other", `${say("recordStartFailed")} — ${say("recordStartHint")}`],
    ["permission denied: windows-no-mic — Vesk finds no microphone on this computer.", "denied", say("micNoneWindows")],
    ["Permission denied: windows-mic — Vesk has no microphone access", "denied", say("micDeniedWindows")],
    ["permission denied: something-else — no", "denied", `${say("micDenied")} — ${say("micDeniedHint")}`],
    ["a call is using the microphone", "call", `${say("recordCallBusy")} — ${say("recordCallBusyHint")}`],
    ["the disk is on fire", "other", `${say("recordStartFailed")} — ${say("recordStartHint")}`],
  ])("reads the refusal %j as %s", (text, refusal, line) => {
    expect(refusalLine(text, say)).toEqual({ refusal, line });
  });

  const devices = { mic: "Desk Mic", output: "Speakers" };
  const both = { ...BOTH_HEARD };
  it.each([
    ["no half wanted", { ...both, mic: false, sys: false }, devices, null, false, null],
    ["both halves down", { ...both, micLive: false, sysLive: false }, devices, null, false, null],
    ["nothing heard", { ...both, micSilent: true, sysSilent: true }, devices, "nothingHeardWindows", true, "both"],
    ["nothing heard, meeting sound only", { ...both, mic: false, sysSilent: true }, devices, "nothingHeardNoRemedyWindows", true, "both"],
    ["nothing heard, microphone refused", { ...both, mic: false, sysSilent: true }, { ...devices, micMissing: "denied" }, "nothingHeardWindows", true, "both"],
    ["microphone died", { ...both, micLive: false }, devices, "captureMicDied", true, null],
    ["meeting sound died", { ...both, sysLive: false }, devices, "captureSystemDied", true, null],
    ["microphone silent", { ...both, micSilent: true }, devices, "micSilentWindows", true, "mic"],
    ["sound in another program", { ...both, sysElsewhere: { kind: "app", name: "Teams" } }, devices, "sysElsewhereApp", true, "sys"],
    ["sound on another device", { ...both, sysElsewhere: { kind: "device", name: "Headset" } }, devices, "sysElsewhereDevice", true, "sys"],
    ["meeting sound silent", { ...both, sysSilent: true }, devices, "sysSilentWindows", true, "sys"],
    ["both heard", both, devices, "capturingBoth", false, null],
    ["meeting sound only, no microphone", { ...both, mic: false }, { ...devices, micMissing: "noDevice" }, "micMissingWindows", false, null],
    ["meeting sound only, refused", { ...both, mic: false }, { ...devices, micMissing: "denied" }, "micDeniedWindows", false, null],
    ["meeting sound only, failed", { ...both, mic: false }, devices, "micFailedWindows", false, null],
    ["microphone only, no speakers", { ...both, sys: false }, { ...devices, outputMissing: "noDevice" }, "capturingMicOnlyWindows", false, null],
    ["microphone only, failed", { ...both, sys: false }, devices, "sysFailed", false, null],
  ])("capture health: %s", (_name, sources, devs, key, bad, silent) => {
    const health = captureHealth(sources, devs, "windows", say);
    if (key === null) {
      expect(health).toBeNull();
      return;
    }
    expect(health).toMatchObject({ key, bad, silent, loss: key !== "capturingBoth", hearing: !bad });
  });

  it("fills the device and the program into the note", () => {
    expect(captureHealth({ ...both, micSilent: true }, { mic: "Desk Mic" }, "windows", say)?.text).toBe(
      "Vesk cannot hear the microphone (Desk Mic). Settings → Privacy & security → Microphone.",
    );
    expect(captureHealth({ ...both, sysSilent: true }, {}, "windows", say)?.text).toBe("Recording the microphone only — Vesk cannot hear the meeting audio.");
    expect(captureHealth({ ...both, sysElsewhere: { kind: "app", name: "Teams" } }, {}, "windows", say)?.text).toContain("If the meeting is in Teams, Vesk cannot hear it: Teams was opened");
  });

  it("reports a silence once per new key and its end only once the half is heard again", () => {
    const watch = new SilenceWatch();
    const health = (sources: Record<string, unknown>) => captureHealth(sources, devices, "windows", say);
    const micSilent = { ...both, micSilent: true, micEverHeard: false };
    expect(watch.round(health(micSilent), micSilent, devices, 3)).toEqual([
      "capture_silent", { which: "micSilentWindows", at_sec: 3, mic_device: "Desk Mic", sys_device: "Speakers", elsewhere: null },
    ]);
    expect(watch.round(health(micSilent), micSilent, devices, 4)).toBeNull();
    // Hearing again, but the microphone was never heard: the silence is kept.
    const back = { ...both, micEverHeard: false };
    expect(watch.round(health(back), back, devices, 5)).toBeNull();
    expect(watch.round(health(both), both, devices, 6)).toEqual(["capture_heard_again", { after: "micSilentWindows", at_sec: 6 }]);
    expect(watch.round(health(both), both, devices, 7)).toBeNull();
    // The meeting sound counts as heard again only once its heard seconds grew.
    const sysSilent = { ...both, sysSilent: true, sysHeardSec: 20 };
    expect(watch.round(health(sysSilent), sysSilent, devices, 8)?.[0]).toBe("capture_silent");
    expect(watch.round(health(both), { ...both, sysHeardSec: 20 }, devices, 9)).toBeNull();
    expect(watch.round(health(both), { ...both, sysHeardSec: 21 }, devices, 10)?.[0]).toBe("capture_heard_again");
  });
});

// ---- the start guard ----

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe("the start guard", () => {
  function guarded() {
    const start = deferred<void>();
    const calls: string[] = [];
    const recorder = guardRecorder({
      start: (_meetingId?: string | null) => (calls.push("start"), start.promise),
      stop: async () => (calls.push("stop"), { path: "x.ogg" }),
      status: async () => ({}),
    });
    return { recorder, start, calls };
  }

  it("cancels a start still under way: it started, so its microphone is closed by the real stop", async () => {
    const { recorder, start, calls } = guarded();
    const starting = recorder.start("m1");
    const stopping = recorder.stop();
    start.resolve();
    await expect(starting).rejects.toThrow(CANCELLED_STARTED);
    await expect(stopping).resolves.toEqual({ path: "x.ogg" });
    expect(calls).toEqual(["start", "stop"]);
  });

  it("a refused start that was cancelled fails its stop with \"not recording\"", async () => {
    const { recorder, start, calls } = guarded();
    const starting = recorder.start("m1");
    const stopping = recorder.stop();
    start.reject(new Error("permission denied: windows-mic — no"));
    await expect(starting).rejects.toThrow(CANCELLED_REFUSED);
    await expect(stopping).rejects.toThrow(NOT_RECORDING);
    expect(calls).toEqual(["start"]);
  });

  it("passes an uncancelled refusal through, and stops plainly when nothing is pending", async () => {
    const { recorder, start, calls } = guarded();
    const starting = recorder.start("m1");
    start.reject(new Error("a recording is already open"));
    await expect(starting).rejects.toThrow("a recording is already open");
    await expect(recorder.stop()).resolves.toEqual({ path: "x.ogg" });
    expect(calls).toEqual(["start", "stop"]);
    expect(typeof recorder.status).toBe("function");
  });
});

// ---- the screen ----

const TOKEN_NAME = "Recording device";
let server: FakeAccountServer;
let clock: FakeTimers;
let capture: FakeCapture;
let store: SessionStore;
let queue: UploadQueue;
let events: [string, Record<string, unknown>][];
let reports: [string, string, Record<string, unknown>][];
let state: RecordingStateStore;
let published: (RecordingState | null)[];
let moves: string[];
let hostLog: string[];
let showing: boolean;
let liveLog: string[];
let instruction: ((id: string, i: { kind: "stop" | "keep"; at: string }) => boolean) | null;
let onlineRuns: (() => void)[];
let screens: RecordScreen[];
let userId: string;

async function until(test: () => boolean, what = "the condition"): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  if (!test()) throw new Error(`${what} never came`);
}

/** Moves the fake clock on in poll-sized steps, letting answers arrive between them. */
async function pass(ms: number): Promise<void> {
  for (let left = ms; left > 0; left -= 250) {
    clock.advance(Math.min(250, left));
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  }
}

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  const added = server.model.addAccount({ name: "Rita", email: "rita@example.com" }, TOKEN_NAME);
  userId = added.account.id;
  localStorage.clear();
  clock = new FakeTimers(Date.parse("2026-12-16T12:00:00Z"));
  capture = new FakeCapture(clock);
  events = [];
  reports = [];
  state = new RecordingStateStore();
  published = [];
  state.subscribe((value) => published.push(value));
  moves = [];
  hostLog = [];
  showing = true;
  liveLog = [];
  instruction = null;
  onlineRuns = [];
  screens = [];
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: added.token, user: { ...added.account } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e), sleep: async () => {} });
  queue = new UploadQueue({
    storage: () => localStorage,
    now: clock.now,
    track: () => {},
    reportFailure: () => {},
    session: store,
    discard: async () => {},
    getRecording: async () => null,
    startPass: () => {},
  });
});

afterEach(async () => {
  for (const s of screens) s.stop();
  await server.stop();
});

function open(given: { attach?: AttachRecord | null; invites?: InviteSource; callApp?: () => string | null; pressRefused?: () => boolean; parts?: RecordParts } = {}): RecordScreen {
  const platform = createDesktopPlatform({
    invoke: capture.invoke,
    listen: async () => () => {},
    now: clock.now,
    userAgent: () => "Mozilla/5.0 (Windows NT 10.0; Win64; x64)",
    storage: () => localStorage,
    track: () => {},
    reportFailure: (_k, e) => String(e),
    session: store,
    apiBase: () => server.url,
    later: (fn) => void clock.setTimeout(fn, 0),
  });
  const around: RecordSurroundings = {
    timers: clock,
    say,
    lang: "en",
    surface: platform.surface,
    newId: () => "0b7c2f1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e",
    track: (event, properties = {}) => void events.push([event, properties]),
    reportFailure: (kind, error, properties = {}) => void reports.push([kind, failureText(error), properties]),
    flush: () => {},
    failureText,
    isOffline: isNetworkFailure,
    netFields,
    request: (path, init, token) => apiRequest(path, init, "json", token),
    ownerToken: (id) => store.ownerTokenFor(id),
    status: (error) => (error instanceof ApiError ? error.status : null),
    session: store,
    queue,
    notes: queue.notes,
    live: {
      start: (id) => void liveLog.push(`start ${id}`),
      stop: () => void liveLog.push("stop"),
      abandon: async (id) => void liveLog.push(`abandon ${id}`),
      onInstruction: (handler) => {
        instruction = handler;
      },
    },
    discard: (audio) => platform.discard({ audio }),
    callApp: given.callApp ?? (() => "Zoom"),
    offer: () => ({ offer: "none", how: "card" }),
    state,
    pressRefused: given.pressRefused ?? (() => false),
    onOnline: (run) => {
      onlineRuns.push(run);
      return () => void onlineRuns.splice(onlineRuns.indexOf(run), 1);
    },
    invites: given.invites ?? null,
    parts: given.parts ?? {},
    document,
  };
  const screen = recordScreen(
    {
      nav: {
        toList: () => void moves.push("list"),
        toRecord: () => void moves.push("record"),
        toDetail: (id) => void moves.push(`detail ${id}`),
      },
      recorder: guardRecorder(platform.recorder),
      host: {
        showing: () => showing,
        ended: () => void hostLog.push("ended"),
        reopen: () => void hostLog.push("reopen"),
      },
      attach: given.attach ?? null,
    },
    around,
  );
  screens.push(screen);
  document.body.replaceChildren(screen.node);
  return screen;
}

const q = (screen: RecordScreen, selector: string) => screen.node.querySelector<HTMLElement>(selector)!;
const ID = "0b7c2f1e-3d4a-4b5c-8d9e-0f1a2b3c4d5e";
const reportsOf = (kind: string) => reports.filter((r) => r[0] === kind);
const eventsOf = (name: string) => events.filter((e) => e[0] === name);

describe("the recording screen", () => {
  it("creates the row at once, starts, marks it recording, follows the written time and turns Cancel into Stop at 10 s", async () => {
    const screen = open();
    expect(q(screen, ".dock-time").textContent).toBe("00:00");
    expect(q(screen, ".dock-stop").textContent).toBe("Cancel");
    expect(q(screen, ".record-when").textContent).toMatch(/^today \d/);
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1, "the mark");
    const created = server.calls("POST /v1/recordings")[0]!;
    expect(created.json).toEqual({ id: ID, startedAt: "2026-12-16T12:00:00.000Z", notes: "", autoTitle: "Call in Zoom", surface: "windows" });
    expect(created.headers.authorization).toBe(`Bearer ${store.ownerTokenFor(ID)}`);
    expect(liveLog).toEqual([`start ${ID}`]);
    expect(eventsOf("recording_started")[0]![1]).toEqual({ offer: "none", how: "card", named: "Call in Zoom" });

    await pass(4_000);
    expect(q(screen, ".dock-time").textContent).toBe("00:04");
    expect(q(screen, ".record-note").textContent).toBe("Recording the microphone and the meeting audio.");
    expect(q(screen, ".dots").getAttribute("aria-valuenow")).toBe("40");
    expect(state.read()).toMatchObject({ writtenSec: 4, state: "recording", meetingId: ID, held: false, allDay: false });
    await pass(6_250);
    expect(q(screen, ".dock-stop").textContent).toBe("Stop");
  });

  it("shows the stall lines word for word and clears the line when the stall ends", async () => {
    capture.at(2, { stalled: true, recovering: true }).at(3, { stalled: true, recovering: false }).at(4, { stalled: false });
    const screen = open();
    await pass(2_250);
    expect(q(screen, ".state").textContent).toBe("Recording stopped. It will carry on when the sound comes back.");
    expect(q(screen, ".state").className).toBe("state bad");
    expect(state.read()?.state).toBe("stalled");
    await pass(1_000);
    expect(q(screen, ".state").textContent).toBe("Recording stopped and the sound is not coming back. Stop this recording and start a new one.");
    await pass(1_000);
    expect(q(screen, ".state").textContent).toBe("");
    expect(eventsOf("recording_stalled")).toHaveLength(1);
  });

  it.each([
    ["a recording is already open", "Vesk is already recording a meeting — it is still running.", ["reopen"], "record_start"],
    ["permission denied: windows-no-mic — Vesk finds no microphone on this computer.", say("micNoneWindows"), [], "record_permission"],
    ["a call is using the microphone", `${say("recordCallBusy")} — ${say("recordCallBusyHint")}`, [], "record_start"],
    ["something odd", `${say("recordStartFailed")} — ${say("recordStartHint")}`, [], "record_start"],
  ])("a start refused with %j shows its line, ends the screen and offers Retry", async (refusal, line, asked, kind) => {
    if (refusal.startsWith("a recording")) capture.recording = true;
    else capture.refuseWith = refusal;
    const screen = open();
    await until(() => hostLog.includes("ended"), "the end");
    expect(q(screen, ".state").textContent).toBe(line);
    expect(q(screen, ".dock").classList.contains("dead")).toBe(true);
    expect(q(screen, ".dock-stop").textContent).toBe("Retry");
    expect(q(screen, ".dock-hold").hidden).toBe(true);
    // The desktop recorder cannot open the microphone settings: no "Open Settings".
    expect(q(screen, ".mic-door").hidden).toBe(true);
    expect(hostLog.filter((h) => h === "reopen")).toEqual(asked);
    expect(reportsOf(kind)).toHaveLength(1);
    // The row of a recording that never started goes again.
    await until(() => server.calls("DELETE /v1/recordings/:id").length === 1, "the row's deletion");
    expect(state.read()).toBeNull();
    q(screen, ".dock-stop").click();
    expect(moves).toEqual(["record"]);
  });

  it("ends silently when the start is cancelled by a stop while it is under way", async () => {
    capture.startDelayMs = 1_000;
    const screen = open();
    await pass(250);
    q(screen, ".dock-stop").click();
    await pass(1_000);
    await until(() => hostLog.includes("ended"), "the end");
    expect(q(screen, ".state").textContent).toBe("");
    expect(reportsOf("record_start")).toHaveLength(0);
  });

  describe("Cancel before 10 s", () => {
    it.each([
      [10.4, "kept"],
      [9.0, "deleted"],
    ])("with a file of %s s the recording is %s", async (fileSec, fate) => {
      capture.facts = { fileDurationSec: fileSec };
      const screen = open();
      await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
      await pass(9_000);
      q(screen, ".dock-stop").click();
      await until(() => hostLog.includes("ended"), "the end");
      await until(() => moves.includes("list"), "the list");
      if (fate === "kept") {
        expect(reportsOf("discard_refused")[0]![2]).toEqual({ file_duration_sec: 10.4, keeping: true, written: 9 });
        expect(queue.find(ID)?.capture.fileDurationSec).toBe(10.4);
        expect(server.calls("DELETE /v1/recordings/:id")).toHaveLength(0);
        expect(eventsOf("recording_discarded")[0]![1]).toMatchObject({ reason: "too_short", kept: 1 });
      } else {
        expect(queue.find(ID)).toBeUndefined();
        expect(capture.log.some((l) => l.startsWith("discard_local ") && l.endsWith(`${ID}.ogg`))).toBe(true);
        expect(liveLog).toContain(`abandon ${ID}`);
        expect(server.calls("DELETE /v1/recordings/:id")).toHaveLength(1);
        expect(server.model.recordings.has(ID)).toBe(false);
        expect(eventsOf("recording_discarded")[0]![1]).toMatchObject({ reason: "too_short", kept: 0, pauses: 0 });
        expect(queue.isKnownRecording(ID)).toBe(true);
      }
      expect(state.read()).toBeNull();
    });

    it("a row already gone (404) counts as deleted", async () => {
      capture.facts = { fileDurationSec: 3 };
      server.fault("DELETE /v1/recordings/:id", { status: 404, json: { error: "not_found" } });
      const screen = open();
      await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
      await pass(3_000);
      q(screen, ".dock-stop").click();
      await until(() => moves.includes("list"), "the list");
      expect(reports.filter((r) => r[0] !== "record_stop_slow")).toEqual([]);
    });

    it("without facts, a started capture is left to the orphan sweep", async () => {
      capture.facts = null;
      const screen = open();
      await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
      await pass(2_000);
      q(screen, ".dock-stop").click();
      await until(() => moves.includes("list"), "the list");
      expect(reportsOf("discard_unmeasured")[0]![2]).toEqual({ why: "too_short", keeping: true, written: 2 });
      expect(server.calls("DELETE /v1/recordings/:id")).toHaveLength(0);
      expect(server.model.recordings.has(ID)).toBe(true);
    });
  });

  it("finishes a stop the tray made: a pending stop without recording is stopped and kept", async () => {
    open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(5_000);
    capture.trayStop();
    await pass(250);
    await until(() => moves.includes(`detail ${ID}`), "the meeting");
    expect(queue.find(ID)?.capture.audio).toContain(`${ID}.ogg`);
    expect(eventsOf("recording_stopped")[0]![1]).toMatchObject({ stopped_by: "lock_screen", row: "ready" });
    expect(published.at(-2)?.state).toBe("stopping");
    expect(state.read()).toBeNull();
    expect(liveLog.at(-1)).toBe("stop");
  });

  it("reports a stop that does not answer once, at 10 s, and still ends when it answers", async () => {
    capture.stopHangs = true;
    const screen = open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(12_000);
    q(screen, ".dock-stop").click();
    await pass(250);
    expect(q(screen, ".dock-time").textContent).toBe("Stopping…");
    expect(q(screen, ".dock").className).toBe("dock busy");
    await pass(9_500);
    expect(reportsOf("record_stop_slow")).toHaveLength(0);
    await pass(500);
    await pass(20_000);
    expect(reportsOf("record_stop_slow")).toEqual([
      ["record_stop_slow", "the recorder's stop has not answered in 10s", { by: "finish", written: 12, elapsed: 12 }],
    ]);
    expect(hostLog).toEqual([]);
    capture.answerStop();
    await until(() => hostLog.includes("ended"), "the end");
    expect(queue.find(ID)).toBeDefined();
  });

  it.each([
    [{ lostSec: 5, stalls: 2, stallHeard: "nothing", halvesDied: 1 }, "capture_lost"],
    [{ stalls: 2, stallHeard: "nothing", halvesDied: 1 }, "capture_stalled"],
    [{ halvesDied: 1 }, "capture_half_died"],
    [{}, null],
  ])("a stop with %j sends one loss report: %s", async (facts, kind) => {
    capture.facts = facts;
    const screen = open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(12_000);
    q(screen, ".dock-stop").click();
    await until(() => moves.includes(`detail ${ID}`), "the meeting");
    const losses = reports.filter((r) => r[0].startsWith("capture_"));
    expect(losses.map((r) => r[0])).toEqual(kind ? [kind] : []);
    expect(eventsOf("recording_stopped")[0]![1]).toMatchObject({ stopped_by: "button", row: "ready", file_duration_sec: 12 });
  });

  it("a failed stop offers Retry and keeps the row and the notes", async () => {
    const screen = open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(11_000);
    capture.facts = null;
    capture.stopFailure = "the file could not be finished";
    q(screen, ".dock-stop").click();
    await until(() => reportsOf("record_stop").length === 1, "the report");
    expect(q(screen, ".dock-stop").textContent).toBe("Retry");
    expect(q(screen, ".dock").classList.contains("dead")).toBe(true);
    expect(q(screen, ".dock-time").textContent).toBe("00:11");
    expect(server.model.recordings.has(ID)).toBe(true);
    capture.facts = {};
    capture.recording = true;
    q(screen, ".dock-stop").click();
    await until(() => hostLog.includes("ended"), "the end");
    expect(queue.find(ID)).toBeDefined();
  });

  it("saves the notes 1,500 ms after the last key, with their timeline", async () => {
    const screen = open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(5_000);
    const area = q(screen, ".notes") as HTMLTextAreaElement;
    area.value = "Budget";
    area.dispatchEvent(new Event("input"));
    expect(queue.notes.readDraft(ID)?.text).toBe("Budget");
    await pass(1_000);
    area.value = "Budget\nHiring";
    area.dispatchEvent(new Event("input"));
    await pass(1_250);
    await new Promise((r) => setTimeout(r, 30));
    expect(server.calls("PATCH /v1/recordings/:id")).toHaveLength(0);
    await pass(250);
    await until(() => server.calls("PATCH /v1/recordings/:id").length === 1, "the save");
    expect(server.calls("PATCH /v1/recordings/:id")[0]!.json).toEqual({
      notes: "Budget\nHiring",
      notesTimeline: [{ at: 5, text: "Budget" }, { at: 6, text: "Hiring" }],
    });
    await until(() => eventsOf("recording_notes_saved").length === 1);
  });

  it("sends only the newer of two invite picks made offline, once the browser is online", async () => {
    const event = (id: string, title: string): InviteOf => ({
      key: `${userId}\u0000${id}`, id, title, startsAt: "2026-12-16T12:00:00Z", endsAt: "2026-12-16T13:00:00Z",
      invite: { title, attendees: ["Ana"], agenda: null },
      event: { accountId: userId, eventId: id, startsAt: "2026-12-16T12:00:00Z" },
    });
    const [first, second] = [event("e1", "Standup"), event("e2", "Planning")];
    let picked: ((choice: InviteOf | null) => void) | null = null;
    const invites: InviteSource = {
      takeChosen: () => null,
      around: async () => ({ events: [first, second], match: null }),
      remember: () => {},
      pick: (_events, _current, done) => void (picked = done),
    };
    server.fault("PATCH /v1/recordings/:id", { drop: true }, "once");
    const screen = open({ invites });
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await until(() => eventsOf("invite_guess").length === 1, "the guess");
    expect(eventsOf("invite_guess")[0]![1]).toMatchObject({ matched: false, in_window: 2, used: "none" });
    q(screen, ".record-invite button").click();
    picked!(first);
    q(screen, ".record-invite button").click();
    picked!(second);
    await until(() => eventsOf("invite_save_unsent").length >= 1, "the unsent save");
    expect(q(screen, ".record-invite button").textContent).toBe("Planning ›");
    expect(state.read()?.eventKey).toBe(second.key);
    expect(server.unusedFaults()).toEqual([]);
    for (const run of [...onlineRuns]) run();
    await until(() => eventsOf("invite_attached").length === 1, "the save");
    const sent = server.calls("PATCH /v1/recordings/:id").map((r) => (r.json as { invite?: { title?: string } } | undefined)?.invite?.title);
    expect(sent).not.toContain("Standup");
    expect(server.model.recordings.get(ID)?.invite).toEqual({ title: "Planning", attendees: ["Ana"], agenda: null });
    expect(server.model.recordings.get(ID)?.event).toEqual({ accountId: userId, eventId: "e2", startsAt: "2026-12-16T12:00:00Z", by: "person" });
  });

  it("pauses and resumes from the hold button; the press guard drops only a press that would pause", async () => {
    let refuse = true;
    const screen = open({ pressRefused: () => refuse });
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(3_000);
    const hold = q(screen, ".dock-hold");
    hold.click();
    await pass(250);
    expect(capture.paused).toBe(false);
    refuse = false;
    hold.click();
    await until(() => capture.paused, "the pause");
    await pass(250);
    expect(hold.getAttribute("aria-label")).toBe("Resume");
    expect(q(screen, ".dock").classList.contains("held")).toBe(true);
    expect(q(screen, ".dots").getAttribute("aria-valuenow")).toBe("0");
    expect(state.read()).toMatchObject({ state: "paused", held: true });
    expect(eventsOf("recording_paused")[0]![1]).toEqual({ at_sec: 3, pauses: 1, by: "button", stalled: false });
    // A refused press that would resume goes through all the same.
    refuse = true;
    await pass(2_000);
    expect(q(screen, ".dock-time").textContent).toBe("00:03");
    hold.click();
    await until(() => !capture.paused, "the resume");
    await pass(250);
    expect(hold.getAttribute("aria-label")).toBe("Pause");
    expect(eventsOf("recording_resumed")[0]![1]).toEqual({ paused_sec: 2, by: "button" });
    // The pill's hold goes through the published state.
    state.read()!.hold!();
    await until(() => capture.paused, "the pill's pause");
    await pass(250);
    expect(eventsOf("recording_paused")[1]![1]).toMatchObject({ by: "pill", pauses: 2 });
  });

  it("tells the devices menu the devices in use each round and lets it speak in the state line", async () => {
    const told: unknown[] = [];
    let speak: ((text: string, bad?: boolean) => void) | null = null;
    let stopped = 0;
    capture.at(1, { devices: { mic: "Headset", output: "Speakers", micFellBack: true } });
    const screen = open({
      parts: {
        devices: (say) => {
          speak = say;
          return { node: document.createElement("div"), using: (d, level) => void told.push([(d as { mic: string }).mic, level]), stop: () => void stopped++ };
        },
      },
    });
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(1_250);
    expect(told.at(-1)).toEqual(["Headset", 0.4]);
    expect(q(screen, ".record-note + .record-note").textContent).toBe("The microphone you picked is not available. Recording through Headset.");
    speak!("No such device", true);
    expect(q(screen, ".state").className).toBe("state bad");
    screen.stop();
    expect(stopped).toBe(1);
  });

  it("attaches to a running capture with a pending stop and shows Stop under 10 s", async () => {
    capture.recording = true;
    capture.meetingId = "11111111-2222-4333-8444-555555555555";
    const screen = open({ attach: { meetingId: capture.meetingId, startedAt: clock.now() - 4_000, writtenSec: 4, pendingStop: true, unfiled: false } });
    expect(q(screen, ".dock-stop").textContent).toBe("Stop");
    expect(q(screen, ".dock-time").textContent).toBe("00:04");
    expect(server.calls("POST /v1/recordings")).toHaveLength(0);
    expect(eventsOf("recording_attached")[0]![1]).toEqual({ at_sec: 4, named: true, notes_chars: 0 });
  });

  it("after a reload whose row was never created, the notes still go with the queued recording", async () => {
    // The status carries no `unfiled`: the screen takes the meeting as filed and creates no row.
    const id = "11111111-2222-4333-8444-555555555555";
    await capture.invoke("plugin:capture|start_capture", { payload: { meetingId: id } });
    queue.notes.saveDraft(id, "Agenda", [{ at: 1, text: "Agenda" }]);
    const screen = open({ attach: attachRecord(capture.status(), clock.now()) });
    expect((q(screen, ".notes") as HTMLTextAreaElement).value).toBe("Agenda");
    await pass(12_000);
    const area = q(screen, ".notes") as HTMLTextAreaElement;
    area.value = "Agenda\nBudget";
    area.dispatchEvent(new Event("input"));
    q(screen, ".dock-stop").click();
    await until(() => moves.includes(`detail ${id}`), "the meeting");
    expect(server.calls("POST /v1/recordings")).toHaveLength(0);
    expect(reportsOf("meeting_mark")).toHaveLength(1);
    const row = queue.find(id)!;
    expect(row.draftKey).toBe(id);
    expect(queue.notes.notesOf(row)?.text).toBe("Agenda\nBudget");
  });

  it("stops and keeps on a remote stop only once the recording is kept", async () => {
    open();
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    await pass(3_000);
    expect(instruction!("another", { kind: "stop", at: "t1" })).toBe(false);
    expect(instruction!(ID, { kind: "stop", at: "t1" })).toBe(false);
    await pass(8_000);
    expect(instruction!(ID, { kind: "stop", at: "t2" })).toBe(true);
    await until(() => moves.includes(`detail ${ID}`), "the meeting");
    expect(eventsOf("recording_stopped")[0]![1]).toMatchObject({ stopped_by: "remote" });
  });

  it("builds the still prompts by the dock and the spoken notice before the notes, feeds both each round and stops with the prompts' cause", async () => {
    const log: string[] = [];
    let stillInputs: Parameters<NonNullable<RecordParts["still"]>>[0] | null = null;
    let noticeInputs: Parameters<NonNullable<RecordParts["notice"]>>[0] | null = null;
    let keepAnswer = false;
    const screen = open({
      parts: {
        still: (inputs) => {
          stillInputs = inputs;
          return {
            tick: (_status, sec, live) => void log.push(`still ${sec} ${live}`),
            keepFromAfar: (sec) => (log.push(`keep ${sec}`), keepAnswer),
            end: () => void log.push("still end"),
          };
        },
        notice: (inputs) => {
          noticeInputs = inputs;
          return {
            tick: (sec, live, level) => void log.push(`notice ${sec} ${live} ${String(level)}`),
            drop: (why) => void log.push(`drop ${why}`),
            stop: () => void log.push("notice stop"),
          };
        },
      },
    });
    expect(stillInputs!.wrap).toBe(q(screen, ".dock-wrap"));
    expect(stillInputs!.bar).toBe(q(screen, ".dock"));
    expect(noticeInputs!.node).toBe(screen.node);
    expect(noticeInputs!.before).toBe(q(screen, ".record-note"));
    expect(noticeInputs!.id()).toBe(ID);
    await until(() => server.calls("POST /v1/recordings/:id/recording").length === 1);
    expect(stillInputs!.meetingId()).toBe(ID);
    expect(stillInputs!.eventEndsAt()).toBeNull();
    await pass(12_000);
    expect(log).toContain("still 12 true");
    expect(log).toContain("notice 12 true 0.5");
    // A keep from the phone is the prompts' to take: before their first question they may not.
    expect(instruction!(ID, { kind: "keep", at: "t1" })).toBe(false);
    keepAnswer = true;
    expect(instruction!(ID, { kind: "keep", at: "t2" })).toBe(true);
    expect(log.filter((l) => l.startsWith("keep"))).toEqual(["keep 12", "keep 12"]);
    stillInputs!.stop("auto_silence");
    await until(() => moves.includes(`detail ${ID}`), "the meeting");
    expect(eventsOf("recording_stopped")[0]![1]).toMatchObject({ stopped_by: "auto_silence" });
    expect(log.filter((l) => !/^(still|notice) \d/.test(l))).toEqual(["keep 12", "keep 12", "still end", "drop stopped", "notice stop", "still end"]);
  });
});

describe("the recording screen's audience chooser", () => {
  it("reads the row once the id is known, one read at a time, and marks private on a press outside a team space", async () => {
    const meeting = server.model.addRecording(userId, { id: ID, workspaceIds: ["w1"] });
    const given: AudienceOptions[] = [];
    let redraw: () => void = () => {};
    const chooser = audienceChooser({
      inTeam: () => true,
      read: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`),
      card: (_m, options) => (given.push(options), { node: document.createElement("div"), stop: () => {} }),
      status: (error) => (error instanceof ApiError ? error.status : null),
      isOffline: isNetworkFailure,
      track: (event, properties = {}) => void events.push([event, properties]),
      reportFailure: (kind, error, properties = {}) => void reports.push([kind, failureText(error), properties]),
      onRedraw: (run) => ((redraw = run), () => {}),
      document,
    });
    chooser.rowKnown(ID);
    redraw();
    redraw();
    await until(() => given.length === 2, "the second drawing");
    await new Promise((r) => setTimeout(r, 30));
    expect(server.calls("GET /v1/recordings/:id")).toHaveLength(2);
    expect(given[0]).toMatchObject({ when: "during", scope: "recording" });
    expect(chooser.node.hidden).toBe(false);
    given[1]!.onPress!({ id: "w1", kind: "team" } as Space, true);
    expect(chooser.keepPrivate()).toBe(false);
    given[1]!.onPress!({ id: "p1", kind: "personal" } as Space, true);
    expect(chooser.keepPrivate()).toBe(true);

    // A row gone is no fault; any other refusal is reported once.
    server.model.recordings.delete(meeting.id);
    redraw();
    await until(() => server.calls("GET /v1/recordings/:id").length === 3);
    server.fault("GET /v1/recordings/:id", { status: 500, json: { error: "boom" } }, "always");
    redraw();
    await until(() => reports.length === 1, "the report");
    redraw();
    await until(() => server.calls("GET /v1/recordings/:id").length === 5);
    await new Promise((r) => setTimeout(r, 30));
    expect(reports.map((r) => r[0])).toEqual(["record_audience"]);
    chooser.stop();
  });
});
