// Runs the built pages in Debian's Chromium, the way the desktop shell runs them: every window
// a page of one browser context (so storage is shared, as between the shell's windows), each
// with the fake back end installed as its transport before any page script runs.
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { FakeBackend } from "./backend";

export const webDir = join(import.meta.dirname, "..", "..");
/** The production build, as the program embeds it. */
export const productionPages = join(webDir, "dist");
/** The same pages built for tests: they take the account server's address from the harness. */
export const testPages = join(webDir, "test-dist");

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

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

/** Serves a pages folder on 127.0.0.1 with the shell's rule: path, path.html, path/index.html, index.html. */
async function servePages(root: string): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    void (async () => {
      const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^\/+/, "");
      const tries = path === "" ? ["index.html"] : [path, `${path}.html`, `${path}/index.html`, "index.html"];
      for (const candidate of tries) {
        const file = join(root, candidate);
        if (file.startsWith(root) && (await isFile(file))) {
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

export interface WindowOptions {
  /** The value the shell defines as `__VESK_DISTRIBUTION__`; left undefined when absent. */
  distribution?: unknown;
  /** The account server's address for test builds. */
  accountServer?: string;
  /** Extra script run before the page's own scripts, after the transport is installed. */
  before?: string;
  /** The system colour scheme the page sees from its first script on. */
  colorScheme?: "light" | "dark";
}

export class Vesk {
  readonly backend = new FakeBackend();
  private constructor(
    private readonly context: BrowserContext,
    private readonly server: Server,
    private readonly profile: string,
    readonly origin: string,
  ) {}

  static async launch(pages: string = testPages): Promise<Vesk> {
    const { url, server } = await servePages(pages);
    const profile = await mkdtemp(join(tmpdir(), "vesk-chromium-"));
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: CHROMIUM_FLAGS,
      userAgent: WINDOWS_USER_AGENT,
    });
    return new Vesk(context, server, profile, url);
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
    tab.on("close", () => this.backend.detach(label, send));
    await tab.goto(`${this.origin}/${page}`);
    return tab;
  }

  async close(): Promise<void> {
    await this.context.close();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
    await rm(this.profile, { recursive: true, force: true });
  }
}
