// The promise offer of a meeting as the cards read it (GET …/promises), and the decision, from what
// the page holds, whether to ask for it. Anything malformed reads as absent: a strange card is
// left out rather than breaking the summary tab.

import { isObject } from "../summary-mail/offer";

type Json = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null);

export type PromiseKind = "write" | "attach" | "work";

export interface PromiseCard {
  id: string;
  kind: PromiseKind;
  what: string;
  items: string[];
  to: { name: string; email: string };
  byWhen: string;
  /** A calendar date, year-month-day, or "". */
  byDate: string;
  letter: { subject: string; text: string } | null;
  digest: string | null;
  attachWhat: string;
  sent: { at: string; count: number } | null;
  task: { at: string; dest: "todo" | "reminders" } | null;
}

export interface MeetingFile {
  id: string;
  name: string;
  bytes: number;
}

export interface PromiseOffer {
  /** The answer as given: the "From" box reads its sending route. */
  raw: Json;
  locked: boolean;
  /** The server is still picking out the promises. */
  looking: boolean;
  cards: PromiseCard[];
  files: MeetingFile[];
  maxAttachBytes: number | null;
  lang: string;
  left: number | null;
}

const KINDS: readonly string[] = ["write", "attach", "work"];

function readCard(value: unknown): PromiseCard | null {
  if (!isObject(value) || text(value.id) === "" || !KINDS.includes(text(value.kind))) return null;
  const to = isObject(value.to) ? value.to : {};
  const letter = isObject(value.letter) && typeof value.letter.text === "string" ? { subject: text(value.letter.subject), text: value.letter.text } : null;
  const sent = isObject(value.sent) ? { at: text(value.sent.at), count: count(value.sent.count) ?? 0 } : null;
  const task = isObject(value.task) && (value.task.dest === "todo" || value.task.dest === "reminders") ? { at: text(value.task.at), dest: value.task.dest as "todo" | "reminders" } : null;
  return {
    id: text(value.id),
    kind: value.kind as PromiseKind,
    what: text(value.what),
    items: Array.isArray(value.items) ? value.items.filter((i): i is string => typeof i === "string" && i.trim() !== "") : [],
    to: { name: text(to.name).trim(), email: text(to.email).trim() },
    byWhen: text(value.byWhen).trim(),
    byDate: /^\d{4}-\d{2}-\d{2}$/.test(text(value.byDate)) ? text(value.byDate) : "",
    letter,
    digest: text(value.digest) || null,
    attachWhat: text(value.attachWhat).trim(),
    sent,
    task,
  };
}

export function readPromiseOffer(value: unknown): PromiseOffer {
  const raw: Json = isObject(value) ? value : {};
  return {
    raw,
    locked: raw.notOffered === "locked",
    looking: raw.looking === true,
    cards: Array.isArray(raw.cards) ? raw.cards.map(readCard).filter((c): c is PromiseCard => c !== null) : [],
    files: Array.isArray(raw.files)
      ? raw.files.filter(isObject).filter((f) => text(f.id) !== "").map((f) => ({ id: text(f.id), name: text(f.name), bytes: count(f.bytes) ?? 0 }))
      : [],
    maxAttachBytes: count(raw.maxAttachBytes),
    lang: text(raw.lang),
    left: count(raw.left),
  };
}

/** The card is settled: its letter went or it was filed as a task. */
export const settled = (card: PromiseCard): boolean => card.sent !== null || card.task !== null;

// ---- asking for it ----

/** A meeting whose offer failed is asked again when drawn this much later. */
export const ASK_AGAIN_MS = 30_000;
/** An offer the server is still working on is asked again when it is older than this. */
export const LOOKING_AGAIN_MS = 15_000;

export type OfferState =
  | { kind: "asking" }
  | { kind: "failed"; at: number }
  | { kind: "offer"; offer: PromiseOffer; at: number; summary: string };

/** What the cards do with the state they hold for the meeting's summary: ask, wait, or draw (and maybe ask again). */
export function fetchDecision(state: OfferState | undefined, summary: string, now: number): { draw: boolean; fetch: boolean } {
  if (!state) return { draw: false, fetch: true };
  if (state.kind === "asking") return { draw: false, fetch: false };
  if (state.kind === "failed") return { draw: false, fetch: now - state.at >= ASK_AGAIN_MS };
  if (state.summary !== summary) return { draw: false, fetch: true };
  return { draw: true, fetch: state.offer.looking && now - state.at > LOOKING_AGAIN_MS };
}
