// The live-change channel of the test build's main page in Chromium: the page's own WebSocket
// reaches the fake account server's "/v1/live", the handshake selects "vesk-live", and a
// "changed" frame reaches a subscriber. No console line of the page holds the token.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { chromiumWithAccount } from "./harness/suite";

const TOKEN = "vesk_tok_live_browser_0123456789";

type Heard = [string, number][];

describe("the live-change channel in Chromium", () => {
  const env = chromiumWithAccount();

  const heard = (page: Page) => page.evaluate(() => (window as unknown as { __heard: Heard }).__heard);

  it("connects with the page's own socket, selects vesk-live and hands a change to a subscriber", async () => {
    env.account.live.tokens.add(TOKEN);
    env.account.live.holdHello = true;
    const page = await env.vesk.open("main", "index.html", { accountServer: env.account.url });
    const console: string[] = [];
    page.on("console", (message) => console.push(message.text()));
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    await page.evaluate((token) => {
      const w = window as unknown as Record<string, any>;
      w.__VESK_TEST_SESSION__.adoptSession({ token, user: { id: "u-live" } });
      w.__heard = [];
      w.__VESK_TEST_LIVE__.subscribe((kind: string, at: number) => w.__heard.push([kind, at]));
    }, TOKEN);

    await expect.poll(() => env.account.live.connections.length, { timeout: 60_000 }).toBe(1);
    const connection = env.account.live.latest()!;
    expect(connection.token).toBe(TOKEN);
    expect(connection.protocol).toBe("vesk-live");
    expect(connection.surface).toBe("windows");

    env.account.live.hello(connection, 1_700_000_000_000);
    await expect.poll(() => heard(page)).toEqual([["connected", 1_700_000_000_000]]);
    env.account.live.changed("meeting", 1_700_000_000_500);
    await expect.poll(() => heard(page)).toEqual([
      ["connected", 1_700_000_000_000],
      ["meeting", 1_700_000_000_500],
    ]);
    const now = await page.evaluate(() => (window as unknown as Record<string, any>).__VESK_TEST_LIVE__.serverNow());
    expect(now.corrected).toBe(true);

    // Signing out closes the socket at the next check and opens none.
    await page.evaluate(() => {
      (window as unknown as Record<string, any>).__VESK_TEST_SESSION__.signOut();
      window.dispatchEvent(new Event("focus"));
    });
    await expect.poll(() => connection.closeCode).not.toBeNull();
    expect(env.account.live.connections).toHaveLength(1);
    await page.close();
    for (const line of console) expect(line).not.toContain(TOKEN);
    for (const request of env.account.requests) expect(request.body).not.toContain(TOKEN);
  });

  it("an unknown token is refused before the upgrade, and no console line holds it", async () => {
    const stranger = "vesk_tok_live_stranger_0123456789";
    const page = await env.vesk.open("stranger", "index.html", { accountServer: env.account.url });
    const console: string[] = [];
    page.on("console", (message) => console.push(message.text()));
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    await page.evaluate((token) => {
      const w = window as unknown as Record<string, any>;
      w.__VESK_TEST_SESSION__.adoptSession({ token, user: { id: "u-stranger" } });
      w.__VESK_TEST_LIVE__.subscribe(() => {});
    }, stranger);
    await expect.poll(() => env.account.live.refusals.length, { timeout: 60_000 }).toBe(1);
    expect(env.account.live.refusals[0]).toEqual({ status: 401, why: "token" });
    await page.close();
    for (const line of console) expect(line).not.toContain(stranger);
  });
});
