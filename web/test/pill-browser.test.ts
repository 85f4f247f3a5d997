// The built pill in Chromium over the page harness: its real sizes, the meter's drawn bars, the
// menus, and reduced motion.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { Vesk, testPages } from "./harness/browser";

let vesk: Vesk;
let pill: Page;
let firstCall = 0;

const toPill = { kind: "Window", label: "pill" } as const;

/** Waits for a condition; a loaded machine can take seconds to start a page. */
const poll = <T>(check: () => T | Promise<T>) => expect.poll(check, { timeout: 60_000 });

function callsSinceOpen(cmd: string) {
  return vesk.backend.invokes.slice(firstCall).filter((c) => c.label === "pill" && c.cmd === cmd);
}

async function openPill(options: { reducedMotion?: boolean } = {}): Promise<void> {
  firstCall = vesk.backend.invokes.length;
  pill = await vesk.open("pill", "pill.html");
  if (options.reducedMotion) await pill.emulateMedia({ reducedMotion: "reduce" });
  await poll(() => callsSinceOpen("pill_fresh").length).toBe(1);
  await poll(() => vesk.backend.listenersOf("vesk://pill-tip").filter((l) => l.label === "pill").length).toBe(1);
}

async function send(event: string, payload: unknown = null): Promise<void> {
  vesk.backend.emit(event, payload, toPill);
  // The harness hands each message to the page in order; once its hand-over has been issued, a
  // page round trip issued after it has seen it through.
  await new Promise((resolve) => setImmediate(resolve));
  await pill.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
}

const sizes = () => callsSinceOpen("pill_size").map((c) => c.args);
const acts = () => callsSinceOpen("plugin:event|emit").filter((c) => c.args.event === "vesk://pill-act").map((c) => c.args.payload);

/** Points at the middle of what `selector` matches, the way the back end reports the pointer. */
async function pointAt(selector: string): Promise<void> {
  const box = await pill.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not drawn`);
  await send("vesk://pill-pointer", { x: box.x + box.width / 2, y: box.y + box.height / 2 });
}

beforeAll(async () => {
  vesk = await Vesk.launch(testPages);
  vesk.backend.answer("pill_size", null).answer("pill_fresh", null);
});

afterEach(async () => {
  await pill?.evaluate(() => localStorage.clear()).catch(() => {});
  await pill?.close();
});

afterAll(async () => {
  await vesk?.close();
});

describe("the pill in Chromium", () => {
  it("is a 44 × 8 sliver at rest and a 200 × 40 bar when pointed at, asked for once", async () => {
    await openPill();
    await poll(sizes).toEqual([{ width: 44, height: 8 }]);
    const root = await pill.evaluate(() => {
      const style = getComputedStyle(document.body);
      return { bg: style.backgroundColor, margin: style.margin, overflow: style.overflow, cursor: style.cursor };
    });
    expect(root).toEqual({ bg: "rgba(0, 0, 0, 0)", margin: "0px", overflow: "hidden", cursor: "default" });
    await pointAt(".pill-sliver");
    await pointAt(".pill-mic");
    await pointAt(".pill-rec");
    await pointAt(".pill-globe");
    await poll(sizes).toEqual([{ width: 44, height: 8 }, { width: 200, height: 40 }]);
    expect(await pill.locator(".pill-bar").evaluate((b) => [b.getBoundingClientRect().width, b.getBoundingClientRect().height])).toEqual([200, 40]);
    // The pointed button's tip is the one shown; the microphone's names the trigger in a key cap.
    expect(await pill.locator(".pill-tip.shown").textContent()).toBe("Dictation language: English");
    expect(await pill.locator('.pill-tip[data-tip="mic"] .pill-key').textContent()).toBe("Ctrl + Win");
    expect(await pill.locator(".pill-globe.pointed").count()).toBe(1);
    const buttons = await pill.locator(".pill-btn").evaluateAll((all) => all.map((b) => [b.className.split(" ")[1], b.getBoundingClientRect().width, b.getBoundingClientRect().height]));
    expect(buttons).toEqual([["pill-globe", 32, 32], ["pill-mic", 44, 32], ["pill-rec", 32, 32], ["pill-app", 32, 32]]);
    await send("vesk://pill-pointer", null);
    await poll(sizes).toEqual([{ width: 44, height: 8 }, { width: 200, height: 40 }, { width: 44, height: 8 }]);
  });

  it("draws twelve bars of 18 px after two levels of 0.5 and forty of 1, asking no new size", async () => {
    await openPill();
    await send("dictate-state", { state: "opening", id: 1, at: Date.now() });
    await send("dictate-state", { state: "listening", id: 1, at: Date.now() });
    // The listening bar's own size request has arrived before the levels come.
    const rootSize = () =>
      pill.evaluate(() => {
        const box = document.querySelector(".pill-root")!.getBoundingClientRect();
        return { width: Math.ceil(box.width), height: Math.ceil(box.height) };
      });
    const listening = await rootSize();
    await poll(() => sizes().at(-1)).toEqual(listening);
    const asked = sizes().length;
    for (const level of [0.5, 0.5, ...new Array<number>(40).fill(1)]) vesk.backend.emit("dictate-level", { level }, toPill);
    await send("vesk://pill-hey-level", { level: 0 });
    await poll(
      // Read in one go: the clock redraws the bar every 250 ms.
      () => pill.evaluate(() => [...document.querySelectorAll(".pill-meter-bar")].map((b) => getComputedStyle(b).height)),
    ).toEqual(new Array(12).fill("18px"));
    expect(await pill.evaluate(() => document.querySelector(".pill-live")!.getBoundingClientRect().height)).toBe(40);
    expect(await rootSize()).toEqual(listening);
    expect(sizes().length).toBe(asked);
    await poll(() => callsSinceOpen("plugin:event|emit").some((c) => c.args.event === "vesk://pill-shown")).toBe(true);
  });

  it("lists the 22 languages with a tick on the current one, and a pick stores, announces and is reported", async () => {
    await openPill();
    await pointAt(".pill-sliver");
    await pill.locator(".pill-globe").click();
    const rows = await pill.locator(".pill-langs .pill-lang").evaluateAll((all) =>
      all.map((r) => [r.querySelector(".pill-lang-code")?.textContent, r.classList.contains("chosen"), r.querySelector(".pill-lang-tick svg") !== null]),
    );
    expect(rows.length).toBe(23);
    expect(rows[0]).toEqual(["AUTO", false, false]);
    expect(rows.slice(1).map((r) => r[0])).toEqual([
      "BG", "EN", "BS", "CS", "DE", "ES", "FR", "HR", "IT", "HU", "NL", "PL", "PT-BR", "PT", "RO", "SK", "SR-LATN", "TR", "EL", "MK", "RU", "SR",
    ]);
    expect(rows.filter((r) => r[1]).map((r) => r[0])).toEqual(["EN"]);
    expect(rows.filter((r) => r[2]).map((r) => r[0])).toEqual(["EN"]);
    expect(await pill.locator(".pill-langs").evaluate((m) => m.getBoundingClientRect().width)).toBe(184);
    await pill.locator(".pill-lang", { hasText: "Deutsch" }).click();
    await poll(() => pill.evaluate(() => localStorage.getItem("vesk.dictation.lang"))).toBe("de");
    await poll(() => callsSinceOpen("plugin:event|emit").map((c) => c.args).slice(2)).toEqual([
      { event: "vesk://pill-language", payload: { code: "de" } },
      { event: "vesk://pill-act", payload: { act: "lang", lang: "de" } },
    ]);
    expect(await pill.locator(".pill-langs").count()).toBe(0);
    expect(await pill.locator(".pill-code").textContent()).toBe("DE");
  });

  it("shows only the default row when the microphones cannot be listed", async () => {
    vesk.backend.fail("dictate_mics", "no devices");
    await openPill();
    await pointAt(".pill-sliver");
    await pill.locator(".pill-mic").click();
    await poll(() => callsSinceOpen("dictate_mics").length).toBe(1);
    await send("vesk://pill-hey-level", { level: 0 });
    const rows = await pill.locator(".pill-mics .pill-mic-row").evaluateAll((all) => all.map((r) => r.textContent));
    expect(rows).toEqual(["System default"]);
    expect(await pill.locator(".pill-mics .pill-mic-row.chosen").count()).toBe(1);
    expect(await pill.locator(".pill-mics").evaluate((m) => m.getBoundingClientRect().width)).toBe(240);
    vesk.backend.answer("dictate_mics", { default: "Built-in", devices: ["Built-in", "USB"] });
  });

  it("lists the microphones with the default's name and ticks the stored one", async () => {
    vesk.backend.answer("dictate_mics", { default: "Built-in", devices: ["Built-in", "USB"] });
    await openPill();
    await pill.evaluate(() => localStorage.setItem("vesk.dictation.mic", "USB"));
    await pointAt(".pill-sliver");
    await pill.evaluate(() => window.dispatchEvent(new StorageEvent("storage", { key: "vesk.dictation.mic" })));
    await pill.locator(".pill-mic").click();
    await poll(() => pill.locator(".pill-mics .pill-mic-row").count()).toBe(3);
    const rows = await pill.locator(".pill-mics .pill-mic-row").evaluateAll((all) => all.map((r) => [r.textContent, r.classList.contains("chosen")]));
    expect(rows).toEqual([["System defaultBuilt-in", false], ["Built-in", false], ["USB", true]]);
    await pill.locator(".pill-mic-row", { hasText: "System default" }).click();
    await poll(() => pill.evaluate(() => localStorage.getItem("vesk.dictation.mic"))).toBe(null);
    await poll(acts).toEqual([{ act: "mic" }, { act: "mic_pick", mic: "default" }]);
  });

  it("grows past 200 px with a style button whose name is cut at 120 px, and the style menu shows the pointed style's card", async () => {
    await openPill();
    await pill.evaluate(() => {
      localStorage.setItem("vesk.dictation.lang", "auto");
      window.dispatchEvent(new StorageEvent("storage", { key: "vesk.dictation.lang" }));
    });
    const long = "A very long style name that goes on and on";
    await send("vesk://pill-styles", {
      account: "acc",
      defaultStyle: "long",
      list: [
        { id: "long", name: long, about: "Says it at length", builtIn: false },
        { id: "mail", name: "Mail", about: "Polite and short", builtIn: true },
      ],
    });
    await pointAt(".pill-sliver");
    const drawn = await pill.evaluate(() => {
      const width = (s: string) => document.querySelector(s)!.getBoundingClientRect().width;
      return { bar: width(".pill-bar"), name: width(".pill-style-name"), auto: width(".pill-globe"), code: document.querySelector(".pill-globe")!.textContent };
    });
    expect(drawn.bar).toBeGreaterThan(200);
    expect(drawn.name).toBe(120);
    expect(drawn.auto).toBe(44);
    expect(drawn.code).toBe("AUTO");
    await pointAt(".pill-mic");
    expect(await pill.locator(".pill-tip.shown").evaluate((t) => t.className)).toBe("pill-tip at-mid shown");
    await pill.locator(".pill-style").click();
    expect(await pill.locator(".pill-style-menu").evaluate((m) => m.getBoundingClientRect().width)).toBe(232 + 6 + 184);
    await pointAt(".pill-style-row >> nth=1");
    expect(await pill.locator(".pill-style-card").innerText()).toBe("Mail\nPolite and short");
    await pointAt(".pill-style-row >> nth=2");
    expect(await pill.locator(".pill-style-card").count()).toBe(0);
    await pill.locator(".pill-style-row >> nth=1").click();
    await poll(acts).toEqual([{ act: "style" }, { act: "style_pick", from: "own", to: "mail", where: "pill", toDefault: false }]);
    await poll(() => pill.evaluate(() => localStorage.getItem("vesk.dictation.style"))).toBe("mail");
  });

  it("runs its animations and turns the orb, and under reduced motion runs none and clears the orb's transform", async () => {
    const moving = async () => {
      await send("vesk://pill-hey", { state: "speaking" });
      await pill.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
      return pill.evaluate(() => ({
        animations: document.getAnimations().filter((a) => a.playState === "running").length,
        transform: document.querySelector<SVGElement>(".pill-orb-spin")?.style.transform ?? null,
      }));
    };
    await openPill();
    const normal = await moving();
    expect(normal.animations).toBeGreaterThan(0);
    expect(normal.transform).toMatch(/^rotate\(.+deg\) scale\(.+\)$/);
    await pill.close();
    await openPill({ reducedMotion: true });
    await send("vesk://pill-hey", { state: "speaking" });
    expect(await moving()).toEqual({ animations: 0, transform: "" });
    await send("dictate-state", { state: "opening", id: 3 });
    await send("vesk://pill-hey", { state: "off" });
    await send("dictate-state", { state: "writing", id: 3 });
    expect(await pill.evaluate(() => document.getAnimations().length)).toBe(0);
    // The setting followed live: switched back on, the orb turns again.
    await pill.emulateMedia({ reducedMotion: "no-preference" });
    await send("vesk://pill-hey", { state: "speaking" });
    await poll(() => pill.evaluate(() => document.querySelector<SVGElement>(".pill-orb-spin")?.style.transform)).toMatch(/^rotate/);
  });
});
