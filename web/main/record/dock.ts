// What the recording screen and the all-day screen show alike: the dock wrapper with its state
// line and the microphone-settings door, the dock with the hold button, the meter of five dots,
// the time and the right-hand button, and the two capture notes (what the capture hears, and a
// device the capture fell back from).

import type { StringKey } from "../../core/index";
import { isObject } from "../platform/facts";
import { clockText, type Health } from "./rules";

type Say = (key: StringKey) => string;
type Properties = Record<string, string | number | boolean | null>;

const DOT_WEIGHTS = [0.45, 0.8, 1, 0.7, 0.35];

/** A new element of `doc`, with the class and the text when they are given. */
export function el<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className = "", text = ""): HTMLElementTagNameMap[K] {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

export interface RecordDock {
  dockWrap: HTMLElement;
  stateLine: HTMLElement;
  micDoor: HTMLButtonElement;
  dock: HTMLElement;
  hold: HTMLButtonElement;
  meter: HTMLElement;
  time: HTMLElement;
  right: HTMLButtonElement;
  /** Writes the meter's value (0 to 100) when it changed. */
  meterValue(value: string): void;
  sayState(text: string, bad?: boolean): void;
}

/** The dock wrapper and its dock; `before` runs between the settings door and the dock. */
export function recordDock(doc: Document, say: Say, rightLabel: string, before: (dockWrap: HTMLElement) => void = () => {}): RecordDock {
  const dockWrap = el(doc, "div", "dock-wrap");
  const stateLine = dockWrap.appendChild(el(doc, "div", "state"));
  const micDoor = dockWrap.appendChild(el(doc, "button", "btn mic-door", say("micOpenSettings")));
  micDoor.type = "button";
  micDoor.hidden = true;
  before(dockWrap);
  const dock = dockWrap.appendChild(el(doc, "div", "dock"));
  const hold = dock.appendChild(el(doc, "button", "dock-hold"));
  hold.type = "button";
  const mid = dock.appendChild(el(doc, "div", "dock-mid"));
  const meter = mid.appendChild(el(doc, "div", "dots"));
  meter.setAttribute("role", "meter");
  meter.setAttribute("aria-label", say("settingsMic"));
  meter.setAttribute("aria-valuemin", "0");
  meter.setAttribute("aria-valuemax", "100");
  for (const k of DOT_WEIGHTS) meter.appendChild(el(doc, "span", "dot")).style.setProperty("--k", String(k));
  const time = mid.appendChild(el(doc, "div", "dock-time", clockText(0)));
  const right = dock.appendChild(el(doc, "button", "dock-stop", rightLabel));
  right.type = "button";
  let shown = "";
  return {
    dockWrap, stateLine, micDoor, dock, hold, meter, time, right,
    meterValue(value) {
      if (value === shown) return;
      shown = value;
      meter.setAttribute("aria-valuenow", value);
    },
    sayState(text, bad = false) {
      stateLine.textContent = text;
      stateLine.className = bad ? "state bad" : "state";
    },
  };
}

export interface CaptureNotes {
  note: HTMLElement;
  deviceNote: HTMLElement;
  /** What the capture hears; nothing is written while it is unchanged. */
  health(health: Health | null): void;
  /** The device fallback of the status's `devices`. */
  devices(devices: unknown): void;
}

export function captureNotes(doc: Document, say: Say): CaptureNotes {
  const note = el(doc, "div", "record-note");
  const deviceNote = el(doc, "div", "record-note");
  note.hidden = deviceNote.hidden = true;
  let noteText = "";
  let deviceText = "";
  return {
    note,
    deviceNote,
    health(health) {
      const text = health?.text ?? "";
      if (text === noteText) return;
      noteText = text;
      note.textContent = text;
      note.hidden = text === "";
      note.className = "record-note";
      if (health?.bad) note.classList.add("bad");
      if (health?.loss) note.classList.add("record-loss");
    },
    devices(given) {
      const d = isObject(given) ? given : {};
      const switched = [
        d.micFellBack === true ? say("captureMicSwitched").replace("{name}", String(d.mic ?? "")) : "",
        d.outputFellBack === true ? say("captureOutputSwitched").replace("{name}", String(d.output ?? "")) : "",
      ].filter(Boolean).join(" ");
      if (switched === deviceText) return;
      deviceText = switched;
      deviceNote.textContent = switched;
      deviceNote.hidden = switched === "";
    },
  };
}

/** The "Open Settings" door under a refused microphone: opens the computer's settings when it can. */
export function openMicDoor(
  door: HTMLElement,
  open: (() => Promise<unknown>) | undefined,
  around: { track(event: string, properties?: Properties): void; flush(): void; reportFailure(kind: string, error: unknown, properties?: Properties): void },
  sayBad: () => void,
): void {
  door.addEventListener("click", () => {
    if (!open) return;
    around.track("mic_settings_opened", { refusal: "denied" });
    around.flush();
    open().then(
      (answer) => {
        if (answer === false) sayBad();
      },
      (error: unknown) => {
        around.reportFailure("mic_settings", error);
        sayBad();
      },
    );
  });
}
