// Pull to refresh, for touch screens: pulled down from the top of its scrolling, the container
// follows the finger, and let go far enough it rests while the refresh runs.

import { el } from "./dom";

const MAX_PULL = 104;
const FOLLOW = 0.55;
const TRIGGER = 64;

// The pulls under way, so that a sideways swipe elsewhere can call the gesture off.
const pulling = new Set<() => void>();

/** Marks the current touch as not a pull (a sideways swipe): any pull under way springs back. */
export function notAPull(): void {
  for (const cancel of [...pulling]) cancel();
}

function scrollerOf(node: Element | null): Element {
  for (let at = node; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll" || overflow === "overlay") return at;
  }
  return document.scrollingElement ?? document.documentElement;
}

/** Adds pull to refresh to the container; answers the operation that takes it away. */
export function pullToRefresh(container: HTMLElement, refresh: () => unknown): () => void {
  const spinner = container.appendChild(el("div", "ptr"));
  spinner.append(el("div", "spinner"));
  container.classList.add("ptr-host");
  let refreshing = false;
  let startY: number | null = null;
  let offset = 0;

  const show = (at: number) => {
    offset = at;
    container.style.transform = at > 0 ? `translateY(${at}px)` : "";
    spinner.style.opacity = String(Math.min(1, at / TRIGGER));
    spinner.style.transform = `rotate(${Math.round(at * 3)}deg)`;
  };
  // The container's transition (in the sheet) runs whenever it is not following the finger.
  const springBack = () => {
    container.classList.remove("ptr-pulling");
    show(0);
  };
  const cancel = () => {
    if (startY === null) return;
    startY = null;
    pulling.delete(cancel);
    window.removeEventListener("scroll", cancel, true);
    springBack();
  };

  const start = (event: TouchEvent) => {
    if (event.touches.length !== 1 || refreshing) return;
    const touch = event.touches[0];
    if (!touch || scrollerOf(event.target as Element | null).scrollTop > 0) return;
    startY = touch.clientY;
    pulling.add(cancel);
    window.addEventListener("scroll", cancel, true);
  };
  const move = (event: TouchEvent) => {
    if (startY === null) return;
    const touch = event.touches[0];
    if (event.touches.length !== 1 || !touch) return cancel();
    const distance = touch.clientY - startY;
    if (distance <= 0) return cancel();
    event.preventDefault();
    container.classList.add("ptr-pulling");
    show(Math.min(MAX_PULL, distance * FOLLOW));
  };
  const end = () => {
    if (startY === null) return;
    const reached = offset >= TRIGGER;
    cancel();
    if (!reached) return;
    refreshing = true;
    show(TRIGGER);
    spinner.style.opacity = "1";
    spinner.classList.add("on");
    void Promise.resolve()
      .then(refresh)
      .catch(() => undefined)
      .then(() => {
        refreshing = false;
        spinner.classList.remove("on");
        springBack();
      });
  };

  container.addEventListener("touchstart", start, { passive: true });
  container.addEventListener("touchmove", move, { passive: false });
  container.addEventListener("touchend", end);
  container.addEventListener("touchcancel", cancel);
  return () => {
    cancel();
    container.removeEventListener("touchstart", start);
    container.removeEventListener("touchmove", move);
    container.removeEventListener("touchend", end);
    container.removeEventListener("touchcancel", cancel);
    container.classList.remove("ptr-host", "ptr-pulling");
    container.style.transform = "";
    spinner.remove();
  };
}
