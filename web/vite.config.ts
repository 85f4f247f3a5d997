import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import { ICON_NAMES } from "./trigger-key/icon-names.ts";

const here = import.meta.dirname;

// The shared chunks, by folder. Each page's entry names the chunks it stands on by importing
// their index modules; those modules are kept whole, so a chunk and its place in every page's
// preload list do not depend on which of its exports a page happens to use yet.
const chunks = ["core", "distribution", "offers", "event", "trigger-key"] as const;
const declared = [...chunks.map((c) => resolve(here, c, "index.ts")), resolve(here, "main", "calls-kit.ts")];

function keepDeclaredChunks(): Plugin {
  return {
    name: "vesk-keep-declared-chunks",
    transform(code, id) {
      if (declared.includes(id)) return { code, moduleSideEffects: "no-treeshake" };
      return null;
    },
  };
}

// The icon table: the drawing elements of the icons the pages use, taken from the icon set's own
// node data when the pages are built. The module's id sits in trigger-key, so it lands in that
// chunk with the code that draws it.
function iconTable(): Plugin {
  const id = "virtual:icon-table";
  const resolved = "\0" + resolve(here, "trigger-key", "icon-table.js");
  return {
    name: "vesk-icon-table",
    resolveId: (source) => (source === id ? resolved : null),
    load(loading) {
      if (loading !== resolved) return null;
      const file = resolve(here, "node_modules", "lucide-static", "icon-nodes.json");
      const nodes = JSON.parse(readFileSync(file, "utf8")) as Record<string, [string, Record<string, string>][]>;
      const table: Record<string, [string, Record<string, string>][]> = {};
      for (const name of ICON_NAMES) {
        const drawing = nodes[name];
        if (!drawing?.length) throw new Error(`the icon set has no icon "${name}"`);
        table[name] = drawing.map(([tag, attributes]) => [tag, attributes]);
      }
      return `export default ${JSON.stringify(table)};`;
    },
  };
}

const inFolder = (folder: string) => new RegExp(`[\\\\/]web[\\\\/]${folder}[\\\\/]`);

export default defineConfig(({ mode }) => ({
  root: here,
  base: "/",
  define: {
    __VESK_API__: JSON.stringify(process.env.VESK_API ?? ""),
    __VESK_TEST_BUILD__: JSON.stringify(mode === "test"),
  },
  plugins: [keepDeclaredChunks(), iconTable()],
  build: {
    outDir: process.env.VESK_PAGES_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    minify: true,
    // The illustrations stay files of their own, entries of the asset table, however small:
    // the two the sheets carry inline are written as data addresses in the tokens already.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        pill: resolve(here, "pill.html"),
        card: resolve(here, "card.html"),
        helper: resolve(here, "helper.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
        codeSplitting: {
          groups: [
            { name: "core", test: inFolder("core"), priority: 60 },
            { name: "distribution", test: inFolder("distribution"), priority: 50 },
            { name: "offers", test: inFolder("offers"), priority: 40 },
            { name: "event", test: inFolder("event"), priority: 30 },
            { name: "trigger-key", test: inFolder("trigger-key"), priority: 20 },
            { name: "bundle", test: /[\\/](node_modules|bundle)[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  test: {
    include: ["test/**/*.test.ts"],
    testTimeout: 20000,
    hookTimeout: 30000,
  },
}));
