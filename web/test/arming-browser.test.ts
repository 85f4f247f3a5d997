// The pill and the main page share one browser storage: a dictation preference the pill writes
// reaches the main page as a storage event, and the main page reports it to the account server.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk } from "./harness/browser";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

async function until(what: () => boolean, label: string): Promise<void> {
  const end = Date.now() + 60_000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const TOKEN = "vesk_tok_arming_0123456789";
const DEVICE = "/v1/me/dictation/device";

describe("dictation preferences across pages", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    pages = await buildTestPages("arming-main");
    account = new FakeAccountServer();
    account.route(`GET ${DEVICE}`, { json: {} });
    account.route(`PUT ${DEVICE}`, { json: {} });
    await account.start();
    vesk = await Vesk.launch(pages.dir);
    vesk.backend
      .answer("dictate_arm", true)
      .answer("dictate_triggers", null)
      .answer("dictate_tick", null)
      .answer("dictation_quote", true)
      .answer("dictation_set_owner", null)
      .answer("dictate_mics", { default: "Desk Mic", devices: ["Desk Mic"] })
      .answer("pill_size", null)
      .answer("pill_fresh", null);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
    await pages?.remove();
  });

  it("the pill writes the dictation language: the main page sends one report with it", async () => {
    const stored = JSON.stringify({ token: TOKEN, user: { id: "u-arm" } });
    const main: Page = await vesk.open("main", "test/pages/arming-main.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(stored)});`,
    });
    await main.waitForFunction(() => (window as unknown as Record<string, unknown>).__VESK_TEST_DICTATION_READY__ === true, null, { polling: 50 });
    const b = vesk.backend;
    await until(() => b.calls("dictate_arm").length === 1 && b.calls("dictation_quote").length >= 1, "the arming");
    // The arming's own pick-up reports once; that report is in before the pill acts.
    await until(() => account.calls(`PUT ${DEVICE}`).length === 1, "the pick-up's report");
    const pill = await vesk.open("pill", "pill.html");
    await pill.evaluate(() => localStorage.setItem("vesk.dictation.lang", "fr"));
    await until(() => account.calls(`PUT ${DEVICE}`).length === 2, "the report of the change");
    await new Promise((resolve) => setTimeout(resolve, 300));
    const puts = account.calls(`PUT ${DEVICE}`);
    expect(puts).toHaveLength(2);
    expect(puts[1]!.json).toMatchObject({ surface: "windows", lang: "fr", key: true, mice: [], mics: ["Desk Mic"], took: null });
    expect(puts[1]!.headers.authorization).toBe(`Bearer ${TOKEN}`);
  });
});
