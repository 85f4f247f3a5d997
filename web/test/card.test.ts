// The call card page in Chromium over the fake back end.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { Vesk, testPages, type WindowOptions } from "./harness/browser";

type Subject = { id: string; title: string; app: string } | null;

const ZOOM: Subject = { id: "call-1", title: "Weekly planning", app: "Zoom" };

function commandsOf(vesk: Vesk, label: string): string[] {
  return vesk.backend.invokes.filter((i) => i.label === label).map((i) => i.cmd);
}

function answersOf(vesk: Vesk, label: string): unknown[] {
  return vesk.backend.invokes.filter((i) => i.label === label && i.cmd === "card_answer").map((i) => i.args);
}

/** Two frames, so size observers have run. */
const frames = (page: Page) =>
  page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

/** Opens a card in a browser whose page clock is paused from the start, so the card's own clock runs on it. */
async function openTimedCard(label: string, subject: Subject): Promise<{ vesk: Vesk; page: Page }> {
  const vesk = await Vesk.launch(testPages, [], { clock: "2026-03-04T10:00:00Z" });
  vesk.backend.answer("card_subject", subject).answer("card_answer", null).answer("card_height", null);
  const page = await vesk.open(label, "card.html");
  await page.waitForSelector(".offer-wrap");
  return { vesk, page };
}

const barWidth = (page: Page) => page.evaluate(() => (document.querySelector(".offer-clock i") as HTMLElement).style.width);

describe("the call card's clock", () => {
  let vesk: Vesk;
  afterEach(async () => {
    await vesk?.close();
  });

  it("expires 10 s of unhovered time after it opened, however long it was hovered", async () => {
    let page: Page;
    ({ vesk, page } = await openTimedCard("card-1", ZOOM));
    const box = (await page.locator(".offer").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.clock.runFor(20_000);
    expect(await barWidth(page)).toBe("0%");
    await page.mouse.move(1, 1);
    await page.clock.runFor(9_900);
    expect(await barWidth(page)).toBe("99%");
    expect(answersOf(vesk, "card-1")).toEqual([]);
    await page.clock.runFor(200);
    await expect.poll(() => answersOf(vesk, "card-1")).toEqual([{ action: "expire", id: "call-1" }]);
    expect(await barWidth(page)).toBe("100%");
    await page.clock.runFor(20_000);
    expect(answersOf(vesk, "card-1")).toHaveLength(1);
  });

  it("stands still while the menu is open, and the menu offers the program's mute entry", async () => {
    let page: Page;
    ({ vesk, page } = await openTimedCard("card-2", ZOOM));
    await page.clock.runFor(3_000);
    expect(await barWidth(page)).toBe("30%");
    await page.click(".offer-more");
    await page.mouse.move(1, 1);
    expect(await page.getAttribute(".offer-more", "aria-expanded")).toBe("true");
    expect(await page.locator(".offer-menu").isVisible()).toBe(true);
    expect(await page.locator(".offer-menu").evaluate((m) => [...m.children].map((c) => [c.tagName, c.textContent]))).toEqual([
      ["BUTTON", "Open Vesk"],
      ["HR", ""],
      ["BUTTON", "Don’t offer for Zoom"],
      ["BUTTON", "Settings"],
    ]);
    await page.clock.runFor(30_000);
    expect(await barWidth(page)).toBe("30%");
    await page.click(".offer-more");
    await page.mouse.move(1, 1);
    expect(await page.getAttribute(".offer-more", "aria-expanded")).toBe("false");
    expect(await page.locator(".offer-menu").isVisible()).toBe(false);
    await page.clock.runFor(6_900);
    expect(answersOf(vesk, "card-2")).toEqual([]);
    await page.clock.runFor(200);
    await expect.poll(() => answersOf(vesk, "card-2")).toEqual([{ action: "expire", id: "call-1" }]);
  });
});

describe("the call card", () => {
  let vesk: Vesk;
  beforeAll(async () => {
    vesk = await Vesk.launch(testPages);
    vesk.backend.answer("card_answer", null);
  });
  afterAll(async () => {
    await vesk?.close();
  });

  async function openCard(label: string, subject: Subject, options: WindowOptions = {}): Promise<Page> {
    vesk.backend.answer("card_subject", () => subject);
    const page = await vesk.open(label, "card.html", options);
    await vesk.backend.invoked("card_subject", label);
    return page;
  }

  it.each([
    ["answers null", (b: Vesk["backend"]) => b.answer("card_subject", null)],
    ["fails", (b: Vesk["backend"]) => b.fail("card_subject", "no card")],
  ])("stays blank and sends nothing more when card_subject %s", async (_name, script) => {
    const label = `card-blank-${_name.length}`;
    script(vesk.backend);
    const page = await vesk.open(label, "card.html");
    await vesk.backend.invoked("card_subject", label);
    await frames(page);
    expect(await page.evaluate(() => document.body.childElementCount)).toBe(0);
    expect(commandsOf(vesk, label)).toEqual(["card_subject"]);
    await page.close();
  });

  it("builds the card in its structure, with the subject as plain text", async () => {
    vesk.backend.answer("card_height", null);
    const page = await openCard("card-shape", { id: "c9", title: "<b>Board</b>", app: "Microsoft Teams" });
    await page.waitForSelector(".offer-wrap");
    const shape = await page.evaluate(() => {
      const tree = (n: Element): unknown => ({
        tag: n.tagName.toLowerCase(),
        cls: n.getAttribute("class") ?? "",
        kids: [...n.children].map(tree),
      });
      const more = document.querySelector(".offer-more")!;
      const x = document.querySelector(".offer-x")!;
      const path = document.querySelector(".offer-caret path")!;
      const caret = document.querySelector(".offer-caret")!;
      return {
        body: [...document.body.children].map(tree),
        title: document.querySelector(".offer-title")!.textContent,
        app: document.querySelector(".offer-app")!.textContent,
        go: document.querySelector(".offer-go")!.textContent,
        more: [more.getAttribute("aria-label"), more.getAttribute("aria-expanded")],
        caret: ["width", "height", "aria-hidden"].map((a) => caret.getAttribute(a)),
        path: ["d", "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin"].map((a) => path.getAttribute(a)),
        x: [x.textContent, x.getAttribute("aria-label")],
        menuHidden: (document.querySelector(".offer-menu") as HTMLElement).hidden,
      };
    });
    expect(shape.body).toEqual([
      {
        tag: "div",
        cls: "offer-wrap",
        kids: [
          {
            tag: "div",
            cls: "offer",
            kids: [
              {
                tag: "div",
                cls: "offer-row",
                kids: [
                  { tag: "span", cls: "mark offer-mark", kids: [] },
                  {
                    tag: "div",
                    cls: "offer-says",
                    kids: [
                      { tag: "div", cls: "offer-title", kids: [] },
                      { tag: "div", cls: "offer-app", kids: [] },
                    ],
                  },
                  {
                    tag: "div",
                    cls: "offer-act",
                    kids: [
                      { tag: "button", cls: "offer-go", kids: [] },
                      {
                        tag: "button",
                        cls: "offer-more",
                        kids: [{ tag: "svg", cls: "offer-caret", kids: [{ tag: "path", cls: "", kids: [] }] }],
                      },
                    ],
                  },
                ],
              },
              { tag: "div", cls: "offer-clock", kids: [{ tag: "i", cls: "", kids: [] }] },
            ],
          },
          { tag: "button", cls: "offer-x", kids: [] },
          {
            tag: "div",
            cls: "offer-menu",
            kids: [
              { tag: "button", cls: "offer-item", kids: [] },
              { tag: "hr", cls: "", kids: [] },
              { tag: "button", cls: "offer-item", kids: [] },
              { tag: "button", cls: "offer-item", kids: [] },
            ],
          },
        ],
      },
    ]);
    expect(shape).toMatchObject({
      title: "<b>Board</b>",
      app: "Microsoft Teams",
      go: "Record",
      more: ["More", "false"],
      caret: ["12", "12", "true"],
      path: ["M2.5 4.25 6 7.75 9.5 4.25", "none", "currentColor", "1.5", "round", "round"],
      x: ["✕", "Dismiss"],
      menuHidden: true,
    });
    await page.close();
  });

  it("asks for each distinct height once, in order, and again after a failed request", async () => {
    const label = "card-height";
    const asked: number[] = [];
    const pending: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    vesk.backend.answer("card_height", (args: Record<string, unknown>) => {
      asked.push(args.height as number);
      return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
    });
    const page = await openCard(label, ZOOM);
    await page.waitForSelector(".offer-wrap");
    await expect.poll(() => asked.length).toBe(1);
    const padding = 16 + 34;
    const wrapHeight = await page.evaluate(() => document.querySelector(".offer-wrap")!.getBoundingClientRect().height);
    expect(asked[0]).toBeCloseTo(wrapHeight + padding, 5);

    const setHeight = async (px: number) => {
      await page.evaluate((h) => ((document.querySelector(".offer-wrap") as HTMLElement).style.height = `${h}px`), px);
      await frames(page);
    };
    // Two quick changes while the first request runs: only the latest goes out after it.
    await setHeight(100);
    await setHeight(120);
    pending.shift()!.resolve();
    await expect.poll(() => asked).toEqual([wrapHeight + padding, 120 + padding]);

    // Away and back while that request runs: the height already asked for sends nothing.
    await setHeight(140);
    await setHeight(120);
    pending.shift()!.resolve();
    await frames(page);
    await frames(page);
    expect(asked).toHaveLength(2);

    // A failed request forgets its height, so asking for it again goes out.
    await setHeight(150);
    await expect.poll(() => asked.length).toBe(3);
    await setHeight(160);
    await setHeight(150);
    pending.shift()!.reject("resize refused");
    await expect.poll(() => asked).toEqual([wrapHeight + padding, 170, 200, 200]);
    pending.shift()!.resolve();
    await frames(page);
    expect(asked).toHaveLength(4);
    await page.close();
  });

  it.each([
    ["direct", undefined],
    ["store", "store"],
  ])("lays out the %s flavour's window", async (flavour, distribution) => {
    vesk.backend.answer("card_height", null);
    const page = await openCard(`card-look-${flavour}`, ZOOM, distribution ? { distribution } : {});
    await page.waitForSelector(".offer-wrap");
    const look = await page.evaluate(() => {
      const css = (sel: string) => getComputedStyle(document.querySelector(sel)!);
      const probe = document.createElement("div");
      probe.style.color = "var(--card)";
      document.body.append(probe);
      const card = getComputedStyle(probe).color;
      probe.remove();
      const body = css("body");
      const offer = css(".offer");
      const wrap = document.querySelector(".offer-wrap")!.getBoundingClientRect();
      const x = document.querySelector(".offer-x")!.getBoundingClientRect();
      return {
        flavour: document.documentElement.dataset.distribution,
        bodyBg: body.backgroundColor,
        card,
        padding: body.padding,
        border: offer.borderTopWidth,
        radius: offer.borderTopLeftRadius,
        shadow: offer.boxShadow,
        paddingLeft: offer.paddingLeft,
        x: [x.left - wrap.left, x.top - wrap.top],
        wrapLeft: wrap.left,
        wrapWidth: wrap.width,
        innerWidth,
      };
    });
    expect(look.flavour).toBe(flavour);
    if (flavour === "store") {
      expect(look).toMatchObject({
        bodyBg: look.card,
        padding: "0px",
        border: "0px",
        radius: "0px",
        shadow: "none",
        paddingLeft: "30px",
        x: [5, 5],
        wrapLeft: 0,
        wrapWidth: look.innerWidth,
      });
    } else {
      expect(look).toMatchObject({ bodyBg: "rgba(0, 0, 0, 0)", padding: "16px 22px 34px", border: "1px" });
      expect(look.shadow).not.toBe("none");
      expect(look.radius).not.toBe("0px");
    }
    await page.close();
  });
});

// The card expires 10 s after it opened: on a loaded machine a press may come later than that,
// so these cards run on a page clock that stands still.
describe("the call card's answers", () => {
  let vesk: Vesk;
  beforeAll(async () => {
    vesk = await Vesk.launch(testPages, [], { clock: "2026-03-04T10:00:00Z" });
  });
  afterAll(async () => {
    await vesk?.close();
  });

  it.each([
    [".offer-go", "record"],
    [".offer-x", "dismiss"],
    ["menu:0", "open"],
    ["menu:2", "mute"],
    ["menu:3", "settings"],
  ])("answers %s with %s", async (what, action) => {
    vesk.backend.answer("card_height", null);
    const label = `card-answer-${action}`;
    // An answer that never comes back must not hold the card up.
    vesk.backend.answer("card_answer", () => new Promise(() => {}));
    vesk.backend.answer("card_subject", { id: `id-${action}`, title: "T", app: "Zoom" });
    const page = await vesk.open(label, "card.html");
    await page.waitForSelector(".offer-wrap");
    if (what.startsWith("menu:")) {
      await page.click(".offer-more");
      await page.locator(".offer-menu > *").nth(Number(what.slice(5))).click();
    } else {
      await page.click(what);
    }
    await expect.poll(() => answersOf(vesk, label)).toEqual([{ action, id: `id-${action}` }]);
    vesk.backend.answer("card_answer", null);
    await page.close();
  });
});
