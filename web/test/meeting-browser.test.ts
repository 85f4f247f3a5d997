// In Chromium, as a person would use the meeting screen: a finished meeting opened from the list
// shows its title, tabs and files; in Transcript "Play" plays the tone and a word lights, a later word
// seeks there, the tabs move with the arrow keys, the notes take typing and reach the server
// 1.5 s later on the page clock, and at 1300 px the transcript stands beside the summary.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { audioPath } from "./harness/meeting-routes";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-04T10:00:00Z";
const WAIT = { timeout: 60_000 };

describe("the meeting screen in Chromium", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK, viewport: { width: 1000, height: 800 } });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("plays, follows and seeks the transcript, takes notes and sets the transcript aside on a wide window", async () => {
    answerShell(vesk);
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    account.route("GET /v1/people", { json: { people: [] } });
    account.route("GET /v1/recordings/:id/label-proposal", { json: { proposal: null } });
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    const words = ["let", "us", "plan", "the", "week", "and", "ship"];
    account.model.addRecording(session.account.id, {
      id: "m1",
      title: "Weekly planning",
      startedAt: "2026-03-04T09:00:00Z",
      status: "done",
      durationSec: 20,
      wallClockSec: 20,
      summary: "**Decided:** ship on Friday [00:01]",
      transcript: `speaker_0: ${words.join(" ")}`,
      speakers: [{ label: "speaker_0", name: "Ada" }],
      segments: [{ i: 0, speaker: "speaker_0", start: 0, words: words.map((t, n) => ({ t, s: 0.1 + n * 0.25 })) }],
      audioUrl: audioPath("m1"),
    });

    account.model.addAttachment("m1", { id: "a1", name: "plan.pdf", mime: "application/pdf" });

    page = await openMain(vesk, account, session);
    await page.locator('[data-anchor="m1"] .meeting-row').click(WAIT);
    const screen = page.locator('section.screen[data-screen="meeting"]');
    await screen.waitFor(WAIT);
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe("/meetings/m1");
    await expect.poll(() => screen.locator(".detail-title-row .title-btn").textContent(), WAIT).toBe("Weekly planning");
    expect(await screen.locator(".tabs .tab").allTextContents()).toEqual(["Summary", "Transcript", "Notes"]);
    expect(await screen.locator(".detail-body .summary-text").textContent()).toContain("ship on Friday");
    // The meeting's files: its one file in the strip, and the control that adds another.
    await expect.poll(() => screen.locator(".files-strip .file-tile .file-kind").allTextContents(), WAIT).toEqual(["PDF"]);
    expect(await screen.getByRole("button", { name: "Add a photo or a file" }).count()).toBe(1);

    // Transcript: Play plays the tone and the words light up as it goes.
    await screen.getByRole("tab", { name: "Transcript" }).click();
    await expect.poll(() => screen.locator(".detail-body .word").count(), WAIT).toBe(words.length);
    expect(await screen.locator(".seg-speaker").textContent()).toBe("Ada");
    await screen.getByRole("button", { name: "Play" }).click();
    await expect.poll(() => screen.locator(".detail-body .word.on").count(), WAIT).toBe(1);
    await expect.poll(() => page.evaluate(() => document.querySelector<HTMLAudioElement>(".detail-body audio")!.currentTime > 0), WAIT).toBe(true);
    // Pause before the picture: the picture can take longer on a busy machine than the tone has left.
    expect(await screen.getByRole("button", { name: "Pause" }).count()).toBe(1);
    await screen.getByRole("button", { name: "Pause" }).click();
    await shot(page, "meeting-transcript");

    // A later word seeks there and lights at once.
    await screen.locator(".detail-body .word", { hasText: "ship" }).click();
    await expect.poll(() => screen.locator(".detail-body .word.on").textContent(), WAIT).toBe("ship");
    expect(await page.evaluate(() => document.querySelector<HTMLAudioElement>(".detail-body audio")!.currentTime)).toBeGreaterThanOrEqual(1.6);

    // The tabs move with the arrow keys.
    await screen.getByRole("tab", { name: "Transcript" }).focus();
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent), WAIT).toBe("Notes");
    expect(await screen.locator(".tab.on").textContent()).toBe("Notes");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    expect(await screen.locator(".tab.on").textContent()).toBe("Summary");
    await page.keyboard.press("End");
    expect(await screen.locator(".tab.on").textContent()).toBe("Notes");

    // Notes: typing keeps the focus, and the change reaches the server 1.5 s after the last key.
    const field = screen.getByRole("textbox", { name: "Notes" });
    await field.click();
    await page.keyboard.type("Send the plan to Grace");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("notes-after-field"))).toBe(true);
    await page.clock.runFor(1_400);
    expect(account.calls("PATCH /v1/recordings/:id")).toHaveLength(0);
    await page.clock.runFor(100);
    await expect.poll(() => account.calls("PATCH /v1/recordings/:id").length, WAIT).toBe(1);
    expect(account.calls("PATCH /v1/recordings/:id")[0]!.json).toEqual({ notes: "Send the plan to Grace", notesTimeline: [{ at: null, text: "Send the plan to Grace" }] });
    expect(await page.evaluate(() => document.activeElement?.classList.contains("notes-after-field"))).toBe(true);

    // At 1300 px the transcript stands beside the summary, and its tab goes.
    await page.setViewportSize({ width: 1300, height: 800 });
    await screen.locator(".detail-split .transcript-panel").waitFor(WAIT);
    await expect.poll(() => screen.locator(".tabs .tab").allTextContents(), WAIT).toEqual(["Summary", "Notes"]);
    await expect.poll(() => screen.locator(".transcript-panel .word").count(), WAIT).toBe(words.length);
    await shot(page, "meeting-aside");
  });
});
