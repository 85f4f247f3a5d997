// The frame's viewport watch in the real page, in Chromium on a page clock that stands still: a
// frame that fills its window tells nothing, one left short of it is told on the next resize.
import { describe, expect, it } from "vitest";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

describe("the frame's viewport in the page", () => {
  const suite = chromiumWithAccount({ clock: "2026-03-04T10:00:00Z", viewport: { width: 1280, height: 720 } });

  it("a frame filling its window is not reported; one 40 px short of it is, once, on the resize", async () => {
    suite.account.modelRoutes();
    answerShell(suite.vesk);
    const session = suite.account.model.addAccount({ name: "Viewport Person", email: "viewport@vesk.local" });
    const page = await openMain(suite.vesk, suite.account, session);
    await page.locator(".frame .rail").waitFor(WAIT);
    // Past the first measure, with the frame filling the window.
    await page.clock.runFor(1_000);
    await page.evaluate(() => void (document.querySelector<HTMLElement>(".frame")!.style.height = "calc(100% - 40px)"));
    await page.setViewportSize({ width: 1280, height: 700 });
    // The usage queue goes out on the page's own flush timer: the clock is run until it has.
    const told = async () => {
      await page.clock.runFor(5_000);
      return suite.account.usageEvents("viewport_short").map((e) => e.properties);
    };
    await expect.poll(told, WAIT).toHaveLength(1);
    expect((await told())[0]).toMatchObject({ native: 0, page: 40, inner_h: 700, shell_h: 660, trigger: "resize", orientation: "landscape" });
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--kb"))).toBe("0px");
  });
});
