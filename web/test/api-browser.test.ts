// The account-server client of the test build's main page in Chromium, from the page's own
// origin to the fake account server on another port: the browser's preflight must let the
// bearer and the language through, and the page must be able to read the region header.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { chromiumWithAccount } from "./harness/suite";

const TOKEN = "vesk_tok_browser_client_0123456789abcdef";

type Client = Record<string, (...args: unknown[]) => Promise<unknown>>;
declare global {
  interface Window {
    __VESK_TEST_CLIENT__?: Client;
  }
}

describe("the client across origins", () => {
  const env = chromiumWithAccount();
  let page: Page;

  beforeAll(async () => {
    page = await env.vesk.open("main", "index.html", { accountServer: env.account.url });
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    await page.evaluate((token) => {
      const store = (window as unknown as Record<string, Record<string, (...a: unknown[]) => unknown>>).__VESK_TEST_SESSION__!;
      store.adoptSession!({ token, user: { id: "u1" } });
    }, TOKEN);
  });

  it("a GET with the bearer and the language passes the preflight; the region is read and kept", async () => {
    env.account.region = "eu";
    env.account.route("GET /v1/me", { json: { id: "u1" } });
    const answer = await page.evaluate(() => window.__VESK_TEST_CLIENT__!.apiRequest!("/v1/me"));
    expect(answer).toEqual({ id: "u1" });
    const preflight = env.account.preflights.find((p) => p.path === "/v1/me");
    expect(preflight?.origin).toBe(env.vesk.origin);
    expect(preflight?.headers?.split(",").map((h) => h.trim()).sort()).toEqual(["authorization", "x-vesk-lang"]);
    const [request] = env.account.requests.filter((r) => r.path === "/v1/me");
    expect(request!.headers.authorization).toBe(`Bearer ${TOKEN}`);
    expect(request!.headers["x-vesk-lang"]).toBeTruthy();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("vesk.region") ?? "null"))).toEqual({
      key: TOKEN.slice(-16),
      region: "eu",
    });
    env.account.region = null;
  });

  it("a problem report with a screenshot goes as a form with the report and the shot", async () => {
    env.account.route("POST /v1/feedback", { json: { ok: true } });
    const answer = await page.evaluate(() =>
      window.__VESK_TEST_CLIENT__!.sendFeedback!({ text: "hi" }, new Blob(["jpegbytes"], { type: "image/jpeg" })),
    );
    expect(answer).toEqual({ ok: true });
    const [request] = env.account.requests.filter((r) => r.path === "/v1/feedback");
    expect(String(request!.headers["content-type"])).toMatch(/^multipart\/form-data; boundary=/);
    expect(request!.body).toContain('name="report"');
    expect(request!.body).toContain('{"text":"hi"}');
    expect(request!.body).toContain('name="shot"; filename="shot.jpg"');
    expect(request!.body).toContain("jpegbytes");
  });
});
