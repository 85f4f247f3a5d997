// What the calendar connection, the calendar section and the calendar welcome reach outside
// themselves: the page's own modules by default; tests hand in their clocks, doors and reporters.

import { secondsSinceStart, track as pageTrack, type Properties } from "../analytics";
import { alreadyKnown, firstStepsNow, refreshAccountState } from "../account/index";
import { claimCalendar, connectCalendar, listCalendars, listIdentities, removeCalendar } from "../endpoints";
import { refreshOffers, resetUpcoming } from "../offers/index";
import { platform, type DesktopPlatform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { session } from "../session";
import { recordingState } from "../shared/recording-state";
import { pageTimers, type Timers } from "../shared/timers";

/** The platform's browser door, as the desktop platform offers it. */
export type CalendarDoor = NonNullable<DesktopPlatform["connect"]>;

export interface CalendarSurroundings {
  /** The platform's browser door; null where the platform cannot connect calendars. */
  door(): CalendarDoor | null;
  /** POST /v1/calendars/connect with the door's client id and return address: the address to open. */
  askConnect(request: { provider: string; client_id: string; redirect_uri: string; hint: string | null }): Promise<unknown>;
  /** POST /v1/calendars/claim: the connected calendar. */
  claim(code: string): Promise<unknown>;
  /** GET /v1/calendars. */
  calendars(): Promise<unknown>;
  /** GET /v1/identities. */
  identities(): Promise<unknown>;
  /** DELETE /v1/calendars/{id}: {provider, revoked, events}. */
  remove(id: string): Promise<unknown>;
  /** Resolves once the account answer is known (or the try to read it ended). */
  accountData(): Promise<void>;
  firstSteps(): { version: string; recorded: boolean } | null;
  /** Whether a meeting recording runs now. */
  recording(): boolean;
  /** The signed-in user's id, or null when nobody is signed in. */
  userId(): string | null;
  /** The account a recording was made under, or null when unknown. */
  ownerOf(meetingId: string): string | null;
  /** Starts the meeting-offer planning afresh: the calendars changed. */
  resetPlanning(): void;
  openExternal(url: string): Promise<unknown>;
  copy(text: string): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** Seconds since the page started, to one decimal. */
  sinceLaunch(): number;
  timers: Timers;
}

export const calendarAround: CalendarSurroundings = {
  door: () => {
    const p = platform();
    return typeof p.connect === "function" ? p.connect.bind(p) : null;
  },
  askConnect: (request) => connectCalendar(request),
  claim: (code) => claimCalendar(code),
  calendars: () => listCalendars(),
  identities: () => listIdentities(),
  remove: (id) => removeCalendar(id),
  accountData: () => (alreadyKnown() ? Promise.resolve() : refreshAccountState()),
  firstSteps: () => firstStepsNow(),
  recording: () => {
    const now = recordingState.read();
    return now !== null && !now.allDay;
  },
  userId: () => {
    const id = session.currentUser()?.id;
    return typeof id === "string" ? id : null;
  },
  ownerOf: (meetingId) => session.ownerOf(meetingId),
  resetPlanning: () => {
    resetUpcoming();
    void refreshOffers("setting");
  },
  openExternal: (url) => platform().openExternal(url),
  copy: (text) => platform().copy(text),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  sinceLaunch: () => secondsSinceStart(),
  timers: pageTimers,
};

export function configureCalendar(given: Partial<CalendarSurroundings>): void {
  Object.assign(calendarAround, given);
}
