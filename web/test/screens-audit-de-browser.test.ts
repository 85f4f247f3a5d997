// The screen audit over every screen, sheet and menu in German, at three window sizes, light
// and dark; the pictures are in web/test-artifacts/audit/.
import { describe, expect, it } from "vitest";
import { unexplained } from "./audit/judge";
import { SIZES, VIEWS, walk } from "./audit/walk";

// On CI's two cores the whole matrix of three languages does not fit the run's time: there this
// walk looks at the narrowest window only, where a longer word first runs out of room, and the
// English walk keeps all three sizes. Outside CI it walks them all.
const sizes = process.env.CI === "true" ? SIZES.slice(0, 1) : SIZES;

describe("the screens in German, as a person sees them", { timeout: 3_600_000 }, () => {
  it("show no unstyled, overflowing, clipped, covered or faint control or text", async () => {
    const report = await walk("de", VIEWS, sizes);
    expect(report.unreached).toEqual([]);
    expect(unexplained(report.findings)).toEqual([]);
  });
});
