// The navigator in the test's own DOM: address moves and the addresses they replace, the show
// step, the record screen's opening (joined, refused, kept while hidden, reopened once) and the
// landing after a sign-in.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { createRouter, liveRecording, type NavSurroundings, type Router } from "../main/nav";
import { registerScreen, mountOnList } from "../main/screens";
import { memoryKeeper, resetStartSlots, slots, type Address, type OverKeeper, type RecordScreenRequest } from "../main/slots";

interface World {
  router: Router;
  keeper: ReturnType<typeof memoryKeeper>;
  main: HTMLElement;
  events: Array<[string, Record<string, unknown> | undefined]>;
  reports: string[];
  statusAsked: number;
  status: () => Promise<unknown>;
  allDay: () => Promise<unknown>;
  signedIn: boolean;
  width: number;
  stopped: string[];
  built: RecordScreenRequest[];
  over: OverKeeper & { opened: Node[]; closes: number; under: () => Address | null };
}

let w: World;

function setup(): World {
  resetStartSlots();
  const main = document.createElement("main");
  document.body.replaceChildren(main);
  const keeper = memoryKeeper();
  const world = {} as World;
  Object.assign(world, {
    keeper,
    main,
    events: [],
    reports: [],
    statusAsked: 0,
    status: async () => ({ recording: false }),
    allDay: async () => ({ running: false }),
    signedIn: true,
    width: 800,
    stopped: [],
    built: [],
  });
  let overOpen: Address | null = null;
  world.over = {
    opened: [],
    closes: 0,
    isOpen: () => overOpen !== null,
    under: () => overOpen,
    close: () => {
      overOpen = null;
      world.over.closes++;
    },
    open: (screen) => {
      world.over.opened.push(screen.node);
      overOpen = { screen: world.router.current()!.name };
    },
  };
  const around: NavSurroundings = {
    track: (event, properties) => void world.events.push([event, properties]),
    reportFailure: (kind) => void world.reports.push(kind),
    screenName: () => {},
    recorder: () => ({
      status: () => {
        world.statusAsked++;
        return world.status();
      },
    }),
    allDayStatus: () => world.allDay(),
    wakeSpeaker: () => {},
    signedIn: () => world.signedIn,
    now: () => 1_000,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    windowWidth: () => world.width,
    scrollTop: () => 0,
    scrollToTop: () => {},
  };
  slots.recordScreen = (request) => {
    world.built.push(request);
    const node = document.createElement("section");
    node.dataset.screen = "record";
    return { name: "record", node, stop: () => world.stopped.push("record") };
  };
  world.router = createRouter({ frame: { main, setScreen: () => {} }, keeper, over: world.over, slots, around });
  return world;
}

const shown = () => (w.main.firstElementChild as HTMLElement | null)?.dataset.screen ?? null;
const lastReplace = () => [...w.keeper.log].reverse().find(([kind]) => kind === "replace")?.[1] ?? null;

beforeEach(() => {
  w = setup();
});

describe("address moves", () => {
  // The settings screen's own tests hold what it shows; here it only shows which door it was given.
  beforeEach(() => {
    registerScreen("settings", (options) => {
      const node = document.createElement("section");
      node.dataset.screen = "settings";
      if (typeof options.door === "string") node.dataset.door = options.door;
      return { name: "settings", node };
    });
  });

  it.each<{ name: string; address: Address; screen: string; replaced: Address | null; door?: string }>([
    { name: "record with no record screen", address: { screen: "record" }, screen: "meetings", replaced: { screen: "meetings" } },
    { name: "settings with an unknown door", address: { screen: "settings", door: "garden" }, screen: "settings", replaced: { screen: "settings" } },
    { name: "settings with a known door", address: { screen: "settings", door: "privacy" }, screen: "settings", replaced: null, door: "privacy" },
    { name: "an unknown screen", address: { screen: "nowhere" }, screen: "meetings", replaced: { screen: "meetings" } },
    { name: "a meeting", address: { screen: "meeting", id: "m1" }, screen: "meeting", replaced: null },
    { name: "people", address: { screen: "people" }, screen: "people", replaced: null },
  ])("$name → $screen", async ({ address, screen, replaced, door }) => {
    await w.router.moveTo(address);
    expect(shown()).toBe(screen);
    expect(lastReplace()).toEqual(replaced);
    if (door) expect((w.main.firstElementChild as HTMLElement).dataset.door).toBe(door);
  });

  it("record with a record screen shows it again and replaces nothing", async () => {
    await w.router.nav.toRecord();
    await w.router.nav.toList();
    await w.router.moveTo({ screen: "record" });
    expect(shown()).toBe("record");
    expect(lastReplace()).toBeNull();
    expect(w.built).toHaveLength(1);
  });

  it("going back to the screen under the over-screen closes the over-screen only", async () => {
    w.width = 1200;
    await w.router.nav.toList();
    await w.router.nav.toProfile({ door: "about" });
    expect(w.over.opened).toHaveLength(1);
    expect(shown()).toBe("meetings");
    await w.router.moveTo({ screen: "meetings" });
    expect(w.over.isOpen()).toBe(false);
    expect(w.events.filter(([e]) => e === "screen_viewed")).toHaveLength(1);
  });

  it("a signed-out page does not follow addresses", async () => {
    w.signedIn = false;
    await w.router.moveTo({ screen: "people" });
    expect(shown()).toBeNull();
  });
});

describe("showing a screen", () => {
  it("stops the screen it replaces, sends screen_viewed and records the address", async () => {
    const stops: string[] = [];
    registerScreen("people", () => ({ name: "people", node: document.createElement("div"), stop: () => stops.push("people") }));
    await w.router.nav.toPeople();
    await w.router.nav.toPerson("p1");
    expect(stops).toEqual(["people"]);
    expect(w.events.filter(([e]) => e === "screen_viewed").map(([, p]) => p)).toEqual([{ screen: "people" }, { screen: "person" }]);
    expect(w.keeper.log).toEqual([
      ["went", { screen: "people" }],
      ["went", { screen: "person", id: "p1" }],
    ]);
  });

  it("a screen that cannot be built is reported and the current one stays", async () => {
    registerScreen("brief", () => {
      throw new Error("no event");
    });
    await w.router.nav.toList();
    await w.router.nav.toBrief({});
    expect(w.router.current()?.name).toBe("meetings");
    expect(w.reports).toEqual(["screen_build"]);
  });

  it("a screen whose building ends after a newer move is dropped", async () => {
    let finish: () => void = () => {};
    const stops: string[] = [];
    registerScreen("assistant", () => new Promise((resolve) => {
      finish = () => resolve({ name: "assistant", node: document.createElement("div"), stop: () => stops.push("assistant") });
    }));
    const slow = w.router.nav.toAssistant();
    await w.router.nav.toList();
    finish();
    await slow;
    expect(w.router.current()?.name).toBe("meetings");
    expect(stops).toEqual(["assistant"]);
  });

  // Where the registered settings sections show is the settings screen's own test.
  it("the list carries what features mount into its header and aside", async () => {
    const offCard = mountOnList("aside", () => Object.assign(document.createElement("p"), { className: "card-x" }));
    await w.router.nav.toList();
    expect(w.main.querySelector("h1")?.textContent).toBe("Meetings");
    expect(w.main.querySelector(".screen-aside .card-x")).not.toBeNull();
    offCard();
  });
});

describe("opening the record screen", () => {
  it("two quick calls join one opening: one status asked, one screen built", async () => {
    let answer: (value: unknown) => void = () => {};
    w.status = () => new Promise((resolve) => (answer = resolve));
    const first = w.router.nav.toRecord();
    const second = w.router.nav.toRecord();
    answer({ recording: true, meetingId: "m1", startedAt: 500, writtenSec: 3 });
    await Promise.all([first, second]);
    expect(w.statusAsked).toBe(1);
    expect(w.built).toHaveLength(1);
    expect(w.built[0]!.live).toEqual({ meetingId: "m1", startedAt: 500, writtenSec: 3, pendingStop: false, unfiled: false });
    expect(shown()).toBe("record");
  });

  it("is kept while another screen shows, and shown again without a new status", async () => {
    await w.router.nav.toRecord();
    await w.router.nav.toList();
    expect(w.stopped).toEqual([]);
    await w.router.nav.toRecord();
    expect(w.statusAsked).toBe(1);
    expect(shown()).toBe("record");
  });

  it.each([
    { name: "all-day listening runs", allDay: { running: true }, splitRecorder: false, expected: true },
    { name: "all-day listening is stopping", allDay: { running: true, stopping: true }, splitRecorder: false, expected: false },
    { name: "the account says splitRecorder", allDay: { running: false }, splitRecorder: true, expected: true },
  ])("builds the all-day screen when $name: $expected", async ({ allDay, splitRecorder, expected }) => {
    w.allDay = async () => allDay;
    slots.splitRecorder = () => splitRecorder;
    await w.router.nav.toRecord();
    expect(w.built[0]!.allDay).toBe(expected);
  });

  it("a status that never answers is given 1500 ms, and a failing one is reported", async () => {
    vi.useFakeTimers();
    try {
      w.status = () => new Promise(() => {});
      let done = false;
      void w.router.nav.toRecord().then(() => (done = true));
      await vi.advanceTimersByTimeAsync(1499);
      expect(done).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(done).toBe(true);
      expect(w.built[0]!.live).toBeNull();
    } finally {
      vi.useRealTimers();
    }
    w = setup();
    w.status = () => Promise.reject(new Error("capture state lock was poisoned"));
    await w.router.nav.toRecord();
    expect(w.reports).toEqual(["record_status"]);
  });

  it("signed out with nothing recording: refused, and the sign-in screen shown", async () => {
    w.signedIn = false;
    await w.router.nav.toRecord();
    expect(w.built).toHaveLength(0);
    expect(w.events.find(([e]) => e === "record_refused_signed_out")?.[1]).toEqual({ waited_ms: 0, screen: null });
    expect(shown()).toBe("signin");
  });

  it("signed out while a recording runs: the screen is built all the same", async () => {
    w.signedIn = false;
    w.status = async () => ({ recording: true, meetingId: "m1" });
    await w.router.nav.toRecord();
    expect(shown()).toBe("record");
  });

  it("reopens after it ended at most once", async () => {
    await w.router.nav.toRecord();
    const { hooks } = w.built[0]!;
    expect(hooks.showing(w.main.firstElementChild!)).toBe(true);
    hooks.ended();
    hooks.reopen();
    await new Promise((resolve) => setTimeout(resolve, 0));
    hooks.ended();
    hooks.reopen();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(w.built).toHaveLength(2);
  });

  it("the launch hand-over opens the launch gate when a recording runs after all", async () => {
    let gates = 0;
    slots.openLaunchGate = () => void gates++;
    w.status = async () => ({ recording: true });
    w.router.handOver({ meetingId: "parked" });
    await w.router.nav.toRecord();
    expect(gates).toBe(1);
    expect(w.built[0]!.claim).toBeNull();
  });

  it("a hand-over with nothing recording opens the record screen for it, never the all-day screen, and keeps the gate shut", async () => {
    let gates = 0;
    slots.openLaunchGate = () => void gates++;
    w.allDay = async () => ({ running: true });
    w.router.handOver({ meetingId: "parked" });
    await w.router.nav.toRecord();
    expect([gates, w.built[0]!.claim, w.built[0]!.allDay, shown()]).toEqual([0, { meetingId: "parked" }, false, "record"]);
    // Taken once: the next opening has no hand-over left.
    w.built[0]!.hooks.ended();
    await w.router.nav.toList();
    await w.router.nav.toRecord();
    expect([w.built[1]!.claim, w.built[1]!.allDay]).toEqual([null, true]);
  });

  it("a hand-over whose status came after the user moved on builds nothing and opens the gate", async () => {
    let gates = 0;
    slots.openLaunchGate = () => void gates++;
    let answer: (status: unknown) => void = () => {};
    w.status = () => new Promise((resolve) => (answer = resolve));
    w.router.handOver({ meetingId: "parked" });
    const opening = w.router.nav.toRecord();
    await w.router.nav.toList();
    answer({ recording: false });
    await opening;
    expect([gates, w.built.length, shown(), w.router.hasRecordScreen()]).toEqual([1, 0, "meetings", false]);
  });
});

describe("the running recording from the recorder's status", () => {
  it.each([
    { status: { recording: false }, live: null },
    { status: { recording: true, split: true }, live: null },
    { status: { recording: false, pendingStop: true, meetingId: "m2", elapsedSec: 10 }, live: { meetingId: "m2", startedAt: 90_000, writtenSec: 10, pendingStop: true, unfiled: false } },
    { status: "garbage", live: null },
  ])("$status → $live", ({ status, live }) => {
    expect(liveRecording(status, 100_000)).toEqual(live);
  });
});

describe("landing after a sign-in", () => {
  it("shows the list with the adopted count and runs then; the calendar welcome first until it was passed", async () => {
    const lists: unknown[] = [];
    registerScreen("meetings", (options) => {
      lists.push(options.adopted);
      return { name: "meetings", node: document.createElement("div") };
    });
    let then = 0;
    await w.router.land(2, () => void then++);
    expect(lists).toEqual([2]);
    expect(then).toBe(1);

    let go: () => void = () => {};
    let passed = false;
    slots.calendarWelcomePassed = () => passed;
    slots.calendarWelcome = (done) => {
      go = done;
      return { name: "calendar-welcome", node: document.createElement("div") };
    };
    // The list's own gate is not what a sign-in asks.
    slots.calendarWelcomeDue = () => false;
    await w.router.land(0, () => void then++);
    expect(w.router.current()?.name).toBe("calendar-welcome");
    passed = true;
    go();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(then).toBe(2);
    expect(lists).toEqual([2, 0]);

    // Passed already, or landing straight: the list at once.
    await w.router.land(1, () => void then++);
    passed = false;
    await w.router.land(3, () => void then++, true);
    expect(lists).toEqual([2, 0, 1, 3]);
    expect(then).toBe(4);
  });
});
