// The permission helper page in Chromium over the fake back end.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { Vesk, testPages, type WindowOptions } from "./harness/browser";

describe("the permission helper", () => {
  let vesk: Vesk;
  let n = 0;
  beforeAll(async () => {
    vesk = await Vesk.launch(testPages);
    vesk.backend.answer("helper_height", null).answer("helper_tile", null).answer("helper_close", null);
  });
  afterAll(async () => {
    await vesk?.close();
  });

  const callsOf = (label: string, cmd: string) =>
    vesk.backend.invokes.filter((i) => i.label === label && i.cmd === cmd).map((i) => i.args);

  async function openHelper(subject: unknown, options: WindowOptions = {}): Promise<{ page: Page; label: string }> {
    const label = `helper-${++n}`;
    vesk.backend.answer("helper_subject", () => subject);
    const page = await vesk.open(label, "helper.html", options);
    await vesk.backend.invoked("helper_subject", label);
    return { page, label };
  }

  it.each([
    [{ which: "input" }, "Then switch Vesk on in «Input Monitoring». Vesk comes back by itself."],
    [{ which: "accessibility" }, "Then switch Vesk on in «Accessibility». Vesk comes back by itself."],
    [{ which: "input", pane: "Privacy" }, "Then switch Vesk on in «Privacy». Vesk comes back by itself."],
  ])("names the pane for %j", async (subject, text) => {
    const { page } = await openHelper(subject);
    await page.waitForSelector(".helper");
    const words = await page.locator(".helper-says > *").allTextContents();
    expect(words).toEqual([
      "Drag Vesk into the list above",
      text,
      "Remove Vesk from this list with «−» and add it back with «+».",
    ]);
    await page.close();
  });

  it("builds the arrow and the panel, and reports the height and the icon place", async () => {
    const { page, label } = await openHelper({ which: "accessibility" });
    await page.waitForSelector(".helper");
    await expect.poll(() => callsOf(label, "helper_tile").length).toBeGreaterThan(0);
    const seen = await page.evaluate(() => {
      const classes = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.getAttribute("class"));
      const icon = document.querySelector(".helper-icon")!.getBoundingClientRect();
      const panel = document.querySelector(".helper")!.getBoundingClientRect();
      const arrow = document.querySelector(".helper-arrow")!.getBoundingClientRect();
      const x = document.querySelector(".helper-x")!;
      const xr = x.getBoundingClientRect();
      return {
        body: classes("body > *"),
        panel: classes(".helper > *"),
        tile: classes(".helper-tile > *"),
        name: document.querySelector(".helper-name")!.textContent,
        iconEmpty: document.querySelector(".helper-icon")!.childNodes.length === 0,
        icon: { x: icon.left, y: icon.top, w: icon.width, h: icon.height },
        height: Math.ceil(panel.bottom + 30),
        arrowLeft: arrow.left,
        x: [x.textContent, x.getAttribute("aria-label"), xr.width, xr.height, panel.right - xr.right, xr.top - panel.top],
      };
    });
    expect(seen).toMatchObject({
      body: ["helper-arrow", "helper"],
      panel: ["helper-tile", "helper-says", "helper-x"],
      tile: ["helper-icon", "helper-name"],
      name: "Vesk",
      iconEmpty: true,
      arrowLeft: 46,
      x: ["✕", "Close", 44, 44, 1, 1],
    });
    expect(seen.icon.w).toBe(56);
    expect(seen.icon.h).toBe(56);
    expect(callsOf(label, "helper_tile").at(-1)).toEqual(seen.icon);
    expect(callsOf(label, "helper_height").at(-1)).toEqual({ height: seen.height });
    await page.click(".helper-x");
    await expect.poll(() => callsOf(label, "helper_close")).toHaveLength(1);
    await page.close();
  });

  it("closes with no subject and shows nothing", async () => {
    const { page, label } = await openHelper(null);
    await expect.poll(() => callsOf(label, "helper_close")).toHaveLength(1);
    expect(await page.evaluate(() => document.body.childElementCount)).toBe(0);
    expect(callsOf(label, "helper_height")).toEqual([]);
    await page.close();
  });

  it("turns into the confirmation on helper-done only once its panel exists", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const label = `helper-${++n}`;
    vesk.backend.answer("helper_subject", () => gate.then(() => ({ which: "input" })));
    const page = await vesk.open(label, "helper.html");
    await vesk.backend.invoked("helper_subject", label);
    await expect.poll(() => vesk.backend.listenersOf("vesk://helper-done").filter((l) => l.label === label)).toHaveLength(1);
    vesk.backend.emit("vesk://helper-done");
    await page.evaluate(() => 0);
    release();
    await page.waitForSelector(".helper");
    expect(await page.evaluate(() => document.querySelector(".helper")!.className)).toBe("helper");
    await expect.poll(() => callsOf(label, "helper_height").length).toBeGreaterThan(0);
    const before = callsOf(label, "helper_height").length;

    vesk.backend.emit("vesk://helper-done");
    await page.waitForSelector(".helper.is-done");
    const done = await page.evaluate(() => {
      const panel = document.querySelector(".helper")!;
      const check = document.querySelector(".helper-check")!;
      return {
        body: [...document.body.children].map((e) => e.className),
        check: [check.textContent, check.getAttribute("aria-hidden")],
        words: [...panel.querySelectorAll(".helper-says > *")].map((e) => e.textContent),
        height: Math.ceil(panel.getBoundingClientRect().bottom + 30),
      };
    });
    expect(done).toMatchObject({
      body: ["helper is-done"],
      check: ["✓", "true"],
      words: ["Done — Vesk is switched on", "Taking you back to Vesk…"],
    });
    await expect.poll(() => callsOf(label, "helper_height").slice(before)).toContainEqual({ height: done.height });
    await page.close();
  });

  it.each([
    ["direct", undefined],
    ["store", "store"],
  ])("lays out the %s flavour's window", async (flavour, distribution) => {
    const { page } = await openHelper({ which: "input" }, distribution ? { distribution } : {});
    await page.waitForSelector(".helper");
    const look = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.color = "var(--card)";
      document.body.append(probe);
      const card = getComputedStyle(probe).color;
      probe.remove();
      const body = getComputedStyle(document.body);
      const panel = getComputedStyle(document.querySelector(".helper")!);
      const arrow = document.querySelector(".helper-arrow")!.getBoundingClientRect();
      const rect = document.querySelector(".helper")!.getBoundingClientRect();
      return {
        flavour: document.documentElement.dataset.distribution,
        bodyBg: body.backgroundColor,
        card,
        padding: body.padding,
        arrowShown: arrow.width > 0 || arrow.height > 0,
        border: panel.borderTopWidth,
        radius: panel.borderTopLeftRadius,
        shadow: panel.boxShadow,
        left: rect.left,
        width: rect.width,
        innerWidth,
      };
    });
    expect(look.flavour).toBe(flavour);
    if (flavour === "store") {
      expect(look).toMatchObject({
        bodyBg: look.card,
        padding: "0px",
        arrowShown: false,
        border: "0px",
        radius: "0px",
        shadow: "none",
        left: 0,
        width: look.innerWidth,
      });
    } else {
      expect(look).toMatchObject({ bodyBg: "rgba(0, 0, 0, 0)", padding: "12px 18px 30px", arrowShown: true, border: "1px" });
      expect(look.shadow).not.toBe("none");
    }
    await page.close();
  });
});
