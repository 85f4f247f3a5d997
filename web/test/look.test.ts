// The theme and the style sheets in Chromium and in the built sheets: every page is stamped
// before its own code runs, a system change recolours the page live, every sheet declares
// every token and begins with the same shared layers, and every illustration loads.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Vesk, productionPages, testPages } from "./harness/browser";
import { FakeAccountServer } from "./harness/account-server";

const TOKENS = [
  "--bg", "--card", "--raised", "--quiet", "--quiet-red", "--rim", "--rim-on-raised", "--sheen", "--lift", "--glass",
  "--veil-x", "--on-veil", "--ring-rim", "--art-cal", "--art-sum", "--art-desk", "--art-mcp", "--art-dict-mac",
  "--art-dict-windows", "--art-dict-iphone", "--art-dict-android", "--fg", "--dim", "--rec", "--accent", "--accent-ink",
  "--line", "--line-press", "--track", "--on-accent", "--on-solid", "--on-fg", "--shutter-size", "--qr-paper", "--qr-ink",
  "--qr-card", "--rec-edge", "--accent-tint", "--scrim-off", "--scrim", "--brand-apple-bg", "--brand-apple-fg",
  "--brand-apple-line", "--brand-google-bg", "--brand-google-fg", "--brand-google-line", "--brand-ms-bg", "--brand-ms-fg",
  "--brand-ms-line", "--shadow-float", "--shadow-pill", "--shadow-panel", "--halo-min", "--halo-span", "--hairline-under",
  "--hairline-over", "--font-sans", "--font-mono", "--font-serif", "--text-3xs", "--text-2xs", "--text-xs", "--text-sm",
  "--text-md", "--text-base", "--text-lg", "--text-xl", "--text-2xl", "--text-3xl", "--door-h", "--door-title",
  "--door-mark", "--glyph-md", "--weight-regular", "--weight-medium", "--weight-semibold", "--weight-bold",
  "--weight-heavy", "--leading-none", "--leading-tight", "--leading-normal", "--leading-loose", "--tracking-tight",
  "--tracking-snug", "--tracking-none", "--tracking-caps", "--tracking-glyph", "--radius-xs", "--radius-sm", "--radius-md",
  "--radius-lg", "--radius-offer", "--radius-pill", "--radius-dock", "--radius-circle", "--hit", "--quiet-inset",
  "--quiet-inset-fine", "--switch-w", "--switch-h", "--switch-knob", "--switch-w-fine", "--switch-h-fine",
  "--switch-knob-fine", "--space-1", "--space-2", "--space-3", "--space-4", "--space-5", "--space-6", "--space-7",
  "--space-8", "--space-9", "--space-10", "--space-12", "--measure", "--pane-pad", "--pane-head-h", "--titlebar-h",
  "--rail-w", "--pane-col", "--label-blue", "--label-blue-tint", "--label-blue-ink", "--label-teal", "--label-teal-tint",
  "--label-teal-ink", "--label-violet", "--label-violet-tint", "--label-violet-ink", "--label-green", "--label-green-tint",
  "--label-green-ink", "--label-pink", "--label-pink-tint", "--label-pink-ink",
];

const PAGES = [
  { label: "main", page: "index.html" },
  { label: "pill", page: "pill.html" },
  { label: "card-1", page: "card.html" },
  { label: "helper-1", page: "helper.html" },
];

// What the root element says at the page's first own act: its first message to the host or,
// for the main page (which says nothing to the host while signed out), its title.
const WATCH_FIRST_ACT = `(() => {
  const acts = [];
  window.__firstActs = acts;
  const note = (what) => {
    const root = document.documentElement;
    acts.push({ what, theme: root?.getAttribute("data-theme") ?? null, scheme: root?.style.colorScheme ?? "", lang: root?.lang ?? "" });
  };
  const ipc = window.__VESK_IPC__;
  const post = ipc.postMessage;
  ipc.postMessage = (text) => { note("message"); return post(text); };
  const title = Object.getOwnPropertyDescriptor(Document.prototype, "title");
  Object.defineProperty(document, "title", { configurable: true, get: () => title.get.call(document), set: (v) => { note("title"); title.set.call(document, v); } });
  window.__stamps = [];
  new MutationObserver((records) => {
    for (const r of records) if (r.target === document.documentElement && r.attributeName) window.__stamps.push(r.attributeName);
  }).observe(document, { subtree: true, attributes: true });
})();`;

const DARK_BG = "rgb(28, 27, 25)";
const LIGHT_BG = "rgb(247, 245, 240)";

describe("the theme in Chromium", () => {
  let vesk: Vesk;
  // The main page's start sends its usage events: they need a server that answers.
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer();
    await account.start();
    vesk = await Vesk.launch(testPages);
    vesk.backend.answer("helper_subject", null).answer("helper_close", null).answer("card_subject", null);
    // The main page's start sets the tray's words; a refusal would be reported to the server.
    vesk.backend.answer("tray_words", null).answer("plugin:updater|check", null);
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  for (const scheme of ["dark", "light"] as const) {
    it.each(PAGES)(`$page on a ${scheme} system is stamped ${scheme} before its own script acts`, async ({ label, page }) => {
      const tab = await vesk.open(label, page, { colorScheme: scheme, before: WATCH_FIRST_ACT, accountServer: account.url });
      await tab.waitForFunction(() => (window as unknown as { __firstActs: unknown[] }).__firstActs.length > 0);
      const [first] = await tab.evaluate(() => (window as unknown as { __firstActs: unknown[] }).__firstActs);
      expect(first).toMatchObject({ theme: scheme, scheme, lang: "en" });
      // The language is stamped first, then the theme's attribute and its colour scheme.
      const stamps = await tab.evaluate(() => (window as unknown as { __stamps: string[] }).__stamps);
      expect(stamps.slice(0, 3)).toEqual(["lang", "data-theme", "style"]);
      await tab.close();
    });
  }

  it("follows a change of the system's scheme without loading the sheet or the page again", async () => {
    let sheets = 0;
    const tab = await vesk.open("main", "index.html", { colorScheme: "dark", accountServer: account.url });
    tab.on("request", (r) => {
      if (r.resourceType() === "stylesheet") sheets++;
    });
    const bodyBg = () => tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const tokenBg = () => tab.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
    await tab.evaluate(() => ((window as unknown as { __stay: boolean }).__stay = true));
    expect([await bodyBg(), await tokenBg()]).toEqual([DARK_BG, "#1c1b19"]);
    await tab.emulateMedia({ colorScheme: "light" });
    await expect.poll(bodyBg).toBe(LIGHT_BG);
    expect(await tokenBg()).toBe("#f7f5f0");
    expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe("light");
    await tab.emulateMedia({ colorScheme: "dark" });
    await expect.poll(bodyBg).toBe(DARK_BG);
    expect(await tab.evaluate(() => (window as unknown as { __stay?: boolean }).__stay)).toBe(true);
    expect(sheets).toBe(0);
    await tab.close();
  });

  it("keeps a stored light preference on a dark system", async () => {
    const setter = await vesk.open("main", "index.html", { accountServer: account.url });
    await setter.evaluate(() => localStorage.setItem("theme", "light"));
    const pill = await vesk.open("pill", "pill.html", { colorScheme: "dark" });
    expect(await pill.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.style.colorScheme])).toEqual(["light", "light"]);
    await setter.evaluate(() => localStorage.removeItem("theme"));
    await Promise.all([setter.close(), pill.close()]);
  });

  const ART: Record<string, [number, number]> = {
    "--art-cal": [604, 892], "--art-sum": [604, 892], "--art-desk": [604, 892], "--art-mcp": [604, 892],
    "--art-dict-iphone": [352, 626], "--art-dict-android": [352, 626],
    "--art-dict-mac": [352, 198], "--art-dict-windows": [352, 198],
  };

  for (const scheme of ["dark", "light"] as const) {
    it.each(PAGES)(`$page draws every illustration of the ${scheme} theme at its size`, async ({ label, page }) => {
      const failures: string[] = [];
      const tab = await vesk.open(label, page, { colorScheme: scheme, accountServer: account.url });
      tab.on("requestfailed", (r) => failures.push(`failed ${r.url()}`));
      tab.on("response", (r) => {
        if (r.status() >= 400) failures.push(`${r.status()} ${r.url()}`);
      });
      tab.on("console", (m) => {
        if (m.type() === "error") failures.push(m.text());
      });
      const drawn = await tab.evaluate(async (tokens) => {
        const out: Record<string, { url: string; size: [number, number] | string }> = {};
        for (const token of tokens) {
          const probe = document.createElement("div");
          probe.style.backgroundImage = `var(${token})`;
          document.body.append(probe);
          const css = getComputedStyle(probe).backgroundImage;
          probe.remove();
          const url = /^url\("(.*)"\)$/.exec(css)?.[1] ?? "";
          const img = new Image();
          const size = await new Promise<[number, number] | string>((resolve) => {
            img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
            img.onerror = () => resolve("did not load");
            img.src = url;
          });
          out[token] = { url: url.startsWith("data:") ? url.slice(0, 23) : new URL(url).pathname, size };
        }
        return out;
      }, Object.keys(ART));
      for (const [token, size] of Object.entries(ART)) {
        const { url, size: got } = drawn[token]!;
        expect({ token, got }).toEqual({ token, got: size });
        const file = token.replace("--art-", "");
        if (token === "--art-dict-mac" || token === "--art-dict-windows") expect(url).toBe("data:image/webp;base64,");
        else {
          const themed = scheme === "light" && !file.startsWith("dict-") ? `${file}-light` : file;
          expect(url).toMatch(new RegExp(`^/assets/${themed}-[A-Za-z0-9_-]{8}\\.webp$`));
        }
      }
      expect(failures).toEqual([]);
      await tab.close();
    });
  }
});

describe("the built style sheets", () => {
  const assets = join(productionPages, "assets");
  const sheets = () =>
    Object.fromEntries(
      readdirSync(assets)
        .filter((f) => f.endsWith(".css"))
        .map((f) => [f.split("-")[0]!, readFileSync(join(assets, f), "utf8")]),
    );
  const declared = (block: string) => new Set([...block.matchAll(/(?:^|[{;])(--[a-z0-9-]+):/g)].map((m) => m[1]));
  const firstBlock = (css: string, selector: string) => {
    const at = css.indexOf(`${selector}{`);
    return at < 0 ? "" : css.slice(at + selector.length + 1, css.indexOf("}", at));
  };

  it("each of the four declares every token on the root, dark first and light after", () => {
    const all = sheets();
    expect(Object.keys(all).sort()).toEqual(["card", "helper", "main", "pill"]);
    for (const [name, css] of Object.entries(all)) {
      const dark = declared(firstBlock(css, ":root"));
      expect({ name, missing: TOKENS.filter((t) => !dark.has(t)) }).toEqual({ name, missing: [] });
      const light = declared(firstBlock(css, ":root[data-theme=light]"));
      expect({ name, unknown: [...light].filter((t) => !TOKENS.includes(t!)) }).toEqual({ name, unknown: [] });
      for (const t of ["--bg", "--card", "--fg", "--dim", "--rec", "--shadow-float", "--art-cal", "--scrim"]) expect(light.has(t)).toBe(true);
      expect(css.indexOf(":root{")).toBeLessThan(css.indexOf(":root[data-theme=light]{"));
    }
  });

  it("begin with the same tokens and base, byte for byte", () => {
    const texts = Object.values(sheets());
    let shared = 0;
    while (texts.every((t) => t[shared] === texts[0]![shared]) && shared < texts[0]!.length) shared++;
    const prefix = texts[0]!.slice(0, shared);
    expect(prefix.startsWith(":root{")).toBe(true);
    expect(prefix).toContain("[hidden]{display:none!important}");
    expect(prefix).toContain("@supports (color:color-mix(");
  });
});
