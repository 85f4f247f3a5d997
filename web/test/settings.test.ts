// The settings screen over jsdom, with the page's session store and account-server client
// speaking real HTTP to the fake account server on 127.0.0.1: which places show, the search and
// its counting, the light-up, the two forms, signing out, deleting the account, the problem
// report and the legal rows. Timers of the screen run on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureAccount, resetAccountState } from "../main/account/index";
import { placeOf } from "../main/account/summary";
import { configureAccounts, resetAccountsRun, signOutEverywhere } from "../main/accounts";
import { configureClient } from "../main/api";
import { configureKit } from "../main/kit/index";
import { registerSettingsSection } from "../main/screens";
import { SessionStore, type User } from "../main/session";
import {
  configureSettings,
  legalAddress,
  lightUp,
  markedStretches,
  profileScreen,
  resetProblemReport,
  openProblemReport,
  searchSettings,
  settingsSearch,
  shotSize,
  sameWord,
  setCalendarOutcomes,
  visiblePlaces,
  type PlaceFacts,
} from "../main/settings/index";
import { FakeAccountServer } from "./harness/account-server";
import type { Account } from "./harness/account-model";
import { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let store: SessionStore;
let clock: FakeTimers;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let facts: PlaceFacts;
let recording: boolean;
let opened: string[];
let openFails: boolean;
let moves: string[];
let me: Account;
let myToken: string;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const reported = (kind: string) => reports.filter(([k]) => k === kind);

const ALL: PlaceFacts = { dictation: true, permissions: true, teamKnown: true, apiKeys: true, workspaces: 2, personalBesideCompany: false, company: true };

const nav = {
  toSignIn: (error?: unknown) => void moves.push(`signin${error instanceof Error ? `: ${error.message}` : ""}`),
  toProfile: (options?: Record<string, unknown>) => void moves.push(`profile ${JSON.stringify(options ?? {})}`),
  toList: () => void moves.push("list"),
  toDetail: () => {},
  toPeople: () => {},
  toPerson: () => {},
  toAssistant: () => {},
  toAsk: () => {},
};

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  facts = { ...ALL };
  recording = false;
  opened = [];
  openFails = false;
  moves = [];
  clock = new FakeTimers();
  ({ account: me, token: myToken } = server.model.addAccount({ name: "Pat Person", email: "pat@vesk.local" }));
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const reportFailure = (kind: string, error: unknown, properties?: Record<string, unknown>) => {
    const text = error instanceof Error ? error.message : String(error);
    reports.push([kind, text, properties]);
    return text;
  };
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track, reportFailure });
  store.adoptSession({ token: myToken, user: me as unknown as User });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track, reportFailure });
  configureAccount({ session: store, storage: () => localStorage, track, reportFailure });
  configureAccounts({ session: store, track, reportFailure, runningMeeting: () => null, waitingOf: () => 0 });
  configureKit({ track, reportFailure });
  const endpoints = await import("../main/endpoints");
  configureSettings({
    track,
    reportFailure,
    session: store,
    nav: () => nav,
    placeFacts: () => facts,
    recording: () => recording,
    watchRecording: () => () => {},
    platform: () => ({
      build: "0.2.247+test",
      surface: "windows",
      openExternal: async (url: string) => {
        if (openFails) throw new Error("no browser");
        opened.push(url);
      },
      speak: async () => ({}) as never,
    }),
    deletionPreview: () => endpoints.deletionState(),
    deleteAccount: () => endpoints.deleteAccount(),
    sendFeedback: (report, shot) => endpoints.sendFeedback(report, shot),
    signOut: () => signOutEverywhere(nav),
    screenName: () => "meetings",
    crumbs: () => "list>settings",
    meetingInView: () => "rec_1",
    lang: "en",
    siteHost: "vesk.test",
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  });
  setCalendarOutcomes({ waiting: () => false, watch: () => () => {} });
  resetAccountsRun();
  resetAccountState();
  resetProblemReport();
});

afterEach(async () => {
  document.querySelectorAll(".sheet-back").forEach((n) => n.remove());
  server.release();
  await server.stop();
  document.body.replaceChildren();
});

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

const pages = (f: PlaceFacts) => visiblePlaces(f).map((p) => p.page);
const sheet = () => document.querySelector<HTMLElement>(".sheet");
const confirmButton = () => document.querySelector<HTMLButtonElement>(".sheet-btns button:not(.cancel)")!;
const type = (input: HTMLInputElement | HTMLTextAreaElement, text: string) => {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
};

describe("which places show", () => {
  const everything = ["app", "team", "spaces", "labels", "signin", "devices", "apikeys", "calendar", "reminders", "recording", "dictation", "permissions", "shared", "privacy", "about"];
  it.each<[string, Partial<PlaceFacts>, string[]]>([
    ["everything known and allowed", {}, everything],
    ["dictation off", { dictation: false }, everything.filter((p) => p !== "dictation")],
    ["no permissions screen", { permissions: false }, everything.filter((p) => p !== "permissions")],
    ["API keys before the team state is known", { teamKnown: false }, everything.filter((p) => p !== "apikeys")],
    ["API keys for a team member", { apiKeys: false }, everything.filter((p) => p !== "apikeys")],
    ["spaces with no workspace", { workspaces: 0 }, everything.filter((p) => p !== "spaces")],
    ["spaces before the workspaces are counted", { workspaces: undefined }, everything.filter((p) => p !== "spaces")],
    ["a personal account beside a company one", { personalBesideCompany: true }, everything.filter((p) => p !== "team" && p !== "spaces")],
  ])("%s", (_name, change, expected) => {
    expect(pages({ ...ALL, ...change })).toEqual(expected);
  });

  it("asking for a place that is not in the table is a programming error", () => {
    expect(() => placeOf("billing", true)).toThrow(new Error("Настройки has no place named billing"));
    expect(placeOf("privacy", true)).toMatchObject({ glyph: "shield", title: "settingsPrivacy", group: "grpPrivacy" });
  });

  it("the labels place leaves the team group outside a company", () => {
    expect(visiblePlaces({ ...ALL, company: false }).find((p) => p.page === "labels")?.group).toBeNull();
    expect(visiblePlaces(ALL).find((p) => p.page === "labels")?.group).toBe("teamPlace");
  });
});

describe("what a search finds", () => {
  const shown = () => visiblePlaces(ALL).map((p) => ({ page: p.page, title: { recording: "Recording", permissions: "Permissions", privacy: "Privacy", app: "App", about: "About" }[p.page] ?? p.page }));
  const found = (q: string) => searchSettings(q, shown()).map((r) => (r.kind === "place" ? `place ${r.place}` : `setting ${r.setting}: ${r.name}`));

  it("'mic': the places whose words begin with it, in place order, then the setting Microphone", () => {
    // The ways to sign in are found by "microsoft", the recording and permissions by "microphone".
    expect(found("mic")).toEqual(["place signin", "place recording", "place permissions", "setting mic: Microphone"]);
  });

  it("'delete': the privacy place by its words and Delete my account; the privacy settings are dropped", () => {
    expect(found("delete")).toEqual(["place privacy", "setting delete-account: Delete my account"]);
  });

  it("every word must match; a choice joins the label when the label alone does not", () => {
    expect(found("how alarm")).toEqual(["setting reminder-how: How · Alarm"]);
    expect(found("days 30")).toEqual(["setting audio-keep: Keep the audio"]);
    expect(found("zzz")).toEqual([]);
    expect(found("  ")).toEqual([]);
  });

  it("a placeholder without a fill is taken out; with one it is searched", () => {
    expect(found("ctrl")).toEqual(["setting dictate-tick: Sound when Ctrl + Win goes down"]);
  });

  it("a setting of a hidden place is not found", () => {
    const without = shown().filter((p) => p.page !== "dictation");
    expect(searchSettings("clean-up", without)).toEqual([]);
  });

  it("marks each stretch cut to the longest query word the name goes on with", () => {
    expect(markedStretches("Microphone", "mic")).toEqual([[0, 3]]);
    expect(markedStretches("Delete my account", "DELETE acc")).toEqual([[0, 6], [10, 13]]);
    expect(markedStretches("İstanbul", "is")).toEqual([[0, 2]]);
  });
});

describe("the search field", () => {
  function field() {
    const picked: string[] = [];
    const hidden = document.body.appendChild(document.createElement("div"));
    const search = settingsSearch({
      places: () => [{ page: "app", title: "App" }, { page: "recording", title: "Recording" }, { page: "privacy", title: "Privacy" }],
      hide: () => [hidden],
      wide: true,
      pick: (r) => void picked.push(r.kind === "setting" ? r.setting : r.place),
    });
    const box = document.body.appendChild(document.createElement("div"));
    box.append(search.field, search.results);
    return { search, input: search.field.querySelector("input")!, picked, hidden };
  }

  it("typed then erased within 900 ms sends nothing; a settled query is counted once", () => {
    const { input, search, hidden } = field();
    type(input, "mic");
    expect(hidden.classList.contains("set-found-away")).toBe(true);
    clock.advance(500);
    type(input, "");
    expect(hidden.classList.contains("set-found-away")).toBe(false);
    clock.advance(2000);
    expect(named("settings_searched")).toEqual([]);

    type(input, "mic");
    clock.advance(900);
    input.dispatchEvent(new Event("blur"));
    search.stop();
    expect(named("settings_searched")).toEqual([{ chars: 3, words: 1, results: 2, found: true, wide: true }]);
  });

  it("shows the count and the names with the match in bold; Enter opens the first row", () => {
    const { input, search, picked } = field();
    type(input, "mic");
    expect(search.results.querySelector(".set-found-count")?.textContent).toBe("2 results");
    expect([...search.results.querySelectorAll(".set-found-row b")].map((b) => b.textContent)).toEqual(["Mic"]);
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(picked).toEqual(["recording"]);
    expect(named("settings_searched")).toHaveLength(1);
    expect(named("settings_search_picked")).toEqual([{ kind: "place", place: "recording", setting: null, position: 0, results: 2, chars: 3, wide: true }]);
    expect(input.value).toBe("");
  });

  it("nothing found offers to clear; Escape clears the query", () => {
    const { input, search } = field();
    type(input, "qqq");
    expect(search.results.querySelector(".set-found-none")?.textContent).toBe("Nothing in Settings matches “qqq”.");
    search.results.querySelector<HTMLButtonElement>(".set-found-clear")!.click();
    expect(input.value).toBe("");
    type(input, "qqq");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(input.value).toBe("");
    expect(search.results.hidden).toBe(true);
  });
});

describe("lighting a setting up", () => {
  it("a row drawn later is lit for 2,000 ms; one that never shows lands as not found at 4,000 ms", async () => {
    const root = document.body.appendChild(document.createElement("div"));
    lightUp(root, "mic", true);
    const hiddenBox = root.appendChild(document.createElement("div"));
    hiddenBox.hidden = true;
    hiddenBox.innerHTML = '<div data-setting="mic"></div>';
    const row = root.appendChild(document.createElement("div"));
    row.dataset.setting = "mic";
    await until(() => row.classList.contains("set-lit"));
    expect(hiddenBox.firstElementChild!.classList.contains("set-lit")).toBe(false);
    clock.advance(1999);
    expect(row.classList.contains("set-lit")).toBe(true);
    clock.advance(1);
    expect(row.classList.contains("set-lit")).toBe(false);

    lightUp(root, "voices", false);
    clock.advance(3999);
    expect(named("settings_search_landed")).toEqual([{ setting: "mic", found: true, wide: true }]);
    clock.advance(1);
    expect(named("settings_search_landed")).toEqual([{ setting: "mic", found: true, wide: true }, { setting: "voices", found: false, wide: false }]);
  });
});

describe("the two forms", () => {
  it("the panel opened on an unknown door opens the first visible place; the rail groups the places", () => {
    facts = { ...ALL, dictation: false };
    const screen = profileScreen({ panel: true, door: "billing" });
    document.body.append(screen.node);
    expect(screen.name).toBe("profile");
    const node = screen.node as HTMLElement;
    expect(node.querySelector(".profile-pane .set-page")?.getAttribute("data-place")).toBe("app");
    expect(node.querySelector("[aria-current]")?.getAttribute("data-place")).toBe("app");
    expect([...node.querySelectorAll(".profile-rail-list .set-group-head")].map((h) => h.textContent)).toEqual(["Team", "Account", "Meetings", "This computer", "Privacy"]);
    expect(node.querySelector('[data-place="team"]')?.classList.contains("after-group")).toBe(true);
    // Without a places list the wide App place holds the identity, sign-out and deletion.
    expect(node.querySelector(".profile-pane .profile-who")).not.toBeNull();
    expect(node.querySelector(".profile-pane [data-setting=sign-out]")).not.toBeNull();
    expect(node.querySelector(".profile-pane [data-setting=delete-account]")).not.toBeNull();
    node.querySelector<HTMLButtonElement>('.profile-rail-row[data-place="about"]')!.click();
    expect(named("settings_place_opened")).toEqual([{ place: "about", wide: true }]);
    expect(node.querySelector(".profile-pane .set-page")?.getAttribute("data-place")).toBe("about");
    screen.stop?.();
  });

  it("a search pick in the panel opens the place and lights the setting; Escape closes the panel", async () => {
    const focused = document.body.appendChild(document.createElement("button"));
    focused.focus();
    let closed = 0;
    const screen = profileScreen({ panel: true, close: () => void closed++ });
    document.body.append(screen.node);
    const node = screen.node as HTMLElement;
    const input = node.querySelector<HTMLInputElement>(".set-search input")!;
    type(input, "version");
    node.querySelector<HTMLButtonElement>('.set-found-row[data-found="version"]')!.click();
    expect(named("settings_place_opened")).toEqual([{ place: "about", wide: true, via: "search" }]);
    await until(() => node.querySelector('.profile-pane [data-setting="version"]')?.classList.contains("set-lit") === true);
    input.blur();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    expect(closed).toBe(1);
    expect(document.activeElement).toBe(focused);
    screen.stop?.();
  });

  it("a calendar outcome waiting opens the calendar place", () => {
    setCalendarOutcomes({ waiting: () => true, watch: () => () => {} });
    const screen = profileScreen({ panel: true });
    expect((screen.node as HTMLElement).querySelector(".profile-pane .set-page")?.getAttribute("data-place")).toBe("calendar");
    screen.stop?.();
  });

  it("sections other modules registered show on their place, under the place's title", () => {
    registerSettingsSection("privacy", () => {
      const s = document.createElement("section");
      s.className = "set-section registered";
      s.innerHTML = '<div class="set-head"><h3 class="set-title">Blocked</h3></div>';
      return s;
    });
    const screen = profileScreen({ door: "privacy" });
    const node = screen.node as HTMLElement;
    expect(node.querySelector(".registered")?.getAttribute("data-page")).toBe("privacy");
    expect(node.querySelector(".registered .set-title")?.textContent).toBe("Privacy");
    expect(node.querySelector(".screen-bar .back")?.textContent).toBe("‹ Settings");
    screen.stop?.();
  });

  it.each([
    ["devices", 2],
    ["about", 1],
  ])("window focus reloads the %s place only when it holds what the server keeps", (door, builds) => {
    let built = 0;
    registerSettingsSection(door as "devices", () => {
      built++;
      return document.createElement("div");
    });
    const screen = profileScreen({ door });
    document.body.append(screen.node);
    window.dispatchEvent(new Event("focus"));
    expect(built).toBe(builds);
    screen.stop?.();
    window.dispatchEvent(new Event("focus"));
    expect(built).toBe(builds);
  });

  it("the places list: identity, the places, sign-out and the deletion button", () => {
    const screen = profileScreen({});
    const node = screen.node as HTMLElement;
    expect(node.querySelector(".profile-name")?.textContent).toBe("Pat Person");
    expect(node.querySelector(".profile-mail")?.textContent).toBe("pat@vesk.local");
    expect([...node.querySelectorAll(".set-doors .set-row")].map((r) => (r as HTMLElement).dataset.place)).toEqual(pages(ALL));
    node.querySelector<HTMLButtonElement>('.set-doors [data-place="about"]')!.click();
    expect(named("settings_place_opened")).toEqual([{ place: "about", answered: true }]);
    expect(moves).toEqual(['profile {"door":"about"}']);
    expect(node.querySelector("[data-setting=delete-account]")?.textContent).toBe("Delete my account");
    // A setting of the list itself is lit up in place.
    const input = node.querySelector<HTMLInputElement>(".set-search input")!;
    type(input, "delete my");
    node.querySelector<HTMLButtonElement>('.set-found-row[data-found="delete-account"]')!.click();
    expect(moves).toEqual(['profile {"door":"about"}']);
    expect(node.querySelector("[data-setting=delete-account]")?.classList.contains("set-lit")).toBe(true);
    screen.stop?.();
  });
});

describe("signing out from the settings", () => {
  it.each([
    ["the server takes the DELETE", false],
    ["the DELETE is dropped", true],
  ])("%s: the GET, then the DELETE of this session; the session here ends", async (_name, drop) => {
    if (drop) server.fault("DELETE /v1/sessions/:id", { drop: true });
    const mine = server.model.sessions.find((s) => s.token === myToken)!.id;
    const screen = profileScreen({});
    document.body.append(screen.node);
    // The places list asks for the sessions for its values first.
    await until(() => server.calls("GET /v1/sessions").length === 1);
    const before = server.requests.length;
    (screen.node as HTMLElement).querySelector<HTMLButtonElement>("[data-setting=sign-out]")!.click();
    expect(sheet()?.textContent).toContain("Sign out?");
    confirmButton().click();
    await until(() => moves.includes("signin"));
    const asked = server.requests.slice(before).filter((r) => r.path.startsWith("/v1/sessions")).map((r) => `${r.method} ${r.path}`);
    expect(asked).toEqual(["GET /v1/sessions", `DELETE /v1/sessions/${mine}`]);
    expect(server.model.sessions.some((s) => s.id === mine)).toBe(drop);
    expect(store.currentUser()).toBeNull();
    expect(localStorage.getItem("vesk.session")).toBeNull();
    screen.stop?.();
  });
});

describe("deleting the account", () => {
  it.each([
    ["DELETE", true],
    ["  delete ", true],
    ["DELET", false],
    ["", false],
  ])("the word %j confirms: %s", (typed, ok) => {
    expect(sameWord(typed, "DELETE")).toBe(ok);
  });

  function deletion() {
    const screen = profileScreen({});
    document.body.append(screen.node);
    const button = (screen.node as HTMLElement).querySelector<HTMLButtonElement>("[data-setting=delete-account]")!;
    return { screen, button };
  }

  async function askSheet(button: HTMLButtonElement): Promise<HTMLElement> {
    button.click();
    await until(() => sheet() !== null);
    return sheet()!;
  }

  it("while a meeting records, the refusal line shows and nothing is asked", async () => {
    recording = true;
    const { button, screen } = deletion();
    button.click();
    expect((screen.node as HTMLElement).querySelector(".profile-refuse")?.textContent).toBe("Stop the recording before you delete the account.");
    expect(named("account_delete_refused")).toEqual([{ why: "recording", where: "screen" }]);
    expect(server.calls("GET /v1/me/deletion")).toHaveLength(0);
  });

  it("a refusal goes when the recording stops", () => {
    recording = true;
    let tell: () => void = () => {};
    configureSettings({ watchRecording: (watcher) => ((tell = watcher), () => {}) });
    const { button, screen } = deletion();
    button.click();
    const refusal = (screen.node as HTMLElement).querySelector<HTMLElement>(".profile-refuse")!;
    expect(refusal.hidden).toBe(false);
    recording = false;
    tell();
    expect(refusal.hidden).toBe(true);
    screen.stop?.();
  });

  it("with the preview the stakes count the meetings; the word enables the button; success signs out", async () => {
    server.model.recordings.set("rec_a", { id: "rec_a", ownerId: me.id, startedAt: "2026-03-01T10:00:00Z" } as never);
    server.model.recordings.set("rec_b", { id: "rec_b", ownerId: me.id, startedAt: "2026-03-02T10:00:00Z" } as never);
    const { button } = deletion();
    const asked = await askSheet(button);
    expect(asked.querySelector(".sheet-stakes")?.textContent).toBe(
      "This cannot be undone. 2 meetings — the recordings, transcripts, summaries and notes — are gone for ever, along with the people and the calendars.",
    );
    expect(named("account_delete_asked")).toEqual([{ meetings: 2, preview: true }]);
    expect(asked.querySelector(".sheet-label")?.textContent).toBe("To confirm, type DELETE");
    const input = asked.querySelector<HTMLInputElement>(".sheet-input")!;
    type(input, "DELET");
    expect(confirmButton().disabled).toBe(true);
    type(input, "  delete ");
    expect(confirmButton().disabled).toBe(false);
    confirmButton().click();
    await until(() => moves.includes("signin"));
    expect(server.calls("DELETE /v1/me")).toHaveLength(1);
    expect(named("signed_out")).toHaveLength(1);
    expect(localStorage.getItem("vesk.session")).toBeNull();
    expect(store.currentUser()).toBeNull();
  });

  it("a preview later than 6,000 ms: the sheet without it", async () => {
    server.fault("GET /v1/me/deletion", { hang: true });
    const { button } = deletion();
    button.click();
    await until(() => server.calls("GET /v1/me/deletion").length === 1);
    expect(button.disabled).toBe(true);
    clock.advance(5999);
    await new Promise((r) => setTimeout(r, 10));
    expect(sheet()).toBeNull();
    clock.advance(2);
    await until(() => sheet() !== null);
    expect(sheet()!.querySelector(".sheet-stakes")?.textContent).toBe(
      "Every meeting, its audio, transcript, summary and notes, the people and the connected calendars are deleted for ever. There is no recovery.",
    );
    expect(named("account_delete_asked")).toEqual([{ meetings: -1, preview: false }]);
    expect(button.disabled).toBe(false);
  });

  it("a session that changed while the sheet was open sends the user to sign in, deleting nothing", async () => {
    const { button } = deletion();
    const asked = await askSheet(button);
    const { account: other, token } = server.model.addAccount({ name: "Ola Other", email: "ola@vesk.local" });
    store.adoptSession({ token, user: other as unknown as User });
    type(asked.querySelector<HTMLInputElement>(".sheet-input")!, "DELETE");
    confirmButton().click();
    await until(() => moves.length === 1);
    expect(moves).toEqual(["signin: Your session ended. Sign in again and check whether the account was deleted."]);
    expect(named("account_delete_refused")).toEqual([{ why: "session_changed", where: "sheet" }]);
    expect(server.calls("DELETE /v1/me")).toHaveLength(0);
  });

  it.each<[string, { status: number; json?: unknown; text?: string }, string | null, string]>([
    ["401", { status: 401, json: { error: "not signed in" } }, "signin: Your session ended. Sign in again and check whether the account was deleted.", "account_delete_unauthorized"],
    ["409 with a message", { status: 409, json: { error: "Hand the team to someone else first." } }, null, "account_delete_refused"],
    ["409 without a message", { status: 409, text: "" }, null, "account_delete"],
  ])("DELETE answers %s", async (_name, fault, move, what) => {
    server.fault("DELETE /v1/me", fault);
    const { button } = deletion();
    const asked = await askSheet(button);
    type(asked.querySelector<HTMLInputElement>(".sheet-input")!, "DELETE");
    confirmButton().click();
    await until(() => server.calls("DELETE /v1/me").length === 1);
    if (move) {
      await until(() => moves.includes(move));
      expect(named(what)).toHaveLength(1);
      return;
    }
    await until(() => (asked.querySelector(".sheet-error")?.textContent ?? "") !== "");
    const expected = fault.status === 409 && fault.json ? "Hand the team to someone else first." : "The account was not deleted. Try again.";
    expect(asked.querySelector(".sheet-error")?.textContent).toBe(expected);
    if (what === "account_delete") expect(reported("account_delete")).toHaveLength(1);
    else expect(named(what)).toEqual([{ why: "only_owner", where: "sheet" }]);
    expect(store.currentUser()).not.toBeNull();
    expect(sheet()).not.toBeNull();
  });
});

describe("the problem report", () => {
  it("sends JSON without a picture; a second open without prefill while one is open is ignored", async () => {
    openProblemReport("profile");
    openProblemReport("tray");
    await until(() => sheet() !== null);
    expect(named("feedback_opened")).toEqual([{ where: "profile", screen: "meetings" }]);
    const note = sheet()!.querySelector<HTMLTextAreaElement>(".sheet-note")!;
    expect(note.maxLength).toBe(4000);
    type(note, "The list went blank.");
    confirmButton().click();
    await until(() => named("feedback_sent").length === 1);
    const [sent] = server.calls("POST /v1/feedback");
    expect(sent!.json).toEqual({ note: "The list went blank.", screen: "meetings", recordingId: "rec_1", build: "0.2.247+test", surface: "windows", crumbs: "list>settings" });
    expect(named("feedback_sent")).toEqual([{ where: "profile", screen: "meetings", chars: 20, shot: false, shot_bytes: 0 }]);
  });

  it("a text file is not a picture", async () => {
    openProblemReport("profile");
    await until(() => sheet() !== null);
    const picker = sheet()!.querySelector<HTMLInputElement>(".sheet-attach input[type=file]")!;
    Object.defineProperty(picker, "files", { value: [new File(["just words"], "notes.txt", { type: "text/plain" })], configurable: true });
    picker.dispatchEvent(new Event("change"));
    await until(() => (sheet()!.querySelector(".sheet-error")?.textContent ?? "") !== "");
    expect(sheet()!.querySelector(".sheet-error")?.textContent).toBe("That does not look like a picture.");
    document.querySelector<HTMLButtonElement>(".sheet-btn.cancel")!.click();
    expect(named("feedback_dropped")).toEqual([{ where: "profile", screen: "meetings" }]);
  });

  it.each([
    [4000, 3000, 2000, 1500],
    [3000, 4000, 1500, 2000],
    [800, 600, 800, 600],
    [9000, 1, 2000, 1],
    [2001, 999, 2000, 999],
  ])("a %i × %i picture is sent as %i × %i", (w, h, sw, sh) => {
    expect(shotSize(w, h)).toEqual({ width: sw, height: sh });
  });
});

describe("the legal rows", () => {
  it.each([
    ["terms", "en", "https://vesk.test/terms"],
    ["privacy", "bg", "https://vesk.test/privacy-bg"],
    ["licenses", "bg", "https://vesk.test/licenses"],
  ] as const)("%s in %s opens %s", (doc, language, url) => {
    expect(legalAddress(doc, language)).toBe(url);
  });

  it("a press opens the page and counts it; a failure says so", async () => {
    const screen = profileScreen({ door: "about" });
    document.body.append(screen.node);
    const node = screen.node as HTMLElement;
    node.querySelector<HTMLElement>('[data-doc="terms"]')!.click();
    await until(() => opened.length === 1);
    expect(opened).toEqual(["https://vesk.test/terms"]);
    expect(named("legal_opened")).toEqual([{ doc: "terms", from: "about", build: "0.2.247+test", lang: "en" }]);
    openFails = true;
    node.querySelector<HTMLElement>("[data-setting=licences]")!.click();
    await until(() => reported("legal_open").length === 1);
    expect(reported("legal_open")[0]![2]).toEqual({ doc: "licenses", from: "about" });
    expect(node.querySelector(".set-state")?.textContent).toBe("The page did not open. Try again.");
    screen.stop?.();
  });
});
