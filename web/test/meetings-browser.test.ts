// In Chromium, signed in with meetings over three days: the list shows its day headings in
// order, one day's empty recordings folded, an upload's reach from the back end's event, the
// row buttons on hover, the more menu on a right click, and a rename that reaches the server.
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };

const pendingUpload =
  `localStorage.setItem("vesk.pending", ${JSON.stringify(JSON.stringify([{ recordingId: "up1", capture: { audio: "C:/rec/up1.m4a" }, at: Date.now(), attempts: 0 }]))});`;

const at = (daysAgo: number, hour: number) => {
  const d = new Date();
  d.setDate(d.getDate() - daysAgo);
  d.setHours(hour, 0, 0, 0);
  return d.toISOString();
};

describe("the meetings list", () => {
  const suite = chromiumWithAccount();

  it("shows the days, the fold and an upload's reach; hover, right click and rename work as a person would use them", async () => {
    const { vesk, account } = suite;
    answerShell(vesk);
    account.modelRoutes();
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    const user = session.account;
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const add = (id: string, fields: Record<string, unknown>) => account.model.addRecording(user.id, { id, ...fields });
    add("m1", { title: "Board review", startedAt: at(0, 10) });
    add("up1", { title: "Uploading talk", startedAt: at(0, 9), status: "created" });
    add("m2", { title: "Standup", startedAt: at(1, 9) });
    for (const [n, hour] of [[1, 11], [2, 12], [3, 13]] as const) add(`e${n}`, { title: null, startedAt: at(1, hour), empty: true });
    add("m3", { title: "Hiring", startedAt: at(2, 15) });

    const page = await openMain(vesk, account, session, pendingUpload);
    await page.waitForSelector('section.screen[data-screen="meetings"] .meeting-row', WAIT);
    expect(await page.locator("section.meetings h1").innerText()).toBe("Meetings");
    expect(await page.locator(".meeting-list > .day-head").count()).toBe(3);
    expect(await page.locator(".fold-btn").innerText()).toContain("3 empty recordings — no words in them");
    expect(await page.locator(".meeting-list > [data-anchor]").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).dataset.anchor))).toEqual(["m1", "up1", "m2", "m3"]);

    await expect.poll(() => vesk.backend.listenersOf("vesk://upload-reach").length, WAIT).toBeGreaterThan(0);
    vesk.backend.emit("vesk://upload-reach", { recordingId: "up1", sent: 1_250_000, total: 2_500_000 });
    await expect.poll(() => page.locator('[data-progress="up1"] .progress-text').textContent(), WAIT).toBe("1 of 3 MB");

    const row = page.locator('[data-anchor="m1"] .meeting-row');
    await row.hover();
    await expect.poll(() => row.locator(".row-more").isVisible(), WAIT).toBe(true);
    await shot(page, "meetings-list");

    await row.click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor(WAIT);
    expect(await page.evaluate(() => document.activeElement?.closest('[role="menu"]') !== null)).toBe(true);
    await page.getByRole("menuitem", { name: "Rename" }).click();
    const input = page.locator(".sheet-input");
    await input.waitFor(WAIT);
    await input.fill("Board review, March");
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => row.locator(".row-title").textContent(), WAIT).toBe("Board review, March");
    expect(account.model.recordings.get("m1")?.title).toBe("Board review, March");
  });
});
