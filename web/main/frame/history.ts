// The history keeper: every screen the page shows with an address becomes a browser history
// entry, so the browser's back and forward move between screens, an in-page "back" steps back
// instead of piling up entries, and a screen comes back at the scroll position it was left at.

import type { Address, AddressKeeper, KeeperHooks } from "../slots";
import { pageTimers, type Timers } from "../shared/timers";
import { addressOf, parseAddress } from "./addresses";
import { captureAnchor, isAnchor, restoreScroll, type Anchor } from "./anchors";

export const SKIP_MS = 1500;

export interface EntryState {
  vesk: 1;
  i: number;
  back: string | null;
  backDoc: string | null;
  from: unknown;
  scroll?: number;
  anchor?: Anchor | null;
}

/** Only entries this page made carry `vesk` 1 and a numbered index. */
export function ownState(value: unknown): EntryState | null {
  if (typeof value !== "object" || value === null) return null;
  const s = value as Record<string, unknown>;
  return s.vesk === 1 && typeof s.i === "number" && Number.isFinite(s.i) ? (s as unknown as EntryState) : null;
}

/** The browser's history and address as the keeper uses them (the window's, or a test's). */
export interface BrowserPlace {
  history: Pick<History, "state" | "pushState" | "replaceState" | "back"> | null;
  path(): string;
  onPop(listener: (state: unknown) => void): () => void;
}

export function windowPlace(win: Window = window): BrowserPlace {
  return {
    history: win.history ?? null,
    path: () => win.location.pathname,
    onPop(listener) {
      const handler = (event: PopStateEvent): void => listener(event.state);
      win.addEventListener("popstate", handler);
      return () => win.removeEventListener("popstate", handler);
    },
  };
}

export type PopHandler = (screen: Address | null, from: unknown) => void | Promise<void>;
export type Restorer = (scroll: number, anchor: Anchor | null) => void;

export interface HistoryKeeper extends AddressKeeper {
  /** The screen is left: its scroll position and row anchor (captured when not given) are kept. */
  leaving(scroll: number, anchor?: Anchor | null): void;
  /** Page start and sign-in: the handler gets the screen of the current address and the entry's `from`. */
  land(handler: (screen: Address | null, from: unknown) => Address | null | Promise<Address | null>): Promise<void>;
  /** Within `fn`, every move replaces the current entry. */
  replacing<T>(fn: () => T): T;
  /** An over-screen closed: the page under it is announced again. */
  closed(): void;
  /** The page under any over-screen. */
  page(): Address | null;
  onPop(handler: PopHandler, restore?: Restorer): void;
  /** The start has shown its first screen: its address becomes the current entry's. */
  landed(): void;
  stop(): void;
}

export interface KeeperParts {
  hooks: KeeperHooks;
  place?: BrowserPlace;
  timers?: Timers;
  /** The main area, whose rows' anchors are kept. */
  container?: () => HTMLElement | null;
  /** What scrolls it (the document's scroller unless said). */
  scroller?: () => Element | null;
  random?: () => number;
}

export function createHistoryKeeper(parts: KeeperParts): HistoryKeeper {
  const { hooks } = parts;
  const place = parts.place ?? windowPlace();
  const timers = parts.timers ?? pageTimers;
  const random = parts.random ?? Math.random;
  const container = parts.container ?? (() => null);
  const scroller = parts.scroller ?? (() => (typeof document === "undefined" ? null : document.scrollingElement));
  const docId = Math.floor(random() * 36 ** 8).toString(36) + Date.now().toString(36);
  const history = place.history;
  let index = 0;
  // The start's landing keeps the last address it is told for `landed`; a pop's landing only
  // keeps the moves from making entries of their own.
  let landing: "start" | "pop" | null = "start";
  let replacingDepth = 0;
  let under: Address | null = null;
  let landedAt: Address | null = null;
  let skips: Array<{ path: string; until: number }> = [];
  let popHandler: PopHandler | null = null;
  let restorer: Restorer = (scroll, anchor) => {
    const box = container();
    const by = scroller();
    if (box && by) stopRestore = restoreScroll(box, scroll, anchor, timers, undefined, by);
  };
  let stopRestore: (() => void) | null = null;

  const safely = (run: () => void): void => {
    try {
      run();
    } catch (error) {
      hooks.failed(error);
    }
  };
  const currentState = (): EntryState | null => {
    try {
      return ownState(history?.state);
    } catch {
      return null;
    }
  };
  const replaceWith = (state: EntryState, path: string): void => safely(() => history!.replaceState(state, "", path));
  const baseState = (): EntryState => {
    const s = currentState();
    return { vesk: 1, i: index, back: s?.back ?? null, backDoc: s?.backDoc ?? null, from: s?.from ?? null };
  };

  {
    const s = currentState();
    if (s) index = s.i;
  }

  function went(address: Address): void {
    if (!history) return;
    if (!hooks.over()) under = address;
    if (landing) {
      if (landing === "start") landedAt = address;
      return;
    }
    const path = addressOf(address);
    if (path === null) return;
    const from = address.from ?? null;
    const here = place.path();
    const state = currentState();
    if (path === here || replacingDepth > 0) {
      replaceWith({ ...baseState(), from }, path);
    } else if (state && state.back === path && state.backDoc === docId) {
      skips.push({ path, until: timers.now() + SKIP_MS });
      safely(() => history.back());
    } else if (here === "/record" && !hooks.live()) {
      replaceWith({ ...baseState(), from }, path);
    } else {
      const next: EntryState = { vesk: 1, i: index + 1, back: here, backDoc: docId, from };
      safely(() => {
        history.pushState(next, "", path);
        index = next.i;
      });
    }
  }

  function replace(address: Address): void {
    if (!history) return;
    if (!hooks.over()) under = address;
    if (landing === "start") {
      landedAt = address;
      return;
    }
    const path = addressOf(address);
    if (path !== null) replaceWith({ ...baseState(), from: currentState()?.from ?? null }, path);
  }

  function leaving(scroll: number, anchor?: Anchor | null): void {
    if (!history || landing) return;
    const box = container();
    const by = scroller();
    const position = by ? by.scrollTop : scroll;
    const held = anchor !== undefined ? anchor : box && by ? captureAnchor(box, by) : null;
    const state = currentState() ?? baseState();
    replaceWith({ ...state, scroll: position, anchor: held }, place.path());
  }

  function restoreFrom(state: EntryState | null): void {
    stopRestore?.();
    stopRestore = null;
    const anchor = state && isAnchor(state.anchor) ? state.anchor : null;
    const scroll = state && typeof state.scroll === "number" ? state.scroll : 0;
    restorer(scroll, anchor);
  }

  async function popped(raw: unknown): Promise<void> {
    const state = ownState(raw);
    const before = index;
    if (state) index = state.i;
    const now = timers.now();
    skips = skips.filter((s) => s.until > now);
    const path = place.path();
    const skipped = skips.findIndex((s) => s.path === path);
    if (skipped >= 0) {
      skips.splice(skipped, 1);
      restoreFrom(state);
      return;
    }
    const direction = !state ? "unknown" : state.i < before ? "back" : state.i > before ? "forward" : "unknown";
    const screen = parseAddress(path);
    hooks.moved(direction, screen?.screen ?? "none");
    landing = "pop";
    try {
      await popHandler?.(screen, state?.from ?? null);
    } catch (error) {
      hooks.failed(error);
    } finally {
      landing = null;
    }
    restoreFrom(state);
  }

  let unlisten: (() => void) | null = null;

  const keeper: HistoryKeeper = {
    went,
    replace,
    leaving,
    // Pops restore their own position once their screen is shown.
    restore: () => {},
    opened() {
      if (!history) return null;
      const address = parseAddress(place.path());
      return address && address.screen !== "meetings" ? address : null;
    },
    async land(handler) {
      if (!history) {
        landing = null;
        await handler({ screen: "meetings" }, null);
        return;
      }
      landing = "start";
      const state = currentState();
      if (state) index = state.i;
      let screen: Address | null = null;
      try {
        screen = await handler(parseAddress(place.path()), state?.from ?? null);
      } catch (error) {
        hooks.failed(error);
      }
      landing = null;
      landedAt = null;
      if (screen || !state) replaceWith({ ...baseState(), from: state?.from ?? null }, (screen && addressOf(screen)) ?? place.path());
    },
    landed() {
      if (!history || landing !== "start") return;
      landing = null;
      const state = currentState();
      const path = (landedAt && addressOf(landedAt)) ?? place.path();
      landedAt = null;
      replaceWith({ ...baseState(), from: state?.from ?? null }, path);
    },
    replacing(fn) {
      replacingDepth++;
      try {
        return fn();
      } finally {
        replacingDepth--;
      }
    },
    closed() {
      if (under) went(under);
    },
    page: () => under,
    onPop(handler, restore) {
      popHandler = handler;
      if (restore) restorer = restore;
      if (history && !unlisten) unlisten = place.onPop((state) => void popped(state));
    },
    stop() {
      unlisten?.();
      unlisten = null;
      stopRestore?.();
    },
  };
  return keeper;
}
