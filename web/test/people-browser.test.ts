// In Chromium, signed in, as a person would: "People" in the rail opens the list, typing in
// "Find a person…" narrows it, a person opens with Rename, Merge and Next time, a note added
// shows on top and a removed one leaves "Note removed." with its Undo reached by the keyboard.
// Then a brief opened from Coming up shows its sections, and "Record the meeting" leads to the
// recording screen with that meeting in its invite row.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { shot } from "./harness/browser";
import { FakeCapture } from "./harness/capture-model";
import { answerShell, chromiumWithAccount, openMain } from "./harness/suite";

const WAIT = { timeout: 60_000 };
const MIN = 60_000;

async function tabTo(page: Page, test: () => Promise<boolean>): Promise<boolean> {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press("Tab");
    if (await test()) return true;
  }
  return false;
}

describe("the people screens and the meeting brief", () => {
  const suite = chromiumWithAccount();

  it("lists, searches and opens a person; a note goes on top and its removal can be undone by keyboard", async () => {
    const { vesk, account } = suite;
    answerShell(vesk);
    account.modelRoutes().peopleRoutes();
    account.route("GET /v1/labels", { json: { labels: [], auto: false, proposal: null } });
    const session = account.model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
    const owner = session.account.id;
    const meeting = (id: string, daysAgo: number) => ({ id, title: `Weekly ${id}`, startedAt: new Date(Date.now() - daysAgo * 86_400_000).toISOString(), durationSec: 1800 });
    account.people.addPerson(owner, { name: "Anna Maria", meetings: [meeting("m1", 3)] });
    const maria = account.people.addPerson(owner, { name: "Maria Lopez", email: "maria@example.com", role: "Designer", meetings: [meeting("m2", 1), meeting("m3", 8)] });
    account.people.addPerson(owner, { name: "Tom Baker", meetings: [] });

    const page = await openMain(vesk, account, session);
    await page.waitForSelector('#app > section.screen[data-screen="meetings"]', { state: "attached", ...WAIT });
    await page.locator('.rail-item[data-item="people"]').click();
    const list = page.locator('section.screen[data-screen="people"]');
    await expect.poll(() => list.locator(".person-row").count(), WAIT).toBe(3);
    expect(new URL(page.url()).pathname).toBe("/people");
    expect(await list.locator("h1").textContent()).toBe("People");

    await list.locator(".people-search").click();
    const search = page.getByPlaceholder("Find a person…");
    await search.pressSequentially("ma");
    await expect.poll(() => list.locator(".person-name").allTextContents(), WAIT).toEqual(["Maria Lopez", "Anna Maria"]);
    await shot(page, "people-list-search");

    await list.locator(".person-row", { hasText: "Maria Lopez" }).click();
    const person = page.locator('section.screen[data-screen="person"]');
    await expect.poll(() => person.locator(".person-head h1").textContent(), WAIT).toBe("Maria Lopez");
    expect(new URL(page.url()).pathname).toBe(`/people/${maria.id}`);
    expect(await person.getByRole("button", { name: "Rename" }).isVisible()).toBe(true);
    expect(await person.getByRole("button", { name: "Merge" }).isVisible()).toBe(true);
    expect(await person.getByRole("heading", { name: "Next time" }).isVisible()).toBe(true);
    await expect.poll(() => person.locator(".person-meeting").count(), WAIT).toBe(2);

    const note = person.getByPlaceholder("What not to forget…");
    await note.fill("Bring the   new mock-ups");
    await person.getByRole("button", { name: "Add" }).click();
    await expect.poll(() => person.locator(".note-text").allTextContents(), WAIT).toEqual(["Bring the new mock-ups"]);
    expect(await note.inputValue()).toBe("");
    await shot(page, "person-page-note");

    // From here the page's clock stands still: the undo offer's own time runs out on it, never
    // while a loaded machine carries the keyboard's presses.
    // The pause lies a minute past the install, so a slow step between the two never leaves
    // it in the page clock's past.
    const at = Date.now();
    await page.clock.install({ time: at });
    await page.clock.pauseAt(at + 60_000);
    await person.getByRole("button", { name: "Remove the note" }).click();
    await expect.poll(() => person.locator(".note-undo-text").textContent(), WAIT).toBe("Note removed.");
    expect(await person.locator(".note-row").count()).toBe(0);
    const onUndo = () => page.evaluate(() => document.activeElement?.textContent === "Undo");
    expect(await tabTo(page, onUndo)).toBe(true);
    await page.keyboard.press("Enter");
    await expect.poll(() => person.locator(".note-text").allTextContents(), WAIT).toEqual(["Bring the new mock-ups"]);
    expect(account.people.notes.map((n) => [n.text, n.people])).toEqual([["Bring the new mock-ups", [maria.id]]]);
  });

  it("a brief opened from Coming up shows its sections, and Record the meeting records that meeting", async () => {
    const { vesk, account } = suite;
    const capture = new FakeCapture({ now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms) });
    answerShell(vesk)
      .answer("schedule_meeting_offers", [])
      .answer("withdraw_meeting_offers", null);
    for (const [cmd, handler] of Object.entries(capture.handlers())) vesk.backend.answer(cmd, handler);
    account.route("POST /v1/calendar/scheduled", { json: { ok: true } });
    const session = account.model.addAccount({ name: "Grace Hopper", email: "grace@vesk.local" });
    // Today's meeting, going on now: it has started (never before midnight) and not ended.
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const startsAt = Math.max(midnight.getTime(), Date.now() - MIN);
    account.people.events.push({
      id: "ev-review",
      accountId: session.account.id,
      title: "Design review",
      startsAt: new Date(startsAt).toISOString(),
      endsAt: new Date(Date.now() + 45 * MIN).toISOString(),
      attendees: [{ name: "Ada Lovelace" }, { name: "Tom Baker" }],
      briefHere: true,
    });
    account.people.briefs.set("ev-review", {
      notes: [{ text: "Ask Ada about the budget", createdAt: new Date(Date.now() - 86_400_000).toISOString(), people: ["Ada Lovelace"] }],
      written: { lines: ["Ada wants the numbers first."] },
      previous: { startsAt: new Date(Date.now() - 7 * 86_400_000).toISOString(), durationSec: 2400, by: { name: "Tom Baker" }, threads: ["The hiring plan"] },
      people: [{ name: "Ada Lovelace", about: "CFO", line: "Met 4 times" }],
    });

    const page = await openMain(vesk, account, session);
    const row = page.locator(".screen-aside .up-row", { hasText: "Design review" });
    await row.waitFor({ state: "visible", ...WAIT });
    expect(await row.locator(".up-act").textContent()).toBe("Open");
    await row.locator(".up-press").click();

    const brief = page.locator('section.screen[data-screen="brief"]');
    await expect.poll(() => brief.locator(".brief-cap").allTextContents(), WAIT).toEqual([
      "Don’t forget",
      "Briefing · written by your assistant",
      expect.stringMatching(/^Last time · .+, 40 min · from Tom Baker's recording$/),
      "People",
    ]);
    expect(await brief.locator(".brief-title").textContent()).toBe("Design review");
    await shot(page, "meeting-brief");

    await brief.getByRole("button", { name: "Record the meeting" }).click();
    await expect.poll(() => new URL(page.url()).pathname, WAIT).toBe("/record");
    const record = page.locator('section.screen[data-screen="record"]');
    await expect.poll(() => record.locator(".record-invite-btn").textContent(), WAIT).toBe("Design review ›");
  });
});
