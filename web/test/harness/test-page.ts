// Builds test pages of our own (web/test/pages/<name>.ts: the main page's start plus the wiring a
// feature's row will add) as the test build builds the page set, into a temporary folder.
import { readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build, type Plugin } from "vite";
import { webDir } from "./browser";

export interface BuiltPages {
  dir: string;
  remove(): Promise<void>;
}

const APP_ENTRY = '<script type="module" src="/main/app.ts"></script>';

/**
 * Each test page is the main page (web/index.html) with its own script in place of the app's,
 * made when built, so the page's markup and styles are the main page's however that changes.
 */
function mainPageCopies(pages: ReadonlyMap<string, string>): Plugin {
  return {
    name: "vesk-test-page-copies",
    enforce: "pre",
    resolveId: (source) => (pages.has(source) ? source : null),
    load(id) {
      const name = pages.get(id);
      if (name === undefined) return null;
      const html = readFileSync(join(webDir, "index.html"), "utf8");
      if (!html.includes(APP_ENTRY)) throw new Error(`web/index.html no longer loads its script as ${APP_ENTRY}`);
      return html.replace(APP_ENTRY, `<script type="module" src="./${name}.ts"></script>`);
    },
  };
}

/** Builds the page set with `names` (entries of web/test/pages, without ".ts") added, at test/pages/<name>.html. */
export async function buildTestPages(...names: string[]): Promise<BuiltPages> {
  const dir = await mkdtemp(join(tmpdir(), "vesk-test-pages-"));
  const pages = new Map(names.map((name) => [join(webDir, "test", "pages", `${name}.html`), name]));
  const input = Object.fromEntries([...pages].map(([path, name]) => [name, path]));
  // A "-main" page is the main page with its own script; any other page is its own file.
  const copies = new Map([...pages].filter(([, name]) => name.endsWith("-main")));
  await build({
    configFile: join(webDir, "vite.config.ts"),
    mode: "test",
    logLevel: "warn",
    plugins: [mainPageCopies(copies)],
    build: { outDir: dir, emptyOutDir: true, rollupOptions: { input } },
  });
  return { dir, remove: () => rm(dir, { recursive: true, force: true }) };
}
