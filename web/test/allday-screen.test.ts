// The all-day screen on a fake clock, over the day book, the desktop adapter and the fake day,
// with the account server over real HTTP to the fake server. The still-recording prompter, the
// spoken notice, the devices menu and the workspace card are small stand-ins that record what
// the screen asks of them.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { t, type StringKey } from "../core/index";
import {
  allDayScreen, dayKey, PLACES_KEY,
  type AllDayParts, type AllDayScreen, type AloudOptions, type DayBook, type DayWorkspaces, type StillOptions,
} from "../main/allday/index";
import type { UploadQueue } from "../main/queue/index";
import { failureText, isNetworkFailure } from "../main/reports";
import type { SessionStore } from "../main/session";
import type { AudienceMeeting, AudienceOptions } from "../main/spaces/card";
import type { FakeAccountServer } from "./harness/account-server";
import { BOTH_HEARD } from "./harness/capture-model";
import { DAY_CLOSING, MEETING_RUNS, type FakeDay } from "./harness/day-model";
import { dayWorld, until, type DayWorld } from "./fixtures/day-world";
import type { FakeTimers } from "./fixtures/timers";

const say = (key: StringKey): string => t(key);
const T0 = Date.parse("2026-12-16T08:00:00Z");

let server: FakeAccountServer;
let clock: FakeTimers;
let day: FakeDay;
let store: SessionStore;
let queue: UploadQueue;
let book: DayBook;
let events: DayWorld["events"];
let reports: DayWorld["reports"];
let moves: string[];
let hostLog: string[];
let split: boolean;
let captureStatus: unknown;
let calls: string[];
let toolKeys: string[];
let still: { options: StillOptions | null; ticks: unknown[][] };
let aloud: { options: AloudOptions | null; ticks: unknown[][] };
let screens: AllDayScreen[];
let platform: DayWorld["platform"];
let state: DayWorld["state"];

beforeEach(async () => {
  moves = [];
  hostLog = [];
  split = true;
  captureStatus = { recording: false };
  calls = [];
  toolKeys = [];
  still = { options: null, ticks: [] };
  aloud = { options: null, ticks: [] };
  screens = [];
  ({ server, clock, day, session: store, queue, platform, state, book, events, reports } = await dayWorld({
    start: T0,
    handlers: { "plugin:capture|capture_status": () => captureStatus },
    team: () => ({ id: "team1" }),
  }));
});

afterEach(async () => {
  for (const s of screens) s.stop();
  await server.stop();
});

const standIns: AllDayParts = {
  still: (options) => {
    still.options = options;
    return {
      tick: (...args) => void still.ticks.push(args),
      keepFromAfar: () => true,
      end: () => void calls.push("still end"),
    };
  },
  tools: (key) => {
    toolKeys.push(key);
    const node = document.createElement("div");
    node.className = "files-row";
    return { node, hasFiles: () => true, stop: () => {} };
  },
  aloud: (options) => {
    aloud.options = options;
    return {
      tick: (...args) => void aloud.ticks.push(args),
      drop: (reason) => void calls.push(`aloud drop ${reason}`),
      stop: () => void calls.push("aloud stop"),
    };
  },
};

function open(given: { parts?: AllDayParts; workspaces?: DayWorkspaces; live?: () => Promise<unknown> } = {}): AllDayScreen {
  const screen = allDayScreen(
    {
      nav: {
        toList: () => void moves.push("list"),
        toRecord: () => void moves.push("record"),
        toDetail: (id) => void moves.push(`detail ${id}`),
      },
      host: { showing: () => true, ended: () => void hostLog.push("ended"), reopen: () => void hostLog.push("reopen") },
    },
    {
      timers: clock,
      say,
      surface: platform.surface,
      track: (event, properties = {}) => void events.push([event, properties]),
      reportFailure: (kind, error, properties = {}) => void reports.push([kind, failureText(error), properties]),
      flush: () => void calls.push("flush"),
      failureText,
      isOffline: isNetworkFailure,
      day: book,
      live: given.live ?? (() => platform.allDay.live()),
      recorder: platform.recorder,
      splitRecorder: () => split,
      notes: queue.notes,
      user: () => store.currentUser()?.id ?? null,
      team: () => ({ id: "team1" }),
      workspaces: given.workspaces ?? null,
      parts: given.parts ?? standIns,
      document,
    },
  );
  screens.push(screen);
  document.body.replaceChildren(screen.node);
  return screen;
}

/** Moves the fake clock on in poll-sized steps, letting answers arrive between them. */
async function pass(ms: number): Promise<void> {
  for (let left = ms; left > 0; left -= 250) {
    clock.advance(Math.min(250, left));
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  }
}

const q = (screen: AllDayScreen, selector: string) => screen.node.querySelector<HTMLElement>(selector)!;
const eventsOf = (name: string) => events.filter((e) => e[0] === name).map((e) => e[1]);
const reportsOf = (kind: string) => reports.filter((r) => r[0] === kind);

describe("the all-day screen", () => {
  it("starts a day here, follows it, times the notes from its start, and its stop opens the one meeting", async () => {
    const screen = open();
    expect(screen.node.matches('section.screen.record[data-split][data-screen="record"]')).toBe(true);
    expect(q(screen, ".dock-hold").hidden).toBe(true);
    expect(q(screen, ".dock-stop").textContent).toBe("Stop");
    expect(q(screen, ".notes").getAttribute("placeholder")).toBe("Notes during the meeting…");
    expect(still.options).toMatchObject({ noCap: true, wrap: q(screen, ".dock-wrap"), bar: q(screen, ".dock") });
    expect([still.options!.meetingId(), still.options!.eventEndsAt()]).toEqual(["all-day", null]);
    expect(aloud.options?.before).toBe(q(screen, ".notes-box"));
    await until(() => day.running, "the day's start");
    await until(() => screen.node.querySelector(".notes-tools") !== null, "the day taken");
    expect(aloud.options!.id()).toBe(dayKey(T0));
    expect(toolKeys).toEqual([dayKey(T0)]);
    expect(screen.node.querySelector(".notes-box > .notes-tools.has-files > .files-row")).not.toBeNull();

    await pass(4_000);
    expect(q(screen, ".dock-time").textContent).toBe("00:04");
    expect(q(screen, ".dots").getAttribute("aria-valuenow")).toBe("40");
    expect(q(screen, ".dots").style.getPropertyValue("--lvl")).toBe("0.4");
    expect(still.ticks.at(-1)).toEqual([{ recording: true, elapsedSec: 4, writtenSec: 4, level: 0.4, paused: false, pendingStop: false }, 4, true]);
    expect(aloud.ticks.at(-1)).toEqual([4, true, 0.4]);

    const notes = q(screen, ".notes") as HTMLTextAreaElement;
    clock.advance(1_230);
    notes.value = "budget";
    notes.dispatchEvent(new Event("input"));
    expect(queue.notes.readDraft(dayKey(T0))).toEqual({ text: "budget", timeline: [{ text: "budget", at: 5.2 }] });

    day.heldMeeting = { id: "m1", startedAt: T0, wallClockSec: 5 };
    q(screen, ".dock-stop").click();
    expect(q(screen, ".dock-time").textContent).toBe("Stopping…");
    expect(q(screen, ".dock").classList.contains("busy")).toBe(true);
    expect(calls.slice(0, 2)).toEqual(["still end", "aloud drop stopped"]);
    await until(() => moves.length > 0, "the move");
    expect(moves).toEqual(["detail m1"]);
    expect(day.stops).toEqual([true]);
    expect(eventsOf("recording_split_stopped")).toEqual([{ stopped_by: "button", meetings: 1 }]);
    expect(hostLog).toEqual(["ended"]);
    expect(queue.notes.readDraft("m1")?.text).toBe("budget");
    expect(server.calls("POST /v1/recordings").map((c) => (c.json as { origin: string }).origin)).toEqual(["recorded"]);
  });

  it("attaches to the running day without the spoken notice, takes its notes, and leaves for the list when the day reaches its limit", async () => {
    await book.start("tray");
    queue.notes.saveDraft(dayKey(T0), "kept from before", [{ text: "kept from before", at: 1 }]);
    clock.advance(60_000);
    const screen = open();
    await until(() => (q(screen, ".notes") as HTMLTextAreaElement).value !== "", "the day's notes");
    expect((q(screen, ".notes") as HTMLTextAreaElement).value).toBe("kept from before");
    await pass(1_000);
    expect(q(screen, ".dock-time").textContent).toBe("01:01");
    expect(still.ticks.length).toBeGreaterThan(0);
    expect(aloud.ticks).toEqual([]);

    day.end("limit");
    await pass(500);
    await until(() => moves.length > 0, "the move");
    expect(moves).toEqual(["list"]);
    expect(hostLog).toEqual(["ended"]);
    await until(() => eventsOf("all_day_ended").length === 1, "the end report");
    expect(eventsOf("all_day_ended")[0]).toMatchObject({ ended_by: "limit" });
    expect(calls).toContain("aloud stop");
  });

  it("left before the running day's answer came, builds nothing of it and polls no more", async () => {
    await book.start("tray");
    let answer: (sample: unknown) => void = () => {};
    let asked = 0;
    const screen = open({
      live: () => {
        asked++;
        return asked === 1 ? new Promise((resolve) => (answer = resolve)) : platform.allDay.live();
      },
    });
    screen.stop();
    answer(await platform.allDay.live());
    await pass(1_000);
    expect(asked).toBe(1);
    expect(toolKeys).toEqual([]);
  });

  it("a live poll that keeps failing is reported once, and again only after it answered", async () => {
    await book.start("tray");
    let failing = false;
    open({ live: () => (failing ? Promise.reject(new Error("the host is gone")) : platform.allDay.live()) });
    await pass(500);
    failing = true;
    await pass(2_000);
    expect(reportsOf("all_day_live")).toHaveLength(1);
    failing = false;
    await pass(500);
    failing = true;
    await pass(1_000);
    expect(reportsOf("all_day_live")).toHaveLength(2);
  });

  it("a stop from the frame's dock ends the screen on the list and gives the notes to the day's meeting for good", async () => {
    const screen = open();
    await until(() => screen.node.querySelector(".notes-tools") !== null, "the day taken");
    const notes = q(screen, ".notes") as HTMLTextAreaElement;
    notes.value = "decided: yes";
    notes.dispatchEvent(new Event("input"));
    day.heldMeeting = { id: "m1", startedAt: T0, wallClockSec: 600 };
    state.read()!.stop!();
    await until(() => state.read() === null, "the day's end");
    await pass(500);
    await until(() => moves.length > 0, "the move");
    expect(moves).toEqual(["list"]);
    expect(queue.notes.readDraft("m1")?.text).toBe("decided: yes");
    expect(queue.notes.readDraft(dayKey(T0))).toBeNull();
  });

  it("a day that ended before the screen attached, without all-day listening, opens the recording screen on the next turn", async () => {
    split = false;
    open();
    await until(() => hostLog.includes("ended"), "the end");
    expect(reportsOf("split_attach_lost")).toEqual([["split_attach_lost", "the split recording ended before the screen attached", {}]]);
    expect(moves).toEqual([]);
    await pass(250);
    expect(moves).toEqual(["record"]);
    expect(day.running).toBe(false);
  });

  it.each([
    [MEETING_RUNS, say("recordAlreadyRunning")],
    [DAY_CLOSING, "The last recording is still being closed — try again in a moment."],
  ])("a start refused with %j shows its line and offers Retry", async (refusal, line) => {
    if (refusal === MEETING_RUNS) day.meetingRuns = true;
    else day.closing = true;
    const screen = open();
    await until(() => hostLog.includes("ended"), "the end");
    expect(q(screen, ".state").textContent).toBe(line);
    expect(q(screen, ".state").className).toBe("state bad");
    expect(q(screen, ".dock").classList.contains("dead")).toBe(true);
    expect(q(screen, ".dock-time").textContent).toBe("00:00");
    expect(q(screen, ".dock-stop").textContent).toBe("Retry");
    expect(q(screen, ".mic-door").hidden).toBe(true);
    expect(reportsOf("all_day_start")).toHaveLength(1);
    q(screen, ".dock-stop").click();
    await until(() => moves.length === 2, "the retry");
    expect(moves).toEqual(["list", "record"]);
  });

  it("a failed stop the still prompter asked for shows its words; pressed again, a day of two meetings ends on the list", async () => {
    const screen = open();
    await until(() => day.running, "the day's start");
    await pass(500);
    day.close({ id: "m1", startedAt: T0 - 500, wallClockSec: 1 });
    day.closesAtStop.push({ id: "m2", startedAt: T0 + 400, wallClockSec: 1 });
    const handlers = day.handlers();
    let refuse = true;
    platform.allDay.stop = async (keepHeld) => {
      if (refuse) throw "the day runner did not answer";
      return handlers["plugin:capture|stop_all_day"]!({ payload: { keepHeld } }) as never;
    };
    still.options!.stop("still_answer");
    await until(() => q(screen, ".state").textContent !== "", "the failure");
    expect(q(screen, ".state").textContent).toBe("the day runner did not answer");
    expect((q(screen, ".dock-stop") as HTMLButtonElement).disabled).toBe(false);
    expect(q(screen, ".dock").classList.contains("busy")).toBe(false);
    expect(reportsOf("all_day_stop")).toHaveLength(1);

    refuse = false;
    q(screen, ".dock-stop").click();
    await until(() => moves.length > 0, "the move");
    expect(moves).toEqual(["list"]);
    expect(eventsOf("recording_split_stopped")).toEqual([{ stopped_by: "button", meetings: 2 }]);
  });

  it("says what the capture hears, once per new silence, and tells the devices menu", async () => {
    const using: unknown[][] = [];
    const parts: AllDayParts = { ...standIns, devices: () => ({ node: document.createElement("div"), using: (...args) => void using.push(args), stop: () => {} }) };
    const devices = { mic: "Desk Mic", output: "Speakers", micFellBack: true, outputFellBack: false };
    captureStatus = { recording: true, split: true, sources: { ...BOTH_HEARD, micSilent: true }, devices, micLevel: 0.2 };
    const screen = open({ parts });
    await until(() => eventsOf("capture_silent").length === 1, "the silence");
    await pass(2_000);
    const [health, fallback] = [...screen.node.querySelectorAll<HTMLElement>(".record-note")];
    expect(health!.textContent).toBe("Vesk cannot hear the microphone (Desk Mic). Settings → Privacy & security → Microphone.");
    expect(health!.className).toBe("record-note bad record-loss");
    expect(fallback!.textContent).toBe("The microphone you picked is not available. Recording through Desk Mic.");
    expect(eventsOf("capture_silent")).toEqual([{ which: "micSilentWindows", split: true, mic_device: "Desk Mic" }]);
    expect(using.at(-1)).toEqual([devices, 0.2]);

    captureStatus = { recording: true, split: true, sources: { ...BOTH_HEARD }, micLevel: 0.3 };
    await pass(1_000);
    expect(eventsOf("capture_heard_again")).toEqual([{ after: "micSilentWindows", split: true }]);
    expect(health!.textContent).toBe("Recording the microphone and the meeting audio.");
    // A status without devices keeps the device note.
    expect(fallback!.hidden).toBe(false);
  });

  it("offers the day's workspaces in a team and stores each change for the day", async () => {
    let shown: { meeting: AudienceMeeting; options: AudienceOptions } | null = null;
    const workspaces: DayWorkspaces = {
      list: async () => [
        { id: "p", kind: "personal", name: "", people: [], alsoSee: [], meetings: 0 },
        { id: "s1", kind: "shared", name: "Board", people: [], alsoSee: [], meetings: 0 },
      ],
      card: (meeting, options) => {
        shown = { meeting, options };
        const node = document.createElement("div");
        node.className = "ws-card";
        return { node, stop: () => {} };
      },
      onRedraw: () => () => {},
    };
    const screen = open({ workspaces });
    await until(() => shown !== null, "the chooser");
    const seen = shown as unknown as { meeting: AudienceMeeting; options: AudienceOptions };
    expect(seen.meeting).toEqual({ id: dayKey(T0), mine: true, workspaceIds: ["p"] });
    expect(seen.options).toMatchObject({ when: "during", scope: "recording" });
    expect(screen.node.querySelector(".record-when + .record-audience .ws-card")).not.toBeNull();
    expect(await seen.options.place!.add("s1")).toEqual(["s1"]);
    expect(JSON.parse(localStorage.getItem(PLACES_KEY)!)).toEqual({ [T0]: { places: [{ id: "s1", kind: "shared" }], owner: store.currentUser()!.id, org: "team1" } });
    expect(await seen.options.place!.remove("s1")).toEqual(["p"]);
  });
});
