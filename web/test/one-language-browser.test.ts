// Each window loads its one language: the pill with a stored German draws its first texts in
// German, and a language switch on the main page shows the new language's texts; each load asks
// the asset table for its language's table alone, and the main page for no clip or stemmer
// before a screen wants them.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { LanguageCode } from "../core/strings/codes";
import { builtTable } from "../core/strings/written";
import { FakeAccountServer } from "./harness/account-server";
import { testPages, Vesk } from "./harness/browser";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

/** The texts of one language that the other does not have. */
function onlyIn(code: LanguageCode, other: LanguageCode): Set<string> {
  const theirs = new Set(Object.values(builtTable(other).strings));
  return new Set(Object.values(builtTable(code).strings).filter((text) => !theirs.has(text)));
}

/** Every text and label on the page now. */
function textsOf(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __texts: () => string[] }).__texts());
}

// Collects the page's texts and labels; the root's language when the body first has content is
// kept, so a test sees the language the first render drew in.
const WATCH_TEXTS = `
  window.__texts = () => [...document.body.querySelectorAll("*")].flatMap((node) => [
    node.getAttribute("aria-label"),
    node.getAttribute("title"),
    [...node.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent.trim()).join(""),
  ]).filter((text) => text);
  window.__first = null;
  new MutationObserver((_, watcher) => {
    if (!document.body || document.body.children.length === 0) return;
    window.__first = document.documentElement.lang;
    watcher.disconnect();
  }).observe(document, { childList: true, subtree: true });
`;

/** The on-demand chunks among the names served from `from` on: tables, clips, stemmers. */
const onDemand = (vesk: Vesk, from: number) =>
  vesk.served
    .slice(from)
    .map((name) => /^\/assets\/((?:lang|aloud)-[a-z-]+|snowball)-[A-Za-z0-9_-]{8}\.js$/.exec(name)?.[1])
    .filter((name) => name !== undefined);

describe("one language per window", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    await account.start();
    // At this width the profile button opens the list of settings places.
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 899, height: 900 } });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("the pill with a stored German draws in German from its first render, having loaded the German table alone", async () => {
    vesk.backend.answer("pill_size", null).answer("pill_fresh", null);
    const from = vesk.served.length;
    const pill = await vesk.open("pill", "pill.html", { before: `localStorage.setItem("lang", "de");${WATCH_TEXTS}` });
    try {
      await vesk.backend.invoked("pill_fresh", "pill");
      expect(await pill.evaluate(() => (window as unknown as { __first: string | null }).__first)).toBe("de");
      // Pointed at, the sliver opens into the bar of labelled buttons.
      const box = await pill.locator(".pill-sliver").boundingBox();
      vesk.backend.emit("vesk://pill-pointer", { x: box!.x + box!.width / 2, y: box!.y + box!.height / 2 }, { kind: "Window", label: "pill" });
      await pill.locator(".pill-rec").waitFor(WAIT);
      const texts = await textsOf(pill);
      expect(texts).toContain(builtTable("de").strings.record);
      expect(texts.filter((text) => onlyIn("de", "en").has(text)).length).toBeGreaterThan(1);
      expect(texts.filter((text) => onlyIn("en", "de").has(text))).toEqual([]);
      expect(onDemand(vesk, from)).toEqual(["lang-de"]);
    } finally {
      await pill.evaluate(() => localStorage.clear());
      await pill.close();
    }
  });

  it("a switch on the main page shows the new language's texts, and each load fetched its own table alone", async () => {
    answerShell(vesk);
    const session = account.model.addAccount({ name: "Dana Novak", email: "dana@vesk.local" });
    const from = vesk.served.length;
    // English at the window's first load; the script runs again at every load, and the switch's
    // reload keeps the tab's session storage.
    const page = await openMain(vesk, account, session, `if (!sessionStorage.getItem("opened")) localStorage.setItem("lang", "en");sessionStorage.setItem("opened", "1");${WATCH_TEXTS}`);
    try {
      const english = builtTable("en").strings;
      const german = builtTable("de").strings;
      await page.locator('#app > section.screen[data-screen="meetings"]').waitFor({ state: "attached", ...WAIT });
      expect(await page.locator("section.meetings h1").innerText()).toBe(english.meetings);
      expect(onDemand(vesk, from)).toEqual(["lang-en"]);

      await page.locator(".profile-btn").first().click();
      await page.locator('.set-doors .set-row[data-place="app"]').click(WAIT);
      await page.locator(".set-choice", { has: page.locator(".set-name", { hasText: english.language }) }).locator(".set-row").click(WAIT);
      const switched = vesk.served.length;
      await Promise.all([page.waitForEvent("load", WAIT), page.getByRole("radio", { name: "Deutsch" }).click()]);
      await expect.poll(() => page.evaluate(() => document.documentElement.lang), WAIT).toBe("de");
      await page.locator("#app > section.screen").first().waitFor({ state: "attached", ...WAIT });
      await expect.poll(async () => (await textsOf(page)).filter((text) => onlyIn("de", "en").has(text)).length, WAIT).toBeGreaterThan(0);
      expect((await textsOf(page)).filter((text) => onlyIn("en", "de").has(text))).toEqual([]);
      expect(await page.title()).toBe(german.appName);
      expect(onDemand(vesk, switched)).toEqual(["lang-de"]);
    } finally {
      await page.close();
    }
  });
});
