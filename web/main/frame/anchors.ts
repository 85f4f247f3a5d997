// Row anchors and scroll restore: a screen left at a row comes back at that row, even when the
// rows above it arrive later or change height while the screen is rebuilt.

import type { Timers } from "../shared/timers";

export interface Anchor {
  key: string;
  at: number;
}

export const RESTORE_LIMIT_MS = 5000;

export function isAnchor(value: unknown): value is Anchor {
  if (typeof value !== "object" || value === null) return false;
  const { key, at } = value as Record<string, unknown>;
  return typeof key === "string" && typeof at === "number" && Number.isFinite(at);
}

/** The part of the page a scroller shows: the window for the document's own scroller. */
function viewBox(scroller: Element): { top: number; bottom: number } {
  const doc = scroller.ownerDocument;
  if (scroller === doc.scrollingElement || scroller === doc.documentElement) return { top: 0, bottom: doc.defaultView?.innerHeight ?? 0 };
  const r = scroller.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom };
}

/** The first anchored row still (partly) in view: its key and how far below the top it sits. */
export function captureAnchor(container: Element, scroller: Element = container): Anchor | null {
  const box = viewBox(scroller);
  for (const row of container.querySelectorAll<HTMLElement>("[data-anchor]")) {
    const r = row.getBoundingClientRect();
    if (r.height <= 0 || r.bottom <= box.top) continue;
    if (r.top >= box.bottom) return null;
    return { key: row.dataset.anchor ?? "", at: r.top - box.top };
  }
  return null;
}

function findAnchored(container: Element, key: string): HTMLElement | null {
  for (const row of container.querySelectorAll<HTMLElement>("[data-anchor]")) if (row.dataset.anchor === key) return row;
  return null;
}

/**
 * Puts the container back at `position` (and the anchored row back where it was) until the
 * screen is replaced, the user takes over, or the time runs out. Answers its stop.
 */
export function restoreScroll(
  container: HTMLElement,
  position: number,
  anchor: Anchor | null,
  timers: Pick<Timers, "setTimeout" | "clearTimeout">,
  limitMs = RESTORE_LIMIT_MS,
  scroller: Element = container,
): () => void {
  if (!(position > 0)) return () => {};
  const screen = container.firstElementChild;
  let ended = false;
  const observers: Array<{ disconnect(): void }> = [];
  const userEvents = ["wheel", "touchstart", "pointerdown", "keydown"] as const;
  const end = (): void => {
    if (ended) return;
    ended = true;
    for (const o of observers) o.disconnect();
    for (const name of userEvents) listenOn.removeEventListener(name, end);
    timers.clearTimeout(timer);
  };
  const step = (): void => {
    if (ended) return;
    if (container.firstElementChild !== screen) return end();
    const row = anchor ? findAnchored(container, anchor.key) : null;
    if (row && anchor) {
      const drift = row.getBoundingClientRect().top - viewBox(scroller).top - anchor.at;
      if (Math.abs(drift) > 1) scroller.scrollTop += drift;
      return;
    }
    scroller.scrollTop = position;
    if (!anchor && Math.abs(scroller.scrollTop - position) <= 1) end();
  };
  const timer = timers.setTimeout(end, limitMs);
  const listenOn = scroller === scroller.ownerDocument.documentElement || scroller === scroller.ownerDocument.scrollingElement ? scroller.ownerDocument : container;
  for (const name of userEvents) listenOn.addEventListener(name, end, { passive: true });
  if (typeof MutationObserver === "function") {
    const mo = new MutationObserver(step);
    mo.observe(container, { childList: true, subtree: true, attributes: true });
    observers.push(mo);
  }
  if (typeof ResizeObserver === "function" && screen) {
    const ro = new ResizeObserver(step);
    ro.observe(screen);
    observers.push(ro);
  }
  step();
  return end;
}
