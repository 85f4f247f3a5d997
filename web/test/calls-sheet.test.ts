// The call sheet, the call screen, phone numbers and the incoming-call ring, against the fake
// account server over real HTTP (placed calls walk scripted statuses) and the fake calling kit;
// the screens' timers run on a fake clock.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import {
  CallingLine,
  POLL_MS,
  RING_EVERY_MS,
  closeCallScreen,
  callButton,
  callSheetOpen,
  callsSetting,
  closeCallSheet,
  openCallSheet,
  codeAccepted,
  configureCalls,
  contactByPrefix,
  dialable,
  filterContacts,
  formatNumber,
  installIncomingRing,
  openRecorderCard,
  placeCall,
  sameNumber,
  showCallSheet,
  talkWords,
  typeKey,
  type AudioLike,
  type CallRecord,
  type CallingKit,
  type Contact,
  type NotificationLike,
  type RingLine,
} from "../main/calls/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { CallsModel } from "./harness/calls-model";
import { FakeCall, FakeKitClient, fakeKit } from "./fixtures/fake-kit";
import { FakeTimers } from "./fixtures/timers";

const server = new FakeAccountServer();
let model: CallsModel;
let timers: FakeTimers;
let line: CallingLine;
let events: Record<string, unknown>[];
let reports: { kind: string; text: string; props: Record<string, unknown> }[];
let opened: string[];
let went: string[];
let account: { calls: boolean; phoneNumber: string | undefined; callsButton: boolean | undefined };
let recording: boolean;
let accountWatchers: (() => void)[];
const nav = { toList: () => void went.push("list"), toDetail: (id: string) => void went.push(`meeting ${id}`) };

beforeAll(async () => {
  await server.start();
});
afterAll(async () => {
  await server.stop();
});

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 4000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const textOf = (selector: string) => q(selector)?.textContent ?? null;
const tracked = (event: string) => events.filter((e) => e.event === event);
const click = (selector: string) => q<HTMLButtonElement>(selector)!.click();
// A closing sheet stays a moment for its transition: the newest one is the last.
const last = <T extends Element = HTMLElement>(selector: string) => [...document.querySelectorAll<T>(selector)].at(-1)!;
const lastText = (selector: string) => [...document.querySelectorAll(selector)].at(-1)?.textContent ?? null;

beforeEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
  FakeKitClient.reset();
  server.requests.length = 0;
  model = new CallsModel().install(server);
  server.route("POST /v1/me/phone/login", () => ({ json: { token: "tlx_login_sheet_0011", expiresAt: new Date(timers.now() + 7_200_000).toISOString() } }));
  timers = new FakeTimers();
  events = [];
  reports = [];
  opened = [];
  went = [];
  account = { calls: true, phoneNumber: undefined, callsButton: true };
  recording = false;
  accountWatchers = [];
  const session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  session.adoptSession({ token: "tok_call_sheet_0123456789", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  line = new CallingLine({
    surface: () => "windows",
    request: (path, init) => apiRequest(path, init),
    loadKit: () => Promise.resolve(fakeKit as unknown as CallingKit),
    track: (event, props) => void events.push({ event, ...props }),
    reportFailure: () => "",
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    recording: () => false,
    document: () => document,
    micAllowed: async () => true,
  });
  configureCalls({
    track: (event, props) => void events.push({ event, ...props }),
    reportFailure: (kind, error, props) => {
      reports.push({ kind, text: error instanceof Error ? error.message : String(error), props: props ?? {} });
      return "";
    },
    timers,
    provider: () => (line.isWanted() ? line.provider : null),
    applyPhone: (settings) => line.applyPhone(settings),
    openExternal: async (url) => void opened.push(url),
    wide: () => false,
    surface: () => "windows",
    hostCalls: () => false,
    contacts: null,
    account: () => account,
    refreshAccount: async () => void events.push({ event: "account_refreshed" }),
    watchAccount: (watcher) => (accountWatchers.push(watcher), () => {}),
    recording: () => recording,
    watchRecording: () => () => {},
  });
});

afterEach(() => {
  closeCallScreen();
  closeCallSheet();
  line.teardown();
});

describe("phone numbers", () => {
  it("dialable: trimmed, starting with +, ( or a digit, only digits, spaces, brackets, dots and hyphens, at least 7 digits", () => {
    const cases: [string, string | null][] = [
      [" +1 512 555 0142 ", "+1 512 555 0142"],
      ["(512) 555-0142", "(512) 555-0142"],
      ["512.555.0142", "512.555.0142"],
      ["5550142", "5550142"],
      ["555 014", null],
      ["1+5125550142", null],
      ["+1 512 555 0142 x2", null],
      ["Maria", null],
      ["-5125550142", null],
      ["", null],
    ];
    for (const [given, wanted] of cases) expect([given, dialable(given)]).toEqual([given, wanted]);
  });

  it("formatNumber shows only +1 with exactly ten digits in groups", () => {
    expect(formatNumber("+15125550142")).toBe("+1 512 555 0142");
    expect(formatNumber("+1512555014")).toBe("+1512555014");
    expect(formatNumber("+442079460000")).toBe("+442079460000");
    expect(formatNumber("+151255501423")).toBe("+151255501423");
  });

  it("sameNumber: equal digits, or the shorter one without leading zeros has 9+ digits and ends the longer", () => {
    const cases: [string, string, boolean][] = [
      ["+1 512 555 0142", "512-555-0142", true],
      ["555 0142", "1 555 0142", false],
      ["0044 20 7946 0000", "+44 20 7946 0000", true],
      ["512 555 0142", "612 555 0142", false],
      ["555 0142", "555-0142", true],
      ["", "", false],
      ["+", "+", false],
    ];
    for (const [a, b, same] of cases) expect([a, b, sameNumber(a, b)]).toEqual([a, b, same]);
  });

  it("the keypad ignores a + after a digit and a 21st character", () => {
    expect(typeKey("", "+")).toBe("+");
    expect(typeKey("5", "+")).toBe("5");
    expect(typeKey("+1", "#")).toBe("+1#");
    const twenty = "12345678901234567890";
    expect(typeKey(twenty, "1")).toBe(twenty);
    expect(typeKey("1", "a")).toBe("1");
  });

  it("the contacts filter matches word starts, or three digits inside a phone; the prefix lookup drops leading zeros", () => {
    const contacts: Contact[] = [
      { name: "Maria Lopez", phones: [{ label: "mobile", number: "+1 512 555 0142" }] },
      { name: "Ole Ås", phones: [{ label: "work", number: "5125550199" }] },
    ];
    const names = (query: string) => filterContacts(contacts, query).map((c) => c.name);
    expect(names("ma")).toEqual(["Maria Lopez"]);
    expect(names("LO")).toEqual(["Maria Lopez"]);
    expect(names("ria")).toEqual([]);
    expect(names("maria lo")).toEqual(["Maria Lopez"]);
    expect(names("ås")).toEqual(["Ole Ås"]);
    expect(names("5125550")).toEqual(["Maria Lopez", "Ole Ås"]);
    expect(names("51")).toEqual([]);
    expect(names("  ")).toEqual(["Maria Lopez", "Ole Ås"]);
    expect(contactByPrefix(contacts, "05125")).toBe("Ole Ås");
    expect(contactByPrefix(contacts, "+1512")).toBe("Maria Lopez");
    expect(contactByPrefix(contacts, "51")).toBeNull();
  });

  it("a recent call's talk time: at least 1 sec, minutes rounded, No answer when it never connected", () => {
    const at = "2026-03-04T10:00:00Z";
    expect(talkWords({ status: "filed", connectedAt: at, talkSec: 45 })).toBe("45 sec");
    expect(talkWords({ status: "filed", connectedAt: at, talkSec: 0 })).toBe("1 sec");
    expect(talkWords({ status: "filed", connectedAt: at, talkSec: 150 })).toBe("3 min");
    expect(talkWords({ status: "ended" })).toBe("No answer");
    expect(talkWords({ status: "ringing_them" })).toBeNull();
  });

  it("a texted code is 4 to 8 digits once its spaces are out, in at most 10 characters", () => {
    const cases: [string, boolean][] = [["123 456", true], ["12 3", false], ["1234", true], ["12345678", true], ["123456789", false], ["12a456", false], ["1 2 3 4 5 6", false]];
    for (const [code, ok] of cases) expect([code, codeAccepted(code)]).toEqual([code, ok]);
  });
});

async function screenSays(text: string): Promise<void> {
  await until(() => textOf(".call-state") === text, `the state line "${text}" (it says "${textOf(".call-state")}")`);
}

describe("the call screen", () => {
  it("polls one request at a time every 1.5 s until final, then offers Done and, after missed, Try again", async () => {
    model.script = ["ringing_them", "missed"];
    placeCall("+15125550142", "Maria", nav, "phone");
    await screenSays("Ringing your phone…");
    expect(textOf(".call-hint")).toBe("Answer it — then Vesk rings Maria.");
    expect(textOf(".call-end")).toBe("Cancel");
    expect(server.calls("POST /v1/calls")[0]!.json).toEqual({ to: "+15125550142", name: "Maria", ring: "phone" });
    expect(tracked("call_app")).toEqual([{ event: "call_app", action: "placed", ring: "phone", fell_back: false, call_id: "call-1", status: "ringing_you" }]);

    // The poll's answer hangs: no second request goes out however long it takes.
    server.fault("GET /v1/calls/:id", { hang: true });
    timers.advance(POLL_MS - 1);
    expect(server.calls("GET /v1/calls/call-1")).toHaveLength(0);
    timers.advance(1);
    await until(() => server.calls("GET /v1/calls/call-1").length === 1, "the first poll");
    timers.advance(POLL_MS * 4);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(server.calls("GET /v1/calls/call-1")).toHaveLength(1);
    server.release();
    await screenSays("Ringing Maria…");
    await until(() => timers.pendingTimeouts().includes(POLL_MS), "the next poll");
    timers.advance(POLL_MS);
    await screenSays("You didn’t answer your phone, so Vesk didn’t ring Maria.");
    expect(tracked("call_screen")).toEqual([
      { event: "call_screen", action: "state", status: "ringing_them", call_id: "call-1" },
      { event: "call_screen", action: "state", status: "missed", call_id: "call-1" },
    ]);
    expect(textOf(".call-end")).toBe("Done");
    expect(q<HTMLButtonElement>(".call-again")!.hidden).toBe(false);
    expect(q(".call-from")!.hidden).toBe(true);
    const polls = server.calls("GET /v1/calls/call-1").length;
    timers.advance(POLL_MS * 3);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(server.calls("GET /v1/calls/call-1")).toHaveLength(polls);

    click(".call-again");
    await until(() => server.calls("POST /v1/calls").length === 2, "the new call");
    expect(document.querySelectorAll(".call-screen")).toHaveLength(1);
    click(".call-back");
    expect(went).toEqual(["list"]);
    expect(q(".call-screen")).toBeNull();
  });

  it("words each status of a phone-mode call and ends it with DELETE", async () => {
    model.stepOnRead = false;
    model.phone.shows = "own";
    model.phone.own = "+15125550199";
    placeCall("+15125550142", "", nav, "phone");
    await screenSays("Ringing your phone…");
    expect(textOf(".call-name")).toBe("+1 512 555 0142");
    expect(q(".call-number")!.hidden).toBe(true);
    expect(textOf(".call-from")).toBe("Calling from your own number, +1 512 555 0199.");
    expect(q(".call-hint")!.classList.contains("loud")).toBe(true);
    model.advance("call-1");
    timers.advance(POLL_MS);
    await screenSays("Ringing +1 512 555 0142…");
    expect(textOf(".call-hint")).toBe("Talk on your phone once they pick up.");
    model.advance("call-1");
    timers.advance(POLL_MS);
    await until(() => textOf(".call-end") === "End call", "the connected call");
    expect(textOf(".call-hint")).toBe("Talk on your phone as usual. When you hang up, the recording becomes a meeting here.");
    expect(q(".call-live")!.hidden).toBe(false);
    expect(q(".call-clock")!.hidden).toBe(false);
    expect(q(".call-controls")!.hidden).toBe(true);
    click(".call-end");
    await screenSays("The call was cancelled.");
    expect(server.calls("DELETE /v1/calls/call-1")).toHaveLength(1);
    expect(textOf(".call-end")).toBe("Done");
    click(".call-end");
    expect(went).toEqual(["list"]);
  });

  it("closing the screen while POST /v1/calls runs cancels the new call on the server", async () => {
    server.fault("POST /v1/calls", { delayMs: 100 });
    placeCall("+15125550142", "Maria", nav, "phone");
    await until(() => server.calls("POST /v1/calls").length === 1, "the POST");
    closeCallScreen();
    await until(() => server.calls("DELETE /v1/calls/call-1").length === 1, "the DELETE");
    expect(q(".call-screen")).toBeNull();
    expect(tracked("call_app")).toEqual([]);
  });

  it("a refused POST whose detail holds a call shows that call; another refusal shows a failed call", async () => {
    server.fault("POST /v1/calls", { status: 409, json: { error: "a call is under way", call: { id: "call-held", status: "connected", to: "+15125550142", name: "Maria", connectedAt: new Date(timers.now() - 65_000).toISOString() } } });
    server.route("GET /v1/calls/call-held", { json: { call: { id: "call-held", status: "connected" } } });
    placeCall("+15125550142", "Maria", nav, "phone");
    await until(() => textOf(".call-end") === "End call", "the held call");
    expect(textOf(".call-clock")).toBe("01:05");
    timers.advance(1000);
    expect(textOf(".call-clock")).toBe("01:06");
    closeCallScreen();

    server.fault("POST /v1/calls", { status: 500, json: { error: "the exchange is down" } });
    placeCall("+15125550142", "Maria", nav, "phone");
    await screenSays("The call didn’t go through: the exchange is down");
    expect(reports.map((r) => r.kind)).toEqual(["call_place"]);
    expect(q<HTMLButtonElement>(".call-again")!.hidden).toBe(false);
    expect(textOf(".call-end")).toBe("Done");
  });

  it("in the app: a ready provider is told the placed call and answers its invitation; an answer that rang the phone hangs it up", async () => {
    model.phone.callsVia = "app";
    line.applyPhone({ callsVia: "app" });
    await until(() => line.currentClient() !== null, "the signed-in line");
    const client = FakeKitClient.last();
    placeCall("+15125550142", "Maria", nav, "app");
    await screenSays("Connecting…");
    expect(server.calls("POST /v1/calls")[0]!.json).toMatchObject({ ring: "app" });
    const invitation = new FakeCall("sdk-1", { "X-Vesk-Call": "call-1" });
    client.update(invitation);
    expect(invitation.answers).toBe(1);
    expect(q(".call-back")!.hidden).toBe(true);
    invitation.state = "hangup";
    client.update(invitation);
    closeCallScreen();

    model.ring = "phone";
    placeCall("+15125550142", "Maria", nav, "app");
    await screenSays("Ringing your phone…");
    expect(tracked("call_app").filter((e) => e.action === "placed").at(-1)).toMatchObject({ ring: "app", fell_back: false, call_id: "call-2" });
    // The provider was hung up: the call's invitation now finds the line unarmed.
    const late = new FakeCall("sdk-2", { "X-Vesk-Call": "call-2" });
    client.update(late);
    expect(late.answers).toBe(0);
    expect(late.hangups).toBe(1);
    expect(tracked("call_app").at(-1)).toMatchObject({ action: "refused_invite", why: "not_armed", call_id: "call-2" });
  });
});

describe("the call sheet", () => {
  it("opens on Recent with its three tabs, words the recent rows, and calls nothing before the phone settings", async () => {
    model.recent = [
      { id: "c1", status: "filed", to: "+15125550142", name: "Maria Lopez", connectedAt: "2026-03-01T10:00:00Z", talkSec: 45, createdAt: "2026-03-01T10:00:00Z", meetingId: "m-1" },
      { id: "c2", status: "ended", to: "+15125550177", createdAt: "2026-03-02T10:00:00Z" },
      { id: "c3", status: "ringing_them", to: "+15125550188", createdAt: "2026-03-04T09:59:00Z" },
    ];
    server.fault("GET /v1/me/phone", { delayMs: 150 });
    showCallSheet(nav);
    expect(textOf(".call-sheet h2")).toContain("Call someone");
    expect([...document.querySelectorAll(".call-tab")].map((b) => b.textContent)).toEqual(["Recent", "Contacts", "Keypad"]);
    expect(q(".call-recent")!.hidden).toBe(false);
    await until(() => document.querySelectorAll(".call-recent .call-row").length === 3, "the recent rows");
    const rows = [...document.querySelectorAll<HTMLElement>(".call-recent .call-row")];
    expect(rows.map((r) => r.querySelector(".call-row-name")!.textContent)).toEqual(["Maria Lopez", "+1 512 555 0177", "+1 512 555 0188"]);
    expect(rows[0]!.querySelector(".call-row-line")!.textContent).toMatch(/ · 45 sec$/);
    expect(rows[1]!.querySelector(".call-row-line")!.textContent).toMatch(/ · No answer$/);
    // Nothing is callable until the phone settings arrive; a live call's row stays disabled.
    expect(rows[0]!.querySelector<HTMLButtonElement>(".call-row-main")!.disabled).toBe(true);
    await until(() => !q<HTMLButtonElement>(".call-recent .call-row-main")!.disabled, "the phone settings");
    expect(document.querySelectorAll<HTMLButtonElement>(".call-recent .call-row-main")[2]!.disabled).toBe(true);
    expect(tracked("call_sheet")).toEqual(
      expect.arrayContaining([
        { event: "call_sheet", action: "shown", contacts_granted: false, contacts: 0, host_has_contacts: false },
        { event: "call_sheet", action: "recent", calls: 3 },
      ]),
    );
    expect(tracked("own_number")).toEqual([{ event: "own_number", action: "prompt_shown" }]);
    click(".call-row-info");
    expect(went).toEqual(["meeting m-1"]);
    expect(tracked("call_sheet").at(-1)).toEqual({ event: "call_sheet", action: "opened_meeting" });
  });

  it("with no recent calls it moves to Contacts; ten digits show the typed row first, then matching phones", async () => {
    model.recent = [];
    showCallSheet(nav);
    await until(() => q(".call-contacts")!.hidden === false, "the contacts tab");
    expect(document.activeElement).toBe(q(".call-search"));
    expect(textOf(".call-contacts .call-none")).toBe("Vesk can’t see your contacts — allow them in Settings → Vesk → Contacts, or type a number.");
    closeCallSheet();
    timers.advance(400);
    expect(q(".call-sheet")).toBeNull();

    model.recent = [{ id: "c1", status: "filed", to: "+15125550142", name: "Maria Lopez", connectedAt: "2026-03-01T10:00:00Z", talkSec: 150 }];
    showCallSheet(nav);
    await until(() => document.querySelectorAll(".call-recent .call-row").length === 1, "the recent row");
    click("#call-tab-contacts");
    const search = q<HTMLInputElement>(".call-search")!;
    search.value = "5125550142";
    search.dispatchEvent(new Event("input"));
    const rows = [...document.querySelectorAll(".call-contact-list .call-row")].map((r) => r.textContent);
    expect(rows).toEqual(["Call 5125550142", "Maria Lopez+1 512 555 0142Call ›"]);
    search.value = "zed";
    search.dispatchEvent(new Event("input"));
    expect(document.querySelectorAll(".call-contact-list .call-row")).toHaveLength(0);
  });

  it("the keypad types from the keyboard, holds 0 for +, names the contact, and calls with the ring mode", async () => {
    model.recent = [{ id: "c1", status: "filed", to: "+15125550142", name: "Maria", connectedAt: "2026-03-01T10:00:00Z", talkSec: 10 }];
    showCallSheet(nav);
    await until(() => document.querySelectorAll(".call-recent .call-row").length === 1, "the recent row");
    await until(() => server.calls("GET /v1/me/phone").length === 1 && q(".call-via") !== null, "the phone settings");
    click("#call-tab-keypad");
    const press = (key: string) => document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    const zero = q<HTMLButtonElement>('.key[data-key="0"]')!;
    zero.dispatchEvent(new Event("pointerdown"));
    timers.advance(500);
    zero.dispatchEvent(new Event("pointerup"));
    zero.click();
    expect(textOf(".call-typed-number")).toBe("+");
    for (const key of "15125550142+") press(key);
    expect(textOf(".call-typed-number")).toBe("+15125550142");
    expect(textOf(".call-keypad-name")).toBe("Maria");
    expect(q<HTMLButtonElement>(".call-dial")!.disabled).toBe(false);
    press("Backspace");
    expect(textOf(".call-typed-number")).toBe("+1512555014");
    press("2");
    press("Enter");
    expect(callSheetOpen()).toBe(false);
    expect(tracked("call_sheet").at(-1)).toEqual({ event: "call_sheet", action: "picked", tab: "keypad", from_contacts: false, contacts: 1 });
    await screenSays("Ringing your phone…");
    expect(server.calls("POST /v1/calls")[0]!.json).toEqual({ to: "+15125550142", name: "Maria", ring: "phone" });
  });

  it("the ring mode and the announcement go to PUT /v1/me/phone; only the confirmed warning turns the message off", async () => {
    model.recent = [];
    showCallSheet(nav);
    await until(() => q(".call-via") !== null, "the phone settings");
    expect(textOf(".call-via-says")).toBe("Vesk rings your mobile first. Calls to your Vesk number go there.");
    click('.call-via [data-via="app"]');
    await until(() => textOf(".call-via-says") === "You talk through the app. Calls to your Vesk number ring here too.", "the app mode");
    expect(server.calls("PUT /v1/me/phone").map((r) => r.json)).toEqual([{ callsVia: "app" }]);
    expect(line.isWanted()).toBe(true);
    expect(tracked("call_sheet").at(-1)).toEqual({ event: "call_sheet", action: "via", via: "app" });

    click(".call-announce .switch");
    await until(() => q(".sheet:not(.call-sheet)") !== null, "the warning");
    expect(textOf(".sheet:not(.call-sheet) .sheet-ask")).toBe("Then it is on you to tell them.");
    click(".sheet:not(.call-sheet) .sheet-btn.cancel");
    expect(server.calls("PUT /v1/me/phone")).toHaveLength(1);
    await new Promise((resolve) => setTimeout(resolve, 450));
    click(".call-announce .switch");
    await until(() => q(".sheet:not(.call-sheet) .sheet-btn.danger") !== null, "the warning again");
    expect(textOf(".sheet:not(.call-sheet) .sheet-btn.danger")).toBe("I understand — turn it off");
    click(".sheet:not(.call-sheet) .sheet-btn.danger");
    await until(() => server.calls("PUT /v1/me/phone").length === 2, "the announce change");
    expect(server.calls("PUT /v1/me/phone")[1]!.json).toEqual({ announce: false });
  });

  it("confirms the own number: a wrong code says so, the field takes 4 to 8 digits", async () => {
    model.recent = [];
    model.code = "999999";
    showCallSheet(nav);
    await until(() => q(".own-card") !== null, "the own-number card");
    click(".own-card .own-go");
    await until(() => q(".sheet:not(.call-sheet) .sheet-input") !== null, "the proof sheet");
    expect(q<HTMLInputElement>(".sheet-input")!.value).toBe("+1 512 555 0199");
    expect(q<HTMLInputElement>(".sheet-input")!.maxLength).toBe(24);
    click(".sheet:not(.call-sheet) .sheet-btn.plain");
    await until(() => textOf(".sheet:not(.call-sheet) .sheet-detail") === "We texted a code to +1 512 555 0199.", "the code sheet");
    expect(server.calls("POST /v1/me/phone/proof")[0]!.json).toEqual({ number: "+1 512 555 0199" });
    const field = q<HTMLInputElement>(".sheet:not(.call-sheet) .sheet-input")!;
    const confirm = q<HTMLButtonElement>(".sheet:not(.call-sheet) .sheet-btn.plain")!;
    field.value = "12 3";
    field.dispatchEvent(new Event("input"));
    expect(confirm.disabled).toBe(true);
    field.value = "123 456";
    field.dispatchEvent(new Event("input"));
    expect(confirm.disabled).toBe(false);
    confirm.click();
    await until(() => textOf(".sheet:not(.call-sheet) .sheet-error") !== "", "the refusal");
    expect(textOf(".sheet:not(.call-sheet) .sheet-error")).toBe("That code isn\u2019t right. Check the text message and try again.");
    expect(server.calls("POST /v1/me/phone/proof/code")[0]!.json).toEqual({ code: "123456" });
    expect(tracked("own_number").map((e) => e.action)).toEqual(["prompt_shown", "prompt_pressed", "proof_opened", "code_sent", "code_refused"]);
  });
});

describe("the call button, the Labs switch and the service number", () => {
  it("shows while calls are usable, the button is on and nothing records; pressing it opens the sheet", async () => {
    const head = document.body.appendChild(document.createElement("span"));
    const stop = callButton(head, nav);
    const tell = () => accountWatchers.forEach((w) => w());
    expect(head.querySelector(".icon-btn.call-btn")?.getAttribute("aria-label")).toBe("Call");
    const cases: [Partial<typeof account>, boolean, boolean][] = [
      [{ calls: true, callsButton: false }, false, false],
      [{ calls: false, phoneNumber: undefined, callsButton: true }, false, false],
      [{ calls: false, phoneNumber: "offered", callsButton: true }, false, true],
      [{ calls: true, callsButton: true }, true, false],
      [{ calls: true, callsButton: true }, false, true],
    ];
    for (const [fields, records, shows] of cases) {
      account = { calls: false, phoneNumber: undefined, callsButton: undefined, ...fields };
      recording = records;
      tell();
      expect([fields, records, head.querySelector(".call-btn") !== null]).toEqual([fields, records, shows]);
    }
    head.querySelector<HTMLButtonElement>(".call-btn")!.click();
    expect(tracked("call_sheet")[0]).toEqual({ event: "call_sheet", action: "door", from: "home", wide: false });
    await until(() => callSheetOpen(), "the sheet");
    stop();
    expect(head.querySelector(".call-btn")).toBeNull();
  });

  it("the Labs switch puts the button through PUT /v1/me/calls-button and says where it is", async () => {
    account.callsButton = false;
    server.route("PUT /v1/me/calls-button", (request) => ({ json: { on: (request.json as { on: boolean }).on } }));
    const group = document.body.appendChild(callsSetting("app"));
    expect(group.querySelector(".set-cap")!.textContent).toBe("Labs");
    expect(group.querySelector(".call-labs-says")!.textContent).toBe("Switch it on for a call button on the main screen.");
    group.querySelector<HTMLButtonElement>(".switch")!.click();
    await until(() => server.calls("PUT /v1/me/calls-button").length === 1, "the PUT");
    expect(server.calls("PUT /v1/me/calls-button")[0]!.json).toEqual({ on: true });
    expect(tracked("calls_button")).toEqual([{ event: "calls_button", on: true, from: "settings", wide: false }]);
  });

  it("an account offered a number confirms its mobile, then sees its number and calls from it; one being set up waits", async () => {
    account = { calls: false, phoneNumber: "offered", callsButton: true };
    model.phone = { mobile: "+15125550199", number: null };
    void openCallSheet(nav);
    await until(() => lastText(".sheet-ask") === "Get your own Vesk number", "the number sheet");
    expect(last(".sheet-btn.cancel").textContent).toBe("Not now");
    expect(last<HTMLInputElement>(".sheet-input").value).toBe("+1 512 555 0199");
    last<HTMLButtonElement>(".sheet-btn.plain").click();
    await until(() => q(".own-code-links") !== null, "the code sheet");
    model.code = "4321";
    model.phone.number = "+15125550100";
    const field = last<HTMLInputElement>(".sheet-input");
    field.value = "4321";
    field.dispatchEvent(new Event("input"));
    last<HTMLButtonElement>(".sheet-btn.plain").click();
    await until(() => lastText(".sheet-ask") === "Done — this is your number", "the number");
    expect(lastText(".sheet-figure")).toBe("+1 512 555 0100");
    expect(tracked("account_refreshed")).toHaveLength(1);
    last<HTMLButtonElement>(".sheet-btn.plain").click();
    await until(() => callSheetOpen(), "the call sheet");
    expect(tracked("vesk_number").map((e) => e.action)).toEqual(["opened", "code_sent", "shown", "to_calls"]);
    closeCallSheet();

    model.phone = { settingUp: true };
    await openCallSheet(nav);
    await until(() => lastText(".sheet-ask") === "Your number is being set up", "the waiting sheet");
    last<HTMLButtonElement>(".sheet-btn.cancel").click();
    expect(tracked("account_refreshed")).toHaveLength(2);
    expect(callSheetOpen()).toBe(false);
  });
});

describe("the recorder's contact card", () => {
  it("opens only an https address, with the contact's name; anything else is reported and nothing opens", async () => {
    for (const card of ["javascript:x", "file:///x", "http://vesk.example/card?c=1", "not an address"]) {
      expect(await openRecorderCard(card)).toBe(false);
    }
    expect(opened).toEqual([]);
    expect(reports.map((r) => r.kind)).toEqual(["call_recorder_contact", "call_recorder_contact", "call_recorder_contact", "call_recorder_contact"]);
    expect(await openRecorderCard("https://vesk.example/card?c=1")).toBe(true);
    expect(opened).toEqual(["https://vesk.example/card?c=1&n=Vesk%20recorder"]);
    expect(tracked("call_recorder")).toEqual([{ event: "call_recorder", action: "contact_opened" }]);
  });
});

// ---- the ring ----

interface Scheduled {
  kind: "osc" | "gain";
  calls: [string, ...number[]][];
  type?: string;
  connected: boolean;
}

function fakeAudio(): AudioLike & { made: Scheduled[]; currentTime: number } {
  const made: Scheduled[] = [];
  const param = (record: Scheduled, name: string) => ({
    setValueAtTime: (v: number, at: number) => void record.calls.push([`${name}.set`, v, at]),
    linearRampToValueAtTime: (v: number, at: number) => void record.calls.push([`${name}.ramp`, v, at]),
  });
  return {
    made,
    currentTime: 10,
    destination: {},
    createGain() {
      const record: Scheduled = { kind: "gain", calls: [], connected: false };
      made.push(record);
      return { gain: param(record, "gain"), connect: () => void (record.connected = true) };
    },
    createOscillator() {
      const record: Scheduled = { kind: "osc", calls: [], connected: false };
      made.push(record);
      return {
        set type(value: string) {
          record.type = value;
        },
        get type() {
          return record.type ?? "";
        },
        frequency: param(record, "frequency"),
        connect: () => void (record.connected = true),
        start: (at: number) => void record.calls.push(["start", at]),
        stop: (at: number) => void record.calls.push(["stop", at]),
      };
    },
  };
}

describe("the incoming-call ring", () => {
  function ringEnv(audio: AudioLike) {
    const notices: { title: string; options: Record<string, unknown>; closed: boolean; notice: NotificationLike }[] = [];
    return {
      notices,
      env: {
        audio: () => audio,
        notificationPermission: () => "granted",
        notify: (title: string, options: { body: string; tag: string; requireInteraction: boolean }) => {
          const entry = { title, options, closed: false, notice: { onclick: null, close: () => void (entry.closed = true) } as NotificationLike };
          notices.push(entry);
          return entry.notice;
        },
        focusWindow: () => {},
      },
    };
  }

  it("shows the caller, rings on its schedule, notifies, and goes with the call's end", async () => {
    const audio = fakeAudio();
    const { env, notices } = ringEnv(audio);
    const stop = installIncomingRing(line, () => nav, env);
    line.applyPhone({ callsVia: "app" });
    await until(() => line.currentClient() !== null, "the signed-in line");
    const client = FakeKitClient.last();
    const call = new FakeCall("sdk-in", { "X-Vesk-Call": "call-in", "X-Vesk-Kind": "incoming", "X-Vesk-From": "+15125550142", "X-Vesk-Name": "Maria" });
    client.update(call);

    const ring = q(".call-ring")!;
    expect(ring.getAttribute("role")).toBe("alertdialog");
    expect(ring.getAttribute("aria-label")).toBe("Call to your Vesk number: Maria");
    expect([".call-ring-cap", ".call-ring-name", ".call-ring-number", ".call-ring-note"].map(textOf)).toEqual([
      "Call to your Vesk number",
      "Maria",
      "+1 512 555 0142",
      "It is recorded, like every Vesk call.",
    ]);
    expect(document.activeElement).toBe(q(".call-ring-answer"));
    expect(textOf(".call-ring-decline")).toBe("Decline");
    expect(tracked("call_app").at(-1)).toEqual({ event: "call_app", action: "ring_shown", call_id: "call-in" });
    expect(notices.map((n) => [n.title, n.options])).toEqual([["Call to your Vesk number", { body: "Maria", tag: "vesk-call", requireInteraction: true }]]);

    const gains = () => audio.made.filter((m) => m.kind === "gain");
    const oscillators = () => audio.made.filter((m) => m.kind === "osc");
    expect(gains()[0]!.calls).toEqual([["gain.set", 0, 10], ["gain.ramp", 0.12, 10.05], ["gain.set", 0.12, 10.95], ["gain.ramp", 0, 11]]);
    expect(oscillators().map((o) => [o.type, o.calls])).toEqual([
      ["sine", [["frequency.set", 440, 10], ["start", 10], ["stop", 11]]],
      ["sine", [["frequency.set", 480, 10], ["start", 10], ["stop", 11]]],
    ]);
    audio.currentTime = 13;
    timers.advance(RING_EVERY_MS);
    expect(gains()).toHaveLength(2);
    expect(gains()[1]!.calls[0]).toEqual(["gain.set", 0, 13]);

    call.state = "hangup";
    client.update(call);
    expect(q(".call-ring")).toBeNull();
    expect(notices[0]!.closed).toBe(true);
    timers.advance(RING_EVERY_MS * 3);
    expect(gains()).toHaveLength(2);
    stop();
  });

  it("Answer answers the line's call and opens it connected, with mute and tones on the call", async () => {
    const { env } = ringEnv(fakeAudio());
    installIncomingRing(line, () => nav, env);
    line.applyPhone({ callsVia: "app" });
    await until(() => line.currentClient() !== null, "the signed-in line");
    const call = new FakeCall("sdk-in", { "X-Vesk-Call": "call-in", "X-Vesk-Kind": "incoming", "X-Vesk-From": "+15125550142" });
    FakeKitClient.last().update(call);
    expect(textOf(".call-ring-name")).toBe("+1 512 555 0142");
    click(".call-ring-answer");
    await until(() => q(".call-screen") !== null, "the call screen");
    expect(call.answers).toBe(1);
    expect(went).toEqual(["list"]);
    expect(textOf(".call-hint")).toBe("You talk through the app. When you hang up, the recording becomes a meeting here.");
    click(".call-mute");
    expect(call.muted).toEqual([true]);
    expect(textOf(".call-state")).toBe("You are muted — +1 512 555 0142 cannot hear you.");
    click(".call-keypad-toggle");
    expect(textOf(".call-keypad-toggle")).toBe("Hide");
    click('.call-tone-keys .key:nth-child(5)');
    expect(call.tones).toEqual(["5"]);
    expect(textOf(".call-tones")).toBe("5");
  });

  it("a second ring replaces the first; Decline declines everywhere; Answer opens the answered call", async () => {
    const audio = fakeAudio();
    const { env, notices } = ringEnv(audio);
    let ringer: (record: CallRecord) => void = () => {};
    let caller: (record: CallRecord | null, state: string) => void = () => {};
    const asked: string[] = [];
    const fake: RingLine = {
      watchIncomingRing: (w) => ((ringer = w), () => {}),
      watchInAppCall: (w) => ((caller = w), () => {}),
      answerIncoming: async () => (asked.push("answer"), true),
      declineIncoming: async (everywhere) => void asked.push(`decline ${everywhere}`),
    };
    installIncomingRing(fake, () => nav, env);
    const record = (id: string, name: string | null, from: string): CallRecord =>
      ({ id, name, from, direction: "in", answeredAt: null, heard: {}, sampler: null, sdk: new FakeCall(id) }) as unknown as CallRecord;
    ringer(record("in-1", "Maria", "+15125550142"));
    ringer(record("in-2", null, "+442079460000"));
    expect(document.querySelectorAll(".call-ring")).toHaveLength(1);
    expect(textOf(".call-ring-name")).toBe("+442079460000");
    expect(q(".call-ring-number")).toBeNull();
    expect(notices.map((n) => n.closed)).toEqual([true, false]);
    click(".call-ring-decline");
    expect(q(".call-ring")).toBeNull();
    expect(asked).toEqual(["decline true"]);

    ringer(record("in-3", "Ana", "+15125550177"));
    click(".call-ring-answer");
    await until(() => q(".call-screen") !== null, "the call screen");
    expect(asked).toEqual(["decline true", "answer"]);
    expect(went).toEqual(["list"]);
    expect(textOf(".call-name")).toBe("Ana");
    expect(textOf(".call-end")).toBe("End call");
    caller(null, "hangup");
    expect(q(".call-ring")).toBeNull();
  });
});
