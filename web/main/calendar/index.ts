// Calendars on the main page: the connection flow, the settings page "Calendar" and the calendar
// welcome, and where each joins the page at start: the welcome's slots of the start, the
// settings section and its outcome routing, the first recording's watcher.

import { markFirstRecording, takeCalendarOffer } from "../account/index";
import { whileShown } from "../account-menu";
import { registerSettingsSection } from "../screens";
import { session } from "../session";
import { setCalendarOutcomes } from "../settings/around";
import { recordingState } from "../shared/recording-state";
import { fillStartSlot, slots } from "../slots";
import { calendarAround as around } from "./around";
import { hasParked, resetCalendarRouting, setParkedListener } from "./connect";
import { calendarSection, type Say } from "./section";
import { calendarWelcome, recordFirstPending, WELCOME_BUDGET_MS } from "./welcome";

export * from "./around";
export * from "./connect";
export * from "./section";
export * from "./welcome";

/**
 * Whether the meetings list gives way to the calendar welcome for `userId`: once per user on this
 * device, after the first recording of a "record-first" start, and never while a meeting records.
 * A true answer has set the once-only mark.
 */
export function calendarWelcomeGate(userId: string): boolean {
  if (around.recording()) return false;
  return takeCalendarOffer(userId);
}

/**
 * Whether the first visit of the meetings list should leave its prompts for later: after at most
 * the welcome's wait for the account data, true while the first recording is still awaited or a
 * recording runs.
 */
export async function firstListVisitWaits(): Promise<boolean> {
  await new Promise<void>((resolve) => {
    const timer = around.timers.setTimeout(resolve, WELCOME_BUDGET_MS);
    const arrived = () => {
      around.timers.clearTimeout(timer);
      resolve();
    };
    around.accountData().then(arrived, arrived);
  });
  return recordFirstPending() || around.recording();
}

/** Marks the first steps recorded when a recording of the signed-in user has written a second. */
export function watchFirstRecording(): () => void {
  return recordingState.subscribe((state) => {
    if (!state || state.allDay || state.writtenSec < 1 || !state.meetingId) return;
    const me = around.userId();
    if (me !== null && around.ownerOf(state.meetingId) === me) markFirstRecording();
  });
}

/** Users whose calendar welcome was passed during this page's life. */
const passed = new Set<string>();

let installed = false;

export function installCalendar(): void {
  if (installed) return;
  installed = true;
  session.onAccountReset(() => resetCalendarRouting());

  // The welcome, where the start shows it: after signing in unless it was passed already, and
  // before the meetings list when the first steps call for it.
  fillStartSlot("calendarWelcome", (done) => {
    const id = session.currentUser()?.id;
    return calendarWelcome(() => {
      if (typeof id === "string") passed.add(id);
      done();
    });
  });
  fillStartSlot("calendarWelcomePassed", () => {
    const id = session.currentUser()?.id;
    return typeof id !== "string" || passed.has(id);
  });
  fillStartSlot("calendarWelcomeDue", () => {
    const id = session.currentUser()?.id;
    // The offer is taken (marked as made) only when a welcome exists to make it.
    return slots.calendarWelcome !== null && typeof id === "string" && calendarWelcomeGate(id);
  });

  // The settings page "Calendar", and the settings told when an outcome waits for it.
  registerSettingsSection("calendar", (options) => {
    const say = (typeof options.say === "function" ? options.say : () => {}) as Say;
    const part = calendarSection(say, { via: typeof options.via === "string" ? options.via : undefined });
    whileShown(part.node, [part.stop]);
    return part.node;
  });
  setCalendarOutcomes({ waiting: hasParked, watch: (arrived) => setParkedListener(arrived) });

  watchFirstRecording();
}
