// Meeting offers the page scheduled from the calendars: when each event starts and ends, when
// it was offered and answered. The platform shows the offers; answering withdraws them there.

import { accountAround, isObject, readJson, writeText } from "./around";

export const OFFERS_KEY = "vesk.offers";
export const OFFER_LEAD_MS = 5 * 60_000;
const ASK_BEFORE_MS = 15 * 60_000;
const PRUNE_AFTER_MS = 24 * 3_600_000;

export interface OfferEntry {
  startsAt: number;
  endsAt: number;
  offeredAt: number | null;
  answeredAt: number | null;
  ignored: boolean;
  /** "alarm" when the offer went out as an alarm; absent for a card. */
  how?: "alarm";
}

const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function load(): Record<string, OfferEntry> {
  const stored = readJson(OFFERS_KEY);
  const entries: Record<string, OfferEntry> = {};
  if (!isObject(stored)) return entries;
  for (const [id, value] of Object.entries(stored)) {
    if (!isObject(value)) continue;
    const startsAt = num(value.startsAt);
    const endsAt = num(value.endsAt);
    if (startsAt === null || endsAt === null) continue;
    const entry: OfferEntry = { startsAt, endsAt, offeredAt: num(value.offeredAt), answeredAt: num(value.answeredAt), ignored: value.ignored === true || value.ignored === 1 };
    if (value.how === "alarm") entry.how = "alarm";
    entries[id] = entry;
  }
  return entries;
}

/** Every stored entry, for the scheduler's merge. */
export const readOfferStore = (): Record<string, OfferEntry> => load();

/** Stores the scheduler's merged entries as they are. */
export const writeOfferStore = (entries: Record<string, OfferEntry>): void => save(entries);

function save(entries: Record<string, OfferEntry>): void {
  if (!writeText(OFFERS_KEY, JSON.stringify(entries))) {
    accountAround.reportFailure("offers_store", new Error("localStorage would not hold the meeting offers"));
  }
}

function withdraw(ids: string[]): void {
  if (ids.length === 0) return;
  accountAround.withdrawOffers(ids).catch((error: unknown) => {
    accountAround.reportFailure("offer_withdraw", error, { count: ids.length });
  });
}

/** Keeps the entries that ended less than 24 hours ago. */
export function pruneOffers(now: number): void {
  const entries = load();
  let changed = false;
  for (const [id, entry] of Object.entries(entries)) {
    if (entry.endsAt <= now - PRUNE_AFTER_MS) {
      delete entries[id];
      changed = true;
    }
  }
  if (changed) save(entries);
}

/** The first offered event under way (from `lead` before its start to its end). */
export function offerInProgress(now: number, lead = OFFER_LEAD_MS): { id: string; entry: OfferEntry } | null {
  for (const [id, entry] of Object.entries(load())) {
    if (entry.offeredAt !== null && entry.startsAt - lead <= now && now <= entry.endsAt) return { id, entry };
  }
  return null;
}

/** Unanswered events from 15 minutes before their start to their end. */
export function offersToAsk(now: number): string[] {
  return Object.entries(load())
    .filter(([, e]) => e.answeredAt === null && e.startsAt - ASK_BEFORE_MS <= now && now <= e.endsAt)
    .map(([id]) => id);
}

/** Offered events that ended with no answer and were not ignored. */
export function offersUnanswered(now: number): string[] {
  return Object.entries(load())
    .filter(([, e]) => e.offeredAt !== null && e.answeredAt === null && !e.ignored && e.endsAt < now)
    .map(([id]) => id);
}

export function answerOffers(ids: readonly string[], now: number): void {
  const entries = load();
  let changed = false;
  for (const id of ids) {
    const entry = entries[id];
    if (entry && entry.answeredAt === null) {
      entry.answeredAt = now;
      changed = true;
    }
  }
  if (changed) save(entries);
  withdraw([...ids]);
}

/** Records an answer; an entry answered before keeps its first answer. */
export function recordOfferAnswer(id: string, startsAt: number, endsAt: number, answeredAt: number): void {
  const entries = load();
  const entry = entries[id];
  if (entry?.answeredAt !== null && entry?.answeredAt !== undefined) return;
  entries[id] = entry ? { ...entry, startsAt, endsAt, answeredAt } : { startsAt, endsAt, offeredAt: null, answeredAt, ignored: false };
  save(entries);
  withdraw([id]);
}

/** Records that an event was offered (the scheduling screens fill the store through this). */
export function recordOffered(id: string, startsAt: number, endsAt: number, offeredAt: number): void {
  const entries = load();
  const entry = entries[id];
  entries[id] = entry ? { ...entry, startsAt, endsAt, offeredAt: entry.offeredAt ?? offeredAt } : { startsAt, endsAt, offeredAt, answeredAt: null, ignored: false };
  save(entries);
}

export function clearOffers(): void {
  withdraw(Object.keys(load()));
  offeredIds.clear();
  writeText(OFFERS_KEY, null);
}

/** The event ids offered during this page's life. */
const offeredIds = new Set<string>();
export const offeredNow = {
  add: (id: string) => void offeredIds.add(id),
  has: (id: string) => offeredIds.has(id),
  list: () => [...offeredIds],
  remove: (id: string) => void offeredIds.delete(id),
};
