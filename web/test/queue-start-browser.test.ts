// The upload queue through the main page's real start in Chromium, over the fake back end and the
// Node fake account server: a restart a day after a crash, whose recording file still waits on
// disk while the server shows the meeting as recording.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-05T10:00:00Z";
const WAIT = { timeout: 15_000 };
const dayAgo = (hours: number) => new Date(Date.parse(CLOCK) - hours * 3_600_000).toISOString();

const queuedIds = (page: Page) =>
  page.evaluate(() => {
    const raw = localStorage.getItem("vesk.pending");
    const rows = raw ? (JSON.parse(raw) as Array<{ recordingId?: string }>) : [];
    return rows.map((r) => r.recordingId ?? null);
  });

describe("a restart a day after a crash", { timeout: 60_000 }, () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    account.route("POST /v1/recordings/:id/lost", () => ({ json: { closed: true } }));
    await account.start();
  });

  afterAll(async () => {
    await account?.stop();
  });

  afterEach(async () => {
    await vesk?.close();
  });

  it("declares lost only the recording with nothing on disk, and only once the disk was read", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    // The disk's listing answers only when the test lets it: the list's first answer comes first.
    let answerListing!: () => void;
    const listed = new Promise<void>((resolve) => (answerListing = resolve));
    vesk.backend.answer("plugin:capture|orphan_recordings", async () => {
      await listed;
      return {
        files: [{ path: "/data/recordings/rec_crashed.ogg", name: "rec_crashed", bytes: 48_000, modifiedAt: Date.parse(dayAgo(25)) / 1000, durationSec: 600, sealed: false }],
        inventory: ["/data/recordings/rec_crashed.ogg"],
      };
    });
    vesk.backend.answer("upload_recording", () => new Promise(() => {}));
    const session = account.model.addAccount({ name: "Crash Person", email: "crash@vesk.local" });
    account.model.addRecording(session.account.id, { id: "rec_crashed", status: "recording", startedAt: dayAgo(26) });
    account.model.addRecording(session.account.id, { id: "rec_gone", status: "recording", startedAt: dayAgo(30) });
    const page = await openMain(vesk, account, session);

    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await expect.poll(() => account.calls("GET /v1/recordings").length, WAIT).toBeGreaterThan(0);
    await vesk.backend.invoked("plugin:capture|orphan_recordings");
    // The list has answered and the disk has not: nothing may be declared lost yet.
    await page.clock.runFor(5_000);
    expect(account.calls("POST /v1/recordings/:id/lost")).toHaveLength(0);

    answerListing();
    await expect.poll(() => account.calls("POST /v1/recordings/:id/lost").map((r) => r.path), WAIT).toEqual(["/v1/recordings/rec_gone/lost"]);
    expect(await queuedIds(page)).toContain("rec_crashed");
  });
});

describe("a private meeting rebuilt after a reload", { timeout: 60_000 }, () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
  });

  afterAll(async () => {
    await account?.stop();
  });

  afterEach(async () => {
    await vesk?.close();
  });

  it("is created private again though the storage would not hold the queue", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    const id = "6f0e2b8c-1d3a-4c5e-9f7a-2b4c6d8e0f1a";
    const session = account.model.addAccount({ name: "Private Person", email: "private@vesk.local" });
    const row = {
      recordingId: id, user: session.account.id, keepPrivate: true, at: Date.parse(dayAgo(1)), attempts: 0, startedAt: dayAgo(2),
      capture: { audio: "/old/place/" + id + ".ogg", fileDurationSec: 300, mime: "audio/ogg", client: {} },
    };
    const moved = "/data/recordings/" + id + ".ogg";
    vesk.backend.answer("plugin:capture|orphan_recordings", { files: [{ path: moved, name: id, bytes: 9_000, modifiedAt: Date.parse(dayAgo(1)) / 1000, durationSec: 300, sealed: true }], inventory: [moved] });
    vesk.backend.answer("upload_recording", () => new Promise(() => {}));
    // The first run finds the file moved and writes the repaired queue into a storage that is
    // nearly full: it holds the repaired queue only without the row's wish to stay private.
    const { keepPrivate: _wish, ...plain } = row;
    const room = JSON.stringify([{ ...plain, capture: { ...row.capture, audio: moved } }]).length;
    const nearlyFull = `
      localStorage.setItem("vesk.pending", ${JSON.stringify(JSON.stringify([row]))});
      const setItem = Storage.prototype.setItem;
      Storage.prototype.setItem = function (key, value) {
        if (key === "vesk.pending" && String(value).length > ${room}) throw new DOMException("full", "QuotaExceededError");
        return setItem.call(this, key, value);
      };`;
    const first = await openMain(vesk, account, session, nearlyFull);
    await expect.poll(() => vesk.backend.calls("upload_recording").length, WAIT).toBeGreaterThan(0);
    await first.close();

    // After the reload the server no longer knows the meeting: the pass makes it again.
    vesk.backend.fail("upload_recording", `upload failed: HTTP 404 no such recording`);
    await openMain(vesk, account, session);
    await expect.poll(() => account.calls("POST /v1/recordings").length, WAIT).toBeGreaterThan(0);
    expect(account.calls("POST /v1/recordings")[0]!.json).toMatchObject({ keepPrivate: true });
  });
});
