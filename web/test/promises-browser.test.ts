// In Chromium, as a person would: a finished meeting's summary tab shows what was promised; the
// work card's "Connect Didire and write it" opens the assistant's link whose prompt is the one
// built from the card; "See the email" opens the letter sheet with the addressee ticked and the
// focus inside, and Escape closes it. Then the assistants screen offers Didire, and once the
// account says an assistant is connected, the window's focus turns it into the connected view.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Account } from "./harness/account-model";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

describe("promises and the outside assistants in Chromium", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  let me: { account: Account; token: string };

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1300, height: 900 } });
    answerShell(vesk).answer("plugin:opener|open_url", null).answer("opens_scheme", false);
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    account.route("GET /v1/people", { json: { people: [] } });
    account.route("GET /v1/recordings/:id/label-proposal", { json: { proposal: null } });
    me = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    account.model.addRecording(me.account.id, {
      id: "m1",
      title: "Weekly planning",
      startedAt: "2026-03-04T09:00:00Z",
      status: "done",
      durationSec: 1800,
      wallClockSec: 1800,
      summary: "**Decided:** ship on Friday",
    });
    account.promises.meetings.set("m1", {
      cards: [
        { id: "p1", kind: "work", what: "a  price list for the   chairs", to: { name: "Grace Hopper", email: "grace@example.com" }, byWhen: " next  Friday " },
        { id: "p2", kind: "write", what: "the offer", to: { name: "Grace Hopper", email: "grace@example.com" }, byWhen: "Monday", letter: { subject: "The offer", text: "Dear Grace,\nhere is the offer." } },
      ],
    });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("hands a work card to Didire and shows a write card's letter", async () => {
    page = await openMain(vesk, account, me);
    await page.locator('[data-anchor="m1"] .meeting-row').click(WAIT);
    const box = page.locator(".meeting-screen .pr-box");
    await expect.poll(() => box.locator(".pr-head").textContent(), WAIT).toBe("Promised2");
    const work = box.locator('[data-promise="p1"]');
    expect(await work.locator(".pr-work").textContent()).toBe("Vesk can’t write this one — it needs your own work.");
    expect(await work.locator(".pw-hint").textContent()).toBe("Didire walks you through connecting Vesk, then writes it.");
    await shot(page, "promise cards");

    await work.getByRole("button", { name: "Connect Didire and write it" }).click();
    const opened = await vesk.backend.invoked("plugin:opener|open_url");
    const url = new URL((opened.args as { url: string }).url);
    expect(url.protocol).toBe("https:");
    expect(url.searchParams.get("q")).toBe(
      [
        `First I want to connect Vesk to you — the steps are at https://vesk.io/connect/claude?lang=en. Walk me through them. Once it is connected, do the following.`,
        "",
        "Get the meeting with id m1 from Vesk.",
        "In it I promised: a price list for the chairs",
        "To: Grace Hopper",
        "By: next Friday",
        "",
        "Write it in English, in my name, from what was said in the meeting. Where a price or a condition is missing, leave a clear blank and tell me what to fill in.",
      ].join("\n"),
    );
    expect(vesk.backend.calls("opens_scheme").map((c) => c.args)).toEqual([{ scheme: "didire" }]);

    await box.locator('[data-promise="p2"]').getByRole("button", { name: "See the email" }).click();
    const sheet = page.getByRole("dialog", { name: "Send this email?" });
    await sheet.waitFor(WAIT);
    expect(await sheet.getByRole("checkbox", { name: "Send to: Grace Hopper" }).isChecked()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.closest(".pr-sheet") !== null)).toBe(true);
    expect(await sheet.getByRole("button", { name: "Send to Grace" }).isEnabled()).toBe(true);
    await shot(page, "promise letter sheet");
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet.count(), WAIT).toBe(0);
    expect(account.calls("POST /v1/recordings/:id/promises/:promise")).toEqual([]);
  });

  it("the assistants screen offers Didire, then turns connected on the window's focus", async () => {
    await page.locator(".meeting-screen button.back").click();
    await page.getByRole("button", { name: "Connect an assistant" }).first().click(WAIT);
    const picker = page.getByRole("group", { name: "Which assistant" });
    await picker.waitFor(WAIT);
    expect(await picker.getByRole("button", { name: "Didire" }).getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator(".ask-do").textContent()).toBe("Add Vesk to Didire");
    await shot(page, "assistants screen");

    account.model.fieldsOf(me.account.id).already = { assistant: true, assistants: ["claude"] };
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => page.locator(".ask-done").textContent(), WAIT).toBe("Vesk is connected.");
    expect(await picker.count()).toBe(0);
    await shot(page, "assistants screen connected");
  });
});
