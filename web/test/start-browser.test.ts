// The main page's start in Chromium over the fake back end and the Node fake account server, on
// the page clock: the first screen for each way the page can start, the tray's record pressed
// twice, the order of the long-lived registrations, and the update bar as a person sees it.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { productionPages, shot, testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const CLOCK = "2026-03-04T10:00:00Z";
const WAIT = { timeout: 60_000 };

const shownScreen = (page: Page) =>
  page.evaluate(() => (document.querySelector("#app > section.screen") as HTMLElement | null)?.dataset.screen ?? null);

/** Resolves once the start has attached its last registration. */
const started = (vesk: Vesk) =>
  expect.poll(() => vesk.backend.calls("early_take").some((c) => c.args.event === "vesk://second-copy"), WAIT).toBe(true);

const REGISTERED = ["vesk://tray", "vesk://permission-helper", "vesk://check-updates", "vesk://install-update", "vesk://dictation-after", "vesk://pill-act", "vesk://second-copy"];

describe("the first screen", () => {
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

  async function openSignedIn(status: unknown): Promise<Page> {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk, status);
    return openMain(vesk, account, account.model.addAccount({ name: "Test Person", email: "test@vesk.local" }));
  }

  it("the production build, built without a server, shows the fatal screen's two lines", async () => {
    vesk = await Vesk.launch(productionPages);
    const page = await vesk.open("main", "index.html");
    await page.waitForSelector("#app .errbox", { state: "attached" });
    expect(await page.locator("#app").innerText()).toBe("App is not configured\nMissing server address. Rebuild with VESK_API.");
    expect(await page.title()).toBe("Vesk");
  });

  it("signed out: the sign-in screen", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    const page = await openMain(vesk, account);
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    expect(vesk.backend.calls("plugin:capture|capture_status")).toHaveLength(0);
  });

  it("a stored session: the meetings list, and found recordings may be adopted", async () => {
    const page = await openSignedIn({ recording: false });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    expect(await page.locator("#app h1").innerText()).toBe("Meetings");
    await expect.poll(() => page.evaluate(() => (window as unknown as { __VESK_TEST_LAUNCH__: { gateOpened: boolean } }).__VESK_TEST_LAUNCH__.gateOpened)).toBe(true);
  });

  it("a recording already running: the record screen, and the gate stays shut", async () => {
    const page = await openSignedIn({ recording: true, meetingId: "m-running", path: "/tmp/m.ogg", startedAt: Date.parse(CLOCK) - 60_000 });
    await page.waitForSelector('#app > section.screen[data-screen="record"]', { state: "attached" });
    expect(await page.evaluate(() => (window as unknown as { __VESK_TEST_LAUNCH__: { gateOpened: boolean } }).__VESK_TEST_LAUNCH__.gateOpened)).toBe(false);
  });

  it("a status that never answers: the list stays, and after 1500 ms the gate opens", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    vesk.backend.answer("plugin:capture|capture_status", () => new Promise(() => {}));
    const page = await openMain(vesk, account, account.model.addAccount({ name: "Slow Status", email: "slow@vesk.local" }));
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await vesk.backend.invoked("plugin:capture|capture_status");
    const gate = () => page.evaluate(() => (window as unknown as { __VESK_TEST_LAUNCH__: { gateOpened: boolean } }).__VESK_TEST_LAUNCH__.gateOpened);
    await page.clock.runFor(1499);
    expect(await gate()).toBe(false);
    await page.clock.runFor(1);
    await expect.poll(gate).toBe(true);
    expect(await shownScreen(page)).toBe("meetings");
  });
});

describe("the running page", () => {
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

  it("attaches the tray first and takes a second copy held before the start last, once", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    vesk.backend.emitEarly("vesk://second-copy");
    const page = await openMain(vesk, account);
    await started(vesk);
    const seen = vesk.backend.invokes
      .map((i) => (i.cmd === "plugin:event|listen" ? `listen ${String(i.args.event)}` : i.cmd === "early_take" ? `take ${String(i.args.event)}` : i.cmd))
      .filter((line) => line === "tray_words" || REGISTERED.some((e) => line === `listen ${e}` || line === `take ${e}`));
    expect(seen).toEqual([
      "tray_words",
      "listen vesk://tray",
      "listen vesk://permission-helper",
      "listen vesk://check-updates",
      "take vesk://check-updates",
      "listen vesk://install-update",
      "take vesk://install-update",
      // The dictation road's row also hears the pill's acts (its hey_end).
      "listen vesk://pill-act",
      // The conversation's row: the pill's answers to the conversation and its tip.
      "listen vesk://pill-act",
      "listen vesk://dictation-after",
      "listen vesk://pill-act",
      "listen vesk://second-copy",
      "take vesk://second-copy",
    ]);
    expect(vesk.backend.calls("tray_words")[0]!.args).toEqual({
      words: { open: "Open Vesk", record: "New recording", stop: "Stop", updates: "Check for Updates…", report: "Report a Problem…", quit: "Quit" },
    });
    // The queue's timer sends it, and the page stays: leaving would cut off a batch in flight,
    // which the page then sends again, so a count taken after leaving may hold the event twice.
    const copies = () => account.events().filter((e) => e.event === "desktop_second_copy");
    await page.clock.runFor(5_000);
    await expect.poll(() => copies().length, WAIT).toBeGreaterThan(0);
    expect(copies()).toHaveLength(1);
  });

  it("the tray's New recording pressed twice quickly builds one record screen on one status", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    const page = await openMain(vesk, account, account.model.addAccount({ name: "Tray Person", email: "tray@vesk.local" }));
    await started(vesk);
    const before = vesk.backend.calls("plugin:capture|capture_status").length;
    vesk.backend.emit("vesk://tray", "record");
    vesk.backend.emit("vesk://tray", "record");
    await page.waitForSelector('#app > section.screen[data-screen="record"]', { state: "attached" });
    expect(vesk.backend.calls("plugin:capture|capture_status").length - before).toBe(1);
    // The queue's timer sends what is still queued; the record screen's view may have gone out
    // before, with a full batch, so the wait is for it and not for a later send. The page stays:
    // leaving it would cut off a batch in flight, which the page then sends again, so a count
    // taken after leaving may hold one view twice.
    const records = () => account.events().filter((e) => e.event === "screen_viewed" && e.properties.screen === "record");
    await page.clock.runFor(5_000);
    await expect.poll(() => records().length, WAIT).toBeGreaterThan(0);
    expect(records()).toHaveLength(1);
  });

  it("signed in with an update armed: the bar offers Install now, which asks the back end; ✕ hides it", async () => {
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    answerShell(vesk);
    vesk.backend
      .answer("plugin:updater|check", { rid: 41, version: "0.2.248", currentVersion: "0.2.247", date: null, body: "", rawJson: {} })
      .answer("plugin:updater|download", 42)
      .answer("request_update_install", true);
    const page = await openMain(vesk, account, account.model.addAccount({ name: "Update Person", email: "update@vesk.local" }));
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await started(vesk);
    await page.clock.runFor(8000);
    const bar = page.locator(".update-bar");
    await bar.waitFor({ state: "visible" });
    expect(await bar.locator(".ub-text").innerText()).toBe("Ready. Install 0.2.248 now? Vesk will close and open again.");
    expect(await bar.locator(".ub-go").innerText()).toBe("Install now");
    const close = page.getByRole("button", { name: "Dismiss" });
    expect(await close.innerText()).toBe("✕");
    const height = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--update-bar-h"));
    expect(parseInt(await height(), 10)).toBeGreaterThan(0);
    await shot(page, "update bar armed");

    await bar.locator(".ub-go").click();
    await vesk.backend.invoked("request_update_install");
    await close.click();
    await bar.waitFor({ state: "hidden" });
    expect(await height()).toBe("0px");
  });
});
