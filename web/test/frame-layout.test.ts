// The frame's layout by window width, screen and recording; the built frame's regions and lit
// items; the record dock's faces and its guarded pause and stop.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { writtenTime, recordDock, type DockControls } from "../main/frame/dock";
import { buildFrame, type AppFrame } from "../main/frame/frame";
import { layoutFor, type Layout } from "../main/frame/layout";
import { RecordingStateStore, type RecordingState } from "../main/shared/recording-state";
import { KEYBOARD_EVENT, type ViewportSurroundings } from "../main/shared/viewport";
import { FakeTimers } from "./fixtures/timers";
import type { ConversationView } from "../main/ask/conversation";

const minWidth = (query: string): number => Number(/min-width:\s*(\d+)px/.exec(query)?.[1] ?? 0);
const at = (width: number) => (query: string) => width >= minWidth(query);

describe("layout table", () => {
  type Row = [number, string, boolean, Partial<Layout>];
  it.each<Row>([
    [899, "meetings", false, { wide: false, split: false, dock: "tabbar", tabbed: true, tabRowInHeader: true, askInTabbar: true, lit: "meetings" }],
    [899, "meetings", true, { wide: false, dock: "tabbar", tabbed: true, askInTabbar: false }],
    [899, "record", false, { wide: false, dock: null, tabbed: true, tabRowInHeader: true }],
    [899, "meeting", false, { wide: false, dock: null, tabbed: false }],
    [899, "meeting", true, { wide: false, dock: "tabbar", tabbed: true, tabRowInHeader: false }],
    [899, "signin", false, { chromeless: true, wide: false, dock: null, tabbed: false, lit: null }],
    [900, "meetings", false, { wide: true, split: false, dock: "rail", tabbed: false }],
    [900, "record", true, { wide: true, dock: null }],
    [900, "signin", false, { chromeless: true, wide: false, dock: null }],
    [1239, "meetings", false, { wide: true, split: false }],
    [1240, "meetings", false, { wide: true, split: true, dock: "rail" }],
    [1240, "record", true, { wide: true, split: true, dock: null }],
    [1300, "meetings", false, { wide: true, split: true }],
    [1300, "signin", true, { chromeless: true, wide: false, split: false }],
    [1300, "talk", false, { chromeless: true, wide: false }],
    [1300, "talk", true, { chromeless: false, wide: true, dock: "rail" }],
  ])("%i px, %s, recording %s", (width, screen, recording, expected) => {
    expect(layoutFor({ screen, matches: at(width), sideOpen: false, recording, ownRecordShown: false })).toMatchObject(expected);
  });

  it("the side panel needs 1640 px to split", () => {
    const facts = { screen: "meetings", sideOpen: true, recording: false, ownRecordShown: false };
    expect(layoutFor({ ...facts, matches: at(1300) })).toMatchObject({ split: false, sided: true });
    expect(layoutFor({ ...facts, matches: at(1640) })).toMatchObject({ split: true, sided: true });
    expect(layoutFor({ ...facts, matches: at(899) })).toMatchObject({ sided: false });
  });

  it("the screen's own record button takes the dock's place only without a recording", () => {
    const facts = { screen: "meetings", sideOpen: false, ownRecordShown: true };
    expect(layoutFor({ ...facts, recording: false, matches: at(1300) })).toMatchObject({ ownRecord: true, dock: null });
    expect(layoutFor({ ...facts, recording: false, matches: at(899) })).toMatchObject({ dock: null, tabbed: true });
    expect(layoutFor({ ...facts, recording: true, matches: at(1300) })).toMatchObject({ ownRecord: false, dock: "rail" });
  });

  it("lights meetings for the meeting and assistant screens, people for a person, nothing elsewhere", () => {
    const lit = (screen: string) => layoutFor({ screen, matches: at(1300), sideOpen: false, recording: false, ownRecordShown: false }).lit;
    expect(["meetings", "meeting", "assistant", "people", "person", "settings", "record"].map(lit)).toEqual(["meetings", "meetings", "meetings", "people", "people", null, null]);
  });
});

/** Media queries of a window whose width the test sets; a change tells the listeners. */
function fakeWindow(width: number) {
  const lists = new Map<string, { matches: boolean; listeners: Array<() => void> }>();
  const win = {
    width,
    resize(to: number) {
      win.width = to;
      for (const [q, list] of lists) {
        const now = to >= minWidth(q);
        if (now !== list.matches) {
          list.matches = now;
          list.listeners.forEach((l) => l());
        }
      }
    },
    matchMedia(query: string) {
      const list = { matches: win.width >= minWidth(query), listeners: [] as Array<() => void> };
      lists.set(query, list);
      return {
        get matches() {
          return list.matches;
        },
        addEventListener: (_: string, l: () => void) => void list.listeners.push(l),
        removeEventListener: () => {},
      } as unknown as MediaQueryList;
    },
  };
  return win;
}

function fakeChat(): ConversationView {
  const node = document.createElement("div");
  node.className = "fake-chat";
  const input = node.appendChild(document.createElement("textarea"));
  return { node, stop: () => {}, focus: () => input.focus(), setLooking: () => {}, retitle: () => {}, conversationId: () => null };
}

interface Built {
  frame: AppFrame;
  win: ReturnType<typeof fakeWindow>;
  store: RecordingStateStore;
  pressed: string[];
  events: Array<[string, unknown]>;
}

function build(width: number, mounts: import("../main/frame/frame").FrameMounts = {}, viewport: Partial<ViewportSurroundings> = { track: () => {} }): Built {
  document.body.innerHTML = '<main id="app"></main>';
  const root = document.getElementById("app")!;
  const win = fakeWindow(width);
  const store = new RecordingStateStore();
  const pressed: string[] = [];
  const events: Array<[string, unknown]> = [];
  const frame = buildFrame({
    root,
    buttons: {
      list: () => pressed.push("list"),
      record: () => pressed.push("record"),
      people: () => pressed.push("people"),
      profile: () => pressed.push("profile"),
      signIn: () => pressed.push("signIn"),
      ask: () => pressed.push("ask"),
      search: () => pressed.push("search"),
    },
    dock: { pause: async () => pressed.push("pause"), resume: async () => pressed.push("resume"), stop: () => pressed.push("stop"), refused: () => false },
    matchMedia: (q) => win.matchMedia(q),
    recording: store,
    frameStep: (run) => run(),
    mounts,
    panel: { chat: fakeChat, track: (event, properties) => void events.push([event, properties]), history: { request: async () => ({ conversations: [] }) } },
    viewport,
  });
  return { frame, win, store, pressed, events };
}

function show(b: Built, name: string, html = ""): void {
  b.frame.setScreen(name);
  const section = document.createElement("section");
  section.className = "screen";
  section.dataset.screen = name;
  section.innerHTML = html;
  b.frame.main.replaceChildren(section);
}

const recording = (over: Partial<RecordingState> = {}): RecordingState => ({ writtenSec: 247, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false, ...over });
const classes = (b: Built) => ["wide", "split", "sided", "tabbed"].filter((c) => b.frame.node.classList.contains(c));
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the built frame", () => {
  let b: Built;
  afterEach(() => b?.frame.stop());

  it("wraps #app as its main area and lights the rail for the screen", () => {
    b = build(1300);
    show(b, "meetings");
    expect(b.frame.main.id).toBe("app");
    expect(b.frame.node.contains(b.frame.main)).toBe(true);
    expect(classes(b)).toEqual(["wide", "split"]);
    expect(b.frame.node.querySelector(".rail .lit")?.textContent).toBe("Meetings");
    expect(b.frame.node.querySelector(".rail-record")?.textContent).toContain("New recording");
    show(b, "person");
    expect(b.frame.node.querySelector(".rail .lit")?.textContent).toBe("People");
  });

  it("at 1300 px the side panel ends the split, and a wider window splits again", async () => {
    b = build(1300);
    show(b, "meetings");
    b.frame.askPlace({ via: "panel" });
    expect(classes(b)).toEqual(["wide", "sided"]);
    expect(b.events).toEqual([["chat_panel_opened", { via: "panel" }]]);
    b.win.resize(1640);
    expect(classes(b)).toEqual(["wide", "split", "sided"]);
    // A second open of the open panel is no new opening.
    b.frame.askPlace({ via: "list" });
    expect(b.events).toHaveLength(1);
    // A chromeless screen closes the panel.
    show(b, "signin");
    expect(b.frame.panel.isOpen()).toBe(false);
    expect(classes(b)).toEqual([]);
  });

  it("a lit workspace or label outshines the rail's meetings item but not its tab; the item clears the filter", () => {
    const cleared: string[] = [];
    b = build(899, { listLit: () => true, clearFilter: () => cleared.push("cleared") });
    show(b, "meetings");
    expect(b.frame.node.querySelector(".rail .lit")).toBeNull();
    expect(b.frame.node.querySelector('.tab-item[data-item="meetings"]')?.classList.contains("lit")).toBe(true);
    b.frame.node.querySelector<HTMLButtonElement>('.rail-item[data-item="meetings"]')!.click();
    expect([cleared, b.pressed]).toEqual([["cleared"], ["list"]]);
  });

  it("opens the panel only on wide windows", () => {
    b = build(899);
    show(b, "meetings");
    expect(b.frame.askPlace({ via: "panel" })).toBe(false);
    expect(b.frame.panel.isOpen()).toBe(false);
  });

  it("at 899 px the tab bar holds the dock and the tab row sits in the screen's header", async () => {
    b = build(899);
    show(b, "meetings", '<header class="screen-head"><h1>Meetings</h1><div class="screen-head-slot"></div></header>');
    // The screen goes in after the frame was told its name: the frame re-lays on the new children.
    await flush();
    const tabbar = b.frame.node.querySelector<HTMLElement>(".tabbar")!;
    expect(tabbar.hidden).toBe(false);
    expect(tabbar.querySelector(".record-dock")).not.toBeNull();
    expect(tabbar.classList.contains("only-pill")).toBe(true);
    const head = b.frame.main.querySelector(".screen-head")!;
    expect(head.querySelector(".tab-row")?.nextElementSibling?.className).toBe("screen-head-slot");
    expect(head.querySelector('[aria-current="page"]')?.textContent).toBe("Meetings");
    // A meeting in a narrow window without a recording has no tab bar.
    show(b, "meeting");
    expect(tabbar.hidden).toBe(true);
    b.store.publish(recording());
    expect(tabbar.hidden).toBe(false);
    expect(tabbar.classList.contains("only-pill")).toBe(false);
  });

  it("the screen's own record button takes the dock's place, and the dock comes back when it goes", async () => {
    b = build(1300);
    show(b, "meetings", '<button data-own-record="">Record</button>');
    await flush();
    expect(b.frame.node.querySelector(".rail-record .record-dock")).toBeNull();
    b.frame.main.querySelector("[data-own-record]")!.remove();
    await flush();
    expect(b.frame.node.querySelector(".rail-record .record-dock")).not.toBeNull();
  });

  it("publishes the tab bar's height", () => {
    b = build(899);
    show(b, "meetings");
    expect(b.frame.node.style.getPropertyValue("--tabbar-h")).toBe("0px");
    expect(b.frame.node.style.getPropertyValue("--fade-bottom")).toBe("0px");
  });
});

describe("the frame's keyboard", () => {
  /** A window 800 px high whose visual viewport the test shrinks as an on-screen keyboard would. */
  function touchWindow() {
    const view = Object.assign(new EventTarget(), { height: 800, scale: 1 });
    const win = Object.assign(new EventTarget(), { document, innerWidth: 1200, innerHeight: 800, screen: { width: 1200, height: 800 }, visualViewport: view });
    return { win: win as unknown as Window, view };
  }
  const root = document.documentElement;
  const kb = () => [root.style.getPropertyValue("--kb"), root.hasAttribute("data-kb"), root.hasAttribute("data-kb-native")];
  let b: Built | null = null;
  afterEach(() => b?.frame.stop());

  it("on a touch screen follows the keyboard, and tells a shell keyboard that the viewport counts again, once per size", () => {
    const { win, view } = touchWindow();
    const clock = new FakeTimers();
    const told: Array<[string, unknown]> = [];
    b = build(1300, {}, { win, touch: () => true, timers: clock, track: (event, properties) => void told.push([event, properties]) });
    expect(kb()).toEqual(["0px", false, false]);
    view.height = 500;
    view.dispatchEvent(new Event("resize"));
    expect(kb()).toEqual(["300px", true, false]);
    clock.advance(250);
    // The shell reports its own keyboard, yet the visual viewport is still 300 px short.
    win.dispatchEvent(new CustomEvent(KEYBOARD_EVENT, { detail: { height: 300 } }));
    win.dispatchEvent(new CustomEvent(KEYBOARD_EVENT, { detail: { height: 300 } }));
    expect(kb()).toEqual(["300px", true, true]);
    const twice = () => told.filter(([event]) => event === "keyboard_counted_twice");
    expect(twice()).toEqual([["keyboard_counted_twice", { stale: false, inner_h: 800, vv_h: 500, since_shown_ms: 250 }]]);
    view.height = 800;
    win.dispatchEvent(new CustomEvent(KEYBOARD_EVENT, { detail: { height: 0 } }));
    expect(kb()).toEqual(["0px", false, false]);
    expect(twice()).toHaveLength(1);
  });

  it("without a touch screen the inset stays 0 whatever the viewport does", () => {
    const { win, view } = touchWindow();
    b = build(1300, {}, { win, touch: () => false, track: () => {} });
    view.height = 500;
    view.dispatchEvent(new Event("resize"));
    win.dispatchEvent(new CustomEvent(KEYBOARD_EVENT, { detail: { height: 300 } }));
    expect(kb()).toEqual(["0px", false, false]);
  });
});

describe("record dock", () => {
  const controls = (log: string[], refused = false): DockControls => ({
    open: () => log.push("open"),
    pause: () => new Promise((resolve) => setTimeout(() => resolve(log.push("paused")), 10)),
    resume: async () => log.push("resumed"),
    stop: () => log.push("stop"),
    refused: () => refused,
  });

  it.each([
    [247, "04:07"],
    [3847, "1:04:07"],
    [0, "00:00"],
    [-3, "00:00"],
    [Number.NaN, "00:00"],
  ])("written time of %s s is %s", (sec, text) => {
    expect(writtenTime(sec)).toBe(text);
  });

  it("shows its faces: idle, recording, paused, stopping and all-day", () => {
    const store = new RecordingStateStore();
    const dock = recordDock(controls([]), store);
    const face = () => ({
      cls: [...dock.node.classList].filter((c) => c !== "record-dock").join(" "),
      buttons: [...dock.node.querySelectorAll("button")].map((b) => b.textContent),
    });
    expect(face()).toEqual({ cls: "", buttons: ["New recording"] });
    store.publish(recording());
    expect(face()).toEqual({ cls: "live beating", buttons: ["Pause", "Live04:07Open the recording", "Stop"] });
    store.publish(recording({ held: true, state: "paused" }));
    expect(face()).toEqual({ cls: "live held", buttons: ["Resume", "PausedOpen the recording", "Stop"] });
    store.publish(recording({ state: "stopping" }));
    expect(face()).toEqual({ cls: "live stopping", buttons: ["Stopping…Open the recording"] });
    store.publish(recording({ allDay: true }));
    expect(face().buttons).toEqual(["Live04:07Open the recording"]);
    dock.stop();
  });

  it("a refused pause or stop press does nothing; a resume is never refused; pause is disabled while it runs", async () => {
    const store = new RecordingStateStore();
    const log: string[] = [];
    const refused = recordDock(controls(log, true), store);
    store.publish(recording());
    refused.node.querySelector<HTMLButtonElement>(".dock-pause")!.click();
    refused.node.querySelector<HTMLButtonElement>(".dock-stop")!.click();
    store.publish(recording({ held: true }));
    refused.node.querySelector<HTMLButtonElement>(".dock-pause")!.click();
    await flush();
    expect(log).toEqual(["resumed"]);
    refused.stop();

    const store2 = new RecordingStateStore();
    const log2: string[] = [];
    const dock = recordDock(controls(log2), store2);
    store2.publish(recording());
    const pause = dock.node.querySelector<HTMLButtonElement>(".dock-pause")!;
    pause.click();
    expect(pause.disabled).toBe(true);
    pause.click();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(log2).toEqual(["paused"]);
    expect(dock.node.querySelector<HTMLButtonElement>(".dock-pause")!.disabled).toBe(false);
    dock.stop();
  });
});

beforeEach(() => {
  document.body.replaceChildren();
});
