// The desktop platform of the test build's main page in Chromium: announcements through a real
// audio element, a recording start through the real transport, and the upload progress event.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { chromiumWithAccount } from "./harness/suite";

/** A mono 16-bit WAV of `seconds` of silence at 8 kHz, as standard base64. */
function wav(seconds: number): string {
  const rate = 8000;
  const samples = Math.round(rate * seconds);
  const data = samples * 2;
  const b = Buffer.alloc(44 + data);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + data, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(data, 40);
  return b.toString("base64");
}

// Counts what the announcement does with its element and its object addresses.
const WATCH = `
  window.__revoked = [];
  window.__played = [];
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.revokeObjectURL = (url) => { window.__revoked.push(url); revoke(url); };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () { window.__played.push(this); return play.call(this); };
`;
const NOT_AUTOMATED = `Object.defineProperty(Navigator.prototype, "webdriver", { get: () => false });`;

type Platform = Record<string, (...args: unknown[]) => Promise<unknown>>;
declare global {
  interface Window {
    __VESK_TEST_PLATFORM__?: { platform: Record<string, unknown>; hooks: Record<string, unknown> };
    __revoked: string[];
    __played: HTMLAudioElement[];
    __reach: unknown[];
  }
}

function speak(page: Page, audio: string): Promise<unknown> {
  return page.evaluate(
    (a) =>
      (window.__VESK_TEST_PLATFORM__!.platform as unknown as Platform).speak!({ audio: a, mime: "audio/wav" }).then(
        (answer) => answer,
        (error: unknown) => ({ rejected: error instanceof Error ? error.message : String(error) }),
      ),
    audio,
  );
}

describe("the desktop platform in the main page", () => {
  const env = chromiumWithAccount();

  async function openMain(label: string, before: string): Promise<Page> {
    const page = await env.vesk.open(label, "index.html", { accountServer: env.account.url, before });
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    return page;
  }

  it("speak plays a clip to its end, rejects a pause before the end, and revokes each address once", async () => {
    const page = await openMain("main", WATCH + NOT_AUTOMATED);
    expect(await speak(page, wav(0.2))).toEqual({ silenced: false });
    expect(await page.evaluate(() => window.__revoked.length)).toBe(1);

    const long = speak(page, wav(5));
    await page.waitForFunction(() => window.__played.length === 2 && window.__played[1]!.currentTime > 0);
    await page.evaluate(() => window.__played[1]!.pause());
    expect(await long).toEqual({ rejected: "the announcement stopped before it finished" });
    const revoked = await page.evaluate(() => window.__revoked);
    expect(revoked).toHaveLength(2);
    expect(new Set(revoked).size).toBe(2);
    // The ended element is taken again for the next clip.
    expect(await page.evaluate(() => window.__played[0] === window.__played[1])).toBe(true);
    await page.close();
  });

  it("under automation speak is silenced and no element plays", async () => {
    const page = await openMain("main", WATCH);
    expect(await page.evaluate(() => navigator.webdriver)).toBe(true);
    expect(await speak(page, wav(0.2))).toEqual({ silenced: true });
    expect(await page.evaluate(() => [window.__played.length, window.__revoked.length])).toEqual([0, 0]);
    await page.close();
  });

  it("recorder.start sends its payload through the transport; upload progress reaches the hook", async () => {
    env.vesk.backend.answer("plugin:capture|start_capture", { path: "C:\\rec\\m1.ogg", devices: {}, microphone: true, system: true });
    const page = await openMain("main", "window.__reach = [];");
    await page.evaluate(async () => {
      const { platform, hooks } = window.__VESK_TEST_PLATFORM__!;
      hooks.uploadReach = (reach: unknown) => void window.__reach.push(reach);
      await (platform.recorder as Platform).start!("m1");
    });
    const start = env.vesk.backend.calls("plugin:capture|start_capture");
    expect(start.map((c) => [c.label, c.args])).toEqual([
      ["main", { payload: { meetingId: "m1", sourceId: null, microphone: true, system: true, micUid: null, outputUid: null } }],
    ]);
    await expect.poll(() => env.vesk.backend.listenersOf("vesk://upload-reach").length).toBeGreaterThan(0);
    env.vesk.backend.emit("vesk://upload-reach", { recordingId: "m1", sent: 512, total: 2048 });
    await expect.poll(() => page.evaluate(() => window.__reach)).toEqual([{ recordingId: "m1", sent: 512, total: 2048 }]);
    await page.close();
  });
});
