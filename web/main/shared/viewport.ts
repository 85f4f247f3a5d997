// Two viewport measures for phones: a page shorter than its screen (the shell not filling the
// window, or the window not filling the screen) and a keyboard counted twice; and the frame's
// keyboard inset on touch screens. A desktop has no phone frame, so only a page shorter than its
// window counts there, and without a touch screen the keyboard inset stays 0.

import { track as pageTrack, type Properties } from "../analytics";
import { pageTimers, type Timers } from "./timers";

const FIRST_MEASURE_MS = 500;
const MOST_REPORTS = 4;
const NOTICEABLE_PX = 24;
const step8 = (px: number) => Math.round(px / 8) * 8;

export interface ViewportFacts {
  screenW: number;
  screenH: number;
  innerW: number;
  innerH: number;
  shellH: number;
  phoneFrame: boolean;
}

/** How much height the window and the shell leave unused; null when neither reaches 24 px. */
export function shortBy(f: ViewportFacts): { native: number; page: number; landscape: boolean } | null {
  const landscape = f.innerW > f.innerH;
  const native = f.phoneFrame ? (landscape ? Math.min(f.screenW, f.screenH) : Math.max(f.screenW, f.screenH)) - f.innerH : 0;
  const page = f.innerH - f.shellH;
  if (native < NOTICEABLE_PX && page < NOTICEABLE_PX) return null;
  return { native: Math.round(native), page: Math.round(page), landscape };
}

/** The keyboard's height the page must leave free: 0 with a native inset or while zoomed. */
export function keyboardInset(innerH: number, viewportH: number, scale: number, nativeInset: number): number {
  if (nativeInset > 0 || scale > 1.01) return 0;
  return Math.max(0, Math.round(innerH - viewportH));
}

function keyboardShown(doc: Document): boolean {
  const root = doc.documentElement;
  if (root.hasAttribute("data-kb-native")) return true;
  const kb = Number.parseFloat(getComputedStyle(root).getPropertyValue("--kb"));
  return Number.isFinite(kb) && kb > 0;
}

function safeInsets(doc: Document): { top: number; bottom: number } {
  const probe = doc.createElement("div");
  probe.style.cssText = "position:fixed;visibility:hidden;pointer-events:none;padding-top:env(safe-area-inset-top);padding-bottom:env(safe-area-inset-bottom)";
  doc.body.append(probe);
  const style = getComputedStyle(probe);
  const insets = { top: Number.parseFloat(style.paddingTop) || 0, bottom: Number.parseFloat(style.paddingBottom) || 0 };
  probe.remove();
  return insets;
}

export interface ViewportSurroundings {
  win: Window;
  timers: Timers;
  track(event: string, properties: Properties): void;
  /** A touch screen, whose on-screen keyboard the frame makes room for. */
  touch(): boolean;
}

function surroundingsOf(given: Partial<ViewportSurroundings>): ViewportSurroundings {
  const win = given.win ?? window;
  return {
    win,
    timers: pageTimers,
    track: pageTrack,
    touch: () => typeof win.matchMedia === "function" && win.matchMedia("(pointer: coarse)").matches,
    ...given,
  };
}

/** Watches for a short viewport: at start, on resizes, turns and returns to the foreground; 4 reports at most. */
export function watchShortViewport(shell: HTMLElement, phoneFrame: boolean, surroundings: Partial<ViewportSurroundings> = {}): () => void {
  const env = surroundingsOf(surroundings);
  const { win, timers } = env;
  const doc = win.document;
  const began = timers.now();
  let reports = 0;
  let last: string | null = null;

  const measure = (trigger: string): void => {
    if (reports >= MOST_REPORTS || keyboardShown(doc)) return;
    const facts: ViewportFacts = {
      screenW: win.screen.width,
      screenH: win.screen.height,
      innerW: win.innerWidth,
      innerH: win.innerHeight,
      shellH: shell.getBoundingClientRect().height,
      phoneFrame,
    };
    const short = shortBy(facts);
    if (!short) return;
    const pair = `${step8(short.native)}:${step8(short.page)}`;
    if (pair === last) return;
    last = pair;
    reports++;
    const safe = safeInsets(doc);
    env.track("viewport_short", {
      native: short.native,
      page: short.page,
      screen_h: facts.screenH,
      inner_h: facts.innerH,
      shell_h: Math.round(facts.shellH),
      safe_top: safe.top,
      safe_bottom: safe.bottom,
      orientation: short.landscape ? "landscape" : "portrait",
      trigger,
      since_ms: timers.now() - began,
    });
  };

  const first = timers.setTimeout(() => measure("start"), FIRST_MEASURE_MS);
  const resized = () => measure("resize");
  const turned = () => measure("orientation");
  const back = () => {
    if (doc.visibilityState === "visible") measure("foreground");
  };
  win.addEventListener("resize", resized);
  win.visualViewport?.addEventListener("resize", resized);
  win.addEventListener("orientationchange", turned);
  doc.addEventListener("visibilitychange", back);
  return () => {
    timers.clearTimeout(first);
    win.removeEventListener("resize", resized);
    win.visualViewport?.removeEventListener("resize", resized);
    win.removeEventListener("orientationchange", turned);
    doc.removeEventListener("visibilitychange", back);
  };
}

export interface KeyboardFacts {
  /** A keyboard is shown (the frame's `--kb` above 0, or a native one). */
  shown: boolean;
  /** The frame's own word on whether its keyboard height is out of date. */
  stale: boolean;
  innerH: number;
  viewportH: number;
  sinceShownMs: number;
}

/**
 * The frame's check, run as it measures the keyboard: a visual viewport still shorter than the
 * window while a keyboard shows means the keyboard is being counted twice. Each shortfall
 * (in 8 px steps) is reported once.
 */
export function keyboardCountedTwice(track: (event: string, properties: Properties) => void = pageTrack): (facts: KeyboardFacts) => void {
  const told = new Set<number>();
  return (f) => {
    const covered = f.innerH - f.viewportH;
    if (!f.shown || covered < NOTICEABLE_PX) return;
    const value = step8(covered);
    if (told.has(value)) return;
    told.add(value);
    track("keyboard_counted_twice", { stale: f.stale, inner_h: Math.round(f.innerH), vv_h: Math.round(f.viewportH), since_shown_ms: Math.round(f.sinceShownMs) });
  };
}

/** The native keyboard report: the height the shell's own keyboard covers. */
export const KEYBOARD_EVENT = "vesk:keyboard";

/**
 * The frame's keyboard: on a touch screen the root's `--kb` holds the height the on-screen
 * keyboard covers (the shell's own report when it gives one, `data-kb-native`, else what the
 * visual viewport lost), `data-kb` marks it shown, and a focused text field is brought into
 * view. While the shell's report is in force the visual viewport must not be short as well:
 * that would count the keyboard twice, and is told. Elsewhere the inset stays 0.
 */
export function followKeyboard(surroundings: Partial<ViewportSurroundings> = {}): () => void {
  const env = surroundingsOf(surroundings);
  const { win, timers } = env;
  const root = win.document.documentElement;
  root.style.setProperty("--kb", "0px");
  if (!env.touch()) return () => {};
  const twice = keyboardCountedTwice(env.track);
  let native = 0;
  let kb = 0;
  let shownAt = 0;

  const measure = (): void => {
    const view = win.visualViewport;
    const innerH = win.innerHeight;
    const viewportH = view?.height ?? innerH;
    const next = native > 0 ? Math.round(native) : keyboardInset(innerH, viewportH, view?.scale ?? 1, native);
    const stale = next !== kb;
    if (next > 0 && kb === 0) shownAt = timers.now();
    kb = next;
    root.style.setProperty("--kb", `${kb}px`);
    root.toggleAttribute("data-kb", kb > 0);
    root.toggleAttribute("data-kb-native", native > 0);
    if (native > 0) twice({ shown: true, stale, innerH, viewportH, sinceShownMs: timers.now() - shownAt });
    if (kb > 0) intoView();
  };
  const intoView = (): void => {
    const field = win.document.activeElement;
    if (field instanceof HTMLElement && field.matches("input, textarea, [contenteditable=true]") && typeof field.scrollIntoView === "function") field.scrollIntoView({ block: "nearest" });
  };
  const told = (event: Event): void => {
    const height = (event as CustomEvent<{ height?: unknown }>).detail?.height;
    native = typeof height === "number" && Number.isFinite(height) ? Math.max(0, height) : 0;
    measure();
  };
  const focused = (): void => {
    if (kb > 0) intoView();
  };
  const view = win.visualViewport;
  view?.addEventListener("resize", measure);
  view?.addEventListener("scroll", measure);
  win.addEventListener("resize", measure);
  win.addEventListener(KEYBOARD_EVENT, told);
  win.document.addEventListener("focusin", focused);
  return () => {
    view?.removeEventListener("resize", measure);
    view?.removeEventListener("scroll", measure);
    win.removeEventListener("resize", measure);
    win.removeEventListener(KEYBOARD_EVENT, told);
    win.document.removeEventListener("focusin", focused);
    root.style.setProperty("--kb", "0px");
    root.removeAttribute("data-kb");
    root.removeAttribute("data-kb-native");
  };
}
