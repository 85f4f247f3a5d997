// The own mailbox in jsdom: the mailbox door run through the desktop platform over the in-page
// fake back end, its claim against the fake account server, the outcome's wording, the letter
// sends' wording, and the "From" box with its route switch and its connect button.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { ApiError } from "../main/api-error";
import { configureMailbox, connectMailbox, fromBox, letterSendWording, mailboxWording, type MailboxOutcome } from "../main/mailbox";
import { until } from "./fixtures/analytics";
import { doorPageEach } from "./fixtures/door-page";
import { TEST_MICROSOFT_APP_ID } from "./harness/test-build";

const CONSENT = "https://login.microsoftonline.com/contoso.onmicrosoft.com/adminconsent";
const TIMED_OUT = "connecting your mailbox timed out — try again";

const page = doorPageEach();
const { named } = page;
let canConnect: boolean;

beforeEach(() => {
  canConnect = true;
  const { platform, track, reportFailure } = page;
  configureMailbox({ door: () => (canConnect ? platform.connect.bind(platform) : null), track, reportFailure });
});

describe("connecting the mailbox", () => {
  const query = (pairs: Record<string, string>) => new URLSearchParams(pairs).toString();

  it.each<{ name: string; door: { query: string } | { fail: string } | null; outcome: MailboxOutcome; wording: ReturnType<typeof mailboxWording>; ended: string; reported: string[] }>([
    {
      name: "an admin refusal with a consent link keeps only the rebuilt link",
      door: { query: query({ mailbox_error: "AADSTS90094: admin approval", mailbox_error_kind: "admin", mailbox_admin_url: `${CONSENT}?client_id=someone-else&redirect_uri=https://evil.example` }) },
      outcome: { refusal: "admin", message: "AADSTS90094: admin approval", adminUrl: `${CONSENT}?client_id=${TEST_MICROSOFT_APP_ID}` },
      wording: { text: "Your company has to approve Vesk first. Send this link to your IT:", bad: false, link: `${CONSENT}?client_id=${TEST_MICROSOFT_APP_ID}` },
      ended: "refused",
      reported: [],
    },
    {
      name: "an admin refusal whose link is on another host drops the link and says the message",
      door: { query: query({ mailbox_error: "approval needed", mailbox_error_kind: "admin", mailbox_admin_url: "https://login.microsoftonline.com.evil.example/t/adminconsent" }) },
      outcome: { refusal: "admin", message: "approval needed" },
      wording: { text: "Microsoft didn’t connect it: approval needed", bad: true },
      ended: "refused",
      reported: [],
    },
    {
      name: "declined",
      door: { query: query({ mailbox_error: "access_denied", mailbox_error_kind: "declined" }) },
      outcome: { refusal: "declined", message: "access_denied" },
      wording: { text: "Microsoft didn’t connect it — the approval was declined.", bad: true },
      ended: "refused",
      reported: [],
    },
    {
      name: "a kind of its own (policy) is another refusal, worded with the server's message",
      door: { query: query({ mailbox_error: "Your organisation's policy blocks this app", mailbox_error_kind: "policy" }) },
      outcome: { refusal: "other", message: "Your organisation's policy blocks this app" },
      wording: { text: "Microsoft didn’t connect it: Your organisation's policy blocks this app", bad: true },
      ended: "refused",
      reported: [],
    },
    {
      name: "a return without a claim",
      door: { query: query({ state: "x" }) },
      outcome: { error: "Couldn’t connect your address — try again." },
      wording: { text: "Couldn’t connect your address — try again.", bad: true },
      ended: "failed",
      reported: [],
    },
    {
      name: "a claim the server refuses is reported",
      door: { query: query({ mailbox_claim: "stale-code" }) },
      outcome: { error: "Couldn’t connect your address — try again." },
      wording: { text: "Couldn’t connect your address — try again.", bad: true },
      ended: "failed",
      reported: ["mailbox_claim"],
    },
    {
      name: "a newer hand-off superseding this one is a dismissal",
      door: { fail: "canceled|why=superseded" },
      outcome: null,
      wording: null,
      ended: "dismissed",
      reported: [],
    },
    {
      name: "a browser window the user closed is a dismissal",
      door: { fail: "canceled|presented=yes ms=5200" },
      outcome: null,
      wording: null,
      ended: "dismissed",
      reported: [],
    },
    {
      name: "the door's time-out fails and is reported",
      door: { fail: TIMED_OUT },
      outcome: { error: "Couldn’t connect your address — try again." },
      wording: { text: "Couldn’t connect your address — try again.", bad: true },
      ended: "failed",
      reported: ["mailbox_connect"],
    },
  ])("$name", async ({ door, outcome, wording, ended, reported }) => {
    page.backend.door("calendar_authorize", ...(door ? [door] : []));
    const got = await connectMailbox("send", "mo@work.example");
    expect(got).toEqual(outcome);
    expect(mailboxWording(got)).toEqual(wording);
    expect(named("mailbox_connect_started")).toEqual([{ want: "send" }]);
    expect(named("mailbox_connect_ended")).toEqual([{ want: "send", outcome: ended }]);
    expect(page.reports.map(([kind]) => kind)).toEqual(reported);
    if (reported.includes("mailbox_connect")) expect(page.reports[0]![2]).toEqual({ want: "send" });
    expect(page.backend.calls("calendar_authorize").map((c) => c.args)).toEqual([
      { apiBase: page.server.url, token: page.store.currentToken(), provider: "microsoft", hint: "mo@work.example", purpose: "mailbox", want: "send" },
    ]);
  });

  it("a claim the server takes connects the mailbox it names", async () => {
    page.server.model.mailboxClaims.set("good-code", { account: "mo@work.example", sends: true, files: true, reconnect: false });
    page.backend.door("calendar_authorize", { query: "mailbox_claim=good-code" });
    const got = await connectMailbox("task", null);
    expect(got).toEqual({ connected: { account: "mo@work.example", sends: true, files: true, reconnect: false } });
    expect(mailboxWording(got)).toBeNull();
    expect(page.server.calls("POST /v1/mailbox/claim")[0]!.json).toEqual({ code: "good-code" });
    expect(named("mailbox_connect_ended")).toEqual([{ want: "task", outcome: "connected" }]);
  });

  it("a platform without the door says it could not connect and runs nothing", async () => {
    canConnect = false;
    expect(await connectMailbox("send", null)).toEqual({ error: "Couldn’t connect your address — try again." });
    expect(page.backend.calls("calendar_authorize")).toEqual([]);
    expect(page.events).toEqual([]);
  });
});

describe("the wording of a letter the own mailbox did not send", () => {
  it.each([
    ["notes_mine_timeout", "Microsoft didn’t answer in time — look in your Sent folder before sending again."],
    ["promise_mine_timeout", "Microsoft didn’t answer in time — look in your Sent folder before sending again."],
    ["notes_mine_refused", "Your mailbox refused the email — try again, or send via Vesk."],
    ["promise_mine_refused", "Your mailbox refused the email — try again, or send via Vesk."],
    ["mailbox_reconnect", "Microsoft no longer lets Vesk send from it."],
    ["notes_failed", null],
    ["toString", null],
  ])("%s → %s", (code, text) => {
    expect(letterSendWording(new ApiError("refused", 502, { error: "x", code }))).toBe(text);
  });

  it("has nothing for a failure without a server code", () => {
    expect(letterSendWording(new Error("notes_mine_timeout"))).toBeNull();
    expect(letterSendWording(new ApiError("refused", 500, "notes_mine_timeout"))).toBeNull();
  });
});

describe("the From box", () => {
  let refreshed: number;
  let busy: boolean;

  beforeEach(() => {
    refreshed = 0;
    busy = false;
  });

  function box(offer: unknown): HTMLElement {
    const node = fromBox(offer, () => void refreshed++, () => busy);
    document.body.append(node);
    return node;
  }
  const status = (node: HTMLElement) => node.querySelector<HTMLElement>("[role=status]")!;
  const radios = (node: HTMLElement) => [...node.querySelectorAll<HTMLInputElement>("input[type=radio]")];

  it.each([
    [{ from: { address: "me@vesk.local" } }, "From you via Vesk. Replies and a copy go to me@vesk.local."],
    [{ route: "vesk", from: { address: "me@vesk.local" } }, "From you via Vesk. Replies and a copy go to me@vesk.local."],
    [{ route: "mine", from: { address: "me@vesk.local" } }, "From you via Vesk. Replies and a copy go to ."],
    ["not an offer", "From you via Vesk. Replies and a copy go to ."],
  ])("without a choice: one line (%j)", (offer, line) => {
    const node = box(offer);
    expect(node.querySelector(".mb-line")!.textContent).toBe(line);
    expect(status(node)).not.toBeNull();
    expect(node.querySelectorAll("button, input")).toHaveLength(0);
  });

  it("with a mailbox that sends: the two routes, and choosing the other sends it and refreshes", async () => {
    page.server.model.mailboxes.set(page.me.id, { account: "mo@work.example", sends: true, files: false, reconnect: false });
    const node = box({ route: "vesk", from: { address: "me@vesk.local" }, viaVesk: { address: "notes@vesk.local" }, mailbox: { account: "mo@work.example", sends: true } });
    expect([...node.querySelectorAll(".mb-route")].map((r) => r.textContent)).toEqual([
      "Your own address — mo@work.exampleGoes from your Outlook and sits in your Sent folder.",
      "Via VeskFrom you via Vesk. Replies and a copy go to notes@vesk.local.",
    ]);
    expect(radios(node).map((r) => r.checked)).toEqual([false, true]);

    busy = true;
    radios(node)[0]!.click();
    radios(node)[0]!.dispatchEvent(new Event("change"));
    expect(radios(node).map((r) => r.checked)).toEqual([false, true]);
    busy = false;

    radios(node)[0]!.click();
    await until(() => refreshed === 1);
    expect(page.server.calls("PUT /v1/me/send-from").map((c) => c.json)).toEqual([{ route: "mine" }]);
    expect(named("send_route_switched")).toEqual([{ route: "mine" }]);
  });

  it("a route the server refuses stays as it was and says so", async () => {
    const node = box({ route: "vesk", from: { address: "me@vesk.local" }, mailbox: { account: "mo@work.example", sends: true } });
    expect(node.querySelectorAll(".mb-route")[1]!.textContent).toBe("Via VeskFrom you via Vesk. Replies and a copy come to you.");
    radios(node)[0]!.click();
    await until(() => status(node).textContent !== "");
    expect(status(node).textContent).toBe("Couldn’t change the address — try again.");
    expect(status(node).classList.contains("bad")).toBe(true);
    expect(radios(node).map((r) => r.checked)).toEqual([false, true]);
    expect(page.reported()).toEqual([["send_from_set", { route: "mine" }]]);
    expect(refreshed).toBe(0);
  });

  it("offered a mailbox: Send from my own address waits for Microsoft, then refreshes once connected", async () => {
    page.server.model.mailboxClaims.set("c-1", { account: "me@vesk.local", sends: true, files: false, reconnect: false });
    let answer: (value: unknown) => void = () => {};
    page.backend.answer("calendar_authorize", () => new Promise((resolve) => (answer = resolve)));
    const node = box({ route: "vesk", from: { address: "me@vesk.local" }, mailboxOffer: true });
    expect(node.querySelector(".mb-line")!.textContent).toBe("From you via Vesk. Replies and a copy go to me@vesk.local.");
    const press = node.querySelector<HTMLButtonElement>(".mb-use")!;
    expect(press.textContent).toBe("Send from my own address");
    expect(node.querySelector(".mb-hint")!.textContent).toBe("Microsoft asks you once. The email then sits in your Sent folder.");
    expect(named("mailbox_offered")).toEqual([{ again: false }]);
    press.click();
    expect(status(node).textContent).toBe("Waiting for Microsoft…");
    await until(() => page.backend.calls("calendar_authorize").length === 1);
    expect(page.backend.calls("calendar_authorize")[0]!.args).toMatchObject({ hint: "me@vesk.local", purpose: "mailbox", want: "send" });
    answer({ query: "mailbox_claim=c-1" });
    await until(() => refreshed === 1);
    expect(status(node).textContent).toBe("");
  });

  it("a mailbox to connect again names it, and a refusal's wording shows with the link to copy", async () => {
    page.backend.door("calendar_authorize", {
      query: new URLSearchParams({ mailbox_error: "needs approval", mailbox_error_kind: "admin", mailbox_admin_url: `${CONSENT}?x=1` }).toString(),
    });
    const node = box({ route: "mine", from: { address: "me@vesk.local" }, mailbox: { account: "mo@work.example", sends: true, reconnect: true } });
    const press = node.querySelector<HTMLButtonElement>(".mb-use")!;
    expect(press.textContent).toBe("Connect mo@work.example again");
    expect(named("mailbox_offered")).toEqual([{ again: true }]);
    press.click();
    await until(() => status(node).querySelector(".mb-link") !== null);
    expect(status(node).textContent).toBe(`Your company has to approve Vesk first. Send this link to your IT:${CONSENT}?client_id=${TEST_MICROSOFT_APP_ID}`);
    expect(status(node).classList.contains("bad")).toBe(false);
    expect(page.backend.calls("calendar_authorize")[0]!.args).toMatchObject({ hint: "mo@work.example" });
    expect(refreshed).toBe(0);
  });
});
