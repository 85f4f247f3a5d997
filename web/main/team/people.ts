// The people list (roster) of an account and the matching of typed names against it. Names are
// compared normalised: NFC, white space runs as one space, trimmed, the first 60 characters,
// lower case.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { avatar } from "../../trigger-key/people";
import { isObject } from "../account/around";
import { listPeople } from "../endpoints";
import { accountId, teamAround, text } from "./around";

export const NAME_MAX = 60;
export const MATCHES_MAX = 8;

export interface Person {
  id: string;
  name: string;
  meetings: number;
  last_at: string | null;
  relationship: string;
  email: string;
}

export function normaliseName(name: string): string {
  return name.normalize("NFC").replace(/\s+/gu, " ").trim().slice(0, NAME_MAX).toLowerCase();
}

function readPerson(value: unknown): Person | null {
  if (!isObject(value)) return null;
  const id = text(value.id);
  if (!id) return null;
  const meetings = typeof value.meetings === "number" && Number.isFinite(value.meetings) ? value.meetings : 0;
  return { id, name: text(value.name), meetings, last_at: text(value.last_at) || null, relationship: text(value.relationship), email: text(value.email) };
}

/** People whose name starts with the text, then those with a word starting with it; at most `max` (8). */
export function searchPeople<P extends { name: string }>(list: readonly P[], typed: string, max = MATCHES_MAX): P[] {
  const wanted = normaliseName(typed);
  if (!wanted) return list.slice(0, max);
  const first: P[] = [];
  const words: P[] = [];
  for (const person of list) {
    const name = normaliseName(person.name);
    if (name.startsWith(wanted)) first.push(person);
    else if (name.split(" ").some((word) => word.startsWith(wanted))) words.push(person);
  }
  return [...first, ...words].slice(0, max);
}

// ---- the roster, per account ----

interface Kept {
  list: Person[];
  failed: boolean;
  asking: Promise<Person[]> | null;
  loaded: boolean;
}
const kept = new Map<string, Kept>();

const entry = (): Kept => {
  const id = accountId();
  let found = kept.get(id);
  if (!found) kept.set(id, (found = { list: [], failed: false, asking: null, loaded: false }));
  return found;
};

/** For tests: nothing kept. */
export function resetRoster(): void {
  kept.clear();
}

/** The account's people; read once unless forced, and concurrent reads share one request. */
export function roster(force = false): Promise<Person[]> {
  const mine = entry();
  if (mine.asking) return mine.asking;
  if (mine.loaded && !force) return Promise.resolve(mine.list);
  const asking = listPeople().then(
    (people) => {
      mine.list = (Array.isArray(people) ? people : []).map(readPerson).filter((p): p is Person => p !== null);
      mine.failed = false;
      mine.loaded = true;
      return mine.list;
    },
    (error: unknown) => {
      mine.failed = true;
      teamAround.reportFailure("people", error, { where: "roster" });
      return mine.list;
    },
  );
  mine.asking = asking;
  void asking.finally(() => {
    if (mine.asking === asking) mine.asking = null;
  });
  return asking;
}

export const refreshRoster = (): Promise<Person[]> => roster(true);
export const rosterFailed = (): boolean => entry().failed;
export const rosterList = (): readonly Person[] => entry().list;
export const rosterName = (id: string): string | null => entry().list.find((p) => p.id === id)?.name ?? null;

export function dropFromRoster(id: string): void {
  const mine = entry();
  mine.list = mine.list.filter((p) => p.id !== id);
}

/** The date of a person's last meeting, or "" when there is none or it cannot be read. */
export function lastMeetingDate(at: string | null): string {
  if (!at) return "";
  const when = new Date(at);
  return Number.isNaN(when.getTime()) ? "" : when.toLocaleDateString(lang, { day: "numeric", month: "short", year: "numeric" });
}

/** "1 meeting" or "{n} meetings". */
export const meetingCount = (n: number): string => (n === 1 ? t("oneMeeting") : interpolate(t("meetingsCount"), { n: String(n) }));

/** A person's row: avatar, name, meeting count with the last meeting's date, relationship. */
export function personRow(person: Person, onPress: (person: Person) => void): HTMLButtonElement {
  const row = el("button", "person-row");
  row.type = "button";
  row.dataset.person = person.id;
  const facts = [meetingCount(person.meetings), lastMeetingDate(person.last_at), person.relationship].filter((s) => s !== "").join(" · ");
  const words = el("span", "person-words");
  words.append(el("span", "person-name", person.name), el("span", "person-facts", facts));
  row.append(avatar(person.name, person.email || null, 32), words);
  row.addEventListener("click", () => onPress(person));
  return row;
}

