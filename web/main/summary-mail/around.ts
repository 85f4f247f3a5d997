// What the notes letter reaches outside itself: the account server's letter endpoints, the usage
// events and failure reports, and the clock; the page's own by default, tests hand in theirs.

import { track as pageTrack, type Properties } from "../analytics";
import { checkNotesMail, notesMail, sendNotesMail } from "../endpoints";
import { reportFailure as pageReport } from "../reports";

export interface NotesLetter {
  to: string[];
  letter: string;
  remove: number[];
  checked: unknown;
  from: "screen";
}

export interface SummaryMailSurroundings {
  offer(id: string): Promise<unknown>;
  check(id: string): Promise<unknown>;
  send(id: string, letter: NotesLetter): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  now(): number;
}

export const mailAround: SummaryMailSurroundings = {
  offer: (id) => notesMail(id),
  check: (id) => checkNotesMail(id),
  send: (id, letter) => sendNotesMail(id, letter),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
};

export function configureSummaryMail(given: Partial<SummaryMailSurroundings>): void {
  Object.assign(mailAround, given);
}
