// What the promise cards reach outside themselves: the account server's promise endpoints, the
// account's list of connected assistants and its changes, the platform's link opener and scheme
// check, the mailbox hand-off, the usage events and failure reports, and the clock; the page's
// own by default, tests hand in theirs.

import { already, watchAccountState } from "../account/state";
import { attachmentQueue, createAddControl, type AddControl, type AddControlOptions } from "../attachments/index";
import { track as pageTrack, type Properties } from "../analytics";
import { promises, promiseTask, removePromise, sendPromise } from "../endpoints";
import { connectMailbox, type MailboxOutcome, type Want } from "../mailbox";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";

export interface PromiseLetter {
  to: string[];
  files: string[];
  letter: string;
}

export interface PromiseSurroundings {
  offer(id: string): Promise<unknown>;
  hide(id: string, promiseId: string): Promise<unknown>;
  send(id: string, promiseId: string, letter: PromiseLetter): Promise<unknown>;
  task(id: string, promiseId: string): Promise<unknown>;
  /** The keys of the assistants the account has connected, as the account state holds them. */
  assistants(): unknown;
  watchAccount(watcher: () => void): () => void;
  opensScheme(scheme: string): Promise<boolean | null>;
  openExternal(url: string): Promise<unknown>;
  /** The platform can run the mailbox hand-off. */
  canConnectMailbox(): boolean;
  connectMailbox(want: Want, hint: string | null): Promise<MailboxOutcome>;
  /** The attachments' add control for the letter sheet's files. */
  addControl(options: AddControlOptions): AddControl;
  /** Calls `listener` after every change of the attachment queue; answers the unsubscribe. */
  watchQueue(listener: () => void): () => void;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  now(): number;
}

export const promiseAround: PromiseSurroundings = {
  offer: (id) => promises(id),
  hide: (id, promiseId) => removePromise(id, promiseId),
  send: (id, promiseId, letter) => sendPromise(id, promiseId, letter),
  task: (id, promiseId) => promiseTask(id, promiseId),
  assistants: () => already().assistants,
  watchAccount: (watcher) => watchAccountState(watcher),
  opensScheme: async (scheme) => {
    const p = platform();
    if (typeof p.opensScheme !== "function") return null;
    const answer: unknown = await p.opensScheme(scheme);
    return typeof answer === "boolean" ? answer : null;
  },
  openExternal: (url) => platform().openExternal(url),
  canConnectMailbox: () => typeof platform().connect === "function",
  connectMailbox: (want, hint) => connectMailbox(want, hint),
  addControl: (options) => createAddControl(options),
  watchQueue: (listener) => attachmentQueue.subscribe(listener),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
};

export function configurePromises(given: Partial<PromiseSurroundings>): void {
  Object.assign(promiseAround, given);
}
