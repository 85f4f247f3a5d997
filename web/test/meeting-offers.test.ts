// The meeting offers over real HTTP to the fake account server on 127.0.0.1, with the page's
// session store, account-server client and offers store over jsdom's storage, a fake clock for
// every timer and a fixed time zone: the offer rules, the scheduler's runs and back-off, the
// event for now, the bookkeeping of a recording's start and the Coming up section.
// @vitest-environment jsdom
process.env.TZ = "Europe/Berlin";

import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_REMINDER, OFFERS_KEY, configureAccount, readOfferStore, type OfferEntry, type Reminder } from "../main/account/index";
import { configureClient } from "../main/api";
import {
  CHOICE_MS,
  calendarStep,
  calendarSuggestions,
  chooseEvent,
  comingUp,
  configureOffers,
  currentEvent,
  eventKey,
  guessesFirst,
  inviteOf,
  liveChip,
  offerForNewRecording,
  offerRules,
  offerTaken,
  onlineEventNow,
  readEvent,
  readUpcoming,
  refreshOffers,
  refusalKind,
  resetScheduler,
  resetUpcoming,
  schedulerState,
  takeChosenEvent,
  upcomingWord,
  type CalendarEvent,
  type ComingUpSurroundings,
  type PlatformOffer,
} from "../main/offers/index";
import { SessionStore } from "../main/session";
import type { RecordingState } from "../main/shared/recording-state";
import { FakeAccountServer, type Reply } from "./harness/account-server";

const MIN = 60_000;
const H = 60 * MIN;
// 10:00 in Berlin.
const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
const TOKEN_A = "vesk_tok_offers_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_offers_B_0123456789abcdef";

/** Timers that run only when the test moves the clock. */
class FakeClock {
  at = NOW;
  private next = 1;
  readonly pending = new Map<number, { due: number; run: () => void }>();
  /** Every delay asked for, in order. */
  readonly delays: number[] = [];
  setTimeout = (run: () => void, ms: number): unknown => {
    const id = this.next++;
    this.pending.set(id, { due: this.at + ms, run });
    this.delays.push(ms);
    return id;
  };
  clearTimeout = (id: unknown): void => void this.pending.delete(id as number);
  now = (): number => this.at;
  /** Runs the earliest timer, moving the clock to its time. */
  fireNext(): void {
    const [id, first] = [...this.pending].sort((a, b) => a[1].due - b[1].due)[0] ?? [];
    if (id === undefined || !first) throw new Error("no timer is pending");
    this.pending.delete(id);
    this.at = Math.max(this.at, first.due);
    first.run();
  }
  /** Moves the clock, running every timer due on the way. */
  advance(ms: number): void {
    const target = this.at + ms;
    for (;;) {
      const due = [...this.pending].filter(([, p]) => p.due <= target).sort((a, b) => a[1].due - b[1].due)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.at = due[1].due;
      due[1].run();
    }
    this.at = target;
  }
}

let server: FakeAccountServer;
let store: SessionStore;
let clock: FakeClock;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let scheduled: PlatformOffer[][];
let withdrawn: string[][];
let taken: string[];
let tz: string;
let settings: Reminder;
let upcoming: Reply | (() => Reply);
let duringSchedule: (() => void) | null;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const reportsOf = (kind: string) => reports.filter(([k]) => k === kind);
const iso = (ms: number) => new Date(ms).toISOString();

function event(id: string, startIn: number, length = 30 * MIN, more: Partial<CalendarEvent> = {}): Record<string, unknown> {
  return { id, accountId: "u1", title: `Meeting ${id}`, startsAt: iso(NOW + startIn), endsAt: iso(NOW + startIn + length), attendees: [{ name: "Ada" }], ...more };
}

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  clock = new FakeClock();
  events = [];
  reports = [];
  scheduled = [];
  withdrawn = [];
  taken = [];
  tz = "Europe/Berlin";
  settings = { ...DEFAULT_REMINDER };
  upcoming = { json: { events: [], connected: 1 } };
  duringSchedule = null;
  server.route("GET /v1/calendar/upcoming", () => (typeof upcoming === "function" ? upcoming() : upcoming));
  server.route("POST /v1/calendar/scheduled", { json: { ok: true } });
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN_A, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const reportFailure = (kind: string, error: unknown, properties?: Record<string, unknown>) => (reports.push([kind, String(error), properties]), String(error));
  configureAccount({
    session: store,
    storage: () => localStorage,
    track,
    reportFailure,
    now: () => clock.now(),
    surface: () => "windows",
    withdrawOffers: async (ids) => void withdrawn.push(ids),
  });
  configureOffers({
    track,
    reportFailure,
    timers: clock,
    accountId: () => (store.currentUser()?.id as string | undefined) ?? null,
    timeZone: () => tz,
    reminder: () => settings,
    watchReminder: () => () => {},
    meetingOffers: () => ({
      schedule: async (offers) => {
        scheduled.push(offers);
        duringSchedule?.();
        return taken;
      },
      withdraw: async (ids) => void withdrawn.push([...ids]),
    }),
    noticeStatus: async () => ({ canAlert: false }),
  });
  resetUpcoming();
  resetScheduler();
});

afterEach(async () => {
  await server.stop();
  document.body.replaceChildren();
});

describe("the offer rules", () => {
  const list = [
    event("soon", 4 * MIN),
    event("allday", 60 * MIN, 24 * H, { allDay: true }),
    event("declined", 70 * MIN, 30 * MIN, { mine: "declined" }),
    event("solo", 80 * MIN, 30 * MIN, { solo: true }),
    event("stranger", 90 * MIN, 30 * MIN, { notInvited: true }),
    event("briefed", 100 * MIN, 30 * MIN, { briefHere: true }),
    event("broken", 110 * MIN, 30 * MIN, { startsAt: "not a time" }),
    ...[1, 2, 3, 4, 5, 6].map((n) => event(`e${n}`, (7 - n) * 20 * MIN)),
  ].map((e) => readEvent(e)!);
  const cards = { how: "card", leadMin: 5, who: "others" } as const;
  const offered: Record<string, OfferEntry> = { soon: { startsAt: NOW + 4 * MIN, endsAt: NOW + 34 * MIN, offeredAt: NOW - MIN, answeredAt: null, ignored: false } };

  it("with lead 5 and cards: skips and counts, misses the one in 4 minutes, keeps the five earliest", () => {
    const result = offerRules(list, NOW, {}, cards);
    expect(result.counts).toEqual({ allDay: 1, declined: 1, solo: 1, notInvited: 1, briefed: 1 });
    expect(result.missed.map((m) => m.eventId)).toEqual(["soon"]);
    expect(result.offers.map((o) => o.eventId)).toEqual(["e6", "e5", "e4", "e3", "e2"]);
    const first = result.offers[0]!;
    expect(first).toMatchObject({ title: "Meeting e6", subtitle: "10:20 – 10:50", body: "Tap to record it.", at: NOW + 15 * MIN, how: "card" });
  });

  // The same list without the six plain events, so each variant shows what it lets through.
  const odd = list.filter((e) => !/^e\d$/.test(e.id));
  it.each([
    { name: "offered before: not counted as missed", how: "card", who: "others", store: offered, missed: [], offers: [] },
    { name: "with everyone: the solo and the stranger are offered", how: "card", who: "all", store: {}, missed: ["soon"], offers: ["solo", "stranger"] },
    { name: "alarms: the start is still ahead, and a brief holds nothing back", how: "alarm", who: "others", store: {}, missed: [], offers: ["soon", "briefed"] },
  ] as const)("$name", ({ how, who, store: given, missed, offers }) => {
    const result = offerRules(odd, NOW, given, { how, leadMin: 5, who });
    expect(result.missed.map((m) => m.eventId)).toEqual(missed);
    expect(result.offers.map((o) => o.eventId)).toEqual(offers);
  });

  it("off makes no offers; an answered event is never offered again", () => {
    expect(offerRules(list, NOW, {}, { how: "off", leadMin: 5, who: "others" }).offers).toEqual([]);
    const answered = { e6: { startsAt: NOW + 20 * MIN, endsAt: NOW + 50 * MIN, offeredAt: null, answeredAt: NOW, ignored: false } };
    expect(offerRules(list, NOW, answered, cards).offers.map((o) => o.eventId)).not.toContain("e6");
    const untitled = offerRules([readEvent(event("x", 30 * MIN, 30 * MIN, { title: "  " }))!], NOW, {}, cards);
    expect(untitled.offers[0]!.title).toBe("Meeting");
  });
});

describe("the scheduler", () => {
  it("a calendar that could not be read makes the run blind: retries after 1, 2, 4, 8 and 10 minutes", async () => {
    upcoming = { json: { events: [event("a", 30 * MIN)], unread: [{ reason: "failed", provider: "google" }], connected: 1 } };
    await refreshOffers("open");
    expect(named("meeting_offers_skipped")).toEqual([{ why: "open", unread: 1, kind: "blind" }]);
    for (const [n, delay] of [1, 2, 4, 8, 10, 10].entries()) {
      expect(clock.delays.at(-1), `retry ${n + 1}`).toBe(delay * MIN);
      clock.fireNext();
      await until(() => clock.delays.length === n + 2);
    }
    expect(server.calls("GET /v1/calendar/upcoming")).toHaveLength(7);
    expect(scheduled).toEqual([]);
    expect(localStorage.getItem(OFFERS_KEY)).toBeNull();
  });

  it("a read answering 500 backs off the same way, reports, and leaves the store alone", async () => {
    const before = { kept: { startsAt: NOW + H, endsAt: NOW + 2 * H, offeredAt: NOW - MIN, answeredAt: null, ignored: false } };
    localStorage.setItem(OFFERS_KEY, JSON.stringify(before));
    upcoming = { status: 500, json: { error: "calendar down" } };
    await refreshOffers("open");
    expect(clock.delays).toEqual([MIN]);
    expect(schedulerState()).toMatchObject({ failures: 1, last: { at: NOW - 9 * MIN } });
    clock.fireNext();
    await until(() => clock.delays.length === 2);
    expect(clock.delays).toEqual([MIN, 2 * MIN]);
    expect(reportsOf("invite_read")).toHaveLength(2);
    expect(reportsOf("nudge_refresh")[0]?.[2]).toEqual({ surface_screen: "nudge" });
    expect(named("meeting_offers_scheduled")).toEqual([]);
    expect(JSON.parse(localStorage.getItem(OFFERS_KEY)!)).toEqual(before);
    // The page's other readers take the failure as a day without meetings.
    expect((await readUpcoming()).events).toEqual([]);
  });

  it("without a network the run sends nudge_refresh_unsent and backs off", async () => {
    await server.stop();
    await refreshOffers("foreground");
    expect(clock.delays).toEqual([MIN]);
    expect(named("nudge_refresh_unsent")[0]).toMatchObject({ asked: "foreground", failures: 1 });
    expect(reportsOf("nudge_refresh")).toEqual([]);
    await server.start();
  });

  it("a successful run merges the store, marks the ignored, tells the server and sends every property", async () => {
    localStorage.setItem(
      OFFERS_KEY,
      JSON.stringify({ past: { startsAt: NOW - 2 * H, endsAt: NOW - H, offeredAt: NOW - 2 * H - 5 * MIN, answeredAt: null, ignored: false } }),
    );
    upcoming = {
      json: {
        events: [event("a", 30 * MIN), event("b", 60 * MIN, 45 * MIN), event("late", 2 * MIN), event("gone", 20 * MIN)],
        connected: 1,
        dropped: { allDay: 2, declined: 1, solo: 0, notInvited: 3 },
        answered: ["gone"],
      },
    };
    taken = ["a"];
    await refreshOffers("open");
    const stored = readOfferStore();
    expect(stored.a).toMatchObject({ offeredAt: NOW, answeredAt: null });
    expect(stored.b).toMatchObject({ offeredAt: null, startsAt: NOW + H });
    expect(stored.late).toMatchObject({ offeredAt: null, answeredAt: null });
    expect(stored.gone?.answeredAt).toBe(NOW);
    expect(stored.past?.ignored).toBe(true);
    expect(named("meeting_offer_ignored")).toEqual([{ length_min: 60, how: "card" }]);
    expect(scheduled[0]!.map((o) => o.eventId)).toEqual(["a", "b"]);
    const told = server.calls("POST /v1/calendar/scheduled")[0]!.json;
    expect(told).toEqual({ cards: [{ eventId: "a", at: iso(NOW + 25 * MIN) }], answered: ["gone"] });
    expect(named("meeting_offers_scheduled")).toEqual([
      {
        why: "open",
        scheduled: 2,
        fresh: 1,
        accepted: 1,
        missed: 1,
        all_day: 2,
        declined: 1,
        solo: 0,
        not_invited: 3,
        briefed: 0,
        next_in_min: 30,
        how: "card",
        wanted: "card",
        lead: 5,
        who: "others",
      },
    ]);
    expect(clock.pending.size).toBe(0);
  });

  it("alarms turn into cards where the platform has none", async () => {
    settings = { how: "alarm", leadMin: 1, who: "all" };
    upcoming = { json: { events: [event("a", 30 * MIN)], connected: 1 } };
    await refreshOffers("open");
    expect(scheduled[0]![0]!.at).toBe(NOW + 29 * MIN);
    expect(named("meeting_offers_scheduled")[0]).toMatchObject({ how: "card", wanted: "alarm", lead: 1, who: "all" });
    expect(named("meeting_alarms_armed")).toEqual([]);
  });

  it("the time zone changed during the read: nothing scheduled, retry in 1 minute", async () => {
    upcoming = () => {
      tz = "America/New_York";
      return { json: { events: [event("a", 30 * MIN)], connected: 1 } };
    };
    await refreshOffers("open");
    expect(scheduled).toEqual([]);
    expect(clock.delays).toEqual([MIN]);
    expect(schedulerState().last).toBeNull();
  });

  it("the time zone changed while scheduling: retry in 1 minute, the store untouched", async () => {
    upcoming = { json: { events: [event("a", 30 * MIN)], connected: 1 } };
    duringSchedule = () => void (tz = "Asia/Tokyo");
    await refreshOffers("open");
    expect(scheduled).toHaveLength(1);
    expect(clock.delays).toEqual([MIN]);
    expect(readOfferStore()).toEqual({});
  });

  it("the account changed while scheduling: these offers are withdrawn and retried in 1 minute", async () => {
    upcoming = { json: { events: [event("a", 30 * MIN), event("b", 50 * MIN)], connected: 1 } };
    duringSchedule = () => void store.adoptSession({ token: TOKEN_B, user: { id: "u2" } });
    await refreshOffers("open");
    expect(withdrawn).toContainEqual(["a", "b"]);
    expect(clock.delays).toEqual([MIN]);
    expect(named("meeting_offers_scheduled")).toEqual([]);
  });

  it("a run within 10 minutes does nothing unless retried or the settings changed", async () => {
    const reads = () => server.calls("GET /v1/calendar/upcoming").length;
    await refreshOffers("open");
    clock.at += 5 * MIN;
    await refreshOffers("foreground");
    await refreshOffers("open");
    expect(reads()).toBe(1);
    await refreshOffers("setting");
    expect(reads()).toBe(2);
    await refreshOffers("retry");
    expect(reads()).toBe(3);
    clock.at += 10 * MIN;
    await refreshOffers("foreground");
    expect(reads()).toBe(4);
    tz = "Asia/Tokyo";
    await refreshOffers("foreground");
    expect(reads()).toBe(5);
  });
});

describe("the event for now", () => {
  const at = (startIn: number, length = 30 * MIN, more: Partial<CalendarEvent> = {}) => readEvent(event(`s${startIn}`, startIn, length, more))!;
  it.each([
    { name: "about to start beats under way", list: [at(-10 * MIN), at(3 * MIN)], best: `s${3 * MIN}` },
    { name: "under way beats starting in 10 minutes", list: [at(10 * MIN), at(-20 * MIN)], best: `s${-20 * MIN}` },
    { name: "among two under way, the nearer start", list: [at(-25 * MIN, H), at(-5 * MIN, H)], best: `s${-5 * MIN}` },
    { name: "ended 10 minutes ago still counts", list: [at(-40 * MIN)], best: `s${-40 * MIN}` },
    { name: "ended 20 minutes ago does not", list: [at(-50 * MIN)], best: null },
    { name: "starting in 20 minutes does not", list: [at(20 * MIN)], best: null },
    { name: "all-day events are left out", list: [at(-MIN, 24 * H, { allDay: true })], best: null },
    { name: "times that do not parse are left out", list: [at(MIN, 30 * MIN, { startsAt: "soon" })], best: null },
  ])("$name", ({ list, best }) => {
    expect(currentEvent(list, NOW)?.id ?? null).toBe(best);
  });

  it("the online meeting for a call comes from the last read; the invite summary keeps to its limits", async () => {
    const names = [{ name: "  Ada   Lovelace " }, { name: "ada lovelace" }, { name: "bob@example.com" }, { name: "x".repeat(80) }];
    upcoming = {
      json: {
        events: [event("plain", -5 * MIN), event("zoom", 2 * MIN, 30 * MIN, { online: { kind: "zoom" }, attendees: names, title: ` ${"T".repeat(250)} `, agenda: "  talk  " })],
      },
    };
    await readUpcoming();
    const found = onlineEventNow(NOW)!;
    expect(found.id).toBe("zoom");
    const invite = inviteOf(found);
    expect(invite.key).toBe("u1\u0000zoom");
    expect(invite.invite).toEqual({ title: "T".repeat(200), attendees: ["Ada Lovelace", "x".repeat(60)], agenda: "talk" });
    const crowd = readEvent(event("crowd", 0, 30 * MIN, { attendees: Array.from({ length: 26 }, (_, i) => ({ name: `P${i}` })) }))!;
    expect(inviteOf(crowd).invite.attendees).toEqual([]);
  });

  it("one read at a time per account: a second caller shares it, another account reads its own", async () => {
    upcoming = { json: { events: [event("a", 10 * MIN)] } };
    const [first, second] = await Promise.all([readUpcoming(), readUpcoming()]);
    expect(first).toBe(second);
    expect(server.calls("GET /v1/calendar/upcoming")).toHaveLength(1);
    const one = readUpcoming();
    store.adoptSession({ token: TOKEN_B, user: { id: "u2" } });
    const other = readUpcoming();
    await Promise.all([one, other]);
    expect(server.calls("GET /v1/calendar/upcoming").map((r) => r.headers.authorization)).toEqual([`Bearer ${TOKEN_A}`, `Bearer ${TOKEN_A}`, `Bearer ${TOKEN_B}`]);
  });

  it("a reset makes a running read count as empty, and the chosen event is taken once", async () => {
    upcoming = { json: { events: [event("a", 10 * MIN)] } };
    const read = readUpcoming();
    resetUpcoming();
    expect((await read).events).toEqual([]);
    const choice = inviteOf(readEvent(event("a", 10 * MIN))!);
    const { rememberChosenEvent } = await import("../main/offers/index");
    rememberChosenEvent(choice);
    expect(takeChosenEvent()?.id).toBe("a");
    expect(takeChosenEvent()).toBeNull();
    rememberChosenEvent(choice);
    clock.at += CHOICE_MS;
    expect(takeChosenEvent()).toBeNull();
  });
});

describe("a recording's start", () => {
  it.each([
    { name: "a row pressed 2 minutes ago", after: 2 * MIN, offer: "list" },
    { name: "a row pressed 3 minutes ago", after: 3 * MIN, offer: "none" },
  ])("$name → $offer", ({ after, offer }) => {
    chooseEvent("a", NOW, "list");
    clock.at = NOW + after;
    expect(offerForNewRecording()).toEqual({ offer, how: "card" });
    expect(offerForNewRecording().offer).toBe("none");
  });

  it("an offer under way counts as ignored, and the offers around now are answered and withdrawn", () => {
    localStorage.setItem(
      OFFERS_KEY,
      JSON.stringify({
        going: { startsAt: NOW + 4 * MIN, endsAt: NOW + H, offeredAt: NOW - MIN, answeredAt: null, ignored: false },
        later: { startsAt: NOW + 2 * H, endsAt: NOW + 3 * H, offeredAt: null, answeredAt: null, ignored: false },
      }),
    );
    expect(offerForNewRecording()).toEqual({ offer: "ignored", how: "card" });
    expect(readOfferStore().going?.answeredAt).toBe(NOW);
    expect(readOfferStore().later?.answeredAt).toBeNull();
    expect(withdrawn).toEqual([["going"]]);
  });

  it("an offer taken from a call is answered, told to the server and opens the recording screen", async () => {
    upcoming = { json: { events: [event("a", 3 * MIN)] } };
    await readUpcoming();
    const opened: string[] = [];
    const { startOfferScheduler } = await import("../main/offers/index");
    const doc = { addEventListener: () => {}, removeEventListener: () => {}, visibilityState: "visible" as const };
    configureOffers({ meetingOffers: () => null });
    startOfferScheduler({ toRecord: () => opened.push("record") }, doc as unknown as Document);
    await offerTaken("a", "call");
    expect(opened).toEqual(["record"]);
    expect(named("meeting_offer_taken")).toEqual([{ before_sec: 180, from: "call" }]);
    await until(() => server.calls("POST /v1/calendar/scheduled").length === 1);
    expect(server.calls("POST /v1/calendar/scheduled")[0]!.json).toEqual({ cards: [], answered: ["a"] });
    expect(offerForNewRecording()).toEqual({ offer: "taken", how: "call" });
  });
});

describe("the Coming up section", () => {
  let recording: RecordingState | null;
  let pressed: string[];
  let listeners: (() => void)[];

  beforeEach(() => {
    recording = null;
    pressed = [];
    listeners = [];
  });

  function section(more: Partial<ComingUpSurroundings> = {}) {
    const around: ComingUpSurroundings = {
      storage: () => localStorage,
      canConnect: () => true,
      recording: () => recording,
      watchRecording: () => () => {},
      deleted: () => false,
      watchDeleted: () => () => {},
      filtered: () => false,
      watchFilter: () => () => {},
      firstRunWaiting: () => false,
      doc: { addEventListener: (_e: string, l: () => void) => void listeners.push(l), removeEventListener: () => {}, visibilityState: "visible" } as unknown as Document,
      ...more,
    };
    const made = comingUp(
      {
        toRecord: () => void pressed.push("record"),
        toDetail: (id) => void pressed.push(`detail ${id}`),
        toBrief: () => void pressed.push("brief"),
        toCalendarSettings: () => void pressed.push("calendar"),
      },
      () => {},
      around,
    );
    document.body.append(made.node);
    return made;
  }

  const rows = (node: HTMLElement) =>
    [...node.querySelectorAll(".up-row")].map((r) => [r.querySelector(".up-time")!.textContent, r.querySelector(".up-title")!.textContent, r.querySelector(".up-act")?.textContent ?? ""]);

  it.each([
    { start: 0, word: "now" },
    { start: -10 * MIN, word: "now" },
    { start: 2 * MIN + 10_000, word: "in 3 min" },
    { start: 15 * MIN, word: "in 15 min" },
    { start: 15 * MIN + 1000, word: "10:15" },
    { start: 3 * H, word: "13:00" },
  ])("the time slot for a start $start ms away reads $word", ({ start, word }) => {
    expect(upcomingWord(NOW + start, NOW).text).toBe(word);
  });

  it("today's rows: recorded, the live chip, now, in 3 min, later; all-day, ended and tomorrow's left out", async () => {
    upcoming = {
      json: {
        connected: 1,
        events: [
          event("later", 3 * H),
          event("soon", 2 * MIN + 10_000, 30 * MIN, { title: "", attendees: ["Ada", "Bob", "Cy", "Di", "Ed"].map((name) => ({ name })) }),
          event("going", -5 * MIN),
          event("done", -2 * H),
          event("allday", -H, 24 * H, { allDay: true }),
          event("tomorrow", 20 * H),
          event("kept", -20 * MIN, H),
          event("live", -MIN, H),
        ],
        recorded: [{ accountId: "u1", eventId: "kept", recordingId: "rec-1" }],
      },
    };
    recording = { writtenSec: 65, state: "recording", eventKey: eventKey("u1", "live"), meetingId: "m1", held: false, allDay: false };
    const made = section();
    await until(() => !made.node.hidden);
    expect(rows(made.node)).toEqual([
      ["Recorded", "Meeting kept", "Open"],
      ["now", "Meeting going", ""],
      ["Live", "Meeting live", "Open"],
      ["in 3 min", "Untitled meeting", ""],
      ["13:00", "Meeting later", ""],
    ]);
    expect(made.node.querySelector(".up-row .up-now")?.textContent).toBe("now");
    expect(made.node.querySelector(".live-now")?.classList.contains("beating")).toBe(true);
    expect([...made.node.querySelectorAll(".up-who")].map((w) => w.textContent)).toContain("Ada, Bob, Cy and 2 more");
    expect(named("upcoming_shown")).toEqual([{ count: 5, action: "none", put_away: false, shown: false, in_window: 4, connected: 1, unread: 0 }]);
    (made.node.querySelectorAll(".up-press")[0] as HTMLButtonElement).click();
    expect(pressed).toEqual(["detail rec-1"]);
    expect(named("upcoming_opened")).toEqual([{ after_sec: 1200 }]);
    made.stop();
  });

  it("a row press chooses the event for the recording; a recording started within 3 minutes is tagged \"list\"", async () => {
    upcoming = { json: { connected: 1, events: [event("soon", 3 * MIN)] } };
    const made = section();
    await until(() => made.node.querySelector(".up-press") !== null);
    (made.node.querySelector(".up-press") as HTMLButtonElement).click();
    expect(pressed).toEqual(["record"]);
    expect(named("upcoming_taken")).toEqual([{ before_sec: 180, candidates: 1, titled: true }]);
    expect(takeChosenEvent()?.key).toBe("u1\u0000soon");
    clock.at += 2 * MIN;
    expect(offerForNewRecording().offer).toBe("list");
    made.stop();
  });

  it("redraws every 30 seconds: the words move on with the clock", async () => {
    upcoming = { json: { connected: 1, events: [event("soon", 16 * MIN)] } };
    const made = section();
    await until(() => rows(made.node).length === 1);
    expect(rows(made.node)[0]![0]).toBe("10:16");
    clock.advance(60_000);
    expect(rows(made.node)[0]![0]).toBe("in 15 min");
    clock.advance(16 * MIN);
    expect(rows(made.node)[0]![0]).toBe("now");
    made.stop();
    expect(clock.pending.size).toBe(0);
  });

  it("the offer card: connect without a calendar, reconnect by provider, put away for good", async () => {
    upcoming = { json: { connected: 0, events: [] } };
    const first = section();
    await until(() => !first.node.hidden);
    const card = first.node.querySelector(".up-note.offer") as HTMLElement;
    expect(card.hidden).toBe(false);
    expect(card.textContent).toContain("Connect a calendar");
    expect(named("upcoming_shown")[0]).toMatchObject({ action: "connect", shown: true, already_done: false });
    (card.querySelector(".up-note-go") as HTMLButtonElement).click();
    expect(pressed).toEqual(["calendar"]);
    (card.querySelector(".up-note-hide") as HTMLButtonElement).click();
    expect(card.hidden).toBe(true);
    expect(named("calendar_prompt_put_away")).toEqual([{ action: "connect" }]);
    first.stop();

    resetUpcoming();
    upcoming = { json: { connected: 1, unread: [{ reason: "reconnect", provider: "microsoft", scopeGap: true }] } };
    const second = section();
    await until(() => !second.node.hidden);
    expect(second.offering()).toBe(false);
    localStorage.clear();
    resetUpcoming();
    const third = section();
    await until(() => !third.node.hidden);
    expect(third.node.querySelector(".up-note.offer")!.textContent).toContain("Reconnect Outlook");
    expect(third.node.querySelector(".up-note.offer")!.textContent).toContain("Allow calendar access when you connect again");
    second.stop();
    third.stop();
  });

  it("the live chip: beating while recording, the clock hidden while stopping", () => {
    const chip = liveChip({ writtenSec: 3725, state: "recording", eventKey: null, meetingId: null, held: false, allDay: false }, { clock: true });
    expect(chip.node.textContent).toBe("Live1:02:05");
    chip.draw({ writtenSec: 3725, state: "stopping", eventKey: null, meetingId: null, held: false, allDay: false });
    expect(chip.node.classList.contains("stopping")).toBe(true);
    expect(chip.node.classList.contains("beating")).toBe(false);
    expect((chip.node.querySelector(".live-clock") as HTMLElement).hidden).toBe(true);
  });
});

describe("calendar connect suggestions", () => {
  it("guesses from the most recent identity not yet connected, then a plain connect per provider", () => {
    const identities = [
      { provider: "google", email: "old@g.com", last_used_at: "2026-01-01T00:00:00Z" },
      { provider: "google", email: "new@g.com", last_used_at: "2026-06-01T00:00:00Z" },
      { provider: "microsoft", email: "me@work.com", last_used_at: "2026-06-01T00:00:00Z" },
      { provider: "apple", email: "me@icloud.com" },
    ];
    const suggestions = calendarSuggestions(["apple", "google", "microsoft"], identities, [{ provider: "microsoft", account: "ME@work.com" }]);
    expect(suggestions).toEqual([
      { provider: "google", hint: "new@g.com", kind: "guess" },
      { provider: "google", hint: null, kind: "other" },
      { provider: "microsoft", hint: null, kind: "other" },
    ]);
    const none = calendarSuggestions(["google", "microsoft"], [{ provider: "microsoft", email: "a@b.com" }], []);
    expect(guessesFirst(none).map((s) => `${s.provider}:${s.kind}`)).toEqual(["microsoft:guess", "microsoft:other", "google:first"]);
    expect(calendarStep(none, [])).toBe("ask");
    expect(calendarStep(none, [{ provider: "google" }])).toBe("connected");
    expect(["admin", "declined", "timeout", null].map(refusalKind)).toEqual(["admin", "declined", "other", "other"]);
  });
});
