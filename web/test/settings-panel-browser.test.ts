// The settings screen at a wide window (1300 px), as a person would meet it: the panel over the
// meetings list, with the rail of places under their group heads beside the open place, and
// Escape closing it back onto the list.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

describe("the settings panel", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1300, height: 900 } });
    answerShell(vesk);
    page = await openMain(vesk, account, account.model.addAccount({ name: "Wide Person", email: "wide@vesk.local" }));
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("opens over the list with the rail of places and their groups; Escape closes it onto the list", async () => {
    await page.locator(".profile-btn").first().click();
    const panel = page.locator(".over-box .profile-columns");
    await panel.waitFor(WAIT);
    const rail = panel.locator(".profile-rail");
    expect(await rail.locator(".profile-rail-row").first().textContent()).toContain("App");
    expect(await rail.locator(".set-group-head").allInnerTexts()).toEqual(expect.arrayContaining(["Account", "Meetings", "Privacy"]));
    expect(await rail.locator('.profile-rail-row[aria-current]').count()).toBe(1);
    // The list stays underneath, and the address names the settings.
    expect(await page.locator('#app > section.screen[data-screen="meetings"]').count()).toBe(1);
    expect(new URL(page.url()).pathname).toMatch(/^\/settings/);
    await shot(page, "settings panel at 1300 px");

    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".over-box .profile-columns").count(), WAIT).toBe(0);
    expect(await page.locator('#app > section.screen[data-screen="meetings"]').isVisible()).toBe(true);
  });
});
