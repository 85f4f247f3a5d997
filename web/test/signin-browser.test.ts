// The sign-in screen in Chromium, used as a person would: the page starts signed out, reads in
// order, is walked with Tab, and signs in through the fake back end's `sign_in`, or through the
// e-mail code the Node fake account server checks.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";

const WAIT = { timeout: 60_000 };

describe("signing in", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
  });

  afterAll(async () => {
    await account?.stop();
  });

  afterEach(async () => {
    await vesk?.close();
  });

  async function openSignedOut(): Promise<Page> {
    vesk = await Vesk.launch(testPages);
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:updater|check", null);
    const page = await vesk.open("main", "index.html", { accountServer: account.url });
    await page.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    return page;
  }

  it("with Google: Signing in…, then the list, and the client's requests carry the new token", async () => {
    const { account: user, token } = account.model.addAccount({ name: "Google Person", email: "g@vesk.local" });
    let answer: (value: unknown) => void = () => {};
    const page = await openSignedOut();
    vesk.backend.answer("sign_in", () => new Promise((resolve) => (answer = resolve)));

    const texts = await page.locator("#app .signin-say, #app .signin-enter").allInnerTexts();
    expect(texts.join("\n").split("\n").filter(Boolean)).toEqual([
      "Vesk",
      "Vesk records the meetings you are in, transcribes them and writes the notes. No bot ever joins your call.",
      "Sign in",
      "Sign in so your meetings are yours — and still there on a new phone.",
      "Sign in with Apple",
      "Sign in with Google",
      "Sign in with Microsoft",
    ]);
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Sign in with Apple");

    await page.getByRole("button", { name: "Sign in with Google" }).click();
    await page.getByText("Signing in…").waitFor();
    const asked = await vesk.backend.invoked("sign_in");
    expect(asked.args).toMatchObject({ apiBase: account.url, provider: "google" });
    answer({ token, user });
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    await page.evaluate(() => (window as unknown as { __VESK_TEST_CLIENT__: { apiRequest: (p: string) => Promise<unknown> } }).__VESK_TEST_CLIENT__.apiRequest("/v1/me"));
    const [me] = account.calls("GET /v1/me");
    expect(me!.headers.authorization).toBe(`Bearer ${token}`);
  });

  it("with a join offer: a code sent, typed and entered signs in", async () => {
    const { account: user } = account.model.addAccount({ name: "Code Person", email: "code@vesk.local" });
    account.joins.set("join-h", { accountId: user.id, code: "246810" });
    const page = await openSignedOut();
    vesk.backend.fail("sign_in", "account_exists:google\u001fjoin=join-h&join_to=code%40vesk.local&join_door=google");
    await page.getByRole("button", { name: "Sign in with Google" }).click();
    await page.getByText("An account with this email already exists. Sign in with Google.").waitFor();
    expect(await page.locator(".join-why").innerText()).toBe("Or add Google to your account with a code we email you.");
    await page.getByRole("button", { name: "Send a code to code@vesk.local" }).click();
    const field = page.getByLabel("Code from the email");
    await field.waitFor();
    await expect.poll(() => field.evaluate((node) => node === document.activeElement), WAIT).toBe(true);
    await field.pressSequentially("246 810");
    await shot(page, "sign-in join box");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached" });
    const [joined] = account.calls("POST /v1/auth/join");
    expect(joined!.json).toMatchObject({ join: "join-h", code: "246810" });
    expect(joined!.headers.authorization).toBeUndefined();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vesk.session") ?? "null"));
    expect(stored.user.id).toBe(user.id);
  });
});
