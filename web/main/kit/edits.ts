// Keeping edits in order: field state that merges the server's values with the user's edits,
// a queue per key, newest-wins numbering, and the day-change ticker.

import { aSheetIsOpen } from "./sheet";
import { kitAround } from "./around";

export interface Field<T = unknown> {
  readonly name: string;
  /** What the field shows now. */
  showing: T | undefined;
  /** The value the server holds, as far as the page knows. */
  saved: T | undefined;
  readonly editing: boolean;
  readonly pending: number;
  /** The user began editing: server values wait until the editing ends. */
  beginEdit(): void;
  /** The editing ended: a value that arrived meanwhile is shown now (answered). */
  endEdit(): T | undefined;
  /** The user's change goes out: it shows at once and takes a number. */
  send(value: T): number;
  /** The answer of change n landed with the value the server saved. */
  land(n: number, saved: T): void;
  /** Change n failed; answers whether it was the latest one sent. */
  fail(n: number): boolean;
  /** Called whenever `showing` changes. */
  onShow(listener: (value: T | undefined) => void): void;
}

export interface FieldState {
  /** The screen's stamp now: a load takes it when it starts and settles with it. */
  stamp(): number;
  field<T = unknown>(name: string): Field<T>;
  /** Server values loaded under `stamp`: older than a field's last landing, they are ignored. */
  settle(values: Readonly<Record<string, unknown>>, stamp: number): void;
}

export function fieldState(names: readonly string[]): FieldState {
  let stamp = 0;
  const fields = new Map<string, Field<unknown> & { take(value: unknown, at: number): void }>();
  for (const name of names) {
    let showing: unknown;
    let saved: unknown;
    let editing = false;
    let pending = 0;
    let sent = 0;
    let landedAt = -1;
    let deferred: { value: unknown } | null = null;
    const landed = new Set<number>();
    const failed = new Set<number>();
    const listeners: ((value: unknown) => void)[] = [];
    const show = (value: unknown) => {
      showing = value;
      for (const listener of listeners) listener(value);
    };
    const field = {
      name,
      get showing() {
        return showing;
      },
      set showing(value: unknown) {
        showing = value;
      },
      get saved() {
        return saved;
      },
      set saved(value: unknown) {
        saved = value;
      },
      get editing() {
        return editing;
      },
      get pending() {
        return pending;
      },
      beginEdit() {
        editing = true;
      },
      endEdit() {
        editing = false;
        if (deferred && pending === 0) show(deferred.value);
        deferred = null;
        return showing;
      },
      send(value: unknown) {
        sent += 1;
        pending += 1;
        show(value);
        return sent;
      },
      land(n: number, value: unknown) {
        if (landed.has(n) || failed.has(n)) return;
        landed.add(n);
        pending = Math.max(0, pending - 1);
        stamp += 1;
        landedAt = stamp;
        saved = value;
      },
      fail(n: number) {
        if (!landed.has(n) && !failed.has(n)) {
          failed.add(n);
          pending = Math.max(0, pending - 1);
        }
        return n === sent;
      },
      onShow(listener: (value: unknown) => void) {
        listeners.push(listener);
      },
      take(value: unknown, at: number) {
        if (at < landedAt) return;
        saved = value;
        if (editing) deferred = { value };
        else if (pending === 0) show(value);
      },
    };
    fields.set(name, field);
  }
  const get = (name: string) => {
    const field = fields.get(name);
    if (!field) throw new Error(`typedScreen: ${name} was not declared`);
    return field;
  };
  return {
    stamp: () => stamp,
    field: <T>(name: string) => get(name) as unknown as Field<T>,
    settle(values, at) {
      for (const [name, value] of Object.entries(values)) if (fields.has(name)) get(name).take(value, at);
    },
  };
}

const queues = new Map<string, Promise<unknown>>();

/** Runs the action after the key's previous action has finished, whatever its result. */
export function perKeyQueue<T>(key: string, action: () => Promise<T> | T): Promise<T> {
  const before = queues.get(key) ?? Promise.resolve();
  const run = before.then(action, action);
  const tail = run.then(
    () => {},
    () => {},
  );
  queues.set(key, tail);
  void tail.then(() => {
    if (queues.get(key) === tail) queues.delete(key);
  });
  return run;
}

/** Whether the queue still holds a key (for tests). */
export function perKeyQueueHolds(key: string): boolean {
  return queues.has(key);
}

export interface NewestWins {
  take(): number;
  keep(n: number): boolean;
}

/** Numbers for requests: an answer is kept only when no newer one was kept before it. */
export function newestWins(): NewestWins {
  let taken = 0;
  let kept = 0;
  return {
    take: () => ++taken,
    keep(n) {
      if (n < kept) return false;
      kept = n;
      return true;
    },
  };
}

export const DAY_TURN_MS = 30_000;

const dayCallbacks = new Set<() => void>();
let dayTimer: unknown = null;
let dayShown = "";

const today = () => new Date(kitAround.now()).toDateString();

function armDayTurn(): void {
  dayTimer = kitAround.setTimeout(() => {
    dayTimer = null;
    if (dayCallbacks.size === 0) return;
    const now = today();
    if (now !== dayShown && !aSheetIsOpen()) {
      dayShown = now;
      for (const callback of [...dayCallbacks]) {
        try {
          callback();
        } catch (error) {
          kitAround.reportFailure("day_turn", error);
        }
      }
    }
    if (dayCallbacks.size > 0) armDayTurn();
  }, DAY_TURN_MS);
}

/** Calls back when the local date changes (not while a sheet is open); answers the remover. */
export function onDayTurn(callback: () => void): () => void {
  if (dayCallbacks.size === 0) dayShown = today();
  dayCallbacks.add(callback);
  if (dayTimer === null) armDayTurn();
  return () => {
    dayCallbacks.delete(callback);
    if (dayCallbacks.size === 0 && dayTimer !== null) {
      kitAround.clearTimeout(dayTimer);
      dayTimer = null;
    }
  };
}
