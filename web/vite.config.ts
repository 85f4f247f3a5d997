import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import { isLanguageCode } from "./core/strings/codes.ts";
import { builtTable } from "./core/strings/written.ts";
import { ICON_NAMES } from "./trigger-key/icon-names.ts";
import { TEST_BUILD_ID, TEST_MICROSOFT_APP_ID, TEST_POSTHOG_KEY } from "./test/harness/test-build.ts";

const here = import.meta.dirname;
const version = (JSON.parse(readFileSync(resolve(here, "package.json"), "utf8")) as { version: string }).version;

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

// The language tables: each a chunk of its own holding its table as data, so a page fetches and
// parses one language, not 22. Serbian in Latin letters is made here, once, from the Serbian.
const LANGUAGE = "vesk-language:";

export function languageTables(): Plugin {
  return {
    name: "vesk-language-tables",
    resolveId: (source) => (source.startsWith(LANGUAGE) ? `\0${source}` : null),
    load(id) {
      if (!id.startsWith(`\0${LANGUAGE}`)) return null;
      const code = id.slice(LANGUAGE.length + 1);
      if (!isLanguageCode(code)) throw new Error(`no language "${code}"`);
      // A JSON text parses faster than the same object written as script.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(builtTable(code)))});`;
    },
  };
}

// The recording announcement's clips: each language's a chunk of its own, the MP3 as base64
// text, loaded by the screens that announce rather than with every main page.
const ALOUD = "vesk-aloud:";

export function aloudClips(): Plugin {
  return {
    name: "vesk-aloud-clips",
    resolveId: (source) => (source.startsWith(ALOUD) ? `\0${source}` : null),
    load(id) {
      if (!id.startsWith(`\0${ALOUD}`)) return null;
      const code = id.slice(ALOUD.length + 1);
      if (!isLanguageCode(code)) throw new Error(`no language "${code}"`);
      const file = resolve(here, "main", "account", "aloud", `${code}.mp3`);
      this.addWatchFile(file);
      return `export default ${JSON.stringify(readFileSync(file).toString("base64"))};`;
    },
  };
}

const languageChunk = (id: string): string | null => {
  if (id.startsWith(`\0${LANGUAGE}`)) return `lang-${id.slice(LANGUAGE.length + 1)}`;
  if (id.startsWith(`\0${ALOUD}`)) return `aloud-${id.slice(ALOUD.length + 1)}`;
  return null;
};

const inFolder = (folder: string) => new RegExp(`[\\\\/]web[\\\\/]${folder}[\\\\/]`);

export default defineConfig(({ mode }) => ({
  root: here,
  base: "/",
  define: {
    __VESK_API__: JSON.stringify(process.env.VESK_API ?? ""),
    __VESK_TEST_BUILD__: JSON.stringify(mode === "test"),
    // The analytics key and the build identifier are build settings; without VESK_BUILD the
    // identifier is the bare version, which counts as a development build.
    __VESK_POSTHOG_KEY__: JSON.stringify(mode === "test" ? TEST_POSTHOG_KEY : (process.env.VESK_POSTHOG_KEY || "")),
    __VESK_BUILD__: JSON.stringify(mode === "test" ? TEST_BUILD_ID : (process.env.VESK_BUILD || version)),
    __VESK_SITE_HOST__: JSON.stringify(process.env.VESK_SITE_HOST || "vesk.io"),
    // Where the dictation videos and their stills live; empty: the maker's site's "/videos".
    __VESK_VIDEO_BASE__: JSON.stringify(process.env.VESK_VIDEO_BASE || ""),
    __VESK_SUPPORT__: JSON.stringify(process.env.VESK_SUPPORT || "support@vesk.io"),
    // The outside assistants' addresses, the maker's connect pages and its MCP server; a setting
    // left unset takes the address written beside the assistants.
    __VESK_ASSISTANTS__: JSON.stringify({
      didireChat: process.env.VESK_DIDIRE_CHAT,
      didireDirectory: process.env.VESK_DIDIRE_DIRECTORY,
      chatgptChat: process.env.VESK_CHATGPT_CHAT,
      chatgptPlugins: process.env.VESK_CHATGPT_PLUGINS,
      grokSite: process.env.VESK_GROK_SITE,
      connect: process.env.VESK_ASSISTANT_CONNECT,
      guide: process.env.VESK_ASSISTANT_GUIDE,
      mcp: process.env.VESK_MCP,
    }),
    // The service's Microsoft application id, which an administrator's consent link names;
    // without it no such link is offered.
    __VESK_MICROSOFT_APP_ID__: JSON.stringify(mode === "test" ? TEST_MICROSOFT_APP_ID : (process.env.VESK_MICROSOFT_APP_ID || "")),
  },
  plugins: [keepDeclaredChunks(), iconTable(), languageTables(), aloudClips()],
  // No telephony service answers here: the test build's calling kit is our fake with the kit's surface.
  resolve: mode === "test" ? { alias: { "@telnyx/webrtc": resolve(here, "test", "pages", "fake-telnyx.ts") } } : {},
  build: {
    outDir: process.env.VESK_PAGES_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    minify: true,
    // The illustrations stay files of their own, entries of the asset table, however small:
    // the two the sheets carry inline are written as data addresses in the tokens already.
    assetsInlineLimit: 0,
    // The pages come from the program's own asset table, never over a network: a big chunk
    // costs nothing worth a warning.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        pill: resolve(here, "pill.html"),
        card: resolve(here, "card.html"),
        helper: resolve(here, "helper.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        // A language's table and its clip are each a chunk loaded on demand, named for the language.
        chunkFileNames: (chunk) => `assets/${(chunk.facadeModuleId && languageChunk(chunk.facadeModuleId)) ?? "[name]"}-[hash:8].js`,
        assetFileNames: "assets/[name]-[hash:8][extname]",
        // What loads on demand is the chunk of its own dynamic import: the calling kit (bundle),
        // the search's stemmers (snowball), and each language's table and clip.
        codeSplitting: {
          groups: [
            { name: "core", test: inFolder("core"), priority: 60 },
            { name: "distribution", test: inFolder("distribution"), priority: 50 },
            { name: "offers", test: inFolder("offers"), priority: 40 },
            { name: "event", test: inFolder("event"), priority: 30 },
            { name: "trigger-key", test: inFolder("trigger-key"), priority: 20 },
          ],
        },
      },
    },
  },
  test: {
    include: ["test/**/*.test.ts"],
    globalSetup: ["test/harness/chromium-broker.ts"],
    // A test's time bound only catches a hang: a Chromium walk on a loaded two-core machine takes
    // minutes, not the twenty seconds it takes alone. It is longer than one wait's, so a hung wait
    // names what it awaited; no file sets a shorter one.
    testTimeout: 300000,
    hookTimeout: 300000,
    // A poll waits for what it polls: on a busy machine a page's answer takes seconds, not one.
    expect: { poll: { timeout: 60000 } },
  },
}));
