// In Chromium: the QR code as the browser paints it reads back to its text for every version;
// and as a person would share a meeting: "Share this meeting" opens the sheet with the focus on
// Close, "Anyone with the link" makes the link, "QR code" shows a code that reads back to the
// link, and Escape closes only the code and gives the focus back to "QR code".
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { capacity } from "../main/share/qr";
import { chromiumBrowser, shot } from "./harness/browser";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";
import { addFixture, buildFixture, mainSheet } from "./fixtures/main-kit-build";
import { readQr } from "./fixtures/qr-reader";

const WAIT = { timeout: 60_000 };

declare global {
  interface Window {
    qrArt(text: string): SVGSVGElement | null;
    qrVersion(text: string): number | null;
    qrLog: [string, unknown][];
  }
}

/**
 * The modules of a painted code: its picture taken as the screen shows it, each module read at
 * its centre; the quiet zone must be light all round.
 */
async function paintedModules(page: Page, art: Locator, modules: number): Promise<boolean[][]> {
  const png = (await art.screenshot()).toString("base64");
  const side = modules + 8;
  const grid = await page.evaluate(async ({ png, side }) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext("2d")!;
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, image.width, image.height);
    const rows: boolean[][] = [];
    for (let y = 0; y < side; y++) {
      const row: boolean[] = [];
      for (let x = 0; x < side; x++) {
        const px = Math.floor(((x + 0.5) * image.width) / side);
        const py = Math.floor(((y + 0.5) * image.height) / side);
        const at = (py * image.width + px) * 4;
        row.push(data[at]! * 0.3 + data[at + 1]! * 0.59 + data[at + 2]! * 0.11 < 128);
      }
      rows.push(row);
    }
    return rows;
  }, { png, side });
  const quiet = grid.flatMap((row, y) => row.filter((_dark, x) => y < 4 || y >= side - 4 || x < 4 || x >= side - 4));
  expect(quiet.some(Boolean)).toBe(false);
  return grid.slice(4, -4).map((row) => row.slice(4, -4));
}

describe("the QR code as Chromium paints it", () => {
  let browser: Browser;
  let script = "";

  beforeAll(async () => {
    script = await buildFixture("qr-page.ts");
    browser = await chromiumBrowser();
  });

  afterAll(async () => {
    await browser?.close();
  });

  it("reads back to its text at every version, from the smallest to the largest address each holds", async () => {
    const page = await browser.newPage({ viewport: { width: 800, height: 800 } });
    await page.setContent('<!doctype html><html lang="en"><body></body></html>');
    await page.addStyleTag({ content: mainSheet() });
    await addFixture(page, script);
    const head = "https://vesk.test/m/";
    const fill = "abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789".repeat(4);
    const sized = (bytes: number) => (head + fill).slice(0, bytes);
    const texts = [sized(14), "https://vesk.test/m/Zürich-😀", ...[2, 3, 4, 5, 6, 7, 8, 9, 10].flatMap((v) => [sized(capacity(v - 1) + 1), sized(capacity(v))])];
    const versions: number[] = [];
    for (const text of texts) {
      const version = await page.evaluate((text) => {
        const art = window.qrArt(text)!;
        // Six pixels a module: every module lies whole on the screen's pixels.
        art.style.width = `${(window.qrVersion(text)! * 4 + 25) * 6}px`;
        document.body.replaceChildren(art);
        return window.qrVersion(text)!;
      }, text);
      versions.push(version);
      const modules = await paintedModules(page, page.locator("svg.qr-art"), version * 4 + 17);
      expect(readQr(modules).text, `version ${version}`).toBe(text);
    }
    expect([...new Set(versions)].sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(await page.evaluate(() => window.qrLog)).toEqual([]);
  });
});

describe("sharing a meeting in Chromium", () => {
  const suite = chromiumWithAccount({ viewport: { width: 1100, height: 800 } });

  it("makes a link, shows it as a QR code that reads back to it, and closes the code alone on Escape", async () => {
    const { vesk, account } = suite;
    account.modelRoutes();
    answerShell(vesk);
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    account.route("GET /v1/people", { json: { people: [] } });
    account.route("GET /v1/recordings/:id/label-proposal", { json: { proposal: null } });
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    account.model.addRecording(session.account.id, {
      id: "m1",
      title: "Weekly planning",
      startedAt: "2026-03-04T09:00:00Z",
      status: "done",
      durationSec: 60,
      wallClockSec: 60,
      summary: "**Decided:** ship on Friday",
      transcript: "speaker_0: let us ship on Friday",
    });

    const page = await openMain(vesk, account, session);
    await page.locator('[data-anchor="m1"] .meeting-row').click(WAIT);
    await page.locator('section.screen[data-screen="meeting"]').waitFor(WAIT);
    await page.getByRole("button", { name: "Share this meeting" }).click(WAIT);
    const sheet = page.getByRole("dialog", { name: "Who can see this meeting" });
    await sheet.waitFor(WAIT);
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent), WAIT).toBe("Close");
    expect(await sheet.locator(".share-row").allTextContents()).toEqual(["Only me", "Anyone with the link"]);

    await sheet.getByRole("button", { name: "Anyone with the link" }).click();
    await sheet.getByText("Nobody has opened it yet.").waitFor(WAIT);
    const url = (account.model.recordings.get("m1")!.link as { url: string }).url;
    expect(await sheet.locator(".share-url").textContent()).toBe(url);
    expect(await sheet.locator('.share-row[aria-current="true"]').allTextContents()).toEqual(["Anyone with the link", "The summary only"]);

    await sheet.getByRole("button", { name: "QR code" }).click();
    const code = page.getByRole("dialog", { name: "A QR code holding the link to the meeting" });
    await code.waitFor(WAIT);
    expect(await code.locator(".qr-name").textContent()).toBe("Weekly planning");
    await shot(page, "share-qr-code");
    const art = code.getByRole("img", { name: "A QR code holding the link to the meeting" });
    const size = Number((await art.getAttribute("viewBox"))!.split(" ")[2]) - 8;
    expect(readQr(await paintedModules(page, art, size)).text).toBe(url);

    await page.keyboard.press("Escape");
    await code.waitFor({ state: "detached", ...WAIT });
    expect(await sheet.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("QR code");
    await shot(page, "share-sheet");

    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached", ...WAIT });
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Share this meeting");
  });
});
