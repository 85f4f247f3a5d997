// The account's small state over real HTTP to the fake account server on 127.0.0.1, with the
// page's session store and account-server client over jsdom's storage: the account answer
// and its token, the preference stores' generations and ordered changes, stored values, the
// offers, the invitation cards and the settings summary.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { recordingState } from "../main/shared/recording-state";
import {
  ALOUD_SAID_KEY,
  DEFAULT_REMINDER,
  INVITE_AWAY_KEY,
  OFFERS_KEY,
  RECORDING_LIMIT_KEY,
  REMINDER_KEY,
  UNKNOWN_PLACE,
  aloud,
  aloudSaid,
  answerOffers,
  calls,
  configureAccount,
  currentTeam,
  deletedThisRun,
  dictationOn,
  inCompany,
  invitationCards,
  isAway,
  markSaid,
  offerInProgress,
  offersToAsk,
  offersUnanswered,
  placeOf,
  pruneOffers,
  putAway,
  recordOfferAnswer,
  recordingLimit,
  refreshAccountState,
  refreshSettingsSummary,
  reminder,
  resetAccountState,
  resetPreferences,
  resetSettingsSummary,
  setLabelFilter,
  recordingStatus,
  settingsPlaces,
  summaryValues,
  watchRecordingStatus,
  watchTeam,
  setWorkspaceFilter,
  resetListFilter,
  clearOffers,
  workspaceFilter,
  labelFilter,
  filterIsSet,
} from "../main/account/index";
import { configureClient } from "../main/api";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN_A = "vesk_tok_account_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_account_B_0123456789abcdef";
const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

let server: FakeAccountServer;
let store: SessionStore;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let withdrawn: string[][];
let withdrawFails: boolean;
let now: number;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  withdrawn = [];
  withdrawFails = false;
  now = NOW;
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN_A, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  configureAccount({
    session: store,
    storage: () => localStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) => (reports.push([kind, String(error), properties]), String(error)),
    now: () => now,
    surface: () => "windows",
    withdrawOffers: async (ids) => {
      withdrawn.push(ids);
      if (withdrawFails) throw new Error("the shell refused");
    },
  });
  resetAccountState();
  resetPreferences();
  resetSettingsSummary();
  resetListFilter();
});

afterEach(async () => {
  await server.stop();
  document.body.replaceChildren();
});

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

describe("the account answer", () => {
  it("applies the answer and the team; concurrent refreshes share one request and one more follows", async () => {
    server.route("GET /v1/me", { json: { calls: true, dictation: true, team: { id: "t1", name: "Acme", role: "member", members: [1, 2, 3] } } });
    const told: number[] = [];
    const stop = watchTeam(() => told.push(1));
    await Promise.all([refreshAccountState(), refreshAccountState(), refreshAccountState()]);
    stop();
    expect(server.calls("GET /v1/me")).toHaveLength(2);
    expect([calls(), dictationOn(), currentTeam()?.name, inCompany()]).toEqual([true, true, "Acme", true]);
    expect(told.length).toBe(2);
  });

  it("an answer for another token is not applied", async () => {
    server.route("GET /v1/me", (r) => ({ json: { calls: r.headers.authorization === `Bearer ${TOKEN_A}` } }));
    server.fault("GET /v1/me", { hang: true });
    const refresh = refreshAccountState();
    await until(() => server.calls("GET /v1/me").length === 1);
    store.adoptSession({ token: TOKEN_B, user: { id: "u2" } });
    server.release();
    await refresh;
    expect(calls()).toBe(false);
  });

  it("a team that does not cover the member is no company", async () => {
    server.route("GET /v1/me", { json: { team: { id: "t1", name: "Acme", role: "member", covered: false } } });
    await refreshAccountState();
    expect([currentTeam()?.id, inCompany()]).toEqual(["t1", false]);
  });
});

describe("preference stores", () => {
  it("a /v1/me answer for aloud arriving after a local flip is dropped", async () => {
    server.route("GET /v1/me", { json: { aloud: true } });
    server.route("PUT /v1/me/aloud", (r) => ({ json: { aloud: (r.json as { aloud: boolean }).aloud } }));
    server.fault("GET /v1/me", { hang: true });
    const refresh = refreshAccountState();
    await until(() => server.calls("GET /v1/me").length === 1);
    await aloud.change(false);
    server.release();
    await refresh;
    expect([aloud.get(), localStorage.getItem("aloud")]).toEqual([false, "0"]);
    // A later answer, asked after the flip, is taken.
    await refreshAccountState();
    expect(aloud.get()).toBe(true);
  });

  it("two quick changes reach the server in order; the answer's value is kept, or the asked one", async () => {
    server.route("PUT /v1/me/recording-limit", (r) => {
      const hours = (r.json as { hours: number }).hours;
      return { json: { recordingLimitHours: hours === 8 ? 99 : hours } };
    });
    server.fault("PUT /v1/me/recording-limit", { delayMs: 60 });
    const told: number[] = [];
    recordingLimit.watch((h) => told.push(h));
    await Promise.all([recordingLimit.change(4), recordingLimit.change(8)]);
    expect(server.calls("PUT /v1/me/recording-limit").map((r) => r.json)).toEqual([{ hours: 4 }, { hours: 8 }]);
    expect([recordingLimit.get(), localStorage.getItem(RECORDING_LIMIT_KEY)]).toEqual([8, "8"]);
    expect(told).toEqual([4, 8]);
  });

  it("a refused change puts the value back unless a newer one was chosen; offline refreshes are counted", async () => {
    server.route("PUT /v1/me/aloud", { status: 500, json: { error: "no" } });
    await expect(aloud.change(false)).rejects.toThrow();
    expect([aloud.get(), localStorage.getItem("aloud")]).toEqual([true, "1"]);
    server.fault("PUT /v1/me/aloud", { drop: true });
    const first = aloud.change(false);
    const second = aloud.change(false);
    await expect(first).rejects.toThrow();
    await expect(second).rejects.toThrow();
    expect(aloud.get()).toBe(true);
    server.fault("GET /v1/me", { drop: true });
    await refreshAccountState();
    expect(named("account_state_unsent")).toHaveLength(1);
    expect(reports.filter(([kind]) => kind === "account_state")).toEqual([]);
  });

  it("watchers hear of real changes only", async () => {
    server.route("GET /v1/me", { json: { reminder: { how: "card", leadMin: 5, who: "others" } } });
    const told: unknown[] = [];
    reminder.watch((r) => told.push(r));
    await refreshAccountState();
    expect(told).toEqual([]);
    server.route("GET /v1/me", { json: { reminder: { how: "alarm", leadMin: 1, who: "all" } } });
    await refreshAccountState();
    expect(told).toEqual([{ how: "alarm", leadMin: 1, who: "all" }]);
  });

  it.each([
    ["a reminder by text message", REMINDER_KEY, JSON.stringify({ how: "sms", leadMin: 5, who: "others" }), () => reminder.get(), DEFAULT_REMINDER],
    ["an unreadable reminder", REMINDER_KEY, "{", () => reminder.get(), DEFAULT_REMINDER],
    ["a limit of 5 hours", RECORDING_LIMIT_KEY, "5", () => recordingLimit.get(), 12],
    ["a limit of 4 hours", RECORDING_LIMIT_KEY, "4", () => recordingLimit.get(), 4],
    ["announcing off", "aloud", "0", () => aloud.get(), false],
    ["announcing unset", "aloud", null, () => aloud.get(), true],
  ])("stored %s reads right", (_name, key, raw, read, expected) => {
    if (raw !== null) localStorage.setItem(key, raw);
    resetPreferences();
    expect(read()).toEqual(expected);
  });

  it("the announcements made keep their last 200", () => {
    for (let i = 0; i < 205; i++) markSaid(`r${i}`);
    markSaid("r10");
    const said = aloudSaid();
    expect(said).toHaveLength(200);
    expect([said[0], said.at(-1), said.includes("r4"), said.filter((id) => id === "r10").length]).toEqual(["r5", "r10", false, 1]);
    localStorage.setItem(ALOUD_SAID_KEY, "not json");
    expect(aloudSaid()).toEqual([]);
  });
});

describe("the offers store", () => {
  const H = 3_600_000;
  const fixture = {
    going: { startsAt: NOW - 10 * 60_000, endsAt: NOW + H, offeredAt: NOW - 20 * 60_000, answeredAt: null, ignored: false },
    soon: { startsAt: NOW + 10 * 60_000, endsAt: NOW + 2 * H, offeredAt: null, answeredAt: null, ignored: false },
    later: { startsAt: NOW + 20 * 60_000, endsAt: NOW + 2 * H, offeredAt: null, answeredAt: null, ignored: false },
    missed: { startsAt: NOW - 3 * H, endsAt: NOW - 2 * H, offeredAt: NOW - 3 * H, answeredAt: null, ignored: false },
    ignored: { startsAt: NOW - 3 * H, endsAt: NOW - 2 * H, offeredAt: NOW - 3 * H, answeredAt: null, ignored: true },
    old: { startsAt: NOW - 30 * H, endsAt: NOW - 25 * H, offeredAt: NOW - 30 * H, answeredAt: NOW - 30 * H, ignored: false },
    // Ended 13 hours ago: kept, where a 12-hour cut would drop it; ended a minute past a day: dropped.
    halfDay: { startsAt: NOW - 14 * H, endsAt: NOW - 13 * H, offeredAt: NOW - 14 * H, answeredAt: NOW - 14 * H, ignored: false },
    dayAgo: { startsAt: NOW - 25 * H, endsAt: NOW - 24 * H - 60_000, offeredAt: NOW - 25 * H, answeredAt: NOW - 25 * H, ignored: false },
  };
  beforeEach(() => localStorage.setItem(OFFERS_KEY, JSON.stringify(fixture)));

  it("in progress, to ask, unanswered, and pruned after 24 hours", () => {
    expect(offerInProgress(NOW)?.id).toBe("going");
    expect(offerInProgress(NOW - 16 * 60_000)).toBeNull();
    expect(offersToAsk(NOW)).toEqual(["going", "soon"]);
    expect(offersUnanswered(NOW)).toEqual(["missed"]);
    pruneOffers(NOW);
    expect(Object.keys(JSON.parse(localStorage.getItem(OFFERS_KEY)!))).toEqual(["going", "soon", "later", "missed", "ignored", "halfDay"]);
  });

  it("a second answer keeps the first time; answering withdraws the offers once with their ids", async () => {
    recordOfferAnswer("soon", fixture.soon.startsAt, fixture.soon.endsAt, NOW);
    recordOfferAnswer("soon", fixture.soon.startsAt, fixture.soon.endsAt, NOW + 60_000);
    answerOffers(["going", "soon"], NOW + 120_000);
    const stored = JSON.parse(localStorage.getItem(OFFERS_KEY)!) as Record<string, { answeredAt: number }>;
    expect([stored.soon?.answeredAt, stored.going?.answeredAt]).toEqual([NOW, NOW + 120_000]);
    expect(withdrawn).toEqual([["soon"], ["going", "soon"]]);
  });

  it("a refused withdrawal is reported with its count; clearing withdraws everything", async () => {
    withdrawFails = true;
    answerOffers(["going", "missed"], NOW);
    await until(() => reports.length === 1);
    expect(reports[0]).toEqual(["offer_withdraw", "Error: the shell refused", { count: 2 }]);
    clearOffers();
    expect(withdrawn.at(-1)).toEqual(Object.keys(fixture));
    expect(localStorage.getItem(OFFERS_KEY)).toBeNull();
  });
});

describe("invitation cards", () => {
  const options = { dictationHere: () => true, openAssistants: () => void events.push(["opened_assistants", {}]) };
  const shown = () => document.querySelector<HTMLElement>(".invite-card")?.dataset.card ?? null;
  async function account(answer: Record<string, unknown>): Promise<void> {
    server.route("GET /v1/me", { json: answer });
    await refreshAccountState();
  }

  it("put away for 30 days, the card is back on day 31", async () => {
    await account({ dictation: true, already: {} });
    putAway("dictation", 30);
    now = NOW + 30 * 86_400_000 - 1;
    expect(isAway("dictation")).toBe(true);
    now = NOW + 30 * 86_400_000;
    expect(isAway("dictation")).toBe(false);
    // Another account on this computer has its own cards.
    store.adoptSession({ token: TOKEN_B, user: { id: "u2" } });
    now = NOW;
    expect(isAway("dictation")).toBe(false);
    expect(Object.keys(JSON.parse(localStorage.getItem(INVITE_AWAY_KEY)!))).toEqual(["u1:dictation"]);
  });

  it("held cards are not drawn and say so once per card; a filter hides them; seen once", async () => {
    await account({ dictation: true, already: {} });
    let held = true;
    const cards = invitationCards(document.body, () => held, options);
    cards.repaint();
    expect(shown()).toBeNull();
    expect(named("invite_held")).toEqual([{ card: "dictation", place: "meetings" }]);
    held = false;
    cards.repaint();
    expect(shown()).toBe("dictation");
    expect(document.querySelector(".offer-art")?.className).toBe("offer-art offer-art-dict-windows");
    setWorkspaceFilter("w1");
    expect(shown()).toBeNull();
    setLabelFilter(null);
    setWorkspaceFilter(null);
    expect(shown()).toBe("dictation");
    expect(named("invite_seen")).toEqual([{ card: "dictation", place: "meetings", already_done: false }]);
    cards.stop();
  });

  it("a dictated account skips the dictation card; hiding puts a card away for good", async () => {
    await account({ dictation: true, already: { dictated: true } });
    const cards = invitationCards(document.body, () => false, options);
    expect(shown()).toBe("assistant");
    (document.querySelector(".offer-go") as HTMLButtonElement).click();
    expect(named("invite_pressed")).toEqual([{ card: "assistant", place: "meetings", did: "screen" }]);
    expect(named("opened_assistants")).toHaveLength(1);
    (document.querySelector(".offer-hide") as HTMLButtonElement).click();
    expect(named("invite_put_away")).toEqual([{ card: "assistant", place: "meetings", days: null, why: "hidden" }]);
    expect(shown()).toBeNull();
    now = NOW + 1000 * 86_400_000;
    expect(isAway("assistant")).toBe(true);
    cards.stop();
  });
});

describe("small state", () => {
  it("a recording status equal in all six fields wakes nobody", () => {
    const seen: unknown[] = [];
    const base = { writtenSec: 10, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false };
    const stop = watchRecordingStatus((s) => seen.push(s?.writtenSec ?? null));
    recordingState.publish(base);
    recordingState.publish({ ...base });
    recordingState.publish({ ...base, held: true });
    recordingState.publish(null);
    recordingState.publish(null);
    stop();
    expect(seen).toEqual([null, 10, 10, null]);
  });

  it("the running recording is the one the recording screens publish", () => {
    const published = { writtenSec: 4, state: "recording", eventKey: null, meetingId: "m-live", held: false, allDay: false };
    const seen: (string | null)[] = [];
    const stop = watchRecordingStatus((s) => seen.push(s?.meetingId ?? null));
    recordingState.publish(published);
    expect(recordingStatus()?.meetingId).toBe("m-live");
    recordingState.publish(null);
    stop();
    expect([seen, recordingStatus()]).toEqual([[null, "m-live", null], null]);
  });

  it("the list filter holds one of a workspace or a label; deleted meetings leave lists", () => {
    setWorkspaceFilter("w1");
    setLabelFilter("l1");
    expect([workspaceFilter(), labelFilter(), filterIsSet()]).toEqual([null, "l1", true]);
    setWorkspaceFilter("w2");
    expect([workspaceFilter(), labelFilter()]).toEqual(["w2", null]);
    deletedThisRun.add("gone");
    expect(deletedThisRun.filter([{ id: "gone" }, { id: "kept" }, "odd"])).toEqual([{ id: "kept" }, "odd"]);
  });
});

describe("the settings summary", () => {
  /** Loaders whose answers the test lets go, each when it says. */
  const loaders = (lists: Record<string, unknown[]>, held: string[] = []) => {
    const calls: string[] = [];
    const gates = new Map<string, () => void>();
    const make = (name: string) => async () => {
      calls.push(name);
      if (held.includes(name)) await new Promise<void>((go) => gates.set(name, go));
      return lists[name] ?? [];
    };
    const release = (name: string) => gates.get(name)?.();
    return { calls, release, loaders: { calendars: make("calendars"), sessions: make("sessions"), links: make("links"), apiKeys: make("apiKeys") } };
  };

  it("an older refresh's answer arriving last is dropped", async () => {
    server.route("GET /v1/me", { json: {} });
    const slow = loaders({ sessions: [1, 2, 3] }, ["sessions"]);
    const fast = loaders({ sessions: [1], calendars: [{ provider: "google" }] });
    const older = refreshSettingsSummary(slow.loaders);
    await until(() => slow.calls.includes("sessions"));
    await refreshSettingsSummary(fast.loaders);
    slow.release("sessions");
    await older;
    expect(summaryValues()).toMatchObject({ devices: "1 device", calendar: "Google", apikeys: "None", shared: "None", team: "Just you" });
  });

  it("no API keys for a member of a team; a team owner has them", async () => {
    server.route("GET /v1/me", { json: { team: { id: "t1", name: "Acme", role: "member", members: [1, 2] } } });
    const member = loaders({});
    await refreshSettingsSummary(member.loaders, true);
    expect(member.calls.sort()).toEqual(["calendars", "links", "sessions"]);
    expect(summaryValues().apikeys).toBeUndefined();
    expect(summaryValues().team).toBe("2 members");
    server.route("GET /v1/me", { json: { team: { id: "t1", name: "Acme", role: "owner", members: [1, 2] } } });
    await refreshAccountState();
    const owner = loaders({ apiKeys: [1, 2] });
    await refreshSettingsSummary(owner.loaders, true);
    expect(summaryValues().apikeys).toBe("2 keys");
  });

  it("places come in order with their groups; an unknown one fails with its text", () => {
    expect(settingsPlaces(true).map((p) => p.page)).toEqual([
      "app", "team", "spaces", "labels", "signin", "devices", "apikeys", "calendar", "reminders", "recording", "dictation", "permissions", "shared", "privacy", "about",
    ]);
    expect([placeOf("labels", true).group, placeOf("labels", false).group, placeOf("team", false).group]).toEqual(["teamPlace", null, "teamPlace"]);
    expect(() => placeOf("billing")).toThrow(new Error("Настройки has no place named billing"));
    expect(UNKNOWN_PLACE).toBe("Настройки has no place named ");
  });
});
