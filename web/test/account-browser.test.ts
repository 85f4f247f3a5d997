// The dictation card and its video sheet in Chromium: the card in the meetings list's aside,
// the video's sources in the UI language then English, the English note, the failure box
// with Retry, and closing with Escape. The tiny WebM is our own (made once with ffmpeg).
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { builtTable as tableOf } from "../core/strings/written";
import { chromiumBrowser, shot } from "./harness/browser";
import { addFixture, buildFixture, mainSheet } from "./fixtures/main-kit-build";

type Account = typeof import("../main/account/index");
declare global {
  interface Window {
    accountKit: Account;
    accountLog: [string, Record<string, unknown>][];
  }
}

const webm = readFileSync(join(import.meta.dirname, "fixtures", "dictation-video.webm"));
let videosUp = true;
let browser: Browser;
let server: Server;
let origin = "";
let script = "";
const sheet = mainSheet();

beforeAll(async () => {
  script = await buildFixture("account-page.ts", "/videos");
  server = createServer((req, res) => {
    const path = req.url ?? "/";
    if (path === "/") {
      res.writeHead(200, { "content-type": "text/html" }).end('<!doctype html><html><body><main id="app"><div class="list-aside"></div></main></body></html>');
    } else if (videosUp && path === "/videos/dictation-windows-en.webm") {
      res.writeHead(200, { "content-type": "video/webm", "content-length": webm.length }).end(webm);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await chromiumBrowser();
});

afterAll(async () => {
  await browser?.close();
  await new Promise<void>((resolve) => server?.close(() => resolve()));
});

async function open(locale: string): Promise<Page> {
  const context = await browser.newContext({ locale, viewport: { width: 1100, height: 720 } });
  context.setDefaultTimeout(60_000);
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(origin);
  await page.addStyleTag({ content: sheet });
  await addFixture(page, script);
  await page.evaluate(() => {
    window.accountKit.applyAccountAnswer({ dictation: true, already: {} });
    window.accountKit.invitationCards(document.querySelector(".list-aside")!, () => false, { dictationHere: () => true, openAssistants: () => {} });
  });
  return page;
}

const events = (page: Page, name: string) => page.evaluate((n) => window.accountLog.filter(([e]) => e === n).map(([, p]) => p), name);

describe("the dictation card and video", () => {
  it("plays the English cut under a German UI and says so; Escape closes it and reports what was played", async () => {
    videosUp = true;
    const page = await open("de-DE");
    expect(await page.locator(".list-aside .invite-card").getAttribute("data-card")).toBe("dictation");
    await shot(page, "account-dictation-card");
    await page.click(".invite-card .offer-go");
    const sources = await page.evaluate(() => [...document.querySelectorAll("video source")].map((s) => s.getAttribute("src")));
    expect(sources).toEqual(["/videos/dictation-windows-de.webm", "/videos/dictation-windows-en.webm"]);
    await page.locator(".video-english").waitFor({ state: "visible" });
    expect(await page.locator(".video-english").textContent()).toBe(tableOf("de").strings.dvEnglish);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe("video-close");
    await shot(page, "account-dictation-video");
    await page.keyboard.press("Escape");
    await page.locator(".video-back").waitFor({ state: "detached", timeout: 60_000 });
    const played = await events(page, "dictation_video_played");
    expect(played).toEqual([{ cut: "windows", from: "card", seconds: expect.any(Number), duration: expect.any(Number), lang: "en", failed: false, finished: expect.any(Boolean) }]);
    // The dictation card is taken once: the next card stands in its place.
    expect(await page.locator(".invite-card").getAttribute("data-card")).toBe("assistant");
    expect(await events(page, "invite_put_away")).toEqual([{ card: "dictation", place: "meetings", days: null, why: "taken" }]);
    await page.context().close();
  });

  it("with no source reachable, the failure box and Retry; Retry loads again", async () => {
    videosUp = false;
    const page = await open("en-GB");
    await page.evaluate(() => window.accountKit.openDictationVideo("settings", "en"));
    await page.locator(".video-failed").waitFor({ state: "visible" });
    expect(await page.locator(".video-failed .bad").textContent()).toBe("The video didn't load. Check your connection and try again.");
    expect(await page.locator("video").isHidden()).toBe(true);
    expect(await events(page, "dictation_video")).toEqual([{ error: "Error: no cut would load", cut: "windows", from: "settings", lang: "en", code: null }]);
    videosUp = true;
    await page.click(".video-failed button");
    expect(await events(page, "dictation_video_retried")).toEqual([{ cut: "windows", from: "settings" }]);
    await page.locator("video").waitFor({ state: "visible" });
    await page.waitForFunction(() => (document.querySelector("video") as HTMLVideoElement).readyState >= 1);
    expect(await page.locator(".video-english").isHidden()).toBe(true);
    await page.keyboard.press("Escape");
    expect((await events(page, "dictation_video_played"))[0]).toMatchObject({ from: "settings", failed: false, lang: "en" });
    await page.context().close();
  });

  it("the settings row opens it; Tab stays between the close button and the video; the focus comes back", async () => {
    videosUp = true;
    const page = await open("en-GB");
    await page.evaluate(() => document.getElementById("app")!.append(window.accountKit.watchHowRow()!));
    await page.click(".set-row.tappable");
    await page.locator(".video-close").waitFor({ state: "visible" });
    const order: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement?.tagName ?? ""));
    }
    expect(order).toEqual(["VIDEO", "BUTTON", "VIDEO"]);
    await page.mouse.click(5, 5);
    await page.locator(".video-back").waitFor({ state: "detached", timeout: 60_000 });
    expect(await page.evaluate(() => document.activeElement?.className)).toContain("set-row");
    await page.context().close();
  });
});
