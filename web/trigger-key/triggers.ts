// The dictation triggers, the tick sound and quote pasting as the pages keep them in browser
// storage. At least one trigger always remains: a stored value without a mouse button reads
// with the keyboard chord on, and a write that would leave none is refused.

export const DICTATE_MOUSE_KEY = "vesk.desktop.dictate.mouse";
export const DICTATE_TICK_KEY = "vesk.desktop.dictate.tick";
export const DICTATE_QUOTE_KEY = "vesk.desktop.dictate.quote";

/** The lowest and highest mouse button codes the back end keeps (2 the middle button, 3 and 4 the side buttons). */
export const MOUSE_CODE_MIN = 2;
export const MOUSE_CODE_MAX = 63;

export interface Triggers {
  /** The keyboard chord. */
  fn: boolean;
  /** Mouse button codes, unique and ascending. */
  mice: number[];
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function pageStore(): Store | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function get(store: Store | null, key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes (or, for null, removes) a value; false when the storage refused. */
function put(store: Store | null, key: string, value: string | null): boolean {
  if (!store) return false;
  try {
    if (value === null) store.removeItem(key);
    else store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function isMouseCode(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= MOUSE_CODE_MIN && value <= MOUSE_CODE_MAX;
}

/** The valid codes of a list, without duplicates, ascending. */
export function cleanMice(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter(isMouseCode))].sort((a, b) => a - b);
}

/** Reads any stored shape: a bare number (one mouse button, as earlier builds kept it) or {fn, mice}. */
export function triggersOf(value: unknown): Triggers {
  if (typeof value === "number") return { fn: true, mice: isMouseCode(value) ? [value] : [] };
  if (typeof value !== "object" || value === null || Array.isArray(value)) return { fn: true, mice: [] };
  const given = value as { fn?: unknown; mice?: unknown };
  const mice = cleanMice(given.mice);
  return { fn: given.fn !== false || mice.length === 0, mice };
}

export function readTriggers(store: Store | null = pageStore()): Triggers {
  const stored = get(store, DICTATE_MOUSE_KEY);
  if (stored === null) return { fn: true, mice: [] };
  try {
    return triggersOf(JSON.parse(stored));
  } catch {
    return { fn: true, mice: [] };
  }
}

/** Stores the triggers; false when none would remain (nothing is stored) or the value does not read back. */
export function writeTriggers(triggers: Triggers, store: Store | null = pageStore()): boolean {
  const mice = cleanMice(triggers.mice);
  if (!triggers.fn && mice.length === 0) return false;
  if (!put(store, DICTATE_MOUSE_KEY, JSON.stringify({ fn: triggers.fn, mice }))) return false;
  const back = readTriggers(store);
  return back.fn === triggers.fn && back.mice.length === mice.length && back.mice.every((code, i) => code === mice[i]);
}

export function readTick(store: Store | null = pageStore()): boolean {
  return get(store, DICTATE_TICK_KEY) === "1";
}

export function writeTick(on: boolean, store: Store | null = pageStore()): boolean {
  return put(store, DICTATE_TICK_KEY, on ? "1" : null) && readTick(store) === on;
}

/** Quote pasting is on unless switched off. */
export function readQuote(store: Store | null = pageStore()): boolean {
  return get(store, DICTATE_QUOTE_KEY) !== "0";
}

export function writeQuote(on: boolean, store: Store | null = pageStore()): boolean {
  return put(store, DICTATE_QUOTE_KEY, on ? null : "0") && readQuote(store) === on;
}
