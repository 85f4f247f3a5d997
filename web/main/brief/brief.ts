// The meeting brief: what the account server prepared for an upcoming calendar meeting (the
// user's notes for the people invited, a written briefing, the threads of the last meeting of
// the series, the people), and one button that records the meeting.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayWord, durationWords, timeOfDay } from "../../trigger-key/times";
import { track as pageTrack, type Properties } from "../analytics";
import { calendarBrief } from "../endpoints";
import { within } from "../nav";
import { eventKey, inviteOf, readEvent, readUpcoming, rememberChosenEvent, type CalendarEvent } from "../offers/events";
import { chooseEvent } from "../offers/scheduler";
import { reportFailure as pageReport } from "../reports";
import { backButton, type BackNavigation } from "../shared/back";
import { recordingState, type RecordingState } from "../shared/recording-state";
import { pageTimers, type Timers } from "../shared/timers";

/** How long Record waits for the event before it goes on without it. */
export const EVENT_WAIT_MS = 2_000;

export interface BriefSurroundings {
  /** GET /v1/calendar/brief. */
  readBrief(eventId: string, accountId: string | null): Promise<unknown>;
  /** The account's upcoming events (a failed read is none). */
  upcoming(): Promise<{ events: readonly CalendarEvent[]; quiet: readonly CalendarEvent[] }>;
  /** Hands the chosen meeting to the next recording. */
  choose(event: CalendarEvent, at: number): void;
  watchRecording(watcher: (state: RecordingState | null) => void): () => void;
  recording(): RecordingState | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  timers: Timers;
}

export const briefAround: BriefSurroundings = {
  readBrief: (eventId, accountId) => calendarBrief(eventId, accountId),
  upcoming: () => readUpcoming(),
  choose(event, at) {
    rememberChosenEvent(inviteOf(event));
    chooseEvent(event.id, at, "brief");
  },
  watchRecording: (watcher) => recordingState.subscribe(watcher),
  recording: () => recordingState.read(),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  timers: pageTimers,
};

export function configureBrief(given: Partial<BriefSurroundings>): void {
  Object.assign(briefAround, given);
}

// ---- the brief as the server sends it ----

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const lines = (v: unknown): string[] => list(v).map((s) => text(s).trim()).filter((s) => s !== "");

export interface Brief {
  notes: { text: string; createdAt: string; people: string[] }[];
  written: string[];
  previous: { startsAt: string; durationSec: number; by: { name: string; email: string } | null; threads: string[] } | null;
  people: { name: string; about: string; line: string }[];
}

export interface BriefAnswer {
  title: string;
  startsAt: string;
  endsAt: string;
  brief: Brief | null;
}

export function readBrief(value: unknown): BriefAnswer {
  const v = isObject(value) ? value : {};
  const answer: BriefAnswer = { title: text(v.title).trim(), startsAt: text(v.startsAt), endsAt: text(v.endsAt), brief: null };
  if (!isObject(v.brief)) return answer;
  const b = v.brief;
  const previous = isObject(b.previous) ? b.previous : null;
  const by = previous && isObject(previous.by) ? previous.by : null;
  answer.brief = {
    notes: list(b.notes)
      .filter(isObject)
      .map((n) => ({ text: text(n.text).trim(), createdAt: text(n.createdAt), people: lines(n.people) }))
      .filter((n) => n.text !== ""),
    written: isObject(b.written) ? lines(b.written.lines) : [],
    previous: previous
      ? {
          startsAt: text(previous.startsAt),
          durationSec: typeof previous.durationSec === "number" && Number.isFinite(previous.durationSec) ? previous.durationSec : 0,
          by: by ? { name: text(by.name).trim(), email: text(by.email).trim() } : null,
          threads: lines(previous.threads),
        }
      : null,
    people: list(b.people)
      .filter(isObject)
      .map((p) => ({ name: text(p.name).trim(), about: text(p.about).trim(), line: text(p.line).trim() }))
      .filter((p) => p.name !== ""),
  };
  return answer;
}

/** Whether the running recording is of the event `eventId` (of `accountId`, when it is known). */
export function recordsThisEvent(running: RecordingState | null, eventId: string, accountId: string | null): boolean {
  const key = running?.eventKey;
  if (typeof key !== "string" || !key.endsWith(`\u0000${eventId}`)) return false;
  return !accountId || key === eventKey(accountId, eventId);
}

/** The caption of the last meeting: its date, its length, and whose recording it was. */
export function lastTimeCaption(previous: NonNullable<Brief["previous"]>): string {
  let caption = t("briefLastTime");
  if (previous.startsAt) caption += ` · ${dayWord(previous.startsAt)}`;
  if (previous.durationSec > 0) caption += `, ${durationWords(previous.durationSec)}`;
  if (previous.by) {
    const who = previous.by.name.trim() || previous.by.email.trim();
    caption += ` · ${who ? interpolate(t("briefFromWho"), { who }) : t("briefFromColleague")}`;
  }
  return caption;
}

/** "Wednesday 4 March, 10:00–10:30" in the page's language; "" when the start cannot be read. */
export function whenLine(startsAt: string, endsAt: string): string {
  const start = Date.parse(startsAt);
  if (!Number.isFinite(start)) return "";
  const day = new Date(start).toLocaleDateString(lang, { weekday: "long", day: "numeric", month: "long" });
  const end = Date.parse(endsAt);
  const times = Number.isFinite(end) ? `${timeOfDay(start)}–${timeOfDay(end)}` : timeOfDay(start);
  return `${day.charAt(0).toLocaleUpperCase(lang)}${day.slice(1)}, ${times}`;
}

// ---- the screen ----

export interface BriefNavigator extends BackNavigation {
  toRecord(): unknown;
}

export interface BriefOptions {
  nav: BriefNavigator;
  eventId: string;
  accountId?: string | null;
  /** The event, when the caller has it. */
  event?: CalendarEvent | null;
  via?: string;
}

export interface BriefScreen {
  name: "brief";
  node: HTMLElement;
  stop(): void;
}

function section(caption: string | Node[], ...body: Node[]): HTMLElement {
  const node = el("section", "brief-part");
  const head = node.appendChild(el("h2", "brief-cap"));
  if (typeof caption === "string") head.textContent = caption;
  else head.append(...caption);
  node.append(...body);
  return node;
}

function bullets(items: readonly string[]): HTMLElement {
  const node = el("ul", "brief-list");
  node.append(...items.map((item) => el("li", "", item)));
  return node;
}

export function briefScreen(options: BriefOptions): BriefScreen {
  const env = briefAround;
  const { nav, eventId } = options;
  const accountId = options.accountId || options.event?.accountId || null;
  const via = options.via ?? "upcoming";
  const openedAt = env.timers.now();

  const node = el("section", "screen brief");
  node.dataset.screen = "brief";
  const bar = node.appendChild(el("div", "brief-bar"));
  bar.append(backButton(nav, null));
  const busy = node.appendChild(el("p", "brief-busy", t("briefOtherRecording")));
  busy.setAttribute("role", "status");
  busy.hidden = true;
  const body = node.appendChild(el("div", "brief-body"));
  const dock = node.appendChild(el("div", "brief-dock"));
  const record = dock.appendChild(el("button", "btn go brief-record"));
  record.type = "button";
  record.dataset.ownRecord = "";
  record.append(el("span", "rec-dot"), el("span", "", t("recordMeeting")));

  let dead = false;
  let drawn = false;
  let recorded = false;
  let event: CalendarEvent | null = options.event ?? null;
  let startsAt: number | null = null;

  const stopWatching = env.watchRecording((running) => {
    if (dead) return;
    dock.hidden = running !== null;
    busy.hidden = running === null || recordsThisEvent(running, eventId, accountId);
  });

  const eventRead: Promise<CalendarEvent | null> = event
    ? Promise.resolve(event)
    : env.upcoming().then(
        (answer) => [...answer.events, ...answer.quiet].find((e) => e.id === eventId && (!accountId || e.accountId === accountId)) ?? null,
        () => null,
      );
  const briefRead: Promise<BriefAnswer | null> = env.readBrief(eventId, accountId).then(
    (answer) => readBrief(answer),
    (error: unknown) => {
      env.reportFailure("brief_read", error, { via });
      return null;
    },
  );

  function heading(title: string, starts: string, ends: string): Node[] {
    const parts: Node[] = [el("h1", "brief-title", title || t("inviteUntitled"))];
    const when = whenLine(starts, ends);
    if (when) parts.push(el("p", "brief-when", when));
    return parts;
  }

  function draw(answer: BriefAnswer | null, known: CalendarEvent | null): void {
    const brief = answer?.brief ?? null;
    const title = answer?.title || known?.title.trim() || "";
    const starts = answer?.startsAt || known?.startsAt || "";
    const ends = answer?.endsAt || known?.endsAt || "";
    const start = Date.parse(starts);
    startsAt = Number.isFinite(start) ? start : null;
    if (!brief) {
      if (known) body.replaceChildren(...heading(known.title.trim(), known.startsAt, known.endsAt));
      else if (answer) body.replaceChildren(...heading(answer.title, answer.startsAt, answer.endsAt));
      return;
    }
    const parts = heading(title, starts, ends);
    const headed = parts.length;
    if (brief.notes.length > 0) {
      const notes = brief.notes.map((note) => {
        const item = el("div", "brief-note");
        const meta = [
          note.people.length > 0 ? interpolate(t("briefNoteFor"), { who: note.people.join(", ") }) : "",
          note.createdAt ? interpolate(t("briefNoteFrom"), { day: dayWord(note.createdAt) }) : "",
        ].filter((s) => s !== "");
        item.append(el("p", "brief-note-text", note.text));
        if (meta.length > 0) item.append(el("p", "brief-meta", meta.join(" · ")));
        return item;
      });
      parts.push(section(t("briefNotes"), ...notes));
    }
    if (brief.written.length > 0) {
      const caption = [document.createTextNode(t("briefWritten")), el("small", "brief-by", ` · ${t("briefWrittenBy")}`)];
      parts.push(section(caption, bullets(brief.written)));
    }
    if (brief.previous) {
      const threads = brief.previous.threads.length > 0 ? [bullets(brief.previous.threads)] : [];
      parts.push(section(lastTimeCaption(brief.previous), ...threads));
    }
    if (brief.people.length > 0) {
      const people = brief.people.map((p) => {
        const item = el("div", "brief-person");
        const who = item.appendChild(el("p", "brief-person-name"));
        who.append(el("strong", "", p.name));
        if (p.about) who.append(` — ${p.about}`);
        if (p.line) item.append(el("p", "brief-meta", p.line));
        return item;
      });
      parts.push(section(t("briefPeople"), ...people));
    }
    body.replaceChildren(...parts);
    drawn = true;
    const beforeSec = startsAt === null ? null : Math.round((startsAt - env.timers.now()) / 1000);
    env.track("brief_shown", {
      via,
      had_threads: brief.previous !== null,
      people: brief.people.length,
      notes: brief.notes.length,
      written: brief.written.length > 0,
      empty: parts.length === headed,
      before_sec: beforeSec,
    });
  }

  void Promise.all([briefRead, eventRead]).then(([answer, known]) => {
    if (dead) return;
    event = event ?? known;
    draw(answer, event);
  });

  record.addEventListener("click", () => {
    if (record.disabled) return;
    record.disabled = true;
    recorded = true;
    void (async () => {
      const known = event ?? (await within(eventRead, EVENT_WAIT_MS, env.timers, null).catch(() => null));
      const now = env.timers.now();
      env.track("brief_record", {
        via,
        open_ms: now - openedAt,
        before_sec: drawn && startsAt !== null ? Math.round((startsAt - now) / 1000) : null,
      });
      if (env.recording() === null && known) env.choose(known, now);
      void nav.toRecord();
    })();
  });

  return {
    name: "brief",
    node,
    stop() {
      if (dead) return;
      dead = true;
      stopWatching();
      env.track("brief_closed", { via, open_ms: env.timers.now() - openedAt, recorded, drawn });
    },
  };
}

/** The screen from the navigator's options: the event (or its id), its account and the way in. */
export function briefFromOptions(nav: BriefNavigator, options: Record<string, unknown>): BriefScreen {
  const given = options.event;
  const event = typeof given === "object" && given !== null ? readEvent(given) : null;
  const eventId = event?.id ?? (typeof given === "string" ? given : typeof options.eventId === "string" ? options.eventId : "");
  if (eventId === "") throw new Error("the brief was opened without an event");
  const accountId = typeof options.accountId === "string" && options.accountId !== "" ? options.accountId : event?.accountId || null;
  const via = typeof options.via === "string" && options.via !== "" ? options.via : "upcoming";
  return briefScreen({ nav, eventId, accountId, event, via });
}
