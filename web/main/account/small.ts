// The small pieces of page state: the running recording's status, the meetings list filter,
// the meetings deleted during this run, and the first steps of a new account.

import { accountAround, isObject, readText, writeText, Watchers } from "./around";
import { recordingState } from "../shared/recording-state";
import { takeFromAnswer } from "./state";

// ---- the running recording ----

export interface RecordingStatus {
  writtenSec: number;
  state: string;
  eventKey: string | null;
  meetingId: string | null;
  held: boolean;
  allDay: boolean;
}

// The running recording is the one store the recording screens publish to: the list's live row,
// the call button and the gate all read the same value.
export const recordingStatus = (): RecordingStatus | null => recordingState.read();

/** Called at once, then on every change. */
export function watchRecordingStatus(watcher: (value: RecordingStatus | null) => void): () => void {
  return recordingState.subscribe(watcher);
}

// ---- the meetings list filter: a workspace or a label, never both ----

let filter: { workspace: string | null; label: string | null } = { workspace: null, label: null };
const filterWatchers = new Watchers("list_filter_watcher");

export function setWorkspaceFilter(id: string | null): void {
  if (filter.workspace === id && (id === null || filter.label === null)) return;
  filter = { workspace: id, label: id === null ? filter.label : null };
  filterWatchers.tell();
}

export function setLabelFilter(id: string | null): void {
  if (filter.label === id && (id === null || filter.workspace === null)) return;
  filter = { workspace: id === null ? filter.workspace : null, label: id };
  filterWatchers.tell();
}

export const workspaceFilter = (): string | null => filter.workspace;
export const labelFilter = (): string | null => filter.label;
export const filterIsSet = (): boolean => filter.workspace !== null || filter.label !== null;
export const watchListFilter = (watcher: () => void): (() => void) => filterWatchers.add(watcher);

export function resetListFilter(): void {
  if (!filterIsSet()) return;
  filter = { workspace: null, label: null };
  filterWatchers.tell();
}

// ---- meetings deleted during this run ----

const deleted = new Set<string>();
const deletedWatchers = new Watchers<[string]>("deleted_watcher");

export const deletedThisRun = {
  add(id: string): void {
    if (deleted.has(id)) return;
    deleted.add(id);
    deletedWatchers.tell(id);
  },
  has: (id: string): boolean => deleted.has(id),
  filter<T>(list: readonly T[]): T[] {
    return list.filter((m) => !(isObject(m) && typeof m.id === "string" && deleted.has(m.id)));
  },
  watch: (watcher: (id: string) => void): (() => void) => deletedWatchers.add(watcher),
};

// ---- first steps ----

export type FirstStepsVersion = "record-first" | "calendar-first";
export const CALENDAR_OFFERED_KEY = "vesk.firstSteps.calendarOffered.";

let firstSteps: { version: FirstStepsVersion; recorded: boolean } | null = null;
let firstStepsGen = 0;

function readVersion(value: unknown): FirstStepsVersion | null {
  if (value === "record-first" || value === "record-promo") return "record-first";
  if (value === "calendar-first") return "calendar-first";
  return null;
}

/** Takes the answer's first steps: `recorded` stays true once set for the same version. */
export function takeFirstSteps(value: unknown): void {
  const version = readVersion(isObject(value) ? value.version : null);
  if (version === null) {
    firstSteps = null;
    return;
  }
  const recorded = isObject(value) && value.recorded === true;
  firstSteps = { version, recorded: recorded || (firstSteps?.version === version && firstSteps.recorded) };
}

takeFromAnswer((answer) => takeFirstSteps(answer.firstSteps), () => firstStepsGen);

export const firstStepsNow = (): { version: FirstStepsVersion; recorded: boolean } | null => firstSteps;

/** The first recording was made. */
export function markFirstRecording(): void {
  if (firstSteps) firstSteps = { ...firstSteps, recorded: true };
}

/**
 * Whether to offer the calendar now: once per account, after the first recording of a
 * "record-first" account. The mark is written with the time and must read back.
 */
export function takeCalendarOffer(accountId: string): boolean {
  if (firstSteps?.version !== "record-first" || !firstSteps.recorded) return false;
  const key = CALENDAR_OFFERED_KEY + accountId;
  if (readText(key) !== null) return false;
  if (!writeText(key, new Date(accountAround.now()).toISOString())) {
    accountAround.reportFailure("first_steps", new Error("localStorage would not hold the calendar offer"));
    return false;
  }
  return true;
}

export function resetFirstSteps(): void {
  firstStepsGen += 1;
  firstSteps = null;
}
