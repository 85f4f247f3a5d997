// Calendars in jsdom: the administrator's consent link, the calendar door run through the desktop
// platform over the in-page fake back end with its claim against the fake account server, where
// an outcome goes, the settings section, and the calendar welcome on a fake clock with the gate
// before the list and the first recording's watcher.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CALENDAR_OFFERED_KEY, configureAccount, firstStepsNow, resetFirstSteps, takeFirstSteps } from "../main/account/index";
import { adminConsentUrl } from "../main/admin-consent";
import {
  calendarSection,
  calendarWelcome,
  calendarWelcomeGate,
  configureCalendar,
  connectCalendar,
  deliver,
  firstListVisitWaits,
  hasParked,
  resetCalendarRouting,
  setParkedListener,
  takeParked,
  watchFirstRecording,
  WELCOME_BUDGET_MS,
  type CalendarOutcome,
} from "../main/calendar/index";
import { closeSheet, configureKit } from "../main/kit/index";
import { recordingState } from "../main/shared/recording-state";
import { until } from "./fixtures/analytics";
import { doorPageEach } from "./fixtures/door-page";
import { FakeTimers } from "./fixtures/timers";
import { TEST_MICROSOFT_APP_ID } from "./harness/test-build";

const HOST = "https://login.microsoftonline.com";
const REBUILT = `${HOST}/contoso.onmicrosoft.com/adminconsent?client_id=${TEST_MICROSOFT_APP_ID}`;

const page = doorPageEach();
const { named } = page;
let clock: FakeTimers;
let canConnect: boolean;
let steps: { version: string; recorded: boolean } | null;
let recording: boolean;
let accountData: () => Promise<void>;
let planningResets: number;
let opened: string[];
let copied: string[];
const stops: (() => void)[] = [];
const query = (pairs: Record<string, string>) => new URLSearchParams(pairs).toString();

beforeEach(() => {
  clock = new FakeTimers();
  canConnect = true;
  steps = null;
  recording = false;
  accountData = () => Promise.resolve();
  planningResets = 0;
  opened = [];
  copied = [];
  const { platform, store, track, reportFailure } = page;
  configureKit({ track, reportFailure });
  configureCalendar({
    door: () => (canConnect ? platform.connect.bind(platform) : null),
    accountData: () => accountData(),
    firstSteps: () => steps,
    recording: () => recording,
    userId: () => page.store.currentUser()?.id ?? null,
    ownerOf: (meetingId) => page.store.ownerOf(meetingId),
    resetPlanning: () => void planningResets++,
    openExternal: async (url) => void opened.push(url),
    copy: async (text) => void copied.push(text),
    track,
    reportFailure,
    sinceLaunch: () => 12.3,
    timers: clock,
  });
  resetCalendarRouting();
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  closeSheet();
});

describe("the administrator's consent link", () => {
  it.each([
    ["the right host and path, with more parameters and a fragment", `${HOST}/contoso.onmicrosoft.com/adminconsent?client_id=x&redirect_uri=https://evil.example#top`, REBUILT],
    ["the host in capitals", "https://LOGIN.MicrosoftOnline.com/contoso.onmicrosoft.com/adminconsent", REBUILT],
    ["http", "http://login.microsoftonline.com/contoso.onmicrosoft.com/adminconsent", null],
    ["a user name and password before the host", "https://user:pw@login.microsoftonline.com/contoso.onmicrosoft.com/adminconsent", null],
    ["a user name alone", "https://admin@login.microsoftonline.com/contoso.onmicrosoft.com/adminconsent", null],
    ["the host as the start of another", "https://login.microsoftonline.com.evil.example/contoso/adminconsent", null],
    ["the host with a trailing dot", "https://login.microsoftonline.com./contoso/adminconsent", null],
    ["the host inside the path", "https://evil.example/login.microsoftonline.com/adminconsent", null],
    ["the host inside the query", "https://evil.example/?to=https://login.microsoftonline.com/t/adminconsent", null],
    ["another port", "https://login.microsoftonline.com:8443/contoso/adminconsent", null],
    ["two segments before adminconsent", `${HOST}/a/b/adminconsent`, null],
    ["a segment after adminconsent", `${HOST}/t/adminconsent/x`, null],
    ["no tenant", `${HOST}//adminconsent`, null],
    ["another path", `${HOST}/t/oauth2/authorize`, null],
    ["not an address", "login.microsoftonline.com/t/adminconsent", null],
    ["no text", undefined, null],
  ])("%s", (_name, raw, rebuilt) => {
    expect(adminConsentUrl(raw)).toBe(rebuilt);
  });

  it("is offered only when the service's application id was built in", () => {
    expect(adminConsentUrl(`${HOST}/t/adminconsent`, "")).toBeNull();
    expect(adminConsentUrl(`${HOST}/t/adminconsent`, "id with space")).toBe(`${HOST}/t/adminconsent?client_id=id%20with%20space`);
  });
});

describe("connecting a calendar", () => {
  function run(provider: string, how = "picker"): Promise<CalendarOutcome[]> {
    const outcomes: CalendarOutcome[] = [];
    let settled = 0;
    return connectCalendar({ provider, hint: "hint@x.example", how, door: "profile", onOutcome: (o) => void outcomes.push(o), onSettled: () => void settled++ }).then(() => {
      expect(settled).toBe(1);
      return outcomes;
    });
  }

  it.each<{ name: string; provider: string; door: { query: string } | { fail: string }; outcomes: CalendarOutcome[]; ended: Record<string, unknown>; reported: [string, Record<string, unknown>][] }>([
    {
      name: "an admin refusal keeps the rebuilt consent link",
      provider: "microsoft",
      door: { query: query({ calendar_error: "needs admin", calendar_error_kind: "admin", calendar_admin_url: `${HOST}/contoso.onmicrosoft.com/adminconsent?state=1` }) },
      outcomes: [{ refusal: { provider: "microsoft", kind: "admin", message: "needs admin", adminUrl: REBUILT } }],
      ended: { outcome: "refused", sheetMs: null, cause: null },
      reported: [],
    },
    {
      name: "a consent link on any other host is dropped",
      provider: "microsoft",
      door: { query: query({ calendar_error: "needs admin", calendar_error_kind: "admin", calendar_admin_url: "https://evil.example/contoso/adminconsent" }) },
      outcomes: [{ refusal: { provider: "microsoft", kind: "admin", message: "needs admin" } }],
      ended: { outcome: "refused" },
      reported: [],
    },
    {
      name: "an unknown refusal kind is another refusal",
      provider: "google",
      door: { query: query({ calendar_error: "scope missing", calendar_error_kind: "scope" }) },
      outcomes: [{ refusal: { provider: "google", kind: "other", message: "scope missing" } }],
      ended: { outcome: "refused" },
      reported: [],
    },
    {
      name: "an account without a claim",
      provider: "microsoft",
      door: { query: query({ calendar_account: "m@x.example" }) },
      outcomes: [{ error: "microsoft came back without anything to finish the connection with" }],
      ended: { outcome: "failed" },
      reported: [],
    },
    {
      name: "a return that says nothing",
      provider: "google",
      door: { query: "" },
      outcomes: [{ error: "google came back without saying what happened" }],
      ended: { outcome: "failed" },
      reported: [],
    },
    {
      name: "a claim the server refuses",
      provider: "google",
      door: { query: query({ calendar_claim: "gone-code" }) },
      outcomes: [{ error: "The calendar was not connected. Try again." }],
      ended: { outcome: "failed" },
      reported: [["calendar_claim", { provider: "google" }]],
    },
    {
      name: "a declined prompt is a dismissal with its time",
      provider: "google",
      door: { fail: "prompt-declined|ms=830" },
      outcomes: [],
      ended: { outcome: "dismissed", sheetMs: 830, cause: null, promptDeclined: true },
      reported: [],
    },
    {
      name: "a door superseded by a newer one is a dismissal",
      provider: "google",
      door: { fail: "canceled|why=superseded" },
      outcomes: [],
      ended: { outcome: "dismissed", sheetMs: null, promptDeclined: false },
      reported: [],
    },
    {
      name: "a window that did not open is worded for calendars and reported",
      provider: "microsoft",
      door: { fail: "sheet-failed|presented=no" },
      outcomes: [{ error: "The calendar window did not open. Try again." }],
      ended: { outcome: "failed" },
      reported: [["calendar_connect", { provider: "microsoft" }]],
    },
    {
      name: "the door's time-out says itself",
      provider: "microsoft",
      door: { fail: "connecting the calendar timed out — try again" },
      outcomes: [{ error: "connecting the calendar timed out — try again" }],
      ended: { outcome: "failed" },
      reported: [["calendar_connect", { provider: "microsoft" }]],
    },
  ])("$name", async ({ provider, door, outcomes, ended, reported }) => {
    page.backend.door("calendar_authorize", door);
    expect(await run(provider)).toEqual(outcomes);
    expect(named("calendar_connect_started")).toEqual([{ provider, guessed: false, how: "picker", door: "profile", sinceLaunch: 12.3 }]);
    expect(named("calendar_connect_ended")).toEqual([expect.objectContaining({ provider, door: "profile", how: "picker", sinceLaunch: 12.3, ...ended })]);
    expect(page.reported()).toEqual(reported);
    expect(page.backend.calls("calendar_authorize").map((c) => c.args)).toEqual([
      { apiBase: page.server.url, token: page.store.currentToken(), provider, hint: "hint@x.example", purpose: null, want: null },
    ]);
  });

  it("a claim the server takes connects the calendar of its answer", async () => {
    page.server.model.calendarClaims.set("good", { provider: "microsoft", account: "m@work.example" });
    page.backend.door("calendar_authorize", { query: "calendar_claim=good" });
    expect(await run("microsoft", "guess")).toEqual([{ connected: { provider: "microsoft", account: "m@work.example" } }]);
    expect(page.server.calls("POST /v1/calendars/claim")[0]!.json).toEqual({ code: "good" });
    expect(named("calendar_connect_started")[0]).toMatchObject({ guessed: true, how: "guess" });
    expect(named("calendar_connect_ended")[0]).toMatchObject({ outcome: "connected" });
  });
});

describe("where an outcome goes, and the settings page Calendar", () => {
  const said: [string, boolean][] = [];
  const say = (text: string, bad: boolean) => void said.push([text, bad]);

  beforeEach(() => {
    said.length = 0;
  });

  async function open(via?: string) {
    const part = calendarSection(say, { via });
    stops.push(part.stop);
    document.body.append(part.node);
    await until(() => part.node.dataset.load !== "pending");
    return part;
  }
  const rows = (node: HTMLElement) =>
    [...node.querySelectorAll<HTMLElement>(".cal-row, .cal-erase")].map((row) => [
      row.querySelector(".set-name")?.textContent,
      row.querySelector(".set-value")?.textContent ?? null,
      row.querySelector(".set-hint")?.textContent ?? null,
      row.querySelector("button")?.textContent,
    ]);
  const offers = (node: HTMLElement) => [...node.querySelectorAll<HTMLButtonElement>(".cal-offer")].map((b) => b.textContent);
  const offer = (node: HTMLElement, text: string) => [...node.querySelectorAll<HTMLButtonElement>(".cal-offer")].find((b) => b.textContent === text)!;

  it("an outcome finished while the settings are closed is kept, the settings told, and applied when the section opens", async () => {
    let told = 0;
    stops.push(setParkedListener(() => void told++));
    page.server.model.calendarClaims.set("late", { provider: "google", account: "g@x.example" });
    page.backend.door("calendar_authorize", { query: "calendar_claim=late" });
    await connectCalendar({ provider: "google", hint: null, how: "picker", door: "welcome", onOutcome: deliver });
    expect([told, hasParked()]).toEqual([1, true]);

    page.backend.door("calendar_authorize", { fail: "canceled|presented=yes" });
    const part = await open();
    expect(hasParked()).toBe(false);
    expect(said).toEqual([["Calendar connected: g@x.example", false]]);
    expect(planningResets).toBe(1);
    expect(rows(part.node)).toEqual([["Google Calendar", "g@x.example", null, "Remove"]]);
    // A connection started here after a kept outcome counts as coming back to it.
    offer(part.node, "Connect Outlook").click();
    await until(() => named("calendar_connect_ended").length === 2);
    expect(named("calendar_connect_started")[1]).toMatchObject({ door: "return", provider: "microsoft" });

    // With the section on show, an outcome is applied there and nothing is kept.
    deliver({ error: "Something broke" });
    expect(said.at(-1)).toEqual(["Something broke", true]);
    expect([told, hasParked()]).toEqual([1, false]);
  });

  it("rows, reconnect, the suggestions (e-mails compared ignoring case) and the erase row; listed once", async () => {
    page.server.model.addCalendar(page.me.id, "microsoft", "Work@Example.com");
    page.server.model.addCalendar(page.me.id, "google", "g@x.example", { read_state: "reconnect", scope_gap: true });
    Object.assign(page.server.model.addIdentity(page.me.id, "microsoft", "work@example.com"), { last_used_at: "2026-03-01T00:00:00Z" });
    Object.assign(page.server.model.addIdentity(page.me.id, "google", "old@x.example"), { last_used_at: "2026-01-01T00:00:00Z" });
    Object.assign(page.server.model.addIdentity(page.me.id, "google", "new@x.example"), { last_used_at: "2026-02-01T00:00:00Z" });
    const part = await open("list");
    expect(part.node.hidden).toBe(false);
    expect(rows(part.node)).toEqual([
      ["Outlook", "Work@Example.com", null, "Remove"],
      ["Google Calendar", "g@x.example", "Allow calendar access when you connect again", "Reconnect"],
      ["Google Calendar", "g@x.example", null, "Remove"],
    ]);
    expect(offers(part.node)).toEqual(["Connect Google Calendarnew@x.example", "Connect another accountGoogle Calendar", "Connect another accountOutlook"]);
    expect(named("calendars_listed")).toEqual([{ count: 2, providers: "google,microsoft", reconnect: 1 }]);

    let answer: (value: unknown) => void = () => {};
    page.backend.answer("calendar_authorize", () => new Promise((resolve) => (answer = resolve)));
    part.node.querySelector<HTMLButtonElement>(".cal-row[data-provider=google] button")!.click();
    await until(() => page.backend.calls("calendar_authorize").length === 1);
    expect(page.backend.calls("calendar_authorize")[0]!.args).toMatchObject({ provider: "google", hint: "g@x.example" });
    expect(named("calendar_connect_started")[0]).toMatchObject({ how: "again", door: "list" });
    expect(part.node.querySelector<HTMLButtonElement>(".cal-row[data-provider=google] button")!.disabled).toBe(true);
    answer({ query: "" });
    await until(() => !part.node.querySelector<HTMLButtonElement>(".cal-row[data-provider=google] button")!.disabled);
    await part.reload();
    expect(named("calendars_listed")).toHaveLength(1);
  });

  it("Remove asks, resets the planning, deletes, says what went and reloads; a refusal stays in the sheet", async () => {
    const outlook = page.server.model.addCalendar(page.me.id, "microsoft", "m@work.example");
    const part = await open();
    const removeButton = () => part.node.querySelector<HTMLButtonElement>(".cal-row button")!;
    const sheet = () => document.querySelector<HTMLElement>(".sheet-back:last-of-type")!;

    page.server.fault(`DELETE /v1/calendars/${outlook.id}`, { status: 500, json: { error: "the calendar service is down" } });
    removeButton().click();
    expect(sheet().querySelector(".sheet-ask")!.textContent).toBe("Remove access to m@work.example?");
    expect([...sheet().querySelectorAll(".sheet-stakes, .sheet-detail")].map((p) => p.textContent)).toEqual([
      "Its upcoming meetings disappear; your recordings stay.",
      "Access comes back when you connect the calendar again, with a fresh permission.",
    ]);
    sheet().querySelector<HTMLButtonElement>(".sheet-btn.plain")!.click();
    await until(() => sheet().querySelector(".sheet-error")!.textContent !== "");
    expect(sheet().querySelector(".sheet-error")!.textContent).toBe("the calendar service is down");
    expect(page.reported()).toEqual([["calendar_disconnect", { provider: "microsoft" }]]);

    sheet().querySelector<HTMLButtonElement>(".sheet-btn.plain")!.click();
    await until(() => rows(part.node).length === 0 && named("calendar_disconnected").length === 1);
    expect(planningResets).toBe(2);
    expect(named("calendar_disconnected")).toEqual([{ provider: "microsoft", revoked: true, events: 0 }]);
    expect(said).toEqual([["Calendar removed: Outlook", false]]);
    expect(page.server.model.calendars).toEqual([]);
  });

  it("an admin refusal shows the administrator's box: the link mailed with each part encoded, and copied", async () => {
    page.backend.door("calendar_authorize", {
      query: query({ calendar_error: "AADSTS90094", calendar_error_kind: "admin", calendar_admin_url: `${HOST}/contoso.onmicrosoft.com/adminconsent?client_id=x` }),
    });
    const part = await open();
    offer(part.node, "Connect Outlook").click();
    await until(() => part.node.querySelector(".admin-box") !== null);
    const box = part.node.querySelector<HTMLElement>(".admin-box")!;
    expect(box.querySelector(".calm-head")!.textContent).toBe("Your administrator has to approve Vesk");
    expect(box.querySelector(".copy-val")!.textContent).toBe(REBUILT);
    [...box.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Send the link by email")!.click();
    [...box.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Copy")!.click();
    await until(() => opened.length === 1 && copied.length === 1);
    const mail = new URL(opened[0]!);
    expect(opened[0]!.startsWith("mailto:?subject=Please%20approve%20Vesk%20for%20our%20calendars&body=")).toBe(true);
    expect(mail.searchParams.get("body")).toBe(`Hello, Vesk needs an administrator’s approval before it can read our calendars. You can approve it here: ${REBUILT}`);
    expect(copied).toEqual([REBUILT]);
    expect([named("calendar_admin_link_sent"), named("calendar_admin_link_copied")]).toEqual([[{ provider: "microsoft" }], [{ provider: "microsoft" }]]);

    // Starting another connection forgets the box.
    page.backend.door("calendar_authorize", { fail: "canceled|presented=yes" });
    offer(part.node, "Connect Google Calendar").click();
    expect(part.node.querySelector(".admin-box")).toBeNull();
  });

  it("a mail program that does not open says so and is reported", async () => {
    configureCalendar({ openExternal: async () => Promise.reject(new Error("no handler for mailto")) });
    deliver({ refusal: { provider: "microsoft", kind: "admin", message: "x", adminUrl: REBUILT } });
    const part = await open();
    part.node.querySelector<HTMLButtonElement>(".admin-box button")!.click();
    await until(() => part.node.querySelector(".admin-status")!.textContent !== "");
    expect(part.node.querySelector(".admin-status")!.textContent).toBe("Mail did not open.");
    expect(page.reported()).toEqual([["calendar_admin_link_send", { provider: "microsoft" }]]);
  });

  it.each([
    ["declined", { kind: "declined", message: "access_denied" }, ["Access was declined. Try again if you did not mean to.", true]],
    ["admin without a link", { kind: "admin", message: "Ask your IT" }, ["Ask your IT", true]],
  ] as const)("a %s refusal is said as an error", async (_name, refusal, line) => {
    deliver({ refusal: { provider: "microsoft", ...refusal } });
    const part = await open();
    expect(said).toEqual([line]);
    expect(part.node.querySelector(".admin-box")).toBeNull();
  });

  it("without a door and without calendars the section stays hidden; a failed load shows Retry", async () => {
    canConnect = false;
    const hidden = await open();
    expect(hidden.node.hidden).toBe(true);
    expect(page.server.calls("GET /v1/identities")).toHaveLength(0);

    canConnect = true;
    page.server.fault("GET /v1/calendars", { status: 500, json: { error: "down" } });
    const failing = await open();
    expect(failing.node.hidden).toBe(false);
    expect(failing.node.dataset.load).toBe("failed");
    failing.node.querySelector<HTMLButtonElement>(".load-failed button")!.click();
    await until(() => failing.node.dataset.load === "ok");
    expect(offers(failing.node)).toEqual(["Connect Google Calendar", "Connect Outlook"]);
  });
});

describe("the calendar welcome", () => {
  let done: number;

  beforeEach(() => {
    done = 0;
  });

  function show() {
    const screen = calendarWelcome(() => void done++);
    stops.push(screen.stop);
    document.body.append(screen.node);
    return screen;
  }
  const passed = () => named("calendar_welcome_passed");
  const buttons = (node: HTMLElement) => [...node.querySelectorAll<HTMLButtonElement>(".cal-offer")];
  const texts = (node: HTMLElement) => [...node.querySelectorAll<HTMLElement>(".cal-offer")].map((b) => [b.classList.contains("go") ? "primary" : "add", b.textContent]);
  const seen = (node: HTMLElement) => [".welcome-title", ".welcome-why", ".welcome-later"].map((s) => !node.querySelector<HTMLElement>(s)!.hidden);

  it.each<{ why: string; connected: number; given: () => void; reported?: string }>([
    { why: "no-link", connected: 0, given: () => void (canConnect = false) },
    { why: "failed", connected: 0, given: () => void page.server.fault("GET /v1/identities", { status: 500, json: { error: "down" } }), reported: "calendar_welcome" },
    { why: "record-first", connected: 1, given: () => ((steps = { version: "record-first", recorded: false }), void page.server.model.addCalendar(page.me.id, "google", "g@x.example")) },
    { why: "connected", connected: 2, given: () => (page.server.model.addCalendar(page.me.id, "google", "g@x.example"), void page.server.model.addCalendar(page.me.id, "microsoft", "m@x.example")) },
  ])("passes with $why", async ({ why, connected, given, reported }) => {
    given();
    const screen = show();
    await until(() => done === 1);
    expect(passed()).toEqual([{ why, connected }]);
    expect(seen(screen.node)).toEqual([false, false, false]);
    expect(page.reported()).toEqual(reported ? [[reported, { surface_screen: "welcome" }]] : []);
  });

  it("passes with slow when the calendars, the identities and the account data take longer than 6 s together", async () => {
    let known: () => void = () => {};
    accountData = () => new Promise((resolve) => (known = resolve));
    show();
    await until(() => page.server.calls("GET /v1/identities").length === 1);
    await new Promise((resolve) => setTimeout(resolve, 20));
    clock.advance(WELCOME_BUDGET_MS - 1);
    await Promise.resolve();
    expect(passed()).toEqual([]);
    clock.advance(1);
    await until(() => done === 1);
    expect(passed()).toEqual([{ why: "slow", connected: 0 }]);
    known();
  });

  it.each([
    {
      identities: [["microsoft", null], ["google", "pat@gmail.example"]] as const,
      offers: [["primary", "Connect Google Calendarpat@gmail.example"], ["add", "Connect another accountGoogle Calendar"], ["add", "Connect Outlook"]],
      guessed: true,
    },
    {
      identities: [["google", null], ["microsoft", "pat@work.example"]] as const,
      offers: [["primary", "Connect Outlookpat@work.example"], ["add", "Connect another accountOutlook"], ["add", "Connect Google Calendar"]],
      guessed: true,
    },
    { identities: [] as const, offers: [["add", "Connect Google Calendar"], ["add", "Connect Outlook"]], guessed: false },
  ])("offers guesses first: $identities", async ({ identities, offers, guessed }) => {
    for (const [provider, email] of identities) page.server.model.addIdentity(page.me.id, provider, email);
    const screen = show();
    await until(() => buttons(screen.node).length > 0);
    expect(texts(screen.node)).toEqual(offers);
    expect(seen(screen.node)).toEqual([true, true, true]);
    expect(screen.node.querySelector(".welcome-title")!.textContent).toBe("Connect your calendar");
    const providers = identities.map(([p]) => p).sort().join(",");
    expect(named("calendar_welcome_shown")).toEqual([{ offers: offers.length, guessed, providers, already_done: false }]);
  });

  it("an offer disables them all while it runs; an error shows, a connection finishes the welcome once", async () => {
    page.server.model.calendarClaims.set("c-1", { provider: "microsoft", account: "m@work.example" });
    page.backend.door("calendar_authorize", { fail: "sheet-died|presented=yes" }, { query: "calendar_claim=c-1" });
    const screen = show();
    await until(() => buttons(screen.node).length === 2);
    buttons(screen.node)[1]!.click();
    expect(buttons(screen.node).map((b) => b.disabled)).toEqual([true, true]);
    await until(() => !buttons(screen.node)[0]!.disabled);
    const line = screen.node.querySelector<HTMLElement>(".welcome-state")!;
    expect([line.textContent, line.classList.contains("bad"), line.hidden]).toEqual(["The calendar window closed by itself. Try again.", true, false]);

    buttons(screen.node)[1]!.click();
    expect(line.hidden).toBe(true);
    await until(() => done === 1);
    expect(named("calendar_connect_started").map((p) => p!.door)).toEqual(["welcome", "welcome"]);
    expect(planningResets).toBe(1);
    screen.node.querySelector<HTMLButtonElement>(".welcome-later")!.click();
    await Promise.resolve();
    expect(done).toBe(1);
    expect(hasParked()).toBe(false);
  });

  it("an admin refusal puts the administrator's box in the offers' place", async () => {
    page.backend.door("calendar_authorize", { query: query({ calendar_error: "x", calendar_error_kind: "admin", calendar_admin_url: `${HOST}/contoso.onmicrosoft.com/adminconsent` }) });
    const screen = show();
    await until(() => buttons(screen.node).length === 2);
    buttons(screen.node)[1]!.click();
    await until(() => screen.node.querySelector(".admin-box") !== null);
    expect(buttons(screen.node)).toEqual([]);
    expect(screen.node.querySelector(".admin-box .copy-val")!.textContent).toBe(REBUILT);
  });

  it("a connection that comes back after the user left goes to the calendar settings", async () => {
    page.server.model.calendarClaims.set("c-2", { provider: "google", account: "g@x.example" });
    let answer: (value: unknown) => void = () => {};
    page.backend.answer("calendar_authorize", () => new Promise((resolve) => (answer = resolve)));
    let told = 0;
    stops.push(setParkedListener(() => void told++));
    const screen = show();
    await until(() => buttons(screen.node).length === 2);
    buttons(screen.node)[0]!.click();
    await until(() => page.backend.calls("calendar_authorize").length === 1);
    screen.stop();
    screen.node.remove();
    answer({ query: "calendar_claim=c-2" });
    await until(() => hasParked());
    expect(told).toBe(1);
    expect(takeParked()).toEqual({ connected: { provider: "google", account: "g@x.example" } });
    expect(done).toBe(0);
  });

  it("Later skips it; finishing happens only while it is in the page and someone is signed in", async () => {
    const screen = show();
    await until(() => buttons(screen.node).length === 2);
    screen.node.querySelector<HTMLButtonElement>(".welcome-later")!.click();
    screen.node.querySelector<HTMLButtonElement>(".welcome-later")!.click();
    expect(done).toBe(0);
    await Promise.resolve();
    expect(done).toBe(1);
    expect(named("calendar_welcome_skipped")).toHaveLength(1);

    canConnect = false;
    const gone = show();
    gone.node.remove();
    await new Promise((resolve) => setTimeout(resolve, 10));
    page.store.signOut();
    const signedOut = show();
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(signedOut.node.isConnected).toBe(true);
    expect(done).toBe(1);
  });
});

describe("the welcome's gate, the first visit and the first recording", () => {
  const key = () => CALENDAR_OFFERED_KEY + page.me.id;

  beforeEach(() => {
    resetFirstSteps();
    configureAccount({ storage: () => localStorage, now: () => Date.parse("2026-03-04T10:00:00Z"), reportFailure: page.reportFailure });
  });

  it.each([
    { name: "record-first, recorded", steps: { version: "record-first", recorded: true }, open: true },
    { name: "record-first, not recorded", steps: { version: "record-first", recorded: false }, open: false },
    { name: "calendar-first", steps: { version: "calendar-first", recorded: true }, open: false },
    { name: "no first steps", steps: null, open: false },
    { name: "a recording running", steps: { version: "record-first", recorded: true }, running: true, open: false },
    { name: "the mark already set", steps: { version: "record-first", recorded: true }, marked: true, open: false },
  ])("$name → $open", ({ steps: given, running, marked, open }) => {
    takeFirstSteps(given);
    recording = running === true;
    if (marked) localStorage.setItem(key(), "2026-01-01T00:00:00.000Z");
    expect(calendarWelcomeGate(page.me.id)).toBe(open);
    expect(localStorage.getItem(key())).toBe(open ? "2026-03-04T10:00:00.000Z" : marked ? "2026-01-01T00:00:00.000Z" : null);
  });

  it("is true once per user: the mark holds even when the welcome is left with Later", async () => {
    takeFirstSteps({ version: "record-first", recorded: true });
    expect(calendarWelcomeGate(page.me.id)).toBe(true);
    const screen = calendarWelcome(() => {});
    stops.push(screen.stop);
    document.body.append(screen.node);
    await until(() => screen.node.querySelectorAll(".cal-offer").length > 0);
    screen.node.querySelector<HTMLButtonElement>(".welcome-later")!.click();
    expect(calendarWelcomeGate(page.me.id)).toBe(false);
    expect(calendarWelcomeGate("another-user")).toBe(true);
  });

  it("is false when the mark cannot be written", () => {
    takeFirstSteps({ version: "record-first", recorded: true });
    configureAccount({
      storage: () => ({ getItem: () => null, setItem: () => { throw new DOMException("full", "QuotaExceededError"); }, removeItem: () => {} }),
    });
    expect(calendarWelcomeGate(page.me.id)).toBe(false);
    expect(page.reports.map(([kind]) => kind)).toEqual(["first_steps"]);
  });

  it("the first list visit waits at most 6 s for the account data, then waits for a first recording or a running one", async () => {
    accountData = () => new Promise(() => {});
    steps = { version: "record-first", recorded: false };
    const waits = firstListVisitWaits();
    clock.advance(WELCOME_BUDGET_MS);
    expect(await waits).toBe(true);
    accountData = () => Promise.resolve();
    steps = { version: "record-first", recorded: true };
    expect(await firstListVisitWaits()).toBe(false);
    recording = true;
    expect(await firstListVisitWaits()).toBe(true);
  });

  it("a recording of the signed-in user that has written a second marks the first steps recorded", () => {
    takeFirstSteps({ version: "record-first", recorded: false });
    page.store.rememberOwner("meeting-other", "usr_someone_else");
    page.store.rememberOwner("meeting-mine", page.me.id);
    stops.push(watchFirstRecording(), () => recordingState.publish(null));
    const publish = (meetingId: string, writtenSec: number) => recordingState.publish({ writtenSec, state: "recording", eventKey: null, meetingId, held: false, allDay: false });
    publish("meeting-mine", 0);
    publish("meeting-other", 5);
    expect(firstStepsNow()).toEqual({ version: "record-first", recorded: false });
    publish("meeting-mine", 1);
    expect(firstStepsNow()).toEqual({ version: "record-first", recorded: true });
  });
});
