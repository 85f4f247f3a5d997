// The desktop's dictation settings and the history of dictations in the real page, in Chromium,
// signed in over the fake account server (which keeps the styles as the server does) and the fake
// back end answering a history of nine dictations over two days: settings opened at the dictation
// door through the navigator, then the pill's "dictations" act opening the history, searched.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-04T10:00:00Z";
const NOW = Date.parse(CLOCK);
const WAIT = { timeout: 60_000 };

const WORDS = [
  "Send the minutes to Dana before noon",
  "Book the room for Thursday",
  "The café on the corner opens at eight",
  "Remind me to call the supplier",
  "Draft a reply to the landlord",
  "Add milk and coffee to the list",
  "Move the review to next week",
  "Thanks, that works for me",
  "Ask Sam for the quarterly numbers",
];

const history = WORDS.map((text, i) => ({
  id: `19c0-${i + 1}`,
  at: new Date(NOW - (i < 5 ? i * 40 : 1440 + i * 30) * 60_000).toISOString(),
  text,
  heard: null,
  language: "en",
  app: i % 2 ? "Outlook" : "Notepad",
  ms: 3000 + i * 700,
  audio: true,
}));

describe("the dictation settings and history in the page", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk)
      .answer("autostart_status", "unsupported")
      .answer("dictate_arm", true)
      .answer("dictate_permitted", true)
      .answer("dictate_triggers", null)
      .answer("dictate_tick", null)
      .answer("dictation_quote", true)
      .answer("dictation_set_owner", null)
      .answer("dictate_mics", { default: "Desk Mic", devices: ["Desk Mic"] })
      .answer("dictation_unsent", { unsent: [], deletes: [], nextDueMs: null })
      .answer("dictation_history", history);
    const session = account.model.addAccount({ name: "Dictating Person", email: "dictating@vesk.local" });
    account.model.fieldsOf(session.account.id).dictation = true;
    page = await openMain(vesk, account, session, `localStorage.setItem("vesk.desktop.dictate.mouse", JSON.stringify({ fn: true, mice: [4] }));`);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("settings at the dictation door, then the history from the pill, searched", async () => {
    // The place shows once the account's answer says it may dictate.
    await expect
      .poll(
        () =>
          page.evaluate(async () => {
            type Nav = { toProfile(options: { door: string }): Promise<void> };
            const nav = (window as unknown as { __VESK_TEST_NAV__?: () => Nav | null }).__VESK_TEST_NAV__?.();
            if (!nav) return false;
            await nav.toProfile({ door: "dictation" });
            return document.querySelector('.set-page[data-place="dictation"] .dict-host') !== null;
          }),
        WAIT,
      )
      .toBe(true);
    const host = page.locator(".dict-host");
    await expect.poll(() => host.locator(".set-title").allTextContents(), WAIT).toEqual(["Dictation", "Shortcuts", "Dictation clean-up", "Styles"]);
    expect(await host.locator("[data-setting=dictation] .set-name").textContent()).toBe("Dictation");
    expect(await host.locator("[data-setting=dictate-keys] .key-cap").allTextContents()).toEqual(["Ctrl + Win", "Mouse 4"]);
    const clean = host.locator('[data-setting=dictation-style][data-style="clean"]');
    await clean.waitFor(WAIT);
    expect(await clean.locator(".set-name").textContent()).toBe("Clean");
    expect(await clean.locator(".set-value").textContent()).toBe("Default");
    await expect.poll(() => host.locator("[data-setting=dictation-history] .set-value").textContent(), WAIT).toBe("9");
    await shot(page, "dictation-settings");
    await clean.scrollIntoViewIfNeeded();
    await shot(page, "dictation-settings-styles");
    // The video of how dictating goes is a row right under the switch, and opens its sheet.
    const watchHow = host.locator("[data-setting=dictation] + .set-row");
    expect(await watchHow.textContent()).toContain("Watch how");
    await watchHow.click();
    expect(await page.locator(".video-sheet .video-title").textContent()).toBe("Dictation in action");
    await page.keyboard.press("Escape");
    // The page clock stands still: the sheet's fade is run past its end.
    await page.clock.runFor(500);
    await page.locator(".video-back").waitFor({ state: "detached", ...WAIT });

    // The pill's acts are heard once the start's registrations, the last of which takes the
    // second-copy events, are all in place.
    await expect.poll(() => vesk.backend.calls("early_take").some((c) => c.args.event === "vesk://second-copy"), WAIT).toBe(true);
    vesk.backend.emit("vesk://pill-act", { act: "dictations" });
    const screen = page.locator(".dict-hist");
    await screen.waitFor(WAIT);
    const rows = screen.locator("[data-dictation]");
    await expect.poll(() => rows.count(), WAIT).toBe(9);
    const search = screen.getByRole("searchbox", { name: "Search dictations" });
    expect(await search.isVisible()).toBe(true);
    expect(await screen.locator(".dict-hist-day-title").allTextContents()).toEqual(["Today", "Yesterday"]);
    const first = rows.first();
    for (const name of ["Play", "Copy", "Save the sound", "Delete"]) expect(await first.getByRole("button", { name, exact: true }).count(), name).toBe(1);
    await shot(page, "dictation-history");

    await search.pressSequentially("cafe");
    await expect.poll(() => rows.count(), WAIT).toBe(1);
    expect(await rows.first().locator(".dict-hist-text").textContent()).toBe("The café on the corner opens at eight");
    expect(await search.evaluate((field) => document.activeElement === field)).toBe(true);
    await shot(page, "dictation-history-search");
  });
});
