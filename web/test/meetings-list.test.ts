// The meetings list over real HTTP to the fake account server, on a fake clock: the polling
// pace, the failure streak and its reports, the cached list on reopening, the empty folds and
// the upload size text.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deletedThisRun } from "../main/account/index";
import { apiRequest, configureClient } from "../main/api";
import { setCatalogueHook } from "../main/endpoints";
import { fillMeetingsListSlot, meetingsScreen, resetMeetingsMemory, sizeText, type ListSurroundings, type Meeting, type MeetingsScreen } from "../main/meetings/list";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_meetings_0123456789abcdef";

let server: FakeAccountServer;
let events: [string, Record<string, unknown>][];
let reports: [string, Record<string, unknown>][];
let shown: MeetingsScreen[];
let connected: boolean;
let settled: number;

// A fake clock: timers fire only when the test moves the time on.
function fakeClock() {
  let now = Date.parse("2026-12-16T12:00:00Z");
  let next = 1;
  const due = new Map<number, { at: number; run: () => void }>();
  return {
    setTimeout: (run: () => void, ms: number) => (due.set(next, { at: now + ms, run }), next++),
    clearTimeout: (handle: unknown) => void due.delete(handle as number),
    now: () => now,
    /** The wait of the one armed timer, or null. */
    armed: () => ([...due.values()][0]?.at ?? now - 1) - now,
    pending: () => due.size,
    advance(ms: number) {
      now += ms;
      for (const [id, timer] of [...due].sort((a, b) => a[1].at - b[1].at)) {
        if (timer.at > now) continue;
        due.delete(id);
        timer.run();
      }
    },
  };
}
let clock: ReturnType<typeof fakeClock>;

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 1000 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}
const settle = async (n: number) => {
  await until(() => settled >= n);
  await new Promise((r) => setTimeout(r, 5));
};

const meeting = (id: string, fields: Partial<Meeting> = {}): Meeting => ({ id, title: `Meeting ${id}`, startedAt: "2026-12-15T09:00:00Z", status: "done", source: "room", ...fields });
const answer = (...recordings: Meeting[]) => ({ json: { recordings } });

function open(given: Partial<ListSurroundings> = {}, pageLoad = false): MeetingsScreen {
  const surroundings: Partial<ListSurroundings> = {
    load: async (query) => {
      try {
        return await apiRequest(`/v1/recordings${query}`);
      } finally {
        settled++;
      }
    },
    timers: clock,
    userId: () => "u1",
    teamScope: () => false,
    workspace: () => null,
    label: () => null,
    watchFilter: () => () => {},
    subscribeLive: () => () => {},
    // The live channel's pace: slow while it is connected, else by how busy the list is.
    refreshInterval: (busy) => (connected ? 120_000 : busy ? 5_000 : 30_000),
    noteArrivals: () => {},
    reportStale: async () => 0,
    refreshAccount: () => {},
    recordingId: () => null,
    watchRecording: () => () => {},
    uploadState: () => null,
    uploadReach: () => null,
    onUploadCount: () => () => {},
    onUploadReach: () => () => {},
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, _e, properties) => void reports.push([kind, properties]),
    ...given,
  };
  // The page's own load, as the page runs it.
  if (pageLoad) delete surroundings.load;
  const screen = meetingsScreen({ nav: { toDetail: () => {}, toRecord: () => {}, toList: () => {}, toProfile: () => {} } }, surroundings);
  shown.push(screen);
  document.body.append(screen.node);
  return screen;
}

const titles = (screen: MeetingsScreen) => [...screen.node.querySelectorAll(".meeting-list .row-title")].map((n) => n.textContent);

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  shown = [];
  connected = false;
  settled = 0;
  clock = fakeClock();
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  resetMeetingsMemory();
});

afterEach(async () => {
  fillMeetingsListSlot("firstRunCard", () => null);
  fillMeetingsListSlot("samplesFilling", () => false);
  fillMeetingsListSlot("watchSamples", () => () => {});
  fillMeetingsListSlot("checkPendingImports", () => {});
  for (const screen of shown) screen.stop();
  await server.stop();
  document.body.replaceChildren();
});

describe("the pace of the loads", () => {
  it.each([
    ["all final, no live channel", [meeting("a"), meeting("b", { status: "failed" })], false, 30_000],
    ["all final, live channel connected", [meeting("a")], true, 120_000],
    ["one still transcribing", [meeting("a"), meeting("b", { status: "transcribing" })], false, 5_000],
  ] as const)("%s", async (_name, list, live, wait) => {
    connected = live;
    server.route("GET /v1/recordings", answer(...list));
    open();
    await settle(1);
    expect(clock.armed()).toBe(wait);
    clock.advance(wait - 1);
    expect(server.calls("GET /v1/recordings")).toHaveLength(1);
    clock.advance(1);
    await settle(2);
    expect(server.calls("GET /v1/recordings")).toHaveLength(2);
  });

  it("a failure tries again after 10 s", async () => {
    server.route("GET /v1/recordings", answer(meeting("a")));
    server.fault("GET /v1/recordings", { status: 500, json: { error: "boom" } });
    open();
    await settle(1);
    expect(clock.armed()).toBe(10_000);
  });

  it("the team scope asks for the org's list, then the workspace, then the label", async () => {
    server.route("GET /v1/recordings", answer());
    open({ teamScope: () => true, workspace: () => "w 1", label: () => "l1" });
    await settle(1);
    expect(server.calls("GET /v1/recordings")[0]?.query).toBe("?scope=org&workspace=w+1&label=l1");
  });
});

describe("the search", () => {
  it("while it is open the polling rests and the filter is cleared; closing it loads again", async () => {
    server.route("GET /v1/recordings", answer(meeting("a")));
    let cleared = 0;
    const screen = open({ clearFilter: () => void cleared++ });
    await settle(1);
    screen.openSearch();
    expect([clock.pending(), cleared]).toEqual([0, 1]);
    screen.node.querySelector<HTMLInputElement>("input")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle(2);
    expect(server.calls("GET /v1/recordings")).toHaveLength(2);
    expect(titles(screen)).toEqual(["Meeting a"]);
  });
});

describe("the failure streak", () => {
  it("network failures: unsent at tries 1, 2 and 4; the last list stays for 60 s of the streak, then the error box", async () => {
    server.route("GET /v1/recordings", answer(meeting("a")));
    const screen = open();
    await settle(1);
    expect(titles(screen)).toEqual(["Meeting a"]);
    server.fault("GET /v1/recordings", { drop: true }, "always");
    const miss = async (n: number) => {
      clock.advance(clock.armed());
      await settle(1 + n);
    };
    // The misses come at +30 s, then every 10 s: the fifth is 40 s into the streak.
    for (let n = 1; n <= 5; n++) await miss(n);
    expect(events.filter(([e]) => e === "meetings_list_unsent").map(([, p]) => p.tries)).toEqual([1, 2, 4]);
    expect([titles(screen), screen.node.querySelector(".errbox")]).toEqual([["Meeting a"], null]);
    await miss(6);
    expect(screen.node.querySelector(".errbox")).toBeNull();
    await miss(7);
    expect(screen.node.querySelector(".errbox")?.textContent).toBe("Could not load your meetings. Vesk keeps trying.");
    expect(events.filter(([e]) => e === "meetings_list_unsent").map(([, p]) => p.tries)).toEqual([1, 2, 4]);
    expect(reports).toEqual([]);
  });

  it("a refusal is reported once as meetings_list; without a list the box shows at once", async () => {
    server.route("GET /v1/recordings", answer());
    server.fault("GET /v1/recordings", { status: 500, json: { error: "boom" } }, "always");
    const screen = open();
    await settle(1);
    clock.advance(clock.armed());
    await settle(2);
    expect(reports).toEqual([["meetings_list", { scope: "mine", shown: 0 }]]);
    expect(events.some(([e]) => e === "meetings_list_unsent")).toBe(false);
    expect(screen.node.querySelector(".errbox")?.textContent).toBe("Could not load your meetings. Vesk keeps trying.");
  });
});

describe("answers and the cache", () => {
  it("reopening draws the cached list before the first answer arrives", async () => {
    server.route("GET /v1/recordings", answer(meeting("a"), meeting("b", { title: null })));
    open().stop();
    await settle(1);
    const first = open();
    await settle(2);
    first.stop();
    server.fault("GET /v1/recordings", { hang: true });
    const again = open();
    expect(titles(again)).toEqual(["Meeting a", "Untitled"]);
    server.release();
  });

  it("the page's own load leaves out a meeting deleted on this device while the server still lists it", async () => {
    server.route("GET /v1/recordings", answer(meeting("kept"), meeting("gone")));
    // As the page's start hands the catalogue its bookkeeping.
    setCatalogueHook("deletedHere", (id) => deletedThisRun.has(id));
    deletedThisRun.add("gone");
    const screen = open({}, true);
    await until(() => titles(screen).length > 0);
    expect(titles(screen)).toEqual(["Meeting kept"]);
    expect(server.calls("GET /v1/recordings").map((r) => r.path)).toEqual(["/v1/recordings"]);
  });

  it("an older answer is dropped", async () => {
    server.route("GET /v1/recordings", answer(meeting("old")));
    server.fault("GET /v1/recordings", { delayMs: 150 });
    let live: (kind: string) => void = () => {};
    const screen = open({ subscribeLive: (listener) => ((live = listener), () => {}) });
    await until(() => server.calls("GET /v1/recordings").length === 1);
    server.route("GET /v1/recordings", answer(meeting("new")));
    live("recordings");
    await settle(2);
    expect(titles(screen)).toEqual(["Meeting new"]);
    expect(events.filter(([e]) => e === "meetings_listed")).toHaveLength(1);
  });

  it("meetings_listed carries the list's facts once per screen", async () => {
    server.route("GET /v1/recordings", answer(
      meeting("a", { durationSec: 50, wallClockSec: 60, speakers: 2, voices: 3 }),
      meeting("b", { status: "failed", lost: true, empty: true }),
    ));
    open({ reportStale: async () => 0 });
    await until(() => events.some(([e]) => e === "meetings_listed"));
    expect(events.find(([e]) => e === "meetings_listed")?.[1]).toEqual({ count: 2, truncated: 1, failed: 1, lost: 1, empty: 1, adopted: 0, with_people: 1, named_voices: 2, heard_voices: 3 });
  });
});

describe("drawing", () => {
  it("a day's three empty recordings fold into one button; opening it opens that day's folds", async () => {
    server.route("GET /v1/recordings", answer(
      meeting("x", { startedAt: "2026-12-14T10:00:00" }),
      meeting("e1", { startedAt: "2026-12-15T08:00:00", empty: true }),
      meeting("e2", { startedAt: "2026-12-15T09:00:00", empty: true }),
      meeting("f", { startedAt: "2026-12-15T10:00:00" }),
      meeting("e3", { startedAt: "2026-12-15T11:00:00", empty: true }),
      meeting("z", { startedAt: "not a time" }),
    ));
    const screen = open();
    await settle(1);
    const folds = screen.node.querySelectorAll<HTMLElement>(".empty-fold");
    expect([...folds].map((f) => f.querySelector(".fold-btn")?.textContent)).toEqual(["3 empty recordings — no words in them"]);
    expect([...screen.node.querySelectorAll(".meeting-list > [data-anchor], .meeting-list > .empty-fold")].map((n) => (n as HTMLElement).dataset.anchor ?? "fold")).toEqual(["f", "fold", "x", "z"]);
    folds[0]!.querySelector<HTMLButtonElement>(".fold-btn")!.click();
    expect(folds[0]!.querySelector<HTMLElement>(".fold-rows")!.hidden).toBe(false);
    expect(events.find(([e]) => e === "empty_fold_toggled")?.[1]).toEqual({ open: true, count: 3 });
    // Another screen's fold of that day opens with it, for the page's life.
    const other = open();
    expect(other.node.querySelector<HTMLElement>(".fold-rows")!.hidden).toBe(false);
  });

  it("2,500,000 bytes at 50 % reads 1 of 3 MB, and every reach event redraws it", async () => {
    expect(sizeText({ sent: 1_250_000, total: 2_500_000 })).toBe("1 of 3 MB");
    let reach = { sent: 0, total: 2_500_000 };
    let told: (id: string) => void = () => {};
    server.route("GET /v1/recordings", answer(meeting("up", { status: "created" })));
    const screen = open({ uploadState: () => "uploading", uploadReach: () => reach, onUploadReach: (listener) => ((told = listener), () => {}) });
    await settle(1);
    expect(screen.node.querySelector(".progress-text")?.textContent).toBe("0 of 3 MB");
    reach = { sent: 1_250_000, total: 2_500_000 };
    told("up");
    expect(screen.node.querySelector(".progress-text")?.textContent).toBe("1 of 3 MB");
  });

  it("the running recording comes first under Active recording", async () => {
    server.route("GET /v1/recordings", answer(meeting("a", { startedAt: "2026-12-16T10:00:00" }), meeting("rec", { status: "recording", startedAt: "2026-12-16T09:00:00" })));
    const screen = open({ recordingId: () => "rec" });
    await settle(1);
    const live = screen.node.querySelector(".live-section");
    expect(live?.querySelector("h2")?.textContent).toBe("Active recording");
    expect((live?.querySelector(".meeting-row") as HTMLElement).dataset.anchor).toBe("rec");
    expect(clock.armed()).toBe(5_000);
  });

  it("the Import button says it is uploading, opens the new meeting, and words a failure", async () => {
    server.route("GET /v1/recordings", answer());
    const opened: string[] = [];
    let finish: (made: { id: string; bytes: number } | null) => void = () => {};
    let fail: (e: unknown) => void = () => {};
    const screen = meetingsScreen(
      { nav: { toDetail: (id) => opened.push(id), toRecord: () => {}, toList: () => {}, toProfile: () => {} } },
      {
        load: async () => ({ recordings: [] }), timers: clock, userId: () => "u1", teamScope: () => false, workspace: () => null, label: () => null,
        watchFilter: () => () => {}, subscribeLive: () => () => {}, refreshInterval: () => 30_000, noteArrivals: () => {}, reportStale: async () => 0,
        refreshAccount: () => {}, recordingId: () => null, watchRecording: () => () => {}, uploadState: () => null, uploadReach: () => null,
        onUploadCount: () => () => {}, onUploadReach: () => () => {}, track: () => {}, reportFailure: () => {},
        canImport: () => true,
        pickAndImport: (onStart) => new Promise((resolve, reject) => ((finish = resolve), (fail = reject), onStart())),
      },
    );
    shown.push(screen);
    const button = [...screen.node.querySelectorAll("button")].find((b) => b.textContent === "Import")!;
    button.click();
    expect([button.disabled, screen.node.querySelector(".status-note")?.textContent]).toEqual([true, "Uploading the file…"]);
    finish({ id: "new", bytes: 10 });
    await until(() => opened.length === 1);
    expect([opened, button.disabled]).toEqual([["new"], false]);
    button.click();
    fail(new Error("whatever"));
    await until(() => !button.disabled);
    expect(screen.node.querySelector(".status-note.bad")?.textContent).not.toBe("");
  });

  it("an empty list shows the empty box", async () => {
    server.route("GET /v1/recordings", answer());
    const screen = open();
    await settle(1);
    expect(screen.node.querySelector(".empty-box")?.textContent).toContain("No meetings yet");
  });

  it("a row's meta line: date, source, start time with the length, the people (not for a memo), the workspaces but the filtered one", async () => {
    const speakers = [{ label: "speaker_1", name: "Ana" }, { label: "speaker_2", name: "Ben" }];
    server.route("GET /v1/recordings", answer(
      meeting("a", { startedAt: "2026-12-15T09:00:00", durationSec: 2700, speakers, workspaceIds: ["w1", "w2", "gone"] }),
      meeting("m", { startedAt: "2026-12-15T08:00:00", durationSec: 40, memo: true, speakers }),
    ));
    const asked: string[][] = [];
    const spaceTag = (ids: readonly string[]) => {
      asked.push([...ids]);
      return ids.length > 0 ? Object.assign(document.createElement("span"), { className: "ws-tag", textContent: ids.join("+") }) : null;
    };
    const screen = open({ workspace: () => "w2", teamScope: () => true, spaceTag });
    await settle(1);
    const meta = (id: string) => screen.node.querySelector(`[data-anchor="${id}"] .row-meta`)!;
    const a = meta("a");
    expect(a.querySelector(".row-date")?.textContent).toBe("15 Dec");
    expect(a.querySelector(".source-chip")?.textContent).toBe("In the room");
    // The kit's time of day: the same HH:MM the meeting screen shows.
    expect(a.querySelector(".row-time")?.textContent).toBe("09:00 · 45 min");
    expect(a.querySelector(".row-people")?.textContent).toBe("Ana, Ben");
    const m = meta("m");
    expect([m.querySelector(".source-chip")?.textContent, m.querySelector(".row-people")]).toEqual(["Voice memo", null]);
    expect(m.querySelector(".row-time")?.textContent).toMatch(/ · 40 sec$/);
    // Every space of the meeting goes to the space tag, which leaves out the filtered one itself.
    expect(a.querySelector(".ws-tag")?.textContent).toBe("w1+w2+gone");
    expect(asked).toContainEqual(["w1", "w2", "gone"]);
  });

  it("an empty list: the samples' line while they are filled in, else the first-run card, else the empty box", async () => {
    server.route("GET /v1/recordings", answer());
    let filling = true;
    let told: () => void = () => {};
    fillMeetingsListSlot("samplesFilling", () => filling);
    fillMeetingsListSlot("watchSamples", (watcher) => ((told = watcher), () => {}));
    const recorded: string[] = [];
    fillMeetingsListSlot("firstRunCard", (toRecord) => {
      const card = document.createElement("div");
      card.className = "first-run";
      card.addEventListener("click", () => (toRecord(), recorded.push("card")));
      return card;
    });
    const screen = open();
    await settle(1);
    expect(screen.node.querySelector(".meeting-list")?.textContent).toBe("Loading the sample meetings…");
    filling = false;
    told();
    expect(screen.node.querySelector(".meeting-list .first-run")).not.toBeNull();
    // While something records, the card gives way to the empty box, without its hint.
    const running = open({ recordingId: () => "rec" });
    await settle(2);
    expect(running.node.querySelector(".first-run")).toBeNull();
    expect(running.node.querySelector(".empty-box .hint")).toBeNull();
  });

  it("the aside sits under a short empty state, beside a list in the split layout when a block shows, else above", async () => {
    let split = true;
    let block: HTMLElement | null = null;
    server.route("GET /v1/recordings", answer());
    const empty = open({ asideMounts: (holder) => void holder.append((block = Object.assign(document.createElement("div"), { textContent: "Coming up" }))) });
    await settle(1);
    const place = (s: MeetingsScreen) => s.node.querySelector<HTMLElement>(".screen-aside")!.dataset.place;
    expect(place(empty)).toBe("under");
    expect(empty.node.querySelector(".meeting-list + .screen-aside")).not.toBeNull();
    server.route("GET /v1/recordings", answer(meeting("a")));
    const full = open({ splitLayout: () => split, asideMounts: (holder) => void holder.append((block = Object.assign(document.createElement("div"), { textContent: "Coming up" }))) });
    await settle(2);
    expect(place(full)).toBe("beside");
    block!.hidden = true;
    await until(() => place(full) === "above");
    block!.hidden = false;
    await until(() => place(full) === "beside");
    split = false;
    window.dispatchEvent(new Event("resize"));
    full.node.querySelector<HTMLElement>(".screen-aside")!.append(document.createElement("span"));
    await until(() => place(full) === "above");
  });

  it("the pending imports are checked on opening and whenever the page becomes visible; the greeting follows the account", async () => {
    let checks = 0;
    fillMeetingsListSlot("checkPendingImports", () => void checks++);
    let account: () => void = () => {};
    let greet = "Hello";
    server.route("GET /v1/recordings", answer(meeting("a")));
    const screen = open({
      watchAccount: (watcher) => ((account = watcher), () => {}),
      greetingMounts: (holder) => holder.append(Object.assign(document.createElement("p"), { textContent: greet }), Object.assign(document.createElement("p"), { textContent: "second" })),
    });
    expect(checks).toBe(1);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(checks).toBe(2);
    expect(screen.node.querySelector(".greeting-slot")?.textContent).toBe("Hello");
    greet = "Welcome back";
    account();
    expect(screen.node.querySelector(".greeting-slot")?.textContent).toBe("Welcome back");
    screen.stop();
    document.dispatchEvent(new Event("visibilitychange"));
    expect(checks).toBe(2);
  });
});

describe("the running recording's row", () => {
  it("shows the recording's own state word and follows it, never the server's status word", async () => {
    let phase = "recording";
    let tell: () => void = () => {};
    server.route("GET /v1/recordings", answer(meeting("live", { status: "recording" }), meeting("b")));
    const screen = open({ recordingId: () => "live", recordingPhase: () => phase, watchRecording: (w) => ((tell = w), () => {}) });
    const word = () => screen.node.querySelector(".live-section .live-word")?.textContent;
    // The row is drawn once the answer has been read, which the request's end does not wait for.
    await until(() => word() !== undefined);
    expect(word()).toBe("Recording");
    for (const [next, shown] of [["paused", "Paused"], ["stalled", "Interrupted"], ["stopping", "Stopping…"], ["recording", "Recording"]] as const) {
      phase = next;
      tell();
      expect(word()).toBe(shown);
    }
    expect(screen.node.querySelector(".live-section")?.textContent).not.toContain("Queued");
  });
});
