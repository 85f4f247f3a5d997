// The summary hook in jsdom over real HTTP to the fake account server: the reason words of a
// delivery that failed, the settings card (nothing without the account's hook, the form, a save
// with and without a key, the server's refusals in words, the test, the stop, the buttons held
// while one runs, the key kept out of everything but its save), and the meeting's card with the
// review sheet of a held summary and the answers of its send.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { me, recordingSummaryHook } from "../main/endpoints";
import type { MeetingRecord } from "../main/meeting/parts";
import { failureText } from "../main/reports";
import { configureSummaryHook } from "../main/summary-hook/around";
import { hookCard, hookSheetOpen } from "../main/summary-hook/card";
import { notesCard } from "../main/summary-mail/notes";
import { hookWhy } from "../main/summary-hook/reasons";
import { hookSettingsCard, type HookSettingsCard } from "../main/summary-hook/settings";
import { resetSummaryFollowUps } from "../main/summary-mail/reset";
import { until } from "./fixtures/analytics";
import { signedInClient } from "./fixtures/signed-in";
import type { Account } from "./harness/account-model";
import { FakeAccountServer } from "./harness/account-server";
import type { HeldSummaryRecord } from "./harness/letter-routes";

describe("the reason words of a summary that did not arrive", () => {
  it.each<[string, unknown, boolean, string]>([
    ["a 403 with a key stored", "403", true, "the address refused the key (403)"],
    ["a 403 with no key stored", "403", false, "it answered 403"],
    ["a 401 with words after it and a key", "401 Unauthorized", true, "the address refused the key (401)"],
    ["a 404 with more after it", "404x", false, "the address no longer exists (404)"],
    ["a 410 with a key", "410", true, "the address no longer exists (410)"],
    ["a time-out", "timeout", false, "it didn’t answer in time"],
    ["an address out of reach", "unreachable", true, "it can’t be reached"],
    ["a redirect", "redirect", false, "it sends you elsewhere"],
    ["a channel that is gone", "channel_not_found", false, "the address no longer exists (channel not found)"],
    ["an archived channel", "channel_is_archived", false, "the address no longer exists (channel is archived)"],
    ["a service that is gone, inside a longer code", "invalid_token:no_service", false, "the address no longer exists (no service)"],
    ["a word code", "rate_limited", false, "it answered rate limited"],
    ["a code of 45 characters, cut to 40", "too_many_requests_from_this_sender_today_now", false, "it answered too many requests from this sender today"],
  ])("%s", (_name, code, keyed, words) => {
    expect(hookWhy(code, keyed)).toBe(words);
  });
});

describe("the hook in the page", () => {
  let server: FakeAccountServer;
  let account: Account;
  let events: [string, Record<string, unknown> | undefined][];
  let reports: [string, string, Record<string, unknown> | undefined][];
  let said: [string, boolean][];
  let pending: Promise<unknown> | null;
  const answered = async () => {
    await pending?.catch(() => {});
    await new Promise((r) => setImmediate(r));
  };

  beforeEach(async () => {
    server = new FakeAccountServer().modelRoutes();
    await server.start();
    ({ account } = signedInClient(server));
    events = [];
    reports = [];
    said = [];
    pending = null;
    configureSummaryHook({
      account: () => (pending = me()),
      held: (id) => (pending = recordingSummaryHook(id)),
      now: () => Date.now(),
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, error, properties) => void reports.push([kind, failureText(error), properties]),
    });
  });

  afterEach(async () => {
    resetSummaryFollowUps();
    document.body.replaceChildren();
    await server.stop();
  });

  describe("the settings card", () => {
    let card: HookSettingsCard;
    const open = async () => {
      card = hookSettingsCard((text, bad) => void said.push([text, bad]));
      document.body.append(card.node);
      await answered();
      return card.node;
    };
    const field = (cls: string) => card.node.querySelector<HTMLInputElement>(cls)!;
    const buttons = () => [...card.node.querySelectorAll<HTMLButtonElement>("button")];
    const press = (label: string) => buttons().find((b) => b.textContent === label)!.click();
    const lastSaid = () => said.filter(([text]) => text !== "").at(-1) ?? null;
    const offer = (destination: unknown = null) => void (server.model.fieldsOf(account.id).summaryHook = { destination });

    it("draws nothing when the account has no hook, or its record cannot be read", async () => {
      expect((await open()).hidden).toBe(true);
      expect(card.node.textContent).toBe("The summary — elsewhere too");
      offer();
      server.fault("GET /v1/me", { status: 500, json: { error: "down" } });
      card.reload();
      await answered();
      expect(card.node.hidden).toBe(true);
      expect(reports).toEqual([]);
    });

    it("saves a trimmed address with no key field when the key is blank, and shows where it goes", async () => {
      offer();
      const node = await open();
      expect(node.hidden).toBe(false);
      expect(node.dataset.setting).toBe("summary-hook");
      const address = field(".sh-address");
      expect([address.type, address.autocomplete, address.spellcheck, address.placeholder, address.getAttribute("aria-label")]).toEqual([
        "url", "off", false, "https://…", "Web address — from Slack, Zapier, Make or your own",
      ]);
      expect(field(".sh-key").type).toBe("password");
      expect(node.textContent).toContain("The key goes in the Authorization header. Once saved, it is never shown anywhere.");
      address.value = "  https://hooks.example.com/in/abc  ";
      field(".sh-key").value = "   ";
      field(".sh-key").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      expect(field(".btn.go").textContent).toBe("Sending a test…");
      expect(field(".btn.go").disabled).toBe(true);
      await until(() => node.querySelector(".sh-where") !== null, "the destination");
      expect(server.calls("PUT /v1/me/summary-hook").map((r) => r.json)).toEqual([{ url: "https://hooks.example.com/in/abc" }]);
      expect(node.querySelector(".sh-where")?.textContent).toBe("Goes to hooks.example.com");
      expect(node.querySelector(".sh-last")?.textContent).toMatch(/^Last: /);
      expect(buttons().map((b) => b.textContent)).toEqual(["Send a test", "Change the address", "Stop sending"]);
    });

    it("a key goes out in the save alone, is cleared from its field and never shown again", async () => {
      const key = "sk_live_very_secret_4711";
      offer();
      await open();
      field(".sh-address").value = "https://hooks.example.com/in/abc";
      field(".sh-key").value = ` ${key} `;
      const keyField = field(".sh-key");
      press("Save");
      await until(() => card.node.querySelector(".sh-where") !== null, "the destination");
      expect(keyField.value).toBe("");
      expect(card.node.querySelector(".sh-last")?.textContent).toMatch(/^With a key · Last: /);
      press("Send a test");
      await until(() => lastSaid() !== null, "the test's words");
      press("Change the address");
      expect(field(".sh-key").value).toBe("");
      expect(card.node.textContent).not.toContain(key);
      const carrying = server.requests.filter((r) => r.body.includes(key) || r.query.includes(key));
      expect(carrying.map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /v1/me/summary-hook"]);
      expect(carrying[0]!.json).toEqual({ url: "https://hooks.example.com/in/abc", key });
      expect(JSON.stringify([events, reports, said])).not.toContain(key);
    });

    it.each<{ name: string; url: string; key: string; answer?: string; fault?: { status: number; json: unknown }; words: string; report: boolean }>([
      { name: "an address that refuses the key", url: "https://hooks.example.com/x", key: "k-1", answer: "403", words: "The address didn’t take the test: the address refused the key (403).", report: false },
      { name: "an address that answers 403 with no key given", url: "https://hooks.example.com/x", key: "", answer: "403", words: "The address didn’t take the test: it answered 403.", report: false },
      { name: "a Slack address with a key", url: "https://hooks.slack.com/services/T1/B2/c3", key: "k-1", words: "A Slack address takes no key — leave that field empty.", report: false },
      { name: "a key the server does not take", url: "https://hooks.example.com/x", key: "k-1", fault: { status: 400, json: { error: "bad key", code: "hook_bad_key" } }, words: "That didn’t work. Try again.", report: false },
      { name: "an address that is not public https", url: "http://10.0.0.1/hook", key: "", words: "Vesk can’t send to that address. It must start with https:// and be public.", report: false },
      {
        name: "any other failure, reported without the server's words",
        url: "https://hooks.example.com/x",
        key: "k-1-secret",
        fault: { status: 500, json: { error: "could not post to https://hooks.example.com/x with k-1-secret" } },
        words: "That didn’t work. Try again.",
        report: true,
      },
    ])("$name: the card says so as an error", async ({ url, key, answer, fault, words, report }) => {
      offer();
      if (answer) server.letters.answers.set(account.id, answer);
      if (fault) server.fault("PUT /v1/me/summary-hook", fault);
      await open();
      field(".sh-address").value = url;
      field(".sh-key").value = key;
      press("Save");
      await until(() => lastSaid() !== null, "the card's words");
      expect(lastSaid()).toEqual([words, true]);
      expect(reports.map(([kind]) => kind)).toEqual(report ? ["summary_hook_save"] : []);
      expect(JSON.stringify(reports)).not.toContain("hooks.example.com");
      expect(JSON.stringify(reports)).not.toContain("k-1");
      expect(field(".btn.go").disabled).toBe(false);
    });

    it("a test that did not arrive says why, and the shown destination follows its answer; the stop brings the form back", async () => {
      offer();
      await open();
      field(".sh-address").value = "https://hooks.example.com/x";
      press("Save");
      await until(() => card.node.querySelector(".sh-where") !== null, "the destination");
      press("Send a test");
      await until(() => lastSaid() !== null, "the test's words");
      expect(lastSaid()).toEqual(["The test reached hooks.example.com.", false]);

      server.letters.answers.set(account.id, "404x");
      server.fault("POST /v1/me/summary-hook/test", { delayMs: 50 });
      press("Send a test");
      expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([["Sending a test…", true], ["Change the address", true], ["Stop sending", true]]);
      await until(() => lastSaid()?.[1] === true, "the failed test");
      expect(lastSaid()).toEqual(["The test did not arrive: the address no longer exists (404).", true]);
      expect(card.node.querySelector(".sh-last")?.textContent).toBe("The last one didn’t arrive: the address no longer exists (404).");

      server.fault("DELETE /v1/me/summary-hook", { status: 500, json: { error: "down" } });
      press("Stop sending");
      await until(() => reports.length === 1, "the report");
      expect(reports.map(([kind]) => kind)).toEqual(["summary_hook_drop"]);
      expect(lastSaid()).toEqual(["That didn’t work. Try again.", true]);
      press("Stop sending");
      await until(() => card.node.querySelector(".sh-form") !== null, "the form");
      expect(server.model.fieldsOf(account.id).summaryHook).toEqual({ destination: null });
    });
  });

  describe("the meeting's card and the review sheet", () => {
    let host: HTMLElement;
    let meeting: MeetingRecord;
    const held = (): HeldSummaryRecord => ({
      hook: { label: "Team channel", since: "2026-03-01T08:00:00Z" },
      body: {
        parts: [
          { n: 1, kind: "h", text: "Decisions" },
          { n: 2, kind: "li", text: "Ship on Friday" },
          { n: 3, kind: "li", text: "Bea sounded unhappy" },
        ],
      },
      flags: [{ n: 3, reasons: ["person"] }],
    });
    function draw(): void {
      const slot = document.createElement("div");
      host.replaceChildren(slot);
      hookCard.draw(slot, meeting, true, draw);
    }
    // A closed sheet stays in the page for its closing transition: the open one is the newest.
    const sheet = () => (hookSheetOpen() ? ([...document.querySelectorAll<HTMLElement>(".sh-sheet")].at(-1) ?? null) : null);
    const sendButton = () => sheet()!.querySelector<HTMLButtonElement>(".sh-send")!;
    const answer = (n: number, choice: "Keep" | "Remove") =>
      [...sheet()!.querySelectorAll(`.pv-flag[data-part="${n}"] label`)].find((l) => l.textContent === choice)!.querySelector("input")!.click();
    const openReview = async () => {
      host.querySelector<HTMLButtonElement>(".sh-card .btn")!.click();
      await answered();
      return sheet()!;
    };

    // A card dismissed after a send stays away for the page's life: each test has a meeting of its own.
    let made = 0;
    let id: string;
    beforeEach(() => {
      id = `m${++made}`;
      server.model.addRecording(account.id, { id, status: "done", summary: "Shipped", hookState: "held", hookTo: "Team channel" });
      meeting = { id, status: "done", summary: "Shipped", hookState: "held", hookTo: "Team channel" };
      server.letters.held.set(id, held());
      host = document.body.appendChild(document.createElement("div"));
    });

    it.each<[string, Partial<MeetingRecord>, string | null]>([
      ["a held summary", {}, "Not sent to Team channel: something may be private.Review & send"],
      ["a summary that did not arrive", { hookState: "failed" }, "Didn’t arrive at Team channel.Review & send"],
      ["a summary that went", { hookState: "sent" }, null],
      ["a locked meeting", { locked: true }, null],
      ["a meeting without a summary", { summary: "" }, null],
      ["no destination named", { hookTo: " " }, null],
    ])("%s", (_name, fields, shown) => {
      meeting = { ...meeting, ...fields };
      draw();
      expect(host.querySelector(".sh-card")?.textContent ?? null).toBe(shown);
    });

    it("reviews the held summary, sends the removed parts with the check and the hook's since, and dismisses the card", async () => {
      draw();
      const s = await openReview();
      expect(events).toEqual([["summary_hook_sheet_opened", undefined]]);
      expect(document.activeElement).toBe(s);
      expect(s.querySelector(".sheet-ask")?.textContent).toBe("Send to Team channel");
      expect(s.querySelector(".pv-notice")?.textContent).toBe("One passage looks private. Keep it, or remove it from what goes out?");
      expect(s.querySelector(".pv-why")?.textContent).toBe("a remark about a participant");
      expect([sendButton().textContent, sendButton().disabled]).toEqual(["Send to Team channel", true]);
      answer(3, "Remove");
      expect(sendButton().disabled).toBe(false);
      sendButton().click();
      await until(() => host.querySelector(".sh-card") === null, "the dismissed card");
      expect(server.calls("POST /v1/recordings/:id/summary-hook").map((r) => r.json)).toEqual([
        { remove: [3], checked: expect.stringMatching(/^chk_/), to: "2026-03-01T08:00:00Z" },
      ]);
      // The meeting still says "held" until it is loaded again; the card stays away on this page.
      draw();
      expect(host.querySelector(".sh-card")).toBeNull();
    });

    it("a check that went stale loads the summary again with the answers cleared; a changed hook closes the sheet", async () => {
      draw();
      await openReview();
      answer(3, "Keep");
      server.letters.checks.set(id, "chk_other");
      sendButton().click();
      await until(() => server.calls("GET /v1/recordings/:id/summary-hook").length === 2, "the second load");
      await answered();
      expect(sheet()!.querySelector(".pv-flag.open")).not.toBeNull();
      expect(sendButton().disabled).toBe(true);

      answer(3, "Keep");
      server.letters.held.get(id)!.hook.since = "2026-03-04T09:00:00Z";
      sendButton().click();
      await until(() => sheet() === null, "the closed sheet");
      expect(server.calls("POST /v1/recordings/:id/summary-hook")).toHaveLength(2);
      expect(reports).toEqual([]);
      expect(host.querySelector(".sh-card")).not.toBeNull();
    });

    it.each<{ name: string; fault: { status: number; json: unknown }; words: string; report: string[] }>([
      { name: "an address that refused it", fault: { status: 502, json: { error: "no", code: "hook_refused", why: "timeout" } }, words: "The last one didn’t arrive: it didn’t answer in time.", report: [] },
      { name: "any other failure", fault: { status: 500, json: { error: "down" } }, words: "That didn’t work. Try again.", report: ["summary_hook_send"] },
    ])("$name keeps the sheet with its words", async ({ fault, words, report }) => {
      draw();
      await openReview();
      answer(3, "Keep");
      server.fault("POST /v1/recordings/:id/summary-hook", fault);
      sendButton().click();
      await until(() => (sheet()!.querySelector(".sheet-error")?.textContent ?? "") !== "", "the error line");
      expect(sheet()!.querySelector(".sheet-error")?.textContent).toBe(words);
      expect(reports.map(([kind]) => kind)).toEqual(report);
      expect(sendButton().disabled).toBe(false);
    });

    it("the meeting screen's close, through the notes card, closes the review sheet too", async () => {
      draw();
      await openReview();
      expect(sheet()).not.toBeNull();
      notesCard.close?.();
      expect(sheet()).toBeNull();
    });

    it("a summary no longer held closes the sheet; a failed load offers to try again", async () => {
      server.letters.held.delete(id);
      draw();
      const s = [...document.querySelectorAll<HTMLElement>(".sh-sheet")];
      await openReview();
      expect(sheet()).toBeNull();
      server.letters.held.set(id, held());
      server.fault("GET /v1/recordings/:id/summary-hook", { status: 500, json: { error: "down" } });
      const again = await openReview();
      expect(s).not.toContain(again);
      expect(again.querySelector(".pv-notice")?.textContent).toBe("Could not check the summary for private passages.Try again");
      expect(reports.map(([kind, , p]) => [kind, p])).toEqual([["summary_hook_sheet", { recording: id }]]);
      again.querySelector<HTMLButtonElement>(".pv-notice .btn")!.click();
      await answered();
      expect(again.querySelector(".pv-flag")).not.toBeNull();
    });
  });
});
