// The meetings list's "Coming up" section: today's calendar events with a word for when each
// starts, a press that records the meeting (or opens it once recorded), and a card that asks
// to connect or reconnect a calendar. Also the live chip that marks the running recording.

import { interpolate, t } from "../../core/index";
import { deletedThisRun, filterIsSet, firstStepsNow, watchListFilter } from "../account/index";
import { recordingState, type RecordingState } from "../shared/recording-state";
import { pageStorage } from "../storage";
import { offersAround } from "./around";
import { providerName } from "./calendar";
import {
  eventForRecording,
  eventKey,
  inviteOf,
  readUpcoming,
  recordingsOfEvent,
  rememberChosenEvent,
  timesOf,
  type CalendarEvent,
  type UpcomingAnswer,
} from "./events";
import { chooseEvent } from "./scheduler";

const MIN = 60_000;
const SOON_MS = 15 * MIN;
export const REDRAW_MS = 30_000;
export const PROMPT_AWAY_KEY = "vesk.calendarPrompt.away.";
const SHOWN_ATTENDEES = 3;

const pad = (n: number) => String(n).padStart(2, "0");
const hhmm = (ms: number) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

/** The time slot's word for an event starting at `start`: now, in n minutes, or its time. */
export function upcomingWord(start: number, now: number): { text: string; now: boolean } {
  if (now >= start) return { text: t("upcomingNow"), now: true };
  if (start - now <= SOON_MS) return { text: interpolate(t("upcomingIn"), { n: String(Math.ceil((start - now) / MIN)) }), now: false };
  return { text: hhmm(start), now: false };
}

/** Written seconds as m:ss, or h:mm:ss from an hour on. */
export function clockText(sec: number): string {
  const s = Math.max(0, Math.floor(sec));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${m}:${pad(s % 60)}`;
}

/** The red dot and "Live" of the running recording, with its written time when asked for. */
export function liveChip(status: RecordingState | null, options: { clock?: boolean; heading?: boolean } = {}): { node: HTMLElement; draw(status: RecordingState | null): void } {
  const node = document.createElement("span");
  node.className = "live-now";
  const dot = document.createElement("span");
  dot.className = "live-dot";
  const word = document.createElement("span");
  word.className = "live-word";
  word.textContent = t("liveNow");
  node.append(dot, word);
  if (options.heading) node.classList.add("heading");
  const clock = options.clock ? document.createElement("span") : null;
  if (clock) {
    clock.className = "live-clock";
    node.append(clock);
  }
  const draw = (s: RecordingState | null) => {
    const state = s?.state ?? "";
    node.classList.toggle("beating", state === "recording");
    node.classList.toggle("stopping", state === "stopping");
    if (clock) {
      clock.textContent = clockText(s?.writtenSec ?? 0);
      clock.hidden = state === "stopping";
    }
  };
  draw(status);
  return { node, draw };
}

export interface ComingUpNav {
  toRecord(): Promise<void> | void;
  toDetail(id: string): Promise<void> | void;
  toBrief(event: unknown): Promise<void> | void;
  toCalendarSettings(): Promise<void> | void;
}

export interface ComingUpSurroundings {
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  /** Whether this host can connect calendars. */
  canConnect(): boolean;
  recording(): RecordingState | null;
  watchRecording(watcher: (state: RecordingState | null) => void): () => void;
  deleted(id: string): boolean;
  watchDeleted(watcher: (id: string) => void): () => void;
  filtered(): boolean;
  watchFilter(watcher: () => void): () => void;
  /** The first-run flow waits for the first recording before it asks anything else. */
  firstRunWaiting(): boolean;
  doc: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState">;
}

export const pageComingUpSurroundings = (canConnect: () => boolean): ComingUpSurroundings => ({
  storage: pageStorage,
  canConnect,
  recording: () => recordingState.read(),
  watchRecording: (watcher) => recordingState.subscribe(watcher),
  deleted: (id) => deletedThisRun.has(id),
  watchDeleted: (watcher) => deletedThisRun.watch(watcher),
  filtered: filterIsSet,
  watchFilter: (watcher) => watchListFilter(watcher),
  firstRunWaiting: () => {
    const steps = firstStepsNow();
    return steps?.version === "record-first" && !steps.recorded;
  },
  doc: document,
});

export interface ComingUp {
  node: HTMLElement;
  refresh(): Promise<void>;
  /** Whether the offer card shows. */
  offering(): boolean;
  stop(): void;
}

const el = <K extends keyof HTMLElementTagNameMap>(tag: K, cls: string, text?: string): HTMLElementTagNameMap[K] => {
  const node = document.createElement(tag);
  node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
};

export function comingUp(nav: ComingUpNav, onOfferCard: (shown: boolean) => void, around: ComingUpSurroundings): ComingUp {
  const node = el("section", "up-section");
  node.hidden = true;
  const card = el("div", "aside-card up-note offer");
  card.hidden = true;
  const heading = el("h2", "up-head", t("upcoming"));
  const list = el("ul", "aside-card up-list");
  node.append(card, heading, list);

  let answer: UpcomingAnswer | null = null;
  let firstDrawn = false;
  let cardShown = false;
  let stopped = false;
  let timer: unknown = null;
  const now = () => offersAround.timers.now();

  const recordedId = (event: CalendarEvent): string | null =>
    recordingsOfEvent(eventKey(event.accountId, event.id)).find((id) => !around.deleted(id)) ?? null;

  function todays(a: UpcomingAnswer, at: number): CalendarEvent[] {
    const midnight = new Date(at);
    midnight.setHours(0, 0, 0, 0);
    const next = new Date(midnight);
    next.setDate(next.getDate() + 1);
    return [...a.events, ...a.quiet]
      .filter((e) => {
        const times = timesOf(e);
        return !e.allDay && times !== null && times.end > at && times.start >= midnight.getTime() && times.start < next.getTime();
      })
      .sort((x, y) => timesOf(x)!.start - timesOf(y)!.start);
  }

  function press(event: CalendarEvent): void {
    const at = now();
    const times = timesOf(event)!;
    const running = around.recording();
    const key = eventKey(event.accountId, event.id);
    const recorded = recordedId(event);
    if (recorded !== null) {
      offersAround.track("upcoming_opened", { after_sec: Math.round((at - times.start) / 1000) });
      void nav.toDetail(recorded);
      return;
    }
    if (event.briefHere && running?.eventKey !== key) {
      void nav.toBrief(event);
      return;
    }
    if (running) {
      void nav.toRecord();
      return;
    }
    rememberChosenEvent(inviteOf(event));
    chooseEvent(event.id, at, "list");
    offersAround.track("upcoming_taken", {
      before_sec: Math.round((times.start - at) / 1000),
      candidates: event.attendees.length,
      titled: event.title.trim() !== "",
    });
    void nav.toRecord();
  }

  function row(event: CalendarEvent, at: number, running: RecordingState | null): HTMLElement {
    const times = timesOf(event)!;
    const key = eventKey(event.accountId, event.id);
    const mine = running !== null && running.eventKey === key;
    const recorded = recordedId(event) !== null;
    const item = el("li", "up-row");
    const button = el("button", "up-press");
    button.type = "button";
    const slot = el("span", "up-time");
    if (mine) {
      slot.append(liveChip(running).node);
    } else if (recorded) {
      slot.textContent = t("upcomingRecorded");
    } else {
      const word = upcomingWord(times.start, at);
      slot.textContent = word.text;
      slot.classList.toggle("up-now", word.now);
    }
    const words = el("span", "up-words");
    const title = event.title.trim();
    words.append(el("span", "up-title", title === "" ? t("inviteUntitled") : title));
    const names = inviteOf(event).invite.attendees;
    if (names.length > 0) {
      let who = names.slice(0, SHOWN_ATTENDEES).join(", ");
      if (names.length > SHOWN_ATTENDEES) who += ` ${interpolate(t("andMore"), { n: String(names.length - SHOWN_ATTENDEES) })}`;
      words.append(el("span", "up-who", who));
    }
    const act = mine || recorded || event.briefHere ? t("upcomingOpen") : running ? "" : t("upcomingRecord");
    button.append(slot, words);
    if (act !== "") button.append(el("span", "up-act", act));
    button.addEventListener("click", () => press(event));
    item.append(button);
    return item;
  }

  type Action = "connect" | "reconnect" | "none";

  function cardAction(a: UpcomingAnswer): { action: Action; away: boolean } {
    const account = offersAround.accountId();
    const away = account !== null && readAway(account);
    if (!around.canConnect() || around.firstRunWaiting()) return { action: "none", away };
    if (a.connected === 0) return { action: "connect", away };
    if (a.unread.some((u) => u.reason === "reconnect")) return { action: "reconnect", away };
    return { action: "none", away };
  }

  function readAway(account: string): boolean {
    try {
      return (around.storage()?.getItem(PROMPT_AWAY_KEY + account) ?? null) !== null;
    } catch {
      return false;
    }
  }

  function putAway(action: Action): void {
    const account = offersAround.accountId();
    if (account !== null) {
      try {
        around.storage()?.setItem(PROMPT_AWAY_KEY + account, "1");
      } catch {
        // The card goes for this page's life all the same.
      }
    }
    hiddenHere = true;
    offersAround.track("calendar_prompt_put_away", { action });
    draw();
  }
  let hiddenHere = false;

  function drawCard(a: UpcomingAnswer): boolean {
    const { action, away } = cardAction(a);
    const show = action !== "none" && !away && !hiddenHere && !around.filtered();
    card.replaceChildren();
    if (show) {
      const close = el("button", "up-note-hide", "×");
      close.type = "button";
      close.setAttribute("aria-label", t("cardHide"));
      close.title = t("cardHide");
      close.addEventListener("click", () => putAway(action));
      const go = el("button", "btn go up-note-go");
      go.type = "button";
      go.addEventListener("click", () => void nav.toCalendarSettings());
      if (action === "connect") {
        go.textContent = t("sfOfferCalGo");
        card.append(close, el("div", "offer-eyebrow", t("sfOfferCal")), el("div", "up-note-head", t("upcomingConnect")), el("p", "up-note-line", t("sfOfferCalLine")), go);
      } else {
        const unread = a.unread.find((u) => u.reason === "reconnect")!;
        go.textContent = t("reconnectCalendarShort");
        card.append(close, el("div", "offer-eyebrow", t("sfOfferCal")), el("div", "up-note-head", interpolate(t("reconnectCalendar"), { name: providerName(unread.provider ?? "") })));
        if (unread.scopeGap) card.append(el("p", "up-note-line", t("calendarBoxUnticked")));
        card.append(go);
      }
    }
    card.hidden = !show;
    if (show !== cardShown) {
      cardShown = show;
      onOfferCard(show);
    }
    return show;
  }

  function draw(): void {
    if (!answer) return;
    const at = now();
    const running = around.recording();
    const rows = todays(answer, at);
    list.replaceChildren(...rows.map((e) => row(e, at, running)));
    heading.hidden = rows.length === 0;
    list.hidden = rows.length === 0;
    const shown = drawCard(answer);
    node.hidden = false;
    if (!firstDrawn) {
      firstDrawn = true;
      const { action, away } = cardAction(answer);
      const steps = firstStepsNow();
      offersAround.track("upcoming_shown", {
        count: rows.length,
        action,
        put_away: away,
        shown,
        in_window: rows.filter((e) => timesOf(e)!.start - at <= SOON_MS).length,
        connected: answer.connected,
        unread: answer.unread.length,
        ...(action === "connect" ? { already_done: steps?.recorded ?? false } : {}),
      });
    }
  }

  async function refresh(): Promise<void> {
    try {
      const read = await readUpcoming();
      if (stopped) return;
      answer = read;
      draw();
    } catch (error) {
      offersAround.reportFailure("upcoming_section", error);
    }
  }

  // A redraw every 30 seconds keeps the words current; the section stops once it left the page.
  const tick = () => {
    timer = offersAround.timers.setTimeout(() => {
      timer = null;
      if (stopped) return;
      if (firstDrawn && !node.isConnected) {
        stop();
        return;
      }
      try {
        draw();
      } catch (error) {
        offersAround.reportFailure("upcoming_section", error);
      }
      tick();
    }, REDRAW_MS);
  };

  const visible = () => {
    if (around.doc.visibilityState !== "hidden") void refresh();
  };
  around.doc.addEventListener("visibilitychange", visible);
  let wasRecording = around.recording() !== null;
  const unwatchRecording = around.watchRecording((s) => {
    const ended = wasRecording && s === null;
    wasRecording = s !== null;
    if (ended) void refresh();
    else if (answer) draw();
  });
  const unwatchDeleted = around.watchDeleted((id) => {
    if (eventForRecording(id) !== null) void refresh();
    else if (answer) draw();
  });
  const unwatchFilter = around.watchFilter(() => {
    if (answer) drawCard(answer);
  });

  function stop(): void {
    if (stopped) return;
    stopped = true;
    if (timer !== null) offersAround.timers.clearTimeout(timer);
    around.doc.removeEventListener("visibilitychange", visible);
    unwatchRecording();
    unwatchDeleted();
    unwatchFilter();
  }

  void refresh();
  tick();
  return { node, refresh, offering: () => cardShown, stop };
}
