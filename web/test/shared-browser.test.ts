// The pressed look and the minimum-build gate in Chromium: touches sent the way a touch screen
// sends them on the page clock; the gate in the real page over the fake back end and account
// server, with real focus and inertness, and a screenshot of it.
import { join } from "node:path";
import type { Browser, BrowserContext, CDPSession, Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { installPressedLook } from "../main/shared/pressed";
import { chromiumBrowser, shot } from "./harness/browser";
import { chromiumWithAccount } from "./harness/suite";

const web = join(import.meta.dirname, "..");

declare global {
  interface Window {
    shared: {
      installPressedLook: typeof installPressedLook;
    };
  }
}

let browser: Browser;
let context: BrowserContext;
let page: Page;
let script = "";

beforeAll(async () => {
  const built = (await build({
    configFile: false,
    root: web,
    logLevel: "silent",
    define: {
      __VESK_API__: '""',
      __VESK_TEST_BUILD__: "false",
      __VESK_POSTHOG_KEY__: '""',
      __VESK_BUILD__: '"0.2.247-dbdc0790"',
      __VESK_SITE_HOST__: '"vesk.example"',
      __VESK_SUPPORT__: '"support@vesk.example"',
      __VESK_MICROSOFT_APP_ID__: '""',
      __VESK_VIDEO_BASE__: '""',
    },
    build: { write: false, minify: false, lib: { entry: join(web, "test", "fixtures", "shared-page.ts"), formats: ["iife"], name: "sharedPage", fileName: "shared" } },
  })) as Rollup.RollupOutput[];
  script = built[0]?.output[0]?.code ?? "";
  browser = await chromiumBrowser();
  context = await browser.newContext({ hasTouch: true, viewport: { width: 420, height: 640 } });
  context.setDefaultTimeout(60_000);
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
});

beforeEach(async () => {
  await page?.close();
  page = await context.newPage();
  await page.setContent(
    '<!doctype html><html><body><main id="list" style="padding: 40px"><button id="b" style="width: 200px; height: 60px">Weekly planning</button></main></body></html>',
  );
  await page.addScriptTag({ content: script });
});

describe("pressed look in Chromium", () => {
  const pressed = () => page.evaluate(() => document.getElementById("b")!.classList.contains("pressed"));

  let cdp: CDPSession;
  beforeEach(async () => {
    cdp = await context.newCDPSession(page);
  });
  const touch = (type: "touchStart" | "touchMove" | "touchEnd", x: number, y: number) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" ? [] : [{ x, y }] });

  it("a touch held 100 ms is pressed; one that moves 10 px never is; a mouse is pressed at once", async () => {
    const at = Date.parse("2026-03-04T10:00:00Z");
    await page.clock.install({ time: at });
    await page.clock.pauseAt(at + 60_000);
    await page.evaluate(() => window.shared.installPressedLook({ doc: document }));
    await touch("touchStart", 100, 60);
    await page.clock.runFor(99);
    expect(await pressed()).toBe(false);
    await page.clock.runFor(1);
    expect(await pressed()).toBe(true);
    await touch("touchEnd", 100, 60);
    expect(await pressed()).toBe(false);

    await touch("touchStart", 100, 60);
    await touch("touchMove", 100, 70);
    await page.clock.runFor(300);
    expect(await pressed()).toBe(false);
    await touch("touchEnd", 100, 70);

    await page.mouse.move(100, 60);
    await page.mouse.down();
    expect(await pressed()).toBe(true);
    await page.mouse.up();
    expect(await pressed()).toBe(false);
  });
});

describe("minimum-build gate in the page", () => {
  const suite = chromiumWithAccount();

  it("signed in with {windows: 999}: the page is blocked with focus on the store button, Tab stays inside, the list behind takes no click, and the press opens the download page through the back end", async () => {
    const { vesk, account } = suite;
    account.modelRoutes().route("GET /v1/min-build", { json: { windows: 999 } });
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:opener|open_url", null);
    const { account: user, token } = account.model.addAccount({ name: "Gate Person", email: "gate@vesk.local" });
    const session = JSON.stringify({ token, user });
    const main = await vesk.open("main", "index.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(session)});`,
    });

    const dialog = main.getByRole("alertdialog", { name: "Update Vesk" });
    await dialog.waitFor({ timeout: 60_000 });
    await main.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    // A plain request: the minimum builds are asked without the account's bearer.
    expect(account.calls("GET /v1/min-build").map((r) => r.headers.authorization)).toEqual([undefined]);

    const focused = () => main.evaluate(() => document.activeElement?.textContent);
    expect(await focused()).toBe("Open vesk.io");
    await main.keyboard.press("Tab");
    expect(await focused()).toBe("Open vesk.io");
    await main.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("Open vesk.io");

    await main.evaluate(() => {
      (window as unknown as { listClicks: number }).listClicks = 0;
      document.getElementById("app")!.addEventListener("click", () => (window as unknown as { listClicks: number }).listClicks++);
    });
    const list = (await main.locator("#app h1").boundingBox())!;
    await main.mouse.click(list.x + list.width / 2, list.y + list.height / 2);
    expect(await main.evaluate(() => (window as unknown as { listClicks: number }).listClicks)).toBe(0);
    await shot(main, "minimum-build-gate");

    expect(vesk.backend.calls("plugin:opener|open_url")).toEqual([]);
    await dialog.getByRole("button", { name: "Open vesk.io" }).click();
    await expect.poll(() => vesk.backend.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([{ url: "https://vesk.io/download" }]);
    expect(await dialog.getByRole("status").textContent()).toBe("");
  });
});
