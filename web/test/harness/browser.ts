// Runs the built pages in Debian's Chromium, the way the desktop shell runs them: every window
// a page of one browser context (so storage is shared, as between the shell's windows), each
// with the fake back end installed as its transport before any page script runs.
import { mkdir, mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";
import { FakeBackend } from "./backend";
import { CHROMIUM_FLAGS, CHROMIUM_PATH } from "./chromium-broker";

export const webDir = join(import.meta.dirname, "..", "..");
/** The production build, as the program embeds it. */
export const productionPages = join(webDir, "dist");
/** The same pages built for tests: they take the account server's address from the harness. */
export const testPages = join(webDir, "test-dist");

/** Where `shot` saves its pictures (ignored by git). */
export const artifactsDir = join(webDir, "test-artifacts");

export interface LaunchOptions {
  /** The window's inner size; Playwright's 1280 × 720 otherwise. */
  viewport?: { width: number; height: number };
  /** Touch input emulated: touch events arrive and the pointer is coarse. */
  touch?: boolean;
  /** `navigator.webdriver` reads false, so media plays as for a person. */
  notWebdriver?: boolean;
  /**
   * Installs the page clock before any page loads, paused at this time (ms or ISO text):
   * time moves only when the test runs it (`page.clock.runFor`, `resume`).
   */
  clock?: number | string;
}

/** A signed-in account as the page's session store keeps it in `vesk.session`. */
export interface SignInAccount {
  token: string;
  user: { id: string; [field: string]: unknown };
}

/** Stores `account` as the page's session and reloads, so the page starts signed in. */
export async function signIn(page: Page, account: SignInAccount): Promise<void> {
  await page.evaluate((text) => localStorage.setItem("vesk.session", text), JSON.stringify({ token: account.token, user: account.user }));
  await page.reload();
}

/** Saves a PNG of the page as `web/test-artifacts/<name>.png`; answers its path. */
export async function shot(page: Page, name: string): Promise<string> {
  await mkdir(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name.replace(/[^A-Za-z0-9._-]/g, "_")}.png`);
  await page.screenshot({ path, type: "png" });
  return path;
}

export const WINDOWS_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".css": "text/css",
  ".webp": "image/webp",
  ".js": "text/javascript",
};

async function isFile(path: string): Promise<boolean> {
  return stat(path).then((s) => s.isFile(), () => false);
}

/**
 * Serves a pages folder on 127.0.0.1 with the shell's rule: path, path.html, path/index.html,
 * index.html; `served` gets the name of each file answered, as the asset table names it.
 */
async function servePages(root: string, served: string[]): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    void (async () => {
      const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^\/+/, "");
      const tries = path === "" ? ["index.html"] : [path, `${path}.html`, `${path}/index.html`, "index.html"];
      for (const candidate of tries) {
        const file = join(root, candidate);
        if (file.startsWith(root) && (await isFile(file))) {
          served.push(`/${candidate}`);
          res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
          res.end(await readFile(file));
          return;
        }
      }
      res.writeHead(404).end();
    })();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, server };
}

/** The run's shared browser (see chromium-broker.ts), or null where the run has none. */
async function sharedBrowser(): Promise<Browser | null> {
  const broker = inject("chromiumBroker");
  if (!broker) return null;
  const answer = await fetch(broker).catch(() => null);
  if (!answer?.ok) return null;
  return chromium.connect(await answer.text());
}

/**
 * A browser for suites that make their own contexts: the run's shared one, else one of the
 * suite's own. Closing it closes the suite's contexts, and the shared browser stays.
 */
export async function chromiumBrowser(): Promise<Browser> {
  return (await sharedBrowser()) ?? chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_FLAGS, timeout: 120_000 });
}

export interface WindowOptions {
  /** The value the shell defines as `__VESK_DISTRIBUTION__`; left undefined when absent. */
  distribution?: unknown;
  /** The account server's address for test builds. */
  accountServer?: string;
  /** Extra script run before the page's own scripts, after the transport is installed. */
  before?: string;
  /** The system colour scheme the page sees from its first script on. */
  colorScheme?: "light" | "dark";
  /** The window's size from its first script on, in place of the one it was launched with. */
  viewport?: { width: number; height: number };
}

export class Vesk {
  readonly backend = new FakeBackend();
  /** Each window's queue of host messages still on their way into its page. */
  private readonly deliveries = new Map<string, () => Promise<void>>();
  private constructor(
    private readonly context: BrowserContext,
    private readonly server: Server,
    /** The shared browser this Vesk's context is in; null: the context's own browser. */
    private readonly browser: Browser | null,
    /** The own browser's profile folder. */
    private readonly profile: string | null,
    readonly origin: string,
    /** The name of every file the pages were answered with, in order ("/index.html", "/assets/…"). */
    readonly served: string[],
  ) {}

  /**
   * A fresh context of the run's shared browser; `flags` (added to the browser's command line: a
   * fake camera, say) and `notWebdriver` need a browser of their own, started cold.
   */
  static async launch(pages: string = testPages, flags: string[] = [], options: LaunchOptions = {}): Promise<Vesk> {
    const served: string[] = [];
    const { url, server } = await servePages(pages, served);
    const look = {
      userAgent: WINDOWS_USER_AGENT,
      ...(options.viewport ? { viewport: options.viewport } : {}),
      ...(options.touch ? { hasTouch: true } : {}),
    };
    const browser = flags.length === 0 && !options.notWebdriver ? await sharedBrowser() : null;
    const profile = browser ? null : await mkdtemp(join(tmpdir(), "vesk-chromium-"));
    const context = browser
      ? await browser.newContext(look)
      : await chromium.launchPersistentContext(profile!, {
          executablePath: CHROMIUM_PATH,
          headless: true,
          timeout: 120_000,
          args: [...CHROMIUM_FLAGS, ...(options.notWebdriver ? ["--disable-blink-features=AutomationControlled"] : []), ...flags],
          ...look,
        });
    // A wait for a page's state only catches a hang: on a loaded machine a step takes seconds.
    context.setDefaultTimeout(60_000);
    if (options.notWebdriver) {
      await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "webdriver", { get: () => false, configurable: true }));
    }
    if (options.clock !== undefined) {
      // The installed clock runs until paused, and a pause may only move it forward: it starts a
      // minute early so the pause lands on the asked time however slow the machine is.
      const at = typeof options.clock === "number" ? options.clock : Date.parse(options.clock);
      await context.clock.install({ time: at - 60_000 });
      await context.clock.pauseAt(at);
    }
    return new Vesk(context, server, browser, profile, url, served);
  }

  /** Resolves once every host message sent to the window so far has reached its page. */
  async delivered(label: string): Promise<void> {
    await this.deliveries.get(label)?.();
  }

  /** Opens `page` ("index.html", "pill.html", ...) as the window labelled `label`. */
  async open(label: string, page: string, options: WindowOptions = {}): Promise<Page> {
    const tab = await this.context.newPage();
    let queue = Promise.resolve();
    const send = (text: string) => {
      queue = queue.then(() =>
        tab
          .evaluate((t) => window.__VESK_IPC__?.receive?.(t), text)
          .catch(() => {}),
      );
    };
    this.backend.attach(label, send);
    this.deliveries.set(label, () => queue);
    await tab.exposeBinding("__veskHostPost", (_source, text: string) => this.backend.receive(label, text));
    const setup = {
      distribution: options.distribution,
      hasDistribution: "distribution" in options,
      accountServer: options.accountServer,
    };
    await tab.addInitScript((s: typeof setup) => {
      const w = window as unknown as Record<string, unknown>;
      w.__VESK_IPC__ = {
        postMessage: (text: string) => void (w.__veskHostPost as (t: string) => Promise<void>)(text),
        receive: null,
      };
      if (s.hasDistribution) w.__VESK_DISTRIBUTION__ = s.distribution;
      if (s.accountServer !== undefined) w.__VESK_TEST_API__ = s.accountServer;
    }, setup);
    if (options.before) await tab.addInitScript(options.before);
    if (options.colorScheme) await tab.emulateMedia({ colorScheme: options.colorScheme });
    if (options.viewport) await tab.setViewportSize(options.viewport);
    tab.on("close", () => this.backend.detach(label, send));
    await tab.goto(`${this.origin}/${page}`);
    return tab;
  }

  async close(): Promise<void> {
    await this.context.close();
    // Only the connection: the shared browser serves the run's other suites.
    await this.browser?.close();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
    if (this.profile) await rm(this.profile, { recursive: true, force: true });
  }
}
