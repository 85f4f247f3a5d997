// The letter offer of a meeting as the notes card and its sheets read it: the letter and the
// digest naming its version, the invitees, what already went (and the version that went), and
// the sends left today. Anything malformed reads as absent, so a strange answer hides the card
// rather than breaking the screen.

import { ApiError } from "../api-error";
import { readLetterOffer } from "../mailbox";
import { readBody, readReasons, type LetterBody, type Reason } from "./privacy";

type Json = Record<string, unknown>;
export const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) && value >= 0 ? Math.floor(value) : null);

export interface Invitee {
  name: string | null;
  email: string;
}

/** The version of the letter that went, exactly as the recipients got it. */
export interface SharedVersion {
  to: string[];
  removed: { reasons: Reason[] }[];
  at: string;
  subject: string;
  text: string;
}

export interface Letter {
  subject: string;
  body: LetterBody;
}

export interface NotesOffer {
  /** The answer as given: the "From" box reads its sending route. */
  raw: Json;
  notOffered: boolean;
  letter: Letter | null;
  digest: string | null;
  invited: Invitee[];
  sent: { at: string; count: number } | null;
  shared: SharedVersion | null;
  left: number | null;
}

export function readShared(value: unknown): SharedVersion | null {
  if (!isObject(value)) return null;
  return {
    to: Array.isArray(value.to) ? value.to.filter((a): a is string => typeof a === "string" && a !== "") : [],
    removed: Array.isArray(value.removed) ? value.removed.filter(isObject).map((r) => ({ reasons: readReasons(r.reasons) })) : [],
    at: text(value.at),
    subject: text(value.subject),
    text: text(value.text),
  };
}

export function readLetter(value: unknown): Letter | null {
  if (!isObject(value)) return null;
  const body = readBody(value.body);
  return body ? { subject: text(value.subject), body } : null;
}

export function readOffer(value: unknown): NotesOffer {
  const raw: Json = isObject(value) ? value : {};
  const sent = isObject(raw.sent) ? { at: text(raw.sent.at), count: count(raw.sent.count) ?? 0 } : null;
  return {
    raw,
    notOffered: raw.notOffered === true,
    letter: readLetter(raw.letter),
    digest: text(raw.digest) || null,
    invited: Array.isArray(raw.invited)
      ? raw.invited.filter(isObject).filter((i) => text(i.email) !== "").map((i) => ({ name: text(i.name).trim() || null, email: text(i.email) }))
      : [],
    sent,
    shared: readShared(raw.shared),
    left: count(raw.left),
  };
}

/** The card shows for an offered letter with someone to send it to, or a version that went. */
export function offerShown(offer: NotesOffer): boolean {
  return !offer.notOffered && offer.letter !== null && (offer.invited.length > 0 || offer.shared !== null);
}

/** The sheet needs a letter, the address it goes out for and the digest of its version. */
export function sheetPossible(offer: NotesOffer): boolean {
  return offer.letter !== null && offer.digest !== null && readLetterOffer(offer.raw).from !== "";
}

/** The offer after a send that went to `count` people. */
export function afterSend(offer: NotesOffer, answer: unknown, ticked: number): NotesOffer {
  const a: Json = isObject(answer) ? answer : {};
  const sentCount = count(a.sent) ?? ticked;
  return {
    ...offer,
    sent: { at: text(a.at) || new Date().toISOString(), count: sentCount },
    shared: readShared(a.shared) ?? offer.shared,
    left: offer.left === null ? null : Math.max(0, offer.left - sentCount),
  };
}

/** The `code` of the server's refusal, or null for any other failure. */
export function serverCode(error: unknown): string | null {
  const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : null;
  return detail && typeof detail.code === "string" && detail.code !== "" ? detail.code : null;
}
