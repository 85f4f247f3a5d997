// The dictation and reminders places of Settings in the real page, in Chromium, signed in over
// the fake account server (which keeps the words and the reminder as the server does) and the
// fake back end's Windows answers: the words door with its count, the words page adding,
// editing and removing a word, and the reminders' "When" cycled with the keyboard.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { shot, testPages, Vesk } from "./harness/browser";

const CLOCK = "2026-03-04T10:00:00Z";
const WAIT = { timeout: 60_000 };

const storedSession = (token: string, user: unknown) =>
  `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token, user }))});`;

describe("the dictation and reminders places in the page", () => {
  let vesk: Vesk;
  let account: FakeAccountServer;
  let page: Page;
  let userId: string;

  const openPlace = (door: string) =>
    page.evaluate(async (door) => {
      type Nav = { toProfile(options: { door: string }): Promise<void> };
      const w = window as unknown as { __VESK_TEST_NAV__?: () => Nav | null; __VESK_TEST_PLATFORM__?: { platform: Record<string, unknown> } };
      // The dictation place shows only where the platform hosts a dictation section; this one
      // stands in for it and lays out the doors and the clean-up switch it is handed.
      const platform = w.__VESK_TEST_PLATFORM__?.platform;
      if (platform && typeof platform.hostDictation !== "function") {
        platform.hostDictation = (_say: unknown, parts: { doors: Node; cleanup: Node }) => {
          const section = document.createElement("section");
          section.append(parts.doors, parts.cleanup);
          return { node: section };
        };
      }
      const nav = w.__VESK_TEST_NAV__?.();
      if (!nav) return false;
      await nav.toProfile({ door });
      return true;
    }, door);

  beforeAll(async () => {
    account = new FakeAccountServer().modelRoutes();
    await account.start();
    vesk = await Vesk.launch(testPages, [], { clock: CLOCK });
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null)
      .answer("autostart_status", "unsupported");
    const { account: user, token } = account.model.addAccount({ name: "Words Person", email: "words@vesk.local" });
    userId = user.id;
    account.model.fieldsOf(user.id).dictation = true;
    page = await vesk.open("main", "index.html", { accountServer: account.url, before: storedSession(token, user) });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });

  it("Settings → Dictation shows Your words; the words page adds, edits and removes a word", async () => {
    // Until the account's answer says it may dictate, the place is not among the visible ones
    // and its door opens App: it is asked for again once the answer is in.
    await expect
      .poll(async () => (await openPlace("dictation")) && (await page.locator('.set-page[data-place="dictation"]').count()) > 0, WAIT)
      .toBe(true);
    const door = page.locator("[data-setting=dictation-words]");
    await door.waitFor(WAIT);
    await expect.poll(() => door.locator(".set-value").textContent(), WAIT).toBe("0");
    expect(await door.locator(".set-name").textContent()).toBe("Your words");
    expect(await door.locator(".set-hint").textContent()).toBe("Names and terms, spelled your way");
    await shot(page, "dictation-door-card");

    await door.click();
    const words = page.locator(".dict-words");
    await expect.poll(() => words.locator(".dict-count").textContent(), WAIT).toBe("0 of 500");
    await words.getByRole("textbox", { name: "Word or name" }).fill("Vesk");
    await words.getByRole("textbox", { name: "Heard as" }).fill("vesc");
    await words.getByRole("button", { name: "Add" }).click();
    await expect.poll(() => words.locator(".dict-count").textContent(), WAIT).toBe("1 of 500");
    expect(await words.locator(".dict-word-heard").textContent()).toBe("heard as “vesc”");
    await shot(page, "dictation-words-added");

    await words.locator(".dict-word-open").click();
    const edit = words.locator(".dict-word-edit");
    await edit.getByRole("textbox", { name: "Word or name" }).fill("Vesk AI");
    await edit.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => words.locator(".dict-word-name").textContent(), WAIT).toBe("Vesk AI");

    await words.getByRole("button", { name: "Remove Vesk AI" }).click();
    await expect.poll(() => words.locator(".dict-count").textContent(), WAIT).toBe("0 of 500");
    expect(account.calls("PUT /v1/me/dictation/settings").map((r) => r.json)).toEqual([
      { addWord: { heard: "vesc", written: "Vesk" }, from: "settings" },
      { removeWord: { heard: "vesc", written: "Vesk" }, addWord: { heard: "vesc", written: "Vesk AI" }, from: "settings" },
      { removeWord: { heard: "vesc", written: "Vesk AI" } },
    ]);
    expect(account.model.settingsOf(userId).words).toEqual([]);
  });

  it("Settings → Meeting reminders cycles When with the keyboard, and the PUT follows", async () => {
    expect(await openPlace("reminders")).toBe(true);
    const when = page.locator("[data-setting=reminder-when]");
    await when.waitFor(WAIT);
    expect(await when.locator(".set-value").textContent()).toBe("5 min before");
    // On Windows the notifications row stays empty; the section starts with "How".
    expect(await page.locator("[data-setting=notices]").count()).toBe(0);
    await when.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator("[data-setting=reminder-when] .set-value").textContent(), WAIT).toBe("At the start");
    await expect.poll(() => account.calls("PUT /v1/me/reminder").length, WAIT).toBe(1);
    await page.locator("[data-setting=reminder-when]").focus();
    await page.keyboard.press(" ");
    await expect.poll(() => page.locator("[data-setting=reminder-when] .set-value").textContent(), WAIT).toBe("1 min before");
    await expect.poll(() => account.calls("PUT /v1/me/reminder").length, WAIT).toBe(2);
    expect(account.calls("PUT /v1/me/reminder").map((r) => r.json)).toEqual([
      { how: "card", leadMin: 0, who: "others" },
      { how: "card", leadMin: 1, who: "others" },
    ]);
    expect(account.model.fieldsOf(userId).reminder).toEqual({ how: "card", leadMin: 1, who: "others" });
    await shot(page, "reminders-section");
  });
});
