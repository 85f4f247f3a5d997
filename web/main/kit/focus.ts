// Focus inside dialogs and menus, the desk-mode test, and the pointer-still mark that keeps a
// focus ring from lighting up under a mouse that has not moved since its click.

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

/** The frame's wide layout begins here until the frame says otherwise. */
export const DESK_MIN_WIDTH = 900;

let wideLayout: () => boolean = () => (typeof window === "undefined" ? false : window.innerWidth >= DESK_MIN_WIDTH);

/** The application frame hands in its own reading of the wide layout. */
export function setWideLayout(reader: () => boolean): void {
  wideLayout = reader;
}

/** The shell is in its wide layout and the pointer is fine with hover. */
export function isDeskMode(): boolean {
  if (typeof window === "undefined" || typeof window.matchMedia !== "function") return false;
  return wideLayout() && window.matchMedia("(hover: hover) and (pointer: fine)").matches;
}

function isShown(node: HTMLElement): boolean {
  if (node.closest("[hidden], [aria-hidden='true']")) return false;
  // Layout-free documents (jsdom) report no boxes for anything; there every element counts.
  if (typeof node.getClientRects !== "function") return true;
  const style = getComputedStyle(node);
  if (style.visibility === "hidden" || style.display === "none") return false;
  return node.getClientRects().length > 0 || !hasLayout();
}

let layoutKnown: boolean | null = null;
function hasLayout(): boolean {
  if (layoutKnown === null) layoutKnown = typeof navigator !== "undefined" && !/jsdom/i.test(navigator.userAgent);
  return layoutKnown;
}

/** The elements Tab reaches inside the container, in document order. */
export function focusables(container: Element): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((node) => {
    if ((node as HTMLButtonElement).disabled) return false;
    if (node.tabIndex < 0) return false;
    return isShown(node);
  });
}

/** Keeps Tab inside the container: the next (Shift: previous) focusable, wrapping around. */
export function trapTab(container: Element, event: KeyboardEvent): void {
  if (event.key !== "Tab") return;
  const list = focusables(container);
  event.preventDefault();
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (at < 0) next = event.shiftKey ? list.length - 1 : 0;
  else next = (at + (event.shiftKey ? -1 : 1) + list.length) % list.length;
  list[next]!.focus();
}

/** Gives the focus back to the element that had it before the container opened. */
export function returnFocus(container: Element, element: Element | null): void {
  const active = document.activeElement;
  const inside = active === null || active === document.body || container.contains(active) || !active.isConnected;
  if (!inside) return;
  if (element instanceof HTMLElement && element.isConnected) element.focus({ preventScroll: true });
}

let still: { x: number; y: number } | null = null;

/** Marks the document: the pointer has not moved since the last click. */
export function markPointerStill(at?: { x: number; y: number }): void {
  if (typeof document === "undefined") return;
  if (at) still = at;
  document.documentElement.dataset.pointer = "still";
}

let installed = false;

/** Follows clicks and pointer moves for the pointer-still mark; once, at start. */
export function installPointerStill(): void {
  if (installed || typeof document === "undefined") return;
  installed = true;
  document.addEventListener(
    "click",
    (event) => {
      if (event.detail > 0) markPointerStill({ x: event.clientX, y: event.clientY });
    },
    true,
  );
  document.addEventListener(
    "pointermove",
    (event) => {
      if (document.documentElement.dataset.pointer !== "still") return;
      if (still && still.x === event.clientX && still.y === event.clientY) return;
      still = null;
      delete document.documentElement.dataset.pointer;
    },
    true,
  );
}
