// What the meeting offers reach outside themselves: the page's own modules by default; tests
// hand in their clocks, platform pieces and reporters.

import { track as pageTrack, type Properties } from "../analytics";
import { reminder, type Reminder } from "../account/index";
import { calendarScheduled, upcoming } from "../endpoints";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { session } from "../session";
import { pageTimers, type Timers } from "../shared/timers";

/** The platform's side of the offers: scheduling, withdrawal and, where there are any, alarms. */
export interface OfferPlatform {
  schedule(offers: PlatformOffer[]): Promise<unknown>;
  withdraw(eventIds: Iterable<string>): Promise<unknown>;
  alarms?: { status(): Promise<unknown> };
}

export interface PlatformOffer {
  eventId: string;
  title: string;
  subtitle: string;
  body: string;
  /** The offer's time, in milliseconds since the epoch. */
  at: number;
}

export interface OfferSurroundings {
  /** GET /v1/calendar/upcoming. */
  readUpcoming(): Promise<unknown>;
  /** POST /v1/calendar/scheduled. */
  tellScheduled(cards: { eventId: string; at: string }[], answered: string[]): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  timers: Timers;
  /** The signed-in account's id, or null. */
  accountId(): string | null;
  timeZone(): string;
  reminder(): Reminder;
  watchReminder(watcher: () => void): () => void;
  /** The platform's meeting offers, or null where the platform has none. */
  meetingOffers(): OfferPlatform | null;
  /** The recorder's notice status ({canAlert}). */
  noticeStatus(): Promise<unknown>;
}

export const offersAround: OfferSurroundings = {
  readUpcoming: () => upcoming(),
  tellScheduled: (cards, answered) => calendarScheduled(cards, answered),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  timers: pageTimers,
  accountId: () => {
    const id = session.currentUser()?.id;
    return typeof id === "string" ? id : null;
  },
  timeZone: () => Intl.DateTimeFormat().resolvedOptions().timeZone ?? "",
  reminder: () => reminder.get(),
  watchReminder: (watcher) => reminder.watch(() => watcher()),
  meetingOffers: () => (platform().meetingOffers as OfferPlatform | undefined) ?? null,
  noticeStatus: () => platform().recorder.noticeStatus(),
};

export function configureOffers(given: Partial<OfferSurroundings>): void {
  Object.assign(offersAround, given);
}
