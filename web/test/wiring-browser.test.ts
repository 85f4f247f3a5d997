// The page's own start, in Chromium over the fake back end and the Node fake account server,
// connects the modules that were built apart: dictation's listeners in their registration row,
// the account answer reaching the aside's cards, the calling line and the record opening, the
// minimum-build gate after the first screen, and the pressed look of the start-up guards.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-04T10:00:00Z";
const WAIT = { timeout: 60_000 };

const started = (vesk: Vesk) =>
  expect.poll(() => vesk.backend.calls("early_take").some((c) => c.args.event === "vesk://second-copy"), WAIT).toBe(true);

describe("the start wires the page's modules", () => {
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
    account.unroute("GET /v1/min-build").unroute("GET /v1/me/phone");
    account.modelRoutes();
  });

  async function openSignedIn(me: Record<string, unknown> = {}): Promise<{ page: Page; id: string }> {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    account.route("GET /v1/me", account.authed((_r, user) => ({ json: { user, ...me } })));
    const session = account.model.addAccount({ name: "Wired Person", email: "wired@vesk.local" });
    const page = await openMain(vesk, account, session);
    return { page, id: session.account.id };
  }

  it("dictation listens in its own row: after the updates, before the dictation card", async () => {
    await openSignedIn();
    await started(vesk);
    const seen = vesk.backend.invokes
      .filter((i) => i.cmd === "plugin:event|listen" || i.cmd === "early_take")
      .map((i) => `${i.cmd === "early_take" ? "take" : "listen"} ${String(i.args.event)}`);
    const at = (line: string) => seen.indexOf(line);
    for (const event of ["dictate-pressed", "dictate-final", "dictate-failed", "hey-vesk-key", "vesk://pill-shown"]) {
      expect(at(`listen ${event}`), event).toBeGreaterThan(at("take vesk://install-update"));
      expect(at(`listen ${event}`), event).toBeLessThan(at("listen vesk://dictation-after"));
    }
  });

  it("the account answer reaches the aside's cards, the calling line and the record opening", async () => {
    account.route("GET /v1/me/phone", account.authed(() => ({ json: { callsVia: null } })));
    const { page, id } = await openSignedIn({
      calls: true,
      dictation: true,
      splitRecorder: true,
      firstSteps: { version: "record-first", recorded: true },
    });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await expect.poll(() => account.calls("GET /v1/me/phone").length, WAIT).toBe(1);
    await page.waitForSelector('.screen-aside .invite-card[data-card="dictation"]', WAIT);
    await started(vesk);

    // All-day listening runs by the account's word: the record opening does not ask the shell
    // (the list asked once when it opened, to follow a day that may run).
    const asked = vesk.backend.calls("plugin:capture|all_day_status").length;
    vesk.backend.emit("vesk://tray", "record");
    await page.waitForSelector('#app > section.screen[data-screen="record"]', { state: "attached" });
    expect(vesk.backend.calls("plugin:capture|all_day_status")).toHaveLength(asked);

    // No calendar welcome exists yet: the one-time offer is not used up on the list.
    expect(await page.evaluate((key) => localStorage.getItem(key), `vesk.firstSteps.calendarOffered.${id}`)).toBeNull();
  });

  it.each([
    { minimum: 1, gated: false },
    { minimum: 100_000, gated: true },
  ])("the minimum-build gate after the first screen (server's minimum $minimum)", async ({ minimum, gated }) => {
    account.route("GET /v1/min-build", { json: { windows: minimum } });
    const { page } = await openSignedIn();
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await expect.poll(() => account.calls("GET /v1/min-build").length, WAIT).toBeGreaterThan(0);
    await started(vesk);
    if (gated) await page.waitForSelector(".update-gate", WAIT);
    else expect(await page.locator(".update-gate").count()).toBe(0);
  });

  it("signed out: the sign-in screen's buttons take the pressed look while the mouse is down", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    const page = await openMain(vesk, account);
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    const button = page.locator('#app section[data-screen="signin"] button').first();
    const box = (await button.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await expect.poll(() => button.evaluate((b) => b.classList.contains("pressed"))).toBe(true);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 200);
    await page.mouse.up();
    await expect.poll(() => button.evaluate((b) => b.classList.contains("pressed"))).toBe(false);
  });
});
