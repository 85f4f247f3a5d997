// The summary-rewriting line of the meeting screen as a person reads it: one ellipsis, made of
// the moving dots, in every language.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { LANGUAGE_CODES } from "../core/strings/index";
import { builtTable as tableOf } from "../core/strings/written";
import { rewritingLine } from "../main/meeting/notices";

describe("the rewriting line", () => {
  it.each([
    ["name", "Rewriting the summary with the new name..."],
    ["labels", "Rewriting the summary..."],
  ])("why %s reads %j: its words, then the three moving dots", (why, shown) => {
    const line = rewritingLine({ rewriting: { since: 1, why } } as never)!;
    expect(line.textContent).toBe(shown);
    expect(line.querySelectorAll(".working-dots .dot")).toHaveLength(3);
  });

  it("no rewrite, no line", () => {
    expect(rewritingLine({} as never)).toBeNull();
  });

  it.each(LANGUAGE_CODES)("%s: both texts end in the one ellipsis the line takes off", (code) => {
    const { strings } = tableOf(code);
    for (const text of [strings.summaryRewriting, strings.summaryRewritingName]) expect(text).toMatch(/…$/u);
  });
});
