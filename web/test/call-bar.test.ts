// The call offer bar over scripted sources and shell answers, with a fake clock: which call is
// offered, what the ledger keeps while a call lasts, the switch and the muted programs, and
// what accepting and dismissing do.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { OFFERS_KEY, configureAccount } from "../main/account/index";
import {
  OFFERS_MUTED_KEY,
  OFFERS_SWITCH_KEY,
  POLL_MS,
  createCallWatcher,
  mutedApps,
  offerRows,
  readEvent,
  setMuted,
  type CalendarEvent,
  type CallBarSurroundings,
} from "../main/offers/index";

const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

interface Call {
  id: string;
  name: string;
  inCall?: boolean;
  micOpen?: boolean;
}

let sources: Call[];
let state: { front: boolean; recording: boolean };
let invoked: [string, Record<string, unknown> | undefined][];
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let moves: string[];
let account: string | null;
let meeting: CalendarEvent | null;
let timers: { run: () => void; ms: number }[];
let at: number;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const calls = (cmd: string) => invoked.filter(([c]) => c === cmd).map(([, a]) => a);

function around(more: Partial<CallBarSurroundings> = {}): CallBarSurroundings {
  return {
    listSources: async () => sources.map((s) => ({ meetingApp: true, active: true, inCall: true, micOpen: false, ...s })),
    invoke: async (cmd, args) => {
      invoked.push([cmd, args]);
      if (cmd === "offer_state") return state;
      if (cmd === "notice_status") return { canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" };
      return null;
    },
    accountId: () => account,
    storage: () => localStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) => void reports.push([kind, String(error), properties]),
    timers: {
      setTimeout: (run, ms) => timers.push({ run, ms }),
      clearTimeout: () => {},
      now: () => at,
    },
    surface: "windows",
    onlineEventNow: () => meeting,
    takeMeeting: async (event) => void moves.push(`meeting ${event.id}`),
    toRecord: async () => void moves.push("record"),
    offerSource: (id) => void moves.push(`source ${id}`),
    loadedAt: NOW - 12_340,
    host: () => document.body,
    ...more,
  };
}

const bar = () => document.querySelector<HTMLElement>(".coming-up");
const barText = () => (bar() && !bar()!.hidden ? bar()!.querySelector(".cu-text")!.textContent : null);

beforeEach(() => {
  document.body.replaceChildren();
  localStorage.clear();
  sources = [];
  state = { front: true, recording: false };
  invoked = [];
  events = [];
  reports = [];
  moves = [];
  account = "u1";
  meeting = null;
  timers = [];
  at = NOW;
  configureAccount({ storage: () => localStorage, now: () => at, withdrawOffers: async () => {} });
});

describe("which call the bar offers", () => {
  it("two programs in a call, only the second with its microphone open: the second is offered", async () => {
    sources = [{ id: "z", name: "Zoom" }, { id: "t", name: "Microsoft Teams", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    expect(barText()).toBe("Microsoft Teams looks like it is in a call");
    expect(bar()!.querySelector(".cu-go")!.textContent).toBe("Record the meeting");
    expect(bar()!.querySelector(".cu-no")!.getAttribute("aria-label")).toBe("Dismiss");
    expect(named("call_offer_shown")).toEqual([{ app: "Microsoft Teams", first_verdict: "bar", mic_open: true, agreed: false, meeting_kind: null, calls: 2 }]);
    await watcher.poll();
    expect(named("call_offer_shown")).toHaveLength(1);
  });

  it("a meeting that agrees with the program gives the bar its title and is marked offered", async () => {
    meeting = readEvent({ id: "ev", accountId: "u1", title: "Weekly", startsAt: new Date(NOW).toISOString(), endsAt: new Date(NOW + 1_800_000).toISOString(), online: { kind: "zoom" } });
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    expect(barText()).toBe("Weekly");
    expect(JSON.parse(localStorage.getItem(OFFERS_KEY)!).ev.offeredAt).toBe(NOW);
    bar()!.querySelector<HTMLButtonElement>(".cu-go")!.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(moves).toEqual(["source z", "meeting ev", "source null"]);
    expect(named("call_offer_accepted")).toEqual([{ where: "bar", app: "Zoom", agreed: true }]);
  });

  it("a meeting of another kind is not attached to the call", async () => {
    meeting = readEvent({ id: "ev", accountId: "u1", title: "Weekly", startsAt: new Date(NOW).toISOString(), endsAt: new Date(NOW + 1_800_000).toISOString(), online: { kind: "teams" } });
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    await createCallWatcher(around()).poll();
    expect(barText()).toBe("Zoom looks like it is in a call");
  });

  it("a dismissed call is not offered again while it lasts; once gone two polls its notice is withdrawn once", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    bar()!.querySelector<HTMLButtonElement>(".cu-no")!.click();
    expect(named("call_offer_dismissed")).toEqual([{ app: "Zoom", where: "bar" }]);
    expect(barText()).toBeNull();
    await watcher.poll();
    await watcher.poll();
    expect(barText()).toBeNull();
    sources = [];
    await watcher.poll();
    expect(calls("withdraw_call_notice")).toEqual([]);
    await watcher.poll();
    await watcher.poll();
    expect(calls("withdraw_call_notice")).toEqual([{ id: "z" }]);
    expect(calls("hide_call_card")).toEqual([{ id: "z" }]);
    // The same program calling again is a new call to offer.
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    await watcher.poll();
    expect(barText()).toBe("Zoom looks like it is in a call");
  });

  it("a call gone from the sources takes the bar with it", async () => {
    sources = [{ id: "z", name: "Zoom" }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    expect(barText()).not.toBeNull();
    sources = [{ id: "z", name: "Zoom", inCall: false }];
    await watcher.poll();
    await watcher.poll();
    expect(barText()).toBeNull();
    expect(watcher.ledger.held()).toEqual({ settled: [], told: [], counted: [], noted: [] });
  });

  it("offers switched off: no bar and an empty ledger; a muted program gets no offer", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    localStorage.setItem(OFFERS_SWITCH_KEY, "off");
    await watcher.poll();
    await watcher.poll();
    expect(barText()).toBeNull();
    expect(watcher.ledger.held()).toEqual({ settled: [], told: [], counted: [], noted: [] });
    localStorage.removeItem(OFFERS_SWITCH_KEY);
    setMuted({ id: "zoom", name: "Zoom" }, true);
    await watcher.poll();
    expect(barText()).toBeNull();
  });

  it("a running recording settles the call; signed out, a call is counted once per page life", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    state = { front: false, recording: true };
    const watcher = createCallWatcher(around());
    await watcher.poll();
    expect(barText()).toBeNull();
    expect(named("call_offer_settled")).toEqual([{ app: "Zoom", settled_by: "recording", mic_open: true, calls: 1 }]);
    account = null;
    await watcher.poll();
    await watcher.poll();
    expect(named("call_offer_signed_out")).toEqual([{ app: "Zoom", calls: 1, since_launch: 12.3 }]);
  });

  it("the loop polls every 4 s after each answer; a failing poll is reported once", async () => {
    let fail = true;
    const watcher = createCallWatcher(around({ listSources: async () => (fail ? Promise.reject(new Error("capture gone")) : []) }));
    watcher.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(timers.map((t) => t.ms)).toEqual([POLL_MS]);
    timers[0]!.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(reports).toEqual([["coming_up", "Error: capture gone", { surface_screen: "coming-up" }]]);
    fail = false;
    expect(timers).toHaveLength(2);
  });
});

describe("accepting and dismissing", () => {
  it("accepting while a recording runs: call_notice_late and the record screen, nothing started", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    state = { front: true, recording: true };
    bar()!.querySelector<HTMLButtonElement>(".cu-go")!.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(named("call_notice_late")).toEqual([{ app: "Zoom", where: "bar" }]);
    expect(moves).toEqual(["record"]);
    expect(named("call_offer_accepted")).toEqual([]);
    expect(watcher.ledger.answered("z")).toBe(true);
    expect(barText()).toBeNull();
  });

  it("accepting names the offered source for the start, then clears it", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    bar()!.querySelector<HTMLButtonElement>(".cu-go")!.click();
    await new Promise((r) => setTimeout(r, 0));
    expect(moves).toEqual(["source z", "record", "source null"]);
    expect(named("call_offer_accepted")).toEqual([{ where: "bar", app: "Zoom", agreed: false }]);
  });

  it("a change of the signed-in state forgets the ledger and hides the bar", async () => {
    sources = [{ id: "z", name: "Zoom", micOpen: true }];
    const watcher = createCallWatcher(around());
    await watcher.poll();
    watcher.signedInChanged();
    expect(barText()).toBeNull();
    expect(watcher.ledger.held().counted).toEqual([]);
    // Another account's ledger starts afresh too.
    await watcher.poll();
    account = "u2";
    await watcher.poll();
    expect(named("call_offer_shown")).toHaveLength(3);
  });
});

describe("the computer section's offer rows", () => {
  it("the switch stores its value; a refusal is reported and said", () => {
    const said: [string, boolean | undefined][] = [];
    const rows = offerRows((text, bad) => void said.push([text, bad]), {
      storage: () => localStorage,
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, error) => void reports.push([kind, String(error), undefined]),
    });
    document.body.append(rows.node);
    const main = rows.node.querySelector<HTMLElement>('[data-setting="offers"]')!;
    expect(main.querySelector(".set-name")!.textContent).toBe("Offer to record when a call starts");
    expect(main.querySelector(".set-hint")!.textContent).toBe("When Zoom, Meet or Teams starts a call, Vesk offers to record it.");
    main.querySelector<HTMLButtonElement>(".switch")!.click();
    expect(localStorage.getItem(OFFERS_SWITCH_KEY)).toBe("off");
    expect(named("setting_changed")).toEqual([{ setting: "offers", on: false }]);

    const refusing = { getItem: () => null, setItem: () => {}, removeItem: () => {} };
    const stubborn = offerRows((text, bad) => void said.push([text, bad]), {
      storage: () => refusing,
      track: () => {},
      reportFailure: (kind, error) => void reports.push([kind, String(error), undefined]),
    });
    stubborn.node.querySelector<HTMLButtonElement>('[data-setting="offers"] .switch')!.click();
    expect(reports).toEqual([["settings_offers", "Error: localStorage would not hold the offers preference", undefined]]);
    expect(said).toEqual([["That did not change. Try again.", true]]);
    rows.stop();
    stubborn.stop();
  });

  it("a muted program has its own row, shown off; switching it on unmutes it and the rows redraw", () => {
    localStorage.setItem(OFFERS_MUTED_KEY, JSON.stringify([{ id: "zoom", name: "Zoom" }, { id: 7 }, { id: "t", name: "Microsoft Teams" }]));
    const rows = offerRows(() => {}, { storage: () => localStorage, track: (event, properties) => void events.push([event, properties]), reportFailure: () => {} });
    const zoom = rows.node.querySelector<HTMLElement>('[data-setting="offers-Zoom"]')!;
    expect(zoom.querySelector(".set-name")!.textContent).toBe("Offer to record for Zoom");
    expect(zoom.querySelector(".switch")!.getAttribute("aria-checked")).toBe("false");
    zoom.querySelector<HTMLButtonElement>(".switch")!.click();
    expect(mutedApps().map((m) => m.name)).toEqual(["Microsoft Teams"]);
    expect(rows.node.querySelector('[data-setting="offers-Zoom"]')).toBeNull();
    expect(named("setting_changed")).toEqual([{ setting: "offers-app", on: true }]);
    rows.stop();
  });
});
