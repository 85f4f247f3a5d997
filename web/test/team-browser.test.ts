// The team pieces in Chromium over the provisional screens, signed in to a team with a new
// admin: the meetings aside shows the welcome and the admin notice, and Settings shows the
// Blocked section whose Unblock asks before the DELETE.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";

const WAIT = { timeout: 60_000 };

const storedSession = (token: string, user: unknown) =>
  `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

describe("the team pieces", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  const blocks = [{ userId: "usr_blocked", name: "Bo Block", email: "bo@example.com" }];

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages);
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null);
    const team = { id: "org1", name: "Acme", role: "member", members: 3, admins: [{ name: "Ana Admin" }], newAdmins: [{ userId: "usr_ben", since: 1765000000, name: "Ben" }] };
    account.route("GET /v1/me", account.authed((_r, user) => ({ json: { user, team } })));
    account.route("GET /v1/blocks", () => ({ json: { blocks } }));
    account.route("DELETE /v1/blocks/:id", (r) => {
      const at = blocks.findIndex((b) => b.userId === r.params.id);
      if (at >= 0) blocks.splice(at, 1);
      return { json: {} };
    });
    const { account: user, token } = account.model.addAccount({ name: "Mia Member", email: "mia@acme.local" });
    page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("the meetings aside welcomes to the team and tells about the new admin", async () => {
    const welcome = page.locator(".screen-aside .team-welcome");
    await welcome.waitFor(WAIT);
    expect(await welcome.locator(".team-title").innerText()).toBe("You are in a team now");
    expect(await welcome.locator(".team-body").innerText()).toBe("Ana Admin added you. Meetings you record go to the team unless you make them Private.");
    expect(await welcome.getByRole("button").innerText()).toBe("Got it");
    const notice = page.locator(".screen-aside .admin-notice");
    expect(await notice.locator(".team-title").innerText()).toBe("Ben is now an admin of «Acme»");
    await shot(page, "team welcome and admin notice");
  });

  it("Settings shows Blocked with an Unblock that asks before the DELETE", async () => {
    // With one account the account button opens Settings at once.
    await page.locator(".acct-button").click();
    await page.locator('[data-place="privacy"]:is(.set-row, .profile-rail-row)').click();
    const blocked = page.locator('section.blocked-section[data-page="privacy"]');
    await blocked.locator("[data-user=usr_blocked]").waitFor(WAIT);
    // The place's first section (the privacy choices) is headed with the place's title; Blocked keeps its own.
    expect(await page.locator('.set-page[data-place="privacy"] .set-section .set-title').first().innerText()).toBe("Privacy");
    expect(await blocked.locator(".set-title").innerText()).toBe("Blocked");
    expect(await blocked.locator(".set-value").innerText()).toBe("bo@example.com");
    await blocked.getByRole("button", { name: "Unblock" }).click();
    const sheet = page.locator(".sheet");
    await sheet.waitFor(WAIT);
    expect(await sheet.innerText()).toContain("Unblock this person?");
    expect(account.calls("DELETE /v1/blocks/:id")).toHaveLength(0);
    await shot(page, "unblock asks");
    await sheet.locator(".sheet-btns button:not(.cancel)").click();
    await expect.poll(() => account.calls("DELETE /v1/blocks/:id").length, WAIT).toBe(1);
    await blocked.waitFor({ state: "hidden", ...WAIT });
  });
});
