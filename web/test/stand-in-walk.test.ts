// Every screen a person opens, walked in Chromium against the local stand-in itself (the server
// `scripts/run` starts), signed in as its test account: the meetings list and its search, a
// meeting with its transcript and player, Ask's answer and history, people, the settings with
// dictation and a calendar connected through the stand-in's own door page. No request may go
// without a route or be answered 5xx; the live socket takes the session the stand-in issued.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { FakeAccountServer, RecordedRequest } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";
import { makeStandIn, SEED_AUDIO_ID, SEED_AUDIO_SEC, TEST_EMAIL } from "./harness/stand-in";
import { HIT_END, HIT_START } from "./harness/stand-in-routes";
import { answerShell, openMain } from "./harness/suite";

const WAIT = { timeout: 20_000 };

/** What the browser and the program's door do with a door address: open it and press Connect. */
async function throughDoor(api: string, token: string, path: string, body: Record<string, unknown>): Promise<{ query: string }> {
  const asked = await fetch(`${api}${path}`, {
    method: "POST",
    headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
    body: JSON.stringify({ ...body, client_id: "vesk-desktop", redirect_uri: "http://127.0.0.1:53170/callback" }),
  });
  const { url } = (await asked.json()) as { url: string };
  const page = await (await fetch(url)).text();
  const action = /<form method="post" action="([^"]+)"/.exec(page)?.[1] ?? "";
  const back = await fetch(new URL(action, url), {
    method: "POST",
    redirect: "manual",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: "answer=yes",
  });
  return { query: new URL(back.headers.get("location") ?? "http://x/").search.slice(1) };
}

/** The requests a correct stand-in never leaves: no route, or a 5xx answer. */
const faults = (server: FakeAccountServer): string[] =>
  server.requests
    .filter((r: RecordedRequest) => r.unrouted || (r.status ?? 0) >= 500)
    .map((r) => `${r.method} ${r.path} → ${r.unrouted ? "no route" : r.status}`);

describe("the stand-in serves every screen", { timeout: 240_000 }, () => {
  let vesk: Vesk;
  let server: FakeAccountServer;
  let page: Page;
  let token: string;

  beforeAll(async () => {
    server = makeStandIn(null);
    await server.start();
    vesk = await Vesk.launch(testPages, [], { viewport: { width: 1240, height: 760 } });
    answerShell(vesk);
    const account = [...server.model.accounts.values()].find((a) => a.email === TEST_EMAIL)!;
    token = server.model.addSession(account.id, "Walk").token;
    // The calendar door as the program opens it: the stand-in's page, answered Connect.
    vesk.backend.answer("calendar_authorize", (args: Record<string, unknown>) =>
      throughDoor(server.url, token, args.purpose === "mailbox" ? "/v1/mailbox/connect" : "/v1/calendars/connect", {
        provider: args.provider,
        hint: args.hint ?? null,
        want: args.want ?? null,
      }),
    );
    page = await openMain(vesk, server, { account, token });
  });

  afterAll(async () => {
    await vesk?.close();
    await server?.stop();
  });

  it("walks the meetings, search, a meeting, Ask, people and settings without a missing route or a 5xx", async () => {
    // The list, with a first sign-in's calendar welcome passed by Later when it comes.
    const list = page.locator('section.screen[data-screen="meetings"]');
    const welcome = page.locator('section.screen[data-screen="calendar-welcome"] .welcome-later');
    await expect.poll(async () => (await list.count()) + (await welcome.count()), WAIT).toBeGreaterThan(0);
    if ((await welcome.count()) > 0) await welcome.click();
    await list.locator(".meeting-row").first().waitFor(WAIT);
    expect(await list.locator(".meeting-row").count()).toBe(3);
    await shot(page, "stand-in-walk-list");
    // The live socket opened with the session the stand-in issued.
    await expect.poll(() => server.live.open().map((c) => c.token), WAIT).toContain(token);

    // Search: the server's hits, their markers shown as marks.
    await list.locator(".list-search").click();
    await page.keyboard.type("release");
    await expect.poll(() => server.calls("GET /v1/search").length, WAIT).toBeGreaterThan(0);
    await expect.poll(() => page.locator("mark.hit").allTextContents(), WAIT).toContain("release");
    await shot(page, "stand-in-walk-search");
    const answer = await (await fetch(`${server.url}/v1/search?q=release%20friday&limit=12`, { headers: { authorization: `Bearer ${token}` } })).json();
    expect(answer).toMatchObject({ broadened: false, results: [{ id: SEED_AUDIO_ID, hits: [{ field: "transcript", text: expect.stringContaining(`${HIT_START}release${HIT_END}`) }] }] });
    await page.keyboard.press("Escape");

    // The meeting with audio: its transcript from /segments, a player as long as its audio.
    await page.locator(`[data-anchor="${SEED_AUDIO_ID}"] .meeting-row`).click(WAIT);
    const meeting = page.locator('section.screen[data-screen="meeting"]');
    await meeting.locator(".tabs").waitFor(WAIT);
    // On a wide window the transcript stands beside the summary, without a tab of its own.
    const tab = meeting.getByRole("tab", { name: "Transcript" });
    if ((await tab.count()) > 0) await tab.click();
    await expect.poll(() => meeting.locator(".word").count(), WAIT).toBeGreaterThan(5);
    await expect.poll(() => page.evaluate(() => document.querySelector<HTMLAudioElement>('section.screen[data-screen="meeting"] audio')?.duration ?? 0), WAIT).toBeGreaterThan(SEED_AUDIO_SEC - 1);
    await shot(page, "stand-in-walk-meeting");

    // Ask: the streamed answer names the meeting; the history lists the conversation.
    await page.locator(".rail-ask").click(WAIT);
    const side = page.locator("aside.side-panel");
    await side.locator(".chat-input").fill("What did we decide?");
    await side.locator(".chat-input").press("Enter");
    await expect.poll(() => side.textContent(), WAIT).toContain("Weekly planning");
    await expect.poll(() => server.model.conversations.size, WAIT).toBe(1);
    await shot(page, "stand-in-walk-ask");

    // People and a person.
    await page.locator('.rail-item[data-item="people"]').click(WAIT);
    await page.locator('section.screen[data-screen="people"] .person-row').first().click(WAIT);
    await page.locator('section.screen[data-screen="person"]').waitFor(WAIT);
    await shot(page, "stand-in-walk-person");

    // Settings: dictation is there (the test account has it on), and a calendar connects
    // through the stand-in's own door page.
    await page.locator(".acct-button").click(WAIT);
    const settings = page.locator('section.screen[data-screen="profile"]');
    await settings.waitFor(WAIT);
    await expect.poll(() => server.calls("GET /v1/me/dictation/settings").length + server.calls("GET /v1/me/dictation/device").length, WAIT).toBeGreaterThan(0);
    await shot(page, "stand-in-walk-settings");
    await settings.getByText("Dictation", { exact: true }).first().click();
    await expect.poll(() => settings.textContent(), WAIT).toContain("Hold to dictate");
    await shot(page, "stand-in-walk-dictation");
    await settings.getByText("Calendar", { exact: true }).first().click();
    await settings.getByText("Connect Google Calendar").click(WAIT);
    await expect.poll(() => server.model.calendars.map((c) => [c.provider, c.account]), WAIT).toEqual([["google", TEST_EMAIL]]);
    await expect.poll(() => settings.textContent(), WAIT).toContain(TEST_EMAIL);
    await shot(page, "stand-in-walk-calendar");
    // The other two doors end on the stand-in's page the same way, with codes their claims take.
    const auth = { authorization: `Bearer ${token}`, "content-type": "application/json" };
    const mailbox = new URLSearchParams((await throughDoor(server.url, token, "/v1/mailbox/connect", { provider: "google", hint: null, want: "send" })).query);
    expect((await fetch(`${server.url}/v1/mailbox/claim`, { method: "POST", headers: auth, body: JSON.stringify({ code: mailbox.get("mailbox_claim") }) })).status).toBe(200);
    const link = new URLSearchParams((await throughDoor(server.url, token, "/v1/identities", { provider: "microsoft", state: "s-1" })).query);
    expect(link.get("state")).toBe("s-1");
    expect(await (await fetch(`${server.url}/v1/identities/claim`, { method: "POST", headers: auth, body: JSON.stringify({ code: link.get("link_claim") }) })).json()).toEqual({ linked: "microsoft" });

    expect(faults(server)).toEqual([]);
  });
});
