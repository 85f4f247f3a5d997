// The screen audit's own rules on small pages in Chromium, one per rule and one per thing each
// rule must leave alone, so a rule that misfires (or stops firing) shows here before it shows
// as noise, or silence, over the real screens.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { auditPage, literalColours, type Finding } from "./audit/audit";
import { chromiumBrowser } from "./harness/browser";

const STYLED = `button, input { appearance: none; background: #333; color: #fff; border: 1px solid #555; border-radius: 6px; padding: 4px 10px; }`;

function page(body: string, css = ""): string {
  return `<!doctype html><html><head><style>html, body { margin: 0; background: #fff; color: #111; font: 16px sans-serif; } ${css}</style></head><body>${body}</body></html>`;
}

const CASES: { name: string; html: string; rule?: Finding["rule"]; element?: RegExp }[] = [
  // unstyled
  { name: "an unstyled button", html: page(`<button class="bare">Save</button>`), rule: "unstyled", element: /button\.bare/ },
  { name: "a half-styled button (font only)", html: page(`<button class="half">Save</button>`, `.half { font-size: 20px; }`), rule: "unstyled", element: /half/ },
  { name: "an unstyled search field", html: page(`<input class="find" placeholder="Search">`), rule: "unstyled", element: /input\.find/ },
  { name: "a styled button", html: page(`<button class="kit">Save</button>`, STYLED) },
  { name: "a system slider on the reviewed list", html: page(`<input type="range" class="seek">`) },
  { name: "a disabled unstyled button", html: page(`<button disabled>Save</button>`) },
  // overflow
  { name: "a box wider than the window", html: page(`<div class="wide" style="width: 900px">words</div>`), rule: "overflow", element: /div\.wide/ },
  { name: "a title that runs out of the window", html: page(`<div style="white-space: nowrap" class="title">${"A very long meeting title ".repeat(20)}</div>`), rule: "overflow", element: /title/ },
  { name: "a box one pixel over", html: page(`<div style="width: 641px">words</div>`) },
  { name: "a chip row that scrolls", html: page(`<div style="overflow-x: auto; display: flex; gap: 8px">${'<span style="flex: none; width: 200px">chip</span>'.repeat(8)}</div>`) },
  { name: "a closed side panel moved out of the window", html: page(`<aside style="position: fixed; top: 0; left: 100%; width: 300px; transform: translateX(0)">panel</aside>`) },
  { name: "a swiped row inside a clipping list", html: page(`<ul style="overflow: hidden; margin: 0; padding: 0"><li style="transform: translateX(200px); list-style: none">row</li></ul>`) },
  { name: "a name ellipsized in its own box, whose whole text would run out of the window", html: page(`<div style="display: flex; width: 240px"><span class="name" style="flex: 1; min-width: 0; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">${"USB Conference Microphone ".repeat(6)}</span></div>`) },
  { name: "visually hidden text", html: page(`<span style="position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); left: 700px">said aloud</span>`) },
  // clipped
  { name: "a title clipped without an ellipsis", html: page(`<div class="cut" style="width: 120px; overflow: hidden; white-space: nowrap">A very long meeting title</div>`), rule: "clipped", element: /div\.cut/ },
  { name: "an ellipsized title", html: page(`<div class="row-title" style="width: 120px; overflow: hidden; white-space: nowrap; text-overflow: ellipsis">A very long meeting title</div>`) },
  // covered
  {
    name: "a covered button",
    html: page(`<button class="under" style="position: absolute; top: 10px; left: 10px">Go</button><div class="lid" style="position: absolute; top: 0; left: 0; width: 100px; height: 60px; background: #eee"></div>`, STYLED),
    rule: "covered",
    element: /button\.under.*covered|lid/,
  },
  {
    name: "a hover-revealed button under a neighbour",
    html: page(
      `<div class="row" style="position: relative; height: 40px; margin-top: 100px">row<button class="more">More</button></div><div class="rail" style="position: absolute; left: 0; top: 90px; width: 80px; height: 80px; background: #ddd"></div>`,
      `${STYLED} .more { position: absolute; left: 10px; top: 5px; opacity: 0; } .row:hover .more { opacity: 1; }`,
    ),
    rule: "covered",
    element: /button\.more/,
  },
  {
    name: "a hover-revealed button in the clear",
    html: page(`<div class="row" style="height: 40px; margin-top: 100px">row <button class="more">More</button></div>`, `${STYLED} .more { opacity: 0; } .row:hover .more { opacity: 1; }`),
  },
  {
    name: "a button behind an open modal sheet",
    html: page(`<button class="under">Go</button><div role="dialog" aria-modal="true" style="position: fixed; inset: 0; background: rgba(0,0,0,0.5)"><button class="ok">OK</button></div>`, STYLED),
  },
  // contrast
  { name: "pale text", html: page(`<p class="pale" style="color: #bbb">Recorded yesterday</p>`), rule: "contrast", element: /p\.pale/ },
  { name: "text faded by its parent's opacity", html: page(`<div style="opacity: 0.35"><p class="faded">Recorded yesterday</p></div>`), rule: "contrast", element: /p\.faded/ },
  { name: "pale text on a card over a dark page", html: page(`<div style="background: #222; padding: 20px"><p class="on-dark" style="color: #555">Recorded</p></div>`), rule: "contrast", element: /on-dark/ },
  {
    name: "light text on a dark list scrolled past its edge, over a white page",
    html: page(`<div style="height: 90px; overflow-y: auto; background: #222">${'<p style="margin: 0; padding: 8px; color: #eee">Srpski</p>'.repeat(12)}</div>`),
  },
  {
    name: "pale text on a scrolling list, below its edge",
    html: page(`<div style="height: 90px; overflow-y: auto; background: #fff">${'<p style="margin: 0; padding: 8px; color: #222">Deutsch</p>'.repeat(11)}<p class="pale-last" style="margin: 0; padding: 8px; color: #ccc">Srpski</p></div>`),
    rule: "contrast",
    element: /p\.pale-last/,
  },
  { name: "large text at 3.5 : 1", html: page(`<h1 style="color: #888; font-size: 28px">Meetings</h1>`) },
  { name: "plain text", html: page(`<p style="color: #555">Recorded yesterday</p>`) },
  { name: "the words of a disabled button", html: page(`<button disabled class="kit" style="color: #ccc">Save</button>`, STYLED) },
  { name: "text over a picture", html: page(`<div style="background-image: linear-gradient(#000, #fff); padding: 20px"><p style="color: #777">Caption</p></div>`) },
];

describe("the screen audit's rules on their fixture pages", { timeout: 120_000 }, () => {
  let browser: Browser;
  let context: BrowserContext;
  let tab: Page;
  beforeAll(async () => {
    browser = await chromiumBrowser();
    context = await browser.newContext({ viewport: { width: 640, height: 480 } });
    tab = await context.newPage();
  });
  afterAll(async () => {
    await context?.close();
    await browser?.close();
  });

  it.each(CASES)("$name", async ({ html, rule, element }) => {
    await tab.setContent(html);
    const { findings } = await auditPage(tab, "fixture");
    const systemLook = findings.filter((f) => !(f.rule === "unstyled" && /type=range/.test(f.element)));
    if (!rule) {
      expect(systemLook).toEqual([]);
    } else {
      expect(systemLook.map((f) => f.rule)).toEqual([rule]);
      expect(`${systemLook[0]!.element} ${systemLook[0]!.detail}`).toMatch(element!);
    }
  });

  it("reports the visible elements whose classes no selector names, and only those", async () => {
    await tab.setContent(page(`<div class="named">a</div><div class="nobody-styles-me other">b</div><div class="nobody-too" hidden>c</div>`, `.named { color: #000; }`));
    const { unclassed, findings } = await auditPage(tab, "fixture");
    expect(findings).toEqual([]);
    expect(unclassed).toEqual([{ screen: "fixture", element: "div.nobody-styles-me.other" }]);
  });
});

describe("the static check of literal colours", () => {
  it("finds a colour written out in a rule, and leaves the token definitions alone", () => {
    const css = [
      ":root {",
      "  --bg: #1c1b19;",
      "  --scrim: rgba(0, 0, 0, 0.55);",
      "}",
      ':root[data-theme="light"] { --bg: #f7f5f0; }',
      "/* #fff in a comment */",
      ".row { color: var(--fg); background: url(\"data:image/svg+xml,%23fff\"); }",
      ".veil {",
      "  box-shadow: 0 2px 4px rgba(0, 0, 0, 0.3);",
      "}",
      "@media (min-width: 900px) { .bar { border-color: white; } }",
      ".pill { --own: #123456; }",
    ].join("\n");
    expect(literalColours("x.css", css).map((c) => [c.line, c.text])).toEqual([
      [9, "box-shadow: 0 2px 4px rgba(0, 0, 0, 0.3)"],
      [11, "border-color: white"],
      [12, "--own: #123456"],
    ]);
  });
});
