// What the people screens and the meeting brief reach outside themselves: usage events, failure
// reports (whose wording the screens show), the platform's opener for mail links, the clock and
// the signed-in user. Tests hand in their own.

import { track as pageTrack, type Properties } from "../analytics";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { session } from "../session";
import { pageTimers, type Timers } from "../shared/timers";

export interface PeopleSurroundings {
  track(event: string, properties?: Properties): void;
  /** Reports the failure and answers the words the screen shows for it. */
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  openExternal(url: string): Promise<unknown>;
  timers: Timers;
  /** The signed-in user, for the profile button's initials. */
  currentUser(): { name?: unknown; email?: unknown } | null;
}

export const peopleAround: PeopleSurroundings = {
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  openExternal: (url) => platform().openExternal(url),
  timers: pageTimers,
  currentUser: () => session.currentUser() as { name?: unknown; email?: unknown } | null,
};

export function configurePeople(given: Partial<PeopleSurroundings>): void {
  Object.assign(peopleAround, given);
}

type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
export const text = (value: unknown): string => (typeof value === "string" ? value : "");
export const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);
export const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
export const texts = (value: unknown): string[] => list(value).filter((v): v is string => typeof v === "string" && v.trim() !== "");

/** Whole hours from `at` (ISO text) to `now`, or null when `at` cannot be read. */
export function hoursSince(at: unknown, now: number): number | null {
  const then = typeof at === "string" ? Date.parse(at) : NaN;
  return Number.isFinite(then) ? Math.round((now - then) / 3_600_000) : null;
}
