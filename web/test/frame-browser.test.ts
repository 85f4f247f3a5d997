// In Chromium, as a person would use the frame: the rail at 1300 px with "Meetings" lit and
// "New recording", a meeting row opening its address, the browser's back returning to the list
// at the same row, "Ask Vesk" opening the side panel with the focus in the chat, and at 899 px
// the tab bar holding the dock.
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { chromiumWithAccount } from "./harness/suite";

const WAIT = { timeout: 60_000 };

const storedSession = (token: string, user: unknown) => `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

const hoursAgo = (n: number) => new Date(Date.now() - n * 3_600_000).toISOString();

describe("the application frame", () => {
  const suite = chromiumWithAccount();

  it("rail, addresses, back to the same row, the side panel and the narrow tab bar", async () => {
    const { vesk, account } = suite;
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null);
    account.modelRoutes().askRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const { account: user, token } = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    for (let n = 1; n <= 40; n++) account.model.addRecording(user.id, { id: `m${n}`, title: `Meeting ${n}`, startedAt: hoursAgo(n * 5) });
    account.model.conversations.set("c1", { id: "c1", ownerId: user.id, title: "Budget", updatedAt: hoursAgo(1), preview: "Spend less", looking: null, questions: 1 });

    const page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
    await page.setViewportSize({ width: 1300, height: 800 });
    await page.waitForSelector('[data-anchor="m30"] .meeting-row', WAIT);
    expect(await page.locator(".frame").evaluate((f) => [...f.classList].sort())).toEqual(["frame", "split", "wide"]);
    expect(await page.locator(".rail .rail-item.lit").innerText()).toBe("Meetings");
    expect(await page.locator(".rail .record-dock").innerText()).toContain("New recording");
    await shot(page, "frame-1300");

    // Down the list, open a meeting, and come back by the browser's back.
    await page.locator('[data-anchor="m25"]').evaluate((row) => row.scrollIntoView({ block: "start" }));
    const before = await page.locator('[data-anchor="m25"]').evaluate((row) => Math.round(row.getBoundingClientRect().top));
    expect(await page.evaluate(() => document.getElementById("app")!.scrollTop)).toBeGreaterThan(0);
    await page.locator('[data-anchor="m25"] .meeting-row').click();
    await expect.poll(() => page.evaluate(() => location.pathname), WAIT).toBe("/meetings/m25");
    await page.waitForSelector('#app > section.screen[data-screen="meeting"]', { state: "attached", ...WAIT });
    await page.goBack();
    await expect.poll(() => page.evaluate(() => location.pathname), WAIT).toBe("/app");
    await page.waitForSelector('[data-anchor="m25"] .meeting-row', WAIT);
    await expect
      .poll(async () => Math.abs((await page.locator('[data-anchor="m25"]').evaluate((row) => Math.round(row.getBoundingClientRect().top))) - before), WAIT)
      .toBeLessThanOrEqual(2);

    // The in-page back from a meeting steps the browser back: no new entry, the same row in place.
    const entries = await page.evaluate(() => history.length);
    await page.locator('[data-anchor="m25"] .meeting-row').click();
    await expect.poll(() => page.evaluate(() => location.pathname), WAIT).toBe("/meetings/m25");
    await page.evaluate(() => (window as unknown as { __VESK_TEST_NAV__: () => { toList(): Promise<void> } }).__VESK_TEST_NAV__().toList());
    await expect.poll(() => page.evaluate(() => location.pathname), WAIT).toBe("/app");
    expect(await page.evaluate(() => history.length)).toBe(entries);
    await expect
      .poll(async () => Math.abs((await page.locator('[data-anchor="m25"]').evaluate((row) => Math.round(row.getBoundingClientRect().top))) - before), WAIT)
      .toBeLessThanOrEqual(2);

    // Ask Vesk opens the side panel beside the list, the focus in the chat; the history lists the conversation.
    await page.locator(".rail .rail-ask").click();
    const panel = page.locator(".side-panel");
    await panel.waitFor({ state: "visible", ...WAIT });
    expect(await panel.getByRole("button", { name: "Past conversations" }).isVisible()).toBe(true);
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest(".side-panel") !== null), WAIT).toBe(true);
    expect(await page.locator(".frame").evaluate((f) => f.classList.contains("split"))).toBe(false);
    await panel.getByRole("button", { name: "Past conversations" }).click();
    await expect.poll(() => panel.locator(".chat-row-title").allInnerTexts(), WAIT).toEqual(["Budget"]);
    await shot(page, "frame-1300-panel");

    // A narrow window: no rail, and the tab bar holds the dock.
    await page.setViewportSize({ width: 899, height: 800 });
    await expect.poll(() => page.locator(".rail").isVisible(), WAIT).toBe(false);
    await expect.poll(() => page.locator(".tabbar .record-dock").isVisible(), WAIT).toBe(true);
    expect(await page.locator(".tabbar .record-dock").innerText()).toContain("New recording");
    expect(await page.locator(".side-panel").isVisible()).toBe(false);
    await expect.poll(() => page.locator(".frame").evaluate((f) => getComputedStyle(f).getPropertyValue("--tabbar-h")), WAIT).not.toBe("0px");
    await shot(page, "frame-899");
  });
});

describe("Ask beside a meeting", { timeout: 90_000 }, () => {
  const suite = chromiumWithAccount();

  it("names the meeting it looks at", async () => {
    const { vesk, account } = suite;
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null);
    account.modelRoutes().askRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const { account: user, token } = account.model.addAccount({ name: "Grace Hopper", email: "grace@vesk.local" });
    account.model.addRecording(user.id, { id: "mq", title: "Quarterly budget", startedAt: hoursAgo(2) });

    const page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
    await page.setViewportSize({ width: 1300, height: 800 });
    await page.waitForSelector('[data-anchor="mq"] .meeting-row', WAIT);
    await page.locator('[data-anchor="mq"] .meeting-row').click();
    await page.waitForSelector('#app > section.screen[data-screen="meeting"]', { state: "attached", ...WAIT });
    await page.locator(".rail .rail-ask").click();
    const panel = page.locator(".side-panel");
    await panel.waitFor({ state: "visible", ...WAIT });
    await expect.poll(() => panel.locator(".chat-looking-title").first().innerText(), WAIT).toBe("Quarterly budget");
    expect(await panel.locator(".chat-looking-word").first().innerText()).toBe("Looking at:");
    await shot(page, "frame-panel-looking");
  });
});
