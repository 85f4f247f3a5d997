// Every environment variable the program and its scripts read is in the README's table: the
// program's own (each `getenv` or `environment_value` of the C++, whether it names the variable, a
// constant that holds it, or a parameter fed by a list or a helper of literal names), and the
// scripts' VESK_ ones.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const root = join(import.meta.dirname, "..", "..");
const PROGRAM_FOLDERS = ["common", "platform", "src", "capture", "transfer"];

function files(folder: string, keep: (name: string) => boolean): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return files(path, keep);
    return keep(name) ? [path] : [];
  });
}

const cpp = PROGRAM_FOLDERS.flatMap((f) => files(join(root, f), (n) => /\.(cpp|h)$/.test(n))).map((path) => readFileSync(path, "utf8"));

/** The names the C++ reads with getenv or the file layer's environment_value. */
export function programVariables(sources: string[]): Set<string> {
  const constants = new Map<string, string>();
  for (const text of sources) {
    for (const m of text.matchAll(/\b(k\w+Variable)\s*=\s*"([A-Z][A-Z0-9_]*)"/g)) constants.set(m[1]!, m[2]!);
  }
  const names = new Set<string>();
  for (const text of sources) {
    const calls = [...text.matchAll(/(?:getenv|environment_value)\(\s*([^)]*?)\s*\)/g)].map((m) => m[1]!);
    for (const argument of calls) {
      const literal = /^"([A-Z][A-Z0-9_]*)"$/.exec(argument);
      const constant = constants.get(argument.split("::").at(-1)!);
      if (literal) names.add(literal[1]!);
      else if (constant) names.add(constant);
      else {
        // A parameter: the names the file hands it, as a call's one literal argument or a list.
        for (const m of text.matchAll(/\(\s*"([A-Z][A-Z0-9_]{2,})"\s*\)/g)) names.add(m[1]!);
        for (const m of text.matchAll(/\(\s*(?:\w+::)*(k\w+Variable)\s*\)/g)) if (constants.has(m[1]!)) names.add(constants.get(m[1]!)!);
        for (const m of text.matchAll(/:\s*\{([^}]*)\}\s*\)/g)) for (const l of m[1]!.matchAll(/"([A-Z][A-Z0-9_]{2,})"/g)) names.add(l[1]!);
      }
    }
  }
  return names;
}

/** The VESK_ variables the shell scripts read (the program's browser opener among them). */
function scriptVariables(): Set<string> {
  const names = new Set<string>();
  for (const path of files(join(root, "scripts"), () => true)) {
    const text = readFileSync(path, "utf8");
    if (!/^#!.*\b(sh|bash)\b/.test(text)) continue;
    for (const m of text.matchAll(/\$\{?(VESK_[A-Z0-9_]+)/g)) names.add(m[1]!);
  }
  return names;
}

/** The variables the README's table names: each `NAME` in the first cell of a table row. */
function tableVariables(): Set<string> {
  const readme = readFileSync(join(root, "README.md"), "utf8");
  const names = new Set<string>();
  for (const line of readme.split("\n")) {
    const first = /^\|([^|]*)\|/.exec(line)?.[1] ?? "";
    for (const m of first.matchAll(/`([A-Z][A-Z0-9_]*)`/g)) names.add(m[1]!);
  }
  return names;
}

describe("the README's table of environment variables", () => {
  it("finds the program's variables however getenv is handed them", () => {
    const found = programVariables([
      'inline constexpr const char* kThingVariable = "VESK_THING";',
      'auto a = std::getenv("VESK_PLAIN"); auto b = std::getenv(ns::kThingVariable);',
      'if (auto own = environment_value("VESK_WIDE")) use(*own);',
      'for (const char* name : {"ONE_DISPLAY", "TWO_DISPLAY"}) { const char* v = std::getenv(name); }',
      'inline constexpr const char* kOtherVariable = "VESK_OTHER";',
      'auto set = [](const char* name) { return std::getenv(name); }; set("XDG_SOMETHING"); set(kOtherVariable);',
    ]);
    expect([...found].sort()).toEqual(["ONE_DISPLAY", "TWO_DISPLAY", "VESK_OTHER", "VESK_PLAIN", "VESK_THING", "VESK_WIDE", "XDG_SOMETHING"]);
  });

  it("holds every variable the program and the scripts read", () => {
    const read = new Set([...programVariables(cpp), ...scriptVariables()]);
    // The program's own are there to be found: a change in how they are read must not hide them.
    for (const known of ["VESK_DATA_DIR", "VESK_SIM_AUDIO", "VESK_DRIVE", "VESK_EVENT_LOG", "XDG_RUNTIME_DIR", "DISPLAY", "VESK_BROWSER", "VESK_API"]) {
      expect(read).toContain(known);
    }
    const table = tableVariables();
    expect([...read].filter((name) => !table.has(name)).sort()).toEqual([]);
  });
});
