import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";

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

const inFolder = (folder: string) => new RegExp(`[\\\\/]web[\\\\/]${folder}[\\\\/]`);

export default defineConfig(({ mode }) => ({
  root: here,
  base: "/",
  define: {
    __VESK_API__: JSON.stringify(process.env.VESK_API ?? ""),
    __VESK_TEST_BUILD__: JSON.stringify(mode === "test"),
  },
  plugins: [keepDeclaredChunks()],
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
