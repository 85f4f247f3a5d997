// The Chromium side of the screen audit: puts screen-audit.js into a page, hovers the rows it
// marks, and gathers its findings; and the static check of the style sheets' colours.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";

export const AUDIT_SCRIPT = readFileSync(join(import.meta.dirname, "screen-audit.js"), "utf8");

/**
 * Controls that keep the system's look on purpose, each with its reason. The desktop smoke test
 * reads this list from here too (see tests/web/smoke/screens_smoke.cpp).
 */
export const SYSTEM_LOOK: readonly { selector: string; why: string }[] = JSON.parse(
  readFileSync(join(import.meta.dirname, "system-look.json"), "utf8"),
);

export interface Finding {
  rule: "unstyled" | "overflow" | "clipped" | "covered" | "contrast";
  screen: string;
  element: string;
  detail: string;
}

export interface AuditResult {
  findings: Finding[];
  unclassed: { screen: string; element: string }[];
}

interface PageAnswer extends AuditResult {
  hoverRows: { index: number; selector: string; element: string }[];
}

/** Runs every page rule on what `page` shows now, hovering each row that hides its controls. */
export async function auditPage(page: Page, screen: string): Promise<AuditResult> {
  const options = { screen, systemLook: SYSTEM_LOOK.map((s) => s.selector) };
  await page.evaluate(AUDIT_SCRIPT);
  const answer = await page.evaluate((o) => (window as unknown as { veskScreenAudit: { run(o: unknown): PageAnswer } }).veskScreenAudit.run(o), options);
  const findings = [...answer.findings];
  for (const row of answer.hoverRows) {
    await page.evaluate((i) => (window as unknown as { veskScreenAudit: { showRow(i: number): void } }).veskScreenAudit.showRow(i), row.index);
    const target = page.locator(row.selector);
    if (!(await target.isVisible().catch(() => false))) continue;
    // The pointer goes to the row's middle without waiting for the row to take it: a row that
    // something covers there never does, and whether the row is hovered is read from the page.
    await target.hover({ force: true }).catch(() => {});
    const hovered = await target.evaluate((e) => e.matches(":hover")).catch(() => false);
    if (!hovered) continue;
    findings.push(
      ...(await page.evaluate(
        ([i, o]) => (window as unknown as { veskScreenAudit: { hovered(i: number, o: unknown): Finding[] } }).veskScreenAudit.hovered(i as number, o),
        [row.index, options] as const,
      )),
    );
  }
  await page.evaluate(() => (window as unknown as { veskScreenAudit: { clear(): void } }).veskScreenAudit.clear());
  await page.mouse.move(0, 0);
  return { findings: dedupe(findings), unclassed: answer.unclassed };
}

function dedupe(findings: Finding[]): Finding[] {
  const seen = new Set<string>();
  return findings.filter((f) => {
    const key = `${f.rule}|${f.element}|${f.detail}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** One line per finding: the rule, the screen, the element and what is wrong. */
export function findingLines(findings: readonly Finding[]): string[] {
  return findings.map((f) => `${f.rule} · ${f.screen} · ${f.element} · ${f.detail}`);
}

/** How many findings each rule had. */
export function countByRule(findings: readonly Finding[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const f of findings) counts[f.rule] = (counts[f.rule] ?? 0) + 1;
  return counts;
}

// ---- the static check: literal colours ----

const NAMED = [
  "white", "black", "red", "green", "blue", "yellow", "orange", "purple", "gray", "grey", "silver", "pink",
  "navy", "teal", "maroon", "olive", "lime", "aqua", "fuchsia", "gold", "brown", "crimson", "tomato",
];
const LITERAL = new RegExp(`#[0-9a-fA-F]{3,8}\\b|(?<![\\w-])(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\\(|(?<![\\w-])(?:${NAMED.join("|")})(?![\\w-])`);

export interface LiteralColour {
  file: string;
  line: number;
  text: string;
}

/**
 * Every literal colour in `css` outside the token definitions: a custom property declared on
 * `:root` (or its light-theme rule) is a token; anything else naming a colour outright is not.
 */
export function literalColours(file: string, css: string): LiteralColour[] {
  const out: LiteralColour[] = [];
  // Comments and addresses (inline pictures) say nothing about colours.
  const plain = css
    .replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, " "))
    .replace(/url\((?:"[^"]*"|'[^']*'|[^)]*)\)/g, (u) => u.replace(/[^\n]/g, " "));
  const selectors: string[] = [];
  let at = 0;
  let line = 1;
  let chunk = "";
  let from = 1;
  for (; at < plain.length; at++) {
    const c = plain[at]!;
    if (c === "{") {
      selectors.push(chunk.trim());
      chunk = "";
    } else if (c === "}" || c === ";") {
      check(chunk, from);
      chunk = "";
      if (c === "}") selectors.pop();
    } else {
      if (chunk.trim() === "" && c.trim() !== "") from = line;
      chunk += c;
    }
    if (c === "\n") line++;
  }
  function check(declaration: string, where: number) {
    const colon = declaration.indexOf(":");
    if (colon < 0) return;
    const property = declaration.slice(0, colon).trim();
    const value = declaration.slice(colon + 1);
    const inRoot = selectors.length > 0 && /^:root(\[data-theme=["']?light["']?\])?$/.test(selectors[selectors.length - 1]!.replace(/\s+/g, ""));
    if (property.startsWith("--") && inRoot) return;
    if (!LITERAL.test(value)) return;
    out.push({ file, line: where, text: declaration.trim().replace(/\s+/g, " ") });
  }
  return out;
}
