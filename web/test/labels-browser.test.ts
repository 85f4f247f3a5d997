// In Chromium, signed in as a team member over the meetings screen: the "Sort by label" button
// opens the Show picker with the labels and the spaces, and a label made from it filters the
// screen by that label.
import { afterEach, describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };


describe("labels and spaces on the meetings screen", () => {
  const suite = chromiumWithAccount();

  afterEach(() => {
    suite.account.requests.length = 0;
  });

  it("the Show picker lists the labels and spaces; a new label filters the screen by it", async () => {
    const { vesk, account } = suite;
    answerShell(vesk);
    account.modelRoutes();
    const session = account.model.addAccount({ name: "Team Person", email: "team@vesk.local" });
    account.route("GET /v1/me", account.authed((_r, me) => ({ json: { user: me, team: { id: "team1", name: "Acme", role: "member" } } })));
    const list: Record<string, unknown>[] = [
      { id: "l1", name: "Hiring", description: "Interviews with candidates.", colour: "green", meetings: 4, mayChange: true },
      { id: "l2", name: "Budget", description: "Money talk.", colour: "pink", meetings: 1, mayChange: false },
    ];
    account.route("GET /v1/labels", () => ({ json: { labels: list, auto: false, proposal: null } }));
    account.route("POST /v1/labels", (r) => {
      const made = { id: "l3", meetings: 0, mayChange: true, ...(r.json as object) };
      list.push(made);
      return { json: { label: made } };
    });
    account.route("GET /v1/workspaces", {
      json: {
        workspaces: [
          { id: "p1", kind: "personal", people: [], alsoSee: [], meetings: 5 },
          { id: "s1", kind: "shared", name: "Board", people: [], alsoSee: [], meetings: 2 },
        ],
      },
    });

    const page = await openMain(vesk, account, session);
    await page.waitForSelector("#app section.screen[data-screen=\"meetings\"]", { state: "attached", ...WAIT });
    await page.waitForSelector(".lbl-dots", WAIT);
    await page.locator(".lbl-dots").click();
    const picker = page.locator(".lbl-sheet.lbl-show");
    await picker.waitFor(WAIT);
    await expect.poll(() => picker.locator(".ws-option").count(), WAIT).toBe(2);
    expect(await picker.getAttribute("aria-label")).toBe("Show");
    const options = await picker.locator(".lbl-option").allInnerTexts();
    expect(options.map((o) => o.replace(/\s+/g, " ").trim())).toEqual([
      "All meetings",
      "Hiring 4 meetings",
      "Budget 1 meeting",
      "+ New label",
      "Private 5 meetings",
      "Board 2 meetings",
    ]);
    await page.waitForTimeout(300);
    await shot(page, "labels-show-picker");

    await picker.locator(".lbl-new").click();
    const form = page.locator(".lbl-sheet.lbl-form-sheet");
    await form.waitFor(WAIT);
    expect(await form.getAttribute("aria-label")).toBe("New label");
    expect(await form.locator(".lbl-swatch").evaluateAll((s) => s.map((e) => (e as HTMLElement).dataset.colour))).toEqual(["blue", "teal", "violet", "green", "pink"]);
    await form.locator(".lbl-name").fill("Launch");
    await form.locator(".lbl-for").fill("Everything about the spring release.");
    await form.locator('.lbl-swatch[data-colour="violet"]').click();
    expect(await form.locator(".lbl-looks .label-pill").innerText()).toBe("Launch");
    expect(await form.locator(".lbl-looks .label-pill").getAttribute("data-colour")).toBe("violet");
    await page.waitForTimeout(300);
    await shot(page, "labels-new-label-form");

    await form.locator(".lbl-save").click();
    await expect.poll(() => account.calls("POST /v1/labels").length, WAIT).toBe(1);
    expect(account.calls("POST /v1/labels")[0]!.json).toEqual({ name: "Launch", description: "Everything about the spring release.", colour: "violet", surface: "windows" });
    const title = page.locator('#app section[data-screen="meetings"] .screen-head h1');
    await expect.poll(() => title.innerText(), WAIT).toBe("Launch");
    expect(await title.getAttribute("data-label-colour")).toBe("violet");
    expect(await page.locator(".lbl-back").innerText()).toBe("All meetings");
    expect(await page.locator(".lbl-dots").getAttribute("aria-label")).toBe("Change label");
    // The header says the count and what the label is for once, whatever the window's width: the
    // short line in a narrow window, the wide block (with Edit) beside the rail.
    const said = () =>
      page.locator(".lbl-scope").evaluate((scope) => {
        const seen = (e: Element) => (e as HTMLElement).offsetParent !== null || (e as HTMLElement).getClientRects().length > 0;
        const shown = [...scope.querySelectorAll("p, button")].filter(seen).map((e) => (e as HTMLElement).innerText.trim());
        return { shown, times: shown.filter((text) => text.includes("Everything about the spring release.")).length };
      });
    for (const size of [{ width: 1280, height: 720 }, { width: 720, height: 520 }]) {
      await page.setViewportSize(size);
      await expect.poll(async () => (await said()).times, WAIT).toBe(1);
      const { shown } = await said();
      expect(shown.filter((text) => /^0 meetings/.test(text))).toHaveLength(1);
      expect(shown.includes("Edit")).toBe(size.width >= 900);
      await shot(page, `labels-header-${size.width}`);
    }
    await page.setViewportSize({ width: 1280, height: 720 });

    await page.locator(".lbl-back").click();
    await expect.poll(() => title.innerText(), WAIT).toBe("Meetings");
  });
});
