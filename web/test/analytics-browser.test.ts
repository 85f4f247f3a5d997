// The main page of the test build in Chromium, over the fake account server: the usage queue
// leaves by beacon when the page is hidden, and uncaught errors and unhandled rejections become
// crash reports whose events go out at once.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { TEST_BUILD_ID, TEST_POSTHOG_KEY } from "./harness/test-build";
import { answerShell, chromiumWithAccount } from "./harness/suite";

const WAIT = { timeout: 60_000 };
// What every start of the main page sends; the cases below look past it.
const START_EVENTS = new Set(["app_opened", "screen_viewed"]);
const notStart = <E extends { event: string }>(events: E[]): E[] => events.filter((e) => !START_EVENTS.has(e.event));

describe("the usage queue's beacon in Chromium", () => {
  // A page clock that stands still: the queue's own timed flush never runs. The shell answers
  // what the start asks of it, so no failure events fill the queue to its size flush either.
  const env = chromiumWithAccount({ clock: "2026-03-04T10:00:05Z" });

  beforeAll(() => {
    answerShell(env.vesk)
      .answer("dictate_arm", true)
      .answer("dictation_set_owner", null)
      .answer("dictate_conversation", null)
      .answer("dictation_quote", true)
      .answer("pill_shown", false);
  });

  it("sends the stored queue by beacon as text/plain when the page is hidden", async () => {
    const queued = [
      { event: "left_over", properties: { distinct_id: "anon_x", n: 1 }, timestamp: "2026-03-04T10:00:00.000Z" },
      { event: "left_over", properties: { distinct_id: "anon_x", n: 2 }, timestamp: "2026-03-04T10:00:01.000Z" },
    ];
    const before = `if (!sessionStorage.getItem("seeded")) {
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("vesk.ph.queue", ${JSON.stringify(JSON.stringify(queued))});
    }`;
    const main = await env.vesk.open("main", "index.html", { accountServer: env.account.url, before });
    await main.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    // The page clock stands still, so the scheduled flush of 5 s cannot come first however slow
    // the machine: only the beacon can have sent it.
    await main.goto("about:blank");
    await expect.poll(() => env.account.usage().length, WAIT).toBe(1);
    const [batch] = env.account.usage();
    expect(batch!.contentType).toMatch(/^text\/plain/);
    expect(batch!.api_key).toBe(TEST_POSTHOG_KEY);
    // The stored queue leads the batch; what the start itself tracked may follow it.
    expect(batch!.batch.slice(0, queued.length)).toEqual(queued);
    await main.close();
  });
});

describe("usage analytics and error reports in Chromium", () => {
  const env = chromiumWithAccount();

  beforeAll(() => {
    env.vesk.backend.answer("tray_words", null).answer("plugin:updater|check", null);
  });

  beforeEach(() => {
    env.account.requests.length = 0;
  });

  it("reports an uncaught error and an unhandled rejection as crashes sent at once", async () => {
    const main = await env.vesk.open("main", "index.html", { accountServer: env.account.url });
    await main.waitForSelector('#app > section.screen[data-screen="signin"]', { state: "attached" });
    await main.evaluate(() => {
      setTimeout(() => {
        throw new Error("boom in the page");
      }, 0);
    });
    await expect.poll(() => env.account.events().filter((e) => e.event === "$exception").length, WAIT).toBe(1);
    await main.evaluate(() => {
      void Promise.reject(new TypeError("rejected in the page"));
    });
    await expect.poll(() => env.account.events().filter((e) => e.event === "$exception").length, WAIT).toBe(2);

    // Each went out on its own, by beacon, long before a scheduled flush.
    expect(env.account.usage().map((b) => [b.contentType.split(";")[0], notStart(b.batch).map((e) => e.event)]).filter(([, events]) => (events as string[]).length > 0)).toEqual([
      ["text/plain", ["app_crashed", "$exception"]],
      ["text/plain", ["app_crashed", "$exception"]],
    ]);
    const [first, second] = env.account.events().filter((e) => e.event === "$exception");
    expect(first!.properties).toMatchObject({
      kind: "crash",
      handled: false,
      surface: "windows",
      build: TEST_BUILD_ID,
      $exception_level: "error",
      $exception_fingerprint: "vesk:crash",
    });
    expect(first!.properties.where).toMatch(/:\d+:\d+$|^unknown$/);
    const list = first!.properties.$exception_list as { type: string; value: string; mechanism: unknown }[];
    expect(list[0]).toMatchObject({ type: "Error", value: "boom in the page", mechanism: { handled: false, synthetic: false } });
    expect(second!.properties).toMatchObject({ kind: "crash", where: "promise", handled: false });
    expect((second!.properties.$exception_list as { type: string }[])[0]!.type).toBe("TypeError");

    await expect.poll(() => env.account.diagnostics().length, WAIT).toBe(2);
    const diagnostics = env.account.diagnostics();
    expect(diagnostics.map((d) => [d.kind, d.build])).toEqual([
      ["crash", TEST_BUILD_ID],
      ["crash", TEST_BUILD_ID],
    ]);
    expect(String(diagnostics[0]!.detail)).toMatch(/^boom in the page\nsurface=windows where=\S+ handled=false report_id=[0-9a-f]{16}$/);
    await main.close();
  });
});
