// The promise letter sheet in jsdom over real HTTP to the fake account server: file sizes in the
// page's number format, the addressee and an added address, the send's body, the limit of the
// ticked files by sending route, the refusals in words, and a letter that changed or went
// elsewhere before the send.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configurePromises } from "../main/promises/around";
import { forgetPromises, promiseCards } from "../main/promises/cards";
import { megabytes, promiseSheetOpen } from "../main/promises/sheet";
import type { MeetingRecord } from "../main/meeting/parts";
import { FakeAccountServer } from "./harness/account-server";
import type { Account } from "./harness/account-model";
import { digestOf } from "./harness/letter-routes";
import type { PromiseRecord } from "./harness/promise-routes";
import { signedInClient } from "./fixtures/signed-in";
import { until } from "./fixtures/analytics";

describe("file sizes", () => {
  it.each<[number, string, string]>([
    [1_200_000, "en", "1.2 MB"],
    [1_200_000, "de", "1,2 MB"],
    [1_000_000, "en", "1.0 MB"],
    [2_960_000, "fr", "3,0 MB"],
    [40_000, "en", "0.0 MB"],
  ])("%d bytes in %s read %s", (bytes, language, words) => {
    expect(megabytes(bytes, language).replace(/\u202f|\u00a0/g, " ")).toBe(words);
  });
});

describe("the letter sheet", () => {
  const WRITE: PromiseRecord = { id: "p1", kind: "write", what: "the offer", to: { name: "Ana Ruiz", email: "ana@example.com" }, letter: { subject: "The offer", text: "Dear Ana,\nhere it is." } };
  const ATTACH: PromiseRecord = { id: "p2", kind: "attach", what: "the slides", to: { name: "Ben Ode", email: "" }, attachWhat: "the deck", letter: { subject: "Slides", text: "Hi Ben," } };
  let server: FakeAccountServer;
  let me: Account;
  let host: HTMLElement;
  let events: [string, unknown][];
  let reports: [string, unknown][];
  let queueChanged: (() => void) | null;
  let stopped: number;
  const meeting: MeetingRecord = { id: "m1", status: "done", summary: "We agreed.", mine: true };

  const draw = () => {
    host.replaceChildren();
    promiseCards.draw(host, meeting, true, draw);
  };
  // A closed sheet may still be leaving the page: the open one is the last.
  const sheet = () => [...document.querySelectorAll<HTMLElement>(".pr-sheet")].at(-1) ?? null;
  const send = () => sheet()!.querySelector<HTMLButtonElement>(".pr-send")!;
  const errorLine = () => sheet()!.querySelector<HTMLElement>(".sheet-error")!;
  const fileBox = (name: string) => sheet()!.querySelector<HTMLInputElement>(`input[aria-label="${name}"]`)!;
  async function open(card: string): Promise<HTMLElement> {
    draw();
    await until(() => host.querySelector(`[data-promise="${card}"] .pr-see`) !== null, "the card");
    host.querySelector<HTMLButtonElement>(`[data-promise="${card}"] .pr-see`)!.click();
    return sheet()!;
  }
  const addAddress = (typed: string) => {
    const field = sheet()!.querySelector<HTMLInputElement>(".sn-add-field")!;
    field.value = typed;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
  };

  beforeEach(async () => {
    server = new FakeAccountServer().modelRoutes();
    await server.start();
    me = signedInClient(server).account;
    server.model.addRecording(me.id, { id: "m1", status: "done", summary: "We agreed." });
    server.model.addAttachment("m1", { id: "f1", name: "deck.pdf", bytes: 1_200_000 });
    server.model.addAttachment("m1", { id: "f2", name: "prices.xlsx", bytes: 2_000_000 });
    server.promises.meetings.set("m1", { cards: structuredClone([WRITE, ATTACH]), maxAttachBytes: 2_900_000 });
    events = [];
    reports = [];
    queueChanged = null;
    stopped = 0;
    configurePromises({
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, _error, properties) => void reports.push([kind, properties]),
      now: () => Date.parse("2026-03-04T10:00:00Z"),
      assistants: () => [],
      watchAccount: () => () => {},
      canConnectMailbox: () => true,
      addControl: () => ({ node: null, open: async () => {}, stop: () => void stopped++ }),
      watchQueue: (listener) => {
        queueChanged = listener;
        return () => (queueChanged = null);
      },
    });
    host = document.body.appendChild(document.createElement("div"));
  });

  afterEach(async () => {
    forgetPromises();
    document.body.replaceChildren();
    await server.stop();
  });

  it("opens with the addressee ticked and the focus inside, and sends the letter's digest", async () => {
    const s = await open("p1");
    expect(s.querySelector(".sheet-ask")?.textContent).toBe("Send this email?");
    expect(s.contains(document.activeElement)).toBe(true);
    expect(s.querySelector<HTMLInputElement>('input[aria-label="Send to: Ana Ruiz"]')?.checked).toBe(true);
    expect(s.querySelector<HTMLInputElement>(".sn-add-field")?.placeholder).toBe("Add an address");
    expect(s.querySelector(".pr-letter")?.textContent).toBe("The offerDear Ana,\nhere it is.");
    expect(s.querySelector(".sn-only")?.textContent).toBe("Only this email goes — nothing from the recording.");
    expect(events.filter(([e]) => e === "promise_sheet_opened").map(([, p]) => p)).toEqual([{ kind: "write", files: 2, has_address: true }]);
    expect(send().textContent).toBe("Send to Ana");
    addAddress("cleo@example.com");
    expect(send().textContent).toBe("Send to 2");
    send().click();
    await until(() => !promiseSheetOpen(), "the sheet closed");
    expect(server.calls("POST /v1/recordings/:id/promises/:promise").map((r) => r.json)).toEqual([
      { to: ["ana@example.com", "cleo@example.com"], files: [], letter: digestOf(WRITE.letter) },
    ]);
    await until(() => host.querySelector(".pr-done-words") !== null, "the sent line");
    expect(host.querySelector(".pr-done-words")?.textContent).toBe("the offer · Sent to Ana Ruiz");
  });

  it("an attach card: the person's address asked for, files to tick, the limit by route", async () => {
    const s = await open("p2");
    expect(s.querySelector<HTMLInputElement>(".sn-add-field")?.placeholder).toBe("Ben Ode’s email address");
    expect(s.querySelector(".pr-attach-what")?.textContent).toBe("Tick what you promised: the deck");
    expect([...s.querySelectorAll(".pr-files .sn-row")].map((r) => r.textContent)).toEqual(["deck.pdf1.2 MB", "prices.xlsx2.0 MB"]);
    addAddress("ben@example.com");
    expect(s.querySelector(".sn-name")?.textContent).toBe("Ben Ode");
    expect(send().textContent).toBe("Send to Ben");
    // Nothing ticked yet: an attach card goes with a file.
    expect(send().disabled).toBe(true);
    fileBox("deck.pdf").click();
    expect(send().disabled).toBe(false);
    fileBox("prices.xlsx").click();
    expect(send().disabled).toBe(true);
    expect(errorLine().textContent).toBe("The files come to more than 3.5 MB — more than one email carries.");
    fileBox("prices.xlsx").click();
    expect(errorLine().hidden).toBe(true);
    send().click();
    await until(() => !promiseSheetOpen(), "the sheet closed");
    expect(server.calls("POST /v1/recordings/:id/promises/:promise").at(-1)?.json).toEqual({ to: ["ben@example.com"], files: ["f1"], letter: digestOf(ATTACH.letter) });
    expect(stopped).toBe(1);
    expect(queueChanged).toBeNull();
  });

  it("from the own mailbox the limit is worded for it; a new file of the meeting comes ticked", async () => {
    server.model.mailboxes.set(me.id, { account: "me@outlook.test", sends: true, files: true, reconnect: false });
    server.model.fieldsOf(me.id).sendFrom = "mine";
    await open("p2");
    fileBox("deck.pdf").click();
    fileBox("prices.xlsx").click();
    expect(errorLine().textContent).toBe("The files are over 2.9 MB — more than one email from your own address carries.");
    server.model.addAttachment("m1", { id: "f3", name: "terms.pdf", bytes: 100_000 });
    queueChanged!();
    await until(() => sheet()?.querySelector('input[aria-label="terms.pdf"]') != null, "the new file");
    expect(fileBox("terms.pdf").checked).toBe(true);
    expect(fileBox("deck.pdf").checked).toBe(true);
  });

  it("a letter sent from elsewhere closes the sheet; a changed letter shows with the line saying so", async () => {
    await open("p1");
    server.promises.meetings.get("m1")!.cards[0]!.letter = { subject: "The offer, again", text: "Dear Ana, the new one." };
    send().click();
    await until(() => errorLine().textContent === "The email changed — this is the new one. Look it over and send again.", "the changed line");
    expect(sheet()!.querySelector(".pr-letter")?.textContent).toBe("The offer, againDear Ana, the new one.");
    expect(reports).toEqual([]);
    send().click();
    await until(() => !promiseSheetOpen(), "the sheet closed");

    await open("p2");
    server.promises.meetings.get("m1")!.cards[1]!.sent = { at: "2026-03-04T09:00:00Z", count: 1 };
    addAddress("ben@example.com");
    fileBox("deck.pdf").click();
    send().click();
    await until(() => !promiseSheetOpen(), "the sheet closed");
    expect(host.querySelectorAll(".pr-done-words")).toHaveLength(2);
  });

  it.each<{ code: string; status: number; words: string; reported: boolean }>([
    { code: "promise_cap", status: 429, words: "Today’s sending limit is reached — try again tomorrow.", reported: false },
    { code: "promise_bad_address", status: 400, words: "That is not an email address.", reported: false },
    { code: "promise_too_big", status: 413, words: "The files come to more than 3.5 MB — more than one email carries.", reported: false },
    { code: "promise_mine_timeout", status: 504, words: "Microsoft didn’t answer in time — look in your Sent folder before sending again.", reported: false },
    { code: "promise_mine_refused", status: 502, words: "Your mailbox refused the email — try again, or send via Vesk.", reported: true },
    { code: "promise_odd", status: 500, words: "The email did not go. Try again.", reported: true },
  ])("the refusal $code is worded and the sheet stays", async ({ code, status, words, reported }) => {
    await open("p1");
    server.promises.refuseSend.set("p1", { status, code });
    send().click();
    await until(() => errorLine().textContent === words, "the wording");
    expect(promiseSheetOpen()).toBe(true);
    expect(send().disabled).toBe(false);
    expect(reports).toEqual(reported ? [["promise_send", { recording: "m1" }]] : []);
  });

  it("Escape closes it", async () => {
    await open("p1");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await until(() => !promiseSheetOpen(), "the sheet closed");
  });
});
