// Phone numbers as the call sheet reads them: which texts can be dialled, how a number is shown,
// when two numbers are one, the contacts a number or a typed prefix belongs to, the contacts
// filter, the keypad's typing rule, and the words of a recent call's talk time.

import { interpolate, t } from "../../core/index";

export interface ContactPhone {
  label: string;
  number: string;
}

export interface Contact {
  name: string;
  phones: ContactPhone[];
}

/** The call statuses while a call goes on; every other status is final. */
export const LIVE_STATUSES: readonly string[] = ["ringing_you", "ringing_them", "connected", "ringing"];
export const FINAL_STATUSES: readonly string[] = ["ended", "filed", "missed", "unanswered", "cancelled", "failed", "forwarded", "declined"];

export const isLive = (status: unknown): boolean => typeof status === "string" && LIVE_STATUSES.includes(status);
export const isFinal = (status: unknown): boolean => !isLive(status);

/** The keypad's keys in order, with their letters. */
export const KEYPAD_KEYS: readonly { key: string; letters: string }[] = [
  { key: "1", letters: "" },
  { key: "2", letters: "ABC" },
  { key: "3", letters: "DEF" },
  { key: "4", letters: "GHI" },
  { key: "5", letters: "JKL" },
  { key: "6", letters: "MNO" },
  { key: "7", letters: "PQRS" },
  { key: "8", letters: "TUV" },
  { key: "9", letters: "WXYZ" },
  { key: "*", letters: "" },
  { key: "0", letters: "+" },
  { key: "#", letters: "" },
];
export const KEYPAD_MAX = 20;
export const PLUS_HOLD_MS = 500;
export const MIN_DIGITS = 7;

export const digitsOf = (text: string): string => text.replace(/\D/g, "");

/** The trimmed text when it can be dialled, else null. */
export function dialable(text: string): string | null {
  const trimmed = text.trim();
  if (!/^[+(0-9]/.test(trimmed)) return null;
  const rest = trimmed.startsWith("+") ? trimmed.slice(1) : trimmed;
  if (!/^[0-9 ().-]*$/.test(rest)) return null;
  return digitsOf(trimmed).length >= MIN_DIGITS ? trimmed : null;
}

/** "+1" and ten digits as "+1 512 555 0142"; every other number as it was given. */
export function formatNumber(number: string): string {
  const us = /^\+1(\d{3})(\d{3})(\d{4})$/.exec(number);
  return us ? `+1 ${us[1]} ${us[2]} ${us[3]}` : number;
}

/** Equal digits, or the shorter one (less its leading zeros, at least 9 digits) ends the longer. */
export function sameNumber(a: string, b: string): boolean {
  const x = digitsOf(a);
  const y = digitsOf(b);
  if (x === "" || y === "") return false;
  if (x === y) return true;
  const [shorter, longer] = x.length <= y.length ? [x, y] : [y, x];
  const core = shorter.replace(/^0+/, "");
  return core.length >= 9 && longer.endsWith(core);
}

/** The first contact phone that is the same number. */
export function contactByNumber(contacts: readonly Contact[], number: string): { name: string; label: string } | null {
  for (const contact of contacts) {
    for (const phone of contact.phones) {
      if (sameNumber(phone.number, number)) return { name: contact.name, label: phone.label };
    }
  }
  return null;
}

/** The name of the first contact whose number starts with the typed digits (at least three). */
export function contactByPrefix(contacts: readonly Contact[], typed: string): string | null {
  const digits = digitsOf(typed);
  if (digits.length < 3) return null;
  const bare = digits.replace(/^0+/, "");
  for (const contact of contacts) {
    for (const phone of contact.phones) {
      const own = digitsOf(phone.number);
      if (own.startsWith(digits) || (bare !== "" && own.startsWith(bare))) return contact.name;
    }
  }
  return null;
}

/** Every word of the query starts the name or a word of it; or its 3+ digits sit in a phone. */
export function filterContacts(contacts: readonly Contact[], query: string): Contact[] {
  const words = query.toLocaleLowerCase().split(/\s+/).filter((w) => w !== "");
  if (words.length === 0) return [...contacts];
  const digits = digitsOf(query);
  return contacts.filter((contact) => {
    const name = contact.name.toLocaleLowerCase();
    const nameWords = name.split(/\s+/);
    if (words.every((w) => name.startsWith(w) || nameWords.some((n) => n.startsWith(w)))) return true;
    return digits.length >= 3 && contact.phones.some((p) => digitsOf(p.number).includes(digits));
  });
}

/** The keypad's text after one key: at most 20 characters, "+" only as the first. */
export function typeKey(typed: string, key: string): string {
  if (typed.length >= KEYPAD_MAX) return typed;
  if (key === "+" && typed !== "") return typed;
  if (!/^[0-9*#+]$/.test(key)) return typed;
  return typed + key;
}

export interface CallLike {
  status?: unknown;
  connectedAt?: unknown;
  talkSec?: unknown;
}

/** The talk time of a recent call ("45 sec", "3 min"), "No answer", or null for a live call not yet connected. */
export function talkWords(call: CallLike): string | null {
  const connected = call.connectedAt !== undefined && call.connectedAt !== null && call.connectedAt !== "";
  if (!connected) return isLive(call.status) ? null : t("callNoAnswer");
  const sec = typeof call.talkSec === "number" && Number.isFinite(call.talkSec) ? call.talkSec : 0;
  if (sec < 60) return interpolate(t("callSeconds"), { n: String(Math.max(1, Math.round(sec))) });
  return interpolate(t("callMinutes"), { n: String(Math.round(sec / 60)) });
}

/** Contacts as the host hands them: a name and at least one phone with a number. */
export function readContacts(value: unknown): Contact[] {
  if (!Array.isArray(value)) return [];
  const out: Contact[] = [];
  for (const item of value) {
    if (typeof item !== "object" || item === null) continue;
    const { name, phones } = item as { name?: unknown; phones?: unknown };
    if (typeof name !== "string" || !Array.isArray(phones)) continue;
    const kept = phones
      .filter((p): p is { label?: unknown; number: string } => typeof p === "object" && p !== null && typeof (p as { number?: unknown }).number === "string")
      .map((p) => ({ label: typeof p.label === "string" ? p.label : "", number: p.number }));
    if (kept.length > 0) out.push({ name, phones: kept });
  }
  return out;
}
