// Which upcoming events become timed offers under the user's reminder settings, which were
// missed, and what was left out and why.

import { t } from "../../core/index";
import type { OfferEntry, Reminder } from "../account/index";
import { timesOf, type CalendarEvent } from "./events";

/** At most this many offers are out at a time. */
export const OFFERS_AT_ONCE = 5;

export type OfferHow = "card" | "alarm";

export interface Offer {
  eventId: string;
  title: string;
  subtitle: string;
  body: string;
  /** Start less lead, in milliseconds. */
  at: number;
  startsAt: number;
  endsAt: number;
  how: OfferHow;
}

export interface RuleCounts {
  allDay: number;
  declined: number;
  solo: number;
  notInvited: number;
  briefed: number;
}

export interface RuleResult {
  offers: Offer[];
  missed: { eventId: string; startsAt: number; endsAt: number }[];
  counts: RuleCounts;
}

export interface RuleSettings {
  how: Reminder["how"];
  leadMin: number;
  who: Reminder["who"];
}

const hhmm = (ms: number): string => {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
};

/** Start and end as local hours and minutes. */
export const subtitleOf = (start: number, end: number): string => `${hhmm(start)} – ${hhmm(end)}`;

export function offerRules(
  events: readonly CalendarEvent[],
  now: number,
  store: Readonly<Record<string, OfferEntry>>,
  settings: RuleSettings,
): RuleResult {
  const counts: RuleCounts = { allDay: 0, declined: 0, solo: 0, notInvited: 0, briefed: 0 };
  const result: RuleResult = { offers: [], missed: [], counts };
  if (settings.how === "off") return result;
  const lead = settings.leadMin * 60_000;
  const how: OfferHow = settings.how === "alarm" ? "alarm" : "card";
  for (const event of events) {
    if (event.allDay) {
      counts.allDay++;
      continue;
    }
    if (event.mine === "declined") {
      counts.declined++;
      continue;
    }
    if (settings.who === "others" && event.solo) {
      counts.solo++;
      continue;
    }
    if (settings.who === "others" && event.notInvited) {
      counts.notInvited++;
      continue;
    }
    if (event.briefHere && how !== "alarm") {
      counts.briefed++;
      continue;
    }
    const times = timesOf(event);
    if (!times) continue;
    const entry = store[event.id];
    if (entry && entry.answeredAt !== null) continue;
    const at = times.start - lead;
    const ahead = how === "alarm" ? times.start > now : at > now;
    if (ahead) {
      const title = event.title.trim();
      result.offers.push({
        eventId: event.id,
        title: title === "" ? t("offerUntitled") : title,
        subtitle: subtitleOf(times.start, times.end),
        body: t("offerBody"),
        at,
        startsAt: times.start,
        endsAt: times.end,
        how,
      });
    } else if (!entry || entry.offeredAt === null) {
      result.missed.push({ eventId: event.id, startsAt: times.start, endsAt: times.end });
    }
  }
  result.offers.sort((a, b) => a.at - b.at);
  result.offers.splice(OFFERS_AT_ONCE);
  return result;
}
