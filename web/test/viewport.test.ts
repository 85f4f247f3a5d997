// The phone viewport measures: which shortfalls count, the keyboard inset, and the watcher's
// start, change and report limits on a fake clock.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { keyboardCountedTwice, keyboardInset, shortBy, watchShortViewport } from "../main/shared/viewport";
import { FakeTimers } from "./fixtures/timers";

describe("short viewport", () => {
  const phone = { screenW: 390, screenH: 844, innerW: 390, innerH: 844, shellH: 844, phoneFrame: true };
  it.each([
    ["a phone filled to the edge", phone, null],
    ["a window 30 px short of the screen", { ...phone, innerH: 814, shellH: 814 }, { native: 30, page: 0, landscape: false }],
    ["turned: the smaller side counts", { ...phone, innerW: 844, innerH: 360, shellH: 360 }, { native: 30, page: 0, landscape: true }],
    ["a shell 40 px short of the window", { ...phone, shellH: 804 }, { native: 0, page: 40, landscape: false }],
    ["23 px either way is nothing", { ...phone, innerH: 821, shellH: 798 }, null],
    ["no phone frame (the desktop): only the page counts", { ...phone, phoneFrame: false, innerH: 700, shellH: 700 }, null],
  ])("%s", (_name, facts, expected) => {
    expect(shortBy(facts)).toEqual(expected);
  });

  it("the keyboard inset is 0 with a native inset or zoomed, else the covered height", () => {
    expect([keyboardInset(844, 500, 1, 0), keyboardInset(844, 500, 1, 300), keyboardInset(844, 500, 1.5, 0), keyboardInset(700, 700, 1, 0)]).toEqual([344, 0, 0, 0]);
  });

  it("measures 500 ms after start and on resizes, reports a changed shortfall only, at most four times, never while a keyboard shows", () => {
    const clock = new FakeTimers();
    const events: Record<string, unknown>[] = [];
    let shellH = window.innerHeight - 40;
    const shell = document.createElement("div");
    shell.getBoundingClientRect = () => ({ height: shellH }) as DOMRect;
    const stop = watchShortViewport(shell, false, {
      timers: { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now },
      track: (_e, p) => events.push(p),
    });
    const resize = () => window.dispatchEvent(new Event("resize"));
    clock.advance(499);
    expect(events).toEqual([]);
    clock.advance(1);
    expect(events).toEqual([expect.objectContaining({ native: 0, page: 40, trigger: "start", since_ms: 500, orientation: "landscape" })]);
    resize();
    shellH -= 3;
    resize();
    expect(events).toHaveLength(1);
    document.documentElement.setAttribute("data-kb-native", "");
    shellH -= 100;
    resize();
    expect(events).toHaveLength(1);
    document.documentElement.removeAttribute("data-kb-native");
    for (let i = 0; i < 6; i++) {
      shellH -= 50;
      resize();
    }
    expect(events.map((e) => e.trigger)).toEqual(["start", "resize", "resize", "resize"]);
    stop();
  });

  it("a keyboard counted twice is told once per 8 px step, only while shown and from 24 px", () => {
    const told: Record<string, unknown>[] = [];
    const check = keyboardCountedTwice((_e, p) => told.push(p));
    const facts = { shown: true, stale: false, innerH: 844, viewportH: 500, sinceShownMs: 120 };
    check({ ...facts, shown: false });
    check({ ...facts, viewportH: 821 });
    check(facts);
    check({ ...facts, viewportH: 502 });
    check({ ...facts, viewportH: 480, stale: true, sinceShownMs: 900 });
    expect(told).toEqual([
      { stale: false, inner_h: 844, vv_h: 500, since_shown_ms: 120 },
      { stale: true, inner_h: 844, vv_h: 480, since_shown_ms: 900 },
    ]);
  });
});
