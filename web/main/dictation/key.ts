// The dictation key: one speech-to-text ticket per dictation, asked of the account server with
// a few quick tries inside a fixed budget, since the user is already speaking.

import { ApiError, isTransportFailure } from "../api-error";

export const KEY_PATH = "/v1/dictation/key";
export const KEY_TRIES = 3;
export const KEY_BUDGET_MS = 12000;
export const KEY_TRY_FLOOR_MS = 1000;
export const KEY_TRY_CAP_MS = 6500;
const WAIT_AFTER_FIRST_MS = 500;
const WAIT_AFTER_LATER_MS = 1000;
/** How much the wall clock may run ahead of a try's limit before the sleep is named. */
const CLOCK_SLACK_MS = 1000;

/** The account server's answer to the key request. */
export interface KeyAnswer {
  engine?: unknown;
  key?: unknown;
  model?: unknown;
  url?: unknown;
  [field: string]: unknown;
}

/** One key try that the server did not answer in time. */
export class KeyTimedOut extends Error {
  override readonly name = "KeyTimedOut";
  constructor(
    readonly limitMs: number,
    readonly measuredMs: number,
  ) {
    super(
      `no answer to the dictation key in ${limitMs} ms` +
        (measuredMs > limitMs + CLOCK_SLACK_MS ? ` (${Math.round(measuredMs)} ms by the clock)` : ""),
    );
  }
}

export interface KeyClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export type KeyRequest = (path: string, init: RequestInit) => Promise<unknown>;

/** The limit of the next try: what is left of the budget, kept between the floor and the cap. */
export function tryLimit(spentMs: number): number {
  return Math.min(KEY_TRY_CAP_MS, Math.max(KEY_TRY_FLOOR_MS, KEY_BUDGET_MS - spentMs));
}

function isAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/** Whether a failed try is worth another: a time-out, no answer at all, or the server's own key failure. */
export function isRetryable(error: unknown): boolean {
  if (error instanceof KeyTimedOut) return true;
  if (error instanceof ApiError) {
    const detail = error.detail as { code?: unknown } | undefined;
    return error.status === 502 && typeof detail === "object" && detail !== null && detail.code === "dictation_key_failed";
  }
  return isTransportFailure(error) || isAbort(error);
}

function sleep(clock: KeyClock, ms: number): Promise<void> {
  return new Promise((resolve) => void clock.setTimeout(resolve, ms));
}

/** One try: the request with an abort signal of `limit`, raced against a timer of the same length. */
async function oneTry(request: KeyRequest, body: string, limit: number, clock: KeyClock): Promise<unknown> {
  const began = clock.now();
  const abort = new AbortController();
  let timer: unknown;
  const timedOut = new Promise<never>((_, reject) => {
    timer = clock.setTimeout(() => {
      abort.abort();
      reject(new KeyTimedOut(limit, clock.now() - began));
    }, limit);
  });
  const sent = request(KEY_PATH, { method: "POST", body, signal: abort.signal });
  // The loser of the race fails later, or never; nobody is waiting for it any more.
  sent.catch(() => {});
  try {
    return await Promise.race([sent, timedOut]);
  } finally {
    clock.clearTimeout(timer);
  }
}

/**
 * Asks for the dictation key: at most 3 tries within 12 s. `onTry` hears each try's number as it
 * starts. The last failure is thrown.
 */
export async function requestKey(
  request: KeyRequest,
  place: { surface: string; build: string },
  clock: KeyClock,
  onTry: (n: number) => void = () => {},
): Promise<KeyAnswer> {
  const start = clock.now();
  const body = JSON.stringify({ surface: place.surface, build: place.build });
  for (let n = 1; ; n++) {
    onTry(n);
    const limit = tryLimit(clock.now() - start);
    try {
      return (await oneTry(request, body, limit, clock)) as KeyAnswer;
    } catch (error) {
      const wait = n === 1 ? WAIT_AFTER_FIRST_MS : WAIT_AFTER_LATER_MS;
      const leftAfterWait = KEY_BUDGET_MS - (clock.now() - start) - wait;
      if (!isRetryable(error) || n >= KEY_TRIES || leftAfterWait < KEY_TRY_FLOOR_MS) throw error;
      await sleep(clock, wait);
    }
  }
}
