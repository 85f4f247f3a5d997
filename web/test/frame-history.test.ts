// The page's addresses, the history keeper over a scripted browser history, and the scroll
// restore by row anchors.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { addressOf, parseAddress } from "../main/frame/addresses";
import { captureAnchor, restoreScroll, type Anchor } from "../main/frame/anchors";
import { createHistoryKeeper, SKIP_MS, type BrowserPlace, type HistoryKeeper } from "../main/frame/history";
import type { Address } from "../main/slots";

describe("addresses", () => {
  it.each<[string, Address | null]>([
    ["/meetings/a%2Fb", { screen: "meeting", id: "a/b" }],
    ["/meetings/", { screen: "meetings" }],
    ["/meetings", { screen: "meetings" }],
    ["/app", { screen: "meetings" }],
    ["/app/", { screen: "meetings" }],
    ["/app/x", null],
    ["/record/x", null],
    ["/settings/a/b/c", null],
    ["/people/a/b", null],
    ["/x", null],
    ["/", null],
    ["", null],
    ["/meetings/%E0", null],
    ["/meetings//x", null],
    ["/people/p%20q", { screen: "person", id: "p q" }],
    ["/settings", { screen: "settings" }],
    ["/settings/privacy", { screen: "settings", door: "privacy" }],
    ["/settings/spaces/w1", { screen: "settings", door: "spaces", space: "w1" }],
    ["/settings/dictation/words", { screen: "settings", door: "dictation", dict: "words" }],
    ["/settings/dictation/other", { screen: "settings", door: "dictation" }],
    ["/ask", { screen: "ask" }],
  ])("%s", (path, screen) => {
    expect(parseAddress(path)).toEqual(screen);
  });

  it("writes what it reads back, segments encoded", () => {
    const cases: Address[] = [
      { screen: "meetings" },
      { screen: "meeting", id: "a/b c" },
      { screen: "person", id: "p?1" },
      { screen: "settings", door: "spaces", space: "w/1" },
      { screen: "settings", door: "dictation", dict: "history" },
      { screen: "record" },
      { screen: "assistant" },
    ];
    for (const address of cases) expect(parseAddress(addressOf(address)!)).toEqual(address);
    expect(addressOf({ screen: "brief" })).toBeNull();
    expect(addressOf({ screen: "meeting" })).toBeNull();
  });
});

/** A browser history in memory: entries, the current one, and pops sent in a later task. */
function fakePlace(start = "/app", before: Array<{ state: unknown; path: string }> = []) {
  const entries: Array<{ state: unknown; path: string }> = [...before, { state: null, path: start }];
  let at = before.length;
  const listeners: Array<(state: unknown) => void> = [];
  const calls: string[] = [];
  const travel = (to: number): void => {
    if (to < 0 || to >= entries.length) return;
    at = to;
    setTimeout(() => listeners.forEach((l) => l(entries[at]!.state)), 0);
  };
  const place: BrowserPlace & { entries: typeof entries; at(): number; userBack(): void; userForward(): void; calls: string[]; broken: boolean } = {
    entries,
    calls,
    broken: false,
    at: () => at,
    history: {
      get state() {
        return entries[at]!.state;
      },
      pushState(state: unknown, _t: string, path?: string | URL | null) {
        calls.push("push");
        if (place.broken) throw new Error("SecurityError: too many calls");
        entries.splice(at + 1);
        entries.push({ state: structuredClone(state), path: String(path) });
        at++;
      },
      replaceState(state: unknown, _t: string, path?: string | URL | null) {
        calls.push("replace");
        entries[at] = { state: structuredClone(state), path: String(path) };
      },
      back() {
        calls.push("back");
        travel(at - 1);
      },
    } as BrowserPlace["history"],
    path: () => entries[at]!.path,
    onPop(listener) {
      listeners.push(listener);
      return () => listeners.splice(listeners.indexOf(listener), 1);
    },
    userBack: () => travel(at - 1),
    userForward: () => travel(at + 1),
  };
  return place;
}

interface Keeping {
  keeper: HistoryKeeper;
  place: ReturnType<typeof fakePlace>;
  pops: Array<[Address | null, unknown]>;
  restores: Array<[number, Anchor | null]>;
  moved: Array<[string, string]>;
  failures: unknown[];
  live: boolean;
  now: number;
}

function keeping(start = "/app", before: Array<{ state: unknown; path: string }> = []): Keeping {
  const k = { pops: [], restores: [], moved: [], failures: [], live: false, now: 10_000 } as unknown as Keeping;
  k.place = fakePlace(start, before);
  k.keeper = createHistoryKeeper({
    place: k.place,
    hooks: {
      live: () => k.live,
      over: () => false,
      failed: (error) => void k.failures.push(error),
      moved: (direction, screen) => void k.moved.push([direction, screen]),
    },
    timers: { now: () => k.now, setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as never) },
    random: () => 0.5,
  });
  k.keeper.onPop(
    (screen, from) => void k.pops.push([screen, from]),
    (scroll, anchor) => void k.restores.push([scroll, anchor]),
  );
  return k;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

describe("history keeper", () => {
  let k: Keeping;
  beforeEach(() => {
    k = keeping();
    k.keeper.went({ screen: "meetings" });
    k.keeper.landed();
  });

  it("lands the start on the screen it showed, in one entry of its own", () => {
    expect(k.place.entries).toHaveLength(1);
    expect(k.place.entries[0]).toMatchObject({ path: "/app", state: { vesk: 1, i: 0 } });
  });

  it("an in-page back from a meeting steps the browser back: no new entry, scroll and anchor restored", async () => {
    k.keeper.leaving(640, { key: "m7", at: 12 });
    k.keeper.went({ screen: "meeting", id: "m7" });
    expect(k.place.entries.map((e) => e.path)).toEqual(["/app", "/meetings/m7"]);
    expect(k.place.entries[1]!.state).toMatchObject({ i: 1, back: "/app" });
    k.keeper.went({ screen: "meetings" });
    expect(k.place.calls.at(-1)).toBe("back");
    await settle();
    expect(k.place.entries).toHaveLength(2);
    expect(k.place.at()).toBe(0);
    // The list was already shown by the move: the pop only puts the position back.
    expect(k.pops).toEqual([]);
    expect(k.restores).toEqual([[640, { key: "m7", at: 12 }]]);
  });

  it("a skipped address lives 1,500 ms: a later pop to it is a move of its own", async () => {
    k.keeper.went({ screen: "meeting", id: "m1" });
    k.keeper.went({ screen: "meetings" });
    k.now += SKIP_MS + 1;
    await settle();
    expect(k.pops).toEqual([[{ screen: "meetings" }, null]]);
    expect(k.moved).toEqual([["back", "meetings"]]);
  });

  it("tells the browser's back and forward apart and lands the popped screen", async () => {
    k.keeper.went({ screen: "meeting", id: "m1" });
    k.keeper.went({ screen: "people" });
    k.place.userBack();
    await settle();
    k.place.userForward();
    await settle();
    expect(k.moved).toEqual([["back", "meeting"], ["forward", "people"]]);
    expect(k.pops.map(([screen]) => screen)).toEqual([{ screen: "meeting", id: "m1" }, { screen: "people" }]);
    // Moves made while a pop lands make no entries of their own.
    expect(k.place.entries).toHaveLength(3);
  });

  it("a pop to an entry of another page is an unknown move", async () => {
    k = keeping("/app", [{ state: { other: true }, path: "/meetings/x" }]);
    k.keeper.went({ screen: "meetings" });
    k.keeper.landed();
    k.place.userBack();
    await settle();
    expect(k.moved.at(-1)).toEqual(["unknown", "meeting"]);
    expect(k.restores.at(-1)).toEqual([0, null]);
  });

  it("leaving the recording screen after the recording ended replaces its entry", () => {
    k.live = true;
    k.keeper.went({ screen: "record" });
    k.live = false;
    k.keeper.went({ screen: "meeting", id: "m2" });
    expect(k.place.entries.map((e) => e.path)).toEqual(["/app", "/meetings/m2"]);
  });

  it("keeps the recording's entry while it still records", () => {
    k.live = true;
    k.keeper.went({ screen: "record" });
    k.keeper.went({ screen: "people" });
    expect(k.place.entries.map((e) => e.path)).toEqual(["/app", "/record", "/people"]);
  });

  it("the same address, or a move inside replacing, replaces the entry", () => {
    k.keeper.went({ screen: "meetings" });
    k.keeper.replacing(() => k.keeper.went({ screen: "people" }));
    expect(k.place.entries.map((e) => e.path)).toEqual(["/people"]);
  });

  it("a failing history call goes to the failed hook and the page goes on", () => {
    k.place.broken = true;
    expect(() => k.keeper.went({ screen: "people" })).not.toThrow();
    expect(String(k.failures[0])).toContain("too many calls");
  });

  it("screens without an address leave the history alone", () => {
    k.keeper.went({ screen: "brief" });
    expect(k.place.entries).toHaveLength(1);
  });
});

describe("history keeper landing", () => {
  it("a reload keeps the entry's index and origin and takes the landed screen's address", async () => {
    const k = keeping("/meetings/m1/");
    k.place.entries[0]!.state = { vesk: 1, i: 4, back: "/app", backDoc: "old", from: { screen: "people" } };
    let given: unknown[] = [];
    await k.keeper.land(async (screen, from) => {
      given = [screen, from];
      return screen;
    });
    expect(given).toEqual([{ screen: "meeting", id: "m1" }, { screen: "people" }]);
    expect(k.place.entries[0]).toEqual({ path: "/meetings/m1", state: { vesk: 1, i: 4, back: "/app", backDoc: "old", from: { screen: "people" } } });
    // Another document made the entry it came from: going to /app is a new entry, not a step back.
    k.keeper.went({ screen: "meetings" });
    expect(k.place.calls).not.toContain("back");
    expect(k.place.entries.at(-1)).toMatchObject({ path: "/app", state: { i: 5, back: "/meetings/m1" } });
  });

  it("without a browser history every start lands on the list and nothing else happens", async () => {
    const keeper = createHistoryKeeper({ place: { history: null, path: () => "/people", onPop: () => () => {} }, hooks: { live: () => false, over: () => false, failed: () => {}, moved: () => {} } });
    const landed: Array<Address | null> = [];
    await keeper.land((screen) => {
      landed.push(screen);
      return screen;
    });
    expect(landed).toEqual([{ screen: "meetings" }]);
    expect(keeper.opened()).toBeNull();
    expect(() => {
      keeper.went({ screen: "people" });
      keeper.leaving(10);
      keeper.landed();
    }).not.toThrow();
  });
});

// jsdom lays nothing out: each element's box is scripted by its offset inside a scrolled box.
function layoutBox(rows: Array<{ key: string; top: number; height: number }>) {
  const container = document.createElement("div");
  const screen = container.appendChild(document.createElement("section"));
  let scrollTop = 0;
  Object.defineProperty(container, "scrollTop", { get: () => scrollTop, set: (v: number) => (scrollTop = Math.max(0, v)), configurable: true });
  container.getBoundingClientRect = () => ({ top: 100, bottom: 500, height: 400 }) as DOMRect;
  const made = rows.map((row) => {
    const el = screen.appendChild(document.createElement("div"));
    el.dataset.anchor = row.key;
    el.getBoundingClientRect = () => ({ top: 100 + row.top - scrollTop, bottom: 100 + row.top + row.height - scrollTop, height: row.height }) as DOMRect;
    return { el, row };
  });
  document.body.replaceChildren(container);
  return { container, screen, made, scroll: () => scrollTop };
}

describe("anchors and scroll restore", () => {
  it("captures the first row still in view, not one scrolled past or of no height", () => {
    const box = layoutBox([
      { key: "a", top: 0, height: 50 },
      { key: "hidden", top: 60, height: 0 },
      { key: "b", top: 60, height: 50 },
      { key: "c", top: 110, height: 50 },
    ]);
    box.container.scrollTop = 80;
    expect(captureAnchor(box.container)).toEqual({ key: "b", at: -20 });
    box.container.scrollTop = 5000;
    expect(captureAnchor(box.container)).toBeNull();
  });

  it("puts the anchored row back where it was, even after rows above it grew", () => {
    const box = layoutBox([
      { key: "a", top: 0, height: 300 },
      { key: "b", top: 700, height: 50 },
    ]);
    const timers = { setTimeout: (run: () => void, ms: number) => setTimeout(run, ms), clearTimeout: (h: unknown) => clearTimeout(h as never) };
    const stop = restoreScroll(box.container, 640, { key: "b", at: 20 }, timers);
    expect(box.scroll()).toBe(680);
    stop();
  });

  it("scrolls to the position without an anchor, ends on the user's own scrolling, and does nothing at 0", async () => {
    vi.useFakeTimers();
    try {
      const box = layoutBox([{ key: "a", top: 0, height: 2000 }]);
      const timers = { setTimeout: (run: () => void, ms: number) => setTimeout(run, ms), clearTimeout: (h: unknown) => clearTimeout(h as never) };
      restoreScroll(box.container, 0, null, timers);
      expect(box.scroll()).toBe(0);
      const stop = restoreScroll(box.container, 300, { key: "gone", at: 0 }, timers);
      expect(box.scroll()).toBe(300);
      box.container.dispatchEvent(new Event("wheel"));
      box.container.scrollTop = 50;
      box.screen.append(document.createElement("p"));
      await vi.advanceTimersByTimeAsync(0);
      expect(box.scroll()).toBe(50);
      stop();
      // A replaced screen ends the restore at once.
      const again = restoreScroll(box.container, 400, { key: "gone", at: 0 }, timers);
      box.container.replaceChildren(document.createElement("section"));
      box.container.scrollTop = 10;
      box.container.firstElementChild!.append(document.createElement("p"));
      await vi.advanceTimersByTimeAsync(0);
      expect(box.scroll()).toBe(10);
      again();
    } finally {
      vi.useRealTimers();
    }
  });
});
