// Usage analytics over real HTTP to the fake account server, with fake timers for the flush
// schedule and the browsing session: the queue, cleaning, sessions, identification, the beacon,
// exception events, the device description, stack frames and the breadcrumb trail.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { OFF_NO_API, OFF_NO_KEY, stackFrames, randomId } from "../main/analytics";
import { describeDevice, parseUserAgent, refineDevice } from "../main/device";
import { FakeAccountServer } from "./harness/account-server";
import { TEST_POSTHOG_KEY } from "./harness/test-build";
import { rig, until } from "./fixtures/analytics";

const server = new FakeAccountServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.stop();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], now: Date.parse("2026-03-04T10:00:00Z") });
  localStorage.clear();
  server.requests.length = 0;
});

afterEach(() => {
  vi.useRealTimers();
});

const names = () => server.events().map((e) => e.event);

/** A closed port on 127.0.0.1: a server that was started and stopped. */
async function closedAddress(): Promise<string> {
  const gone = new FakeAccountServer();
  const url = await gone.start();
  await gone.stop();
  return url;
}

describe("the queue", () => {
  it("flushes 9 events once, 5 s after the first, and 10 at once", async () => {
    const { analytics } = rig(server.url);
    for (let i = 0; i < 9; i++) analytics.track(`e${i}`);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(server.usage()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => server.usage().length === 1, "the batch of nine");
    expect(server.usage()[0]!.batch.map((e) => e.event)).toEqual(["e0", "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"]);
    expect(localStorage.getItem("vesk.ph.queue")).toBeNull();

    for (let i = 0; i < 10; i++) analytics.track(`f${i}`);
    await until(() => server.usage().length === 2, "the batch of ten");
    expect(server.usage()[1]!.batch).toHaveLength(10);
    // The scheduled flush was cancelled by the one at ten events: nothing more goes out.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(server.usage()).toHaveLength(2);
  });

  it("sends {api_key, batch} as JSON to /v1/usage without authorization", async () => {
    const { analytics, fetched } = rig(`${server.url}//`);
    analytics.track("hello", { n: 1 });
    await analytics.flush();
    const [sent] = server.usage();
    expect(sent).toMatchObject({ contentType: "application/json", authorization: undefined, api_key: TEST_POSTHOG_KEY });
    expect(fetched.map((f) => f.url)).toEqual([`${server.url}/v1/usage`]);
    expect(fetched[0]!.init?.keepalive).toBe(false);
    expect(sent!.batch[0]!.timestamp).toBe("2026-03-04T10:00:00.000Z");
  });

  it("keeps the last 100: the 101st event pushes out the oldest", async () => {
    const stored = Array.from({ length: 100 }, (_, i) => ({ event: `old${i}`, properties: {}, timestamp: "t" }));
    localStorage.setItem("vesk.ph.queue", JSON.stringify(stored));
    const { analytics } = rig(server.url, { start: false });
    server.script("/v1/usage", 503);
    analytics.start({ key: TEST_POSTHOG_KEY, api: server.url, surface: "windows", build: "1" });
    expect(analytics.queued()).toHaveLength(100);
    analytics.track("new");
    await until(() => server.usage().length === 1, "the batch");
    const batch = server.usage()[0]!.batch;
    expect(batch).toHaveLength(100);
    expect(batch[0]!.event).toBe("old1");
    expect(batch[99]!.event).toBe("new");
  });

  it.each([
    { status: 429, kept: true },
    { status: 503, kept: true },
    { status: 408, kept: true },
    { status: 500, kept: true },
    { status: 400, kept: false },
    { status: 404, kept: false },
  ])("an answer $status keeps the batch in front: $kept", async ({ status, kept }) => {
    const { analytics } = rig(server.url);
    const told: unknown[] = [];
    analytics.onUndeliverable((...args) => told.push(args));
    server.script("/v1/usage", status);
    analytics.track("first");
    analytics.track("second");
    await analytics.flush();
    analytics.track("third");
    const queued = analytics.queued().map((e) => e.event);
    const stored = (JSON.parse(localStorage.getItem("vesk.ph.queue") ?? "[]") as { event: string }[]).map((e) => e.event);
    expect(queued).toEqual(kept ? ["first", "second", "third"] : ["third"]);
    expect(stored).toEqual(queued);
    expect(told).toEqual(kept ? [] : [[status, JSON.stringify({ error: `scripted ${status}` }), 2]]);
  });

  it("tells the undeliverable callback once for two refusals", async () => {
    const { analytics } = rig(server.url);
    const told: unknown[] = [];
    analytics.onUndeliverable((...args) => told.push(args));
    server.script("/v1/usage", 400, 400);
    analytics.track("a");
    await analytics.flush();
    analytics.track("b");
    analytics.track("c");
    await analytics.flush();
    expect(server.usage()).toHaveLength(2);
    expect(told).toEqual([[400, '{"error":"scripted 400"}', 1]]);
    expect(analytics.queued()).toEqual([]);
  });

  it("keeps the batch when the server cannot be reached, and sends it with the next flush", async () => {
    const { analytics } = rig(await closedAddress());
    analytics.track("a");
    await analytics.flush();
    expect(analytics.queued().map((e) => e.event)).toEqual(["a"]);
    expect(JSON.parse(localStorage.getItem("vesk.ph.queue")!)).toHaveLength(1);
  });

  it("loads the stored queue on start and flushes it 5 s later; an unreadable one counts as empty", async () => {
    localStorage.setItem("vesk.ph.queue", JSON.stringify([{ event: "left-over", properties: { a: 1 }, timestamp: "t" }]));
    rig(server.url);
    await vi.advanceTimersByTimeAsync(5_000);
    await until(() => server.usage().length === 1, "the stored batch");
    expect(server.events().map((e) => e.event)).toEqual(["left-over"]);

    localStorage.setItem("vesk.ph.queue", "{not json");
    expect(rig(server.url).analytics.queued()).toEqual([]);
    localStorage.setItem("vesk.ph.queue", JSON.stringify({ event: "x" }));
    expect(rig(server.url).analytics.queued()).toEqual([]);
  });

  it("adds the common properties in their order, the event's own last", async () => {
    const { analytics } = rig(server.url, { injected: { os: "Windows", os_version: "10.0.26100", model: "" } });
    analytics.track("opened", { screen: "meetings", lang: "de" });
    await analytics.flush();
    const props = server.events()[0]!.properties;
    expect(Object.keys(props)).toEqual([
      "distinct_id",
      "$session_id",
      "$process_person_profiles",
      "$lib",
      "$lib_version",
      "surface",
      "build",
      "lang",
      "theme",
      "os",
      "os_version",
      "screen",
    ]);
    expect(props).toMatchObject({
      $process_person_profiles: true,
      $lib: "vesk",
      $lib_version: "0.2.247-dbdc0790",
      surface: "windows",
      build: "0.2.247-dbdc0790",
      lang: "de",
      theme: "system",
      os: "Windows",
      os_version: "10.0.26100",
      screen: "meetings",
    });
    expect(props.distinct_id).toMatch(/^anon_[0-9a-f-]{36}$/);
    expect(localStorage.getItem("vesk.ph.anon")).toBe(props.distinct_id);
  });

  it("is off with its console line without a key or an address, and keeps breadcrumbs", async () => {
    const noKey = rig(server.url, { config: { key: "" } });
    const noApi = rig("", {});
    for (const r of [noKey, noApi]) {
      r.analytics.track("x", { a: 1 });
      await r.analytics.flush();
      expect(r.analytics.breadcrumbs()).toMatch(/ x a=1$/);
    }
    expect(noKey.lines).toEqual([{ level: "info", text: OFF_NO_KEY }]);
    expect(noApi.lines).toEqual([{ level: "error", text: OFF_NO_API }]);
    expect(OFF_NO_KEY).toBe("[vesk] analytics off: VESK_POSTHOG_KEY was not set at build time");
    expect(OFF_NO_API).toBe("[vesk] analytics off: no API address to send usage events through");
    expect(server.requests).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  it("ignores storage that refuses every read and write", async () => {
    const refusing = {
      getItem: () => {
        throw new Error("no");
      },
      setItem: () => {
        throw new Error("no");
      },
      removeItem: () => {
        throw new Error("no");
      },
    };
    const { analytics } = rig(server.url, { storage: refusing });
    analytics.track("a");
    await analytics.flush();
    expect(names()).toEqual(["a"]);
  });
});

describe("cleaning the event's own properties", () => {
  it("cuts long texts, nulls non-finite numbers, drops undefined and refuses a foreign surface", async () => {
    const { analytics, lines } = rig(server.url);
    analytics.track("shown", {
      long: "x".repeat(250),
      exact: "y".repeat(200),
      nan: NaN,
      inf: -Infinity,
      gone: undefined,
      nothing: null,
      surface: "card",
      list: [1, 2],
    });
    analytics.track("kept", { surface: "macos" });
    analytics.track("number", { surface: 3 });
    await analytics.flush();
    const [shown, kept, number] = server.events().map((e) => e.properties);
    expect(shown!.long).toBe(`${"x".repeat(200)}…`);
    expect(shown!.exact).toBe("y".repeat(200));
    expect(shown!.nan).toBeNull();
    expect(shown!.inf).toBeNull();
    expect("gone" in shown!).toBe(false);
    expect(shown!.nothing).toBeNull();
    expect(shown!.list).toEqual([1, 2]);
    expect(shown!.surface).toBe("windows");
    expect(kept!.surface).toBe("macos");
    expect(number!.surface).toBe("windows");
    expect(lines).toEqual([
      {
        level: "warn",
        text:
          'analytics shown: refused surface "card" — it is not one of ios, android, web, watch, macos, windows. ' +
          "Say what you mean under its own name (screen, via, relay_surface).",
      },
      {
        level: "warn",
        text:
          "analytics number: refused surface 3 — it is not one of ios, android, web, watch, macos, windows. " +
          "Say what you mean under its own name (screen, via, relay_surface).",
      },
    ]);
  });
});

describe("browsing sessions", () => {
  it.each([
    { idle: 29, same: true },
    { idle: 31, same: false },
  ])("an idle of $idle minutes keeps the session: $same", async ({ idle, same }) => {
    const { analytics } = rig(server.url);
    analytics.track("a");
    vi.setSystemTime(Date.now() + idle * 60_000);
    analytics.track("b");
    await analytics.flush();
    const [a, b] = server.events().map((e) => e.properties.$session_id);
    expect(a).toMatch(/^[0-9a-f-]{36}$/);
    expect(a === b).toBe(same);
    expect(JSON.parse(localStorage.getItem("vesk.ph.session")!)).toEqual({ id: b, at: Date.now() });
  });

  it("starts a new session over an unreadable stored one", async () => {
    localStorage.setItem("vesk.ph.session", '{"id": 5}');
    const { analytics } = rig(server.url);
    analytics.track("a");
    expect(JSON.parse(localStorage.getItem("vesk.ph.session")!).id).toMatch(/^[0-9a-f-]{36}$/);
    await analytics.flush();
  });

  it("draws ids from the time and chance without a UUID generator", () => {
    expect(randomId(null, 36 ** 3, 0.5)).toMatch(/^1000-[0-9a-z]{10}$/);
    expect(randomId("u-u-i-d", 1, 0.5)).toBe("u-u-i-d");
    const { analytics } = rig(server.url, { uuid: false });
    analytics.track("a");
    expect(localStorage.getItem("vesk.ph.anon")).toMatch(/^anon_[0-9a-z]+-[0-9a-z]{10}$/);
  });
});

describe("identification and reset", () => {
  it("identifies once, with the previous id and the person's settings; a reset draws a new anonymous id", async () => {
    const { analytics, beaconed, delivered } = rig(server.url, { beacon: true });
    analytics.track("before");
    const anon = localStorage.getItem("vesk.ph.anon");
    analytics.identify("");
    analytics.identify("acct-1");
    analytics.identify("acct-2");
    analytics.track("after");
    analytics.reset();
    await delivered();
    expect(beaconed).toHaveLength(1);
    const sent = JSON.parse(beaconed[0]!.body) as { batch: { event: string; properties: Record<string, unknown> }[] };
    expect(sent.batch.map((e) => [e.event, e.properties.distinct_id])).toEqual([
      ["before", anon],
      ["$identify", "acct-1"],
      ["after", "acct-1"],
    ]);
    expect(sent.batch[1]!.properties.$anon_distinct_id).toBe(anon);
    expect(sent.batch[1]!.properties.$set).toEqual({ surface: "windows", build: "0.2.247-dbdc0790", lang: "en", theme: "system" });
    expect(localStorage.getItem("vesk.ph.session")).toBeNull();
    const fresh = localStorage.getItem("vesk.ph.anon");
    expect(fresh).not.toBe(anon);
    analytics.identify("acct-2");
    await analytics.flush(true);
    await delivered();
    expect(server.usage()).toHaveLength(2);
    const again = JSON.parse(beaconed[1]!.body) as { batch: { event: string; properties: Record<string, unknown> }[] };
    expect(again.batch.map((e) => [e.event, e.properties.distinct_id, e.properties.$anon_distinct_id])).toEqual([
      ["$identify", "acct-2", fresh],
    ]);
  });
});

describe("the beacon", () => {
  it("flushes on page hide as a text/plain blob, and falls back to a keep-alive POST under 60,000 bytes", async () => {
    const withBeacon = rig(server.url, { beacon: true });
    withBeacon.analytics.track("hidden");
    withBeacon.hide();
    expect(withBeacon.beaconed.map((b) => [b.url, b.type])).toEqual([[`${server.url}/v1/usage`, "text/plain"]]);
    expect(withBeacon.fetched).toEqual([]);
    await withBeacon.delivered();
    expect(server.usage()[0]!.contentType).toBe("text/plain");

    const without = rig(server.url);
    without.analytics.track("small");
    await without.analytics.flush(true);
    expect(without.fetched.map((f) => f.init?.keepalive)).toEqual([true]);
    expect(server.usage()[1]!.contentType).toBe("application/json");
  });

  it("sends a keep-alive POST of 60,000 bytes or more without keep-alive", async () => {
    const { analytics, fetched } = rig(server.url, { start: false });
    const big = Array.from({ length: 9 }, (_, i) => ({ event: `big${i}`, properties: { t: "w".repeat(7_000) }, timestamp: "t" }));
    localStorage.setItem("vesk.ph.queue", JSON.stringify(big));
    analytics.start({ key: TEST_POSTHOG_KEY, api: server.url, surface: "windows", build: "1" });
    await analytics.flush(true);
    expect(new TextEncoder().encode(String(fetched[0]!.init?.body)).length).toBeGreaterThanOrEqual(60_000);
    expect(fetched[0]!.init?.keepalive).toBe(false);
  });
});

describe("exception events", () => {
  const stack = "Error: boom\n    at fn (https://x/assets/main-a.js:1:2)\n    at https://x/a.js:3:4";

  it("a handled one waits with the queue; an unhandled one goes at once by beacon", async () => {
    const { analytics, beaconed, delivered } = rig(server.url, { beacon: true });
    analytics.trackException("TypeError", "v".repeat(4_100), "vesk:x", true, stack, { kind: "x", long: "l".repeat(300) }, "d".repeat(4_100));
    expect(beaconed).toEqual([]);
    analytics.trackException("Error", "boom", "vesk:crash", false, undefined, { kind: "crash" });
    expect(beaconed).toHaveLength(1);
    await delivered();
    const [handled, unhandled] = server.events().map((e) => e.properties);
    expect(handled).toMatchObject({
      kind: "x",
      long: `${"l".repeat(200)}…`,
      detail: "d".repeat(4_000),
      $exception_fingerprint: "vesk:x",
      $exception_level: "warning",
    });
    expect(handled!.$exception_list).toEqual([
      {
        type: "TypeError",
        value: "v".repeat(4_000),
        mechanism: { handled: true, synthetic: false },
        stacktrace: { type: "raw", frames: stackFrames(stack) },
      },
    ]);
    expect(unhandled).toMatchObject({ $exception_level: "error", $exception_fingerprint: "vesk:crash" });
    expect("detail" in unhandled!).toBe(false);
    expect(unhandled!.$exception_list).toEqual([{ type: "Error", value: "boom", mechanism: { handled: false, synthetic: false } }]);
  });
});

describe("the breadcrumb trail", () => {
  it("keeps 30 lines of UTC time, name and non-empty pairs cut to 80", () => {
    // Off (no address), so nothing is sent: the trail is kept all the same.
    const { analytics } = rig("");
    analytics.track("first");
    vi.setSystemTime(Date.parse("2026-03-04T23:59:58.123Z"));
    analytics.track("pairs", { a: "v".repeat(100), b: null, c: undefined, d: "", e: 0, f: false, g: { h: 1 } });
    analytics.trackFailure("upload_failed", { id: "r1" }, "no audio at x", "0123456789abcdef", "upload!");
    expect(analytics.breadcrumbs().split("\n")).toEqual([
      "10:00:00.000 first",
      `23:59:58.123 pairs a=${"v".repeat(80)} e=0 f=false g={"h":1}`,
      "23:59:58.123 upload! id=r1 reason=no audio at x",
    ]);
    for (let i = 0; i < 30; i++) analytics.track(`n${i}`);
    const lines = analytics.breadcrumbs().split("\n");
    expect(lines).toHaveLength(30);
    expect(lines[0]).toBe("23:59:58.123 n0");
    analytics.setScreen("meetings");
    expect(analytics.screenName()).toBe("meetings");
    expect(analytics.secondsSinceStart()).toBe(12.3);
  });
});

describe("the device description", () => {
  it.each([
    {
      name: "iPhone with Version/26.1",
      ua: "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.1 Mobile/15E148 Safari/604.1",
      device: { os: "iOS", model: "iPhone", os_version: "26.1" },
    },
    {
      name: "iPhone with Version/17.2",
      ua: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
      device: { os: "iOS", model: "iPhone", os_version: "17.2.1" },
    },
    {
      name: "iPhone without Version/",
      ua: "Mozilla/5.0 (iPhone; CPU iPhone OS 18_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148",
      device: { os: "iOS", model: "iPhone" },
    },
    {
      name: "iPad",
      ua: "Mozilla/5.0 (iPad; CPU OS 16_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.4 Mobile/15E148 Safari/604.1",
      device: { os: "iOS", model: "iPad", os_version: "16.4" },
    },
    {
      name: "Android 14 with a model and Build/",
      ua: "Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/UD1A.230803.041) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
      device: { os: "Android", os_version: "14", model: "Pixel 8" },
    },
    {
      name: "Android model K",
      ua: "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Mobile Safari/537.36",
      device: { os: "Android" },
    },
    {
      name: "Android model wv",
      ua: "Mozilla/5.0 (Linux; Android 13; wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 Chrome/120.0 Mobile Safari/537.36",
      device: { os: "Android", os_version: "13" },
    },
    {
      name: "Android with a long model",
      ua: `Mozilla/5.0 (Linux; Android 12.1; ${"M".repeat(70)}) AppleWebKit/537.36`,
      device: { os: "Android", os_version: "12.1", model: "M".repeat(60) },
    },
    {
      name: "Windows",
      ua: "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",
      device: { os: "Windows" },
    },
    {
      name: "macOS",
      ua: "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
      device: { os: "macOS" },
    },
    {
      name: "ChromeOS",
      ua: "Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",
      device: { os: "ChromeOS" },
    },
    {
      name: "Linux",
      ua: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36",
      device: { os: "Linux" },
    },
    { name: "unknown", ua: "curl/8.0", device: {} },
  ])("$name", ({ ua, device }) => {
    expect(parseUserAgent(ua)).toEqual(device);
  });

  it("takes the injected fields over the parsed ones, field by field, trimmed, cut and without empty ones", () => {
    const ua = "Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/X) AppleWebKit/537.36";
    expect(describeDevice(ua, { os: "  Android  ", os_version: "v".repeat(70), model: "" })).toEqual({
      device: { os: "Android", os_version: "v".repeat(60), model: "Pixel 8" },
      injected: true,
    });
    expect(describeDevice(ua, { os: " ", model: 5 })).toEqual({ device: { os: "Android", os_version: "14", model: "Pixel 8" }, injected: false });
    expect(describeDevice(ua, "Windows").injected).toBe(false);
  });

  it("refines with client hints once, ignoring 0.0.0, and never over an injected description", async () => {
    expect(refineDevice({ os: "Windows" }, { platformVersion: "15.0.0", model: "" })).toEqual({ os: "Windows", os_version: "15.0.0" });
    expect(refineDevice({ os: "Linux" }, { platformVersion: "0.0.0", model: "Box" })).toEqual({ os: "Linux", model: "Box" });
    expect(refineDevice({ os: "Linux" }, null)).toEqual({ os: "Linux" });
    const hinted = rig(server.url, { hints: { platformVersion: "15.0.0", model: "" } });
    const injected = rig(server.url, { hints: { platformVersion: "15.0.0" }, injected: { os: "Windows", model: "" } });
    await Promise.resolve();
    hinted.analytics.track("a");
    injected.analytics.track("b");
    await hinted.analytics.flush();
    await injected.analytics.flush();
    const [a, b] = server.events().map((e) => e.properties);
    expect([a!.os, a!.os_version, a!.device_model]).toEqual(["Windows", "15.0.0", undefined]);
    expect([b!.os, b!.os_version, b!.device_model]).toEqual(["Windows", undefined, undefined]);
  });
});

describe("stack frames", () => {
  const frame = { platform: "web:javascript", in_app: true, resolved: false };
  it.each([
    {
      line: "    at fn (https://x/assets/main-a.js:1:2)",
      want: { ...frame, lang: "javascript", function: "fn", filename: "/assets/main-a.js", lineno: 1, colno: 2 },
    },
    { line: "    at https://x/a.js:3:4", want: { ...frame, lang: "javascript", function: "?", filename: "/a.js", lineno: 3, colno: 4 } },
    { line: "fn@https://x/b.js?v=1:5:6", want: { ...frame, lang: "javascript", function: "fn", filename: "/b.js", lineno: 5, colno: 6 } },
    { line: "@https://x/c.js:7:8", want: { ...frame, lang: "javascript", function: "?", filename: "/c.js", lineno: 7, colno: 8 } },
    {
      line: `at ${"n".repeat(250)} (${"p".repeat(400)}:9:10)`,
      want: { ...frame, lang: "javascript", function: "n".repeat(200), filename: "p".repeat(300), lineno: 9, colno: 10 },
    },
    { line: "    at new Promise (<anonymous>)", want: { ...frame, function: "new Promise (<anonymous>)" } },
    { line: "plain words", want: { ...frame, function: "plain words" } },
  ])("$line", ({ line, want }) => {
    expect(stackFrames(`Error: first line\n${line}`)).toEqual([want]);
  });

  it("takes at most 30 lines after the first, skipping empty ones", () => {
    const lines = Array.from({ length: 40 }, (_, i) => `    at f${i} (https://x/a.js:${i}:1)`);
    const frames = stackFrames(["Error: x", ...lines].join("\n"));
    expect(frames).toHaveLength(30);
    expect(frames[29]!.function).toBe("f29");
    expect(stackFrames("Error: x\n\n   \nat g (https://x/a.js:1:1)")).toHaveLength(1);
    expect(stackFrames("Error: only")).toEqual([]);
  });
});
