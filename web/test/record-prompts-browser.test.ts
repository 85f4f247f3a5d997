// In Chromium, as a person would, on the page clock and with `navigator.webdriver` false so the
// announcement really plays: Settings → Recording offers "Hear it" and the limit's strip; a
// recording with sound counts down and says it is recorded; a long quiet asks "Still in the
// meeting?", whose "Keep recording" is reached with Tab and withdraws the card and the system
// notice; while recording the settings leave "Hear it" out.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { FakeCapture } from "./harness/capture-model";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const CLOCK = "2026-12-16T12:00:00Z";
const WAIT = { timeout: 60_000 };

describe("the recording's spoken notice and still-recording question in Chromium", () => {
  const suite = chromiumWithAccount({ notWebdriver: true, clock: CLOCK });

  it("announces the recording, asks whether it should go on, and keeps it on the keyboard", async () => {
    const { vesk, account } = suite;
    account.modelRoutes();
    // The capture's clock is the test's: it moves with the page clock, and jumps when the test says.
    let now = Date.parse(CLOCK);
    const capture = new FakeCapture({ now: () => now, setTimeout: (run, ms) => setTimeout(run, ms) });
    // From the 12th written second on nothing is heard.
    capture.at(12, { level: 0, micLevel: 0 });
    answerShell(vesk);
    for (const [cmd, handler] of Object.entries(capture.handlers())) vesk.backend.answer(cmd, handler);
    vesk.backend
      .answer("autostart_status", "unsupported")
      .answer("post_still_notice", null)
      .answer("withdraw_still_notice", null)
      .answer("plugin:window|request_user_attention", null);
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    const page = await openMain(vesk, account, session);
    expect(await page.evaluate(() => navigator.webdriver)).toBe(false);

    const nav = (where: "record" | "recording") =>
      page.evaluate(async (where) => {
        type Nav = { toRecord(): Promise<void>; toProfile(options: { door: string }): Promise<void> };
        const n = (window as unknown as { __VESK_TEST_NAV__: () => Nav | null }).__VESK_TEST_NAV__();
        if (!n) return false;
        await (where === "record" ? n.toRecord() : n.toProfile({ door: "recording" }));
        return true;
      }, where);
    /** Time passes on both clocks in poll-sized steps, each step's answers delivered. */
    const pass = async (ms: number) => {
      for (let left = ms; left > 0; left -= 250) {
        now += 250;
        await page.clock.runFor(250);
        await page.evaluate(() => 0);
        await vesk.delivered("main");
      }
    };

    // ---- Settings → Recording, before any recording ----
    await expect.poll(() => nav("recording"), WAIT).toBe(true);
    const place = page.locator('.set-page[data-place="recording"]');
    await place.waitFor(WAIT);
    await expect.poll(() => place.locator(".aloud-hear").textContent(), WAIT).toBe("Hear it");
    expect(await place.locator(".set-strip-stack .strip-seg").allTextContents()).toEqual(["2 h", "4 h", "8 h", "12 h"]);
    expect(await place.locator('.strip-seg[aria-checked="true"]').textContent()).toBe("12 h");
    await shot(page, "settings-recording");

    // ---- the recording with sound: the countdown, then the sentence spoken ----
    await closeSettings(page);
    await nav("record");
    const screen = page.locator('section.screen.record[data-screen="record"]');
    await screen.waitFor(WAIT);
    await expect.poll(() => capture.recording, WAIT).toBe(true);
    /** Polls go on until `shown` is on the screen. */
    const untilShown = (shown: Locator) =>
      expect
        .poll(async () => {
          await pass(250);
          return shown.count();
        }, WAIT)
        .toBe(1);
    const card = screen.locator(".aloud-card");
    await untilShown(card);
    expect(await card.locator(".aloud-head").textContent()).toBe("Vesk is about to say this out loud");
    expect(await card.getAttribute("class")).toContain("aloud-counting");
    await shot(page, "aloud-countdown");
    await pass(7_500);
    await expect.poll(() => card.locator(".aloud-head").textContent(), WAIT).toBe("Vesk is saying this out loud");
    await shot(page, "aloud-speaking");
    // The clip plays for real: the card settles once it has ended.
    await expect.poll(() => card.getAttribute("class"), WAIT).toContain("aloud-settled");

    // ---- a long quiet: the still-recording question ----
    await pass(4_000);
    now += 900_000;
    const still = screen.locator(".still-card");
    await untilShown(still);
    expect(await still.getAttribute("role")).toBe("alertdialog");
    expect(await still.getAttribute("aria-label")).toBe("Still in the meeting?");
    expect(await still.locator(".still-why").textContent()).toBe("Recording for 15 min. If nobody speaks for 30 more minutes, Vesk stops and summarises — nothing is lost.");
    expect((await vesk.backend.invoked("post_still_notice")).args).toEqual({ title: "Still in the meeting?", body: "Recording for 15 min." });
    await expect.poll(() => account.calls("POST /v1/recordings/:id/still").length, WAIT).toBe(1);
    await shot(page, "still-asked");
    await tabTo(page, "Keep recording");
    await page.keyboard.press("Enter");
    await expect.poll(() => still.count(), WAIT).toBe(0);
    await expect.poll(() => vesk.backend.calls("withdraw_still_notice").length, WAIT).toBe(1);

    // ---- Settings → Recording while recording: no "Hear it" ----
    await nav("recording");
    await place.waitFor(WAIT);
    await expect.poll(() => place.locator(".aloud-preview").getAttribute("class"), WAIT).toContain("set-shut");
    expect(await place.locator(".aloud-hear").count()).toBe(0);
    await shot(page, "settings-recording-while-recording");

    // The stop sends what was measured: the sentence was heard, not silenced.
    await closeSettings(page);
    await screen.locator(".dock-stop").click();
    await expect.poll(() => account.usageEvents("spoken_notice").length, WAIT).toBe(1);
    expect(account.usageEvents("spoken_notice")[0]!.properties).toMatchObject({ lang: "en", silenced: false });
    expect(account.usageEvents("still_answered")[0]!.properties).toMatchObject({ answer: "keep", trigger: "silence", where: "card" });
    await page.close();
  });
});

/** Escape closes the settings panel over the screen. */
async function closeSettings(page: Page): Promise<void> {
  await page.keyboard.press("Escape");
  await expect.poll(() => page.locator(".over-scrim").count(), WAIT).toBe(0);
}

/** Presses Tab until the focused element is the button named `name`. */
async function tabTo(page: Page, name: string): Promise<void> {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((n) => document.activeElement?.textContent === n, name)) return;
  }
  throw new Error(`Tab never reached "${name}"`);
}
