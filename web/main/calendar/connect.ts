// Connecting a calendar: the browser door is run for a provider, what it comes back with becomes
// an outcome (connected, refused or an error), and the outcome goes to whoever shows calendars:
// the calendar section when it is on show, else it waits there for the section's next opening
// and the settings are told.

import { interpolate, t } from "../../core/index";
import { doorRefusal, type RefusalKind } from "../admin-consent";
import { isObject } from "../account/around";
import { doorMessage, doorMs, isDismissal, isPromptDeclined, windowBlocker } from "../doors";
import { failureText, requestFailedTo } from "../reports";
import { calendarAround as around } from "./around";

export type CalendarOutcome =
  | { connected: { provider: string; account: string } }
  | { error: string }
  | { refusal: { provider: string; kind: RefusalKind; message: string; adminUrl?: string } };

export type ConnectHow = "guess" | "picker" | "again" | string;
export type ConnectDoor = "return" | "list" | "profile" | "welcome";

export interface ConnectOptions {
  provider: string;
  hint: string | null;
  how: ConnectHow;
  door: ConnectDoor;
  /** The outcome of a door that came back or failed; a dismissal has none. */
  onOutcome(outcome: CalendarOutcome): void;
  /** The connection is over, whatever came of it. */
  onSettled?(): void;
}

/** A failed account-server request: offline it is counted as "<kind>_unsent", anything else is reported. */
export const requestFailed = (kind: string, error: unknown, properties: Record<string, unknown> = {}): void => requestFailedTo(around, kind, error, properties);

/** Runs the calendar door for one provider and hands its outcome on. */
export async function connectCalendar(options: ConnectOptions): Promise<void> {
  const { provider, hint, how, door } = options;
  const base = { provider, door, how };
  const ended = (outcome: string, failure: string | null = null) => {
    const properties: Record<string, unknown> = {
      ...base,
      outcome,
      sinceLaunch: around.sinceLaunch(),
      sheetMs: failure === null ? null : doorMs(failure),
      cause: failure === null ? null : windowBlocker(failure),
    };
    if (outcome === "dismissed" && failure !== null) properties.promptDeclined = isPromptDeclined(failure);
    around.track("calendar_connect_ended", properties);
  };
  try {
    around.track("calendar_connect_started", { provider, guessed: how === "guess", how, door, sinceLaunch: around.sinceLaunch() });
    const link = around.door();
    let query: Record<string, string> | null | undefined;
    try {
      if (!link) throw new Error("this platform cannot connect calendars");
      query = await link(provider, hint, (given: { client_id: string; redirect_uri: string }) =>
        around.askConnect({ provider, client_id: given.client_id, redirect_uri: given.redirect_uri, hint }),
      );
    } catch (error) {
      const text = failureText(error);
      if (isDismissal(text)) {
        ended("dismissed", text);
        return;
      }
      around.reportFailure("calendar_connect", error, { provider });
      ended("failed", text);
      options.onOutcome({ error: doorMessage(text, "calendar").message || text });
      return;
    }
    if (!isObject(query)) {
      ended("dismissed");
      return;
    }
    const outcome = await readQuery(provider, query);
    ended("connected" in outcome ? "connected" : "refusal" in outcome ? "refused" : "failed");
    options.onOutcome(outcome);
  } finally {
    options.onSettled?.();
  }
}

async function readQuery(provider: string, query: Record<string, string>): Promise<CalendarOutcome> {
  const refusal = doorRefusal(query, "calendar");
  if (refusal) return { refusal: { provider, ...refusal } };
  const code = query.calendar_claim;
  if (code) {
    try {
      const calendar = await around.claim(code);
      const account = isObject(calendar) && typeof calendar.account === "string" ? calendar.account : "";
      return { connected: { provider, account } };
    } catch (error) {
      requestFailed("calendar_claim", error, { provider });
      return { error: t("calendarClaimFailed") };
    }
  }
  return { error: interpolate(t(query.calendar_account !== undefined ? "calendarNoClaim" : "calendarSaidNothing"), { provider }) };
}

// ---- where an outcome goes ----

export interface CalendarTarget {
  node: Node;
  apply(outcome: CalendarOutcome): void;
}

let target: CalendarTarget | null = null;
let parked: CalendarOutcome | null = null;
let listener: (() => void) | null = null;

/** The calendar section registers itself; answers the operation that takes it back. */
export function setCalendarTarget(given: CalendarTarget): () => void {
  target = given;
  return () => {
    if (target === given) target = null;
  };
}

/** Whether the calendar section is on show. */
export function sectionShown(): boolean {
  return target !== null && target.node.isConnected;
}

/** Applies the outcome in the calendar section on show; else keeps it for the section's next opening and tells the listener. */
export function deliver(outcome: CalendarOutcome): void {
  if (sectionShown()) {
    target!.apply(outcome);
    return;
  }
  parked = outcome;
  try {
    listener?.();
  } catch (error) {
    around.reportFailure("calendar_parked", error);
  }
}

/** The one listener told when an outcome is kept (the settings open the calendar place); answers its remover. */
export function setParkedListener(given: () => void): () => void {
  listener = given;
  return () => {
    if (listener === given) listener = null;
  };
}

export const hasParked = (): boolean => parked !== null;

export function takeParked(): CalendarOutcome | null {
  const taken = parked;
  parked = null;
  return taken;
}

/** Between tests, and when the account changes: nothing is kept for another account's section. */
export function resetCalendarRouting(): void {
  parked = null;
}
