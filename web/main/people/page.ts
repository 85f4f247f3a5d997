// What the person page's parts (rename, merge, split, notes) share: the person on show, the
// page's one state line, and the move to another id after a merge.

import { interpolate, t } from "../../core/index";
import { normaliseName, rosterList, type Person } from "../team/people";

/** Days within which a merge can be split again (the server holds to it). */
export const MERGE_UNDO_DAYS = 30;

export interface PersonPage {
  /** The person on show; a merge or a merging rename replaces it. */
  id(): string;
  name(): string;
  /** Shows `name` in the head (after the rename field closes, when it is open). */
  showName(name: string): void;
  /** The meetings the merge texts count for this person. */
  meetingCount(): number;
  say(text: string, bad?: boolean): void;
  /** Shows the person `id` (a merge's answer) and reads them again. */
  switchTo(id: string): void;
  reload(): void;
  ended(): boolean;
}

/** Another roster entry with the same name as `name`, normalised; never the person `self`. */
export function namesake(name: string, self: string): Person | null {
  const wanted = normaliseName(name);
  return rosterList().find((p) => p.id !== self && normaliseName(p.name) === wanted) ?? null;
}

/** The three sentences of a merge: whose meetings move where, who goes, and the way back. */
export function mergeDetail(moving: { name: string; meetings: number }, keptName: string): string {
  const moves =
    moving.meetings === 1
      ? interpolate(t("mergeMovesOne"), { name: keptName })
      : interpolate(t("mergeMoves"), { n: String(moving.meetings), name: keptName });
  const goes = interpolate(t("mergeGoes"), { name: moving.name });
  const undo = interpolate(t("mergeUndo"), { n: String(MERGE_UNDO_DAYS) });
  return [moves, goes, undo].join(" ");
}

export const mergeQuestion = (a: string, b: string): string => interpolate(t("mergeAsk"), { a, b });

/** Whether either normalised name starts with the first three characters of the other. */
export function samePrefix(a: string, b: string): boolean {
  const x = normaliseName(a);
  const y = normaliseName(b);
  return x.startsWith(y.slice(0, 3)) || y.startsWith(x.slice(0, 3));
}
