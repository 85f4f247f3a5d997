// The meeting-offer scheduler: reads the upcoming events, hands the platform timed offers by
// the reminder settings, keeps the offers store and tells the server what is out and what was
// answered. Also the bookkeeping of a recording's start: which offer or row led to it.

import {
  answerOffers,
  offerInProgress,
  offersToAsk,
  pruneOffers,
  readOfferStore,
  recordOfferAnswer,
  writeOfferStore,
  type OfferEntry,
} from "../account/index";
import { isNetworkFailure, netFields } from "../reports";
import { offersAround } from "./around";
import { readUpcomingOrThrow, timesOf, upcomingEvents, type CalendarEvent } from "./events";
import { offerRules, type RuleSettings } from "./rules";

const MIN = 60_000;
const RUN_EVERY_MS = 10 * MIN;
const CHANGE_RETRY_MS = MIN;
const BACKOFF_CAP_MS = 10 * MIN;
/** After a failure the last run counts as this old, so a foreground run waits a minute only. */
const FAILED_RUN_AGE_MS = 9 * MIN;
const PENDING_MS = 3 * MIN;
const PARTIAL_MARGIN_MS = 5 * MIN;
const IGNORED_WINDOW_MS = 5 * MIN;

export type RunWhy = "start" | "foreground" | "setting" | "open" | "retry" | string;

export interface PendingChoice {
  eventId: string;
  at: number;
  via: "card" | "list" | "brief";
  how: "card" | "alarm" | "live" | "call";
}

interface LastRun {
  at: number;
  account: string;
  tz: string;
}

const state = {
  last: null as LastRun | null,
  failures: 0,
  account: null as string | null,
  retry: null as unknown,
  running: null as Promise<void> | null,
  queued: null as RunWhy | null,
  pending: null as PendingChoice | null,
  /** Event ids answered during this page run that the store did not hold. */
  answeredHere: new Set<string>(),
};

/** The navigator's one move the offers make. */
let toRecord: () => unknown = () => {};

const now = () => offersAround.timers.now();
const sameSettings = (a: RuleSettings, b: RuleSettings) => a.how === b.how && a.leadMin === b.leadMin && a.who === b.who;
const settingsNow = (): RuleSettings => ({ ...offersAround.reminder() });

function retryIn(ms: number): void {
  if (state.retry !== null) offersAround.timers.clearTimeout(state.retry);
  state.retry = offersAround.timers.setTimeout(() => {
    state.retry = null;
    void refreshOffers("retry");
  }, ms);
}

function backOff(): void {
  state.failures++;
  if (state.last) state.last.at = now() - FAILED_RUN_AGE_MS;
  retryIn(Math.min(MIN * 2 ** (state.failures - 1), BACKOFF_CAP_MS));
}

/** The settings the platform can carry out: alarms only where it has them and they are allowed. */
async function usableSettings(wanted: RuleSettings): Promise<RuleSettings> {
  if (wanted.how !== "alarm") return wanted;
  const alarms = offersAround.meetingOffers()?.alarms;
  let authorized = false;
  if (alarms) {
    try {
      const status = (await alarms.status()) as { supported?: unknown; state?: unknown } | null;
      authorized = status?.supported !== false && status?.state === "authorized";
    } catch {
      authorized = false;
    }
  }
  return authorized ? wanted : { ...wanted, how: "card" };
}

const isoAt = (ms: number) => new Date(ms).toISOString();

function answeredIds(store: Record<string, OfferEntry>, at: number, more: Iterable<string> = []): string[] {
  const ids = new Set<string>();
  for (const [id, e] of Object.entries(store)) if (e.answeredAt !== null && e.endsAt > at) ids.add(id);
  for (const id of state.answeredHere) ids.add(id);
  for (const id of more) ids.add(id);
  return [...ids];
}

/** Tells the server which offers are out and which were answered; its refusals change nothing. */
function tellServer(store: Record<string, OfferEntry>, at: number, more: Iterable<string> = []): Promise<void> {
  const lead = offersAround.reminder().leadMin * MIN;
  const cards = Object.entries(store)
    .filter(([, e]) => e.offeredAt !== null && e.answeredAt === null && e.endsAt > at)
    .map(([eventId, e]) => ({ eventId, at: isoAt(e.startsAt - lead) }));
  return offersAround.tellScheduled(cards, answeredIds(store, at, more)).then(
    () => undefined,
    () => undefined,
  );
}

/** Runs the scheduler; a call while a run is under way runs once more after it. */
export function refreshOffers(why: RunWhy): Promise<void> {
  if (state.running) {
    // A reason that skips the 10-minute wait wins over one that does not.
    if (state.queued === null || why === "retry" || why === "setting") state.queued = why;
    return state.running;
  }
  const running = run(why).finally(() => {
    state.running = null;
    const next = state.queued;
    state.queued = null;
    if (next !== null) void refreshOffers(next);
  });
  state.running = running;
  return running;
}

async function run(why: RunWhy): Promise<void> {
  const platform = offersAround.meetingOffers();
  const account = offersAround.accountId();
  if (!platform || !account) return;
  const tz = offersAround.timeZone();
  const began = now();
  const last = state.last;
  if (why !== "retry" && why !== "setting" && last && last.account === account && last.tz === tz && began - last.at < RUN_EVERY_MS) return;
  if (state.account !== account) state.failures = 0;
  state.account = account;
  state.last = { at: began, account, tz };
  if (state.retry !== null) {
    offersAround.timers.clearTimeout(state.retry);
    state.retry = null;
  }
  const wanted = settingsNow();
  const changed = () => !sameSettings(wanted, settingsNow()) || offersAround.timeZone() !== tz;

  try {
    const answer = await readUpcomingOrThrow();
    if (offersAround.accountId() !== account) return;
    let at = now();

    // Answers given elsewhere, or on this page before the store held the event.
    for (const event of [...answer.events, ...answer.quiet]) {
      if (!answer.answered.includes(event.id) && !state.answeredHere.has(event.id)) continue;
      const times = timesOf(event);
      if (!times) continue;
      recordOfferAnswer(event.id, times.start, times.end, at);
      state.answeredHere.delete(event.id);
    }

    pruneOffers(at);
    const kept = readOfferStore();
    const blind = answer.unread.some((u) => u.reason === "failed");
    const listed = new Set(answer.events.map((e) => e.id));
    const partial =
      answer.unread.some((u) => u.reason === "partial") &&
      Object.entries(kept).some(([id, e]) => e.offeredAt !== null && e.answeredAt === null && e.startsAt > at + PARTIAL_MARGIN_MS && !listed.has(id));
    if (blind || partial) {
      backOff();
      offersAround.track("meeting_offers_skipped", { why, unread: answer.unread.length, kind: blind ? "blind" : "partial" });
      return;
    }

    state.failures = 0;
    const used = await usableSettings(wanted);
    if (changed()) {
      if (offersAround.timeZone() !== tz) {
        state.last = null;
        retryIn(CHANGE_RETRY_MS);
      }
      return;
    }

    const rules = offerRules(answer.events, at, kept, used);
    const taken = new Set(
      ([] as unknown[]).concat((await platform.schedule(rules.offers.map((o) => ({ ...o })))) ?? []).filter((id): id is string => typeof id === "string"),
    );
    if (changed()) {
      state.last = null;
      retryIn(CHANGE_RETRY_MS);
      return;
    }
    if (offersAround.accountId() !== account) {
      await platform.withdraw(rules.offers.map((o) => o.eventId)).catch(() => undefined);
      state.last = null;
      retryIn(CHANGE_RETRY_MS);
      return;
    }

    at = now();
    const store = readOfferStore();
    let fresh = 0;
    const batch = new Set(rules.offers.map((o) => o.eventId));
    for (const offer of rules.offers) {
      const entry: OfferEntry = store[offer.eventId] ?? { startsAt: offer.startsAt, endsAt: offer.endsAt, offeredAt: null, answeredAt: null, ignored: false };
      if (entry.startsAt !== offer.startsAt || entry.endsAt !== offer.endsAt) entry.ignored = false;
      entry.startsAt = offer.startsAt;
      entry.endsAt = offer.endsAt;
      if (offer.how === "alarm") entry.how = "alarm";
      else delete entry.how;
      if (taken.has(offer.eventId) && entry.offeredAt === null) {
        entry.offeredAt = at;
        fresh++;
      }
      store[offer.eventId] = entry;
    }

    let canAlert: boolean | null = null;
    if (rules.offers.length === 0 && taken.size === 0) {
      try {
        const status = (await offersAround.noticeStatus()) as { canAlert?: unknown } | null;
        canAlert = typeof status?.canAlert === "boolean" ? status.canAlert : null;
      } catch {
        canAlert = null;
      }
    }
    const lead = used.leadMin * MIN;
    if (taken.size > 0 || (rules.offers.length === 0 && canAlert === true)) {
      for (const [id, e] of Object.entries(store)) {
        if (e.offeredAt !== null && !batch.has(id) && e.startsAt - lead > at) delete store[id];
      }
    }

    for (const m of rules.missed) {
      store[m.eventId] ??= { startsAt: m.startsAt, endsAt: m.endsAt, offeredAt: null, answeredAt: null, ignored: false };
    }
    const answeredMeanwhile = rules.offers.filter((o) => state.answeredHere.has(o.eventId)).map((o) => o.eventId);
    if (answeredMeanwhile.length > 0) {
      await platform.withdraw(answeredMeanwhile).catch(() => undefined);
      for (const id of answeredMeanwhile) {
        const entry = store[id];
        if (entry && entry.answeredAt === null) entry.answeredAt = at;
        state.answeredHere.delete(id);
      }
    }

    for (const e of Object.values(store)) {
      if (e.offeredAt === null || e.answeredAt !== null || e.ignored || e.endsAt >= at) continue;
      e.ignored = true;
      offersAround.track("meeting_offer_ignored", { length_min: Math.round((e.endsAt - e.startsAt) / MIN), how: e.how ?? "card" });
    }

    writeOfferStore(store);
    await tellServer(store, at);

    const first = rules.offers[0];
    const c = rules.counts;
    const d = answer.dropped;
    offersAround.track("meeting_offers_scheduled", {
      why,
      scheduled: rules.offers.length,
      fresh,
      accepted: taken.size,
      missed: rules.missed.length,
      all_day: d.allDay + c.allDay,
      declined: d.declined + c.declined,
      solo: d.solo + c.solo,
      not_invited: d.notInvited + c.notInvited,
      briefed: c.briefed,
      next_in_min: first ? Math.round((first.startsAt - at) / MIN) : null,
      how: used.how,
      wanted: wanted.how,
      lead: used.leadMin,
      who: used.who,
    });
    if (used.how === "alarm") {
      offersAround.track("meeting_alarms_armed", {
        by: "open",
        planned: rules.offers.length,
        armed: taken.size,
        ahead_min: first ? Math.round((first.at - at) / MIN) : null,
        ok: true,
      });
    }
  } catch (error) {
    backOff();
    if (isNetworkFailure(error)) {
      offersAround.track("nudge_refresh_unsent", { ...netFields(error), asked: why, failures: state.failures });
    } else {
      offersAround.reportFailure("nudge_refresh", error, { surface_screen: "nudge" });
    }
  }
}

// ---- taking an offer, and a recording's start ----

function startOf(eventId: string, store: Record<string, OfferEntry>): number | null {
  const entry = store[eventId];
  if (entry) return entry.startsAt;
  const event = upcomingEvents(now()).find((e) => e.id === eventId);
  return event ? (timesOf(event)?.start ?? null) : null;
}

/** An offer taken from a card, a notice, an alarm or a matched call: goes to the recording screen. */
export async function offerTaken(eventId: string, how: PendingChoice["how"]): Promise<void> {
  const at = now();
  state.pending = { eventId, at, via: "card", how };
  const store = readOfferStore();
  const start = startOf(eventId, store);
  const entry = store[eventId];
  if (entry) {
    if (entry.answeredAt === null) entry.answeredAt = at;
    writeOfferStore(store);
  } else {
    await offersAround.meetingOffers()?.withdraw([eventId]).catch(() => undefined);
    state.answeredHere.add(eventId);
  }
  void tellServer(store, at, [eventId]);
  offersAround.track("meeting_offer_taken", { before_sec: start === null ? null : Math.round((start - at) / 1000), from: how });
  await toRecord();
}

export function chooseEvent(eventId: string, at: number, via: PendingChoice["via"], how: PendingChoice["how"] = "card"): void {
  state.pending = { eventId, at, via, how };
}

export function forgetChoice(): void {
  state.pending = null;
}

export interface NewRecordingOffer {
  offer: "list" | "taken" | "ignored" | "none";
  how: string;
}

/** When a recording starts: which offer led to it; the offers under way count as answered. */
export function offerForNewRecording(): NewRecordingOffer {
  const at = now();
  const pending = state.pending;
  let result: NewRecordingOffer;
  if (pending && at - pending.at < PENDING_MS) {
    result = { offer: pending.via === "list" ? "list" : "taken", how: pending.how };
  } else {
    const going = offerInProgress(at, IGNORED_WINDOW_MS);
    result = going ? { offer: "ignored", how: going.entry.how ?? "card" } : { offer: "none", how: "card" };
  }
  closeOffersNow(at);
  state.pending = null;
  return result;
}

/** Marks the unanswered offers under way at `at` answered, withdraws them and tells the server. */
export function closeOffersNow(at: number): void {
  const ids = offersToAsk(at);
  if (ids.length > 0) answerOffers(ids, at);
  void tellServer(readOfferStore(), at, ids);
}

/** A recording started for `event`: its offer is answered. */
export function eventRecorded(event: Pick<CalendarEvent, "id" | "startsAt" | "endsAt">): void {
  const times = timesOf(event);
  const at = now();
  if (times) recordOfferAnswer(event.id, times.start, times.end, at);
  else state.answeredHere.add(event.id);
  void tellServer(readOfferStore(), at, [event.id]);
}

/** At page start: runs whenever the page comes to the front and whenever the reminder changes. */
export function startOfferScheduler(nav: { toRecord(): unknown }, doc: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> = document): () => void {
  toRecord = () => nav.toRecord();
  if (!offersAround.meetingOffers()) return () => {};
  const visible = () => {
    if (doc.visibilityState !== "hidden") void refreshOffers("foreground");
  };
  doc.addEventListener("visibilitychange", visible);
  const unwatch = offersAround.watchReminder(() => void refreshOffers("setting"));
  void refreshOffers("start");
  return () => {
    doc.removeEventListener("visibilitychange", visible);
    unwatch();
  };
}

/** At sign-out or an account change, and between tests. */
export function resetScheduler(): void {
  if (state.retry !== null) offersAround.timers.clearTimeout(state.retry);
  state.retry = null;
  state.last = null;
  state.failures = 0;
  state.account = null;
  state.pending = null;
  state.queued = null;
  state.answeredHere.clear();
}

/** What the scheduler holds, for tests. */
export const schedulerState = () => ({ failures: state.failures, last: state.last ? { ...state.last } : null, retrying: state.retry !== null });
