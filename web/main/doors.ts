// The vocabulary of door failures. Signing in, linking a further identity and connecting a
// calendar each run a "door" (a browser or system sign-in window run by the native side); a
// door that does not end in success ends in a failure text: a short code, optionally "|" and a
// detail that may carry the words presented=, guided= and ms=. This says which texts mean the
// user only cancelled, which mean no window could open, and what the user is told for each.

import { interpolate, t, type StringKey } from "../core/index";
import { isNetworkFailure } from "./reports";

export type DoorKind = "signin" | "calendar";

/** The sign-in providers of the account server, with the names the user sees. */
const DISPLAY_NAMES: Readonly<Record<string, string>> = {
  apple: "Apple",
  google: "Google",
  microsoft: "Microsoft",
  email: "Email",
};

/** The doors an identity provider can refuse at: the three providers. */
const PROVIDER_DOORS = ["apple", "google", "microsoft"] as const;

/** Codes with a fixed meaning: the message for a sign-in and for a calendar; null for a dismissal. */
const FIXED: Readonly<Record<string, { signin: StringKey; calendar: StringKey } | null>> = {
  "sheet-failed": { signin: "signInSheetFailed", calendar: "calendarSheetFailed" },
  "sheet-interrupted": { signin: "signInSheetInterrupted", calendar: "calendarSheetInterrupted" },
  "sheet-died": { signin: "signInSheetDied", calendar: "calendarSheetDied" },
  "web-auth": { signin: "signInSheetFailed", calendar: "calendarSheetFailed" },
  canceled: null,
  "prompt-declined": null,
  "stale-return": { signin: "signInStaleReturn", calendar: "signInStaleReturn" },
  "apple-unavailable": { signin: "signInAppleUnavailable", calendar: "signInAppleUnavailable" },
  "apple-no-token": { signin: "signInAppleUnavailable", calendar: "signInAppleUnavailable" },
  "apple-not-handled": { signin: "signInRetry", calendar: "signInRetry" },
  "apple-invalid-response": { signin: "signInRetry", calendar: "signInRetry" },
  "apple-failed": { signin: "signInRetry", calendar: "signInRetry" },
  "apple-no-sheet": { signin: "signInFailed", calendar: "signInFailed" },
  "bad-url": { signin: "signInFailed", calendar: "signInFailed" },
  "no-auth-code": { signin: "signInFailed", calendar: "signInFailed" },
  "no-access-token": { signin: "signInFailed", calendar: "signInFailed" },
  "no-identity": { signin: "signInFailed", calendar: "signInFailed" },
  "page-failed": { signin: "signInPageFailed", calendar: "signInPageFailed" },
  "no-browser": { signin: "signInNoBrowser", calendar: "signInNoBrowser" },
  "too-old": { signin: "signInTooOld", calendar: "signInTooOld" },
};

/** The name a door is shown by: the provider's display name, else its own text. */
export function doorName(door: string): string {
  return Object.hasOwn(DISPLAY_NAMES, door) ? DISPLAY_NAMES[door]! : door;
}

function hasDisplayName(door: string): boolean {
  return Object.hasOwn(DISPLAY_NAMES, door);
}

export function splitDoorText(text: string): { code: string; detail: string | null } {
  const bar = text.indexOf("|");
  return bar < 0 ? { code: text, detail: null } : { code: text.slice(0, bar), detail: text.slice(bar + 1) };
}

/** The value of a `name=` word of the detail, or null. */
function word(text: string, name: string): string | null {
  const { detail } = splitDoorText(text);
  if (detail === null) return null;
  for (const part of detail.split(/[\s|]+/)) {
    if (part.startsWith(`${name}=`)) return part.slice(name.length + 1);
  }
  return null;
}

/** Whether a window was shown: true, false, or null when the text does not say. */
export function wasPresented(text: string): boolean | null {
  const value = word(text, "presented");
  return value === "yes" ? true : value === "no" ? false : null;
}

/** The door could not open a window at all. */
export function noWindow(text: string): boolean {
  const { code } = splitDoorText(text);
  return (code === "sheet-failed" || code === "apple-unavailable") && wasPresented(text) === false;
}

/** What kept a window from opening, when that is known. */
export function windowBlocker(text: string): "guided-access" | "not-associated" | null {
  if (!noWindow(text)) return null;
  if (word(text, "guided") === "yes") return "guided-access";
  if (text.includes("not associated with domain") || text.includes("webcredentials")) return "not-associated";
  return null;
}

export function isPromptDeclined(text: string): boolean {
  return splitDoorText(text).code === "prompt-declined";
}

/** Whether the user simply closed or declined the door. */
export function isDismissal(text: string): boolean {
  if (isNetworkFailure(text)) return false;
  if (isPromptDeclined(text)) return true;
  if (wasPresented(text) === false) return false;
  return splitDoorText(text).code === "canceled";
}

/** The milliseconds until the door's outcome, from `ms=`, or null. */
export function doorMs(text: string): number | null {
  const value = word(text, "ms");
  if (value === null || !/^\d+(?:\.\d+)?$/.test(value)) return null;
  return Number(value);
}

/**
 * The reason and code a usage event may carry. A text with an e-mail address in it gives only
 * its code as the reason, and a code with one in it is no code.
 */
export function reasonAndCode(text: string): { reason: string; code: string | null } {
  const head = splitDoorText(text).code;
  const code = head.includes("@") ? null : head;
  return { reason: text.includes("@") ? (code ?? "") : text, code };
}

export interface DoorMessage {
  message: string;
  detail: string | null;
}

function say(key: StringKey, values: Record<string, string> = {}, detail: string | null = null): DoorMessage {
  return { message: Object.keys(values).length ? interpolate(t(key), values) : t(key), detail };
}

/** What the user is told when a door fails. */
export function doorMessage(
  text: string,
  kind: DoorKind,
  allDoorsFailed = false,
  doors?: { door: string; others: readonly string[] },
): DoorMessage {
  const blocker = windowBlocker(text);
  const windowless = noWindow(text);
  if (blocker === "guided-access") return say("sheetGuidedAccess");
  if (allDoorsFailed && kind === "signin" && windowless) return say("signInNoWindowAnywhere");
  if (blocker === "not-associated") return say(kind === "calendar" ? "calendarNotAssociated" : "signInNotAssociated");
  if (kind === "signin" && doors && windowless && hasDisplayName(doors.door)) {
    const others = doors.others.filter((d) => d !== doors.door);
    if (others.length >= 1 && others.length <= 2 && others.every(hasDisplayName)) {
      const names = others.map(doorName);
      if (names.length === 1) return say("signInNoWindowOne", { door: doorName(doors.door), a: names[0]! });
      return say("signInNoWindowDoor", { door: doorName(doors.door), a: names[0]!, b: names[1]! });
    }
  }
  const { code, detail } = splitDoorText(text);
  const outcome = /^(declined|account_exists|account_unreachable):(.+)$/.exec(code);
  if (outcome) {
    const [, what, door] = outcome as unknown as [string, string, string];
    if (what === "declined" && (PROVIDER_DOORS as readonly string[]).includes(door)) {
      const [a, b] = PROVIDER_DOORS.filter((d) => d !== door).map(doorName);
      return say("signInDeclined", { door: doorName(door), a: a!, b: b! });
    }
    if (what === "account_exists") return say("signInAccountExists", { door: doorName(door) });
    if (what === "account_unreachable") return say("signInAccountUnreachable", { door: doorName(door) });
  }
  if (Object.hasOwn(FIXED, code)) {
    const fixed = FIXED[code];
    return fixed ? say(fixed[kind]) : { message: "", detail: null };
  }
  if (detail !== null) return say("signInFailed", {}, text);
  return { message: text, detail: null };
}

/** Whether a message is the declined or account-exists message of any door. */
export function isAccountMessage(message: string): boolean {
  for (const door of PROVIDER_DOORS) {
    if (doorMessage(`declined:${door}`, "signin").message === message) return true;
  }
  for (const door of Object.keys(DISPLAY_NAMES)) {
    if (doorMessage(`account_exists:${door}`, "signin").message === message) return true;
  }
  return false;
}
