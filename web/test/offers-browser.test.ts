// The call offer bar and the Coming up section in Chromium, signed in, over the fake back end
// (Zoom in a call with its microphone open) and the Node fake account server (today's events,
// none with an online meeting, so no meeting is attached to the call).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-04T10:00:00Z";
const NOW = Date.parse(CLOCK);
const MIN = 60_000;
const WAIT = { timeout: 60_000 };
const iso = (ms: number) => new Date(ms).toISOString();

describe("the call offer bar and Coming up", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("offers Zoom's call at the top, lists today's meetings, and the bar's button opens the record screen", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk)
      .answer("plugin:capture|list_sources", [
        { id: "zoom-1", name: "Zoom", meetingApp: true, active: true, inCall: true, micOpen: true },
        { id: "spotify", name: "Spotify.exe", meetingApp: false, active: true, inCall: false, micOpen: false },
      ])
      .answer("offer_state", { front: true, recording: false })
      .answer("notice_status", { canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" })
      .answer("schedule_meeting_offers", [])
      .answer("withdraw_meeting_offers", null);
    const session = account.model.addAccount({ name: "Offered Person", email: "offered@vesk.local" });
    const user = session.account;
    const at = (startIn: number, title: string) => ({
      id: title.toLowerCase().replace(/\s+/g, "-"),
      accountId: user.id,
      title,
      startsAt: iso(NOW + startIn),
      endsAt: iso(NOW + startIn + 30 * MIN),
      attendees: [{ name: "Ada Lovelace" }, { name: "Grace Hopper" }],
    });
    account.route("GET /v1/calendar/upcoming", account.authed(() => ({
      json: { events: [at(-2 * MIN, "Standup"), at(2 * MIN + 10_000, "Design review")], connected: 1 },
    })));
    account.route("POST /v1/calendar/scheduled", { json: { ok: true } });

    const page = await openMain(vesk, account, session);
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });

    const bar = page.locator(".coming-up");
    await bar.waitFor({ state: "visible", ...WAIT });
    expect(await bar.locator(".cu-text").textContent()).toBe("Zoom looks like it is in a call");
    expect(await bar.locator(".cu-go").textContent()).toBe("Record the meeting");
    expect(await bar.locator(".cu-no").getAttribute("aria-label")).toBe("Dismiss");
    const box = (await bar.boundingBox())!;
    expect(box.y).toBeLessThan(60);

    const section = page.locator(".screen-aside .up-section");
    await section.waitFor({ state: "visible", ...WAIT });
    expect(await section.locator(".up-head").textContent()).toBe("Coming up");
    const rows = section.locator(".up-row");
    await expect.poll(() => rows.count(), WAIT).toBe(2);
    expect(await rows.nth(0).locator(".up-time").textContent()).toBe("now");
    expect(await rows.nth(1).locator(".up-time").textContent()).toBe("in 3 min");
    expect(await rows.nth(1).locator(".up-title").textContent()).toBe("Design review");
    await shot(page, "offers-bar-and-coming-up");

    await bar.locator(".cu-go").click();
    await page.waitForSelector('#app > section.screen[data-screen="record"]', { state: "attached", ...WAIT });
    expect(await bar.isHidden()).toBe(true);
    // The bar only opens the screen; the screen starts the one capture.
    await expect.poll(() => vesk.backend.calls("plugin:capture|start_capture").length, WAIT).toBe(1);
  });
});
