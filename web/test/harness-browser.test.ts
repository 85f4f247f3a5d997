// The browser options of the page runner: a narrow touch window, the page clock, the webdriver
// flag, the stored sign-in and the screenshots.
import { readFile, rm } from "node:fs/promises";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk, shot, signIn, testPages } from "./harness/browser";

describe("the page runner's options", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], {
      viewport: { width: 899, height: 700 },
      touch: true,
      notWebdriver: true,
      clock: "2026-03-04T10:00:00Z",
    });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("is narrower than the wide layout, and touch events arrive", async () => {
    const page = await vesk.open("main", "index.html", { accountServer: account.url });
    expect(await page.evaluate(() => matchMedia("(min-width: 900px)").matches)).toBe(false);
    expect(await page.evaluate(() => matchMedia("(min-width: 899px)").matches)).toBe(true);
    expect(await page.evaluate(() => navigator.webdriver)).toBe(false);
    await page.evaluate(() => {
      const w = window as unknown as { __touches: number };
      w.__touches = 0;
      document.addEventListener("touchstart", () => w.__touches++, { capture: true });
    });
    await page.touchscreen.tap(100, 100);
    expect(await page.evaluate(() => (window as unknown as { __touches: number }).__touches)).toBe(1);
    await page.close();
  });

  it("runs page timers on the page clock: ten seconds fire a ten-second timer once", async () => {
    const page = await vesk.open("main", "index.html", { accountServer: account.url });
    await page.evaluate(() => {
      const w = window as unknown as { __fired: number };
      w.__fired = 0;
      setTimeout(() => w.__fired++, 10_000);
    });
    const fired = () => page.evaluate(() => (window as unknown as { __fired: number }).__fired);
    await page.clock.runFor(9_999);
    expect(await fired()).toBe(0);
    await page.clock.runFor(1);
    expect(await fired()).toBe(1);
    await page.clock.runFor(30_000);
    expect(await fired()).toBe(1);
    expect(await page.evaluate(() => new Date().toISOString())).toBe("2026-03-04T10:00:40.000Z");
    await page.close();
  });

  it("stores a sign-in the page's session store reads, and a shot writes a PNG", async () => {
    const { account: user, token } = account.model.addAccount({ name: "Test Person", email: "test@vesk.local" });
    const page = await vesk.open("main", "index.html", { accountServer: account.url });
    await signIn(page, { token, user: { ...user } });
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("vesk.session"))) ?? "null")).toEqual({ token, user });
    const path = await shot(page, "harness signed in");
    expect(path.endsWith("test-artifacts/harness_signed_in.png")).toBe(true);
    const png = await readFile(path);
    expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    await rm(path);
    await page.close();
  });
});
