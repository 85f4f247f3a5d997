// Error reports over real HTTP to the fake account server: what a report sends in a release
// build and in a development build, the kind and network-word tables, the diagnostic and its
// region, the crash handlers and failed settings.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiError, markTransportFailure } from "../main/api-error";
import {
  failureEvent,
  failureText,
  installCrashHandlers,
  isNetworkFailure,
  isReleaseBuild,
  netFields,
  netKind,
  postDiagnostic,
  reportFailure,
  reportId,
  setReportSurroundings,
  setReportToken,
  settingFailed,
} from "../main/reports";
import { FakeAccountServer } from "./harness/account-server";
import { consoleOf, rig, until, type ConsoleLine, type Rig } from "./fixtures/analytics";

const server = new FakeAccountServer();
let r: Rig;
let lines: ConsoleLine[];

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.stop();
});

/** Reports through an analytics of the given build, its console and the real fetch. */
function reportThrough(build: string, beacon = true): void {
  localStorage.clear();
  server.requests.length = 0;
  r = rig(server.url, { beacon, config: { build } });
  lines = [];
  setReportSurroundings({ analytics: r.analytics, console: () => consoleOf(lines), fetch: () => fetch, storage: () => localStorage });
  setReportToken(() => null);
}

/** Lets the diagnostic's POST, which the report does not wait for, reach the server. */
async function diagnosticsArrived(n: number): Promise<void> {
  const end = performance.now() + 60_000;
  while (server.diagnostics().length < n && performance.now() < end) await new Promise((resolve) => setImmediate(resolve));
}

describe("kinds and words", () => {
  it.each([
    ["upload", "upload_failed"],
    ["upload_pending", "upload_retry_failed"],
    ["record_permission", "recording_permission_denied"],
    ["capture_half_died", "recording_capture_half_died"],
    ["crash", "app_crashed"],
    ["calendar_connect", "calendar_connect_sheet_failed"],
    ["people", "people_failed"],
    ["constructor", "constructor_failed"],
  ])("kind %s sends %s", (kind, event) => {
    expect(failureEvent(kind)).toBe(event);
  });

  it.each([
    ["upload failed: could not connect: refused", "connect"],
    ["could not connect: refused", "connect"],
    ["timed out: after 30 s", "timeout"],
    ["upload failed: no answer: reset", "no_answer"],
    ["could not be built: bad header", "builder"],
    ["the upload timed out", null],
    ["upload failed: timed out", null],
    ["it could not connect: x", null],
    ["could not connect", null],
    ["upload failed: HTTP 500: timed out: later", "timeout"],
  ])("%s → %s", (text, kind) => {
    expect(netKind(text)).toBe(kind);
  });

  it("tells network failures from refusals", () => {
    const fetchFailure = new TypeError("Failed to fetch");
    markTransportFailure(fetchFailure);
    markTransportFailure("a text cannot be marked");
    expect(isNetworkFailure(fetchFailure)).toBe(true);
    expect(isNetworkFailure(new TypeError("Failed to fetch"))).toBe(false);
    expect(isNetworkFailure(new ApiError("could not connect: x", 502))).toBe(false);
    expect(isNetworkFailure(new SyntaxError("could not connect: x"))).toBe(false);
    expect(isNetworkFailure("upload failed: could not connect: refused")).toBe(true);
    expect(isNetworkFailure(new Error("timed out: x"))).toBe(true);
    expect(isNetworkFailure({ message: "no" })).toBe(false);
    expect(netFields("x: no answer: y")).toEqual({ reason: "x: no answer: y", net_kind: "no_answer" });
    expect(netFields(new Error("refused"))).toEqual({ reason: "refused", net_kind: null });
  });

  it("reads an error's text", () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(failureText(new Error("boom"))).toBe("boom");
    expect(failureText(new RangeError(""))).toBe("RangeError");
    expect(failureText("plain")).toBe("plain");
    expect(failureText({ a: 1 })).toBe('{"a":1}');
    expect(failureText(undefined)).toBe("undefined");
    expect(failureText(circular)).toBe("[object Object]");
  });

  it.each([
    ["123", true],
    ["0.2.247-dbdc0790", true],
    ["0.2.247-dbdc079", true],
    [`0.2.247-${"a".repeat(40)}`, true],
    ["0.2.247", false],
    ["0.2.247-DBDC079", false],
    ["0.2.247-dbdc07", false],
    [`0.2.247-${"a".repeat(41)}`, false],
    ["0.2-dbdc0790", false],
    ["", false],
    ["12a", false],
  ])("release build %s: %s", (build, release) => {
    expect(isReleaseBuild(build)).toBe(release);
  });

  it("draws report ids of 16 lower-case hex characters", () => {
    const ids = new Set(Array.from({ length: 20 }, reportId));
    expect(ids.size).toBe(20);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{16}$/);
  });
});

describe("a report in a release build", () => {
  beforeEach(() => reportThrough("0.2.247-dbdc0790"));

  it("queues the failure event and a handled exception, and posts the diagnostic", async () => {
    const error = new TypeError("upload failed: could not connect: refused");
    expect(reportFailure("upload", error, { recording: "r1", gone: null })).toBe("upload failed: could not connect: refused");
    const [failure, exception] = r.analytics.queued();
    const id = failure!.properties.report_id as string;
    expect(id).toMatch(/^[0-9a-f]{16}$/);
    expect(failure!.event).toBe("upload_failed");
    expect(failure!.properties).toMatchObject({ recording: "r1", gone: null, net_kind: "connect", reason: error.message });
    expect(exception!.event).toBe("$exception");
    const detail = `${error.message}\nsurface=windows recording=r1 net_kind=connect report_id=${id}`;
    expect(exception!.properties).toMatchObject({
      kind: "upload",
      recording: "r1",
      net_kind: "connect",
      report_id: id,
      detail,
      $exception_fingerprint: "vesk:upload",
      $exception_level: "warning",
    });
    const entry = (exception!.properties.$exception_list as Record<string, unknown>[])[0]!;
    expect(entry).toMatchObject({ type: "TypeError", value: error.message, mechanism: { handled: true, synthetic: false } });
    expect((entry.stacktrace as { frames: unknown[] }).frames.length).toBeGreaterThan(0);
    expect(r.analytics.breadcrumbs()).toMatch(/ upload! recording=r1 net_kind=connect reason=upload failed: could not connect: refused$/);
    await diagnosticsArrived(1);
    expect(server.diagnostics()).toEqual([{ kind: "upload", detail, build: "0.2.247-dbdc0790" }]);
    expect(server.requests.find((q) => q.path === "/v1/diag")!.headers.authorization).toBeUndefined();
    expect(lines).toEqual([]);
  });

  it("sends an unhandled one at once by beacon, with the kind as type for a non-error", async () => {
    reportFailure("crash", "it broke", { where: "promise", handled: false });
    expect(r.beaconed).toHaveLength(1);
    await r.delivered();
    const exception = server.events().find((e) => e.event === "$exception")!;
    expect(exception.properties).toMatchObject({ kind: "crash", where: "promise", handled: false, $exception_level: "error" });
    expect((exception.properties.$exception_list as { type: string }[])[0]!.type).toBe("crash");
    expect(server.events().map((e) => e.event)).toEqual(["app_crashed", "$exception"]);
  });

  it("cuts a 5,000-character detail so the text, the line break and the pairs fit 4,000", async () => {
    reportFailure("people", "x".repeat(5_000), { person: "p1" });
    const exception = r.analytics.queued()[1]!;
    const detail = exception.properties.detail as string;
    expect(detail.length).toBeLessThanOrEqual(4_000);
    expect(detail).toMatch(/^x+\nsurface=windows person=p1 report_id=[0-9a-f]{16}$/);
    expect(detail.length).toBe(4_000);
    expect(r.analytics.queued()[0]!.event).toBe("people_failed");
    expect((r.analytics.queued()[0]!.properties.reason as string).length).toBe(4_000);
    await diagnosticsArrived(1);
    expect(server.diagnostics()[0]!.detail).toBe(detail);
  });

  it.each([
    { name: "a 401 ApiError", error: new ApiError("unauthorized", 401) },
    { name: "not signed in", error: new Error("not signed in") },
  ])("$name sends no event, no exception and no diagnostic", async ({ error }) => {
    expect(reportFailure("people", error)).toBe(error.message);
    await r.analytics.flush();
    expect(r.analytics.queued()).toEqual([]);
    expect(server.requests).toEqual([]);
    expect(lines).toEqual([]);
  });

  it("a 403 ApiError is reported", () => {
    reportFailure("people", new ApiError("forbidden", 403, { code: "nope" }));
    expect(r.analytics.queued().map((e) => e.event)).toEqual(["people_failed", "$exception"]);
    expect((r.analytics.queued()[1]!.properties.$exception_list as { type: string }[])[0]!.type).toBe("ApiError");
  });

  it("never throws: a failing analytics gives one console error", () => {
    r.analytics.trackFailure = () => {
      throw new Error("full");
    };
    expect(reportFailure("share", "could not share")).toBe("could not share");
    expect(lines).toEqual([{ level: "error", text: "[vesk] share: could not share" }]);
  });

  it.each([
    { answer: 200, ok: true },
    { answer: 500, ok: false },
    { answer: 404, ok: false },
  ])("postDiagnostic answers $ok for a $answer", async ({ answer, ok }) => {
    server.script("/v1/diag", answer);
    expect(await postDiagnostic("k", "d")).toBe(ok);
  });

  it("postDiagnostic is false for a JSON ok false, a body that is not JSON, and no server", async () => {
    server.route("POST /v1/diag", { json: { ok: false } });
    expect(await postDiagnostic("k", "d")).toBe(false);
    server.route("POST /v1/diag", { headers: { "content-type": "text/plain" } });
    expect(await postDiagnostic("k", "d")).toBe(false);
    server.route("POST /v1/diag", { json: { ok: 1 } });
    expect(await postDiagnostic("k", "d")).toBe(true);
    server.unroute("POST /v1/diag");
    const gone = new FakeAccountServer();
    const url = await gone.start();
    await gone.stop();
    const elsewhere = rig(url, { config: { build: "1" } });
    setReportSurroundings({ analytics: elsewhere.analytics });
    expect(await postDiagnostic("k", "d")).toBe(false);
  });

  it.each([
    { name: "remembered eu for this token", token: "tok_0123456789abcdefghij", stored: { key: "456789abcdefghij", region: "eu" }, eu: true },
    { name: "remembered us for this token", token: "vesk_eu_0123456789abcdef", stored: { key: "0123456789abcdef", region: "us" }, eu: false },
    { name: "remembered for another token", token: "vesk_eu_0123456789abcdef", stored: { key: "zzzzzzzzzzzzzzzz", region: "us" }, eu: true },
    { name: "nothing remembered, an eu token", token: "vesk_eu_0123456789abcdef", stored: null, eu: true },
    { name: "nothing remembered, another token", token: "vesk_0123456789abcdef", stored: null, eu: false },
    { name: "signed out", token: null, stored: { key: "x", region: "eu" }, eu: false },
  ])("the diagnostic's region: $name", async ({ token, stored, eu }) => {
    if (stored) localStorage.setItem("vesk.region", JSON.stringify(stored));
    setReportToken(() => token);
    expect(await postDiagnostic("k", "d")).toBe(true);
    const [record] = server.diagnostics();
    expect(record).toEqual(eu ? { kind: "k", detail: "d", build: "0.2.247-dbdc0790", region: "eu" } : { kind: "k", detail: "d", build: "0.2.247-dbdc0790" });
    expect(JSON.stringify(server.requests)).not.toContain(token ?? "no token");
  });
});

describe("a report in a development build", () => {
  beforeEach(() => reportThrough("0.2.247"));

  it("writes one console warning with the pairs and sends nothing", async () => {
    expect(reportFailure("upload", "upload failed: timed out: 30 s", { recording: "r1", none: null })).toBe("upload failed: timed out: 30 s");
    reportFailure("share", "no");
    await r.analytics.flush();
    expect(lines).toEqual([
      { level: "warn", text: "[vesk] upload: upload failed: timed out: 30 s (recording=r1 net_kind=timeout)" },
      { level: "warn", text: "[vesk] share: no" },
    ]);
    expect(r.analytics.queued()).toEqual([]);
    expect(server.requests).toEqual([]);
  });

  it("postDiagnostic writes its line and answers true without a request", async () => {
    expect(await postDiagnostic("k", "d")).toBe(true);
    expect(lines).toEqual([{ level: "info", text: "[vesk] diag (0.2.247 build, not sent) k: d" }]);
    expect(server.requests).toEqual([]);
  });
});

describe("crash handlers and failed settings", () => {
  beforeEach(() => reportThrough("0.2.247-dbdc0790", false));

  it("reports uncaught errors and rejections as crashes, the calling kit’s socket errors as handled", async () => {
    const target = new EventTarget();
    installCrashHandlers(target as unknown as Window);
    installCrashHandlers(target as unknown as Window);
    const fire = (type: string, fields: Record<string, unknown>) => target.dispatchEvent(Object.assign(new Event(type), fields));
    fire("error", { error: new Error("boom"), message: "Uncaught Error: boom", filename: "https://x/a.js", lineno: 3, colno: 4 });
    fire("error", { error: null, message: "Script error.", filename: "", lineno: 0, colno: 0 });
    fire("unhandledrejection", { reason: "nope" });
    const timeout = Object.assign(new Error("request timed out"), { name: "RequestTimeoutError" });
    const stale = Object.assign(new Error("stale"), { name: "StaleRequestError" });
    fire("unhandledrejection", { reason: timeout });
    fire("unhandledrejection", { reason: stale });
    await r.analytics.flush();
    await until(() => server.events().length === 10, "the ten events");
    const byReason = (a: { properties: Record<string, unknown> }, b: { properties: Record<string, unknown> }) =>
      String(a.properties.reason ?? a.properties.kind).localeCompare(String(b.properties.reason ?? b.properties.kind));
    const failures = server.events().filter((e) => e.event !== "$exception").sort(byReason);
    expect(failures.map((e) => [e.event, e.properties.where, e.properties.handled, e.properties.reason])).toEqual([
      ["app_crashed", "https://x/a.js:3:4", false, "boom"],
      ["app_crashed", "promise", false, "nope"],
      ["call_app_socket_failed", "promise", undefined, "request timed out"],
      ["app_crashed", "unknown", false, "Script error."],
      ["call_app_socket_failed", "promise", undefined, "stale"],
    ]);
    const levels = server
      .events()
      .filter((e) => e.event === "$exception")
      .map((e) => [e.properties.kind, e.properties.$exception_level])
      .sort((a, b) => String(a).localeCompare(String(b)));
    expect(levels).toEqual([
      ["call_app_socket", "warning"],
      ["call_app_socket", "warning"],
      ["crash", "error"],
      ["crash", "error"],
      ["crash", "error"],
    ]);
  });

  it("counts an offline setting, reports any other, and says settingsFailed in the refusal style", () => {
    const said: unknown[] = [];
    const say = (text: string, bad: boolean) => said.push([text, bad]);
    settingFailed("aloud", new Error("could not connect: refused"), say);
    settingFailed("aloud", new ApiError("bad", 422), say);
    expect(r.analytics.queued().map((e) => [e.event, e.properties.setting, e.properties.net_kind ?? null])).toEqual([
      ["setting_unsent", "aloud", "connect"],
      ["setting_failed", "aloud", null],
      ["$exception", "aloud", null],
    ]);
    expect(r.analytics.queued()[0]!.properties.reason).toBe("could not connect: refused");
    expect(said).toEqual([
      ["That did not change. Try again.", true],
      ["That did not change. Try again.", true],
    ]);
  });
});
