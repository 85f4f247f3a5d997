// The "pressed" look of buttons, which must not flash while a finger starts a scroll, and the
// page-wide touch hold that lets list redraws wait until no finger is on the screen.

import { pageTimers, type Timers } from "./timers";

export const PRESSED = "pressed";
const MOVE_TOLERANCE_PX = 8;
const HOLD_RELEASE_MS = 400;
const HOLD_CAP_MS = 1200;

function buttonOf(target: EventTarget | null): HTMLButtonElement | null {
  return target instanceof Element ? target.closest("button") : null;
}

export interface PressedLookOptions {
  doc: Document;
  /** How long a touch or pen must stay down before the button looks pressed. */
  waitMs?: number;
  timers?: Timers;
}

/** Marks the pressed button; answers the uninstaller. */
export function installPressedLook(options: PressedLookOptions): () => void {
  const { doc, waitMs = 100, timers = pageTimers } = options;
  let button: HTMLButtonElement | null = null;
  let pointerId: number | null = null;
  let mouse = false;
  let downX = 0;
  let downY = 0;
  let timer: unknown = null;
  let keyed: HTMLButtonElement | null = null;

  const clear = (): void => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    button?.classList.remove(PRESSED);
    button = null;
    pointerId = null;
  };

  const down = (event: PointerEvent): void => {
    clear();
    if (!event.isPrimary) return;
    const pressed = buttonOf(event.target);
    if (!pressed) return;
    button = pressed;
    pointerId = event.pointerId;
    mouse = event.pointerType === "mouse";
    downX = event.clientX;
    downY = event.clientY;
    if (mouse) {
      pressed.classList.add(PRESSED);
    } else {
      // A scroll starts with a touch too: only a touch that stays becomes a press.
      timer = timers.setTimeout(() => {
        timer = null;
        if (button === pressed) pressed.classList.add(PRESSED);
      }, waitMs);
    }
  };
  const move = (event: PointerEvent): void => {
    if (button === null || mouse || event.pointerId !== pointerId) return;
    if (Math.abs(event.clientX - downX) > MOVE_TOLERANCE_PX || Math.abs(event.clientY - downY) > MOVE_TOLERANCE_PX) clear();
  };
  const up = (event: PointerEvent): void => {
    if (event.pointerId === pointerId) clear();
  };
  const scroll = (): void => {
    if (button !== null && !mouse) clear();
  };
  const isPressKey = (event: KeyboardEvent) => event.key === " " || event.key === "Enter";
  const keyDown = (event: KeyboardEvent): void => {
    if (!isPressKey(event)) return;
    const focused = buttonOf(doc.activeElement);
    if (!focused) return;
    keyed?.classList.remove(PRESSED);
    keyed = focused;
    focused.classList.add(PRESSED);
  };
  const keyUp = (event: KeyboardEvent): void => {
    if (!isPressKey(event)) return;
    keyed?.classList.remove(PRESSED);
    keyed = null;
  };

  const listeners: [string, EventListener][] = [
    ["pointerdown", down as EventListener],
    ["pointermove", move as EventListener],
    ["pointerup", up as EventListener],
    ["pointercancel", up as EventListener],
    ["scroll", scroll],
    ["keydown", keyDown as EventListener],
    ["keyup", keyUp as EventListener],
  ];
  for (const [type, listener] of listeners) doc.addEventListener(type, listener, { capture: true, passive: true });
  return () => {
    clear();
    keyed?.classList.remove(PRESSED);
    keyed = null;
    for (const [type, listener] of listeners) doc.removeEventListener(type, listener, { capture: true });
  };
}

export interface TouchHold {
  /** True while a finger is on the screen (or lifted less than 400 ms ago). */
  held(): boolean;
  /** Runs the action once the page is free: at once when it is. */
  whenFree(action: () => void): void;
  uninstall(): void;
}

/** The page-wide touch hold: held from a touch start until 400 ms after the last touch end, 1,200 ms at most. */
export function installTouchHold(doc: Document, timers: Timers = pageTimers): TouchHold {
  let held = false;
  let cap: unknown = null;
  let release: unknown = null;
  const waiting: (() => void)[] = [];
  const stopTimers = (): void => {
    if (cap !== null) timers.clearTimeout(cap);
    if (release !== null) timers.clearTimeout(release);
    cap = release = null;
  };
  const free = (): void => {
    stopTimers();
    held = false;
    for (const action of waiting.splice(0)) action();
  };
  const start = (): void => {
    stopTimers();
    held = true;
    cap = timers.setTimeout(free, HOLD_CAP_MS);
  };
  const end = (): void => {
    if (!held) return;
    if (cap !== null) timers.clearTimeout(cap);
    cap = null;
    if (release !== null) timers.clearTimeout(release);
    release = timers.setTimeout(free, HOLD_RELEASE_MS);
  };
  const options = { capture: true, passive: true };
  doc.addEventListener("touchstart", start, options);
  doc.addEventListener("touchend", end, options);
  doc.addEventListener("touchcancel", free, options);
  doc.addEventListener("click", free, options);
  return {
    held: () => held,
    whenFree(action) {
      if (held) waiting.push(action);
      else action();
    },
    uninstall() {
      stopTimers();
      held = false;
      waiting.splice(0);
      doc.removeEventListener("touchstart", start, { capture: true });
      doc.removeEventListener("touchend", end, { capture: true });
      doc.removeEventListener("touchcancel", free, { capture: true });
      doc.removeEventListener("click", free, { capture: true });
    },
  };
}
