// The screen audit looks at the test build; what it sees holds for the program only when both
// builds carry the same style sheets, byte for byte, each linked by the same page.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { productionPages, testPages } from "./harness/browser";
import { literalColours } from "./audit/audit";
import { webDir } from "./harness/browser";

const sheetsOf = (root: string) => readdirSync(join(root, "assets")).filter((f) => f.endsWith(".css")).sort();
const linksOf = (root: string, page: string) => [...readFileSync(join(root, page), "utf8").matchAll(/<link rel="stylesheet"[^>]*href="([^"]+)"/g)].map((m) => m[1]);

describe("the style sheets of the builds", () => {
  it("are the same files in the test build as in the production build", () => {
    const sheets = sheetsOf(productionPages);
    expect(sheets.map((s) => s.replace(/-[\w-]{8}\.css$/, ""))).toEqual(["card", "helper", "main", "pill"]);
    expect(sheetsOf(testPages)).toEqual(sheets);
    for (const sheet of sheets) {
      expect(readFileSync(join(testPages, "assets", sheet)).equals(readFileSync(join(productionPages, "assets", sheet))), sheet).toBe(true);
    }
    for (const page of ["index.html", "card.html", "helper.html", "pill.html"]) expect(linksOf(testPages, page), page).toEqual(linksOf(productionPages, page));
  });

  it("write no colour outright outside the token definitions", () => {
    const files = ["styles/tokens.css", "styles/base.css", "styles/kit.css", "main/main.css", "card/card.css", "helper/helper.css", "pill/pill.css"];
    const found = files.flatMap((file) => literalColours(file, readFileSync(join(webDir, file), "utf8")));
    expect(found.map((c) => `${c.file}:${c.line}: ${c.text}`)).toEqual([]);
  });
});
