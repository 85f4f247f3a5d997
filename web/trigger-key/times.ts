// Durations, clocks, day words and grouping by day, all in the page's local time.

import { dayMonth, t } from "../core/index";
import { el } from "./dom";

/** A time as the server or a store gives it: ISO text, milliseconds or a date. */
export type TimeInput = string | number | Date;

function readTime(time: TimeInput): Date | null {
  if (typeof time !== "string" && typeof time !== "number" && !(time instanceof Date)) return null;
  if (time === "") return null;
  const date = new Date(time);
  return Number.isNaN(date.getTime()) ? null : date;
}

const asGiven = (time: TimeInput): string => (typeof time === "string" ? time : String(time));
const two = (n: number): string => String(n).padStart(2, "0");

export function durationWords(seconds: number): string {
  if (Math.round(seconds) >= 60) return `${Math.round(seconds / 60)} ${t("min")}`;
  const shown = seconds > 0 ? Math.max(1, Math.round(seconds)) : Math.round(seconds);
  return `${shown} ${t("sec")}`;
}

/** The end of a list row: the duration words, when there are seconds, then the text. */
export function rowEnd(text: string, seconds?: number | null): HTMLDivElement {
  const end = el("div", "row-end");
  const words = seconds === undefined || seconds === null ? "" : durationWords(seconds);
  end.textContent = [words, text].filter((part) => part !== "").join(" · ");
  return end;
}

/** Whole seconds as H:MM:SS from one hour on, else MM:SS. */
export function clock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function timeOfDay(time: TimeInput): string {
  const date = readTime(time);
  if (!date) return asGiven(time);
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

const midnight = (date: Date): number => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

/** Whole calendar days from a's local date to b's (rounded, so a short or long day still counts one). */
export function daysBetween(a: TimeInput, b: TimeInput): number {
  const from = readTime(a);
  const to = readTime(b);
  if (!from || !to) return Number.NaN;
  return Math.round((midnight(to) - midnight(from)) / 86_400_000);
}

export function dayWord(time: TimeInput, now: TimeInput = new Date()): string {
  const date = readTime(time);
  const today = readTime(now) ?? new Date();
  if (!date) return asGiven(time);
  const days = daysBetween(date, today);
  if (days === 0) return t("today");
  if (days === 1) return t("yesterday");
  if (date.getFullYear() === today.getFullYear()) return dayMonth(date.getDate(), date.getMonth());
  return dayMonth(date.getDate(), date.getMonth(), date.getFullYear());
}

/** Whether the time's day word is today or yesterday. */
export function isRecent(time: TimeInput, now: TimeInput = new Date()): boolean {
  const date = readTime(time);
  if (!date) return false;
  const days = daysBetween(date, readTime(now) ?? new Date());
  return days === 0 || days === 1;
}

/** The day word and the time of day; a day of another year stands alone. */
export function dayAndTime(time: TimeInput, now: TimeInput = new Date()): string {
  const date = readTime(time);
  if (!date) return asGiven(time);
  const word = dayWord(date, now);
  const today = readTime(now) ?? new Date();
  const days = daysBetween(date, today);
  const withYear = days !== 0 && days !== 1 && date.getFullYear() !== today.getFullYear();
  return withYear ? word : `${word} ${timeOfDay(date)}`;
}

/** The local date written YYYY-MM-DD. */
export function localDate(time: TimeInput): string {
  const date = readTime(time);
  if (!date) return asGiven(time);
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export interface DayGroup<T> {
  /** The local date, YYYY-MM-DD, or the unreadable time as given. */
  stamp: string;
  /** The time of the group's first item. */
  iso: TimeInput;
  items: T[];
}

/** Items by local day, newest day first and newest item first; unreadable times go last. */
export function groupByDay<T>(items: readonly T[], timeOf: (item: T) => TimeInput): DayGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const stamp = localDate(timeOf(item));
    const group = groups.get(stamp);
    if (group) group.push(item);
    else groups.set(stamp, [item]);
  }
  const when = (item: T): number => readTime(timeOf(item))?.getTime() ?? Number.NEGATIVE_INFINITY;
  const result: DayGroup<T>[] = [];
  for (const [stamp, members] of groups) {
    // A stable sort keeps unreadable times in the order they came in.
    members.sort((a, b) => {
      const ta = when(a);
      const tb = when(b);
      return ta === tb ? 0 : tb > ta ? 1 : -1;
    });
    const first = members[0] as T;
    result.push({ stamp, iso: timeOf(first), items: members });
  }
  const readable = result.filter((g) => readTime(g.iso) !== null);
  const unreadable = result.filter((g) => readTime(g.iso) === null);
  readable.sort((a, b) => (a.stamp === b.stamp ? 0 : a.stamp < b.stamp ? 1 : -1));
  return [...readable, ...unreadable];
}
