// Ask in Chromium over the test build's main page, signed in, through the stand-in ask screen:
// a question streamed by the Node fake account server, then a spoken question from Chromium's
// fake microphone (fed a WAV this test writes) through the Soniox fake and the cleaner.
import { writeFile, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk, shot } from "./harness/browser";
import { FakeSoniox } from "./harness/soniox-server";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

const TOKEN = "vesk_tok_ask_browser_0123456789";
const KEY = "sxk_browser_one_use_99aa88bb";
const line = (value: unknown) => `${JSON.stringify(value)}\n`;

/** A mono 16-bit WAV of a tone that swells and fades, so the level moves. */
function toneWav(seconds: number, rate = 48_000): Buffer {
  const n = seconds * rate;
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const swell = 0.2 + 0.6 * Math.abs(Math.sin((Math.PI * i) / rate));
    data.writeInt16LE(Math.round(swell * 0.8 * 32767 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

async function until(what: () => boolean | Promise<boolean>, ms = 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("waited in vain");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe("Ask in the main page", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;
  let soniox: FakeSoniox;
  let wavDir: string;

  beforeAll(async () => {
    pages = await buildTestPages("ask-main");
    soniox = new FakeSoniox();
    await soniox.start();
    soniox.keys.add(KEY);
    soniox.liveTokens = [{ text: "what did", is_final: true, language: "en" }, { text: " we", is_final: false }];
    soniox.tokens = [{ text: " decide", is_final: true, language: "en" }];
    account = new FakeAccountServer();
    account.route("POST /v1/ask", {
      headers: { "content-type": "application/x-ndjson" },
      pieces: [
        { bytes: line({ type: "step", step: "search" }), pauseMs: 1500 },
        { bytes: line({ type: "text", text: "You agreed to **ship on Friday**." }), pauseMs: 300 },
        {
          bytes: line({
            type: "done",
            conversationId: "0b7f2c4e-9a1d-4c3b-8e5f-6a7b8c9d0e1f",
            title: "Shipping",
            turn: {
              at: "t1",
              question: "What did we decide?",
              answer: "You agreed to **ship on Friday**.",
              sources: [
                { id: "m1", title: "Weekly", startedAt: "2026-03-02T09:00:00Z" },
                { id: "m2", title: "Planning", startedAt: "2026-03-03T09:00:00Z" },
              ],
              follow: ["Who takes it?"],
            },
          }),
        },
      ],
    });
    account.route("POST /v1/dictate/key", { json: { engine: "soniox", key: KEY, model: "stt-rt-v3", url: soniox.url } });
    account.route("POST /v1/dictate/clean", (r) => ({ json: { text: `${(r.json as { text: string }).text.replace(/^w/, "W")}?` } }));
    await account.start();
    wavDir = await mkdtemp(join(tmpdir(), "vesk-ask-wav-"));
    const wav = join(wavDir, "question.wav");
    await writeFile(wav, toneWav(4));
    vesk = await Vesk.launch(pages.dir, [
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--autoplay-policy=no-user-gesture-required",
    ]);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
    await soniox?.stop();
    await pages?.remove();
    if (wavDir) await rm(wavDir, { recursive: true, force: true });
  });

  async function openAsk(options: Record<string, unknown>): Promise<Page> {
    const stored = JSON.stringify({ token: TOKEN, user: { id: "u-ask", name: "Mira Kovac" } });
    const page = await vesk.open("main", "test/pages/ask-main.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(stored)});`,
    });
    await page.waitForFunction(() => "__VESK_TEST_ASK__" in window, null, { polling: 50 });
    await page.evaluate((o) => (window as unknown as { __VESK_TEST_ASK__: { toAsk(o: unknown): void } }).__VESK_TEST_ASK__.toAsk(o), options);
    return page;
  }

  it("streams an answer: the step words, then the text, the sources and a follow-up", async () => {
    const page = await openAsk({ via: "list", question: "What did we decide?" });
    await page.getByText("Searching your meetings…").waitFor({ timeout: 60_000 });
    await shot(page, "ask-streaming");
    await page.locator(".chat-sources").waitFor({ timeout: 60_000 });
    expect(await page.locator(".chat-a strong").first().textContent()).toBe("ship on Friday");
    expect(await page.locator(".chat-sources-head").textContent()).toBe("Sources");
    expect(await page.locator(".chat-source").count()).toBe(2);
    expect(await page.locator(".chat-follow").allTextContents()).toEqual(["Who takes it?"]);
    const asked = account.requests.find((r) => r.path === "/v1/ask")!;
    expect(asked.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(asked.json).toMatchObject({ question: "What did we decide?", screen: "ask", stream: true, notify: true });
    await shot(page, "ask-answered");
    await page.close();
  });

  it("listens with a moving wave and clock, and 'Done — polish it' puts the cleaned words in the input", async () => {
    const page = await openAsk({ via: "list" });
    const mic = page.locator(".chat-box .chat-dictate");
    await mic.waitFor();
    expect(await mic.getAttribute("aria-label")).toBe("Say the question");
    await mic.click();
    await page.locator(".chat-box.listening").waitFor({ timeout: 60_000 });
    expect(await mic.getAttribute("aria-label")).toBe("Done — polish it");
    const heights = () => page.locator(".chat-wave .bar").evaluateAll((bars) => bars.map((b) => (b as HTMLElement).style.height).join(","));
    const first = await heights();
    await until(async () => (await heights()) !== first);
    await until(async () => (await page.locator(".chat-clock").textContent()) === "0:01");
    await until(() => soniox.latest() !== undefined && soniox.latest()!.binaryBytes > 32_000);
    await page.locator(".chat-dictate-words .said").getByText("what did").waitFor();
    await shot(page, "ask-listening");
    await mic.click();
    await until(async () => (await page.locator(".chat-input").inputValue()) === "What did decide?");
    const c = soniox.latest()!;
    expect(c.faults).toEqual([]);
    expect(c.config).toMatchObject({ language_hints: ["en"], sample_rate: 16000 });
    expect(c.finalized && c.saidGoodbye).toBe(true);
    expect(await page.locator(".chat-box.dictating").count()).toBe(0);
    expect(await page.locator(".chat-send").isDisabled()).toBe(false);
    await shot(page, "ask-dictated");
    await page.close();
  });
});
