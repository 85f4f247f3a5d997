// In Chromium at the main window's own size, in German (long words), Russian and Greek (other
// scripts), as a person would meet the pages: the sign-in screen, signing in onto the meetings
// list, "New recording" opening the recording screen, Cancel back to the list, and the settings
// screen from the profile button. Each language is one page; on every screen no button, tab or
// row title holds more text than its box shows, unless the styles ellipsise it. Pictures of each
// screen are kept as test artifacts.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { LanguageCode } from "../core/index";
import { builtTable as tableOf } from "../core/strings/written";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { FakeCapture } from "./harness/capture-model";
import { answerShell } from "./harness/suite";

const WAIT = { timeout: 60_000 };

const at = (daysAgo: number, hour: number) => {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  d.setHours(hour, 0, 0, 0);
  return d.toISOString();
};

/**
 * The buttons, tabs and row titles on screen whose text runs past their own box, or whose box runs
 * past the container that clips it, where the styles do not ellipsise the text. (Boxes without
 * text, an icon's tick, are not the words' concern.)
 */
function overflowing(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const clipping = (node: HTMLElement): HTMLElement | null => {
      for (let up = node.parentElement; up; up = up.parentElement) if (getComputedStyle(up).overflowX !== "visible") return up;
      return null;
    };
    const boxes = document.querySelectorAll<HTMLElement>('button, [role="button"], [role="tab"], .row-title, .set-name, .set-value');
    for (const box of boxes) {
      if (box.getClientRects().length === 0 || box.clientWidth === 0 || (box.textContent ?? "").trim() === "") continue;
      const style = getComputedStyle(box);
      if (style.visibility === "hidden") continue;
      const says = `${box.tagName.toLowerCase()}.${[...box.classList].join(".")} “${(box.textContent ?? "").trim().slice(0, 60)}”`;
      const ellipsised = style.textOverflow === "ellipsis" && style.overflowX !== "visible";
      if (!ellipsised && box.scrollWidth > box.clientWidth) found.push(`${says} holds ${box.scrollWidth} px in ${box.clientWidth}`);
      const clip = clipping(box);
      if (clip) {
        const own = box.getBoundingClientRect();
        const room = clip.getBoundingClientRect();
        if (own.right > room.right + 1 || own.left < room.left - 1) found.push(`${says} runs out of its ${clip.className || clip.tagName}`);
      }
    }
    // An icon squeezed by the words beside it shows that they did not fit either.
    for (const glyph of document.querySelectorAll<SVGSVGElement>("button svg[width], [role='button'] svg[width]")) {
      const shown = glyph.getBoundingClientRect().width;
      if (shown > 0 && shown < Number(glyph.getAttribute("width")) - 0.5) {
        found.push(`an icon in “${(glyph.closest("button, [role='button']")?.textContent ?? "").trim().slice(0, 60)}” is squeezed to ${shown.toFixed(1)} px`);
      }
    }
    return found;
  });
}

describe("the screens in German, Russian and Greek", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    await account.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1100, height: 720 } });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it.each(["de", "ru", "el"] as const satisfies readonly LanguageCode[])("%s: sign-in, meetings, recording and settings show their whole texts", async (code) => {
    const say = tableOf(code).strings;
    const now = Date.parse("2026-12-16T12:00:00Z");
    const capture = new FakeCapture({ now: () => now, setTimeout: (run, ms) => setTimeout(run, ms) });
    answerShell(vesk);
    for (const [cmd, handler] of Object.entries(capture.handlers())) vesk.backend.answer(cmd, handler);
    const { account: user, token } = account.model.addAccount({ name: "Alexandra Papadopoulou", email: `${code}@vesk.local` });
    account.model.addRecording(user.id, { id: `${code}-1`, title: "Quartalsplanung Vertrieb und Marketing", startedAt: at(0, 10), durationSec: 3_480 });
    account.model.addRecording(user.id, { id: `${code}-2`, title: null, startedAt: at(1, 9), durationSec: 900 });
    account.model.addRecording(user.id, { id: `${code}-3`, title: "Einstellungsgespräch", startedAt: at(2, 15), durationSec: 2_700, status: "transcribing" });
    vesk.backend.answer("sign_in", { token, user });

    const page = await vesk.open(`main-${code}`, "index.html", {
      accountServer: account.url,
      before: `localStorage.setItem("lang", ${JSON.stringify(code)}); localStorage.removeItem("vesk.session");`,
    });
    try {
      await page.locator('#app > section.screen[data-screen="signin"]').waitFor({ state: "attached", ...WAIT });
      expect(await page.evaluate(() => document.documentElement.lang)).toBe(code);
      expect(await page.locator(".signin-enter h2").innerText()).toBe(say.signInTitle);
      await shot(page, `language ${code} sign-in`);
      expect(await overflowing(page)).toEqual([]);

      await page.getByRole("button", { name: say.signInGoogle }).click();
      await page.locator('section.screen[data-screen="meetings"] .meeting-row').first().waitFor(WAIT);
      expect(await page.locator("section.meetings h1").innerText()).toBe(say.meetings);
      // The days and times are written in the page's language too, not the browser's.
      const today = new Date(at(0, 10)).toLocaleDateString(code, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
      expect(await page.locator(".meeting-list > .day-head").first().innerText()).toBe(today);
      await shot(page, `language ${code} meetings`);
      expect(await overflowing(page)).toEqual([]);

      await page.getByRole("button", { name: say.record }).first().click(WAIT);
      const screen = page.locator('section.screen.record[data-screen="record"]');
      await screen.waitFor(WAIT);
      await expect.poll(() => screen.locator(".record-note").first().textContent(), WAIT).toBe(say.capturingBoth);
      expect(await screen.locator(".dock-stop").textContent()).toBe(say.cancel);
      await shot(page, `language ${code} recording`);
      expect(await overflowing(page)).toEqual([]);

      await screen.locator(".dock-stop").click();
      await page.locator('#app > section.screen[data-screen="meetings"]').waitFor({ state: "attached", ...WAIT });
      await expect.poll(() => capture.recording, WAIT).toBe(false);
      await page.locator(".profile-btn").first().click();
      const settings = page.locator(".profile-columns, .set-places").first();
      await settings.waitFor(WAIT);
      await page.locator('[data-setting="sign-out"]').first().waitFor(WAIT);
      await shot(page, `language ${code} settings`);
      expect(await overflowing(page)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
