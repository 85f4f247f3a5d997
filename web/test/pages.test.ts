// The built pages in Chromium, each opened as its window, over the fake back end.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Vesk, productionPages } from "./harness/browser";
import { chromiumWithAccount } from "./harness/suite";

// Puts a leftover node into #app once the document is parsed and before the module scripts
// run, so the first screen change has something to empty.
const SEED_APP = `document.addEventListener("readystatechange", () => {
  if (document.readyState !== "interactive") return;
  const stale = document.createElement("p");
  stale.id = "stale";
  document.getElementById("app")?.append(stale);
});`;

async function bodyShape(page: import("playwright-core").Page) {
  return page.evaluate(() =>
    [...document.body.children].map((el) => ({
      tag: el.tagName.toLowerCase(),
      id: el.id,
      className: el.className,
      drag: el.hasAttribute("data-vesk-drag-region"),
    })),
  );
}

describe("pages in Chromium", () => {
  const env = chromiumWithAccount();

  it("the pill takes its stored language, keeps the title Vesk, and announces before it asks to be shown", async () => {
    const setter = await env.vesk.open("main", "index.html");
    await setter.evaluate(() => localStorage.setItem("lang", "de"));
    const pill = await env.vesk.open("pill", "pill.html");
    await env.vesk.backend.invoked("pill_fresh", "pill");
    expect(await pill.evaluate(() => document.documentElement.lang)).toBe("de");
    expect(await pill.title()).toBe("Vesk");
    const announced = env.vesk.backend.calls("plugin:event|emit").filter((c) => c.label === "pill").map((c) => c.args);
    expect(announced).toEqual([
      { event: "vesk://pill-language", payload: { code: "de" } },
      { event: "vesk://pill-mic", payload: { name: null } },
    ]);
    // A reset from the back end is answered with a fresh mark again.
    await env.vesk.backend.invoked("plugin:event|listen", "pill");
    const before = env.vesk.backend.calls("pill_fresh").length;
    env.vesk.backend.emit("vesk://pill-reset", null, { kind: "Window", label: "pill" });
    await expect.poll(() => env.vesk.backend.calls("pill_fresh").length).toBe(before + 1);
    await setter.evaluate(() => localStorage.removeItem("lang"));
    await Promise.all([setter.close(), pill.close()]);
  });

  it("a screen change empties #app and keeps the title-bar strip", async () => {
    const main = await env.vesk.open("main", "index.html", { accountServer: env.account.url, before: SEED_APP });
    await main.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    expect(await main.locator("#stale").count()).toBe(0);
    // The frame holds #app, the main area; the sign-in screen shows it without its chrome.
    expect(await bodyShape(main)).toEqual([
      { tag: "div", id: "", className: "titlebar", drag: true },
      { tag: "div", id: "", className: "frame chromeless", drag: false },
    ]);
    expect(await main.evaluate(() => document.querySelector(".frame > #app, .frame #app")?.tagName.toLowerCase())).toBe("main");
    expect(await main.title()).toBe("Vesk");
    expect(await main.evaluate(() => getComputedStyle(document.querySelector(".titlebar")!).zIndex)).toBe("50");
    // The drag strip covers no text: the screens begin below it.
    const place = await main.evaluate(() => ({
      strip: document.querySelector(".titlebar")!.getBoundingClientRect().bottom,
      screen: document.querySelector("#app > section.screen")!.getBoundingClientRect().top,
    }));
    expect(place.strip).toBeGreaterThan(0);
    expect(place.screen).toBeGreaterThanOrEqual(place.strip);
    await main.close();
  });

  it("test builds reach the fake account server at the address the harness gives", async () => {
    env.account.route("GET /v1/me", { json: { id: "u1" } });
    const main = await env.vesk.open("main", "index.html", { accountServer: env.account.url });
    // The page's modules run once its language's table is in, which can be after the load
    // that the open waits for.
    await main.waitForFunction(() => typeof window.__VESK_TEST_ACCOUNT_SERVER__ === "function", null, { polling: 50 });
    // The address is the one the page's own accountServer() reads, not the test's.
    const answer = await main.evaluate(async () => {
      const server = window.__VESK_TEST_ACCOUNT_SERVER__?.() ?? "";
      return { server, me: await (await fetch(`${server}/v1/me`)).json() };
    });
    expect(answer).toEqual({ server: env.account.url, me: { id: "u1" } });
    expect(env.account.requests.map((r) => `${r.method} ${r.path}`)).toContain("GET /v1/me");
    await main.close();
  });

  let windows = 0;
  it.each([
    { given: undefined, hasIt: false, flavour: "direct" },
    { given: "direct", hasIt: true, flavour: "direct" },
    { given: "store", hasIt: true, flavour: "store" },
    { given: "Store", hasIt: true, flavour: "direct" },
    { given: 1, hasIt: true, flavour: "direct" },
  ])("the helper and the card carry the flavour $flavour for __VESK_DISTRIBUTION__ = $given", async ({ given, hasIt, flavour }) => {
    env.vesk.backend.answer("helper_subject", null).answer("helper_close", null).answer("card_subject", null);
    const options = hasIt ? { distribution: given } : {};
    // Windows of their own for each case, so a wait is for this case's page and not the last one's.
    const n = ++windows;
    const helper = await env.vesk.open(`helper-${n}`, "helper.html", options);
    const card = await env.vesk.open(`card-${n}`, "card.html", options);
    await Promise.all([env.vesk.backend.invoked("helper_close", `helper-${n}`), env.vesk.backend.invoked("card_subject", `card-${n}`)]);
    expect(await helper.evaluate(() => document.documentElement.dataset.distribution)).toBe(flavour);
    expect(await card.evaluate(() => document.documentElement.dataset.distribution)).toBe(flavour);
    await Promise.all([helper.close(), card.close()]);
  });
});

describe("the production build in Chromium", () => {
  let vesk: Vesk;

  beforeAll(async () => {
    vesk = await Vesk.launch(productionPages);
  });

  afterAll(async () => {
    await vesk?.close();
  });

  it("ignores a test address and, built without an account server, shows only the fatal screen", async () => {
    const main = await vesk.open("main", "index.html", { accountServer: "http://127.0.0.1:9", before: SEED_APP });
    await main.waitForSelector("#app .errbox", { state: "attached" });
    expect(await main.locator("#app").innerText()).toBe("App is not configured\nMissing server address. Rebuild with VESK_API.");
    expect(await main.locator("#stale").count()).toBe(0);
    expect((await bodyShape(main)).map((e) => e.className || e.id)).toEqual(["titlebar", "frame chromeless"]);
    expect(await main.locator(".frame .rail:visible, .frame .tabbar:visible").count()).toBe(0);
    await main.close();
  });
});
