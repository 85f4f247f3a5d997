// The promise cards in jsdom over real HTTP to the fake account server: the head's count, the
// sent and filed lines, the hide with its failure, the assistant button (which assistant, the
// link it opens, a failed open) following the account, and the to-do row with its refusals.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configurePromises } from "../main/promises/around";
import { forgetSchemeCheck } from "../main/promises/assistant";
import { forgetPromises, promiseCards } from "../main/promises/cards";
import type { MeetingRecord } from "../main/meeting/parts";
import type { MailboxOutcome } from "../main/mailbox";
import { promises } from "../main/endpoints";
import { FakeAccountServer } from "./harness/account-server";
import type { Account } from "./harness/account-model";
import type { PromiseRecord } from "./harness/promise-routes";
import { signedInClient } from "./fixtures/signed-in";
import { until } from "./fixtures/analytics";

/** The server keeps and changes what it is given: each test hands it copies. */
const fresh = (cards: PromiseRecord[]): PromiseRecord[] => structuredClone(cards);
const WRITE: PromiseRecord = { id: "p1", kind: "write", what: "the offer", to: { name: "Ana Ruiz", email: "ana@example.com" }, byWhen: "Friday", letter: { subject: "The offer", text: "Dear Ana," } };
const ATTACH: PromiseRecord = { id: "p2", kind: "attach", what: "the slides", to: { name: "Ben", email: "" }, attachWhat: "the deck", letter: { subject: "Slides", text: "Hi Ben," } };
const WORK: PromiseRecord = { id: "p3", kind: "work", what: "a  price\nlist", items: ["chairs", "desks"], to: { name: " Ana   Ruiz ", email: "ana@example.com" }, byWhen: "  next   week " };

let server: FakeAccountServer;
let me: Account;
let host: HTMLElement;
let events: [string, unknown][];
let reports: [string, unknown][];
let assistants: unknown;
let opened: string[];
let openFails: boolean;
let schemeOpens: boolean | null;
let schemeAsked: number;
let connects: [string, string | null][];
let connectOutcome: MailboxOutcome;
let offers: number;
let asked: Promise<unknown> | null;
let now: number;
const watchers: (() => void)[] = [];
const meeting: MeetingRecord = { id: "m1", status: "done", summary: "We agreed.", mine: true };

function draw(): void {
  host.replaceChildren();
  promiseCards.draw(host, meeting, true, draw);
}
const cardOf = (id: string) => host.querySelector<HTMLElement>(`[data-promise="${id}"]`);
const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const answered = async () => {
  await asked?.catch(() => {});
  await new Promise((r) => setImmediate(r));
};
const shownCards = async () => {
  draw();
  await until(() => host.querySelector(".pr-box") !== null, "the cards");
};

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  me = signedInClient(server).account;
  server.model.addRecording(me.id, { id: "m1", status: "done", summary: "We agreed." });
  events = [];
  reports = [];
  assistants = undefined;
  opened = [];
  openFails = false;
  schemeOpens = false;
  schemeAsked = 0;
  connects = [];
  connectOutcome = null;
  offers = 0;
  asked = null;
  now = Date.parse("2026-03-04T10:00:00Z");
  forgetSchemeCheck();
  configurePromises({
    offer: (id) => (offers++, (asked = promises(id))),
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, _error, properties) => void reports.push([kind, properties]),
    now: () => now,
    assistants: () => assistants,
    watchAccount: (watcher) => (watchers.push(watcher), () => {}),
    opensScheme: async () => (schemeAsked++, schemeOpens),
    openExternal: async (url) => {
      if (openFails) throw new Error("the opener refused");
      opened.push(url);
    },
    canConnectMailbox: () => true,
    connectMailbox: async (want, hint) => (connects.push([want, hint]), connectOutcome),
  });
  host = document.body.appendChild(document.createElement("div"));
});

afterEach(async () => {
  forgetPromises();
  document.body.replaceChildren();
  await server.stop();
});

describe("the cards", () => {
  it("count the open ones, show sent and filed lines, and mark each kind", async () => {
    server.promises.meetings.set("m1", {
      cards: fresh([
        WRITE,
        ATTACH,
        WORK,
        { id: "p4", kind: "write", what: "the notes", to: { name: "Cleo", email: "c@example.com" }, letter: { subject: "s", text: "t" }, sent: { at: "2026-03-03T10:00:00Z", count: 1 } },
        { id: "p5", kind: "write", what: "the minutes", to: { name: "", email: "" }, letter: { subject: "s", text: "t" }, sent: { at: "2026-03-03T10:00:00Z", count: 3 } },
        { id: "p6", kind: "work", what: "the plan", to: { name: "Dan", email: "" }, byDate: "2026-03-05", task: { at: "2026-03-03T10:00:00Z", dest: "todo" } },
        { id: "p7", kind: "work", what: "the list", to: { name: "Dan", email: "" }, task: { at: "2026-03-03T10:00:00Z", dest: "reminders" } },
      ]),
    });
    await shownCards();
    expect(host.querySelector(".pr-head")?.textContent).toBe("Promised3");
    expect([...host.querySelectorAll(".pr-done-words")].map((l) => l.textContent)).toEqual([
      "the notes · Sent to Cleo",
      "the minutes · To 3 people — and a copy to you.",
      "the plan · In your Microsoft To Do · due 5 March",
      "the list · In Reminders",
    ]);
    expect(cardOf("p1")?.querySelector(".pr-meta")?.textContent).toBe("You → Ana Ruiz · Friday");
    expect(cardOf("p2")?.querySelector(".pr-meta")?.textContent).toBe("You → Ben · needs\u00a0a\u00a0file");
    expect(cardOf("p3")?.querySelector(".pr-what")?.textContent).toBe("a  price\nlist: chairs, desks");
    expect(cardOf("p3")?.querySelector(".pr-work")?.textContent).toBe("Vesk can’t write this one — it needs your own work.");
    expect(cardOf("p1")?.querySelector(".pr-see")?.textContent).toBe("See the email");
    expect(cardOf("p2")?.querySelector(".pr-see")?.textContent).toBe("Attach & see");
    draw();
    expect(named("promise_cards_shown")).toEqual([{ cards: 7, write: 3, attach: 1, work: 3 }]);
    expect(offers).toBe(1);
  });

  it("draw nothing for a locked offer; a 404 is not reported, another failure is", async () => {
    server.promises.meetings.set("m1", { cards: fresh([WRITE]), notOffered: "locked" });
    draw();
    await answered();
    draw();
    expect(host.textContent).toBe("");
    server.promises.meetings.delete("m1");
    forgetPromises();
    draw();
    await answered();
    expect(offers).toBe(2);
    expect(reports).toEqual([]);
    server.fault("GET /v1/recordings/:id/promises", { status: 500, json: { error: "down" } });
    forgetPromises();
    draw();
    await answered();
    expect(reports).toEqual([["promises_offer", { recording: "m1" }]]);
  });

  it("an offer still being worked on is drawn and asked again once it is older than 15 s", async () => {
    server.promises.meetings.set("m1", { cards: fresh([WRITE]), looking: true });
    await shownCards();
    now += 15_000;
    draw();
    expect(offers).toBe(1);
    now += 1;
    server.promises.meetings.set("m1", { cards: fresh([WRITE, WORK]) });
    draw();
    draw();
    expect(host.querySelector(".pr-head")?.textContent).toBe("Promised1");
    await until(() => host.querySelector(".pr-head")?.textContent === "Promised2", "the finished offer");
    draw();
    expect(offers).toBe(2);
  });

  it("hide: the button comes back on a failure, which is reported; then the card goes", async () => {
    server.promises.meetings.set("m1", { cards: fresh([WRITE, WORK]) });
    await shownCards();
    server.fault("DELETE /v1/recordings/:id/promises/:promise", { status: 500, json: { error: "down" } });
    const hide = () => cardOf("p1")!.querySelector<HTMLButtonElement>(".pr-hide")!;
    hide().click();
    expect(hide().hidden).toBe(true);
    await until(() => reports.length === 1, "the report");
    expect(reports).toEqual([["promise_dismiss", { recording: "m1" }]]);
    expect(hide().hidden).toBe(false);
    hide().click();
    await until(() => cardOf("p1") === null, "the card gone");
    expect(host.querySelector(".pr-head")?.textContent).toBe("Promised1");
    expect(server.promises.meetings.get("m1")?.cards.map((c) => c.id)).toEqual(["p3"]);
  });
});

describe("the assistant button", () => {
  const button = () => cardOf("p3")?.querySelector<HTMLButtonElement>(".pw-write") ?? null;
  const hint = () => cardOf("p3")?.querySelector(".pw-hint")?.textContent;
  const q = (url: string) => new URL(url.replace(/^didire:/, "https:")).searchParams.get("q")!;

  it.each<{ name: string; list: unknown; opens: boolean | null; text: string | null; hint?: string; scheme?: string }>([
    { name: "no assistant: connect Didire, its app when the scheme opens", list: [], opens: true, text: "Connect Didire and write it", hint: "Didire walks you through connecting Vesk, then writes it.", scheme: "didire:" },
    { name: "Didire connected, its web chat when the scheme does not open", list: ["claude"], opens: false, text: "Write it with Didire", hint: "Opens your Didire with the request already typed — you send it.", scheme: "https:" },
    { name: "ChatGPT connected, never asking the scheme", list: ["grok", "chatgpt"], opens: null, text: "Write it with ChatGPT", scheme: "https:" },
    { name: "only Grok: no button", list: ["grok"], opens: null, text: null },
  ])("$name", async ({ list, opens, text, hint: said, scheme }) => {
    server.promises.meetings.set("m1", { cards: fresh([WORK]), lang: "xx" });
    assistants = list;
    schemeOpens = opens;
    await shownCards();
    expect(button()?.textContent ?? null).toBe(text);
    if (!text) return;
    if (said) expect(hint()).toBe(said);
    button()!.click();
    await until(() => opened.length === 1, "the link opened");
    expect(new URL(opened[0]!).protocol).toBe(scheme);
    const prompt = q(opened[0]!);
    expect(prompt).toContain("Get the meeting with id m1 from Vesk.\nIn it I promised: a price list: chairs, desks\nTo: Ana Ruiz\nBy: next week\n\n");
    expect(prompt.startsWith("First I want to connect Vesk") ).toBe(text.startsWith("Connect"));
    const assistant = (list as string[]).includes("chatgpt") ? "chatgpt" : "claude";
    expect(named("promise_write_pressed")).toEqual([{ assistant, connected: !text.startsWith("Connect"), opened: scheme === "didire:" ? "app" : "web", kind: "work", recording: "m1" }]);
    expect(schemeAsked).toBe(assistant === "claude" ? 1 : 0);
  });

  it("a failed open says so, is reported and counted; the buttons follow the account", async () => {
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    await shownCards();
    openFails = true;
    button()!.click();
    await until(() => reports.length === 1, "the report");
    expect(reports).toEqual([["promise_write_open", { recording: "m1", assistant: "claude" }]]);
    expect(named("promise_write_pressed")).toEqual([{ assistant: "claude", connected: false, opened: "failed", kind: "work", recording: "m1" }]);
    expect(hint()).toBe("Didire did not open — try again.");

    assistants = ["chatgpt"];
    for (const watcher of watchers) watcher();
    expect(button()?.textContent).toBe("Write it with ChatGPT");
    assistants = ["grok"];
    for (const watcher of watchers) watcher();
    expect(button()).toBeNull();
    expect(schemeAsked).toBe(1);
  });
});

describe("the to-do row", () => {
  const row = () => cardOf("p3")?.querySelector<HTMLElement>(".td-row") ?? null;
  const press = () => row()!.querySelector<HTMLButtonElement>(".td-add")!.click();
  const line = () => row()?.querySelector(".td-line")?.textContent;
  const mailbox = (files: boolean, reconnect = false) => server.model.mailboxes.set(me.id, { account: "me@outlook.test", sends: true, files, reconnect });

  it("files the task at once when the mailbox writes to-dos", async () => {
    mailbox(true);
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    await shownCards();
    press();
    await until(() => host.querySelector(".pr-done-words") !== null, "the filed line");
    expect(host.querySelector(".pr-done-words")?.textContent).toBe("a  price\nlist · In your Microsoft To Do");
    expect(named("promise_todo_pressed")).toEqual([{ destination: "todo", asked: false }]);
    expect(connects).toEqual([]);
  });

  it("connects the mailbox first when it may not write to-dos; a dismissal clears the line", async () => {
    mailbox(false);
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    await shownCards();
    press();
    expect(line()).toBe("Waiting for Microsoft…");
    await until(() => line() === "", "the line cleared");
    expect(connects).toEqual([["task", "me@outlook.test"]]);
    connectOutcome = { refusal: "declined", message: "no" };
    press();
    await until(() => line() === "Microsoft didn’t connect it — the approval was declined.", "the refusal");
    mailbox(true);
    connectOutcome = { connected: { account: "me@outlook.test", sends: true, files: true, reconnect: false } };
    press();
    await until(() => host.querySelector(".pr-done-words") !== null, "the filed line");
  });

  it.each<{ code: string; status: number; line: string; reported: boolean }>([
    { code: "task_timeout", status: 504, line: "Microsoft didn’t answer in time — look in your To Do before adding it again.", reported: false },
    { code: "mailbox_reconnect", status: 409, line: "Microsoft no longer lets Vesk send from it.", reported: true },
    { code: "task_busy", status: 500, line: "Couldn’t add it to To Do — try again.", reported: true },
  ])("a refusal $code is worded", async ({ code, status, line: words, reported }) => {
    mailbox(true);
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    server.promises.refuseTask.set("p3", { status, code });
    await shownCards();
    press();
    await until(() => line() === words, "the wording");
    expect(reports).toEqual(reported ? [["promise_task", { recording: "m1", destination: "todo" }]] : []);
  });

  it("a task filed elsewhere fetches the offer again", async () => {
    mailbox(true);
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    await shownCards();
    server.promises.meetings.get("m1")!.cards[0]!.task = { at: "2026-03-04T09:00:00Z", dest: "todo" };
    press();
    await until(() => host.querySelector(".pr-done-words") !== null, "the filed line after the fetch");
    expect(offers).toBe(2);
  });

  it("is not offered without a mailbox or an offer of one", async () => {
    server.promises.meetings.set("m1", { cards: fresh([WORK]) });
    await shownCards();
    expect(row()).toBeNull();
  });
});
