// The in-app calling line in Chromium: over the test build's main page with the fake calling
// kit, signed in with calls through the app; and the production build's kit chunk, which loads
// and gives the client class.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk, productionPages } from "./harness/browser";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

const TOKEN = "vesk_tok_calls_browser_0123456789";
// Chromium answers the microphone with a fake device and no prompt.
const MEDIA_FLAGS = ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"];

async function until(what: () => boolean | Promise<boolean>, ms = 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!(await what())) {
    if (Date.now() > end) throw new Error("waited in vain");
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe("the calling line in the main page", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    pages = await buildTestPages("calls-main");
    account = new FakeAccountServer();
    account.route("GET /v1/me/phone", { json: { callsVia: "app" } });
    account.route("POST /v1/me/phone/login", { json: { token: "tlx_login_browser_00112233", expiresAt: new Date(Date.now() + 7_200_000).toISOString() } });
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

  it("signs in through the fake kit, answers a placed call's invitation and ends it", async () => {
    const page = await openSignedIn();
    await page.waitForFunction(() => {
      const w = window as unknown as { __VESK_TEST_CALLS__?: { line: { currentClient(): unknown } } };
      return w.__VESK_TEST_CALLS__?.line.currentClient() != null;
    });
    expect(account.calls("POST /v1/me/phone/login")[0]!.headers.authorization).toBe(`Bearer ${TOKEN}`);

    const placed = await page.evaluate(async () => {
      type Kit = { FakeKitClient: { last(): { update(call: unknown): void; remoteElement: unknown } }; FakeCall: new (id: string, h: Record<string, string>) => { state: string; answers: number } };
      const w = window as unknown as { __VESK_TEST_CALLS__: { provider(): { ready(c: unknown): Promise<boolean>; placed(id: string): void } }; __VESK_TEST_KIT__: Kit; __call?: unknown };
      const provider = w.__VESK_TEST_CALLS__.provider();
      const ready = await provider.ready({ to: "+15550100", name: "Ana" });
      const kit = w.__VESK_TEST_KIT__;
      const client = kit.FakeKitClient.last();
      const call = new kit.FakeCall("sdk-e2e", { "x-vesk-call": "call-e2e" });
      w.__call = call;
      client.update(call);
      provider.placed("call-e2e");
      call.state = "active";
      client.update(call);
      const audio = document.querySelectorAll("#vesk-call-audio");
      return { ready, answers: call.answers, sameAudio: audio.length === 1 && client.remoteElement === audio[0] };
    });
    expect(placed).toEqual({ ready: true, answers: 1, sameAudio: true });
    await page.waitForFunction(() => document.body.classList.contains("in-app-call"));

    await page.evaluate(() => {
      const w = window as unknown as { __VESK_TEST_KIT__: { FakeKitClient: { last(): { update(call: unknown): void } } }; __call: { state: string } };
      w.__call.state = "hangup";
      w.__VESK_TEST_KIT__.FakeKitClient.last().update(w.__call);
    });
    expect(await page.evaluate(() => document.body.classList.contains("in-app-call"))).toBe(false);
    await until(() => account.usageEvents("call_app").some((e) => e.properties.action === "ended"));
    const ended = account.usageEvents("call_app").find((e) => e.properties.action === "ended")!;
    expect(ended.properties).toMatchObject({ direction: "out", call_id: "call-e2e", how: "hangup", talk_sec: expect.any(Number) });
    expect(JSON.stringify(account.events())).not.toContain("tlx_login_browser_00112233");
  });
});

describe("the production build's calling kit", () => {
  let vesk: Vesk;
  beforeAll(async () => {
    vesk = await Vesk.launch(productionPages);
  });
  afterAll(async () => {
    await vesk?.close();
  });

  it("its chunk loads on demand and gives the client class", async () => {
    const chunk = readdirSync(join(productionPages, "assets")).find((f) => /^bundle-.{8}\.js$/.test(f));
    expect(chunk).toBeDefined();
    const page = await vesk.open("main", "index.html");
    // A text, so the test runner leaves the page's own dynamic import alone.
    const kind = await page.evaluate(`import("/assets/${chunk}").then((kit) => typeof kit.TelnyxRTC)`);
    expect(kind).toBe("function");
  });
});
