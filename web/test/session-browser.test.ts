// The session store of the test build's main page in Chromium: two pages of one browser
// context share local storage, as the shell's windows do.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { chromiumWithAccount } from "./harness/suite";

const TOKEN_A = "vesk_tok_browser_A_0123456789";
const TOKEN_B = "vesk_tok_browser_B_0123456789";

type Call = "loadSession" | "adoptSession" | "tokenRefused" | "tokenOrNull" | "currentUser" | "signOut";

/** Calls the page's own session store. */
function call(page: Page, method: Call, ...args: unknown[]): Promise<unknown> {
  return page.evaluate(
    ([m, a]) => {
      const store = (window as unknown as Record<string, Record<string, (...x: unknown[]) => unknown>>).__VESK_TEST_SESSION__!;
      return store[m as string]!(...(a as unknown[]));
    },
    [method, args] as const,
  );
}

/**
 * Waits until the page's own view of the stored session holds `token` (null: no session). Each
 * page reads local storage through its own renderer's copy, which hears of another page's write
 * a moment later; the windows of the shell share storage the same way.
 */
async function storageShows(page: Page, token: string | null): Promise<void> {
  await expect
    .poll(() => page.evaluate(() => (JSON.parse(localStorage.getItem("vesk.session") ?? "null") as { token?: string } | null)?.token ?? null), {
      timeout: 60_000,
    })
    .toBe(token);
}

describe("the session in two windows of one storage", () => {
  const env = chromiumWithAccount();

  async function openMain(label: string): Promise<Page> {
    const page = await env.vesk.open(label, "index.html", { accountServer: env.account.url });
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    return page;
  }

  it("a load adopts the token the other page stored; ending after a 401 leaves the other page's session", async () => {
    const first = await openMain("main");
    const second = await openMain("second");
    expect(await call(second, "tokenOrNull")).toBeNull();

    await call(first, "adoptSession", { token: TOKEN_A, user: { id: "u1" } });
    await storageShows(second, TOKEN_A);
    expect(await call(second, "loadSession")).toBe(true);
    expect(await call(second, "tokenOrNull")).toBe(TOKEN_A);
    expect(await call(second, "currentUser")).toEqual({ id: "u1" });

    // The second window signs in to another account; the first still holds the old token and
    // the server refuses it.
    await call(second, "adoptSession", { token: TOKEN_B, user: { id: "u2" } });
    await storageShows(first, TOKEN_B);
    await call(first, "tokenRefused", TOKEN_A);
    expect(await call(first, "tokenOrNull")).toBeNull();
    expect(await call(second, "tokenOrNull")).toBe(TOKEN_B);
    expect(await second.evaluate(() => JSON.parse(localStorage.getItem("vesk.session") ?? "null"))).toEqual({
      token: TOKEN_B,
      user: { id: "u2" },
    });
    // A later load of the first window follows the other window's sign-in.
    expect(await call(first, "loadSession")).toBe(true);
    expect(await call(first, "tokenOrNull")).toBe(TOKEN_B);

    await call(second, "signOut");
    await storageShows(first, null);
    expect(await call(first, "loadSession")).toBe(false);
    await Promise.all([first.close(), second.close()]);
    // The identifications and the sign-out went out by beacon; none of it holds a token.
    await expect.poll(() => env.account.events().map((e) => e.event), { timeout: 60_000 }).toContain("signed_out");
    const sent = env.account.requests.filter((r) => r.path === "/v1/usage" || r.path === "/v1/diag");
    for (const request of sent) {
      expect(request.body).not.toContain(TOKEN_A);
      expect(request.body).not.toContain(TOKEN_B);
    }
  });

  it("the diagnostics take the region from the session's token and never carry it", async () => {
    const main = await openMain("main");
    const eu = "vesk_eu_browser_0123456789abcdef";
    await call(main, "adoptSession", { token: eu, user: { id: "u7" } });
    const before = env.account.diagnostics().length;
    await main.evaluate((token) => {
      setTimeout(() => {
        throw new Error(`refused while holding ${token}`);
      }, 0);
    }, eu);
    // The page's own start may file diagnostics of its own meanwhile (the support strip's): the
    // crash is the one looked for.
    const crashes = () => env.account.diagnostics().slice(before).filter((d) => d.kind === "crash");
    await expect.poll(() => crashes().length, { timeout: 60_000 }).toBe(1);
    const record = crashes()[0]!;
    expect(record).toMatchObject({ kind: "crash", region: "eu" });
    expect(String(record.detail)).toMatch(/^refused while holding \[token\]\n/);
    await main.close();
    await expect.poll(() => env.account.events().filter((e) => e.properties.distinct_id === "u7").length, { timeout: 60_000 }).toBeGreaterThan(0);
    for (const request of env.account.requests) expect(request.body).not.toContain(eu);
  });
});
