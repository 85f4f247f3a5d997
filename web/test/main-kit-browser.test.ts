// The main page kit in Chromium: sheets (busy, errors, closing, focus), the desk menu's
// placement and the anchor's swallowed click, swipe rows under real touches, and the delete
// sheet of a desk-mode window. Time is the page clock's; reduced motion ends transitions at once.
import type { Browser, BrowserContext, CDPSession, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { chromiumBrowser, shot } from "./harness/browser";
import { addFixture, buildFixture, mainSheet } from "./fixtures/main-kit-build";

type Kit = typeof import("../main/kit/index");
declare global {
  interface Window {
    mainKit: Kit;
    kitLog: [string, unknown][];
    release: (() => void) | null;
    fail: ((error: Error) => void) | null;
  }
}

let browser: Browser;
let script = "";
const sheet = mainSheet();
const contexts: BrowserContext[] = [];

beforeAll(async () => {
  script = await buildFixture("main-kit-page.ts");
  browser = await chromiumBrowser();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  for (const context of contexts.splice(0)) await context.close();
});

async function open(options: { touch?: boolean; width?: number; height?: number } = {}): Promise<Page> {
  const context = await browser.newContext({
    hasTouch: options.touch ?? false,
    viewport: { width: options.width ?? 1280, height: options.height ?? 720 },
  });
  context.setDefaultTimeout(60_000);
  contexts.push(context);
  const page = await context.newPage();
  // The installed clock runs until paused, and a pause only moves it forward: a minute ahead
  // holds however slowly a busy machine answers the install.
  await page.clock.install({ time: new Date("2026-12-16T08:59:01Z") });
  await page.clock.pauseAt(new Date("2026-12-16T09:00:01Z"));
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.setContent('<!doctype html><html lang="en"><body><main id="app"></main></body></html>');
  await page.addStyleTag({ content: sheet });
  await addFixture(page, script);
  return page;
}

describe("sheets", () => {
  async function busySheet(page: Page): Promise<void> {
    await page.evaluate(() => {
      window.ran = [];
      const opener = document.getElementById("app")!.appendChild(document.createElement("button"));
      opener.id = "opener";
      opener.textContent = "Open";
      opener.focus();
      window.mainKit.openSheet({
        question: "Remove the file?",
        stakes: "It goes for good.",
        confirmLabel: "Remove",
        onCancel: () => void window.ran.push("cancel"),
        onConfirm: () =>
          new Promise<void>((resolve, reject) => {
            window.release = resolve;
            window.fail = reject;
          }),
      });
    });
    await page.clock.runFor(20);
  }
  const look = (page: Page) =>
    page.evaluate(() => ({
      backs: document.querySelectorAll(".sheet-back").length,
      on: document.querySelector(".sheet-back")?.classList.contains("on") ?? false,
      busy: window.mainKit.sheetBusy(),
      focus: document.activeElement?.id || document.activeElement?.className || "",
      error: document.querySelector(".sheet-error")?.textContent ?? null,
      calm: document.querySelector(".sheet-error")?.classList.contains("calm") ?? null,
      confirmDisabled: (document.querySelector(".sheet-btn.danger") as HTMLButtonElement | null)?.disabled ?? null,
    }));

  it("is labelled by its question and focuses Cancel; Tab cycles inside", async () => {
    const page = await open();
    await busySheet(page);
    const labelled = await page.evaluate(() => {
      const dialog = document.querySelector(".sheet")!;
      const id = dialog.getAttribute("aria-labelledby")!;
      return { role: dialog.getAttribute("role"), modal: dialog.getAttribute("aria-modal"), id, text: document.getElementById(id)?.textContent };
    });
    expect(labelled).toMatchObject({ role: "alertdialog", modal: "true", text: "Remove the file?" });
    expect(labelled.id).toMatch(/^sheet-ask-[0-9a-z]{6}$/);
    expect((await look(page)).focus).toBe("sheet-btn cancel");
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      seen.push(await page.evaluate(() => document.activeElement?.textContent ?? ""));
    }
    expect(seen).toEqual(["Remove", "Cancel", "Remove"]);
    await page.keyboard.press("Shift+Tab");
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Cancel");
  });

  it("ignores Escape and a second sheet while its action runs; a calm failure re-enables it", async () => {
    const page = await open();
    await busySheet(page);
    await page.click(".sheet-btn.danger");
    expect(await look(page)).toMatchObject({ busy: true, confirmDisabled: true });
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.mainKit.openSheet({ question: "Another?", onConfirm: () => {} }));
    await page.clock.runFor(500);
    expect(await look(page)).toMatchObject({ backs: 1, busy: true });
    expect(await page.evaluate(() => document.querySelector(".sheet-ask")?.textContent)).toBe("Remove the file?");

    await page.evaluate(() => window.fail!(new window.mainKit.CalmError("Nothing changed.")));
    expect(await look(page)).toMatchObject({ busy: false, error: "Nothing changed.", calm: true, confirmDisabled: false });
    await page.click(".sheet-btn.danger");
    await page.evaluate(() => window.fail!(new Error("HTTP 500")));
    expect(await look(page)).toMatchObject({ error: "HTTP 500", calm: false });
  });

  it("closes once: the backdrop goes within 400 ms, the focus returns, a cancel calls onCancel", async () => {
    const page = await open();
    await busySheet(page);
    expect((await look(page)).on).toBe(true);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await look(page)).toMatchObject({ on: false, backs: 1, focus: "opener" });
    await page.clock.runFor(400);
    expect((await look(page)).backs).toBe(0);
    expect(await page.evaluate(() => window.ran)).toEqual(["cancel"]);
    expect(await page.evaluate(() => window.mainKit.aSheetIsOpen())).toBe(false);
  });

  it("a growing note has a row count from its lines, capped at 14", async () => {
    const page = await open();
    const rows = await page.evaluate(() => {
      window.mainKit.openSheet({ question: "Report", input: { grow: true, value: "x".repeat(61) + "\n\nshort" }, onConfirm: () => {} });
      const note = document.querySelector("textarea")!;
      const first = note.rows;
      note.value = "y\n".repeat(30);
      note.dispatchEvent(new Event("input"));
      return [first, note.rows, (document.querySelector(".sheet-btn.danger") as HTMLButtonElement).disabled];
    });
    // 3 + 1 + 1 lines, plus two; then capped.
    expect(rows).toEqual([7, 14, false]);
  });
});

describe("sheets of choices", () => {
  const choices = (page: Page) =>
    page.evaluate(() => {
      const anchor = document.body.appendChild(document.createElement("button"));
      anchor.textContent = "More";
      window.mainKit.openSheet({
        question: "Meeting",
        anchor,
        choices: [
          { label: "Delete meeting", danger: true, run: () => {} },
          { label: "Rename", run: () => {} },
        ],
      });
    });
  it("open as a desk menu at their anchor on a computer with a mouse", async () => {
    const page = await open();
    await choices(page);
    expect(await page.evaluate(() => [document.querySelectorAll(".sheet-back").length, [...document.querySelectorAll(".desk-menu-item")].map((b) => b.textContent)])).toEqual([0, ["Delete meeting", "Rename"]]);
  });

  it("open as a menu sheet elsewhere: a grab handle, a close x named Cancel, the plain choices first", async () => {
    const page = await open({ touch: true, width: 400, height: 700 });
    await choices(page);
    await page.clock.runFor(20);
    const seen = await page.evaluate(() => ({
      menu: document.querySelector(".sheet")!.classList.contains("menu-sheet"),
      grab: document.querySelector(".sheet-grab") !== null,
      close: document.querySelector(".sheet-x")?.getAttribute("aria-label"),
      choices: [...document.querySelectorAll(".sheet-choice")].map((b) => b.textContent),
      buttons: document.querySelectorAll(".sheet-btns button").length,
    }));
    expect(seen).toEqual({ menu: true, grab: true, close: "Cancel", choices: ["Rename", "Delete meeting"], buttons: 0 });
  });
});

describe("the desk menu", () => {
  async function anchorAt(page: Page, left: number, top: number): Promise<void> {
    await page.evaluate(
      ([x, y]) => {
        window.ran = [];
        const anchor = document.body.appendChild(document.createElement("button"));
        anchor.id = "anchor";
        anchor.textContent = "More";
        anchor.style.cssText = `position:fixed;left:${x}px;top:${y}px;width:60px;height:30px`;
        const show = () =>
          window.mainKit.openDeskMenu(anchor, [
            { label: "Rename", run: () => void window.ran.push("rename") },
            { label: "Delete", danger: true, run: () => void window.ran.push("delete") },
          ], (cancelled: boolean) => void window.ran.push(cancelled ? "cancelled" : "closed"));
        anchor.addEventListener("click", () => void show());
      },
      [left, top],
    );
  }
  const place = (page: Page) =>
    page.evaluate(() => {
      const menu = document.querySelector(".desk-menu");
      if (!menu) return null;
      const m = menu.getBoundingClientRect();
      const a = document.getElementById("anchor")!.getBoundingClientRect();
      return { top: m.top - a.bottom, above: a.top - m.bottom, right: a.right - m.right, left: m.left, width: m.width, focus: document.activeElement?.textContent };
    });

  it("opens 6 px below with its right edge at the anchor's, above when it would leave the window, kept 6 px inside", async () => {
    const page = await open();
    await anchorAt(page, 600, 100);
    await page.click("#anchor");
    expect(await place(page)).toMatchObject({ top: 6, right: 0, focus: "Rename" });
    await page.keyboard.press("Escape");

    await page.evaluate(() => document.getElementById("anchor")!.remove());
    await anchorAt(page, 600, 680);
    await page.click("#anchor");
    expect((await place(page))?.above).toBe(6);
    await page.keyboard.press("Escape");

    await page.evaluate(() => document.getElementById("anchor")!.remove());
    await anchorAt(page, 2, 100);
    await page.click("#anchor");
    expect((await place(page))?.left).toBe(6);
  });

  it("keys move cyclically; choosing runs the item", async () => {
    const page = await open();
    await anchorAt(page, 600, 100);
    await page.click("#anchor");
    await page.keyboard.press("ArrowUp");
    expect((await place(page))?.focus).toBe("Delete");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => window.ran)).toEqual(["closed", "delete"]);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe("anchor");
  });

  it("a press on the anchor closes it and swallows the click that follows within 600 ms", async () => {
    const page = await open();
    await anchorAt(page, 600, 100);
    const box = (await page.locator("#anchor").boundingBox())!;
    const pressAfter = async (ms: number) => {
      await page.mouse.move(box.x + 10, box.y + 10);
      await page.mouse.down();
      await page.clock.runFor(ms);
      await page.mouse.up();
    };
    await page.click("#anchor");
    await pressAfter(599);
    expect(await place(page)).toBeNull();
    expect(await page.evaluate(() => window.ran)).toEqual(["cancelled"]);
    await page.click("#anchor");
    await pressAfter(601);
    expect(await place(page)).not.toBeNull();
  });

  it("closes when its anchor leaves the page", async () => {
    const page = await open();
    await anchorAt(page, 600, 100);
    await page.click("#anchor");
    await page.evaluate(() => document.getElementById("anchor")!.remove());
    expect(await place(page)).toBeNull();
    expect(await page.evaluate(() => window.ran)).toEqual(["cancelled"]);
  });
});

describe("swipe rows under touch", () => {
  let cdp: CDPSession;
  async function rows(page: Page): Promise<void> {
    cdp = await page.context().newCDPSession(page);
    await page.evaluate(() => {
      for (const id of ["r1", "r2"]) {
        const row = document.getElementById("app")!.appendChild(document.createElement("div"));
        row.id = id;
        row.style.cssText = "height:60px;width:360px";
        const content = row.appendChild(document.createElement("div"));
        content.className = "content";
        content.textContent = `Meeting ${id}`;
        content.style.cssText = "height:60px;background:white;position:relative";
        window.mainKit.swipeRow(row, content);
      }
    });
  }
  const touch = (type: "touchStart" | "touchMove" | "touchEnd", x?: number, y = 30) =>
    cdp.send("Input.dispatchTouchEvent", { type, touchPoints: x === undefined ? [] : [{ x, y }] });
  async function drag(rowTop: number, dx: number): Promise<void> {
    await touch("touchStart", 300, rowTop + 30);
    for (let step = 1; step <= 5; step++) await touch("touchMove", 300 - (dx * step) / 5, rowTop + 30);
    await touch("touchEnd");
  }
  // The browser writes the timing function "ease" back as its default: no word at all.
  const shift = async (page: Page) =>
    (await page.evaluate(() => [...document.querySelectorAll<HTMLElement>(".content")].map((c) => [c.style.transform, c.style.transition])))
      .map(([transform, transition]) => [transform, transition === "transform 180ms" ? "transform 180ms ease" : transition]);

  it("9 px does nothing, 50 px opens to 92 px, 30 px springs back; a second row's swipe closes the first", async () => {
    const page = await open({ touch: true, width: 400, height: 600 });
    await rows(page);
    const top = await page.evaluate(() => document.getElementById("r1")!.getBoundingClientRect().top);
    await drag(top, 9);
    expect(await shift(page)).toEqual([["", ""], ["", ""]]);
    await drag(top, 50);
    expect(await shift(page)).toEqual([["translateX(-92px)", "transform 180ms ease"], ["", ""]]);
    await touch("touchStart", 200, top + 30);
    await touch("touchEnd");
    await drag(top, -30);
    expect((await shift(page))[0]).toEqual(["", "transform 180ms ease"]);
    await drag(top, 50);
    await drag(top + 60, 50);
    expect(await shift(page)).toEqual([["", "transform 180ms ease"], ["translateX(-92px)", "transform 180ms ease"]]);
  });
});

describe("the delete sheet of a desk-mode window", () => {
  it("asks about „Weekly“ with the stakes, Cancel and Delete side by side, focus on Cancel", async () => {
    const page = await open();
    await page.evaluate(() => window.mainKit.deleteMeetings([{ id: "m1", title: "Weekly" }], "meeting", () => {}));
    await page.clock.runFor(20);
    const seen = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll<HTMLElement>(".sheet-btns button")];
      const boxes = buttons.map((b) => b.getBoundingClientRect());
      return {
        desk: window.mainKit.isDeskMode() && document.querySelector(".sheet-back")!.classList.contains("desk"),
        ask: document.querySelector(".sheet-ask")!.textContent,
        stakes: document.querySelector(".sheet-stakes")!.textContent,
        buttons: buttons.map((b) => b.textContent),
        sideBySide: boxes.length === 2 && boxes[0]!.top === boxes[1]!.top && boxes[0]!.right <= boxes[1]!.left,
        focus: document.activeElement?.textContent,
      };
    });
    expect(seen).toEqual({
      desk: true,
      ask: "Delete \u201eWeekly\u201c?",
      stakes: "The recording, transcript, summary, notes and attached files are deleted for good.",
      buttons: ["Cancel", "Delete"],
      sideBySide: true,
      focus: "Cancel",
    });
    await shot(page, "kit-delete-sheet-desk");
  });
});

describe("scroll fades", () => {
  it("the fades follow the scrolled distance, capped at 24 px, and the size", async () => {
    const page = await open();
    const fades = () =>
      page.evaluate(() => {
        const strip = document.getElementById("strip")!;
        return [strip.style.getPropertyValue("--fade-start"), strip.style.getPropertyValue("--fade-end")];
      });
    await page.evaluate(() => {
      const strip = document.getElementById("app")!.appendChild(document.createElement("div"));
      strip.id = "strip";
      strip.style.cssText = "width:200px;overflow-x:auto;white-space:nowrap";
      const inner = strip.appendChild(document.createElement("div"));
      inner.style.cssText = "display:inline-block;width:600px;height:20px";
      window.mainKit.scrollFade(strip);
    });
    expect(await fades()).toEqual(["0px", "24px"]);
    await page.evaluate(() => {
      document.getElementById("strip")!.scrollLeft = 10;
      document.getElementById("strip")!.dispatchEvent(new Event("scroll"));
    });
    expect(await fades()).toEqual(["10px", "24px"]);
    await page.evaluate(() => {
      const strip = document.getElementById("strip")!;
      strip.scrollLeft = 390;
      strip.dispatchEvent(new Event("scroll"));
    });
    expect(await fades()).toEqual(["24px", "10px"]);
    // Wider than its content: nothing to fade, told by the shared size observer.
    await page.evaluate(() => (document.getElementById("strip")!.style.width = "700px"));
    await page.clock.runFor(50);
    await page.waitForFunction(() => document.getElementById("strip")!.style.getPropertyValue("--fade-end") === "0px");
    expect(await fades()).toEqual(["0px", "0px"]);
  });
});
