// In Chromium on the page clock, as a person would attach a file while recording: "Add a photo or
// a file" takes the fake dialog's file; with the uploads dropped it waits as a disabled tile;
// coming online sends it (a real PUT from the fake back end to the fake account server) and the
// tile becomes the server's file; "Remove" turns it into "Removed / Undo" with the focus on
// "Undo", and the server is asked to delete it only once the six seconds have passed.
import { describe, expect, it } from "vitest";
import { shot, testPages, Vesk } from "./harness/browser";
import { FakeAccountServer } from "./harness/account-server";
import { FakeCapture } from "./harness/capture-model";
import { FakeFiles } from "./harness/files-model";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-12-16T12:00:00Z";
const WAIT = { timeout: 60_000 };
const DELETE = "DELETE /v1/recordings/:id/attachments/:attachmentId";

describe("meeting files on the recording screen in Chromium", () => {
  it("adds a file offline, sends it once online, and removes it after the undo time", async () => {
    const account = new FakeAccountServer().modelRoutes();
    await account.start();
    const vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    try {
      const capture = new FakeCapture({ now: () => Date.parse(CLOCK), setTimeout: (run, ms) => setTimeout(run, ms) });
      const files = new FakeFiles();
      answerShell(vesk);
      for (const [cmd, handler] of Object.entries({ ...capture.handlers(), ...files.handlers() })) vesk.backend.answer(cmd, handler);
      account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
      const page = await openMain(vesk, account, account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" }));

      await page.getByRole("button", { name: "New recording" }).first().click(WAIT);
      const screen = page.locator('section.screen.record[data-screen="record"]');
      await screen.waitFor(WAIT);
      await expect.poll(() => capture.recording, WAIT).toBe(true);
      const meetingId = capture.meetingId!;
      await expect.poll(() => account.model.recordings.get(meetingId)?.status, WAIT).toBe("recording");

      // The uploads are dropped: the file waits.
      files.upload = { fail: "could not connect: error sending request for url" };
      files.picks.push(files.put("C:\\Users\\ada\\Documents\\Quarterly plan.pdf", 48_000));
      await screen.getByRole("button", { name: "Add a photo or a file" }).click();
      const waiting = screen.locator(".notes-files .nf-tile.waiting");
      await waiting.waitFor(WAIT);
      expect(await waiting.isDisabled()).toBe(true);
      expect(await waiting.getAttribute("title")).toBe("Waiting for a network");
      expect(await waiting.getAttribute("aria-label")).toBe("Quarterly plan.pdf");
      expect(await screen.locator(".notes-tools").getAttribute("class")).toContain("has-files");

      // Online again: the queue sends it and the row shows the server's file.
      files.upload = "send";
      await page.evaluate(() => window.dispatchEvent(new Event("online")));
      const sent = screen.locator(".notes-files .nf-tile:not(.waiting)");
      await sent.waitFor(WAIT);
      expect(await sent.getAttribute("aria-label")).toBe("Quarterly plan.pdf");
      expect(await sent.locator(".nf-label").textContent()).toBe("PDF");
      const [stored] = account.model.recordings.get(meetingId)!.attachments as { id: string; bytes: number; origin: string }[];
      expect(stored).toMatchObject({ bytes: 48_000, origin: "file" });
      await shot(page, "record-files-row");

      // Removed, with six seconds to undo it.
      await screen.getByRole("button", { name: "Remove Quarterly plan.pdf" }).click();
      const undo = screen.locator(".nf-undo");
      await undo.waitFor(WAIT);
      expect(await undo.innerText()).toMatch(/^Removed\s+Undo$/);
      expect(await page.evaluate(() => document.activeElement?.classList.contains("nf-undo"))).toBe(true);
      await shot(page, "record-files-undo");
      await page.clock.runFor(5_900);
      expect(account.calls(DELETE)).toHaveLength(0);
      await page.clock.runFor(100);
      await expect.poll(() => account.calls(DELETE).map((r) => r.path), WAIT).toEqual([`/v1/recordings/${meetingId}/attachments/${stored!.id}`]);
      await expect.poll(() => screen.locator(".notes-files .nf-item").count(), WAIT).toBe(0);
      expect(account.model.recordings.get(meetingId)!.attachments).toEqual([]);
      expect(vesk.backend.calls("discard_local")).toHaveLength(0);
    } finally {
      await vesk.close();
      await account.stop();
    }
  });
});
