// The calendar welcome: the full screen between signing in (or the first recording of a
// "record-first" start) and the meetings list that asks the user to connect a calendar, guessing
// the account from the identities the user signs in with. It steps aside by itself when a
// calendar is connected already, when the account's data is slow, or when the start wants a
// first recording before anything else.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { CALENDAR_PROVIDERS, calendarStep, calendarSuggestions, guessesFirst, type Suggestion } from "../offers/calendar";
import { calendarAround as around } from "./around";
import { connectCalendar, deliver, sectionShown, type CalendarOutcome } from "./connect";
import { adminBox, loadCalendarsAndIdentities, suggestionButton } from "./section";

export const WELCOME_SCREEN = "calendar-welcome";
/** The welcome's data (calendars, identities, the account answer) must arrive within this. */
export const WELCOME_BUDGET_MS = 6000;

export type PassWhy = "no-link" | "failed" | "slow" | "record-first" | "connected";

const SLOW = Symbol("slow");

/** Waits for `promise` at most `ms` on the welcome's clock: its value, or SLOW. */
function inTime<T>(promise: Promise<T>, ms: number): Promise<T | typeof SLOW> {
  return new Promise((resolve, reject) => {
    const timer = around.timers.setTimeout(() => resolve(SLOW), ms);
    promise.then(
      (value) => {
        around.timers.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        around.timers.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

/** The first steps wait for a first recording. */
export function recordFirstPending(): boolean {
  const steps = around.firstSteps();
  return steps?.version === "record-first" && !steps.recorded;
}

/** The welcome's offers: a guess per provider with an e-mail, then a plain one each; guesses first. */
export function welcomeOffers(identities: Parameters<typeof calendarSuggestions>[1]): Suggestion[] {
  return guessesFirst(calendarSuggestions(CALENDAR_PROVIDERS, identities, []));
}

/** The welcome screen; `done` goes on (normally to the meetings list), once. */
export function calendarWelcome(done: () => void): { name: string; node: HTMLElement; stop: () => void } {
  const node = el("section", "screen calendar-welcome");
  node.dataset.screen = WELCOME_SCREEN;
  const mark = el("div", "signin-mark welcome-mark");
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", t("appName"));
  const title = el("h1", "welcome-title", t("calendarWelcomeTitle"));
  const why = el("p", "welcome-why consent-copy", t("calendarsHint"));
  const offers = el("div", "welcome-offers");
  const line = el("p", "welcome-state");
  line.setAttribute("role", "status");
  const later = el("button", "btn welcome-later", t("calendarLater"));
  later.type = "button";
  for (const hidden of [title, why, later]) hidden.hidden = true;
  node.append(mark, title, why, offers, line, later);

  let finishing = false;
  let stopped = false;
  const gone = () => finishing || stopped || !node.isConnected;

  function finish(): void {
    if (finishing) return;
    finishing = true;
    queueMicrotask(() => {
      if (node.isConnected && around.userId() !== null) done();
    });
  }

  function pass(why: PassWhy, connected: number): void {
    around.track("calendar_welcome_passed", { why, connected });
    finish();
  }

  function say(text: string, bad: boolean): void {
    line.textContent = text;
    line.classList.toggle("bad", bad);
    line.hidden = text === "";
  }

  function outcome(result: CalendarOutcome): void {
    if ("connected" in result) {
      around.resetPlanning();
      // Once the user has left the welcome, the calendar settings show what came of it.
      if (gone()) deliver(result);
      else finish();
      return;
    }
    if (gone()) return;
    if ("error" in result) say(result.error, true);
    else if (result.refusal.kind === "admin" && result.refusal.adminUrl) offers.replaceChildren(adminBox(result.refusal.provider, result.refusal.adminUrl));
    else say(result.refusal.kind === "declined" ? t("calendarDeclined") : result.refusal.message, true);
  }

  function show(list: Suggestion[], identities: readonly { provider: string }[]): void {
    const buttons: HTMLButtonElement[] = [];
    const press = (suggestion: Suggestion) => {
      if (buttons.some((b) => b.disabled)) return;
      for (const b of buttons) b.disabled = true;
      line.hidden = true;
      void connectCalendar({
        provider: suggestion.provider,
        hint: suggestion.hint,
        how: suggestion.kind === "guess" ? "guess" : "picker",
        door: "welcome",
        onOutcome: outcome,
        onSettled: () => {
          for (const b of buttons) b.disabled = false;
        },
      });
    };
    for (const suggestion of list) {
      const button = suggestionButton(suggestion, () => press(suggestion), suggestion.kind === "guess");
      buttons.push(button);
      offers.append(button);
    }
    for (const shown of [title, why, later]) shown.hidden = false;
    around.track("calendar_welcome_shown", {
      offers: list.length,
      guessed: list.some((s) => s.kind === "guess"),
      providers: [...new Set(identities.map((i) => i.provider))].sort().join(","),
      already_done: false,
    });
  }

  later.addEventListener("click", () => {
    if (finishing) return;
    around.track("calendar_welcome_skipped");
    finish();
  });

  async function begin(): Promise<void> {
    if (around.door() === null) {
      pass("no-link", 0);
      return;
    }
    let loaded: Awaited<ReturnType<typeof loadCalendarsAndIdentities>> | typeof SLOW | null;
    try {
      const data = Promise.all([loadCalendarsAndIdentities(true), around.accountData()]).then(([lists]) => lists);
      loaded = await inTime(data, WELCOME_BUDGET_MS);
    } catch (error) {
      around.reportFailure("calendar_welcome", error, { surface_screen: "welcome" });
      loaded = null;
    }
    if (gone() || sectionShown()) return;
    if (loaded === null) {
      pass("failed", 0);
      return;
    }
    if (loaded === SLOW) {
      pass("slow", 0);
      return;
    }
    const connected = loaded.calendars.length;
    const offers = welcomeOffers(loaded.identities);
    if (recordFirstPending()) pass("record-first", connected);
    else if (calendarStep(offers, loaded.calendars) === "connected") pass("connected", connected);
    else show(offers, loaded.identities);
  }

  // The screen is put in the page right after it is built; its data is asked for then.
  queueMicrotask(() => void begin());
  return {
    name: WELCOME_SCREEN,
    node,
    stop: () => {
      stopped = true;
    },
  };
}
