// The main page's shared mechanisms in a DOM on a fake clock: the pressed look, the touch hold
// and the list reconciler that waits on it, the record-press guard, the meeting state words
// and the recording-state store.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installPressedLook, installTouchHold, type TouchHold } from "../main/shared/pressed";
import { ListReconciler, type ListItem } from "../main/shared/reconcile";
import { createRecordPressGuard } from "../main/shared/record-guard";
import { RecordingStateStore, type RecordingState } from "../main/shared/recording-state";
import { effectiveFailure, failureIsFinal, failureWords, meetingStateWords, type MeetingFacts } from "../main/shared/state-words";
import { FakeTimers } from "./fixtures/timers";

let clock: FakeTimers;
const uninstall: (() => void)[] = [];

beforeEach(() => {
  clock = new FakeTimers();
  document.body.innerHTML = '<div class="list"><button id="b"><span id="inner">Open</span></button></div>';
});

afterEach(() => {
  for (const u of uninstall.splice(0)) u();
});

const timers = () => ({ setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now });
const button = () => document.getElementById("b")!;
const pressed = () => button().classList.contains("pressed");

function pointer(type: string, target: Element, pointerType: string, x = 0, y = 0, isPrimary = true): void {
  target.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType, pointerId: 1, isPrimary, clientX: x, clientY: y }));
}

describe("pressed look", () => {
  beforeEach(() => uninstall.push(installPressedLook({ doc: document, timers: timers() })));

  it("a mouse press marks the closest button at once; up clears it", () => {
    pointer("pointerdown", document.getElementById("inner")!, "mouse");
    expect(pressed()).toBe(true);
    pointer("pointerup", button(), "mouse");
    expect(pressed()).toBe(false);
  });

  it.each([
    ["a touch held 100 ms is pressed", "touch", 0, 100, true],
    ["a touch lifted off after 99 ms was never pressed", "touch", 0, 99, false],
    ["a touch that moves 10 px (a scroll) is never pressed", "touch", 10, 200, false],
    ["a touch that moves 8 px still presses", "touch", 8, 200, true],
    ["a pen waits like a touch", "pen", 0, 100, true],
  ])("%s", (_name, kind, moveBy, after, shown) => {
    pointer("pointerdown", button(), kind, 50, 50);
    if (moveBy) pointer("pointermove", button(), kind, 50, 50 + moveBy);
    clock.advance(after);
    expect(pressed()).toBe(shown);
  });

  it("a scroll or a second finger clears the waiting press; keys mark the focused button", () => {
    pointer("pointerdown", button(), "touch");
    document.dispatchEvent(new Event("scroll"));
    clock.advance(200);
    expect(pressed()).toBe(false);
    pointer("pointerdown", button(), "touch");
    pointer("pointerdown", button(), "touch", 0, 0, false);
    clock.advance(200);
    expect(pressed()).toBe(false);

    button().focus();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: " " }));
    expect(pressed()).toBe(true);
    document.dispatchEvent(new KeyboardEvent("keyup", { key: " " }));
    expect(pressed()).toBe(false);
  });
});

describe("list reconciler", () => {
  let hold: TouchHold;
  let lists: ListReconciler;
  let stopped: string[];
  let container: HTMLElement;

  beforeEach(() => {
    hold = installTouchHold(document, timers());
    uninstall.push(() => hold.uninstall());
    lists = new ListReconciler(() => hold);
    stopped = [];
    container = document.createElement("ul");
    document.body.append(container);
  });

  const item = (from: string, text = from): ListItem => {
    const node = document.createElement("li");
    node.textContent = text;
    return { node, from, stop: () => stopped.push(`${from}:${text}`) };
  };
  const texts = () => [...container.children].map((c) => c.textContent);

  it("keeps the very element of an unchanged row, pressed or not; replaces a changed one; moves only what is out of place", () => {
    let shown: ListItem[] = [];
    lists.reconcile(container, [item("a"), item("b"), item("c")], (items) => (shown = items));
    const [a, b, c] = shown.map((i) => i.node);
    a!.classList.add("pressed");

    lists.reconcile(container, [item("c"), item("a"), item("b", "B!")], (items) => (shown = items));
    expect(texts()).toEqual(["c", "a", "B!"]);
    expect(container.children[0]).toBe(c);
    expect(container.children[1]).toBe(a);
    expect(container.children[2]).not.toBe(b);
    // The new copies of kept rows and the replaced old row are stopped.
    expect(stopped.sort()).toEqual(["a:a", "b:b", "c:c"]);
    expect(shown.map((i) => i.node)).toEqual([...container.children]);
  });

  it("keeps a row whose menu is open across a redraw with nothing new; an expanded state the build sets still counts", () => {
    const row = (from: string, folded?: boolean): ListItem => {
      const node = document.createElement("li");
      const button = node.appendChild(document.createElement("button"));
      if (folded !== undefined) button.setAttribute("aria-expanded", String(!folded));
      return { node, from };
    };
    let shown: ListItem[] = [];
    lists.reconcile(container, [row("menu"), row("fold", true)], (items) => (shown = items));
    const [menu, fold] = shown.map((i) => i.node);
    menu!.querySelector("button")!.setAttribute("aria-expanded", "true");
    lists.reconcile(container, [row("menu"), row("fold", true)]);
    expect([...container.children]).toEqual([menu, fold]);
    lists.reconcile(container, [row("menu"), row("fold", false)]);
    expect(container.children[0]).toBe(menu);
    expect(container.children[1]).not.toBe(fold);
  });

  it("waits while a finger is down and draws 400 ms after it lifts; of two updates only the second", () => {
    lists.reconcile(container, [item("a")]);
    document.dispatchEvent(new Event("touchstart"));
    lists.reconcile(container, [item("x"), item("a")]);
    lists.reconcile(container, [item("y"), item("a")]);
    expect(texts()).toEqual(["a"]);
    expect(stopped).toEqual(["x:x", "a:a"]);
    document.dispatchEvent(new Event("touchend"));
    clock.advance(399);
    expect(texts()).toEqual(["a"]);
    clock.advance(1);
    expect(texts()).toEqual(["y", "a"]);
  });

  it("a held touch frees itself after 1,200 ms; a click frees it at once", () => {
    document.dispatchEvent(new Event("touchstart"));
    lists.reconcile(container, [item("a")]);
    clock.advance(1199);
    expect(texts()).toEqual([]);
    clock.advance(1);
    expect(texts()).toEqual(["a"]);
    document.dispatchEvent(new Event("touchstart"));
    lists.reconcile(container, [item("b")]);
    document.dispatchEvent(new Event("click"));
    expect(texts()).toEqual(["b"]);
  });

  it("drop stops the shown and the waiting items and forgets the container", () => {
    lists.reconcile(container, [item("a")]);
    document.dispatchEvent(new Event("touchstart"));
    lists.reconcile(container, [item("b")]);
    lists.drop(container);
    expect(stopped).toEqual(["a:a", "b:b"]);
    clock.advance(2000);
    expect(texts()).toEqual(["a"]);
  });
});

describe("record-press guard", () => {
  let events: [string, Record<string, unknown>][];
  let guard: ReturnType<typeof createRecordPressGuard>;

  beforeEach(() => {
    events = [];
    document.body.innerHTML = '<div class="sheet-back"><div id="sheet"></div></div><button id="record">Record</button>';
    guard = createRecordPressGuard(document, { timers: timers(), track: (e, p) => events.push([e, p]) });
    uninstall.push(() => guard.uninstall());
  });

  const click = (id: string, detail: number): MouseEvent => {
    const event = new MouseEvent("click", { bubbles: true, detail });
    document.getElementById(id)!.dispatchEvent(event);
    return event;
  };

  it.each([
    [599, true],
    [600, false],
  ])("a record press %i ms after a backdrop click is refused: %s", (after, refused) => {
    click("sheet", 1);
    clock.advance(after);
    expect(guard.refused(click("record", 1), "record")).toBe(refused);
    expect(events).toEqual(refused ? [["record_press_refused", { control: "record", detail: 1, since_answer_ms: 599 }]] : []);
  });

  it("the second click of a double click whose first closed a sheet is refused, however late; one begun elsewhere is not", () => {
    click("sheet", 1);
    clock.advance(5000);
    expect(guard.refused(click("record", 2), "record")).toBe(true);
    expect(events[0]![1]).toMatchObject({ detail: 2, since_answer_ms: 5000 });
    click("record", 1);
    expect(guard.refused(click("record", 2), "record")).toBe(false);
  });
});

describe("meeting state words", () => {
  const words = (upload: Parameters<typeof meetingStateWords>[0], meeting: MeetingFacts, sent = 0) => {
    const w = meetingStateWords(upload, meeting, { sent });
    return [w.wait, w.said?.word ?? null, w.said?.gone ?? null];
  };

  it.each<[string, Parameters<typeof meetingStateWords>[0], MeetingFacts, number, unknown[]]>([
    ["no audio on this device", "noaudio", { status: "uploading" }, 0, [null, "The audio is not on this device", true]],
    ["refused", "refused", { status: "uploading" }, 0, [null, "The recording was not accepted", false]],
    ["waiting, nothing sent", "waiting", {}, 0, ["Waiting for a connection", null, null]],
    ["waiting once bytes are sent", "waiting", {}, 10, ["Uploading", null, null]],
    ["uploading", "uploading", {}, 0, ["Uploading", null, null]],
    ["lost", null, { lost: true, status: "done" }, 0, [null, "No recording", true]],
    ["walled", null, { status: "walled" }, 0, [null, "Upgrade to open", false]],
    ["failed for good (no_audio)", null, { status: "failed", failureKind: "no_audio" }, 0, [null, "Recording is lost", true]],
    ["failed, a retry may help (bad_format)", null, { status: "failed", failureKind: "bad_format" }, 0, [null, "Failed", false]],
    ["processing: the status's word", null, { status: "transcribing" }, 0, ["Transcribing", null, null]],
    ["done", null, { status: "done" }, 0, [null, null, null]],
    ["a repaired fragment", null, { status: "done", fragment: "repaired" }, 0, [null, "Recording was cut short", true]],
    ["short coverage", null, { status: "done", durationSec: 3400, wallClockSec: 3600 }, 0, [null, "Recording was cut short", true]],
    ["short with brief gaps only", null, { status: "done", durationSec: 3400, wallClockSec: 3600, gaps: { brief: true } }, 0, [null, null, null]],
    ["98 % is whole", null, { status: "done", durationSec: 98, wallClockSec: 100 }, 0, [null, null, null]],
    ["a gone word stays over a short one", "noaudio", { fragment: "repaired" }, 0, [null, "The audio is not on this device", true]],
    ["a refusal gives way to cut short", "refused", { fragment: "assembled" }, 0, [null, "Recording was cut short", true]],
  ])("%s", (_name, upload, meeting, sent, expected) => {
    expect(words(upload, meeting, sent)).toEqual(expected);
  });

  it("failure words, the final kinds and the effective failure", () => {
    expect(failureWords("summary")).toEqual({ title: "The summary was not written", hint: "The text of the meeting is ready, on the Transcript tab." });
    expect(failureWords("summary", true)?.hint).toBe("The text of the meeting is ready, on the right.");
    expect(failureWords("too_long")?.title).toBe("This recording is too long to transcribe");
    expect(failureWords("toString")).toBeNull();
    expect(["cut_off", "no_audio", "bad_format", "internal", "other"].map(failureIsFinal)).toEqual([true, true, false, false, false]);
    const transcript = { segments: [{ text: "hello" }] };
    expect(effectiveFailure("vendor_timeout", { transcript })).toBe("summary");
    expect(effectiveFailure("vendor_timeout", { transcript, retryable: false })).toBe("vendor_timeout");
    expect(effectiveFailure("summary", { transcript: { segments: [] } })).toBe("internal");
    expect(effectiveFailure("cut_off", {})).toBe("cut_off");
  });
});

describe("recording-state store", () => {
  const running = (writtenSec: number): RecordingState => ({ writtenSec, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false });

  it("calls a new listener at once; equal publications call nobody; a throwing listener does not stop the others", () => {
    const store = new RecordingStateStore();
    const seen: (number | null)[] = [];
    store.subscribe(() => {
      throw new Error("broken screen");
    });
    const remove = store.subscribe((s) => seen.push(s?.writtenSec ?? null));
    store.publish(null);
    store.publish(running(5));
    store.publish(running(5));
    store.publish({ ...running(5), held: true });
    remove();
    store.publish(running(6));
    expect(seen).toEqual([null, 5, 5]);
    expect(store.read()?.writtenSec).toBe(6);
  });
});
