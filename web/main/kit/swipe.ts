// Swipe-to-delete rows for touch screens: the row's content slides left over its delete
// button. Never with a fine, hovering pointer, where the row's own buttons do the job.

const START_PX = 10;
export const OPEN_PX = 92;
/** Let go beyond 45 % of the open width and the row stays open. */
export const KEEP_PX = OPEN_PX * 0.45;
const BEYOND = 0.25;
export const SWIPE_MOVE = "transform 180ms ease";

let openRow: { close: () => void } | null = null;

/** Closes the row that is swiped open, if any. */
export function closeSwipedRow(): void {
  openRow?.close();
}

function finePointer(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(hover: hover) and (pointer: fine)").matches;
}

/** Makes the row swipeable: `content` slides, the row's other children lie under it. */
export function swipeRow(row: HTMLElement, content: HTMLElement): () => void {
  if (finePointer()) return () => {};
  row.classList.add("swipe-row");
  let shown = 0;
  let from: { x: number; y: number; base: number } | null = null;
  let dragging = false;
  const self = { close: () => slide(0) };

  function slide(to: number, animate = true): void {
    shown = to;
    content.style.transition = animate ? SWIPE_MOVE : "none";
    content.style.transform = to === 0 ? "" : `translateX(${-to}px)`;
    row.classList.toggle("swiped", to > 0);
    if (to === 0 && openRow === self) openRow = null;
    if (to > 0 && animate) {
      if (openRow && openRow !== self) openRow.close();
      openRow = self;
    }
  }

  const start = (event: TouchEvent) => {
    const touch = event.touches[0];
    if (event.touches.length !== 1 || !touch) return;
    from = { x: touch.clientX, y: touch.clientY, base: shown };
    dragging = false;
  };
  const move = (event: TouchEvent) => {
    const touch = event.touches[0];
    if (!from || !touch) return;
    const dx = touch.clientX - from.x;
    const dy = touch.clientY - from.y;
    if (!dragging) {
      if (Math.abs(dy) > Math.abs(dx) && Math.abs(dy) > START_PX) {
        // Mostly vertical: the page scrolls and this touch is no swipe.
        from = null;
        return;
      }
      if (Math.abs(dx) <= START_PX) return;
      dragging = true;
      if (openRow && openRow !== self) openRow.close();
    }
    if (event.cancelable) event.preventDefault();
    const pulled = Math.max(0, from.base - dx);
    slide(pulled <= OPEN_PX ? pulled : OPEN_PX + (pulled - OPEN_PX) * BEYOND, false);
  };
  const end = () => {
    if (!from) return;
    from = null;
    if (!dragging) return;
    dragging = false;
    slide(shown > KEEP_PX ? OPEN_PX : 0);
  };
  // A tap on an open row closes it, and the tap goes no further.
  const click = (event: MouseEvent) => {
    if (shown === 0 || !content.contains(event.target as Node)) return;
    event.preventDefault();
    event.stopPropagation();
    slide(0);
  };

  row.addEventListener("touchstart", start, { passive: true });
  row.addEventListener("touchmove", move, { passive: false });
  row.addEventListener("touchend", end);
  row.addEventListener("touchcancel", end);
  row.addEventListener("click", click, true);
  return () => {
    row.removeEventListener("touchstart", start);
    row.removeEventListener("touchmove", move);
    row.removeEventListener("touchend", end);
    row.removeEventListener("touchcancel", end);
    row.removeEventListener("click", click, true);
    if (openRow === self) openRow = null;
    row.classList.remove("swipe-row", "swiped");
    content.style.transform = "";
  };
}
