// The desktop platform adapter over the in-page fake back end: the commands it sends, the
// shapes it hands the page, the shared desktop state (live recording, offered source, sources
// cache, the last missing half) and the registry the page's start fills.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NO_PLATFORM, createDesktopPlatform, platform, registerPlatform, resetHooks, setHook, type DesktopPlatform } from "../main/platform/index";
import type { PlatformSurroundings } from "../main/platform/desktop";
import { dayStatus, recordingFacts } from "../main/platform/facts";
import { SessionStore } from "../main/session";
import { FakeBackend } from "./harness/backend";
import { installBackend, settle } from "./harness/in-page";

const WINDOWS_UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/130.0.0.0";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";
const TOKEN = "vesk_tok_platform_0123456789";
const OTHER_TOKEN = "vesk_tok_platform_other_0123";
const API = "https://api.example.test";

let backend: FakeBackend;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string][];
let store: SessionStore;
let clock: number;
let ua: string;

function make(extra: Partial<PlatformSurroundings> = {}): DesktopPlatform {
  return createDesktopPlatform({
    apiBase: () => `${API}//`,
    build: "0.2.247-dbdc0790",
    siteHost: "site.example.test",
    analyticsKey: "phc_key",
    now: () => clock,
    userAgent: () => ua,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error) => {
      const text = error instanceof Error ? error.message : String(error);
      reports.push([kind, text]);
      return text;
    },
    session: store,
    lang: () => "bg",
    webdriver: () => false,
    ...extra,
  });
}

function cmds(): string[] {
  return backend.invokes.map((i) => i.cmd).filter((c) => !c.startsWith("plugin:event|"));
}

beforeEach(() => {
  backend = installBackend("main");
  localStorage.clear();
  events = [];
  reports = [];
  clock = Date.UTC(2026, 11, 16, 10, 0, 0);
  ua = WINDOWS_UA;
  store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  resetHooks();
});

afterEach(() => resetHooks());

describe("the registry and the constants", () => {
  it("fails before the start registers the platform, then answers it", async () => {
    // A fresh module graph: nothing registered yet.
    const { vi } = await import("vitest");
    vi.resetModules();
    const fresh = await import("../main/platform/index");
    expect(() => fresh.platform()).toThrow(NO_PLATFORM);
    expect(NO_PLATFORM).toBe("no platform: start() was not called");
    fresh.registerPlatform(fresh.desktopPlatform);
    expect(fresh.platform()).toBe(fresh.desktopPlatform);
    const p = make();
    registerPlatform(p);
    expect(platform()).toBe(p);
  });

  it("holds the built constants and leaves the capabilities this platform lacks undefined", () => {
    localStorage.setItem("vesk.desktop.source", '"zoom"');
    localStorage.setItem("vesk.other", "1");
    const p = make();
    expect(localStorage.getItem("vesk.desktop.source")).toBeNull();
    expect(localStorage.getItem("vesk.other")).toBe("1");
    expect(p.apiBase).toBe(API);
    expect(p.build).toBe("0.2.247-dbdc0790");
    expect(p.surface).toBe("windows");
    expect(p.desktopHere).toBe(true);
    expect(p.signInProviders).toEqual(["apple", "google", "microsoft"]);
    expect(p.updateFrom).toEqual({ store: "windows", url: "https://site.example.test/download" });
    expect(p.analytics).toEqual({ key: "phc_key" });
    ua = MAC_UA;
    expect(make().surface).toBe("macos");
    const absent = ["links", "dictationKeyboard", "dictationCopy", "calls", "camera", "photos", "contacts", "reminders",
      "watch", "park", "recordingNote", "linkOut", "askForRating", "wakeSpeaker", "address"];
    for (const name of absent) expect(name in p).toBe(false);
    for (const name of ["cutOff", "limit", "openNoticeSettings"]) expect(name in p.recorder).toBe(false);
  });

  it("the page's own platform is built from the package version and a revision", async () => {
    const { desktopPlatform } = await import("../main/platform/index");
    expect(desktopPlatform.build).toMatch(/^0\.2\.247-[0-9a-f]{7,40}$/);
  });
});

// ---- recording facts ----

const SUMMARY = {
  path: "/data/recordings/m1.ogg", fileDurationSec: 61.23, wallClockSec: 63.5, pausedSec: 2, pauses: 1,
  sleptSec: 0.04, sleeps: 0, lostSec: 0, bytes: 123456, stalls: 2, halvesDied: 1, halvesBack: 1, restarts: 3,
  restartsRecovered: 2, gaps: 2, gapsAt: [[1.234, 0.25], [30.05, 1.96]], longestGapSec: 1.96, micSec: 61.2345,
  sysSec: 60.987, micLateSec: 0.123, sysLateSec: null, reanchors: 4, positionsCounted: 900,
  clocksRefused: 1, deviceChanges: 1, switches: 1, switchLostSec: 0.456, lastRestartError: "device gone",
  stallHeard: false, stallPlaying: true, backWorstSec: 1.5, slowestSoundSec: 0.2, micDownSec: 1.5,
  halfBack: null, mime: "audio/ogg", micBuffers: 3000, sysBuffers: 2990, micLost: 0, sysLost: 2,
  micMeanDb: -33.456, micPeakDb: -3.04, sysMeanDb: -40.06, sysPeakDb: -12.349, source: "default",
  microphone: true, system: true, micSpeechDb: -25.56, micFloorDb: -120, micSpeechSec: 30.5, sysHeard: true,
  micSoundSec: 40.1, sysSoundSec: 50.2, sysPath: "", os: "Windows 11 Pro 23H2", outputs: "",
};

describe("the recording facts of a stop", () => {
  it("keeps the client keys in order, rounds, fills the defaults and leaves the empty ones out", () => {
    const facts = recordingFacts(SUMMARY, "0.2.247-dbdc0790", "UA");
    expect(facts).toEqual({
      audio: "/data/recordings/m1.ogg", fileDurationSec: 61.23, wallClockSec: 63.5, pausedSec: 2, pauses: 1,
      sleptSec: 0, lostSec: 0, interruptions: 2, restartAttempts: 3, mime: "audio/ogg", client: expect.any(Object),
    });
    expect(Object.entries(facts.client)).toEqual([
      ["build", "0.2.247-dbdc0790"], ["ua", "UA"], ["source", "default"], ["microphone", true], ["system", true],
      ["micBuffers", 3000], ["sysBuffers", 2990], ["micMeanDb", -33.5], ["micPeakDb", -3], ["sysMeanDb", -40.1],
      ["sysPeakDb", -12.3], ["bytes", 123456], ["stalls", 2], ["restartsRecovered", 2], ["longestGapSec", 2],
      ["gaps", 2], ["gapsAt", [[1.2, 0.3], [30.1, 2]]], ["micSec", 61.2], ["sysSec", 61],
      ["sysLost", 2], ["micLateSec", 0.1], ["sysLateSec", 0], ["reanchors", 4], ["micRate", 0],
      ["positionsCounted", 900], ["clocksRefused", 1], ["deviceChanges", 1], ["switches", 1], ["switchLostSec", 0.5],
      ["lastRestartError", "device gone"], ["halvesDied", 1], ["halvesBack", 1], ["sleptSec", 0], ["sleeps", 0],
      ["stallHeard", false], ["stallPlaying", true], ["backWorstSec", 1.5], ["slowestSoundSec", 0.2],
      ["micDownSec", 1.5], ["sysDownSec", null], ["micReopenSec", null], ["sysReopenSec", null], ["halfBack", ""],
      ["micSpeechDb", -25.6], ["micFloorDb", -120], ["micSpeechSec", 30.5], ["sysHeard", true],
      ["micSoundSec", 40.1], ["sysSoundSec", 50.2], ["os", "Windows 11 Pro 23H2"],
    ]);
  });

  it("a summary without gaps gives an empty gap list", () => {
    expect(recordingFacts({ path: "a.ogg" }, "b", "u").client.gapsAt).toEqual([]);
  });
});

// ---- day status ----

describe("the day status", () => {
  it("normalises a messy answer", () => {
    const answer = {
      running: "true", stopping: true, startedAt: "1700000000000", stoppedAt: 1700000360000, endedBy: "power",
      keptSec: 12.5, silentSec: "4", keptPieces: 3, silentPieces: null, meetingsClosed: 1, interruptions: 2,
      faults: ["disk slow", 7, null, "mic lost"], batteryStartPct: 90, batteryPct: "80",
      open: { id: "m2", startedAt: 1700000300000, pieces: "2" },
      closed: [
        { id: "m1", path: "/d/m1.ogg", startedAt: 1700000000000, fileDurationSec: 250, wallClockSec: 260, pieces: 5,
          rate: 48000, closedBy: "silence", route: "", closedAt: 1700000260000,
          spans: [[1700000000000, 120], [1700000130000, "x"], [null, 3], [1700000140000, 110]] },
        { id: "m3", path: "/d/m3.ogg", startedAt: "1700000000000", fileDurationSec: 1, wallClockSec: 1 },
        { id: 4, path: "/d/m4.ogg", startedAt: 1, fileDurationSec: 1, wallClockSec: 1 },
        "not a meeting",
      ],
      switches: { count: 2, unmeasured: 0, lostSec: 0.5, worstLostSec: 0.4 },
      battery: { drainPct: 10, drainSec: 3600, chargingSec: 0 },
      log: [
        { seq: 1, at: 1700000001000, kind: "switch", sec: 0.4, speech: true, cause: "device", extra: "x" },
        { seq: 2, at: 1700000002000, kind: "weather" },
        { seq: "3", at: 1700000003000, kind: "fault" },
        { seq: 4, at: 1700000004000, kind: "fault", text: "mic lost", measured: "yes", lateSec: 1 },
      ],
      logSeq: 4, logId: "L1", processId: 77, unjournaled: ["write failed", 3], unjournaledCount: "1",
    };
    expect(dayStatus(answer)).toEqual({
      running: false,
      stopping: true,
      stoppedAt: 1700000360000,
      keptSec: 12.5, silentSec: 0, keptPieces: 3, silentPieces: 0, meetingsClosed: 1, interruptions: 2, restarts: 0,
      holeSec: 0,
      faults: ["disk slow", "mic lost"],
      batteryStartPct: 90,
      open: { id: "m2", startedAt: 1700000300000, pieces: 0 },
      closed: [
        { id: "m1", path: "/d/m1.ogg", startedAt: 1700000000000, fileDurationSec: 250, wallClockSec: 260, pieces: 5,
          rate: 48000, closedBy: "silence", closedAt: 1700000260000,
          spans: [[1700000000000, 120], [1700000140000, 110]] },
      ],
      battery: { drainPct: 10, drainSec: 3600, chargingSec: 0 },
      log: [
        { seq: 1, at: 1700000001000, kind: "switch", sec: 0.4, speech: true, cause: "device" },
        { seq: 4, at: 1700000004000, kind: "fault", lateSec: 1, text: "mic lost" },
      ],
      logSeq: 4,
      logId: "L1",
      unjournaled: ["write failed"],
    });
  });

  it("an answer that is not an object reads as a stopped day", () => {
    expect(dayStatus("nothing")).toMatchObject({ running: false, faults: [], closed: [], log: [], keptSec: 0 });
  });

  it("live samples and the start's limit go through the adapter", async () => {
    backend.answer("plugin:capture|all_day_live", { running: true, level: 3, writtenSec: -2, startedAt: "x" });
    backend.answer("plugin:capture|start_all_day", (args: Record<string, unknown>) => ({ running: true, echo: args }));
    const p = make();
    expect(await p.allDay.live()).toEqual({ running: true, level: 1, writtenSec: 0, interrupted: false });
    setHook("chosenDevices", () => ({ micUid: "mic-1", outputUid: null }));
    setHook("recordingHours", () => 4);
    const marks: unknown[] = [];
    setHook("permissionMarks", (answer) => void marks.push(answer));
    expect(await p.allDay.start()).toMatchObject({ running: true });
    expect(backend.calls("plugin:capture|start_all_day")[0]!.args).toEqual({
      payload: { micUid: "mic-1", outputUid: null, limitSec: 14400 },
    });
    expect(marks).toHaveLength(1);
    backend.answer("plugin:capture|stop_all_day", { running: false });
    await p.allDay.stop();
    await p.allDay.stop(true);
    expect(backend.calls("plugin:capture|stop_all_day").map((c) => c.args)).toEqual([
      { payload: { keepHeld: false } },
      { payload: { keepHeld: true } },
    ]);
  });
});

// ---- recorder ----

describe("the recorder", () => {
  it("start sends the payload with the chosen devices, notes a fallback and remembers the live recording", async () => {
    backend.answer("plugin:capture|start_capture", {
      path: "/rec/m1.ogg",
      devices: { mic: "USB", output: "Speakers", micFellBack: true, outputFellBack: false },
    });
    const p = make();
    await p.recorder.start("m1");
    expect(backend.calls("plugin:capture|start_capture")[0]!.args).toEqual({
      payload: { meetingId: "m1", sourceId: null, microphone: true, system: true, micUid: null, outputUid: null },
    });
    expect(events).toEqual([["capture_device_fallback", { mic: true, output: false, surface: "windows", build: "0.2.247-dbdc0790" }]]);
    // The live push now knows the file.
    backend.answer("push_live", { sent: 1, held: 10, before: 0, reach: 10, failed: null });
    store.adoptSession({ token: TOKEN, user: { id: "u1" } });
    expect(await p.live.push("m1")).toEqual({ sent: 1, held: 10, before: 0, reach: 10, failed: null });
    expect(backend.calls("push_live")[0]!.args).toEqual({
      req: { apiBase: API, token: TOKEN, recordingId: "m1", path: "/rec/m1.ogg", lang: "bg" },
    });
  });

  it("a live push for another recording, or with none remembered, answers zeros without a call", async () => {
    const p = make();
    expect(await p.live.push("m9")).toEqual({ sent: 0, held: 0, before: 0, reach: 0 });
    backend.answer("plugin:capture|capture_status", { recording: true, meetingId: "m1", path: "/rec/m1.ogg", devices: {} });
    await p.recorder.status();
    expect(await p.live.push("m2")).toEqual({ sent: 0, held: 0, before: 0, reach: 0 });
    expect(backend.calls("push_live")).toHaveLength(0);
  });

  it.each([
    ["success", () => SUMMARY],
    ["a failing stop_capture", () => {
      throw "nothing is recording";
    }],
  ])("stop on %s: handover opened, the stop, then the handover closed on a later turn", async (_name, answer) => {
    backend.answer("plugin:capture|stop_capture", answer);
    backend.fail("set_handover", "handover refused");
    const p = make();
    const outcome = await p.recorder.stop().then((facts) => facts.audio, (error: unknown) => `failed: ${String(error)}`);
    expect(outcome).toMatch(/^(\/data\/recordings\/m1\.ogg|failed: nothing is recording)$/);
    // The stop's answer is already in; the closing is not sent yet.
    expect(cmds()).toEqual(["set_handover", "plugin:capture|stop_capture"]);
    await settle();
    expect(cmds()).toEqual(["set_handover", "plugin:capture|stop_capture", "set_handover"]);
    expect(backend.calls("set_handover").map((c) => c.args)).toEqual([{ open: true }, { open: false }]);
  });

  it("the same missing half on five polls gives one event and one report; a new key a new pair", async () => {
    let devices: Record<string, unknown> = { micMissing: "denied", micError: "permission denied: windows-mic", outputError: "" };
    backend.answer("plugin:capture|capture_status", () => ({ recording: true, devices }));
    const p = make();
    for (let i = 0; i < 5; i++) await p.recorder.status();
    expect(events).toEqual([["capture_half_missing", { mic: "denied", output: null, surface: "windows", build: "0.2.247-dbdc0790" }]]);
    expect(reports).toEqual([["capture_half_missing", "permission denied: windows-mic | "]]);

    devices = { micMissing: "denied", outputMissing: "failed", micError: "", outputError: "" };
    await p.recorder.status();
    await p.recorder.status();
    expect(events).toHaveLength(2);
    expect(reports[1]).toEqual(["capture_half_missing", "a half is not recording"]);

    // Whole again, then the first half missing anew: a new pair.
    devices = {};
    await p.recorder.status();
    devices = { micMissing: "denied", micError: "gone" };
    await p.recorder.status();
    expect(reports.map((r) => r[1])).toEqual(["permission denied: windows-mic | ", "a half is not recording", "gone | "]);
  });

  it("orphans keep only files with a duration and mark the unsealed ones", async () => {
    backend.answer("plugin:capture|orphan_recordings", {
      files: [
        { path: "/r/a.ogg", name: "a.ogg", bytes: 10, modifiedAt: 5, durationSec: 12, sealed: true },
        { path: "/r/b.ogg", name: "b.ogg", bytes: 10, modifiedAt: 5, durationSec: 3, sealed: false },
        { path: "/r/c.ogg", name: "c.ogg", bytes: 10, modifiedAt: 5, durationSec: 0, sealed: true },
        { path: "/r/d.ogg", name: "d.ogg", bytes: 10, modifiedAt: 5, sealed: true },
      ],
      inventory: { count: 4 },
      retryInMs: 0,
    });
    expect(await make().recorder.orphans()).toEqual({
      files: [
        { path: "/r/a.ogg", name: "a.ogg", bytes: 10, modifiedAt: 5, durationSec: 12, mime: "audio/ogg" },
        { path: "/r/b.ogg", name: "b.ogg", bytes: 10, modifiedAt: 5, durationSec: 3, mime: "audio/ogg", unfinished: true },
      ],
      inventory: { count: 4 },
    });
  });
});

// ---- transfer ----

describe("transfer", () => {
  it("upload sends the owner's token and the facts", async () => {
    store.adoptSession({ token: TOKEN, user: { id: "u1" } });
    store.storeAccountKey("u2", OTHER_TOKEN);
    store.rememberOwner("m7", "u2");
    backend.answer("upload_recording", { bytes: 5, status: "uploaded" });
    const facts = recordingFacts(SUMMARY, "b", "u");
    facts.client.origin = "import";
    facts.mime = "";
    expect(await make().upload("m7", facts)).toEqual({ bytes: 5, status: "uploaded" });
    const req = backend.calls("upload_recording")[0]!.args.req as Record<string, unknown>;
    expect(req).toEqual({
      apiBase: API, token: OTHER_TOKEN, recordingId: "m7", path: "/data/recordings/m1.ogg", mime: "audio/ogg",
      singleFile: true, durationSec: 61.23, wallClockSec: 63.5, interruptions: 2, client: JSON.stringify(facts.client),
      lang: "bg",
    });
    // An owner whose key this device lacks: refused before anything is sent.
    store.rememberOwner("m8", "u3");
    await expect(make().upload("m8", facts)).rejects.toThrow("this device holds no key to the account that recorded it");
    expect(backend.calls("upload_recording")).toHaveLength(1);
  });

  it("discard, abandon and the import discard name their commands", async () => {
    store.adoptSession({ token: TOKEN, user: { id: "u1" } });
    for (const cmd of ["discard_local", "abandon_live", "discard_import"]) backend.answer(cmd, null);
    const p = make();
    await p.discard({ audio: "/r/a.ogg" });
    await p.live.abandon("m1");
    await p.importer.discard({ audio: "/imports/b.m4a" });
    expect(backend.invokes.filter((i) => !i.cmd.startsWith("plugin:")).map((i) => [i.cmd, i.args])).toEqual([
      ["discard_local", { path: "/r/a.ogg" }],
      ["abandon_live", { req: { apiBase: API, token: TOKEN, recordingId: "m1", path: "", lang: "bg" } }],
      ["discard_import", { path: "/imports/b.m4a" }],
    ]);
  });

  it.each([
    ["X.MP3 without a type", { path: "/m/X.MP3", name: "X.MP3" }, { mime: "audio/mpeg" }],
    ["a type given", { path: "/m/x.bin", name: "x.bin", mime: "audio/x-custom" }, { mime: "audio/x-custom" }],
    ["a.b.flac", { path: "/m/a.b.flac", name: "a.b.flac" }, { mime: "audio/flac" }],
    ["opus", { path: "/m/v.opus", name: "v.opus" }, { mime: "audio/ogg" }],
    ["the path when there is no name", { path: "/m/talk.m4a" }, { mime: "audio/mp4" }],
    [".ogg, a leading dot only", { path: "/m/.ogg", name: ".ogg" }, "badtype"],
    ["no extension", { path: "/m/README", name: "README" }, "badtype"],
    ["an unknown extension", { path: "/m/a.xyz", name: "a.xyz" }, "badtype"],
  ])("the importer: %s", async (_name, answer, expected) => {
    backend.answer("pick_audio", { bytes: 10, durationSec: 4, ...answer });
    const outcome = await make().importer.pick().then((item) => item, (error: Error) => error.message);
    if (typeof expected === "string") expect(outcome).toBe(expected);
    else expect(outcome).toMatchObject({ audio: answer.path, bytes: 10, durationSec: 4, ...expected });
    expect(backend.calls("pick_audio")[0]!.args).toEqual({
      extensions: ["m4a", "aac", "mp3", "wav", "flac", "ogg", "opus", "webm"],
      videos: ["mp4", "m4v", "mov"],
    });
  });

  it.each([
    ["nosound", "nosound", []],
    ["unreadable sound track: moov atom missing", "nosound", [["import_video", "unreadable sound track: moov atom missing"]]],
    ["the open panel could not be waited on: x", "the open panel could not be waited on: x", []],
  ])("the importer's failure %s", async (failure, expected, reported) => {
    backend.fail("pick_audio", failure);
    const outcome = await make().importer.pick().then(() => "picked", (error: unknown) => (error instanceof Error ? error.message : String(error)));
    expect(outcome).toBe(expected);
    expect(reports).toEqual(reported);
  });

  it("a cancelled pick is null", async () => {
    backend.answer("pick_audio", null);
    backend.answer("pick_file", null);
    expect(await make().importer.pick()).toBeNull();
    expect(await make().attachments.pick()).toBeNull();
  });

  it.each([
    [{ path: "/d/Plan.PDF", name: "Plan.PDF", bytes: 3 }, { data: "/d/Plan.PDF", name: "Plan.PDF", mime: "application/pdf", bytes: 3 }],
    [{ path: "/d/deck.pptx", name: "deck.pptx", bytes: 3 }, { mime: "application/vnd.openxmlformats-officedocument.presentationml.presentation" }],
    [{ path: "/d/x", name: "", bytes: 1 }, { name: "file", mime: "application/octet-stream" }],
    [{ path: "/d/a.weird", name: "a.weird", bytes: 1 }, { mime: "application/octet-stream" }],
    [{ path: "/d/.png", name: ".png", bytes: 1 }, { mime: "application/octet-stream" }],
  ])("an attachment pick %#", async (answer, expected) => {
    backend.answer("pick_file", answer);
    expect(await make().attachments.pick()).toMatchObject(expected);
  });

  it("an attachment goes with the recording account's token and answers its status", async () => {
    store.adoptSession({ token: TOKEN, user: { id: "u1" } });
    backend.answer("upload_attachment", { status: 201 });
    const p = make();
    const file = { data: "/d/a.png", name: "a.png", mime: "image/png" };
    expect(await p.attachments.send({ recordingId: "m1", attachmentId: "a1", file, at: 12, origin: "picker" })).toEqual({ status: 201 });
    await p.attachments.send({ recordingId: "m1", attachmentId: "a2", file, origin: "picker" });
    expect(backend.calls("upload_attachment").map((c) => c.args.req)).toEqual([
      { apiBase: API, token: TOKEN, recordingId: "m1", attachmentId: "a1", path: "/d/a.png", name: "a.png", mime: "image/png", atSec: 12, origin: "picker" },
      { apiBase: API, token: TOKEN, recordingId: "m1", attachmentId: "a2", path: "/d/a.png", name: "a.png", mime: "image/png", atSec: null, origin: "picker" },
    ]);
  });
});

// ---- sign-in and account doors ----

describe("sign-in and account links", () => {
  it("signIn names the device by the UTC date, adopts the session and answers the adopted count", async () => {
    // 23:30 UTC on 16 December is already 17 December in Sofia.
    const zone = process.env.TZ;
    process.env.TZ = "Europe/Sofia";
    clock = Date.UTC(2026, 11, 16, 23, 30);
    expect(new Date(clock).getDate()).toBe(17);
    backend.answer("sign_in", { token: TOKEN, user: { id: "u1", name: "Ann" }, adopted: 2 });
    const p = make();
    expect(await p.signIn("google")).toEqual({ adopted: 2 });
    expect(backend.calls("sign_in")[0]!.args).toEqual({ apiBase: API, deviceName: "Windows · 2026-12-16", provider: "google" });
    expect(store.tokenOrNull()).toBe(TOKEN);
    expect(store.currentUser()).toEqual({ id: "u1", name: "Ann" });
    expect(JSON.parse(localStorage.getItem("vesk.session")!)).toMatchObject({ token: TOKEN });
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it.each([
    [{ adoptedRecordings: 3 }, 3],
    [{ adopted: 0, adoptedRecordings: 3 }, 0],
    [{}, 0],
    [{ adopted: "2" }, 0],
  ])("the adopted count of %j", async (extra, adopted) => {
    backend.answer("sign_in", { token: TOKEN, user: { id: "u1" }, ...extra });
    expect(await make().signIn("apple")).toEqual({ adopted });
  });

  it("an answer without a session is refused and nothing is stored", async () => {
    backend.answer("sign_in", { token: "", user: { id: "u1" } });
    await expect(make().signIn("apple")).rejects.toThrow("the sign-in answer carried no session");
    expect(store.tokenOrNull()).toBeNull();
  });

  it.each([
    [WINDOWS_UA, "Windows"],
    [MAC_UA, "Mac"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Desktop"],
  ])("the device name for %s", (agent, kind) => {
    ua = agent;
    expect(make().deviceName()).toBe(`${kind} · 2026-12-16`);
  });

  it("linkIdentity and connect send the current token and parse the returned query", async () => {
    const p = make();
    await expect(p.linkIdentity("google")).rejects.toThrow("not signed in");
    store.adoptSession({ token: TOKEN, user: { id: "u1" } });
    backend.answer("link_authorize", { query: "?code=abc&state=x%20y" });
    backend.answer("calendar_authorize", { query: "linked=1&email=a%40b.c" });
    expect(await p.linkIdentity("google")).toEqual({ code: "abc", state: "x y" });
    expect(await p.connect("microsoft", "a@b.c", undefined, { kind: "mailbox", want: "send" })).toEqual({ linked: "1", email: "a@b.c" });
    await p.connect("google", null, undefined, { kind: "calendar", want: "send" });
    await p.connect("google");
    expect(backend.calls("link_authorize")[0]!.args).toEqual({ apiBase: API, token: TOKEN, provider: "google" });
    expect(backend.calls("calendar_authorize").map((c) => c.args)).toEqual([
      { apiBase: API, token: TOKEN, provider: "microsoft", hint: "a@b.c", purpose: "mailbox", want: "send" },
      { apiBase: API, token: TOKEN, provider: "google", hint: null, purpose: "calendar", want: null },
      { apiBase: API, token: TOKEN, provider: "google", hint: null, purpose: null, want: null },
    ]);
  });
});

// ---- notices and the sources cache ----

describe("notices, offers and the sources cache", () => {
  it("askNotice posts nothing while the window is in front on that conversation", async () => {
    const p = make();
    setHook("openConversation", () => "c1");
    backend.answer("offer_state", { front: true, recording: false });
    backend.answer("post_ask_notice", true);
    expect(await p.askNotice("c1", { title: "T", body: "B" })).toBeNull();
    expect(backend.calls("post_ask_notice")).toHaveLength(0);
    // Another conversation, window in front: posted, no attention asked.
    expect(await p.askNotice("c2", { title: "T", body: "B" })).toBe(true);
    expect(backend.calls("plugin:window|request_user_attention")).toHaveLength(0);
    // Not in front (the state failing counts so) and the post failing: false, attention asked.
    backend.fail("offer_state", "no window");
    backend.fail("post_ask_notice", "refused");
    expect(await p.askNotice("c1", { title: "T", body: "B" })).toBe(false);
    expect(backend.calls("post_ask_notice").map((c) => c.args)).toEqual([
      { id: "c2", title: "T", body: "B" },
      { id: "c1", title: "T", body: "B" },
    ]);
    expect(backend.calls("plugin:window|request_user_attention").map((c) => c.args)).toEqual([{ label: "main", value: 2 }]);
  });

  it("stillNotice posts with a critical attention request and withdraws with it cleared, failures ignored", async () => {
    backend.fail("post_still_notice", "x");
    backend.fail("plugin:window|request_user_attention", "x");
    const p = make();
    await p.stillNotice({ title: "Still recording", body: "B" });
    await p.stillNotice(null);
    expect(cmds()).toEqual(["post_still_notice", "plugin:window|request_user_attention", "withdraw_still_notice", "plugin:window|request_user_attention"]);
    expect(backend.calls("plugin:window|request_user_attention").map((c) => c.args.value)).toEqual([1, null]);
  });

  it("meeting offers carry the seconds until the offer, fractional", async () => {
    backend.answer("schedule_meeting_offers", []).answer("withdraw_meeting_offers", null);
    const p = make();
    expect(await p.meetingOffers.schedule([{ eventId: "e1", title: "T", subtitle: "S", body: "B", at: clock + 90500 }])).toEqual([]);
    await p.meetingOffers.withdraw(new Set(["e1", "e2"]));
    expect(backend.calls("schedule_meeting_offers")[0]!.args).toEqual({
      offers: [{ eventId: "e1", title: "T", subtitle: "S", body: "B", after: 90.5 }],
    });
    expect(backend.calls("withdraw_meeting_offers")[0]!.args).toEqual({ eventIds: ["e1", "e2"] });
  });

  it("an older-started list answering last does not replace a newer one", async () => {
    const answers: ((value: unknown) => void)[] = [];
    backend.answer("plugin:capture|list_sources", () => new Promise((resolve) => answers.push(resolve)));
    const p = make();
    const older = p.listSources();
    clock += 1000;
    const newer = p.listSources();
    await settle();
    expect(answers).toHaveLength(2);
    answers[1]!([{ id: "s2", name: "Zoom", meetingApp: true, micOpen: true }]);
    await newer;
    answers[0]!([{ id: "s1", name: "Slack", meetingApp: true, micOpen: true }]);
    await older;
    expect(p.callApp()).toBe("Zoom");
    expect(p.inCall()).toEqual({ on: true, atMs: clock });
  });

  it("callApp answers within 12 s of the list and not after", async () => {
    backend.answer("plugin:capture|list_sources", [
      { id: "s1", name: "Chrome", meetingApp: true, micOpen: false },
      { id: "s2", name: "Zoom", meetingApp: true, micOpen: true },
      { id: "s3", name: "Recorder", meetingApp: false, micOpen: true },
    ]);
    const p = make();
    expect(p.callApp()).toBeNull();
    expect(p.inCall()).toBeNull();
    const listed = clock;
    await p.listSources();
    clock = listed + 11900;
    expect(p.callApp()).toBe("Zoom");
    p.offerSource("s1");
    expect(p.callApp()).toBe("Chrome");
    p.offerSource("s3");
    expect(p.callApp()).toBe("Zoom");
    clock = listed + 12100;
    expect(p.callApp()).toBeNull();
    expect(p.inCall()).toEqual({ on: true, atMs: listed });
  });

  it("a start clears the offered source", async () => {
    backend.answer("plugin:capture|list_sources", [
      { id: "s1", name: "Chrome", meetingApp: true, micOpen: false },
      { id: "s2", name: "Zoom", meetingApp: true, micOpen: false },
    ]);
    backend.answer("plugin:capture|start_capture", { path: "/r/x.ogg", devices: {} });
    const p = make();
    await p.listSources();
    p.offerSource("s1");
    expect(p.callApp()).toBe("Chrome");
    await p.recorder.start(null);
    expect(p.callApp()).toBeNull();
  });
});

// ---- text, links and the rest ----

describe("text, links and replayed events", () => {
  it("save, open, the scheme question and the clipboard", async () => {
    backend.answer("save_text", (args: Record<string, unknown>) => args.name === "yes.txt");
    backend.answer("plugin:opener|open_url", null);
    backend.fail("opens_scheme", "registry closed");
    const p = make();
    expect(await p.save("yes.txt", "t")).toBe("saved");
    expect(await p.save("no.txt", "t")).toBe("cancelled");
    await p.openExternal("https://example.test/a");
    expect(backend.calls("plugin:opener|open_url")[0]!.args).toEqual({ url: "https://example.test/a" });
    expect(await p.opensScheme("didire")).toBeNull();
    await expect(p.preparePlayback()).resolves.toBeUndefined();
    // jsdom has neither clipboard writing nor a copy command that works.
    await expect(p.copy("hello")).rejects.toThrow("this browser would not take the text");
    expect(document.querySelector("textarea")).toBeNull();
  });

  it("speak under automation is silenced at once and plays nothing", async () => {
    const p = make({ webdriver: () => true });
    expect(await p.speak({ audio: "AAAA", mime: "audio/wav" })).toEqual({ silenced: true });
  });

  it("upload progress reaches the hook; replayed events reach their handler once", async () => {
    const reach: unknown[] = [];
    setHook("uploadReach", (r) => void reach.push(r));
    const p = make();
    await settle();
    backend.emit("vesk://upload-reach", { recordingId: "m1", sent: 5, total: 10 });
    await settle();
    expect(reach).toEqual([{ recordingId: "m1", sent: 5, total: 10 }]);

    backend.emitEarly("vesk://second-copy", "first");
    const heard: unknown[] = [];
    await p.listenWithReplay("vesk://second-copy", (payload) => void heard.push(payload));
    backend.emitEarly("vesk://second-copy", "second");
    await settle();
    expect(heard).toEqual(["first", "second"]);
  });
});
