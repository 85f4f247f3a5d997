// The summary by e-mail in jsdom: the letter preview's rules (what goes out, the line of answers
// left, the link line), the address rule, and the notes card with its sheet over real HTTP to
// the fake account server: the offer asked once (a 404 hides the card unreported, an unreached
// server is asked again only after 30 s), the send's body, its refusals in words, and a letter
// that changed before the send checked again with the sheet kept open.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureSummaryMail } from "../main/summary-mail/around";
import { addRecipient, readAddress, type Recipient } from "../main/summary-mail/address";
import { notesCard } from "../main/summary-mail/notes";
import { PrivacyReview, readBody } from "../main/summary-mail/privacy";
import { resetSummaryFollowUps } from "../main/summary-mail/reset";
import { notesSheetOpen } from "../main/summary-mail/sheet";
import { notesMail } from "../main/endpoints";
import type { MeetingRecord } from "../main/meeting/parts";
import { FakeAccountServer } from "./harness/account-server";
import { digestOf, type LetterPartRecord, type NotesLetterRecord } from "./harness/letter-routes";
import { signedInClient } from "./fixtures/signed-in";
import { until } from "./fixtures/analytics";

describe("the letter preview", () => {
  const parts: LetterPartRecord[] = [
    { n: 1, kind: "h", text: "Decisions" },
    { n: 2, kind: "li", text: "Ship on Friday" },
    { n: 3, kind: "li", text: "The price is 4,000 euro" },
    { n: 4, kind: "h", text: "Next" },
    { n: 5, kind: "p", text: "Grace sends the plan" },
  ];
  const body = { intro: "Hello all,", parts, link: { label: "The meeting", url: "https://vesk.test/m/1" }, footer: "Sent with Vesk" };

  function reviewed(letter: unknown, flags: unknown): { review: PrivacyReview; answer(n: number, choice: "Keep" | "Remove"): void } {
    const review = new PrivacyReview({ retry: () => {}, changed: () => {} });
    document.body.replaceChildren(review.notice, review.preview, review.left);
    review.checked({ subject: "Notes: Weekly", body: readBody(letter) }, flags);
    const answer = (n: number, choice: "Keep" | "Remove") => {
      const block = review.preview.querySelector(`.pv-flag[data-part="${n}"]`)!;
      const option = [...block.querySelectorAll("label")].find((l) => l.textContent === choice)!;
      option.querySelector("input")!.click();
    };
    return { review, answer };
  }
  const gone = (review: PrivacyReview) => [...review.preview.querySelectorAll(".pv-part.gone")].map((p) => p.textContent);

  it.each<{ name: string; parts: LetterPartRecord[]; flags: { n: number; reasons: string[] }[]; answers: [number, "Keep" | "Remove"][]; gone: string[]; left: string; ready: boolean }>([
    {
      name: "the only part under the headings removed leaves nothing to send",
      parts: [{ n: 1, kind: "h", text: "Money" }, { n: 2, kind: "li", text: "The price is 4,000 euro" }],
      flags: [{ n: 2, reasons: ["price"] }],
      answers: [[2, "Remove"]],
      gone: ["MONEY"],
      left: "Everything is removed — there is nothing left to send.",
      ready: false,
    },
    {
      name: "a heading whose two items are both removed is gone",
      parts,
      flags: [{ n: 2, reasons: ["person"] }, { n: 3, reasons: ["price"] }],
      answers: [[2, "Remove"], [3, "Remove"]],
      gone: ["DECISIONS"],
      left: "",
      ready: true,
    },
    {
      name: "with one of its items kept the heading stays",
      parts,
      flags: [{ n: 2, reasons: ["person"] }, { n: 3, reasons: ["price"] }],
      answers: [[2, "Keep"], [3, "Remove"]],
      gone: [],
      left: "",
      ready: true,
    },
    {
      name: "a flag not answered yet holds the send",
      parts,
      flags: [{ n: 2, reasons: ["person"] }, { n: 3, reasons: ["price", "confidential"] }],
      answers: [[3, "Keep"]],
      gone: [],
      left: "Answer 1 more to send",
      ready: false,
    },
    {
      name: "a letter of headings alone counts its headings",
      parts: [{ n: 1, kind: "h", text: "One" }, { n: 2, kind: "h", text: "Two" }],
      flags: [{ n: 1, reasons: ["own-notes"] }],
      answers: [[1, "Remove"]],
      gone: [],
      left: "",
      ready: true,
    },
  ])("$name", ({ parts: given, flags, answers, gone: expected, left, ready }) => {
    const { review, answer } = reviewed({ ...body, parts: given }, flags);
    for (const [n, choice] of answers) answer(n, choice);
    expect(gone(review)).toEqual(expected);
    expect(review.left.hidden ? "" : review.left.textContent).toBe(left);
    expect(review.ready()).toBe(ready);
  });

  it("draws items with bullets, headings in capitals, the reasons of a flag, and the link line only while nothing is removed", () => {
    const { review, answer } = reviewed({ ...body, install: { label: "Vesk", line: "takes the notes for you" } }, [{ n: 3, reasons: ["price", "confidential", "nonsense"] }]);
    const lines = () => [...review.preview.querySelectorAll(".pv-letter > p, .pv-flag > p")].map((p) => p.textContent);
    expect(review.notice.textContent).toBe("One passage looks private. Keep it, or remove it from what goes out?");
    expect(review.left.textContent).toBe("Answer 1 more to send");
    expect(review.preview.querySelector(".pv-flag.open")).not.toBeNull();
    expect(lines()).toEqual([
      "Notes: Weekly", "Hello all,", "DECISIONS", "• Ship on Friday", "• The price is 4,000 euro", "a price · called confidential",
      "NEXT", "Grace sends the plan", "The meeting: https://vesk.test/m/1", "Vesk takes the notes for you", "—", "Sent with Vesk",
    ]);
    answer(3, "Remove");
    expect(lines()).not.toContain("The meeting: https://vesk.test/m/1");
    expect(lines()).toContain("Not in the version that goes out");
    expect(review.preview.querySelector(".pv-flag.open")).toBeNull();
    expect(review.removed()).toEqual([3]);
  });
});

describe("the address rule", () => {
  const listed: Recipient[] = [{ email: "a@b.org", name: "Ann", ticked: false }, { email: "cy@example.com", name: null, ticked: true }];
  const own = ["me@vesk.local"];

  it.each<[string, string, Recipient[] | "refused"]>([
    ["a listed address in capitals and spaces ticks its row", " A@B.ORG ", [{ ...listed[0]!, ticked: true }, listed[1]!]],
    ["a new address is appended ticked, lower-cased", "New@Example.ORG", [...listed, { email: "new@example.org", name: null, ticked: true }]],
    ["the sender's own address is refused", "Me@Vesk.local", "refused"],
    ["255 characters are refused", `${"a".repeat(243)}@example.com`, "refused"],
    ["254 characters are taken", `${"a".repeat(242)}@example.com`, [...listed, { email: `${"a".repeat(242)}@example.com`, name: null, ticked: true }]],
    ["a domain without its last part is refused", "a@b", "refused"],
    ["white space inside is refused", "a b@c.de", "refused"],
    ["a second at sign is refused", "a@b@c.de", "refused"],
    ["angle brackets are refused", "Ann <a@b.org>", "refused"],
    ["a comma is refused", "a@b.org,c@d.org", "refused"],
  ])("%s", (_name, typed, expected) => {
    const added = addRecipient(listed, typed, own);
    if (expected === "refused") expect(added).toEqual({ refused: "That is not an email address." });
    else expect(added).toEqual({ list: expected });
  });

  it("reads an address trimmed and lower-cased", () => {
    expect(readAddress("  Grace@Example.COM ")).toBe("grace@example.com");
    expect(readAddress("grace@example")).toBeNull();
  });
});

describe("the notes card and its sheet", () => {
  let server: FakeAccountServer;
  let me: { id: string; email: string };
  let now: number;
  let events: [string, Record<string, unknown> | undefined][];
  let reports: [string, Record<string, unknown> | undefined][];
  let redraws: number;
  let host: HTMLElement;
  const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

  const letter = (): NotesLetterRecord => ({
    letter: {
      subject: "Notes: Weekly planning",
      body: {
        intro: "Hello all,",
        parts: [
          { n: 1, kind: "h", text: "Decisions" },
          { n: 2, kind: "li", text: "Ship on Friday" },
          { n: 3, kind: "li", text: "The price is 4,000 euro" },
        ],
        footer: "Sent with Vesk",
      },
    },
    invited: [{ name: "Grace Hopper", email: "grace@example.com" }, { name: null, email: "alan@example.com" }, { name: "Ada", email: "ada@example.com" }],
    flags: [{ n: 3, reasons: ["price"] }],
  });

  let meeting: MeetingRecord;
  function draw(): void {
    const slot = document.createElement("div");
    host.replaceChildren(slot);
    notesCard.draw(slot, meeting, true, () => {
      redraws += 1;
      draw();
    });
  }
  const cardText = () => host.querySelector(".sn-card")?.textContent ?? null;
  // A closed sheet stays in the page for its closing transition: the open one is the newest.
  const sheet = () => (notesSheetOpen() ? ([...document.querySelectorAll<HTMLElement>(".sn-sheet")].at(-1) ?? null) : null);
  let asked: Promise<unknown> | null;
  /** The offer's last answer has arrived and been read. */
  const answered = async () => {
    await asked?.catch(() => {});
    await new Promise((r) => setImmediate(r));
  };
  const openSheet = async () => {
    host.querySelector<HTMLButtonElement>(".sn-card .btn.go")!.click();
    await until(() => (sheet()?.querySelector(".pv-flag") ?? null) !== null, "the checked letter");
    return sheet()!;
  };
  const sendButton = (s: HTMLElement) => s.querySelector<HTMLButtonElement>(".sn-send")!;
  const answer = (s: HTMLElement, n: number, choice: "Keep" | "Remove") =>
    [...s.querySelectorAll(`.pv-flag[data-part="${n}"] label`)].find((l) => l.textContent === choice)!.querySelector("input")!.click();

  beforeEach(async () => {
    server = new FakeAccountServer().modelRoutes();
    await server.start();
    const { account } = signedInClient(server);
    me = account;
    now = Date.parse("2026-03-04T10:00:00Z");
    events = [];
    reports = [];
    redraws = 0;
    asked = null;
    configureSummaryMail({
      offer: (id) => (asked = notesMail(id)),
      now: () => now,
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, _error, properties) => void reports.push([kind, properties]),
    });
    server.model.addRecording(me.id, { id: "m1", status: "done", summary: "**Decided:** ship on Friday" });
    meeting = { id: "m1", status: "done", summary: "**Decided:** ship on Friday", mine: true };
    host = document.body.appendChild(document.createElement("div"));
  });

  afterEach(async () => {
    resetSummaryFollowUps();
    document.body.replaceChildren();
    await server.stop();
  });

  it.each<[string, Partial<MeetingRecord>]>([
    ["a meeting still working", { status: "summarizing" }],
    ["a meeting without a summary", { summary: " " }],
    ["a locked meeting", { locked: true }],
  ])("%s draws no card and asks nothing", async (_name, fields) => {
    server.letters.notes.set("m1", letter());
    meeting = { ...meeting, ...fields };
    draw();
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(0);
    expect(host.textContent).toBe("");
  });

  it("a 404 offer draws no card and reports nothing; a refusal of another kind is reported once", async () => {
    draw();
    await answered();
    draw();
    expect(cardText()).toBeNull();
    expect(reports).toEqual([]);
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(1);

    resetSummaryFollowUps();
    server.fault("GET /v1/recordings/:id/notes-mail", { status: 500, json: { error: "down" } });
    draw();
    await answered();
    expect(reports).toEqual([["notes_offer", { recording: "m1" }]]);
    draw();
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(2);
  });

  it("an unreached server is counted, and asked again only when drawn more than 30 s later", async () => {
    server.letters.notes.set("m1", letter());
    server.fault("GET /v1/recordings/:id/notes-mail", { drop: true });
    draw();
    await answered();
    expect(named("notes_offer_unsent")).toEqual([{ reason: expect.any(String), net_kind: null }]);
    expect(reports).toEqual([]);
    now += 30_000;
    draw();
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(1);
    now += 1;
    draw();
    await until(() => cardText() !== null, "the card");
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(2);
    expect(cardText()).toBe("Send the summary to the people on the invite?Grace Hopper, alan@example.com and 1 moreReview & send");
    expect(named("notes_offered")).toEqual([{ invited: 3, sent_before: false }]);
  });

  it("sends the ticked addresses, the digest, the removed parts and the check; the card then says it went", async () => {
    server.letters.notes.set("m1", letter());
    draw();
    await until(() => cardText() !== null, "the card");
    const s = await openSheet();
    expect(named("notes_sheet_opened")).toEqual([{ invited: 3, from: "screen" }]);
    expect(named("notes_flags_shown")).toEqual([{ flagged: 1 }]);
    expect(s.querySelector(".mb-line")?.textContent).toBe(`From you via Vesk. Replies and a copy go to ${me.email}.`);
    expect(sendButton(s).textContent).toBe("Send to 3");
    expect(sendButton(s).disabled).toBe(true);

    // One invitee unticked, one address added; the own address is refused.
    s.querySelector<HTMLInputElement>('input[aria-label="Send to: alan@example.com"]')!.click();
    const field = s.querySelector<HTMLInputElement>(".sn-add-field")!;
    field.value = ` ${me.email.toUpperCase()} `;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    expect(s.querySelector(".sn-add-error")?.textContent).toBe("That is not an email address.");
    field.value = "Linus@Example.org";
    s.querySelector<HTMLButtonElement>(".sn-add .btn")!.click();
    expect([...s.querySelectorAll(".sn-address")].map((a) => a.textContent)).toEqual(["grace@example.com", "alan@example.com", "ada@example.com", "linus@example.org"]);
    answer(s, 3, "Remove");
    expect(sendButton(s).disabled).toBe(false);
    sendButton(s).click();
    expect(sendButton(s).textContent).toBe("Sending…");
    await until(() => cardText()?.startsWith("Summary sent") === true, "the sent card");

    const check = server.calls("GET /v1/recordings/:id/notes-mail").at(-1)!;
    expect(check.query).toBe("?check=1");
    expect(server.calls("POST /v1/recordings/:id/notes-mail").map((r) => r.json)).toEqual([
      { to: ["grace@example.com", "ada@example.com", "linus@example.org"], letter: digestOf(letter().letter), remove: [3], checked: expect.stringMatching(/^chk_/), from: "screen" },
    ]);
    expect(sheet()).toBeNull();
    expect(cardText()).toBe("Summary sentTo 3 people — and a copy to you.Send againWhat you shared");
    expect(named("notes_offered")).toHaveLength(1);

    // The version that went, as the server kept it.
    host.querySelector<HTMLButtonElement>(".sn-card .btn.ghost")!.click();
    const shared = [...document.querySelectorAll(".pv-shared-sheet")].at(-1)!;
    expect(shared.querySelector(".pv-shared-removed")?.textContent).toBe("Removed before sending: 1 (a price)");
    expect([...shared.querySelectorAll(".pv-shared-to li")].map((l) => l.textContent)).toEqual(["grace@example.com", "ada@example.com", "linus@example.org"]);
    expect(named("shared_version_opened")).toEqual([{ via: "app", recipients: 3, removed: 1 }]);
  });

  it.each<{ code: string; status: number; words: string; reported: boolean }>([
    { code: "notes_cap", status: 429, words: "Today’s sending limit is reached — try again tomorrow.", reported: false },
    { code: "notes_bad_address", status: 400, words: "That is not an email address.", reported: false },
    { code: "notes_mine_timeout", status: 504, words: "Microsoft didn’t answer in time — look in your Sent folder before sending again.", reported: false },
    { code: "notes_mine_refused", status: 502, words: "Your mailbox refused the email — try again, or send via Vesk.", reported: true },
    { code: "mailbox_reconnect", status: 409, words: "Microsoft no longer lets Vesk send from it.", reported: true },
    { code: "something_else", status: 500, words: "The email did not go. Try again.", reported: true },
  ])("a send refused with $code says so and keeps the recipients and answers", async ({ code, status, words, reported }) => {
    server.letters.notes.set("m1", letter());
    draw();
    await until(() => cardText() !== null, "the card");
    const s = await openSheet();
    answer(s, 3, "Keep");
    server.fault("POST /v1/recordings/:id/notes-mail", { status, json: { error: "refused", code } });
    sendButton(s).click();
    await until(() => s.querySelector(".sheet-error")?.textContent !== "", "the error line");
    expect(s.querySelector(".sheet-error")?.textContent).toBe(words);
    expect(reports).toEqual(reported ? [["notes_send", { recording: "m1" }]] : []);
    expect(sheet()).toBe(s);
    expect(sendButton(s).disabled).toBe(false);
    expect(s.querySelector<HTMLInputElement>('.pv-flag[data-part="3"] input[value="keep"]')!.checked).toBe(true);
    expect(cardText()?.startsWith("Send the summary")).toBe(true);
  });

  it("a letter that changed before the send is checked again and the sheet stays open with the new letter", async () => {
    server.letters.notes.set("m1", letter());
    draw();
    await until(() => cardText() !== null, "the card");
    const s = await openSheet();
    answer(s, 3, "Remove");
    const changed = letter();
    changed.letter.body.parts[1]!.text = "Ship on Monday";
    server.letters.notes.set("m1", changed);
    const before = redraws;
    sendButton(s).click();
    await until(() => s.querySelector(".sheet-error")?.textContent !== "", "the changed line");
    expect(s.querySelector(".sheet-error")?.textContent).toBe("The summary changed — this is the new email. Look it over and send again.");
    expect(server.calls("GET /v1/recordings/:id/notes-mail").filter((r) => r.query === "?check=1")).toHaveLength(2);
    expect(sheet()).toBe(s);
    expect(s.textContent).toContain("• Ship on Monday");
    // The answers went with the old letter: the flag waits again, and the card holds the new offer.
    expect(s.querySelector(".pv-flag.open")).not.toBeNull();
    expect(sendButton(s).disabled).toBe(true);
    expect(redraws).toBeGreaterThan(before);
    answer(s, 3, "Remove");
    sendButton(s).click();
    await until(() => cardText()?.startsWith("Summary sent") === true, "the sent card");
    expect(server.calls("POST /v1/recordings/:id/notes-mail").at(-1)!.json).toMatchObject({ letter: digestOf(changed.letter), remove: [3] });
  });

  it("a failed check says so and offers to try again", async () => {
    server.letters.notes.set("m1", letter());
    draw();
    await until(() => cardText() !== null, "the card");
    server.fault("GET /v1/recordings/:id/notes-mail", { status: 502, json: { error: "no", code: "notes_check_failed" } });
    host.querySelector<HTMLButtonElement>(".sn-card .btn.go")!.click();
    const s = sheet()!;
    expect(s.querySelector(".pv-notice")?.textContent).toBe("Checking for anything private…");
    expect(document.activeElement).toBe(s);
    await until(() => s.querySelector(".pv-notice .btn") !== null, "the retry");
    expect(s.querySelector(".pv-notice")?.textContent).toBe("Could not check the summary for private passages.Try again");
    expect(sendButton(s).disabled).toBe(true);
    expect(reports).toEqual([]);
    s.querySelector<HTMLButtonElement>(".pv-notice .btn")!.click();
    await until(() => s.querySelector(".pv-flag") !== null, "the checked letter");
    expect(s.querySelector(".pv-notice")?.textContent).toBe("One passage looks private. Keep it, or remove it from what goes out?");
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(sheet()).toBeNull();
  });

  it("an offer that answers after the screen closed is dropped: the next screen asks again", async () => {
    server.letters.notes.set("m1", letter());
    server.fault("GET /v1/recordings/:id/notes-mail", { hang: true });
    draw();
    await until(() => server.calls("GET /v1/recordings/:id/notes-mail").length === 1, "the request");
    notesCard.close?.();
    server.release();
    await answered();
    expect(redraws).toBe(0);
    draw();
    expect(cardText()).toBeNull();
    await answered();
    expect(server.calls("GET /v1/recordings/:id/notes-mail")).toHaveLength(2);
    expect(cardText()).not.toBeNull();
  });
});
