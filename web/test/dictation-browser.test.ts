// One dictation end to end in Chromium over the built main page with its dictation listeners:
// the press from the fake back end, the key from the Node fake account server, the connect with
// the ticket and the screen words, the final, the cleaning, the delivery and the settle.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk } from "./harness/browser";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

async function until(what: () => boolean): Promise<void> {
  const end = Date.now() + 5000;
  while (!what()) {
    if (Date.now() > end) throw new Error("waited in vain");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

const KEY = "sk_live_browser_5a4b3c2d1e0f";
const TOKEN = "vesk_tok_dictation_0123456789";

describe("dictation in the main page", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;
  const log: string[] = [];

  beforeAll(async () => {
    pages = await buildTestPages("dictation-main");
    account = new FakeAccountServer();
    account.route("POST /v1/dictation/key", () => {
      log.push("key");
      return { json: { engine: "soniox", key: KEY, model: null, url: null } };
    });
    account.route("POST /v1/dictation/clean", (request) => {
      log.push("clean");
      return { json: { text: `${(request.json as { text: string }).text}.`, tripped: null, off: false } };
    });
    await account.start();
    vesk = await Vesk.launch(pages.dir);
    const b = vesk.backend;
    const logged = (cmd: string, value: unknown) =>
      b.answer(cmd, () => {
        log.push(cmd);
        return value;
      });
    b.answer("dictation_before_cursor", { text: "Notes:", ms: 3 });
    b.answer("dictation_window_words", { words: ["Dunmore", "Ledger"], ms: 5, nodes: 12, cut: false });
    logged("dictate_connect", null);
    logged("dictation_deliver", { id: "d-e2e", outcome: "pasted", waitMs: 90, targetMs: 20, pasteMs: 40, app: "Notepad", role: "edit", why: null, method: "paste", notAllowed: false });
    logged("dictate_settled", null);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
    await pages?.remove();
  });

  async function openSignedIn(): Promise<Page> {
    // Signed in from the first script on: a reload would leave the first load's listeners with the fake back end.
    const stored = JSON.stringify({ token: TOKEN, user: { id: "u-e2e" } });
    const page = await vesk.open("main", "test/pages/dictation-main.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(stored)});`,
    });
    await page.waitForFunction(() => (window as unknown as Record<string, unknown>).__VESK_TEST_DICTATION_READY__ === true, null, { polling: 50 });
    return page;
  }

  it("press, key, connect with ticket and terms, final, cleaning, delivery and settle, in that order", async () => {
    const page = await openSignedIn();
    // From here the page's clock stands still unless the test moves it: the screen words' 200 ms
    // window then holds however slowly a loaded machine carries the back end's answers.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    const b = vesk.backend;
    log.push("dictate-pressed");
    b.emit("dictate-pressed", { id: 7, source: "chord", device: "Desk Mic", deviceRate: 48000, micOpenMs: 30, wanted: false, fellBack: false, recording: false });
    // The key has come and the screen words with it: the 200 ms wait is all that is left.
    await until(() => log.includes("key") && b.calls("dictation_window_words").length === 1);
    // The words' answer may still be on its way into the page behind earlier messages.
    await vesk.delivered("main");
    await page.evaluate(() => 0);
    await page.clock.runFor(200);
    const connect = await b.invoked("dictate_connect");
    await until(() => log.includes("dictate_connect"));
    expect(connect.args).toEqual({
      id: 7,
      ticket: { engine: "soniox", key: KEY, model: null, url: null, terms: ["Dunmore", "Ledger"] },
      fallback: "en",
    });
    log.push("dictate-final");
    b.emit("dictate-final", {
      id: 7, text: "ship the ledger friday", language: "en", languageMode: "auto", engine: "soniox", transcribeMs: 180,
      historyId: "19b2c3d4e5f-1", historyError: null, connectMs: 60, heldMs: 1500, releasedAt: Date.now(), silent: false,
    });
    const settled = await b.invoked("dictate_settled");
    await until(() => log.includes("dictate_settled"));
    expect(settled.args).toEqual({ id: 7 });
    expect(log).toEqual(["dictate-pressed", "key", "dictate_connect", "dictate-final", "clean", "dictation_deliver", "dictate_settled"]);
    expect(b.calls("dictation_deliver")[0]!.args).toEqual({
      text: "ship the ledger friday.",
      said: "ship the ledger friday",
      language: "en",
      releasedAt: expect.any(Number),
      historyId: "19b2c3d4e5f-1",
    });
    const clean = account.calls("POST /v1/dictation/clean")[0]!;
    expect(clean.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(clean.json).toMatchObject({ text: "ship the ledger friday", before: "Notes:", screen: ["Dunmore", "Ledger"], surface: "windows" });
  });
});
