// The account switcher in Chromium, used as a person would: signed in with a personal account
// and a company one ("Acme"), the account button names the current account, its menu lists
// both, picking Acme switches and the list comes back asking with Acme's token; Settings shows
// the ways to sign in with their Remove and Add buttons.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import type { Account } from "./harness/account-model";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };


describe("the accounts menu", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
  });

  afterAll(async () => {
    await account?.stop();
  });

  afterEach(async () => {
    await vesk?.close();
  });

  async function openWithTwoAccounts(): Promise<{ page: Page; me: Account; acme: Account }> {
    const { account: me, token } = account.model.addAccount({ name: "Pat Person", email: "pat@vesk.local" });
    const { account: acme } = account.model.addAccount({ name: "Pat Person", email: "pat@acme.local" });
    Object.assign(acme, { kind: "company", company: "Acme" });
    account.model.group(me.id, acme.id);
    account.model.addIdentity(me.id, "google", "pat@vesk.local");
    account.model.addIdentity(me.id, "microsoft", "pat@outlook.local");
    vesk = await Vesk.launch(testPages);
    answerShell(vesk);
    const page = await openMain(vesk, account, { account: me, token });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    return { page, me, acme };
  }

  it("names the current account, lists both with a tick, and switches to Acme", async () => {
    const { page, acme } = await openWithTwoAccounts();
    const button = page.locator(".acct-button");
    await expect.poll(() => button.getAttribute("aria-label"), WAIT).toBe("Pat Person — Accounts and settings");

    // Where the rail will hold it: at the window's foot.
    await page.addStyleTag({ content: ".acct-button { position: fixed; left: 16px; bottom: 16px; }" });
    await button.click();
    const menu = page.locator(".acct-menu");
    await menu.waitFor();
    expect(await menu.locator(".acct-signin").innerText()).toBe("pat@vesk.local");
    const items = menu.locator('[role="menuitemradio"]');
    expect(await items.allInnerTexts()).toEqual(["Pat Person", "Acme · Team"]);
    expect(await items.evaluateAll((nodes) => nodes.map((n) => [n.getAttribute("aria-checked"), n.querySelector("svg") !== null]))).toEqual([
      ["true", true],
      ["false", false],
    ]);
    expect(await menu.locator('[role="menuitem"]').allInnerTexts()).toEqual(["Settings", "Sign out"]);
    // Above the button, its bottom 6 px over the button's top, its left at the button's left.
    const [box, at] = await Promise.all([button.boundingBox(), menu.boundingBox()]);
    expect(Math.round(at!.x)).toBe(Math.round(box!.x));
    expect(Math.round(at!.y + at!.height)).toBe(Math.round(box!.y - 6));
    await shot(page, "accounts menu");

    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await page.evaluate(() => document.activeElement?.classList.contains("acct-button"))).toBe(true);

    await button.click();
    const asked = account.requests.length;
    await page.getByRole("menuitemradio", { name: "Acme · Team" }).click();
    await expect.poll(() => button.getAttribute("aria-label"), WAIT).toBe("Acme · Team — Accounts and settings");
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vesk.session") ?? "null") as { token: string; user: { id: string } });
    expect(stored.user.id).toBe(acme.id);
    expect(account.model.sessionOf(stored.token)?.accountId).toBe(acme.id);
    const after = account.requests.slice(asked).filter((r) => r.path.startsWith("/v1/") && r.path !== "/v1/usage" && r.path !== "/v1/diag");
    const afterSwitch = after.slice(after.findIndex((r) => r.path === "/v1/accounts/switch") + 1);
    expect(afterSwitch.length).toBeGreaterThan(0);
    for (const request of afterSwitch) expect([request.path, request.headers.authorization]).toEqual([request.path, `Bearer ${stored.token}`]);
  });

  it("Settings lists the ways to sign in with Remove and Add", async () => {
    const { page } = await openWithTwoAccounts();
    await page.locator(".acct-button").click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    // The accounts are listed with the places; the ways to sign in have a place of their own.
    expect(await page.locator(".acct-section .acct-row .set-name").allInnerTexts()).toEqual(["Pat Person", "Acme"]);
    await page.locator('[data-place="signin"]:is(.set-row, .profile-rail-row)').click();
    const ways = page.locator('section.ways-in[data-page="signin"]');
    await ways.locator(".way-in").first().waitFor(WAIT);
    expect(await ways.locator(".set-title").innerText()).toBe("Ways to sign in");
    expect(await ways.locator(".way-in .set-name").allInnerTexts()).toEqual(["Google", "Microsoft"]);
    expect(await ways.locator(".way-in button").allInnerTexts()).toEqual(["Remove", "Remove"]);
    expect(await ways.locator(".btn.add").allInnerTexts()).toEqual(["Add Apple"]);
    await ways.scrollIntoViewIfNeeded();
    await shot(page, "ways to sign in");
  });
});
