// Dictation arming and the trigger preferences over the in-page fake back end, against the fake
// account server over real HTTP. The arming's timers run on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../core/index";
import { emit } from "../event/index";
import { apiRequest } from "../main/api";
import { DictationArming, DEVICE_PATH, TAKE_REFUSED } from "../main/dictation/arming";
import type { SessionStore } from "../main/session";
import {
  DICTATE_MOUSE_KEY,
  DICTATE_QUOTE_KEY,
  DICTATE_TICK_KEY,
  readQuote,
  readTick,
  readTriggers,
  writeTick,
  writeTriggers,
  type Triggers,
} from "../trigger-key/index";
import type { FakeAccountServer } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { dictationGround, pause, until, type Reported, type Tracked } from "./fixtures/dictation";
import type { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let backend: FakeBackend;
let timers: FakeTimers;
let session: SessionStore;
let arming: DictationArming;
let events: Tracked[];
let reports: Reported[];
let told: boolean[];

const ground = dictationGround();

const calls = (cmd: string) => backend.calls(cmd).map((c) => c.args);
const emitted = (event: string) => calls("plugin:event|emit").filter((a) => a.event === event).map((a) => a.payload);
const reportsPut = () => server.calls(`PUT ${DEVICE_PATH}`).map((r) => r.json as Record<string, unknown>);

beforeEach(async () => {
  ({ server, backend, timers, session, events, reports } = ground);
  told = [];
  server.route(`GET ${DEVICE_PATH}`, { json: {} });
  server.route(`PUT ${DEVICE_PATH}`, { json: {} });
  backend
    .answer("dictate_arm", true)
    .answer("dictate_triggers", null)
    .answer("dictate_tick", null)
    .answer("dictation_quote", true)
    .answer("dictate_permitted", true)
    .answer("dictation_set_owner", null)
    .answer("dictate_mics", { default: "Desk Mic", devices: ["Desk Mic", "Headset"] });
  arming = new DictationArming({
    invoke: (cmd, args) => invoke(cmd, args),
    emit: (event, payload) => emit(event, payload),
    request: (path, init) => apiRequest(path, init),
    track: ground.track,
    reportFailure: ground.reportFailure,
    userId: () => session.currentUser()?.id ?? null,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    reportAvailability: (available) => void told.push(available),
  });
  arming.setSurface("windows");
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function armed(): Promise<void> {
  arming.follow(true);
  await until(() => arming.isArmed() && !arming.isBusy(), "armed");
}

describe("trigger storage", () => {
  it.each<[string, string | null, Triggers]>([
    ["nothing stored", null, { fn: true, mice: [] }],
    ["no trigger at all keeps the chord", JSON.stringify({ fn: false, mice: [] }), { fn: true, mice: [] }],
    ["codes cleaned and sorted", JSON.stringify({ fn: false, mice: [3, 3, 70, 2] }), { fn: false, mice: [2, 3] }],
    ["a bare side button of an earlier build", "4", { fn: true, mice: [4] }],
    ["a bare left button is no trigger", "1", { fn: true, mice: [] }],
    ["fractions, text and 64 dropped", JSON.stringify({ fn: true, mice: [2.5, "3", 64, 63] }), { fn: true, mice: [63] }],
    ["unreadable", "{fn:", { fn: true, mice: [] }],
  ])("%s", (_name, stored, read) => {
    if (stored !== null) localStorage.setItem(DICTATE_MOUSE_KEY, stored);
    expect(readTriggers()).toEqual(read);
  });

  it("switching the chord off with no mouse button is refused and stores nothing", () => {
    localStorage.setItem(DICTATE_MOUSE_KEY, JSON.stringify({ fn: true, mice: [] }));
    expect(writeTriggers({ fn: false, mice: [1, 99] })).toBe(false);
    expect(localStorage.getItem(DICTATE_MOUSE_KEY)).toBe(JSON.stringify({ fn: true, mice: [] }));
    expect(writeTriggers({ fn: false, mice: [4, 2, 4] })).toBe(true);
    expect(JSON.parse(localStorage.getItem(DICTATE_MOUSE_KEY)!)).toEqual({ fn: false, mice: [2, 4] });
  });

  it("tick and quote flags: stored as their markers, removed otherwise", () => {
    expect([readTick(), readQuote()]).toEqual([false, true]);
    expect(writeTick(true)).toBe(true);
    expect(localStorage.getItem(DICTATE_TICK_KEY)).toBe("1");
    expect(writeTick(false)).toBe(true);
    expect(localStorage.getItem(DICTATE_TICK_KEY)).toBeNull();
  });

  it("a storage that refuses answers false", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(writeTriggers({ fn: true, mice: [3] })).toBe(false);
    expect(writeTick(true)).toBe(false);
    expect(readTriggers()).toEqual({ fn: true, mice: [] });
  });
});

describe("arming", () => {
  it("arms in order: pick-up, language and microphone, arm, triggers, tick, quote; owner named", async () => {
    localStorage.setItem(DICTATE_MOUSE_KEY, JSON.stringify({ fn: true, mice: [3] }));
    localStorage.setItem(DICTATE_TICK_KEY, "1");
    localStorage.setItem("vesk.dictation.lang", "de");
    await armed();
    expect(told).toEqual([true]);
    expect(calls("dictation_set_owner")).toEqual([{ user: "u1" }]);
    expect(calls("dictate_arm")).toEqual([{ on: true }]);
    expect(calls("dictate_triggers")).toEqual([{ fnOn: true, mice: [3] }]);
    expect(calls("dictate_tick")).toEqual([{ on: true }]);
    expect(calls("dictation_quote").at(-1)).toEqual({ on: true });
    expect(emitted("vesk://pill-language")).toEqual([{ code: "de" }]);
    expect(emitted("vesk://pill-mic")).toEqual([{ name: null }]);
    const order = backend.invokes.map((i) => (i.cmd === "plugin:event|emit" ? String(i.args.event) : i.cmd));
    const at = (name: string) => order.lastIndexOf(name);
    expect(at("vesk://pill-mic")).toBeLessThan(at("dictate_arm"));
    expect(at("dictate_arm")).toBeLessThan(at("dictate_triggers"));
    expect(at("dictate_triggers")).toBeLessThan(at("dictate_tick"));
    expect(at("dictate_tick")).toBeLessThan(at("dictation_quote"));
    expect(server.calls(`GET ${DEVICE_PATH}`)).toHaveLength(1);
    expect(events).toContainEqual({ event: "dictation_armed", props: { fn_heard: true } });
  });

  it("off, on, off, on quickly: one dictate_arm at a time, ends armed", async () => {
    await armed();
    let inFlight = 0;
    let most = 0;
    backend.answer("dictate_arm", async () => {
      most = Math.max(most, ++inFlight);
      await pause(15);
      inFlight--;
      return true;
    });
    for (const on of [false, true, false, true]) arming.follow(on);
    await until(() => !arming.isBusy() && arming.isArmed() && calls("dictate_arm").length >= 3, "armed again");
    await pause();
    expect(most).toBe(1);
    expect(calls("dictate_arm").map((a) => a.on)).toEqual([true, false, true]);
    expect(calls("dictation_set_owner").map((a) => a.user)).toEqual(["u1", null, "u1", null, "u1"]);
  });

  it("a pick-up that never answers delays the arming by 3000 ms only", async () => {
    server.fault(`GET ${DEVICE_PATH}`, { hang: true }, "always");
    arming.follow(true);
    await until(() => server.calls(`GET ${DEVICE_PATH}`).length === 1, "the pick-up");
    await pause();
    expect(calls("dictate_arm")).toEqual([]);
    timers.advance(2999);
    await pause();
    expect(calls("dictate_arm")).toEqual([]);
    timers.advance(1);
    await until(() => arming.isArmed(), "armed");
    expect(reports.filter((r) => r.kind !== "dictation_device_report")).toEqual([]);
  });

  it("a failing dictate_arm is reported and the next availability change tries again", async () => {
    backend.fail("dictate_arm", "hook refused");
    arming.follow(true);
    await until(() => reports.some((r) => r.kind === "dictation_arm"), "the report");
    expect(reports.find((r) => r.kind === "dictation_arm")!.props).toEqual({ on: true });
    expect(arming.isArmed()).toBe(false);
    backend.answer("dictate_arm", true);
    arming.follow(true);
    await until(() => arming.isArmed(), "armed");
  });

  it("focus with the triggers not permitted re-checks, and re-arms when they now are", async () => {
    backend.answer("dictate_arm", false);
    await armed();
    expect(arming.readPermitted()).toBe(false);
    const heard: (boolean | null)[] = [];
    arming.onPermitted((p) => heard.push(p));
    backend.answer("dictate_arm", true);
    arming.focused();
    await until(() => calls("dictate_arm").length === 3 && !arming.isBusy(), "re-armed");
    expect(calls("dictate_permitted")).toHaveLength(1);
    expect(calls("dictate_arm").map((a) => a.on)).toEqual([true, false, true]);
    expect(arming.readPermitted()).toBe(true);
    expect(heard.at(-1)).toBe(true);
  });
});

describe("report and pick-up", () => {
  it("a wanted change is stored, applied, announced, then reported with took", async () => {
    await armed();
    const before = calls("dictate_triggers").length;
    server.route(`GET ${DEVICE_PATH}`, {
      json: { wanted: { key: false, mice: [3, 2], tick: true, quote: false, lang: "fr", mic: "Headset" }, wantedAt: 1765000000000 },
    });
    const put = reportsPut().length;
    await arming.pickUp();
    expect(JSON.parse(localStorage.getItem(DICTATE_MOUSE_KEY)!)).toEqual({ fn: false, mice: [2, 3] });
    expect(localStorage.getItem(DICTATE_TICK_KEY)).toBe("1");
    expect(localStorage.getItem(DICTATE_QUOTE_KEY)).toBe("0");
    expect(localStorage.getItem("vesk.dictation.lang")).toBe("fr");
    expect(localStorage.getItem("vesk.dictation.mic")).toBe("Headset");
    expect(calls("dictate_triggers").slice(before)).toEqual([{ fnOn: false, mice: [2, 3] }]);
    expect(calls("dictate_tick").at(-1)).toEqual({ on: true });
    expect(calls("dictation_quote").at(-1)).toEqual({ on: false });
    expect(emitted("vesk://pill-language").at(-1)).toEqual({ code: "fr" });
    expect(emitted("vesk://pill-mic").at(-1)).toEqual({ name: "Headset" });
    expect(events).toContainEqual({ event: "dictation_device_change_applied", props: { landed: true } });
    expect(reportsPut().slice(put)).toEqual([
      { surface: "windows", key: false, mice: [2, 3], mic: "Headset", lang: "fr", tick: true, mics: ["Desk Mic", "Headset"], took: 1765000000000 },
    ]);
  });

  it("a storage refusing one key: dictation_device_take and took null", async () => {
    await armed();
    server.route(`GET ${DEVICE_PATH}`, { json: { wanted: { key: true, mice: [], tick: true, lang: "en", mic: null }, wantedAt: 99 } });
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === DICTATE_TICK_KEY) throw new DOMException("full", "QuotaExceededError");
      setItem.call(this, key, value);
    });
    const put = reportsPut().length;
    await arming.pickUp();
    expect(reports.filter((r) => r.kind === "dictation_device_take").map((r) => r.text)).toEqual([TAKE_REFUSED]);
    expect(events).toContainEqual({ event: "dictation_device_change_applied", props: { landed: false } });
    expect(reportsPut().slice(put).map((r) => r.took)).toEqual([null]);
  });

  it("an answer without a wanted change sends a plain report; an answer for an earlier user is dropped", async () => {
    await armed();
    const put = reportsPut().length;
    await arming.pickUp();
    expect(reportsPut().slice(put).map((r) => r.took)).toEqual([null]);
    server.route(`GET ${DEVICE_PATH}`, () => {
      session.adoptSession({ token: "tok_u2_0123456789", user: { id: "u2" } });
      return { json: { wanted: { key: true, tick: true }, wantedAt: 5 } };
    });
    await arming.pickUp();
    expect(localStorage.getItem(DICTATE_TICK_KEY)).toBeNull();
    expect(reportsPut()).toHaveLength(put + 1);
  });

  it("signed out: neither a report nor a pick-up", async () => {
    session.signOut();
    await arming.reportNow();
    await arming.pickUp();
    expect(server.requests.filter((r) => r.path === DEVICE_PATH)).toEqual([]);
  });

  it.each([
    ["vesk.dictation.lang", 1],
    ["vesk.desktop.dictate.mouse", 1],
    ["vesk.theme", 0],
    [null, 0],
  ])("another page changes %s: %i report", async (key, count) => {
    arming.storageChanged(key);
    if (count > 0) await until(() => reportsPut().length === count, "the report");
    await pause(80);
    expect(reportsPut()).toHaveLength(count);
  });
});
