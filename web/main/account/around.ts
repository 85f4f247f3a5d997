// What the account stores reach outside themselves: the page's modules by default, tests
// hand in their own clocks, storage and reporters.

import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { platform } from "../platform/index";
import { isNetworkFailure, netFields, reportFailure as pageReport } from "../reports";
import { session as pageSession, type SessionStore } from "../session";
import { pageStorage } from "../storage";

export interface AccountSurroundings {
  request(path: string, init?: RequestInit): Promise<unknown>;
  session: Pick<SessionStore, "tokenOrNull" | "currentUser" | "onAccountReset">;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  now(): number;
  surface(): string;
  /** Withdraws the platform's scheduled meeting offers. */
  withdrawOffers(ids: string[]): Promise<unknown>;
}

export const accountAround: AccountSurroundings = {
  request: (path, init) => apiRequest(path, init),
  session: pageSession,
  storage: pageStorage,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
  surface: () => platform().surface,
  withdrawOffers: async (ids) => platform().meetingOffers.withdraw(ids),
};

export function configureAccount(given: Partial<AccountSurroundings>): void {
  Object.assign(accountAround, given);
}

export type Json = Record<string, unknown>;
export const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

/** Reads a stored JSON value; anything unreadable is null. */
export function readJson(key: string): unknown {
  try {
    const raw = accountAround.storage()?.getItem(key);
    return raw === null || raw === undefined ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

export function readText(key: string): string | null {
  try {
    return accountAround.storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a value; a storage that refuses keeps the page going on the value in memory. */
export function writeText(key: string, value: string | null): boolean {
  try {
    const storage = accountAround.storage();
    if (!storage) return false;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
    return storage.getItem(key) === value;
  } catch {
    return false;
  }
}

/** A set of watchers; one that throws is reported and stops none of the others. */
export class Watchers<A extends unknown[] = []> {
  private readonly set = new Set<(...args: A) => void>();
  constructor(private readonly kind: string) {}
  add(watcher: (...args: A) => void): () => void {
    this.set.add(watcher);
    return () => this.set.delete(watcher);
  }
  tell(...args: A): void {
    for (const watcher of [...this.set]) {
      try {
        watcher(...args);
      } catch (error) {
        accountAround.reportFailure(this.kind, error);
      }
    }
  }
}

/** A refresh shared by concurrent callers; a call made while one runs makes one more after it. */
export function sharedRun(run: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again: Promise<void> | null = null;
  return () => {
    if (!running) {
      running = run().finally(() => {
        running = null;
      });
      return running;
    }
    if (!again) {
      const after = running;
      again = after.then(
        () => undefined,
        () => undefined,
      ).then(() => {
        again = null;
        running = run().finally(() => {
          running = null;
        });
        return running;
      });
    }
    return again;
  };
}

/** A failed request: offline it is counted as "<kind>_unsent", anything else is reported. */
export function requestFailed(kind: string, error: unknown, properties: Json = {}): void {
  if (isNetworkFailure(error)) accountAround.track(`${kind}_unsent`, { ...netFields(error), ...properties });
  else accountAround.reportFailure(kind, error, properties);
}
