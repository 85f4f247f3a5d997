// What the summary hook reaches outside itself: the account record, the hook's endpoints, the
// held summary of a meeting, the usage events and failure reports; the page's own by default,
// tests hand in theirs.

import { track as pageTrack, type Properties } from "../analytics";
import { me, recordingSummaryHook, removeSummaryHook, sendSummaryHook, setSummaryHook, testSummaryHook } from "../endpoints";
import { reportFailure as pageReport } from "../reports";

export interface HookSurroundings {
  /** GET /v1/me: the account record, whose `summaryHook` the settings card reads. */
  account(): Promise<unknown>;
  /** Saves the address, with the key only when one is given; answers the new destination. */
  save(url: string, key?: string): Promise<unknown>;
  test(): Promise<unknown>;
  drop(): Promise<unknown>;
  held(id: string): Promise<unknown>;
  send(id: string, sending: { remove: number[]; checked: unknown; to: unknown }): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  now(): number;
}

export const hookAround: HookSurroundings = {
  account: () => me(),
  save: (url, key) => setSummaryHook(url, key),
  test: () => testSummaryHook(),
  drop: () => removeSummaryHook(),
  held: (id) => recordingSummaryHook(id),
  send: (id, sending) => sendSummaryHook(id, sending),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
};

export function configureSummaryHook(given: Partial<HookSurroundings>): void {
  Object.assign(hookAround, given);
}
