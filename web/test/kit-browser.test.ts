// The confirm pop and pull to refresh in Chromium: real layout, focus, and touches sent the way
// a touch screen sends them.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, CDPSession, Page } from "playwright-core";
import { build, type Rollup } from "vite";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { chromiumBrowser } from "./harness/browser";

const web = join(import.meta.dirname, "..");

interface Kit {
  armedButton(label: string, confirm: string, action: () => void): HTMLButtonElement;
  isConfirmOpen(): boolean;
  notAPull(): void;
  pullToRefresh(container: HTMLElement, refresh: () => unknown): () => void;
}
declare global {
  interface Window {
    kit: Kit;
    ran: string[];
    finish: (ok: boolean) => void;
  }
}

let browser: Browser;
let context: BrowserContext;
let page: Page;
let script = "";
// The sheet the pages carry, less the page rules: tokens, base and the shared components.
const sheet = ["tokens.css", "base.css", "kit.css"].map((f) => readFileSync(join(web, "styles", f), "utf8")).join("\n");

beforeAll(async () => {
  const built = (await build({
    configFile: false,
    root: web,
    logLevel: "silent",
    build: { write: false, minify: false, lib: { entry: join(web, "test", "fixtures", "kit-page.ts"), formats: ["iife"], name: "kitPage", fileName: "kit" } },
  })) as Rollup.RollupOutput[];
  script = built[0]?.output[0]?.code ?? "";
  browser = await chromiumBrowser();
  context = await browser.newContext({ hasTouch: true, viewport: { width: 400, height: 600 } });
  context.setDefaultTimeout(60_000);
});

afterAll(async () => {
  await context?.close();
  await browser?.close();
});

beforeEach(async () => {
  await page?.close();
  page = await context.newPage();
  await page.emulateMedia({ reducedMotion: "no-preference" });
  await page.setContent("<!doctype html><html><body><div id=app></div></body></html>");
  await page.addStyleTag({ content: sheet });
  await page.addScriptTag({ content: script });
});

describe("the armed button", () => {
  async function twoButtons(): Promise<void> {
    await page.evaluate(() => {
      window.ran = [];
      const app = document.getElementById("app")!;
      app.style.cssText = "padding-top: 200px; display: flex; gap: 40px; justify-content: center; align-items: flex-start";
      for (const name of ["a", "b"]) {
        const button = window.kit.armedButton(`Delete ${name}`, `Really delete ${name}`, () => window.ran.push(name));
        button.id = name;
        app.append(button);
      }
    });
  }
  const pops = () => page.evaluate(() => [...document.querySelectorAll(".arm-pop")].map((p) => p.textContent));
  const state = () =>
    page.evaluate(() => ({
      open: window.kit.isConfirmOpen(),
      on: [...document.querySelectorAll(".armed-btn.on")].map((b) => b.id),
      expanded: ["a", "b"].map((id) => document.getElementById(id)?.getAttribute("aria-expanded")),
      focus: document.activeElement?.classList.contains("arm-pop") ? "pop" : document.activeElement?.id,
    }));

  it("a second button closes the first pop and opens its own; the pop runs the action after closing", async () => {
    await twoButtons();
    await page.click("#a");
    expect(await pops()).toEqual(["Really delete a"]);
    expect(await state()).toEqual({ open: true, on: ["a"], expanded: ["true", "false"], focus: "pop" });
    await page.click("#b");
    expect(await pops()).toEqual(["Really delete b"]);
    expect(await state()).toEqual({ open: true, on: ["b"], expanded: ["false", "true"], focus: "pop" });
    await page.click(".arm-pop");
    expect(await pops()).toEqual([]);
    expect(await page.evaluate(() => window.ran)).toEqual(["b"]);
    expect(await state()).toEqual({ open: false, on: [], expanded: ["false", "false"], focus: "b" });
  });

  it("a second press on its own button closes the pop without running the action", async () => {
    await twoButtons();
    await page.click("#a");
    await page.click("#a");
    expect(await pops()).toEqual([]);
    expect(await page.evaluate(() => window.ran)).toEqual([]);
  });

  it("sits centred 8 px above, its tail at the button's centre", async () => {
    await twoButtons();
    await page.click("#b");
    const at = await page.evaluate(async () => {
      await Promise.all(document.getAnimations().map((a) => a.finished));
      const anchor = document.getElementById("b")!.getBoundingClientRect();
      const pop = document.querySelector(".arm-pop")!;
      const box = pop.getBoundingClientRect();
      const tail = pop.querySelector(".arm-tail")!.getBoundingClientRect();
      return {
        under: pop.classList.contains("under"),
        gap: anchor.top - box.bottom,
        centre: box.left + box.width / 2 - (anchor.left + anchor.width / 2),
        tail: tail.left + tail.width / 2 - (anchor.left + anchor.width / 2),
      };
    });
    // The pop's size is read in whole pixels.
    expect(at.under).toBe(false);
    expect(at.gap).toBeCloseTo(8, 0);
    expect(Math.abs(at.centre)).toBeLessThanOrEqual(0.5);
    expect(Math.abs(at.tail)).toBeLessThanOrEqual(0.5);
  });

  it("near the top edge it goes under; near a side it keeps 12 px and its tail 12 px from its end", async () => {
    const at = await page.evaluate(async () => {
      const button = window.kit.armedButton("x", "Remove this meeting from the list for good", () => undefined);
      button.style.cssText = "position: fixed; top: 4px; left: 0; width: 30px";
      document.body.append(button);
      button.click();
      await Promise.all(document.getAnimations().map((a) => a.finished));
      const pop = document.querySelector(".arm-pop")!;
      const box = pop.getBoundingClientRect();
      const tail = pop.querySelector(".arm-tail")!.getBoundingClientRect();
      return { under: pop.classList.contains("under"), gap: box.top - button.getBoundingClientRect().bottom, left: box.left, tail: tail.left + tail.width / 2 - box.left };
    });
    expect(at).toMatchObject({ under: true, left: 12 });
    expect(at.tail).toBeCloseTo(12, 1);
    expect(at.gap).toBeCloseTo(8, 0);
  });

  it("Escape closes it and gives the focus back to the button", async () => {
    await twoButtons();
    await page.click("#a");
    await page.keyboard.press("Escape");
    expect(await pops()).toEqual([]);
    expect(await state()).toMatchObject({ open: false, focus: "a" });
  });

  it.each([
    ["a press outside", (p: Page) => p.mouse.click(5, 590)],
    ["a scroll", (p: Page) => p.evaluate(() => window.dispatchEvent(new Event("scroll")))],
    ["a resize", (p: Page) => p.setViewportSize({ width: 380, height: 600 })],
    ["the button leaving the page", (p: Page) => p.evaluate(() => document.getElementById("a")!.remove())],
  ])("closes on %s, running nothing", async (_what, act) => {
    await twoButtons();
    await page.click("#a");
    await act(page);
    await page.waitForFunction(() => !document.querySelector(".arm-pop"), undefined, { timeout: 60_000 });
    expect(await page.evaluate(() => [window.kit.isConfirmOpen(), window.ran])).toEqual([false, []]);
  });
});

describe("pull to refresh", () => {
  let cdp: CDPSession;
  beforeEach(async () => {
    cdp = await context.newCDPSession(page);
    await page.evaluate(() => {
      window.ran = [];
      const app = document.getElementById("app")!;
      app.style.cssText = "overflow-y: auto; height: 500px";
      const list = document.createElement("div");
      list.id = "list";
      list.style.height = "1500px";
      app.append(list);
      window.kit.pullToRefresh(list, () => {
        window.ran.push("refresh");
        return new Promise<void>((resolve, reject) => {
          window.finish = (ok) => (ok ? resolve() : reject(new Error("offline")));
        });
      });
    });
  });

  const touch = (type: "touchStart" | "touchMove" | "touchEnd", y?: number) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: y === undefined ? [] : [{ x: 200, y }] });
  const look = () =>
    page.evaluate(() => {
      const list = document.getElementById("list")!;
      const ptr = list.querySelector(".ptr") as HTMLElement;
      return { transform: list.style.transform, on: ptr.classList.contains("on"), opacity: ptr.style.opacity, spin: ptr.style.transform, ran: window.ran.length };
    });
  const settled = () =>
    page.waitForFunction(() => getComputedStyle(document.getElementById("list")!).transform === "none", undefined, { timeout: 60_000 });

  it.each([[true], [false]])("a long pull rests at 64 px, refreshes once and springs back when it settles (succeeds: %s)", async (ok) => {
    await touch("touchStart", 100);
    await touch("touchMove", 150);
    expect(await look()).toMatchObject({ transform: "translateY(27.5px)", spin: "rotate(83deg)", ran: 0 });
    await touch("touchMove", 400);
    expect(await look()).toMatchObject({ transform: "translateY(104px)", opacity: "1", spin: "rotate(312deg)" });
    await touch("touchEnd");
    expect(await look()).toMatchObject({ transform: "translateY(64px)", on: true, ran: 1 });
    expect(
      await page.evaluate(() => {
        const style = getComputedStyle(document.getElementById("list")!);
        return [style.transitionProperty, style.transitionDuration, style.transitionTimingFunction];
      }),
    ).toEqual(["transform", "0.22s", "ease"]);
    // A second pull while the refresh runs is no pull.
    await touch("touchStart", 100);
    await touch("touchMove", 400);
    await touch("touchEnd");
    expect(await look()).toMatchObject({ transform: "translateY(64px)", ran: 1 });
    await page.evaluate((k) => window.finish(k), ok);
    await settled();
    expect(await look()).toMatchObject({ transform: "", on: false, ran: 1 });
  });

  it("a short pull springs back without refreshing", async () => {
    await touch("touchStart", 100);
    await touch("touchMove", 210);
    await touch("touchEnd");
    expect(await look()).toMatchObject({ transform: "", on: false, ran: 0 });
  });

  it.each([
    ["moving back up past the start", async () => touch("touchMove", 90)],
    ["marked as not a pull", async () => page.evaluate(() => window.kit.notAPull())],
  ])("%s springs it back", async (_what, act) => {
    await touch("touchStart", 100);
    await touch("touchMove", 300);
    await act();
    await touch("touchMove", 320);
    await touch("touchEnd");
    expect(await look()).toMatchObject({ transform: "", ran: 0 });
  });

  it("does not start while the list is scrolled down", async () => {
    await page.evaluate(() => (document.getElementById("app")!.scrollTop = 200));
    await touch("touchStart", 100);
    await touch("touchMove", 300);
    await touch("touchEnd");
    expect(await look()).toMatchObject({ transform: "", ran: 0 });
  });

  it("with reduced motion nothing moves by transition or animation", async () => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await touch("touchStart", 100);
    await touch("touchMove", 400);
    await touch("touchEnd");
    const motion = await page.evaluate(() => {
      const list = document.getElementById("list")!;
      const armed = document.body.appendChild(window.kit.armedButton("x", "Sure?", () => undefined));
      armed.click();
      return [
        getComputedStyle(list).transitionDuration,
        getComputedStyle(list.querySelector(".spinner")!).animationName,
        getComputedStyle(document.querySelector(".arm-pop")!).animationName,
      ];
    });
    expect(motion).toEqual(["0s", "none", "none"]);
  });
});
