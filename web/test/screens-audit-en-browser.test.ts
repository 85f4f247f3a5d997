// The screen audit over every screen, sheet and menu in English, at three window sizes, light
// and dark; the pictures are in web/test-artifacts/audit/.
import { describe, expect, it } from "vitest";
import { unexplained } from "./audit/judge";
import { walk } from "./audit/walk";

describe("the screens in English, as a person sees them", { timeout: 3_600_000 }, () => {
  it("show no unstyled, overflowing, clipped, covered or faint control or text", async () => {
    const report = await walk("en");
    expect(report.unreached).toEqual([]);
    expect(unexplained(report.findings)).toEqual([]);
  });
});
