// pages_bench <pages folder> [<pages folder to compare>]
//
// Navigation to the first text of the main page and to the first drawing of the pill, in
// headless Chromium (Debian's, through the pages' playwright-core), each beside a blank page
// measured in the same run: five alternating rounds, a fresh browser context for every load.
// The time is the page's own, from the start of its navigation to the first moment the main
// page's first screen shows text, or the pill draws (at rest it shows no text). Goals: the main page's
// first screen within 10 × the blank page (or 30 % below the compared folder's), the pill's
// within 5 ×. With a second folder (the pages as they were, say) both are measured in each
// round, side by side.
import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const ROUNDS = 5;
const web = resolve(import.meta.dirname, "..", "web");
const { chromium } = await import(pathToFileURL(join(web, "node_modules", "playwright-core", "index.mjs")).href);

const folders = process.argv.slice(2).map((f) => resolve(f));
if (folders.length < 1 || folders.length > 2) {
  console.error("usage: pages_bench <pages folder> [<pages folder to compare>]");
  process.exit(2);
}

const TYPES = { ".html": "text/html", ".css": "text/css", ".webp": "image/webp", ".js": "text/javascript" };
const BLANK = '<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Vesk</title></head><body><p>Vesk</p></body></html>';

// The shell's rule for a path, over a folder; "/blank.html" is the bare peer.
async function serve(root) {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^\/+/, "");
    if (path === "blank.html") return void res.writeHead(200, { "content-type": "text/html" }).end(BLANK);
    for (const candidate of path === "" ? ["index.html"] : [path, `${path}.html`, `${path}/index.html`, "index.html"]) {
      const file = join(root, candidate);
      if (file.startsWith(root) && (await stat(file).then((s) => s.isFile(), () => false))) {
        res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
        return void res.end(await readFile(file));
      }
    }
    res.writeHead(404).end();
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { origin: `http://127.0.0.1:${server.address().port}`, server };
}

// Before any page script: a host that answers every command with null at once, as a shell with
// nothing to say would, and the watch for the first text (or, for the pill, the first drawing).
const IN_PAGE = `
  window.__VESK_IPC__ = {
    receive: null,
    postMessage(text) {
      const message = JSON.parse(text);
      if (message.kind === "invoke") {
        setTimeout(() => window.__VESK_IPC__.receive?.(JSON.stringify({ kind: "answer", id: message.id, ok: true, value: null })), 0);
      }
    },
  };
  window.__shown = null;
  const look = () => {
    if (window.__shown !== null || !document.body) return;
    const page = location.pathname.slice(location.pathname.lastIndexOf("/") + 1);
    const screen = document.querySelector("#app section.screen");
    const drawn =
      page === "pill.html" ? document.body.querySelector(".pill-root") !== null
      : page === "index.html" ? (screen?.textContent ?? "").trim() !== ""
      : document.body.textContent.trim() !== "";
    if (drawn) window.__shown = { at: performance.now(), screen: screen?.getAttribute("data-screen") ?? null };
  };
  new MutationObserver(look).observe(document, { childList: true, subtree: true, characterData: true });
  document.addEventListener("DOMContentLoaded", look);
`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  timeout: 120_000,
});

async function measure(url) {
  const context = await browser.newContext();
  try {
    await context.addInitScript(IN_PAGE);
    const page = await context.newPage();
    await page.goto(url, { waitUntil: "commit", timeout: 60_000 });
    await page.waitForFunction(() => window.__shown !== null, null, { timeout: 60_000, polling: 10 });
    return await page.evaluate(() => window.__shown);
  } finally {
    await context.close();
  }
}

const served = await Promise.all(folders.map(serve));
const names = folders.length === 2 ? ["these pages", "compared"] : ["these pages"];
const times = { blank: [] };
const screens = {};
for (const name of names) for (const page of ["main", "pill"]) times[`${page} (${name})`] = [];

for (let round = 0; round < ROUNDS; round++) {
  // Each round alternates which folder goes first, so neither always meets a warmer machine.
  const order = round % 2 === 0 ? served.map((s, i) => [s, names[i]]) : served.map((s, i) => [s, names[i]]).reverse();
  times.blank.push((await measure(`${served[0].origin}/blank.html`)).at);
  for (const [{ origin }, name] of order) {
    for (const [page, path] of [["main", "index.html"], ["pill", "pill.html"]]) {
      const shown = await measure(`${origin}/${path}`);
      times[`${page} (${name})`].push(shown.at);
      screens[`${page} (${name})`] = shown.screen;
    }
  }
}

await browser.close();
for (const { server } of served) server.close();

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const blank = median(times.blank);
console.log(`pages_bench: navigation to the first text, median of ${ROUNDS} alternating rounds, fresh context each`);
for (const [what, list] of Object.entries(times)) {
  const m = median(list);
  const screen = screens[what] ? `, screen "${screens[what]}"` : "";
  console.log(`  ${what.padEnd(22)} ${m.toFixed(1).padStart(7)} ms  (${(m / blank).toFixed(1)} × blank${screen}; ${list.map((t) => t.toFixed(0)).join(" ")})`);
}
const main = median(times["main (these pages)"]);
const pill = median(times["pill (these pages)"]);
const verdict = (ok) => (ok ? "met" : "MISSED");
if (folders.length === 2) {
  const before = median(times["main (compared)"]);
  const pillBefore = median(times["pill (compared)"]);
  console.log(`  main: ${(100 * (1 - main / before)).toFixed(0)} % below the compared pages; pill: ${(100 * (1 - pill / pillBefore)).toFixed(0)} % below`);
  console.log(`goal main <= 10 × blank or 30 % below the compared pages: ${verdict(main <= 10 * blank || main <= 0.7 * before)}`);
} else {
  console.log(`goal main <= 10 × blank: ${verdict(main <= 10 * blank)}`);
}
console.log(`goal pill <= 5 × blank: ${verdict(pill <= 5 * blank)}`);
