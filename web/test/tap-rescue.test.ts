// The tap rescue on a fake clock: a tap the web view never turned into a click is clicked
// 500 ms later, the late real click is swallowed within 1,500 ms and 44 px, and a long press,
// a move past 8 px, a disabled or vanished button is never clicked.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installTapRescue } from "../main/shared/tap-rescue";
import { FakeTimers } from "./fixtures/timers";

let clock: FakeTimers;
let clicks: number;
let events: [string, Record<string, unknown>][];
let under: Element | null;
let uninstall: () => void;
const trusted = new WeakSet<Event>();

beforeEach(() => {
  clock = new FakeTimers();
  clicks = 0;
  events = [];
  document.body.innerHTML = '<div class="sheet-back on"><div class="sheet"><button id="delete" class="danger">Delete</button></div></div><button id="plain">Plain</button>';
  document.getElementById("delete")!.addEventListener("click", () => clicks++);
  under = document.getElementById("delete");
  uninstall = installTapRescue(document, {
    timers: { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now },
    track: (e, p) => events.push([e, p]),
    elementAt: () => under,
    trusted: (e) => trusted.has(e),
    sinceLaunch: () => 4321,
  });
});

afterEach(() => uninstall());

function touch(type: string, target: Element, x: number, y: number, fingers = 1): void {
  const event = new Event(type, { bubbles: true });
  const point = { clientX: x, clientY: y };
  const active = type === "touchend" || type === "touchcancel" ? [] : Array.from({ length: fingers }, () => point);
  Object.defineProperty(event, "touches", { value: active });
  Object.defineProperty(event, "changedTouches", { value: [point] });
  target.dispatchEvent(event);
}

/** The user's own click, as the web view delivers it. */
function realClick(target: Element, x: number, y: number, detail = 1): MouseEvent {
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, clientX: x, clientY: y, detail });
  trusted.add(event);
  target.dispatchEvent(event);
  return event;
}

const button = () => document.getElementById("delete")!;

function tap(heldMs = 100, moveX = 0): void {
  touch("touchstart", button(), 100, 100);
  clock.advance(heldMs);
  touch("touchend", button(), 100 + moveX, 100);
}

describe("tap rescue", () => {
  it("clicks a tap that produced no click 500 ms later and says so", () => {
    tap(120);
    clock.advance(499);
    expect(clicks).toBe(0);
    clock.advance(1);
    expect(clicks).toBe(1);
    expect(events).toEqual([["tap_rescued", { button: "danger", held_ms: 120, since_launch: 4321 }]]);
  });

  it("a real click before the rescue cancels it: the button runs once", () => {
    tap();
    realClick(button(), 100, 100);
    clock.advance(1000);
    expect(clicks).toBe(1);
    expect(events).toEqual([]);
  });

  it.each([
    [1400, 20, false],
    [1600, 0, true],
    [1000, 45, true],
  ])("the real click %i ms after the rescue, %i px away, reaches the button: %s", (after, away, reaches) => {
    tap();
    clock.advance(500);
    clock.advance(after);
    const event = realClick(button(), 100 + away, 100);
    expect(event.defaultPrevented).toBe(!reaches);
    expect(clicks).toBe(reaches ? 2 : 1);
  });

  it("a swallowed click clears the note: the next one goes through", () => {
    tap();
    clock.advance(600);
    realClick(button(), 100, 100);
    realClick(button(), 100, 100);
    expect(clicks).toBe(2);
  });

  it.each<[string, () => void]>([
    ["a press held 800 ms", () => tap(800)],
    ["a finger that moved 9 px", () => tap(100, 9)],
    ["a move past 8 px on the way", () => {
      touch("touchstart", button(), 100, 100);
      touch("touchmove", button(), 100, 109);
      touch("touchend", button(), 100, 100);
    }],
    ["two fingers", () => {
      touch("touchstart", button(), 100, 100, 2);
      touch("touchend", button(), 100, 100);
    }],
    ["a touch cancelled", () => {
      touch("touchstart", button(), 100, 100);
      touch("touchcancel", button(), 100, 100);
      touch("touchend", button(), 100, 100);
    }],
    ["a button outside an open sheet", () => {
      touch("touchstart", document.getElementById("plain")!, 100, 100);
      touch("touchend", document.getElementById("plain")!, 100, 100);
    }],
    ["a button disabled by then", () => {
      tap();
      (button() as HTMLButtonElement).disabled = true;
    }],
    ["a button gone by then", () => {
      tap();
      button().remove();
    }],
    ["a sheet closed by then", () => {
      tap();
      document.querySelector(".sheet-back")!.classList.remove("on");
    }],
    ["something else under the point by then", () => {
      tap();
      under = document.body;
    }],
  ])("%s is never clicked", (_name, act) => {
    act();
    clock.advance(2000);
    expect(clicks).toBe(0);
    expect(events).toEqual([]);
  });
});
