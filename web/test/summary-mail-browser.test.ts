// In Chromium, as a person would: on a finished meeting with invitees the summary tab offers to
// send the summary; "Review & send" opens the sheet with the focus, the privacy check runs and
// flags one passage, "Send to 2" waits for its answer, and the send closes the sheet and the card
// says it went. Then Settings → Public links shows the summary hook's card: an address saved with
// a key shows where it goes, and the key is in nothing the server received but its save.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Account } from "./harness/account-model";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

describe("the summary by e-mail and the summary hook in Chromium", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  let me: { account: Account; token: string };
  const consoleLines: string[] = [];

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1300, height: 900 } });
    answerShell(vesk);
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
    account.letters.notes.set("m1", {
      letter: {
        subject: "Notes: Weekly planning",
        body: {
          intro: "Hello both,",
          parts: [
            { n: 1, kind: "h", text: "Decisions" },
            { n: 2, kind: "li", text: "Ship on Friday" },
            { n: 3, kind: "li", text: "The offer stays at 4,000 euro" },
          ],
          footer: "Sent with Vesk",
        },
      },
      invited: [{ name: "Grace Hopper", email: "grace@example.com" }, { name: null, email: "alan@example.com" }],
      flags: [{ n: 3, reasons: ["price"] }],
    });
    account.model.fieldsOf(me.account.id).summaryHook = { destination: null };
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("sends the summary to the invitees after the private passage is answered", async () => {
    page = await openMain(vesk, account, me);
    page.on("console", (message) => consoleLines.push(message.text()));
    await page.locator('[data-anchor="m1"] .meeting-row').click(WAIT);
    const card = page.locator(".meeting-screen .sn-card");
    await expect.poll(() => card.locator(".sn-title").textContent(), WAIT).toBe("Send the summary to the people on the invite?");
    expect(await card.locator(".sn-who").textContent()).toBe("Grace Hopper, alan@example.com");

    // The check waits until the test lets it answer, so its notice can be seen.
    account.fault("GET /v1/recordings/:id/notes-mail", { hang: true });
    await card.getByRole("button", { name: "Review & send" }).click();
    const sheet = page.getByRole("dialog", { name: "Send the summary" });
    await sheet.waitFor(WAIT);
    expect(await page.evaluate(() => document.activeElement?.closest(".sn-sheet") !== null)).toBe(true);
    await expect.poll(() => sheet.locator(".pv-notice").textContent(), WAIT).toBe("Checking for anything private…");
    const send = sheet.getByRole("button", { name: "Send to 2" });
    expect(await send.isDisabled()).toBe(true);
    account.release();

    await expect.poll(() => sheet.locator(".pv-flag").count(), WAIT).toBe(1);
    expect(await sheet.locator(".pv-notice").textContent()).toBe("One passage looks private. Keep it, or remove it from what goes out?");
    expect(await sheet.locator(".pv-why").textContent()).toBe("a price");
    expect(await sheet.locator(".pv-left").textContent()).toBe("Answer 1 more to send");
    expect(await send.isDisabled()).toBe(true);
    await shot(page, "notes sheet flagged");

    await sheet.getByRole("radio", { name: "Remove" }).check();
    expect(await sheet.locator(".pv-flag .pv-removed").textContent()).toBe("Not in the version that goes out");
    expect(await send.isEnabled()).toBe(true);
    await send.click();
    await expect.poll(() => card.locator(".sn-title").textContent(), WAIT).toBe("Summary sent");
    await expect.poll(() => sheet.count(), WAIT).toBe(0);
    expect(await card.locator(".sn-who").textContent()).toBe("To 2 people — and a copy to you.");
    expect(account.calls("POST /v1/recordings/:id/notes-mail").map((r) => r.json)).toEqual([
      expect.objectContaining({ to: ["grace@example.com", "alan@example.com"], remove: [3], from: "screen" }),
    ]);
    await shot(page, "notes card sent");
  });

  it("Settings → Public links: the hook's card saves an address with a key and shows where it goes", async () => {
    const key = "hk_live_0123456789abcdef";
    await page.locator(".meeting-screen button.back").click();
    await page.locator(".profile-btn").first().click();
    await page.locator(".over-box .profile-rail").waitFor(WAIT);
    await page.locator('.profile-rail-row[data-place="shared"]').click();
    const hook = page.locator('.profile-pane [data-setting="summary-hook"]');
    await hook.waitFor(WAIT);
    expect(await hook.locator(".set-title").textContent()).toBe("The summary — elsewhere too");
    await hook.getByRole("textbox", { name: "Web address — from Slack, Zapier, Make or your own" }).fill("https://hooks.example.com/in/42");
    await hook.getByLabel("Key, if the address asks for one (optional)").fill(key);
    await hook.getByLabel("Key, if the address asks for one (optional)").press("Enter");
    await expect.poll(() => hook.locator(".sh-where").textContent(), WAIT).toBe("Goes to hooks.example.com");
    expect(await hook.locator(".sh-last").textContent()).toMatch(/^With a key · Last: /);
    await shot(page, "settings summary hook");

    // A failed second save is reported; the key and the address are in none of it.
    await hook.getByRole("button", { name: "Change the address" }).click();
    account.fault("PUT /v1/me/summary-hook", { status: 500, json: { error: `cannot post to https://hooks.example.com/in/43 with ${key}` } });
    await hook.getByRole("textbox", { name: "Web address — from Slack, Zapier, Make or your own" }).fill("https://hooks.example.com/in/43");
    await hook.getByLabel("Key, if the address asks for one (optional)").fill(key);
    await hook.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => account.errorReports("summary_hook_save").length, WAIT).toBe(1);
    expect(await page.locator(".profile-pane .set-say.bad").textContent()).toBe("That didn’t work. Try again.");

    // Leaving the page sends what is queued; only the saves carried the key or the address.
    await page.goto("about:blank");
    await expect.poll(() => account.events().some((e) => e.event === "summary_hook_save_failed"), WAIT).toBe(true);
    const carrying = account.requests.filter((r) => r.body.includes(key) || r.body.includes("hooks.example.com/in") || r.query.includes(key));
    expect(carrying.map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /v1/me/summary-hook", "PUT /v1/me/summary-hook"]);
    expect(consoleLines.join("\n")).not.toContain(key);
  });
});
