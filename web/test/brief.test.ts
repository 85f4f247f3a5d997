// The meeting brief over jsdom, its requests real HTTP to the fake account server: what is drawn
// with and without a brief, the last meeting's caption, the record button and busy line beside
// a running recording, and Record's hand-over of the meeting. Its timers run on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { briefFromOptions, configureBrief, EVENT_WAIT_MS, lastTimeCaption, recordsThisEvent, type Brief } from "../main/brief/index";
import { configureOffers } from "../main/offers/around";
import { readEvent, resetUpcoming, takeChosenEvent } from "../main/offers/events";
import { RecordingStateStore, type RecordingState } from "../main/shared/recording-state";
import { FakeAccountServer } from "./harness/account-server";
import { settle } from "./harness/in-page";
import type { EventRecord } from "./harness/people-model";
import { signedInClient } from "./fixtures/signed-in";
import { FakeTimers } from "./fixtures/timers";

const START = Date.parse("2026-03-04T10:00:00Z");
const MIN = 60_000;
const iso = (ms: number) => new Date(ms).toISOString();

let server: FakeAccountServer;
let owner: string;
let clock: FakeTimers;
let recording: RecordingStateStore;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, Record<string, unknown> | undefined][];
let moves: string[];
let stops: (() => void)[];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)].map((n) => n.textContent);

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

const nav = {
  toRecord: () => void moves.push("record"),
  toList: () => void moves.push("list"),
  toDetail: () => {},
  toProfile: () => {},
  toPeople: () => {},
  toPerson: () => {},
  toAssistant: () => {},
  toAsk: () => {},
};

beforeEach(async () => {
  server = new FakeAccountServer().peopleRoutes();
  await server.start();
  owner = signedInClient(server).account.id;
  clock = new FakeTimers(START - 30 * MIN);
  recording = new RecordingStateStore();
  events = [];
  reports = [];
  moves = [];
  stops = [];
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const reportFailure = (kind: string, _error: unknown, properties?: Record<string, unknown>) => void reports.push([kind, properties]);
  configureOffers({ accountId: () => owner, timers: clock, track, reportFailure });
  configureBrief({ track, reportFailure, timers: clock, recording: () => recording.read(), watchRecording: (w) => recording.subscribe(w) });
  resetUpcoming();
});

afterEach(async () => {
  for (const stop of stops) stop();
  document.body.replaceChildren();
  await server.stop();
});

function event(fields: Partial<EventRecord> = {}): EventRecord {
  const made: EventRecord = {
    id: "ev1",
    accountId: owner,
    title: "Quarterly review",
    startsAt: iso(START),
    endsAt: iso(START + 30 * MIN),
    attendees: [{ name: "Ada Lovelace" }, { name: "Grace Hopper" }],
    briefHere: true,
    ...fields,
  };
  server.people.events.push(made);
  return made;
}

function open(options: Record<string, unknown>) {
  const screen = briefFromOptions(nav, options);
  stops.push(() => screen.stop());
  document.body.append(screen.node);
  return screen;
}

const running = (eventKey: string | null): RecordingState => ({ writtenSec: 5, state: "recording", eventKey, meetingId: "m1", held: false, allDay: false });

const FULL_BRIEF = {
  notes: [{ text: "Ask about the budget", createdAt: iso(START - 2 * 86_400_000), people: ["Ada Lovelace", "Grace Hopper"] }],
  written: { lines: ["Ada wants the numbers first.", "Grace joins late."] },
  previous: { startsAt: iso(START - 7 * 86_400_000), durationSec: 2700, threads: ["The hiring plan"] },
  people: [{ name: "Ada Lovelace", about: "CFO", line: "Met 4 times" }],
};

describe("what the brief shows", () => {
  it("a brief that fails with the event passed shows its title and time only, and no brief_shown", async () => {
    const passed = event({ title: "  " });
    server.fault("GET /v1/calendar/brief", { status: 500, json: { error: "down" } });
    open({ event: passed, via: "upcoming" });
    await until(() => document.querySelector(".brief-title") !== null);
    expect(text(".brief-title")).toBe("Untitled meeting");
    expect(text(".brief-when")).toMatch(/^[A-Z].*, \d\d:\d\d–\d\d:\d\d$/);
    expect(document.querySelectorAll(".brief-part")).toHaveLength(0);
    expect(reports).toEqual([["brief_read", { via: "upcoming" }]]);
    expect(named("brief_shown")).toEqual([]);
    expect(server.calls("GET /v1/calendar/upcoming")).toHaveLength(0);
    expect(server.calls("GET /v1/calendar/brief")[0]!.queryPairs).toEqual([["event", "ev1"], ["account", owner]]);
  });

  it("a brief draws its sections in order and tells what it held", async () => {
    event();
    server.people.briefs.set("ev1", FULL_BRIEF);
    open({ event: "ev1" });
    await until(() => named("brief_shown").length === 1);
    expect(server.calls("GET /v1/calendar/upcoming")).toHaveLength(1);
    expect(text(".brief-title")).toBe("Quarterly review");
    expect(all(".brief-cap")).toEqual(["Don’t forget", "Briefing · written by your assistant", expect.stringMatching(/^Last time · .+, 45 min$/), "People"]);
    expect(text(".brief-note .brief-meta")).toMatch(/^for Ada Lovelace, Grace Hopper · note from .+$/);
    expect(all(".brief-list li")).toEqual(["Ada wants the numbers first.", "Grace joins late.", "The hiring plan"]);
    expect(text(".brief-person-name")).toBe("Ada Lovelace — CFO");
    expect(named("brief_shown")[0]).toEqual({ via: "upcoming", had_threads: true, people: 1, notes: 1, written: true, empty: false, before_sec: 1800 });
  });

  const previous = (by: unknown, durationSec = 2700) => ({ startsAt: iso(START - 86_400_000), durationSec, by, threads: [] }) as NonNullable<Brief["previous"]>;
  it.each([
    ["recorded by the user", previous(null), /^Last time · [^·]+, 45 min$/],
    ["recorded by a named colleague", previous({ name: " Ada ", email: "ada@example.com" }), / · from Ada's recording$/],
    ["recorded by a colleague known by e-mail", previous({ name: "", email: "grace@example.com" }), / · from grace@example.com's recording$/],
    ["recorded by a colleague with neither", previous({ name: "", email: "" }), / · from a colleague's recording$/],
    ["without a length", previous(null, 0), /^Last time · [^,·]+$/],
  ])("the last meeting %s", (_what, given, caption) => {
    expect(lastTimeCaption(given)).toMatch(caption);
  });
});

describe("beside a running recording", () => {
  it.each([
    ["the same account and event", `ACC\u0000ev1`, "ACC", true],
    ["the event of an account not given", `ACC\u0000ev1`, null, true],
    ["the event of another account", `ACC\u0000ev1`, "OTHER", false],
    ["an event whose id only ends the same", `ACC\u0000xev1`, null, false],
    ["a key without the separator", `ACCev1`, null, false],
    ["no event", null, null, false],
  ])("a recording of %s is this meeting's: %s", (_what, key, accountId, same) => {
    expect(recordsThisEvent(running(key), "ev1", accountId)).toBe(same);
  });

  it("hides the record button while any recording runs, and says so when it is another meeting", async () => {
    const passed = event();
    open({ event: passed });
    const dock = document.querySelector<HTMLElement>(".brief-dock")!;
    const busy = document.querySelector<HTMLElement>(".brief-busy")!;
    expect([dock.hidden, busy.hidden]).toEqual([false, true]);
    expect(document.querySelector("[data-own-record]")?.textContent).toBe("Record the meeting");
    recording.publish(running(`${owner}\u0000other`));
    expect([dock.hidden, busy.hidden]).toEqual([true, false]);
    expect(busy.textContent).toBe("You are recording another meeting — stop it to record this one.");
    recording.publish(running(`${owner}\u0000ev1`));
    expect([dock.hidden, busy.hidden]).toEqual([true, true]);
  });
});

describe("recording the meeting", () => {
  it("hands the meeting to the next recording and opens the recording screen", async () => {
    const passed = event({ title: "  Quarterly review  " });
    server.people.briefs.set("ev1", FULL_BRIEF);
    const screen = open({ event: readEvent(passed), via: "upcoming" });
    await until(() => named("brief_shown").length === 1);
    clock.advance(10_000);
    document.querySelector<HTMLButtonElement>(".brief-record")!.click();
    await until(() => moves.includes("record"));
    expect(document.querySelector<HTMLButtonElement>(".brief-record")!.disabled).toBe(true);
    expect(named("brief_record")).toEqual([{ via: "upcoming", open_ms: 10_000, before_sec: 1790 }]);
    expect(takeChosenEvent()).toEqual({
      key: `${owner}\u0000ev1`,
      id: "ev1",
      title: "Quarterly review",
      startsAt: passed.startsAt,
      endsAt: passed.endsAt,
      invite: { title: "Quarterly review", attendees: ["Ada Lovelace", "Grace Hopper"], agenda: null },
      event: { accountId: owner, eventId: "ev1", startsAt: passed.startsAt },
    });
    screen.stop();
    expect(named("brief_closed")).toEqual([{ via: "upcoming", open_ms: 10_000, recorded: true, drawn: true }]);
  });

  it("waits at most two seconds for an event it has to read, then records without one", async () => {
    event();
    server.fault("GET /v1/calendar/upcoming", { hang: true });
    server.fault("GET /v1/calendar/brief", { hang: true });
    open({ event: "ev1" });
    await until(() => server.calls("GET /v1/calendar/upcoming").length === 1);
    document.querySelector<HTMLButtonElement>(".brief-record")!.click();
    clock.advance(EVENT_WAIT_MS - 1);
    await settle();
    expect(moves).toEqual([]);
    clock.advance(1);
    await until(() => moves.includes("record"));
    expect(named("brief_record")).toEqual([{ via: "upcoming", open_ms: EVENT_WAIT_MS, before_sec: null }]);
    expect(takeChosenEvent()).toBeNull();
  });

  it("a brief opened without an event is not built", () => {
    expect(() => briefFromOptions(nav, { event: {} })).toThrow("the brief was opened without an event");
  });
});
