// The meeting screen over real HTTP to the fake account server, on a fake clock: its pace while
// the server works, a meeting still waiting in the upload queue, offline failures counted at
// powers of two, a playing player kept through a failed load, the split card, the retry of a
// failed meeting, and the share and search it opens with.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import { keepOneMeeting, processRecording, recording, remoteAnswer, segments, split } from "../main/endpoints";
import {
  hasTranscript, meetingScreen, PendingNotes, PlaybackReports, SplitMemory, type MeetingRecord, type MeetingScreen, type MeetingSurroundings, type MeetingViews, type ShareMaker,
} from "../main/meeting/index";
import { duplicateNote, markDuplicate } from "../main/imports";
import { UploadQueue } from "../main/queue/index";
import { perKeyQueue } from "../main/kit/index";
import { isNetworkFailure, netFields } from "../main/reports";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { audioPath } from "./harness/meeting-routes";
import { FakeTimers } from "./fixtures/timers";
import { until } from "./fixtures/until";
import { loadStemmers } from "../main/search/stem";

// A search waits for the stemmers' chunk, which opening it starts to load; here it is there first.
await loadStemmers();

let server: FakeAccountServer;
let timers: FakeTimers;
let store: SessionStore;
let queue: UploadQueue;
let events: [string, Record<string, unknown>][];
let reports: [string, Record<string, unknown>][];
let owner: string;
let screens: MeetingScreen[];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const loads = () => server.calls("GET /v1/recordings/:id").length;

const el = (tag: string, cls: string, text = ""): HTMLElement => {
  const node = document.createElement(tag);
  node.className = cls;
  node.textContent = text;
  return node;
};

/** Other features' pieces, as plain stand-ins: this test is about the screen's own frame. */
const views: MeetingViews = {
  back: () => el("button", "back", "‹ Meetings"),
  title: (meeting, _mayEdit, fallback) => ({ node: el("h1", "title", typeof meeting.title === "string" ? meeting.title : fallback), showing: () => String(meeting.title ?? "") }),
  labels: () => ({ node: el("div", "labels"), suggestion: null, showing: () => [], close: () => {} }),
  cast: () => ({ node: el("div", "cast"), update: () => {}, setNames: () => {}, name: () => {} }),
  audience: () => null,
  menu: () => {},
  foot: () => [],
  ask: () => {},
  conversations: () => null,
  takeOut: (kind) => el("div", `take-out ${kind}`),
};

function surroundings(given: Partial<MeetingSurroundings> = {}): MeetingSurroundings {
  return {
    timers,
    load: (id) => recording(id),
    process: (id) => processRecording(id),
    segments: (id) => segments(id),
    answer: (id, kind) => remoteAnswer(id, kind),
    split: (id, at) => split(id, at),
    keepOne: (id) => keepOneMeeting(id),
    track: (event, properties = {}) => void events.push([event, properties]),
    reportFailure: (kind, _e, properties = {}) => void reports.push([kind, properties]),
    isOffline: isNetworkFailure,
    netFields,
    status: (error) => (error instanceof ApiError ? error.status : null),
    deletedHere: () => false,
    queue: {
      uploadState: (id) => queue.uploadState(id),
      uploadProgress: (id) => queue.uploadProgress(id),
      heldHere: (id) => queue.isQueued(id),
      onCount: (listener) => queue.onCount(() => listener()),
      onProgress: (listener) => queue.onProgress(listener),
    },
    live: () => () => {},
    isChange: () => true,
    layout: { split: () => false, watch: () => () => {} },
    audioAddress: (url) => `${server.url}${url}`,
    preparePlayback: async () => {},
    playback: new PlaybackReports((kind, _e, properties) => void reports.push([kind, properties])),
    notes: new PendingNotes({
      storage: () => localStorage,
      now: timers.now,
      currentUser: () => owner,
      send: async () => {},
      status: () => null,
      reportFailure: () => {},
    }),
    closeSheets: () => {},
    parts: () => ({ share: null, attachments: null }),
    cards: () => [],
    splitMemory: new SplitMemory(),
    views,
    document,
    window,
    ...given,
  };
}

function open(id: string, given: Partial<MeetingSurroundings> = {}, inputs: { query?: string; then?: string } = {}): MeetingScreen {
  const nav = { toList: () => {}, toDetail: () => {}, toProfile: () => {}, toPeople: () => {}, toPerson: () => {}, toAssistant: () => {}, toAsk: () => {} };
  const screen = meetingScreen({ nav, id, ...inputs }, surroundings(given));
  screens.push(screen);
  document.body.append(screen.node);
  return screen;
}

const add = (id: string, fields: Record<string, unknown>) => server.model.addRecording(owner, { id, ...fields });
const tabs = (s: MeetingScreen) => [...s.node.querySelectorAll(".tabs .tab")].map((b) => b.childNodes[0]?.textContent);
const bodyText = (s: MeetingScreen) => s.node.querySelector(".detail-body")?.textContent ?? "";

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  server.modelRoutes();
  const made = server.model.addAccount({ name: "Ada", email: "ada@vesk.local" });
  owner = made.account.id;
  localStorage.clear();
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: made.token, user: { ...made.account } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  timers = new FakeTimers();
  queue = new UploadQueue({
    storage: () => localStorage,
    now: timers.now,
    track: () => {},
    reportFailure: () => {},
    session: store,
    discard: async () => {},
    getRecording: (id) => apiRequest(`/v1/recordings/${id}`),
    startPass: () => {},
  });
  events = [];
  reports = [];
  screens = [];
});

// jsdom lays nothing out; the finder scrolls its current hit into view.
const scrolled: Element[] = [];
Element.prototype.scrollIntoView = function (this: Element) {
  scrolled.push(this);
};

afterEach(async () => {
  for (const s of screens) s.stop();
  document.body.replaceChildren();
  await server.stop();
});

describe("the meeting screen's loads", () => {
  it("looks again every 5 s while the server works, then stops once the meeting is done", async () => {
    const m = add("m1", { title: "Board review", status: "transcribing" });
    const s = open("m1");
    await until(() => tabs(s).length === 3);
    expect(tabs(s)).toEqual(["Summary", "Transcript", "Notes"]);
    expect(bodyText(s)).toBe("Transcribing…");
    expect(timers.pendingTimeouts()).toEqual([5_000]);
    expect(named("meeting_opened")).toEqual([{ status: "transcribing", lost: false, truncated: false, voices: null, named: 0 }]);

    timers.advance(5_000);
    await until(() => loads() === 2);
    await until(() => timers.pendingTimeouts().length === 1);
    Object.assign(m, { status: "done", summary: "**Decided:** ship on Friday." });
    timers.advance(5_000);
    await until(() => bodyText(s).includes("ship on Friday"));
    expect(loads()).toBe(3);
    expect(timers.pendingTimeouts()).toEqual([]);
    expect(named("meeting_ready")).toEqual([{ waited_ms: 10_000, watched: true }]);
    expect(s.node.querySelector(".tab-actions .take-out.summary")).not.toBeNull();
  });

  it("shows the upload's box for a meeting the server does not know yet and tries again every 3 s", async () => {
    localStorage.setItem("vesk.pending", JSON.stringify([{ recordingId: "q1", capture: { audio: "C:/rec/q1.ogg" }, at: timers.now(), user: owner, attempts: 0 }]));
    queue.load();
    const s = open("q1");
    await until(() => bodyText(s) !== "");
    expect(bodyText(s)).toBe("Waiting for a connection…");
    expect(s.node.querySelector(".detail-body [data-queue] .spinner")).not.toBeNull();
    expect(tabs(s)).toEqual([]);
    expect(timers.pendingTimeouts()).toEqual([3_000]);
    timers.advance(3_000);
    await until(() => loads() === 2);
    await until(() => timers.pendingTimeouts().length === 1);
    expect(timers.pendingTimeouts()).toEqual([3_000]);
    expect(reports).toEqual([]);
    expect(named("meeting_detail_unsent")).toEqual([]);

    // The meeting reaches the server: its tabs show, and the upload's box stays while the audio is still here.
    add("q1", { title: "Just recorded", status: "created" });
    timers.advance(3_000);
    await until(() => tabs(s).length === 3);
    expect(bodyText(s)).toBe("Waiting for a connection…");
    expect(timers.pendingTimeouts()).toEqual([5_000]);
  });

  it("counts offline failures at the 1st, 2nd, 4th and 8th, and reports another failure once", async () => {
    add("m1", { status: "done", summary: "Kept." });
    for (let nth = 1; nth <= 8; nth++) server.fault("GET /v1/recordings/:id", { drop: true }, { nth });
    for (const nth of [9, 10]) server.fault("GET /v1/recordings/:id", { status: 500, json: { error: "down" } }, { nth });
    const s = open("m1");
    for (let n = 1; n <= 8; n++) {
      await until(() => loads() === n && timers.pendingTimeouts().length === 1);
      expect(timers.pendingTimeouts()).toEqual([10_000]);
      if (n < 8) timers.advance(10_000);
    }
    expect(named("meeting_detail_unsent").map((e) => e.tries)).toEqual([1, 2, 4, 8]);
    expect(named("meeting_detail_unsent")[0]).toMatchObject({ local: false, reason: "fetch failed" });
    expect(bodyText(s)).toBe("Could not load this meeting. Vesk keeps trying.");
    expect(reports).toEqual([]);

    timers.advance(10_000);
    await until(() => reports.length === 1);
    timers.advance(10_000);
    await until(() => loads() === 10);
    await until(() => timers.pendingTimeouts().length === 1);
    expect(reports).toEqual([["meeting_detail", { gone: false, local: false }]]);
  });

  it("keeps a shown player through a failed load", async () => {
    add("m1", {
      status: "done",
      summary: "Summary.",
      transcript: "speaker_0: hello there",
      audioUrl: audioPath("m1"),
      durationSec: 2,
      segments: [{ i: 0, speaker: "speaker_0", start: 0, words: [{ t: "hello", s: 0.2 }, { t: "there", s: 0.9 }] }],
      rewriting: { since: timers.now(), why: "name" },
    });
    const s = open("m1");
    await until(() => tabs(s).length === 3);
    s.node.querySelector<HTMLButtonElement>('.tab[data-tab="text"]')!.click();
    await until(() => s.node.querySelectorAll(".detail-body .word").length === 2);
    const shown = s.node.querySelector(".detail-body .player");
    expect(named("meeting_tab_viewed")).toEqual([{ tab: "text", status: "done" }]);
    expect(s.node.querySelector<HTMLAudioElement>(".detail-body audio")!.src).toBe(`${server.url}/v1/recordings/m1/audio`);

    server.fault("GET /v1/recordings/:id", { status: 500, json: { error: "down" } });
    timers.advance(5_000);
    await until(() => reports.length === 1);
    expect(s.node.querySelector(".detail-body .player")).toBe(shown);
    expect(s.node.querySelector(".detail-body .errbox")).toBeNull();
    expect(timers.pendingTimeouts()).toEqual([10_000]);
  });
});

describe("the transcript's words", () => {
  const seg = [{ i: 0, speaker: "speaker_0", start: 0, words: [{ t: "ship", s: 0.2 }, { t: "Friday", s: 0.9 }] }];
  it.each([
    { name: "a text transcript and no audio", fields: { transcript: "speaker_0: ship Friday" }, split: false, words: "ship Friday" },
    { name: "audio removed, the words kept", fields: { transcript: "speaker_0: ship Friday", segments: seg, audioRemoved: { days: 30, by: "me" } }, split: false, words: "Friday" },
    { name: "a text transcript beside the summary", fields: { transcript: "speaker_0: ship Friday" }, split: true, words: "ship Friday" },
    { name: "a finished meeting without a transcript", fields: {}, split: false, words: "No transcript yet." },
  ])("$name: the transcript shows its words, or says there are none", async ({ fields, split, words }) => {
    add("mt", { status: "done", summary: "We ship.", durationSec: 2, ...fields });
    const s = open("mt", { layout: { split: () => split, watch: () => () => {} } });
    await until(() => tabs(s).length >= 2);
    if (split) {
      await until(() => (s.node.querySelector(".transcript-panel-body")?.textContent ?? "").includes(words), "the panel's words");
      return;
    }
    s.node.querySelector<HTMLButtonElement>('.tab[data-tab="text"]')!.click();
    await until(() => bodyText(s).includes(words), `the words ${words}`);
    expect(bodyText(s)).not.toContain("No summary yet.");
  });

  it.each([
    [{ transcript: "speaker_0: hello" }, true],
    [{ transcript: "  " }, false],
    [{ transcript: { segments: [{ i: 0, words: [] }] } }, false],
    [{}, false],
  ])("hasTranscript(%j) is %s", (meeting, has) => {
    expect(hasTranscript(meeting)).toBe(has);
  });
});

describe("a meeting an import answered with", () => {
  it("says once that nothing new was added", async () => {
    add("md", { status: "done", summary: "Kept." });
    markDuplicate("md");
    const first = open("md", { duplicateNote });
    expect(first.node.querySelector(".dup-note")?.textContent).toBe("You already have this recording — nothing new was added.");
    const again = open("md", { duplicateNote });
    expect(again.node.querySelector(".dup-note")).toBeNull();
  });
});

describe("what the user changed", () => {
  it("a load that answers while a rename is on its way does not put the old title back", async () => {
    const m = add("m1", { title: "Old name", status: "done", summary: "Kept.", rewriting: { since: timers.now(), why: "name" } });
    let rename: ((title: string) => void) | null = null;
    const titles: string[] = [];
    const s = open("m1", {
      views: {
        ...views,
        title: (meeting, _mayEdit, _fallback, shown) => {
          rename = shown;
          titles.push(String(meeting.title));
          return { node: el("h1", "title", String(meeting.title)), showing: () => String(meeting.title) };
        },
      },
    });
    await until(() => titles.length === 1);
    // The rename is typed and goes out in the title's queue, where the server is slow to take it.
    let land!: () => void;
    void perKeyQueue("title:m1", () => new Promise<void>((resolve) => (land = resolve)));
    rename!("New name");
    timers.advance(5_000);
    await until(() => loads() === 2);
    await until(() => timers.pendingTimeouts().length === 1);
    // The server still said "Old name": the title shows what the user typed.
    expect(s.node.querySelector(".title")?.textContent).toBe("New name");
    expect(titles).toEqual(["Old name", "New name"]);

    m.title = "New name";
    land();
    timers.advance(5_000);
    await until(() => loads() === 3);
    await until(() => timers.pendingTimeouts().length === 1);
    expect(titles).toEqual(["Old name", "New name"]);
    expect(s.node.querySelector(".title")?.textContent).toBe("New name");
  });
});

describe("the summary tab", () => {
  it("splits a recording at the starts of the ticked pieces after the first", async () => {
    const start = Date.parse("2026-03-04T09:00:00Z");
    add("m1", {
      status: "done",
      summary: "Three topics.",
      durationSec: 2_400,
      startedAt: new Date(start).toISOString(),
      splitSuggestion: {
        why: ["topic"],
        pieces: [0, 600, 1_200, 1_800].map((fromSec, n) => ({ fromSec, toSec: fromSec + 600, startedAt: new Date(start + fromSec * 1000).toISOString(), title: n === 0 ? "Budget" : null, labels: [] })),
      },
    });
    const s = open("m1");
    await until(() => s.node.querySelector(".split-card") !== null);
    const card = s.node.querySelector(".split-card")!;
    expect(card.querySelector(".sc-title")?.textContent).toBe("Looks like 4 separate meetings");
    expect(card.querySelector(".sc-why")?.textContent).toBe("The people talking change, and so does the subject.");
    expect([...card.querySelectorAll(".sc-name")].map((n) => n.textContent)).toEqual(["Budget", "Meeting 2", "Meeting 3", "Meeting 4"]);
    expect(named("split_card_shown")).toEqual([{ proposed: 4, duration_sec: 2_400, by_topic: true, by_calendar: false }]);
    const ticks = () => [...s.node.querySelectorAll<HTMLInputElement>(".sc-tick")];
    ticks()[1]!.click();
    expect(s.node.querySelector(".sc-split")?.textContent).toBe("Split into 3");
    s.node.querySelector<HTMLButtonElement>(".sc-split")!.click();
    await until(() => server.calls("POST /v1/recordings/:id/split").length === 1);
    expect(server.calls("POST /v1/recordings/:id/split")[0]!.json).toEqual({ at: [1_200, 1_800] });
    await until(() => loads() === 2);
    await until(() => s.node.querySelector(".split-card") === null && bodyText(s).includes("Three topics."));
  });

  it("offers Retry on a failed meeting and sends it to be processed again", async () => {
    add("m1", { status: "failed", failureKind: "bad_format", error: "decode" });
    const s = open("m1");
    await until(() => s.node.querySelector(".failure-box") !== null);
    expect(s.node.querySelector(".failure-box .bad")?.textContent).toBe("Vesk cannot read this file");
    expect(named("meeting_failed_shown")).toEqual([{ waited_ms: 0, watched: false, reason: "decode", kind: "bad_format" }]);
    s.node.querySelector<HTMLButtonElement>(".failure-box button")!.click();
    await until(() => bodyText(s) === "Transcribing…");
    expect(server.calls("POST /v1/recordings/:id/process")[0]!.json).toEqual({});
    expect(named("meeting_reprocessed")).toEqual([{ reason: "decode" }]);
    expect(timers.pendingTimeouts()).toEqual([5_000]);
  });

  it("opens with the finder and presses the share button when asked to", async () => {
    add("m1", { status: "done", summary: "Budget talk, then budget again." });
    const pressed: string[] = [];
    const share: ShareMaker = (meeting: MeetingRecord) => ({ node: el("button", "share"), press: () => pressed.push(meeting.id), update: () => {}, stop: () => {} });
    const s = open("m1", { parts: () => ({ share, attachments: null }) }, { query: "budget", then: "share" });
    await until(() => pressed.length === 1);
    expect(s.node.querySelector(".detail-share-slot .share")).not.toBeNull();
    expect(s.node.querySelector<HTMLInputElement>(".search-host input")?.value).toBe("budget");
    expect(s.node.querySelectorAll(".detail-body mark.hit")).toHaveLength(2);
    expect(s.node.querySelector('.tab[data-tab="summary"] .count')?.textContent).toBe("2");
  });
});
