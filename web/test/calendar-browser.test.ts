// Calendars in Chromium, as a person meets them: signing in without a calendar shows the calendar
// welcome with its offers, one of them connects Outlook through the fake back end's door and a
// claim the fake account server takes, the meetings list follows; then Settings → Calendar lists
// Outlook with Remove, and a refusal that needs the company's administrator shows the box that
// asks for the approval.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell } from "./harness/suite";
import { TEST_MICROSOFT_APP_ID } from "./harness/test-build";

const WAIT = { timeout: 60_000 };
const CONSENT = "https://login.microsoftonline.com/contoso.onmicrosoft.com/adminconsent";

describe("connecting a calendar", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes().calendarRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1300, height: 900 } });
    answerShell(vesk);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("from the welcome after signing in, then in Settings → Calendar", async () => {
    const { account: user, token } = account.model.addAccount({ name: "Pat Calendar", email: "pat@work.example" });
    Object.assign(account.model.addIdentity(user.id, "microsoft", "pat@work.example"), { last_used_at: "2026-03-01T09:00:00Z" });
    account.model.calendarClaims.set("cal-code", { provider: "microsoft", account: "pat@work.example" });
    vesk.backend.answer("sign_in", { token, user });
    let door: (value: unknown) => void = () => {};
    vesk.backend.answer("calendar_authorize", () => new Promise((resolve) => (door = resolve)));

    page = await vesk.open("main", "index.html", { accountServer: account.url });
    await page.getByRole("button", { name: "Sign in with Microsoft" }).click();

    const welcome = page.locator('#app > section.screen[data-screen="calendar-welcome"]');
    await welcome.getByRole("heading", { name: "Connect your calendar" }).waitFor(WAIT);
    const offers = welcome.locator(".cal-offer");
    expect(await offers.allInnerTexts()).toEqual(["Connect Outlook\npat@work.example", "Connect another account\nOutlook", "Connect Google Calendar"]);
    expect(await welcome.getByRole("button", { name: "Later" }).isVisible()).toBe(true);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Connect Outlookpat@work.example");
    await shot(page, "calendar welcome with its offers");

    await page.keyboard.press("Enter");
    const asked = await vesk.backend.invoked("calendar_authorize");
    expect(asked.args).toMatchObject({ apiBase: account.url, token, provider: "microsoft", hint: "pat@work.example", purpose: null });
    expect(await offers.evaluateAll((buttons) => buttons.map((b) => (b as HTMLButtonElement).disabled))).toEqual([true, true, true]);
    door({ query: "calendar_claim=cal-code" });

    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached", ...WAIT });
    expect(account.calls("POST /v1/calendars/claim").map((c) => c.json)).toEqual([{ code: "cal-code" }]);

    await page.locator(".profile-btn").first().click();
    const panel = page.locator(".over-box .profile-columns");
    await panel.locator(".profile-rail-row", { hasText: "Calendar" }).click();
    const calendars = panel.locator("section.calendars");
    const outlook = calendars.locator(".cal-row", { hasText: "Outlook" });
    await outlook.waitFor(WAIT);
    expect(await outlook.locator(".set-value").innerText()).toBe("pat@work.example");
    expect(await outlook.getByRole("button").innerText()).toBe("Remove");

    vesk.backend.door("calendar_authorize", {
      query: new URLSearchParams({
        calendar_error: "AADSTS90094: an administrator has to grant permission",
        calendar_error_kind: "admin",
        calendar_admin_url: `${CONSENT}?client_id=someone-else&redirect_uri=https://evil.example/`,
      }).toString(),
    });
    await calendars.getByRole("button", { name: "Connect another account" }).click();
    const box = calendars.locator(".admin-box");
    await box.getByText("Your administrator has to approve Vesk").waitFor(WAIT);
    expect(await box.locator(".copy-val").innerText()).toBe(`${CONSENT}?client_id=${TEST_MICROSOFT_APP_ID}`);
    expect(await box.getByRole("button", { name: "Send the link by email" }).isVisible()).toBe(true);
    await shot(page, "calendar settings asking for the administrator");
  });
});
