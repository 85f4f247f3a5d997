// A named lock of the page's event loop: one holder per key. A holder that has not confirmed
// itself alive within the take-over time is taken to be lost (a transfer that never answered),
// and the next taker starts anyway, after saying so.

export const DEFAULT_TAKE_OVER_MS = 30 * 60_000;

export interface Holder {
  key: string;
  id: number;
  /** Whether this take pushed a silent holder aside. */
  tookOver: boolean;
}

export interface HeldLock {
  /** A new holder, or null while the key is held and not yet overdue. */
  take(key?: string): Holder | null;
  /** Refreshes the holder's time; only the current holder counts. */
  alive(holder: Holder): void;
  /** Releases the key; only the current holder may. */
  free(holder: Holder): void;
  held(key?: string): boolean;
  forget(key?: string): void;
}

export interface LockSurroundings {
  now(): number;
  reportFailure(kind: string, error: unknown, properties?: Record<string, string | number | boolean | null>): void;
}

export function heldLock(name: string, takeOverMs: number, around: LockSurroundings): HeldLock {
  const holders = new Map<string, { id: number; at: number }>();
  let nextId = 1;
  return {
    take(key = "") {
      const current = holders.get(key);
      const now = around.now();
      if (current && now - current.at < takeOverMs) return null;
      if (current) {
        const heldSec = Math.floor((now - current.at) / 1000);
        around.reportFailure(
          `busy_${name}`,
          new Error(`${name}: held ${heldSec} s with no answer — starting anyway`),
          { busy: name, held_sec: heldSec, ...(key ? { key } : {}) },
        );
      }
      const id = nextId++;
      holders.set(key, { id, at: now });
      return { key, id, tookOver: current !== undefined };
    },
    alive(holder) {
      const current = holders.get(holder.key);
      if (current?.id === holder.id) current.at = around.now();
    },
    free(holder) {
      if (holders.get(holder.key)?.id === holder.id) holders.delete(holder.key);
    },
    held: (key = "") => holders.has(key),
    forget(key = "") {
      holders.delete(key);
    },
  };
}
