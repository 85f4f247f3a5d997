// The direct build's update flow over the in-page fake back end, on vitest's fake clock: a
// scripted updater whose handles are counted as they are closed, a recorder that runs or not,
// and the bar the user reads.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke } from "../core/index";
import { listenWithReplay } from "../main/replay";
import { BEHIND_KEY, UpdateFlow, probeAddress } from "../main/update";
import { createUpdateBar } from "../main/update-bar";
import { FakeBackend } from "./harness/backend";

const START = Date.parse("2026-03-04T10:00:00Z");
const HOUR = 3_600_000;
const RUNNING = "0.2.247";

interface World {
  backend: FakeBackend;
  flow: UpdateFlow;
  events: Array<[string, Record<string, unknown>]>;
  reports: Array<[string, string, Record<string, unknown>]>;
  recording: boolean;
  /** What the next checks find: a version, null for none, or an Error to fail with. */
  finds: Array<string | null | Error>;
  installFails: string | null;
  blocked: unknown;
  /** Every rid the updater handed out. */
  handed: number[];
}

let world: World;

function installBackend(): FakeBackend {
  const made = new FakeBackend();
  const transport: { postMessage: (text: string) => void; receive?: ((text: string) => void) | null } = {
    postMessage: (text) => made.receive("main", text),
    receive: null,
  };
  made.attach("main", (text) => queueMicrotask(() => transport.receive?.(text)));
  window.__VESK_IPC__ = transport;
  return made;
}

function setup(): World {
  const backend = installBackend();
  const w: World = {
    backend,
    flow: null as unknown as UpdateFlow,
    events: [],
    reports: [],
    recording: false,
    finds: [],
    installFails: null,
    blocked: null,
    handed: [],
  };
  let rid = 1;
  backend
    .answer("plugin:capture|capture_status", () => ({ recording: w.recording }))
    .answer("plugin:updater|check", () => {
      const next = w.finds.length > 1 ? w.finds.shift()! : (w.finds[0] ?? null);
      if (next instanceof Error) throw next.message;
      if (next === null) return null;
      const given = rid++;
      w.handed.push(given);
      return { rid: given, version: next, currentVersion: RUNNING, date: null, body: "", rawJson: {} };
    })
    .answer("plugin:updater|download", (args: Record<string, unknown>) => 1000 + Number(args.rid))
    .answer("plugin:updater|install", () => {
      if (w.installFails) throw w.installFails;
      return null;
    })
    .answer("plugin:resources|close", null)
    .answer("plugin:app|version", RUNNING)
    .answer("update_blocked", () => w.blocked)
    .answer("set_update_armed", null)
    .answer("request_update_install", true)
    .answer("request_idle_install", null)
    .answer("update_install_running", null)
    .answer("request_quit", null)
    .answer("show_window", null)
    .answer("update_probe", "answered 404");
  document.body.replaceChildren();
  w.flow = new UpdateFlow({
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listenWithReplay(event, handler),
    channel: () => new Channel(),
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    storage: () => localStorage,
    track: (event, properties = {}) => void w.events.push([event, properties]),
    reportFailure: (kind, error, properties = {}) => void w.reports.push([kind, typeof error === "string" ? error : String((error as Error).message ?? error), properties]),
    flush: async () => {},
    recorderStatus: () => invoke("plugin:capture|capture_status"),
    online: () => true,
    bar: createUpdateBar(() => document.body),
    surface: "windows",
    build: "0.2.247-dbdc0790",
  });
  return w;
}

const run = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const calls = (cmd: string) => world.backend.calls(cmd);
const closed = () => calls("plugin:resources|close").map((c) => c.args.rid);
const barText = () => document.querySelector(".update-bar:not([hidden]) .ub-text")?.textContent ?? null;
const goButton = () => document.querySelector<HTMLButtonElement>(".update-bar .ub-go:not([hidden])");
const named = (event: string) => world.events.filter(([e]) => e === event).map(([, p]) => p);

/** Every handle the updater handed out is closed, except the ones the flow still holds. */
function expectAllClosedBut(...held: number[]): void {
  const updateRids = closed().filter((rid) => typeof rid === "number" && rid < 1000);
  expect(new Set(updateRids)).toEqual(new Set(world.handed.filter((rid) => !held.includes(rid))));
}

async function startAndArm(version = "0.2.248"): Promise<void> {
  world.finds = [version, null];
  await world.flow.start();
  await run(8000);
  expect(barText()).toBe(`Ready. Install ${version} now? Vesk will close and open again.`);
}

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  localStorage.clear();
  world = setup();
});

afterEach(() => {
  world.flow.stop();
  vi.useRealTimers();
});

describe("finding and arming", () => {
  it("an update found while recording downloads only once the 15 s poll sees the end, then offers Install now", async () => {
    world.recording = true;
    world.finds = ["0.2.248", null];
    await world.flow.start();
    await run(8000);
    expect(calls("plugin:updater|check")).toHaveLength(1);
    expect(named("desktop_update_deferred")).toEqual([{ version: "0.2.248", from: RUNNING, at: "download", where: "launch" }]);
    await run(15_000);
    expect(calls("plugin:updater|download")).toHaveLength(0);
    world.recording = false;
    await run(15_000);
    expect(calls("plugin:updater|download")).toHaveLength(1);
    expect(calls("plugin:updater|check")).toHaveLength(1);
    expect(goButton()?.textContent).toBe("Install now");
    expect(barText()).toBe("Ready. Install 0.2.248 now? Vesk will close and open again.");
    expect(named("desktop_update_armed")).toMatchObject([{ version: "0.2.248", where: "launch", waited: true }]);
    expect(calls("set_update_armed").map((c) => c.args)).toEqual([{ armed: true }]);
    expectAllClosedBut(1);
  });

  it("pressing Install now while recording defers the update and says the question comes back", async () => {
    await startAndArm();
    world.recording = true;
    goButton()!.click();
    await run(0);
    expect(calls("request_update_install")).toHaveLength(0);
    expect(barText()).toBe("Vesk will ask again as soon as the recording ends.");
    expect(calls("set_update_armed").map((c) => c.args)).toEqual([{ armed: true }, { armed: false }]);
    expect(named("desktop_update_deferred")).toEqual([{ version: "0.2.248", from: RUNNING, at: "install", where: "launch" }]);
    // After the recording the same download is offered again, without a new check or download.
    world.recording = false;
    await run(15_000);
    expect(goButton()?.textContent).toBe("Install now");
    expect(calls("plugin:updater|check")).toHaveLength(1);
    expect(calls("plugin:updater|download")).toHaveLength(1);
    expectAllClosedBut(1);
  });

  it("a check that finds the version already armed closes the new handle and changes nothing", async () => {
    await startAndArm();
    world.finds = ["0.2.248"];
    await run(2 * HOUR);
    expect(calls("plugin:updater|check")).toHaveLength(2);
    expect(closed()).toEqual([2]);
    expect(calls("plugin:updater|download")).toHaveLength(1);
    expect(named("desktop_update_armed")).toHaveLength(1);
  });

  it("a newer version replaces the armed one, which is closed with its download", async () => {
    await startAndArm();
    world.finds = ["0.2.249", null];
    await run(2 * HOUR);
    expect(closed()).toEqual([1001, 1]);
    expect(barText()).toBe("Ready. Install 0.2.249 now? Vesk will close and open again.");
  });

  it.each([
    {
      name: "the back end blocks it",
      blocked: "bundle is read-only",
      fails: null,
      text: "Vesk could not install 0.2.248 by itself. Quit Vesk, then download 0.2.248 from the Vesk website and run its installer.",
    },
    { name: "the download fails", blocked: null, fails: "download broke", text: null },
  ])("when $name, the handle is closed and nothing is armed", async ({ blocked, fails, text }) => {
    world.blocked = blocked;
    if (fails) world.backend.fail("plugin:updater|download", fails);
    world.finds = ["0.2.248", null];
    await world.flow.start();
    await run(8000);
    expectAllClosedBut();
    expect(calls("set_update_armed")).toHaveLength(0);
    expect(barText()).toBe(text);
    if (blocked) expect(named("desktop_update_blocked")).toEqual([{ why: blocked, where: "launch", version: "0.2.248" }]);
    if (fails) expect(world.reports.map(([kind]) => kind)).toEqual(["update_install"]);
  });
});

describe("the minute tick", () => {
  it.each([
    { name: "ticks on time", sleep: false, where: "periodic" },
    { name: "a tick 4 minutes after the one before", sleep: true, where: "wake" },
  ])("$name, 2 h after the last check, checks with where $where", async ({ sleep, where }) => {
    await world.flow.start();
    await run(8000);
    await run(2 * HOUR - 4 * 60_000);
    expect(named("desktop_update_checked").map((p) => p.where)).toEqual(["launch"]);
    // Asleep for three minutes: the next tick comes four minutes after the one before.
    if (sleep) vi.setSystemTime(Date.now() + 3 * 60_000);
    await run(sleep ? 60_000 : 4 * 60_000);
    expect(named("desktop_update_checked").map((p) => p.where)).toEqual(["launch", where]);
  });

  it("an update armed for 25 h is reported stuck once, with hours 25, and not again for 24 h", async () => {
    localStorage.setItem(BEHIND_KEY, JSON.stringify({ running: RUNNING, since: START - 25 * HOUR + 8000, told: 0 }));
    world.finds = ["0.2.248"];
    await world.flow.start();
    await run(8000);
    const stuck = () => world.reports.filter(([kind]) => kind === "update_stuck");
    expect(stuck()).toEqual([["update_stuck", "an update has waited 25 h to install", { version: "0.2.248", hours: 25, where: "launch" }]]);
    await run(24 * HOUR - 60_000);
    expect(calls("plugin:updater|check").length).toBeGreaterThan(10);
    expect(stuck()).toHaveLength(1);
    await run(2 * HOUR);
    expect(stuck().map(([, , p]) => p.hours)).toEqual([25, 49]);
  });

  it("an update found with a new running version forgets the stuck record", async () => {
    localStorage.setItem(BEHIND_KEY, JSON.stringify({ running: "0.2.200", since: START - 30 * HOUR, told: 0 }));
    world.finds = [null];
    await world.flow.start();
    await run(8000);
    expect(localStorage.getItem(BEHIND_KEY)).toBeNull();
    expect(world.reports).toEqual([]);
  });

  it("asks for an idle install each minute until the idle install fails, then never again", async () => {
    await startAndArm();
    await run(2 * 60_000);
    expect(calls("request_idle_install").map((c) => c.args)).toEqual([{ version: "0.2.248" }, { version: "0.2.248" }]);
    world.installFails = "the installer refused";
    world.backend.emit("vesk://install-update", "idle");
    await run(0);
    expect(calls("plugin:updater|install").map((c) => c.args)).toEqual([{ updateRid: 1, bytesRid: 1001, restartAfterInstall: true }]);
    expect(calls("update_install_running").map((c) => c.args)).toEqual([{ running: true }, { running: false }]);
    expect(calls("set_update_armed").map((c) => c.args)).toEqual([{ armed: true }, { armed: false }, { armed: true }]);
    await run(5 * 60_000);
    expect(calls("request_idle_install")).toHaveLength(2);
    expectAllClosedBut(1);
  });
});

describe("installs the back end asks for", () => {
  it("a quit with an armed update installs it to stay shut; without one, the quit goes on", async () => {
    await startAndArm();
    world.backend.emit("vesk://install-update", "quit");
    await run(0);
    expect(calls("plugin:updater|install").map((c) => c.args.restartAfterInstall)).toEqual([false]);
    expect(named("desktop_update_installing")).toMatchObject([{ version: "0.2.248", from: RUNNING, door: "quit", comesBack: false }]);
    world.backend.emit("vesk://install-update", "quit");
    await run(0);
    expect(calls("request_quit")).toHaveLength(1);
    world.backend.emit("vesk://install-update", "press");
    await run(0);
    expect(calls("update_install_running").map((c) => c.args)).toEqual([{ running: true }, { running: false }]);
  });

  it("a failed install after a quit closes the handle, tells the user and quits", async () => {
    await startAndArm();
    world.installFails = "nope";
    world.backend.emit("vesk://install-update", "quit");
    await run(0);
    expect(barText()).toBe("The update did not go through. Try again later.");
    expect(calls("request_quit")).toHaveLength(1);
    expectAllClosedBut();
  });

  it.each([
    { name: "would not start", fails: "the installer would not start: %1 is not a valid Win32 application. (193)", quits: true },
    { name: "ended with an error code", fails: "the installer ended with error code 2", quits: true },
    { name: "was cancelled", fails: "the installer was cancelled", quits: false },
  ])("an installer that $name after Install now", async ({ fails, quits }) => {
    await startAndArm();
    goButton()!.click();
    await run(0);
    world.installFails = fails;
    world.backend.emit("vesk://install-update", "press");
    await run(0);
    if (quits) {
      // The user installs by hand: the bar says how, and its button quits.
      expect(barText()).toBe("Vesk could not install 0.2.248 by itself. Quit Vesk, then download 0.2.248 from the Vesk website and run its installer.");
      expect(goButton()?.textContent).toBe("Quit");
      goButton()!.click();
      await run(0);
      expect(calls("request_quit")).toHaveLength(1);
    } else {
      expect(barText()).toBe("The update did not go through. Try again later.");
      expect(goButton()?.textContent).toBe("Install now");
    }
    expect(world.reports.map(([kind]) => kind)).toEqual(["update_install"]);
  });

  it("a failed install after Install now offers it again with the failure", async () => {
    await startAndArm();
    goButton()!.click();
    await run(0);
    expect(calls("request_update_install")).toHaveLength(1);
    world.installFails = "nope";
    world.backend.emit("vesk://install-update", "press");
    await run(0);
    expect(barText()).toBe("The update did not go through. Try again later.");
    expect(goButton()?.textContent).toBe("Install now");
  });
});

describe("the tray's Check for Updates…", () => {
  it("offers a found update, downloads it aloud on Update now and arms it", async () => {
    await world.flow.start();
    world.finds = ["0.2.248", null];
    world.backend.emit("vesk://check-updates", null);
    await run(0);
    expect(calls("show_window")).toHaveLength(1);
    expect(barText()).toBe("A new version is available: 0.2.248.");
    expect(goButton()?.textContent).toBe("Update now");
    goButton()!.click();
    await run(0);
    expect(barText()).toBe("Ready. Install 0.2.248 now? Vesk will close and open again.");
    expect(named("desktop_update_armed")).toMatchObject([{ where: "menu" }]);
  });

  it("says the version is current when nothing is found, and the server is unreachable when the check fails", async () => {
    await world.flow.start();
    world.finds = [null];
    world.backend.emit("vesk://check-updates", null);
    await run(0);
    expect(barText()).toBe("Vesk is up to date (0.2.247).");
    world.finds = [new Error("offline")];
    world.backend.emit("vesk://check-updates", null);
    await run(0);
    expect(barText()).toBe("Vesk could not reach the server. Try again later.");
    expect(world.reports.map(([kind]) => kind)).toEqual(["update_check"]);
  });

  it("the bar's ✕ hides it and its height falls to 0", async () => {
    await startAndArm();
    const close = document.querySelector<HTMLButtonElement>(".update-bar .ub-no")!;
    expect(close.textContent).toBe("✕");
    expect(close.getAttribute("aria-label")).toBe("Dismiss");
    close.click();
    expect(barText()).toBeNull();
    expect(document.documentElement.style.getPropertyValue("--update-bar-h")).toBe("0px");
  });
});

describe("the probe of a failed check", () => {
  it.each([
    { text: "error sending request (https://feed/x.json) connection refused", url: "https://feed/x.json" },
    { text: "no route to host (http://feed/x.json)", url: null },
    { text: "timed out", url: null },
  ])("$text → probe $url", async ({ text, url }) => {
    expect(probeAddress(text)).toBe(url);
    world.finds = [new Error(text)];
    await world.flow.start();
    await run(8000);
    expect(calls("update_probe").map((c) => c.args)).toEqual(url ? [{ url }] : []);
    const [report] = world.reports;
    expect(report?.[0]).toBe("update");
    expect(report?.[2]).toEqual(url ? { where: "launch", online: true, why: "answered 404" } : { where: "launch", online: true });
  });
});
