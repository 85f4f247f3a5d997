// The tap rescue: a web view sometimes turns a quick tap on a sheet's button into no click at
// all. A tap that plainly was one (short, still, ending on the button) is clicked for the user
// half a second later, and the real click that may still follow is swallowed so the button
// never fires twice. These are destructive sheet buttons: every check below stays.

import { track as pageTrack, type Properties } from "../analytics";
import { pageTimers, type Timers } from "./timers";

export const RESCUED_BUTTONS = ".sheet-back.on button, .ask-entry-box";
const MOVE_PX = 8;
const LONGEST_TAP_MS = 800;
const CLICK_AFTER_MS = 500;
const SWALLOW_MS = 1500;
const SWALLOW_PX = 44;

export interface TapRescueSurroundings {
  timers: Timers;
  track(event: string, properties: Properties): void;
  /** The element under a point of the viewport. */
  elementAt(x: number, y: number): Element | null;
  /** Whether the user's own input made the event (a script's click is not). */
  trusted(event: Event): boolean;
  /** Milliseconds since the page started. */
  sinceLaunch(): number;
}

interface Touched {
  button: HTMLElement;
  x: number;
  y: number;
  at: number;
}

export function installTapRescue(doc: Document, surroundings: Partial<TapRescueSurroundings> = {}): () => void {
  const env: TapRescueSurroundings = {
    timers: pageTimers,
    track: pageTrack,
    elementAt: (x, y) => doc.elementFromPoint(x, y),
    trusted: (event) => event.isTrusted,
    sinceLaunch: () => performance.now(),
    ...surroundings,
  };
  const { timers } = env;
  let touched: Touched | null = null;
  let pending: unknown = null;
  let rescued: { at: number; x: number; y: number } | null = null;

  const concerned = (target: EventTarget | null): HTMLElement | null =>
    target instanceof Element ? target.closest<HTMLElement>(RESCUED_BUTTONS) : null;
  const cancelPending = (): void => {
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  };
  const under = (button: HTMLElement, x: number, y: number): boolean => {
    const found = env.elementAt(x, y);
    return found !== null && button.contains(found);
  };

  const start = (event: TouchEvent): void => {
    cancelPending();
    const button = event.touches.length === 1 ? concerned(event.target) : null;
    const touch = event.touches[0];
    touched = button && touch ? { button, x: touch.clientX, y: touch.clientY, at: timers.now() } : null;
  };
  const move = (event: TouchEvent): void => {
    const touch = event.touches[0];
    if (!touched || !touch) return;
    if (Math.abs(touch.clientX - touched.x) > MOVE_PX || Math.abs(touch.clientY - touched.y) > MOVE_PX) touched = null;
  };
  const cancel = (): void => {
    touched = null;
  };
  const end = (event: TouchEvent): void => {
    const tap = touched;
    touched = null;
    const touch = event.changedTouches[0];
    if (!tap || !touch) return;
    const { clientX: x, clientY: y } = touch;
    const held = timers.now() - tap.at;
    if (Math.abs(x - tap.x) > MOVE_PX || Math.abs(y - tap.y) > MOVE_PX || held >= LONGEST_TAP_MS || !under(tap.button, x, y)) return;
    cancelPending();
    pending = timers.setTimeout(() => {
      pending = null;
      const { button } = tap;
      const stillThere = button.isConnected && !(button as HTMLButtonElement).disabled && button.matches(RESCUED_BUTTONS);
      if (!stillThere || !under(button, x, y)) return;
      rescued = { at: timers.now(), x, y };
      env.track("tap_rescued", { button: button.className, held_ms: held, since_launch: Math.round(env.sinceLaunch()) });
      button.click();
    }, CLICK_AFTER_MS);
  };
  const click = (event: MouseEvent): void => {
    if (!env.trusted(event)) return;
    cancelPending();
    const note = rescued;
    if (!note || event.detail < 1) return;
    const late = timers.now() - note.at < SWALLOW_MS;
    const near = Math.abs(event.clientX - note.x) <= SWALLOW_PX && Math.abs(event.clientY - note.y) <= SWALLOW_PX;
    if (!late || !near) return;
    // The web view delivered the tap after all: the button already ran once.
    rescued = null;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const touchOptions = { capture: true, passive: true };
  doc.addEventListener("touchstart", start, touchOptions);
  doc.addEventListener("touchmove", move, touchOptions);
  doc.addEventListener("touchcancel", cancel, touchOptions);
  doc.addEventListener("touchend", end, touchOptions);
  doc.addEventListener("click", click, { capture: true });
  return () => {
    cancelPending();
    doc.removeEventListener("touchstart", start, { capture: true });
    doc.removeEventListener("touchmove", move, { capture: true });
    doc.removeEventListener("touchcancel", cancel, { capture: true });
    doc.removeEventListener("touchend", end, { capture: true });
    doc.removeEventListener("click", click, { capture: true });
  };
}
