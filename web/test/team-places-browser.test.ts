// The team and account places of Settings in the real page, in Chromium at a wide window, over
// the fake account server, as a person would use them: Members with its Team and Invited groups
// and making a colleague admin; a new API key shown once, its Copy reached with Tab, and Done
// taking it away, with the secret in nothing the server received; and the audio limit whose
// shorter choice asks first with the server's count of meetings.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Account } from "./harness/account-model";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import type { Org } from "./harness/places-model";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };
const DAY = 86_400_000;

describe("the team and account places in the page", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  let bea: Account;
  let org: Org;
  const consoleLines: string[] = [];

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1300, height: 900 } });
    answerShell(vesk);
    const me = account.model.addAccount({ name: "Pat Person", email: "pat@acme.test" });
    ({ account: bea } = account.model.addAccount({ name: "Bea Stone", email: "bea@acme.test" }));
    org = account.model.places.addOrg("Acme", me.account, [bea]);
    org.invites.push({ id: "inv1", email: "cy@acme.test", link: "https://vesk.test/join/abc" });
    account.model.places.privacyOf(me.account.id);
    for (const days of [20, 40]) account.model.addRecording(me.account.id, { title: `Old meeting ${days}`, startedAt: new Date(Date.now() - days * DAY).toISOString() });
    page = await openMain(vesk, account, me);
    page.on("console", (message) => consoleLines.push(message.text()));
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await page.locator(".profile-btn").first().click();
    await page.locator(".over-box .profile-rail").waitFor(WAIT);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  const openPlace = async (place: string) => {
    await page.locator(`.profile-rail-row[data-place="${place}"]`).click();
    await page.locator(`.profile-pane .set-page[data-place="${place}"]`).waitFor(WAIT);
  };

  it("Members lists Team and Invited; More for a colleague → Make admin asks, and the role is put", async () => {
    await openPlace("team");
    const pane = page.locator(".profile-pane");
    await pane.locator('.tm-box[data-group="invited"]').waitFor(WAIT);
    expect(await pane.locator(".set-cap").allInnerTexts()).toEqual(expect.arrayContaining(["Team", "Invited"]));
    expect(await pane.locator(".set-title").first().innerText()).toBe("Members");
    await shot(page, "settings members");

    await pane.getByRole("button", { name: "More for Bea Stone" }).click();
    await page.getByRole("menuitem", { name: "Make admin" }).or(page.locator(".sheet-choice", { hasText: "Make admin" })).click();
    const sheet = page.locator(".sheet-back.on .sheet");
    await expect.poll(() => sheet.locator(".sheet-ask").innerText(), WAIT).toBe("Make Bea Stone an admin of «Acme»?");
    await shot(page, "settings members make admin");
    await sheet.getByRole("button", { name: "Make admin" }).click();
    await expect.poll(() => account.calls("PUT /v1/orgs/members/:id/role").map((r) => r.json), WAIT).toEqual([{ role: "owner" }]);
    await expect.poll(() => pane.locator(`.tm-row[data-user="${bea.id}"] .tm-badge`).count(), WAIT).toBe(1);
    expect(await pane.locator(".set-state").innerText()).toBe("Bea Stone is an admin now.");
  });

  it("API keys: a key shown once, Copy reached with Tab, Done takes it away; then the audio limit asks with the count", async () => {
    await openPlace("apikeys");
    const pane = page.locator(".profile-pane");
    await pane.locator(".ak-name").fill("Meeting room");
    await pane.getByRole("button", { name: "Make a key" }).click();
    const key = pane.locator(".ak-key");
    await key.waitFor(WAIT);
    const secret = await key.innerText();
    expect(secret).toBe(account.model.places.apiKeys[0]!.secret);
    expect(await pane.locator(".ak-box .set-cap").innerText()).toBe("The key for Meeting room");
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Copy");
    await shot(page, "settings api key shown once");
    await page.keyboard.press("Enter");
    await pane.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => key.count(), WAIT).toBe(0);
    expect(await pane.innerText()).not.toContain(secret);
    expect(await pane.locator("[data-key]").count()).toBe(1);

    // A failed second key is reported: the first one's secret is in none of it.
    account.fault("POST /v1/api-keys", { status: 500, json: { error: "down" } });
    await pane.locator(".ak-name").fill("Second");
    await pane.locator(".ak-name").press("Enter");
    await expect.poll(() => account.errorReports("api_key_make").length, WAIT).toBe(1);

    await openPlace("privacy");
    const row = pane.locator('[data-setting="audio-keep"]');
    await row.locator(".set-row").click();
    await row.getByRole("radio", { name: "7 days" }).click();
    const sheet = page.locator(".sheet-back.on .sheet");
    await expect.poll(() => sheet.locator(".sheet-ask").innerText(), WAIT).toBe("Keep the audio for only 7 days?");
    expect(await sheet.locator(".sheet-btn.danger").innerText()).toBe("Remove audio of 2 meetings");
    await shot(page, "settings privacy keep the audio");
    await sheet.getByRole("button", { name: "Cancel" }).click();

    // Leaving the page sends what is queued; nothing received holds the secret.
    await page.goto("about:blank");
    await expect.poll(() => account.events().some((e) => e.event === "audio_keep_declined"), WAIT).toBe(true);
    expect(account.events().some((e) => e.event === "api_key_copied" || e.event === "api_key_copy_failed")).toBe(true);
    for (const received of account.requests) expect(received.body).not.toContain(secret);
    expect(consoleLines.join("\n")).not.toContain(secret);
  });
});
