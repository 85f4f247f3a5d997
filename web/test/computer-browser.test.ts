// The computer's permissions and devices in the real page, in Chromium, signed in, over the fake
// back end answering a microphone kept off by this app's own switch and listing two microphones
// (the Windows back end lists none): the card beside the meetings, the permissions section it
// opens, a check that finds the microphone working, and the computer's settings section.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";

const CLOCK = "2026-03-04T10:00:00Z";
const WAIT = { timeout: 60_000 };

const storedSession = (token: string, user: unknown) =>
  `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

const LISTS = {
  inputs: [{ uid: "mic-built-in", name: "Built-in microphone" }, { uid: "mic-headset", name: "Headset" }],
  outputs: [{ uid: "out-speakers", name: "Speakers" }],
  defaultInput: "mic-built-in",
  defaultOutput: "out-speakers",
};

describe("the computer's permissions and devices in the page", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  let micSwitch: string | null = "thisApp";

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null)
      .answer("offer_state", { recording: false, front: true })
      .answer("autostart_status", "unsupported")
      .answer("plugin:capture|list_devices", LISTS)
      .answer("permissions_mic_switch", () => micSwitch)
      .answer("permissions_mic_check", () => ({ switch: micSwitch, listened: true, device: true, muted: false, opened: true, sound: true }))
      .answer("permissions_open", "settings");
    account.route("GET /v1/me", account.authed((_r, user) => ({ json: { user } })));
    const { account: user, token } = account.model.addAccount({ name: "Computer Person", email: "computer@vesk.local" });
    page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("the card beside the meetings leads to the permissions section, whose check clears the row", async () => {
    const card = page.locator(".screen-aside [data-card=permissions]");
    await card.waitFor(WAIT);
    await expect.poll(() => card.locator(".offer-head").textContent(), WAIT).toBe("Vesk is missing permissions");
    expect(await card.locator(".offer-why").textContent()).toBe("Missing: Microphone.");
    await shot(page, "computer-permissions-card");

    await card.getByRole("button", { name: "Show" }).click();
    const section = page.locator('section.screen[data-door="permissions"] [data-section=permissions]');
    const row = section.locator(".perm-row[data-kind=mic]");
    await row.waitFor(WAIT);
    expect(await row.locator(".perm-where").textContent()).toContain("Settings › Privacy & security › Microphone");
    expect(await row.locator("ol.perm-steps > li").allTextContents()).toEqual([
      "«Microphone access»", "«Let apps access your microphone»", "«Let desktop apps access your microphone»", "«Vesk» — off now",
    ]);
    expect(await row.getByRole("button", { name: "Open" }).count()).toBe(1);
    await shot(page, "computer-permissions-section");

    micSwitch = null;
    await row.getByRole("button", { name: "Check again" }).click();
    await expect.poll(() => section.textContent(), WAIT).toContain("Checked: the microphone works.");
    expect(await section.locator(".perm-row").count()).toBe(0);
    expect(await section.textContent()).toContain("Vesk has everything it needs.");
    await shot(page, "computer-permissions-all-good");
  });

  it("the settings door app shows the computer's section with the two pickers", async () => {
    const opened = await page.evaluate(async () => {
      type Nav = { toProfile(options: { door: string }): Promise<void> };
      const nav = (window as unknown as { __VESK_TEST_NAV__?: () => Nav | null }).__VESK_TEST_NAV__?.();
      if (!nav) return false;
      await nav.toProfile({ door: "app" });
      return true;
    });
    expect(opened).toBe(true);
    const section = page.locator('section.screen[data-door="app"] [data-section=computer]');
    await section.waitFor(WAIT);
    await expect.poll(() => section.locator("[data-picker]").count(), WAIT).toBe(2);
    expect(await section.locator(".set-title").textContent()).toBe("This computer");
    expect(await section.locator("[data-picker=mic] .set-name").textContent()).toBe("Microphone");
    expect(await section.locator("[data-picker=output] .set-name").textContent()).toBe("Output");
    await shot(page, "computer-settings-section");
  });
});
