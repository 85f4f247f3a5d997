// The run's one Chromium, shared by every test file: started the first time a suite asks for it
// (a run of jsdom files alone starts none) and stopped when the run ends. Each Vesk takes a
// context of its own in it, so a suite pays for a new context instead of a cold browser start,
// which on a busy machine takes longer than many tests.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { chromium, type BrowserServer } from "playwright-core";
import type { TestProject } from "vitest/node";

/** Debian's Chromium, never a downloaded one. */
export const CHROMIUM_PATH = "/usr/bin/chromium";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Recordings play in tests without a click first, as they do in the desktop shell.
  "--autoplay-policy=no-user-gesture-required",
];

declare module "vitest" {
  export interface ProvidedContext {
    /** Answers a GET with the shared browser's endpoint, starting the browser on the first. */
    chromiumBroker: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  let browser: Promise<BrowserServer> | null = null;
  const broker = createServer((_req, res) => {
    // A cold start on a loaded machine takes far longer than Playwright's usual half minute.
    browser ??= chromium.launchServer({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_FLAGS, timeout: 120_000 });
    browser.then(
      (server) => res.end(server.wsEndpoint()),
      (error: unknown) => {
        // The next suite tries again; this one launches a browser of its own.
        browser = null;
        res.writeHead(503).end(String(error));
      },
    );
  });
  await new Promise<void>((resolve) => broker.listen(0, "127.0.0.1", resolve));
  project.provide("chromiumBroker", `http://127.0.0.1:${(broker.address() as AddressInfo).port}`);
  return async () => {
    broker.close();
    const started = await browser?.catch(() => null);
    await started?.close();
  };
}
