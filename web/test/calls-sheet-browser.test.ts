// The call button, the call sheet, the call screen and the incoming-call ring in Chromium: the
// test build's main page signed in with calls enabled, the fake account server moving placed
// calls on, and the fake calling kit ringing the page's own line.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk, shot } from "./harness/browser";
import { CallsModel } from "./harness/calls-model";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

const TOKEN = "vesk_tok_call_sheet_browser_0123";
const MEDIA_FLAGS = ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"];

describe("calls in the main page", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;
  let model: CallsModel;

  beforeAll(async () => {
    pages = await buildTestPages("calls-main");
    account = new FakeAccountServer();
    model = new CallsModel().install(account);
    model.stepOnRead = false;
    model.recent = [{ id: "c0", status: "filed", to: "+15125550142", name: "Maria", connectedAt: "2026-03-01T10:00:00Z", talkSec: 150, createdAt: "2026-03-01T10:00:00Z" }];
    account.route("GET /v1/me", { json: { user: { id: "u-calls" }, calls: true, callsButton: true } });
    account.route("GET /v1/recordings", { json: { recordings: [] } });
    account.route("POST /v1/me/phone/login", { json: { token: "tlx_login_sheet_browser_0099", expiresAt: new Date(Date.now() + 7_200_000).toISOString() } });
    await account.start();
    vesk = await Vesk.launch(pages.dir, MEDIA_FLAGS);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
    await pages?.remove();
  });

  async function openSignedIn(): Promise<Page> {
    const stored = JSON.stringify({ token: TOKEN, user: { id: "u-calls" } });
    return vesk.open("main", "test/pages/calls-main.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(stored)});`,
    });
  }

  it("the call button opens the sheet; the keypad calls; the screen follows the call; an incoming call rings", async () => {
    const page = await openSignedIn();
    await page.locator(".call-slot .call-btn").click({ timeout: 60_000 });
    const sheet = page.locator(".call-sheet");
    await expect.poll(() => sheet.locator("h2").textContent()).toContain("Call someone");
    expect(await sheet.locator(".call-tab").allTextContents()).toEqual(["Recent", "Contacts", "Keypad"]);
    await page.locator(".call-recent .call-row").first().waitFor();
    expect(await page.locator(".call-recent .call-row-line").first().textContent()).toMatch(/3 min$/);
    await shot(page, "call-sheet");

    await page.locator("#call-tab-keypad").click();
    await page.keyboard.type("+15125550142");
    expect(await page.locator(".call-typed-number").textContent()).toBe("+15125550142");
    expect(await page.locator(".call-keypad-name").textContent()).toBe("Maria");
    await expect.poll(() => page.locator(".call-dial").isEnabled()).toBe(true);
    await page.locator(".call-dial").click();

    await expect.poll(() => page.locator(".call-screen .call-state").textContent()).toBe("Ringing your phone…");
    expect(account.calls("POST /v1/calls")[0]!.json).toEqual({ to: "+15125550142", name: "Maria", ring: "phone" });
    model.advance("call-1");
    await expect.poll(() => page.locator(".call-screen .call-state").textContent(), { timeout: 60_000 }).toBe("Ringing Maria…");
    await shot(page, "call-screen");
    await page.locator(".call-screen .call-end").click();
    await expect.poll(() => page.locator(".call-screen .call-end").textContent()).toBe("Done");
    await page.locator(".call-screen .call-end").click();

    // Calls to the user's number ring the page's line once it talks in the app.
    await page.evaluate(() => {
      const w = window as unknown as { __VESK_TEST_CALLS__: { line: { applyPhone(s: unknown): void } } };
      w.__VESK_TEST_CALLS__.line.applyPhone({ callsVia: "app" });
    });
    await page.waitForFunction(() => {
      const w = window as unknown as { __VESK_TEST_CALLS__?: { line: { currentClient(): unknown } } };
      return w.__VESK_TEST_CALLS__?.line.currentClient() != null;
    });
    await page.evaluate(() => {
      type Kit = { FakeKitClient: { last(): { update(call: unknown): void } }; FakeCall: new (id: string, h: Record<string, string>) => unknown };
      const kit = (window as unknown as { __VESK_TEST_KIT__: Kit }).__VESK_TEST_KIT__;
      const call = new kit.FakeCall("sdk-in", { "X-Vesk-Call": "call-in", "X-Vesk-Kind": "incoming", "X-Vesk-From": "+15125550177", "X-Vesk-Name": "Ana" });
      kit.FakeKitClient.last().update(call);
    });
    const ring = page.locator(".call-ring");
    await ring.waitFor();
    expect(await ring.getAttribute("role")).toBe("alertdialog");
    expect(await ring.locator(".call-ring-cap").textContent()).toBe("Call to your Vesk number");
    expect(await ring.locator(".call-ring-note").textContent()).toBe("It is recorded, like every Vesk call.");
    expect(await ring.locator("button").allTextContents()).toEqual(["Decline", "Answer"]);
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Answer");
    await shot(page, "call-ring");
  });
});
