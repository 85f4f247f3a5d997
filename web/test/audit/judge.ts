// What the walk's findings must come to: none outside the reviewed list of known findings, each
// of which names the rule, a pattern of the element and the reason it stays.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { findingLines, type Finding } from "./audit";

export interface KnownFinding {
  rule: Finding["rule"];
  /** A regular expression over "view … · element · detail". */
  where: string;
  why: string;
}

export const KNOWN: readonly KnownFinding[] = JSON.parse(readFileSync(join(import.meta.dirname, "known-findings.json"), "utf8"));

/** The findings no known finding covers, as lines a person can read. */
export function unexplained(findings: readonly Finding[]): string[] {
  const open = findings.filter((f) => !KNOWN.some((k) => k.rule === f.rule && new RegExp(k.where).test(`${f.screen} · ${f.element} · ${f.detail}`)));
  return findingLines(open);
}
