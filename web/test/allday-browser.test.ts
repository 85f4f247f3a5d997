// In Chromium, as a person would listen all day: an account offered all-day listening opens the
// day screen from "New recording", with only "Stop"; the time follows the day's live sample,
// notes are typed, Stop is reached with Tab and pressed with Enter, the day's one meeting goes to
// the queue, is acknowledged, gets its row on the account server and opens; a later day ended
// by its limit leaves for the meetings list.
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { FakeDay } from "./harness/day-model";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };
const MEETING = "5d0c7a1e-2b3f-4c5d-8e9f-0a1b2c3d4e5f";

describe("the all-day screen in Chromium", () => {
  const suite = chromiumWithAccount();

  it("listens, takes notes, stops from the keyboard into the day's meeting, and leaves a day ended by its limit", async () => {
    const { vesk, account } = suite;
    // The day's clock is the test's: written seconds move only when the test says.
    let now = Date.now();
    const day = new FakeDay({ now: () => now });
    answerShell(vesk);
    for (const [cmd, handler] of Object.entries(day.handlers())) vesk.backend.answer(cmd, handler);
    account.modelRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    account.model.fieldsOf(session.account.id).splitRecorder = true;

    const page = await openMain(vesk, account, session);
    await page.locator('section.screen[data-screen="meetings"]').waitFor({ state: "attached", ...WAIT });
    await expect.poll(() => account.calls("GET /v1/me").length, WAIT).toBeGreaterThan(0);
    await page.getByRole("button", { name: "New recording" }).first().click(WAIT);
    const screen = page.locator("section.screen.record[data-split]");
    await screen.waitFor(WAIT);
    await expect.poll(() => day.running, WAIT).toBe(true);
    expect(await screen.locator(".dock button:visible").allTextContents()).toEqual(["Stop"]);

    now += 4_000;
    await expect.poll(() => screen.locator(".dock-time").textContent(), WAIT).toBe("00:04");
    await screen.locator(".notes").fill("Budget for the spring\nAsk Lin about the venue");
    await expect.poll(() => page.evaluate((key) => localStorage.getItem(key), `vesk.notes`), WAIT).toContain("Ask Lin about the venue");
    await shot(page, "all-day-screen");

    // The day heard nobody speak: only because of the notes are its held pieces kept as a meeting.
    day.heldMeeting = { id: MEETING, startedAt: day.startedAt!, wallClockSec: 600 };
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement?.classList.contains("dock-stop") === true);
    }
    expect(reached).toBe(true);
    await page.keyboard.press("Enter");

    await page.locator('section.screen[data-screen="meeting"]').waitFor({ state: "attached", ...WAIT });
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe(`/meetings/${MEETING}`);
    expect(vesk.backend.calls("plugin:capture|stop_all_day").map((c) => c.args)).toEqual([{ payload: { keepHeld: true } }]);
    expect(day.acked).toEqual([MEETING]);
    day.heldMeeting = null;
    const pending = await page.evaluate(() => JSON.parse(localStorage.getItem("vesk.pending") ?? "[]") as { recordingId: string }[]);
    expect(pending.map((row) => row.recordingId)).toContain(MEETING);
    const created = account.calls("POST /v1/recordings").map((c) => c.json as Record<string, unknown>);
    expect(created).toEqual([expect.objectContaining({ id: MEETING, origin: "recorded", notes: "Budget for the spring\nAsk Lin about the venue" })]);

    // A new day, ended by its limit while the screen shows: the list comes back.
    await page.getByRole("button", { name: "New recording" }).first().click(WAIT);
    await page.locator("section.screen.record[data-split]").waitFor(WAIT);
    await expect.poll(() => day.running, WAIT).toBe(true);
    now += 2_000;
    day.end("limit");
    await page.locator('section.screen[data-screen="meetings"]').waitFor({ state: "attached", ...WAIT });
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe("/app");
  });
});
