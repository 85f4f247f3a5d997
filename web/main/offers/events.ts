// The account's upcoming calendar events as the page reads them: one read at a time per
// account, the event that fits "now", the invite summary a recording takes along, the event a
// Coming up row chose for the next recording, and which recording was made of which event.

import { requestFailed } from "../account/index";
import { offersAround } from "./around";

export interface CalendarEvent {
  id: string;
  accountId: string;
  title: string;
  startsAt: string;
  endsAt: string;
  allDay: boolean;
  mine: string | null;
  solo: boolean;
  notInvited: boolean;
  briefHere: boolean;
  brief: unknown;
  online: { kind: string | null } | null;
  attendees: { name: string }[];
  agenda: string | null;
}

export interface Unread {
  reason: string;
  provider: string | null;
  scopeGap: boolean;
}

export interface UpcomingAnswer {
  events: CalendarEvent[];
  quiet: CalendarEvent[];
  unread: Unread[];
  connected: number;
  dropped: { allDay: number; declined: number; solo: number; notInvited: number };
  recorded: { accountId: string; eventId: string; recordingId: string }[];
  answered: string[];
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export const EMPTY_ANSWER: UpcomingAnswer = Object.freeze({
  events: [],
  quiet: [],
  unread: [],
  connected: 0,
  dropped: { allDay: 0, declined: 0, solo: 0, notInvited: 0 },
  recorded: [],
  answered: [],
}) as UpcomingAnswer;

/** An event as the server sent it; one without a text id is no event. */
export function readEvent(value: unknown): CalendarEvent | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  const online = isObject(value.online) ? { kind: typeof value.online.kind === "string" ? value.online.kind : null } : null;
  return {
    id: value.id,
    accountId: text(value.accountId),
    title: text(value.title),
    startsAt: text(value.startsAt),
    endsAt: text(value.endsAt),
    allDay: value.allDay === true,
    mine: typeof value.mine === "string" ? value.mine : null,
    solo: value.solo === true,
    notInvited: value.notInvited === true,
    briefHere: value.briefHere === true,
    brief: value.brief ?? null,
    online,
    attendees: list(value.attendees).filter(isObject).map((a) => ({ name: text(a.name) })),
    agenda: typeof value.agenda === "string" ? value.agenda : null,
  };
}

export function readAnswer(value: unknown): UpcomingAnswer {
  if (!isObject(value)) return EMPTY_ANSWER;
  const events = (v: unknown) => list(v).map(readEvent).filter((e): e is CalendarEvent => e !== null);
  const dropped = isObject(value.dropped) ? value.dropped : {};
  return {
    events: events(value.events),
    quiet: events(value.quiet),
    unread: list(value.unread).filter(isObject).map((u) => ({
      reason: text(u.reason),
      provider: typeof u.provider === "string" ? u.provider : null,
      scopeGap: u.scopeGap === true,
    })),
    connected: count(value.connected),
    dropped: { allDay: count(dropped.allDay), declined: count(dropped.declined), solo: count(dropped.solo), notInvited: count(dropped.notInvited) },
    recorded: list(value.recorded)
      .filter(isObject)
      .filter((r) => typeof r.eventId === "string" && typeof r.recordingId === "string")
      .map((r) => ({ accountId: text(r.accountId), eventId: r.eventId as string, recordingId: r.recordingId as string })),
    answered: list(value.answered).filter((id): id is string => typeof id === "string"),
  };
}

/** An event's key: its account and its id, apart by a NUL that neither may hold. */
export const eventKey = (accountId: string, eventId: string): string => `${accountId}\u0000${eventId}`;

/** An event's start and end in milliseconds, or null when either does not parse. */
export function timesOf(event: Pick<CalendarEvent, "startsAt" | "endsAt">): { start: number; end: number } | null {
  const start = Date.parse(event.startsAt);
  const end = Date.parse(event.endsAt);
  return Number.isFinite(start) && Number.isFinite(end) ? { start, end } : null;
}

// ---- the one read per account ----

let era = 0;
const running = new Map<string, Promise<UpcomingAnswer>>();
const lastAnswer = new Map<string, UpcomingAnswer>();

/**
 * Reads the upcoming events, sharing a read that already runs for the account. A failed read
 * is reported and throws; a reset meanwhile makes its answer count as empty.
 */
export function readUpcomingOrThrow(): Promise<UpcomingAnswer> {
  const account = offersAround.accountId() ?? "";
  const shared = running.get(account);
  if (shared) return shared;
  const began = era;
  const read = offersAround.readUpcoming().then(
    (raw) => {
      const answer = readAnswer(raw);
      if (began !== era) return EMPTY_ANSWER;
      lastAnswer.set(account, answer);
      takeRecorded(answer);
      return answer;
    },
    (error: unknown) => {
      requestFailed("invite_read", error);
      throw error;
    },
  );
  running.set(account, read);
  const done = () => {
    if (running.get(account) === read) running.delete(account);
  };
  read.then(done, done);
  return read;
}

/** The same read, for readers that take a failure as a day without events. */
export function readUpcoming(): Promise<UpcomingAnswer> {
  return readUpcomingOrThrow().catch(() => EMPTY_ANSWER);
}

/** At sign-out or when the calendars change: running reads count as empty, nothing is held. */
export function resetUpcoming(): void {
  era++;
  running.clear();
  lastAnswer.clear();
  recordings.clear();
  chosen = null;
}

/** The last answer read for the signed-in account. */
export function heldAnswer(): UpcomingAnswer | null {
  return lastAnswer.get(offersAround.accountId() ?? "") ?? null;
}

/** Events and quiet events of the last answer, sorted by start. */
export function upcomingEvents(_now: number): CalendarEvent[] {
  const answer = heldAnswer();
  if (!answer) return [];
  const start = (e: CalendarEvent) => {
    const at = Date.parse(e.startsAt);
    return Number.isFinite(at) ? at : Infinity;
  };
  return [...answer.events, ...answer.quiet].sort((a, b) => start(a) - start(b));
}

// ---- the event for now ----

const MIN = 60_000;
const AROUND_MS = 15 * MIN;
const STARTING_MS = 5 * MIN;

/**
 * The best event for time `t`: from 15 minutes before its start to 15 minutes after its end;
 * one starting within 5 minutes beats one under way, which beats the others; then the nearest
 * start wins.
 */
export function currentEvent<E extends CalendarEvent>(events: readonly E[], t: number): E | null {
  let best: { event: E; rank: number; distance: number } | null = null;
  for (const event of events) {
    if (event.allDay) continue;
    const times = timesOf(event);
    if (!times || t < times.start - AROUND_MS || t > times.end + AROUND_MS) continue;
    const rank = t >= times.start - STARTING_MS && t <= times.start ? 0 : t > times.start && t <= times.end ? 1 : 2;
    const distance = Math.abs(t - times.start);
    if (!best || rank < best.rank || (rank === best.rank && distance < best.distance)) best = { event, rank, distance };
  }
  return best?.event ?? null;
}

/** The event going on or about to start that has an online meeting, for matching a call. */
export function onlineEventNow(t: number): CalendarEvent | null {
  return currentEvent(upcomingEvents(t).filter((e) => e.online !== null), t);
}

// ---- the invite summary ----

const TITLE_CAP = 200;
const NAME_CAP = 60;
const NAMES_CAP = 25;
const AGENDA_CAP = 2000;
const LOOKS_LIKE_MAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface Invite {
  title: string;
  attendees: string[];
  agenda: string | null;
}

export function inviteSummary(event: CalendarEvent): Invite {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const attendee of event.attendees) {
    const name = attendee.name.replace(/\s+/g, " ").trim().slice(0, NAME_CAP);
    if (name === "" || LOOKS_LIKE_MAIL.test(name) || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    names.push(name);
  }
  const agenda = event.agenda?.trim().slice(0, AGENDA_CAP) ?? "";
  return {
    title: event.title.trim().slice(0, TITLE_CAP),
    attendees: names.length > NAMES_CAP ? [] : names,
    agenda: agenda === "" ? null : agenda,
  };
}

export interface InviteOf {
  key: string;
  id: string;
  title: string;
  startsAt: string;
  endsAt: string;
  invite: Invite;
  event: { accountId: string; eventId: string; startsAt: string };
}

export function inviteOf(event: CalendarEvent): InviteOf {
  const invite = inviteSummary(event);
  return {
    key: eventKey(event.accountId, event.id),
    id: event.id,
    title: invite.title,
    startsAt: event.startsAt,
    endsAt: event.endsAt,
    invite,
    event: { accountId: event.accountId, eventId: event.id, startsAt: event.startsAt },
  };
}

// ---- the chosen event and the recordings made of events ----

/** A choice counts this long. */
export const CHOICE_MS = 3 * MIN;

let chosen: { choice: InviteOf; at: number; accountId: string | null } | null = null;

export function rememberChosenEvent(choice: InviteOf): void {
  chosen = { choice, at: offersAround.timers.now(), accountId: offersAround.accountId() };
}

/** The event chosen for the next recording, once: a second ask answers none. */
export function takeChosenEvent(): InviteOf | null {
  const held = chosen;
  chosen = null;
  if (!held || offersAround.timers.now() - held.at >= CHOICE_MS || held.accountId !== offersAround.accountId()) return null;
  return held.choice;
}

/** Recording id → the key of the event it was recorded from. */
const recordings = new Map<string, string>();

export function noteEventRecording(key: string, recordingId: string): void {
  recordings.set(recordingId, key);
}

export function forgetEventRecording(recordingId: string): void {
  recordings.delete(recordingId);
}

export function eventForRecording(recordingId: string): string | null {
  return recordings.get(recordingId) ?? null;
}

/** The recordings made of the event `key`. */
export function recordingsOfEvent(key: string): string[] {
  return [...recordings].filter(([, k]) => k === key).map(([id]) => id);
}

// What the server now reports replaces what the page noted for the same event.
function takeRecorded(answer: UpcomingAnswer): void {
  for (const r of answer.recorded) {
    const key = eventKey(r.accountId, r.eventId);
    for (const id of recordingsOfEvent(key)) recordings.delete(id);
  }
  for (const r of answer.recorded) recordings.set(r.recordingId, eventKey(r.accountId, r.eventId));
}
