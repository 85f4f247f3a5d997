// The list reconciler: a redraw keeps every row whose source and content did not change (the
// very element, so focus, scroll and running animations stay), moves only rows out of place,
// and waits while a finger is on the screen so a row never jumps under it.

import { PRESSED, installTouchHold, type TouchHold } from "./pressed";

export interface ListItem {
  node: Element;
  /** A key of what the element was built from. */
  from: unknown;
  stop?: () => void;
}

type Done = (items: ListItem[]) => void;

interface Pending {
  items: ListItem[];
  done?: Done;
}

function withoutPressed(node: Element): Element {
  const copy = node.cloneNode(true) as Element;
  for (const e of [copy, ...copy.querySelectorAll(`.${PRESSED}`)]) {
    e.classList.remove(PRESSED);
    if (e.getAttribute("class") === "") e.removeAttribute("class");
  }
  return copy;
}

const all = (node: Element): Element[] => [node, ...node.querySelectorAll("*")];

/**
 * Whether the shown row looks as the new build of it does. What the press feedback and an open
 * menu put on a row (its pressed class, its menu button's expanded state, where the build sets
 * none) is the row's own passing state: a redraw with nothing new keeps the row, and the menu
 * open on it stays open.
 */
function sameLook(shown: Element, built: Element): boolean {
  const a = withoutPressed(shown);
  const b = withoutPressed(built);
  const inA = all(a);
  const inB = all(b);
  if (inA.length !== inB.length) return false;
  inA.forEach((e, i) => {
    if (!inB[i]!.hasAttribute("aria-expanded")) e.removeAttribute("aria-expanded");
  });
  return a.isEqualNode(b);
}

function sameSource(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}


export class ListReconciler {
  private readonly current = new Map<Element, ListItem[]>();
  private readonly pending = new Map<Element, Pending>();

  constructor(private readonly hold: () => TouchHold) {}

  reconcile(container: Element, items: ListItem[], done?: Done): void {
    const waiting = this.pending.get(container);
    if (waiting) {
      // A newer update takes the waiting one's place; what only the older one built is stopped.
      for (const item of waiting.items) if (!items.includes(item)) item.stop?.();
      this.pending.set(container, { items, done });
      return;
    }
    const hold = this.hold();
    if (!hold.held()) {
      this.apply(container, items, done);
      return;
    }
    this.pending.set(container, { items, done });
    hold.whenFree(() => {
      const latest = this.pending.get(container);
      if (!latest) return;
      this.pending.delete(container);
      this.apply(container, latest.items, latest.done);
    });
  }

  drop(container: Element): void {
    for (const item of this.current.get(container) ?? []) item.stop?.();
    for (const item of this.pending.get(container)?.items ?? []) item.stop?.();
    this.current.delete(container);
    this.pending.delete(container);
  }

  private apply(container: Element, items: ListItem[], done?: Done): void {
    const candidates: ListItem[] = [];
    for (const old of this.current.get(container) ?? []) {
      if (old.node.parentNode === container) candidates.push(old);
      else old.stop?.();
    }
    const result = items.map((item) => {
      const at = candidates.findIndex((c) => sameSource(c.from, item.from) && sameLook(c.node, item.node));
      if (at === -1) return item;
      const [kept] = candidates.splice(at, 1);
      item.stop?.();
      return kept!;
    });
    for (const left of candidates) {
      left.stop?.();
      left.node.remove();
    }
    result.forEach((item, index) => {
      if (container.children[index] !== item.node) container.insertBefore(item.node, container.children[index] ?? null);
    });
    while (container.children.length > result.length) container.lastElementChild!.remove();
    this.current.set(container, result);
    done?.(result);
  }
}

let pageHold: TouchHold | null = null;
const page = new ListReconciler(() => (pageHold ??= installTouchHold(document)));

/** Redraws the container's list, keeping unchanged rows; `done` gets the items now shown. */
export function reconcileList(container: Element, items: ListItem[], done?: Done): void {
  page.reconcile(container, items, done);
}

/** Stops every shown and waiting item of the container and forgets it. */
export function dropList(container: Element): void {
  page.drop(container);
}
