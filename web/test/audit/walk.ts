// The walk the screen audit takes in Chromium: every screen, sheet and menu of the list, at
// three window sizes, light and dark, in one language; a picture of each is kept in
// web/test-artifacts/audit/ and every finding names the view, the size, the scheme and the
// language it was seen in.
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import type { CDPSession, Page, Request } from "playwright-core";
import { FakeAccountServer } from "../harness/account-server";
import { artifactsDir, testPages, Vesk } from "../harness/browser";
import { FakeDay } from "../harness/day-model";
import { answerShell } from "../harness/suite";
import { auditPage, type AuditResult, type Finding } from "./audit";
import { answerDesk, richWorld, type RichWorld } from "./world";

export const SIZES = [
  { width: 720, height: 520 },
  { width: 1100, height: 720 },
  { width: 1600, height: 900 },
] as const;
export const SCHEMES = ["light", "dark"] as const;

const WAIT = { timeout: 15_000 };

export interface View {
  name: string;
  /** The address the page opens at. */
  path: string;
  /** What shows once the view is there. */
  ready: string;
  /** Presses that reach a sheet or a menu from the screen. */
  reach?: (page: Page, world: RichWorld) => Promise<void>;
  signedOut?: boolean;
  /** The shell's sign-in answers this person. */
  signsIn?: (world: RichWorld) => { account: unknown; token: string };
  /** The account is offered all-day listening. */
  allDay?: boolean;
  /** Only in windows wide enough for the side rail. */
  wide?: boolean;
  /**
   * Resizing the window shows what opening the view at that size shows (checked by their
   * pictures): the view is opened once and the window resized through the sizes. Other views
   * choose their form as they open (settings as a screen or over the list, Ask as a screen or a
   * side panel, a desk sheet or one from the bottom, a menu at its button) and are opened afresh.
   */
  resizes?: boolean;
}

const screen = (name: string) => `#app section.screen[data-screen="${name}"]`;

const PLACES = ["app", "team", "spaces", "labels", "signin", "devices", "apikeys", "calendar", "reminders", "recording", "dictation", "permissions", "shared", "privacy", "about"];

/** A row's menu (a desk menu, or a sheet of choices in a narrow window), then its first or its danger choice. */
async function rowMenu(page: Page, item: "first" | "danger"): Promise<void> {
  const row = page.locator('[data-anchor="m_full"] .meeting-row');
  await row.click({ button: "right" });
  const choices = page.locator('[role="menu"] button, .sheet-back button:not(.sheet-x)');
  await choices.first().waitFor(WAIT);
  await (item === "first" ? choices.first() : choices.and(page.locator(".danger")).first()).click();
}

export const VIEWS: View[] = [
  { name: "signin", path: "/", ready: screen("signin"), signedOut: true },
  {
    name: "calendar-welcome",
    path: "/",
    ready: `${screen("calendar-welcome")} .cal-offer`,
    signedOut: true,
    signsIn: (world) => world.newcomer,
    reach: (page) => page.locator(".ms-btn").click(),
  },
  { name: "meetings", resizes: true, path: "/app", ready: `${screen("meetings")} .meeting-row` },
  { name: "meeting", resizes: true, path: "/meetings/m_full", ready: `${screen("meeting")} .tabs` },
  { name: "meeting-long-title", resizes: true, path: "/meetings/m_long", ready: `${screen("meeting")} .tabs` },
  { name: "meeting-bare", resizes: true, path: "/meetings/m_bare", ready: screen("meeting") },
  { name: "record", path: "/app", ready: screen("record"), reach: (page) => page.locator(".dock-new:visible").first().click() },
  { name: "all-day", path: "/app", ready: "#app section.screen.record[data-split]", allDay: true, reach: (page) => page.locator(".dock-new:visible").first().click() },
  {
    name: "search",
    path: "/app",
    ready: ".search-hit, .hit, [data-hit]",
    reach: async (page) => {
      await page.locator(".list-search").first().click();
      await page.keyboard.type("budget");
    },
  },
  { name: "people", resizes: true, path: "/people", ready: `${screen("people")} .person-row` },
  { name: "person", resizes: true, path: "/people/PERSON", ready: screen("person") },
  { name: "assistant", path: "/assistant", ready: "#app section.screen" },
  { name: "ask", path: "/ask", ready: "#app section.screen, aside.side-panel .side-head" },
  ...PLACES.map((door) => ({ name: `profile-${door}`, path: `/settings/${door}`, ready: '[data-screen="profile"]' })),
  {
    name: "brief",
    path: "/app",
    ready: screen("brief"),
    reach: async (page) => {
      await page.locator(".up-press").last().click();
    },
  },
  {
    name: "meetings-by-label",
    path: "/app",
    ready: ".lbl-scope .lbl-back",
    reach: async (page) => {
      await page.locator(".lbl-dots").click();
      await page.locator(".lbl-show .lbl-option").filter({ hasText: "Budget" }).click();
    },
  },
  { name: "rename-sheet", path: "/app", ready: ".sheet-input", reach: (page) => rowMenu(page, "first") },
  { name: "delete-sheet", path: "/app", ready: '[aria-modal="true"]', reach: (page) => rowMenu(page, "danger") },
  {
    name: "label-sheet",
   
    path: "/app",
    ready: ".lbl-sheet",
    reach: async (page) => {
      await page.locator(".lbl-dots").click();
    },
  },
  {
    name: "share-sheet",
   
    path: "/meetings/m_full",
    ready: '[aria-modal="true"], dialog[open]',
    reach: async (page) => {
      await page.locator(".detail-share").first().click();
    },
  },
  {
    name: "speaker-picker",
   
    path: "/meetings/m_full",
    ready: ".speaker-picker",
    reach: async (page) => {
      // A wide window shows the transcript beside the summary, without a tab of its own.
      const tab = page.locator(".tab").filter({ hasText: /Transcript|Transkript|Транскрипция/ });
      if (await tab.count()) await tab.first().click();
      await page.locator("button.speaker-chip").first().click();
    },
  },
  {
    name: "accounts-menu",
   
    path: "/app",
    // The rail holds the account button; a narrow window has the switcher in Settings only.
    wide: true,
    ready: ".acct-menu",
    reach: async (page) => {
      await page.locator(".acct-button:visible").first().click();
    },
  },
  {
    name: "sign-out-sheet",
   
    path: "/settings",
    ready: '[aria-modal="true"]',
    reach: async (page) => {
      await page.locator('[data-screen="profile"] .btn.danger').first().click();
    },
  },
  {
    name: "problem-report",
   
    path: "/settings/about",
    ready: '[aria-modal="true"]',
    reach: async (page) => {
      await page.locator('[data-screen="profile"] .set-row, [data-screen="profile"] button').filter({ hasText: /Report a problem|Problem melden|проблем/i }).first().click();
    },
  },
];

/** The small windows: each page at the width its window has and the height it asks for. */
export const SMALL_PAGES = [
  { name: "card", page: "card.html", width: 404, height: 160, sizing: "card_height" },
  { name: "helper", page: "helper.html", width: 440, height: 160, sizing: "helper_height" },
  { name: "pill", page: "pill.html", width: 44, height: 8, sizing: "pill_size" },
] as const;

export interface WalkReport {
  findings: Finding[];
  unclassed: Record<string, string[]>;
  unreached: string[];
  /** Seconds the walk spent in each kind of step, to see where its time goes. */
  seconds: Record<string, number>;
}

/** Runs `step`, adding the seconds it took to `report.seconds[kind]`. */
async function timed<T>(report: WalkReport, kind: string, step: () => Promise<T>): Promise<T> {
  const from = performance.now();
  try {
    return await step();
  } finally {
    report.seconds[kind] = Math.round(((report.seconds[kind] ?? 0) + (performance.now() - from) / 1000) * 10) / 10;
  }
}

/** The window's requests still waiting for an answer, kept up to date from `page`'s events. */
function pending(page: Page): () => number {
  const open = new Set<Request>();
  page.on("request", (r) => open.add(r));
  page.on("requestfinished", (r) => open.delete(r));
  page.on("requestfailed", (r) => open.delete(r));
  return () => open.size;
}

/** Waits until nothing is asked of the network for a few frames running: what a resize asked for has come. */
async function quiet(page: Page, inFlight: () => number): Promise<void> {
  let still = 0;
  for (let tries = 0; still < 3; tries++) {
    if (tries > 3_000) throw new Error("the window's requests never settled");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    still = inFlight() === 0 ? still + 1 : 0;
  }
}

const sessions = new WeakMap<Page, CDPSession>();

/**
 * Keeps a picture of what `page` shows, straight from the browser's own capture: the same PNG
 * without the driver's extra round trips around it (it waits for fonts and hides the caret, which
 * the walk's own waits have seen to), at about two thirds of the time.
 */
async function picture(page: Page, path: string): Promise<void> {
  let cdp = sessions.get(page);
  if (!cdp) {
    cdp = await page.context().newCDPSession(page);
    sessions.set(page, cdp);
  }
  const { data } = await cdp.send("Page.captureScreenshot", { format: "png", captureBeyondViewport: false });
  await writeFile(path, Buffer.from(data, "base64"));
}

/**
 * Walks every view in `lang`; answers every finding and the views that could not be reached.
 * A view that `resizes` is opened once and the window resized through the sizes, as a person
 * drags its edge; every other view is opened afresh at each size.
 */
export async function walk(lang: string, views: readonly View[] = VIEWS, sizes: readonly { width: number; height: number }[] = SIZES): Promise<WalkReport> {
  // VESK_AUDIT_OUT: where the pictures and the report go, web/test-artifacts/audit/ unless said.
  // VESK_AUDIT_PAGES: another build of the pages to look at (an earlier one, to compare).
  // While mending one screen: VESK_AUDIT_VIEWS (a pattern of view names) and VESK_AUDIT_SIZES ("1100x720,720x520").
  if (process.env.VESK_AUDIT_SIZES) sizes = process.env.VESK_AUDIT_SIZES.split(",").map((s) => ({ width: Number(s.split("x")[0]), height: Number(s.split("x")[1]) }));
  const started = performance.now();
  const account = new FakeAccountServer();
  await account.start();
  const world = richWorld(account);
  const report: WalkReport = { findings: [], unclassed: {}, unreached: [], seconds: {} };
  const pictures = process.env.VESK_AUDIT_OUT ?? join(artifactsDir, "audit");
  await mkdir(pictures, { recursive: true });
  const only = process.env.VESK_AUDIT_VIEWS ? new RegExp(process.env.VESK_AUDIT_VIEWS) : null;
  try {
    const vesk = await timed(report, "launch", () => Vesk.launch(process.env.VESK_AUDIT_PAGES ?? testPages, [], { viewport: sizes[0] }));
    try {
      for (const view of views) {
        if (only && !only.test(view.name)) continue;
        let tab: Page | null = null;
        let inFlight = () => 0;
        const open = async (size: { width: number; height: number }): Promise<Page> => {
          answerDesk(answerShell(vesk));
          const newcomer = view.signsIn?.(world);
          if (newcomer) vesk.backend.answer("sign_in", { token: newcomer.token, user: newcomer.account });
          account.model.fieldsOf(world.session.account.id).splitRecorder = view.allDay === true;
          if (view.allDay) for (const [cmd, handler] of Object.entries(new FakeDay({ now: () => Date.now() }).handlers())) vesk.backend.answer(cmd, handler);
          // The run's windows share their storage: a signed-out view forgets the session a view before it kept.
          const stored = view.signedOut
            ? `localStorage.removeItem("vesk.session");`
            : `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token: world.session.token, user: world.session.account }))});`;
          const before = `localStorage.setItem("lang", ${JSON.stringify(lang)});${stored}`;
          const page = await timed(report, "load", () =>
            vesk.open("main", view.path.replace("PERSON", world.person).slice(1) || "index.html", { accountServer: account.url, before, colorScheme: "light", viewport: size }),
          );
          page.setDefaultTimeout(WAIT.timeout);
          inFlight = pending(page);
          await timed(report, "reach", async () => {
            if (view.reach) {
              await page.waitForLoadState("networkidle");
              await view.reach(page, world);
            }
            await page.waitForSelector(view.ready, { state: "visible", ...WAIT });
            await page.waitForLoadState("networkidle");
          });
          return page;
        };
        for (const size of sizes) {
          if (view.wide && size.width < 900) continue;
          const where = `${view.name} ${size.width}×${size.height} ${lang}`;
          try {
            if (!tab || !view.resizes) {
              await tab?.close();
              tab = null;
              tab = await open(size);
            } else {
              const page: Page = tab;
              await timed(report, "resize", async () => {
                await page.setViewportSize(size);
                await page.waitForSelector(view.ready, { state: "visible", ...WAIT });
                await quiet(page, inFlight);
              });
            }
            const page: Page = tab;
            for (const scheme of SCHEMES) {
              await timed(report, "scheme", async () => {
                await page.emulateMedia({ colorScheme: scheme });
                await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
                // Transitions (a sheet rising, a fade) end before the audit looks.
                await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null))));
              });
              const name = `${where} ${scheme}`;
              await timed(report, "picture", () => picture(page, join(pictures, `${view.name}-${size.width}x${size.height}-${scheme}-${lang}.png`)));
              const result: AuditResult = await timed(report, "audit", () => auditPage(page, name));
              report.findings.push(...result.findings);
              report.unclassed[view.name] = [...new Set([...(report.unclassed[view.name] ?? []), ...result.unclassed.map((u) => u.element)])].sort();
            }
          } catch (error) {
            report.unreached.push(`${where}: ${String(error).split("\n")[0]}`);
            if (tab) await picture(tab, join(pictures, `${view.name}-${size.width}x${size.height}-unreached-${lang}.png`)).catch(() => {});
            // The next size starts from a fresh window.
            await tab?.close().catch(() => {});
            tab = null;
          }
        }
        await tab?.close();
      }
    } finally {
      await vesk.close();
    }
    if (!only || only.test("card helper pill")) await timed(report, "small pages", () => walkSmall(lang, account.url, report, pictures));
  } finally {
    await account.stop();
  }
  report.seconds.total = Math.round((performance.now() - started) / 100) / 10;
  await writeFile(join(pictures, `report-${lang}.json`), JSON.stringify(report, null, 2));
  return report;
}

/** What the pill's window is told, and pressed, to reach one of its states. */
interface PillSteps {
  /** Sends a host event to the pill and waits until its page has drawn it. */
  send(event: string, payload?: unknown): Promise<void>;
  /** Points at the middle of what `selector` matches, the way the back end reports the pointer. */
  point(selector: string): Promise<void>;
  tab: Page;
}

/** The pill's states, each from a fresh page: at rest, pointed at with its menus, and every bar and card it shows. */
export const PILL_STATES: readonly { name: string; reach?: (steps: PillSteps) => Promise<void> }[] = [
  { name: "rest" },
  { name: "bar", reach: (s) => s.point(".pill-sliver") },
  {
    name: "languages",
    reach: async (s) => {
      await s.point(".pill-sliver");
      await s.tab.locator(".pill-globe").click();
      await s.tab.locator(".pill-langs").waitFor(WAIT);
    },
  },
  {
    name: "microphones",
    reach: async (s) => {
      await s.point(".pill-sliver");
      await s.tab.locator(".pill-mic").click();
      await s.tab.locator(".pill-mics .pill-mic-row").nth(2).waitFor(WAIT);
    },
  },
  {
    name: "styles",
    reach: async (s) => {
      await s.send("vesk://pill-styles", {
        account: "acc",
        defaultStyle: "mail",
        list: [
          { id: "mail", name: "Mail to a customer, polite and short", about: "Greets, says it plainly and signs off.", builtIn: true },
          { id: "notes", name: "Notes", about: "Keeps the words, drops the filler.", builtIn: false },
        ],
      });
      await s.point(".pill-sliver");
      await s.tab.locator(".pill-style").click();
      await s.point(".pill-style-row >> nth=1");
      await s.tab.locator(".pill-style-card").waitFor(WAIT);
    },
  },
  { name: "opening", reach: (s) => s.send("dictate-state", { state: "opening", id: 1, at: Date.now() }) },
  {
    name: "listening",
    reach: async (s) => {
      await s.send("dictate-state", { state: "opening", id: 1, at: Date.now() });
      await s.send("dictate-state", { state: "listening", id: 1, at: Date.now() - 7_000 });
      for (const level of [0.2, 0.6, 0.9, 0.4, 0.7]) await s.send("dictate-level", { level });
    },
  },
  {
    name: "writing",
    reach: async (s) => {
      await s.send("dictate-state", { state: "opening", id: 1, at: Date.now() });
      await s.send("dictate-state", { state: "writing", id: 1, at: Date.now() });
    },
  },
  {
    name: "text-card",
    reach: (s) =>
      s.send("vesk://pill-card", { id: "d1", text: "Please send the budget for the spring launch to the board before Friday, with the hiring plan and the two engineers we agreed on." }),
  },
  { name: "unheard", reach: (s) => s.send("vesk://pill-trouble", { why: "unheard", device: "USB Conference Microphone (Jabra Speak 710)" }) },
  { name: "deaf", reach: (s) => s.send("vesk://pill-deaf") },
  { name: "conversation", reach: (s) => s.send("vesk://pill-hey", { state: "listening", talk: "hands_free" }) },
  { name: "conversation-confirm", reach: (s) => s.send("vesk://pill-hey", { state: "confirm", question: "Delete the meeting “Budget review” and its recording?", destroys: true }) },
  { name: "tip", reach: (s) => s.send("vesk://pill-tip", { say: "Hey Vesk", key: "Ctrl + Win" }) },
];

async function walkSmall(lang: string, accountServer: string, report: WalkReport, pictures: string): Promise<void> {
  for (const small of SMALL_PAGES) {
    const states = small.name === "pill" ? PILL_STATES : [{ name: "", reach: undefined }];
    const vesk = await Vesk.launch(process.env.VESK_AUDIT_PAGES ?? testPages, [], { viewport: { width: small.width, height: small.height } });
    try {
      let tab: Page | null = null;
      let size: { width: number; height: number } = { width: small.width, height: small.height };
      let resized: Promise<void> = Promise.resolve();
      vesk.backend
        .answer("card_subject", { id: "call-1", title: "Quarterly planning with the regional sales leads", app: "Microsoft Teams" })
        .answer("card_answer", null)
        .answer("helper_subject", { which: "input" })
        .answer("helper_close", null)
        .answer("helper_tile", null)
        .answer("pill_fresh", null)
        .answer("pill_shown", null)
        .answer("dictate_mics", { default: "Built-in Microphone", devices: ["Built-in Microphone", "USB Conference Microphone (Jabra Speak 710)"] })
        .answer(small.sizing, (args: Record<string, unknown>) => {
          // The shell sizes the window as the page asks: the card and helper only in height.
          const height = Number(args.height);
          const width = small.sizing === "pill_size" ? Number(args.width) : small.width;
          if (Number.isFinite(height) && Number.isFinite(width) && width > 0 && height > 0) {
            size = { width: Math.round(width), height: Math.round(height) };
            resized = tab?.setViewportSize(size).catch(() => {}) ?? resized;
          }
          return null;
        });
      for (const state of states) {
        const label = `${small.name}-1`;
        const view = state.name ? `${small.name} ${state.name}` : small.name;
        try {
          size = { width: small.width, height: small.height };
          tab = await vesk.open(label, small.page, { accountServer, before: `localStorage.setItem("lang", ${JSON.stringify(lang)});`, colorScheme: "light" });
          tab.setDefaultTimeout(WAIT.timeout);
          await tab.waitForLoadState("networkidle");
          if (state.reach) {
            const page = tab;
            const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            const steps: PillSteps = {
              tab: page,
              async send(event, payload = null) {
                vesk.backend.emit(event, payload, { kind: "Window", label });
                await new Promise((r) => setImmediate(r));
                await vesk.delivered(label);
                await frame();
              },
              async point(selector) {
                const box = await page.locator(selector).first().boundingBox();
                if (!box) throw new Error(`${selector} is not drawn`);
                await steps.send("vesk://pill-pointer", { x: box.x + box.width / 2, y: box.y + box.height / 2 });
                await resized;
                await frame();
              },
            };
            // The page listens before it is told anything.
            await expectListening(vesk, label);
            await state.reach(steps);
          }
          await resized;
          for (const scheme of SCHEMES) {
            await tab.emulateMedia({ colorScheme: scheme });
            await tab.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            await tab.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => null))));
            await resized;
            const name = `${view} ${size.width}×${size.height} ${lang} ${scheme}`;
            await picture(tab, join(pictures, `${view.replace(" ", "-")}-${scheme}-${lang}.png`));
            const result = await auditPage(tab, name);
            report.findings.push(...result.findings);
            report.unclassed[view] = [...new Set([...(report.unclassed[view] ?? []), ...result.unclassed.map((u) => u.element)])].sort();
          }
        } catch (error) {
          report.unreached.push(`${view} ${lang}: ${String(error).split("\n")[0]}`);
        } finally {
          await tab?.close();
          tab = null;
        }
      }
    } finally {
      await vesk.close();
    }
  }
}

/** Waits until the pill's page has put up its listeners (its tip's is the last). */
async function expectListening(vesk: Vesk, label: string): Promise<void> {
  for (let tries = 0; tries < 600; tries++) {
    if (vesk.backend.listenersOf("vesk://pill-tip").some((l) => l.label === label)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the pill never listened for its events");
}
