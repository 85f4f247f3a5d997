// In Chromium, as a person would record: signed in with no meetings, "New recording" opens the
// recording screen over the fake capture; the time follows the written seconds, a scripted stall
// shows its line, at 10 s the right-hand button reads "Stop", is reached with Tab and pressed
// with Enter, and the stop hands the recording to the queue and opens the meeting.
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { FakeCapture } from "./harness/capture-model";
import { chromiumWithAccount } from "./harness/suite";

const WAIT = { timeout: 60_000 };

describe("the recording screen in Chromium", () => {
  const suite = chromiumWithAccount();

  it("records, shows a stall, stops with the keyboard and queues the recording", async () => {
    const { vesk, account } = suite;
    // The capture's clock is the test's: written seconds move only when the test says.
    let now = Date.parse("2026-12-16T12:00:00Z");
    const capture = new FakeCapture({ now: () => now, setTimeout: (run, ms) => setTimeout(run, ms) });
    capture.at(6, { stalled: true, recovering: true }).at(8, { stalled: false });
    for (const [cmd, handler] of Object.entries(capture.handlers())) vesk.backend.answer(cmd, handler);
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null);
    account.modelRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const { account: user, token } = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    const session = `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

    const page = await vesk.open("main", "index.html", { accountServer: account.url, before: session });
    await page.getByRole("button", { name: "New recording" }).first().click(WAIT);
    const screen = page.locator('section.screen.record[data-screen="record"]');
    await screen.waitFor(WAIT);
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe("/record");
    expect(await screen.locator(".dock-time").textContent()).toBe("00:00");
    expect(await screen.locator(".dock-stop").textContent()).toBe("Cancel");
    await expect.poll(() => screen.locator(".record-note").first().textContent(), WAIT).toBe("Recording the microphone and the meeting audio.");

    now += 4_000;
    await expect.poll(() => screen.locator(".dock-time").textContent(), WAIT).toBe("00:04");
    now += 2_500;
    await expect.poll(() => screen.locator(".state").textContent(), WAIT).toBe("Recording stopped. It will carry on when the sound comes back.");
    expect(await screen.locator(".state").getAttribute("class")).toBe("state bad");
    now += 3_600;
    await expect.poll(() => screen.locator(".dock-stop").textContent(), WAIT).toBe("Stop");
    expect(await screen.locator(".state").textContent()).toBe("");
    await shot(page, "record-screen");

    capture.stopHangs = true;
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press("Tab");
      reached = await page.evaluate(() => document.activeElement?.classList.contains("dock-stop") === true);
    }
    expect(reached).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(() => screen.locator(".dock-time").textContent(), WAIT).toBe("Stopping…");
    // The screen says so before its stop reaches the back end: the answer waits for the stop.
    await expect.poll(() => capture.stopsHeld(), WAIT).toBe(1);
    capture.answerStop();

    await page.locator('section.screen[data-screen="meeting"]').waitFor({ state: "attached", ...WAIT });
    const id = capture.meetingId!;
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe(`/meetings/${id}`);
    const pending = await page.evaluate(() => JSON.parse(localStorage.getItem("vesk.pending") ?? "[]") as { recordingId: string; capture: { audio: string } }[]);
    expect(pending.map((row) => row.recordingId)).toContain(id);
    expect(pending.find((row) => row.recordingId === id)?.capture.audio).toContain(`${id}.ogg`);
    const order = account.requests.map((r) => `${r.method} ${r.path}`).filter((line) => line.startsWith("POST /v1/recordings"));
    expect(order.slice(0, 2)).toEqual(["POST /v1/recordings", `POST /v1/recordings/${id}/recording`]);
    expect(account.model.recordings.get(id)?.status).toBe("recording");
  });

  it("the frame's dock pauses and stops the recording through the screen while the list shows", async () => {
    const { vesk, account } = suite;
    let now = Date.parse("2026-12-16T13:00:00Z");
    const capture = new FakeCapture({ now: () => now, setTimeout: (run, ms) => setTimeout(run, ms) });
    for (const [cmd, handler] of Object.entries(capture.handlers())) vesk.backend.answer(cmd, handler);
    const { account: user, token } = account.model.addAccount({ name: "Grace Hopper", email: "grace@vesk.local" });
    const session = `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;
    const page = await vesk.open("main2", "index.html", { accountServer: account.url, before: session });
    await page.getByRole("button", { name: "New recording" }).first().click(WAIT);
    await page.locator('section.screen.record[data-screen="record"]').waitFor(WAIT);
    await expect.poll(() => capture.recording, WAIT).toBe(true);
    now += 3_000;
    await page.getByRole("button", { name: "Meetings" }).first().click();
    const dock = page.locator(".record-dock.live");
    await dock.waitFor(WAIT);
    // The dock's three buttons fit the rail: none runs past its edge.
    const outside = await page.evaluate(() => {
      const rail = document.querySelector(".rail")!.getBoundingClientRect();
      return [...document.querySelectorAll(".rail .record-dock.live button")]
        .filter((b) => b.getBoundingClientRect().right > rail.right || b.getBoundingClientRect().left < rail.left)
        .map((b) => b.className);
    });
    expect(outside).toEqual([]);
    await dock.locator(".dock-pause").click();
    await expect.poll(() => capture.paused, WAIT).toBe(true);
    await expect.poll(() => dock.getAttribute("class"), WAIT).toContain("held");
    await dock.locator(".dock-stop").click();
    const id = capture.meetingId!;
    await expect.poll(() => page.evaluate(() => localStorage.getItem("vesk.pending") ?? ""), WAIT).toContain(id);
    expect(capture.recording).toBe(false);
    await page.close();
  });
});
