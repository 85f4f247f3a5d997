// The door vocabulary: reading a door failure text, dismissals, the reason a usage event may
// carry, and the message the user sees.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  doorMessage,
  doorMs,
  doorName,
  isAccountMessage,
  isDismissal,
  isPromptDeclined,
  noWindow,
  reasonAndCode,
  splitDoorText,
  wasPresented,
  windowBlocker,
} from "../main/doors";

describe("reading a door text", () => {
  it.each([
    { text: "canceled", code: "canceled", detail: null, presented: null, ms: null },
    { text: "canceled|presented=yes ms=1200", code: "canceled", detail: "presented=yes ms=1200", presented: true, ms: 1200 },
    { text: "sheet-failed|presented=no|guided=yes", code: "sheet-failed", detail: "presented=no|guided=yes", presented: false, ms: null },
    { text: "web-auth|why=x presented=maybe ms=abc", code: "web-auth", detail: "why=x presented=maybe ms=abc", presented: null, ms: null },
    { text: "canceled|wasnotpresented=no", code: "canceled", detail: "wasnotpresented=no", presented: null, ms: null },
    { text: "a|b|c", code: "a", detail: "b|c", presented: null, ms: null },
  ])("$text", ({ text, code, detail, presented, ms }) => {
    expect(splitDoorText(text)).toEqual({ code, detail });
    expect(wasPresented(text)).toBe(presented);
    expect(doorMs(text)).toBe(ms);
  });

  it.each([
    { text: "canceled|presented=no", dismissal: false },
    { text: "canceled|presented=yes", dismissal: true },
    { text: "canceled", dismissal: true },
    { text: "prompt-declined|presented=no", dismissal: true },
    { text: "sheet-failed|presented=yes", dismissal: false },
    { text: "could not connect: canceled", dismissal: false },
    { text: "canceled: no answer: x", dismissal: false },
    { text: "Canceled", dismissal: false },
  ])("$text is a dismissal: $dismissal", ({ text, dismissal }) => {
    expect(isDismissal(text)).toBe(dismissal);
  });

  it("tells the windows that never opened and what kept them", () => {
    expect(noWindow("sheet-failed|presented=no")).toBe(true);
    expect(noWindow("apple-unavailable|presented=no")).toBe(true);
    expect(noWindow("sheet-failed|presented=yes")).toBe(false);
    expect(noWindow("sheet-failed")).toBe(false);
    expect(noWindow("sheet-died|presented=no")).toBe(false);
    expect(windowBlocker("sheet-failed|presented=no guided=yes")).toBe("guided-access");
    expect(windowBlocker("sheet-failed|presented=no Application not associated with domain x")).toBe("not-associated");
    expect(windowBlocker("apple-unavailable|presented=no webcredentials missing")).toBe("not-associated");
    expect(windowBlocker("sheet-failed|presented=no")).toBeNull();
    expect(windowBlocker("sheet-failed|presented=yes guided=yes")).toBeNull();
    expect(isPromptDeclined("prompt-declined|ms=5")).toBe(true);
    expect(isPromptDeclined("canceled")).toBe(false);
  });

  it.each([
    { text: "canceled|presented=yes", reason: "canceled|presented=yes", code: "canceled" },
    { text: "account_exists:google|ann@example.com", reason: "account_exists:google", code: "account_exists:google" },
    { text: "no-identity|signed in, but ann@example.com is unknown", reason: "no-identity", code: "no-identity" },
    { text: "ann@example.com was refused", reason: "", code: null },
    { text: "ann@example.com|x", reason: "", code: null },
  ])("reason and code of $text", ({ text, reason, code }) => {
    const got = reasonAndCode(text);
    expect(got).toEqual({ reason, code });
    expect(JSON.stringify(got)).not.toContain("@");
  });
});

describe("what the user is told", () => {
  const doors = (door: string, others: string[]) => ({ door, others });
  it.each([
    {
      name: "sheet-failed with presented=no and guided=yes",
      args: ["sheet-failed|presented=no guided=yes", "signin", true, doors("google", ["apple"])] as const,
      message: "Sign-in windows cannot open during Guided Access.",
      detail: null,
    },
    {
      name: "all doors failed, no window",
      args: ["sheet-failed|presented=no", "signin", true, doors("google", ["apple"])] as const,
      message: "No sign-in window could open. Try again.",
      detail: null,
    },
    {
      name: "all doors failed, no window, for a calendar: its own table message",
      args: ["sheet-failed|presented=no", "calendar", true] as const,
      message: "The calendar window did not open. Try again.",
      detail: null,
    },
    {
      name: "not associated, sign-in",
      args: ["sheet-failed|presented=no not associated with domain", "signin"] as const,
      message: "This account is not linked to Vesk.",
      detail: null,
    },
    {
      name: "not associated, calendar",
      args: ["sheet-failed|presented=no webcredentials", "calendar"] as const,
      message: "This calendar is not linked to Vesk.",
      detail: null,
    },
    {
      name: "door google, others [apple]",
      args: ["sheet-failed|presented=no", "signin", false, doors("google", ["apple"])] as const,
      message: "The Google sign-in window did not open. Sign in with Apple instead — the button is above.",
      detail: null,
    },
    {
      name: "door google, others [apple, google, microsoft]",
      args: ["sheet-failed|presented=no", "signin", false, doors("google", ["apple", "google", "microsoft"])] as const,
      message: "The Google sign-in window did not open. Sign in with Apple or Microsoft instead — the buttons are above.",
      detail: null,
    },
    {
      name: "door google, an unknown other: the table's message",
      args: ["sheet-failed|presented=no", "signin", false, doors("google", ["okta"])] as const,
      message: "The sign-in window did not open. Try again.",
      detail: null,
    },
    {
      name: "declined:google",
      args: ["declined:google", "signin"] as const,
      message: "Google didn't let you in. If you cancelled, that's fine — otherwise sign in with Apple or Microsoft.",
      detail: null,
    },
    {
      name: "declined:apple with a detail",
      args: ["declined:apple|user_cancelled", "signin"] as const,
      message: "Apple didn't let you in. If you cancelled, that's fine — otherwise sign in with Google or Microsoft.",
      detail: null,
    },
    {
      name: "account_exists:email",
      args: ["account_exists:email", "signin"] as const,
      message: "An account with this email already exists. Sign in with Email.",
      detail: null,
    },
    {
      name: "account_unreachable:okta",
      args: ["account_unreachable:okta", "signin"] as const,
      message: "Your okta account could not be reached. Try again later.",
      detail: null,
    },
    {
      name: "sheet-died for a calendar",
      args: ["sheet-died|presented=yes", "calendar"] as const,
      message: "The calendar window closed by itself. Try again.",
      detail: null,
    },
    { name: "stale-return", args: ["stale-return", "signin"] as const, message: "That answer belonged to an earlier sign-in attempt. Tap the button once more.", detail: null },
    { name: "apple-failed", args: ["apple-failed|x", "signin"] as const, message: "Apple interrupted the sign-in. Try again.", detail: null },
    { name: "no-access-token", args: ["no-access-token|the server returned no access token", "signin"] as const, message: "Sign-in did not work. Try again.", detail: null },
    { name: "page-failed", args: ["page-failed", "signin"] as const, message: "The sign-in page did not load. Check your internet connection and try again.", detail: null },
    { name: "canceled: a dismissal, no message", args: ["canceled|presented=yes", "signin"] as const, message: "", detail: null },
    {
      name: "an unknown code with a detail",
      args: ["token-exchange|HTTP-502 from the server", "signin"] as const,
      message: "Sign-in did not work. Try again.",
      detail: "token-exchange|HTTP-502 from the server",
    },
    { name: "plain text", args: ["Something odd happened", "signin"] as const, message: "Something odd happened", detail: null },
    { name: "declined by an unknown door", args: ["declined:okta", "signin"] as const, message: "declined:okta", detail: null },
  ])("$name", ({ args, message, detail }) => {
    const [text, kind, all, given] = args as unknown as [string, "signin" | "calendar", boolean?, { door: string; others: string[] }?];
    expect(doorMessage(text, kind, all, given)).toEqual({ message, detail });
  });

  it("names doors and knows the account messages", () => {
    expect(["apple", "google", "microsoft", "email", "okta"].map(doorName)).toEqual(["Apple", "Google", "Microsoft", "Email", "okta"]);
    expect(isAccountMessage(doorMessage("declined:microsoft", "signin").message)).toBe(true);
    expect(isAccountMessage(doorMessage("account_exists:apple", "signin").message)).toBe(true);
    expect(isAccountMessage(doorMessage("page-failed", "signin").message)).toBe(false);
    expect(isAccountMessage("")).toBe(false);
  });
});
