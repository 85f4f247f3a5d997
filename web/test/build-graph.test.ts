// Reads the built pages in web/dist and checks them against the page set: which scripts each
// page preloads, which chunks each chunk imports, and how every asset is named.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { init, parse } from "es-module-lexer";
import { beforeAll, describe, expect, it } from "vitest";
import { LANGUAGE_CODES } from "../core/strings/codes";
import { builtTable } from "../core/strings/written";

const dist = join(import.meta.dirname, "..", "dist");
const NAME = /^\/assets\/([a-z-]+?)-[A-Za-z0-9_-]{8}\.(js|css|webp)$/;

const pages = [
  { page: "index.html", entry: "main", preloads: ["core", "event", "trigger-key", "distribution", "offers"], style: "main" },
  { page: "pill.html", entry: "pill", preloads: ["core", "event", "trigger-key"], style: "pill" },
  { page: "card.html", entry: "card", preloads: ["core", "distribution", "offers"], style: "card" },
  { page: "helper.html", entry: "helper", preloads: ["core", "event", "distribution"], style: "helper" },
];

// Each language's table and its announcement clip: chunks of their own, loaded on demand.
const tables = LANGUAGE_CODES.map((code) => `lang-${code}`);
const clips = LANGUAGE_CODES.map((code) => `aloud-${code}`);

const staticImports: Record<string, string[]> = {
  main: ["core", "distribution", "event", "offers", "trigger-key"],
  pill: ["core", "event", "trigger-key"],
  card: ["core", "distribution", "offers"],
  helper: ["core", "distribution", "event"],
  "trigger-key": ["core", "event"],
  event: ["core"],
  core: [],
  distribution: [],
  offers: [],
  bundle: [],
  snowball: [],
  ...Object.fromEntries([...tables, ...clips].map((chunk) => [chunk, []])),
};

function stem(path: string): string {
  const m = NAME.exec(path);
  if (!m?.[1]) throw new Error(`not an asset name: ${path}`);
  return m[1];
}

function attrs(html: string, pattern: RegExp): string[] {
  return [...html.matchAll(pattern)].map((m) => m[1] ?? "");
}

type Script = { stem: string; static: string[]; dynamic: string[] };
const scripts = new Map<string, Script>();

beforeAll(async () => {
  await init;
  for (const file of readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js"))) {
    const [imports] = parse(readFileSync(join(dist, "assets", file), "utf8"));
    const named = (specifier: string) => stem(`/assets/${specifier.replace(/^\.\//, "")}`);
    const of = (kinds: string[]) =>
      imports.flatMap((i) => (kinds.includes(i.type) ? [named(i.specifier ?? "?")] : [])).sort();
    scripts.set(stem(`/assets/${file}`), {
      stem: stem(`/assets/${file}`),
      static: of(["static", "reexport-star"]),
      dynamic: of(["dynamic"]),
    });
  }
});

describe("the built page set", () => {
  it.each(pages)("$page loads $entry, preloads exactly its chunks and links its style sheet", ({ page, entry, preloads, style }) => {
    const html = readFileSync(join(dist, page), "utf8");
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>Vesk<\/title>/);
    const modules = attrs(html, /<script type="module" crossorigin src="([^"]+)"><\/script>/g);
    expect(modules.map(stem)).toEqual([entry]);
    expect(attrs(html, /<link rel="modulepreload" crossorigin href="([^"]+)">/g).map(stem)).toEqual(preloads);
    expect(attrs(html, /<link rel="stylesheet"[^>]* href="([^"]+)">/g).map(stem)).toEqual([style]);
    expect(html.match(/<script/g)).toHaveLength(1);
  });

  it("gives the main page a body of the title-bar strip and then #app, and the others an empty body", () => {
    const body = (page: string) => /<body>([\s\S]*)<\/body>/.exec(readFileSync(join(dist, page), "utf8"))?.[1]?.trim();
    expect(body("index.html")).toBe('<div class="titlebar" data-vesk-drag-region></div><main id="app"></main>');
    for (const page of ["pill.html", "card.html", "helper.html"]) expect(body(page)).toBe("");
  });

  it("holds the ten scripts and the chunks loaded on demand, each importing exactly its chunks", () => {
    expect([...scripts.keys()].sort()).toEqual(Object.keys(staticImports).sort());
    for (const [name, expected] of Object.entries(staticImports)) {
      expect({ name, imports: scripts.get(name)?.static }).toEqual({ name, imports: [...expected].sort() });
    }
  });

  it("loads a language's table from core, and the calling kit, the stemmers and the clips from the main script, on demand", () => {
    const dynamic: Record<string, string[]> = { core: tables, main: ["bundle", "snowball", ...clips] };
    for (const script of scripts.values()) {
      expect({ script: script.stem, dynamic: script.dynamic }).toEqual({ script: script.stem, dynamic: [...(dynamic[script.stem] ?? [])].sort() });
    }
  });

  it("keeps every language's texts out of core and main, each in its own table's chunk", () => {
    const text = (name: string) => readFileSync(join(dist, "assets", readdirSync(join(dist, "assets")).find((f) => stem(`/assets/${f}`) === name)!), "utf8");
    const core = text("core");
    const main = text("main");
    for (const code of LANGUAGE_CODES) {
      const said = JSON.stringify(builtTable(code).strings.appWhat).slice(1, -1);
      expect({ code, inCore: core.includes(said), inMain: main.includes(said), inOwn: text(`lang-${code}`).includes(said) }).toEqual({
        code,
        inCore: false,
        inMain: false,
        inOwn: true,
      });
    }
  });

  it("carries Serbian in Latin letters as made when built: no Cyrillic letter in its chunk", () => {
    expect(scripts.get("lang-sr-latn")?.static).toEqual([]);
    const file = readdirSync(join(dist, "assets")).find((f) => stem(`/assets/${f}`) === "lang-sr-latn")!;
    expect(readFileSync(join(dist, "assets", file), "utf8").match(/[\u0400-\u04FF]+/g)).toBeNull();
  });

  it("names every asset <stem>-<8 characters>.<ext> under /assets/", () => {
    const files = readdirSync(join(dist, "assets"));
    for (const file of files) expect(`/assets/${file}`).toMatch(NAME);
    expect(files.filter((f) => f.endsWith(".css")).map((f) => stem(`/assets/${f}`)).sort()).toEqual(["card", "helper", "main", "pill"]);
    expect(readdirSync(dist).filter((f) => f.endsWith(".html")).sort()).toEqual(["card.html", "helper.html", "index.html", "pill.html"]);
  });

  it("holds the 73 entries of the asset table, the ten illustrations among them as files", () => {
    const files = readdirSync(join(dist, "assets"));
    const pagesAndAssets = readdirSync(dist).filter((f) => f.endsWith(".html")).length + files.length;
    expect(pagesAndAssets).toBe(73);
    expect(files.filter((f) => f.endsWith(".webp")).map((f) => stem(`/assets/${f}`)).sort()).toEqual(
      ["cal", "cal-light", "desk", "desk-light", "dict-android", "dict-iphone", "mcp", "mcp-light", "sum", "sum-light"],
    );
  });

  it("carries no test-only address override", () => {
    for (const file of readdirSync(join(dist, "assets"))) {
      expect(readFileSync(join(dist, "assets", file), "utf8")).not.toContain("__VESK_TEST_API__");
    }
  });
});
