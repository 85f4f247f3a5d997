// The settings screen in Chromium, used as a person would at a window narrower than 900 px (the
// full-screen form): the places list under the profile button, the search with its count and
// the match in bold, a pick that lights the row up, About's "Terms of Use" opening the browser,
// "Delete my account" asking with the focus in its field, and a picture attached to a problem
// report sent small enough as a JPEG.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";

const WAIT = { timeout: 60_000 };

const storedSession = (token: string, user: unknown) =>
  `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

/** A JPEG's width and height, read from its first start-of-frame segment. */
function jpegSize(bytes: Uint8Array): { width: number; height: number; jpeg: boolean } {
  const jpeg = bytes[0] === 0xff && bytes[1] === 0xd8;
  for (let at = 2; at + 9 < bytes.length; ) {
    if (bytes[at] !== 0xff) break;
    const marker = bytes[at + 1]!;
    const length = (bytes[at + 2]! << 8) | bytes[at + 3]!;
    if (marker >= 0xc0 && marker <= 0xc3) {
      return { height: (bytes[at + 5]! << 8) | bytes[at + 6]!, width: (bytes[at + 7]! << 8) | bytes[at + 8]!, jpeg };
    }
    at += 2 + length;
  }
  return { width: 0, height: 0, jpeg };
}

describe("the settings screen", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 899, height: 900 } });
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null)
      .answer("plugin:opener|open_url", null);
    const { account: user, token } = account.model.addAccount({ name: "Pat Person", email: "pat@vesk.local" });
    page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  /** Back to the meetings list by the back buttons, then the profile button. */
  async function openSettings(): Promise<void> {
    for (let i = 0; i < 3 && (await page.locator('section.screen[data-screen="profile"]').count()) > 0; i++) {
      await page.locator('section.screen[data-screen="profile"] .screen-bar .back').click();
    }
    await page.locator(".profile-btn").click();
    await page.locator('section.screen[data-screen="profile"] .set-places').waitFor(WAIT);
  }

  it("at 899 px the profile button opens the places list; a search finds, marks and lights up", async () => {
    await openSettings();
    const doors = page.locator(".set-doors .set-row");
    expect(await doors.first().getAttribute("data-place")).toBe("app");
    expect(await page.locator(".set-doors .set-group-head").allInnerTexts()).toContain("Account");
    await shot(page, "settings places list");

    const field = page.locator(".set-search input");
    await field.fill("mic");
    const count = page.locator(".set-found-count");
    await count.waitFor(WAIT);
    expect(await count.innerText()).toMatch(/^\d+ results$/);
    expect(await page.locator(".set-found-row.setting b").allInnerTexts()).toEqual(["Mic"]);
    expect(await page.locator(".set-holder").evaluate((n) => n.classList.contains("set-found-away"))).toBe(true);
    await shot(page, "settings search mic");

    await field.fill("version");
    await page.locator('.set-found-row.setting[data-found="version"]').click();
    const lit = page.locator('.set-page[data-place="about"] [data-setting="version"].set-lit');
    await lit.waitFor(WAIT);
    await shot(page, "settings version lit");
  });

  it("About: Terms of Use goes to the browser", async () => {
    await openSettings();
    await page.locator('.set-doors [data-place="about"]').click();
    await page.locator('.set-page[data-place="about"] [data-doc="terms"]').click();
    const opened = await vesk.backend.invoked("plugin:opener|open_url");
    expect(opened.args.url).toBe("https://vesk.io/terms");
  });

  it("Delete my account asks with the focus in the word's field", async () => {
    await openSettings();
    await page.locator("[data-setting=delete-account]").click();
    const sheet = page.locator(".sheet");
    await sheet.waitFor(WAIT);
    expect(await sheet.locator(".sheet-ask").innerText()).toBe("Delete your account?");
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains("sheet-input")), WAIT).toBe(true);
    await shot(page, "delete account sheet");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  it("a 4,000 × 3,000 picture goes as a 2,000 × 1,500 JPEG beside the report", async () => {
    await openSettings();
    await page.locator('.set-doors [data-place="about"]').click();
    await page.locator("[data-setting=report-problem]").click();
    const sheet = page.locator(".sheet");
    await sheet.waitFor(WAIT);
    await sheet.locator(".sheet-note").fill("The list went blank.");
    const png = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 4000;
      canvas.height = 3000;
      const pen = canvas.getContext("2d")!;
      pen.fillStyle = "#3060c0";
      pen.fillRect(0, 0, 2000, 3000);
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    await sheet.locator(".sheet-attach input[type=file]").setInputFiles({ name: "screen.png", mimeType: "image/png", buffer: Buffer.from(png) });
    await sheet.locator(".sheet-shot").waitFor(WAIT);
    await shot(page, "problem report with picture");
    await sheet.locator(".sheet-btns button:not(.cancel)").click();
    await expect.poll(() => account.calls("POST /v1/feedback").length, WAIT).toBe(1);
    const form = await account.calls("POST /v1/feedback")[0]!.form();
    const report = JSON.parse(String(form.get("report"))) as Record<string, unknown>;
    expect(report.note).toBe("The list went blank.");
    expect(report.surface).toBe("windows");
    const picture = form.get("shot") as File;
    expect(picture.name).toBe("shot.jpg");
    expect(jpegSize(new Uint8Array(await picture.arrayBuffer()))).toEqual({ width: 2000, height: 1500, jpeg: true });
  });
});
