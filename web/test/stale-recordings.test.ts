// The once-per-run report of recordings the server still shows as recording a day on, over
// real HTTP to the fake account server through the page's own request function.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { SessionStore } from "../main/session";
import { staleRecordingsReporter } from "../main/shared/stale";
import { FakeAccountServer } from "./harness/account-server";

const server = new FakeAccountServer();
const NOW = Date.parse("2026-03-04T10:00:00Z");
const hoursAgo = (h: number) => new Date(NOW - h * 3_600_000).toISOString();

beforeAll(async () => {
  await server.start();
  server.route("POST /v1/recordings/:id/lost", (r) => {
    const status = Number(/^s(\d{3})$/.exec(r.params.id ?? "")?.[1] ?? 200);
    return status === 200 ? { json: { closed: true } } : { status, json: { error: `refused ${status}`, code: "refused" } };
  });
  server.fault("POST /v1/recordings/sdrop/lost", { drop: true }, "always");
});

afterAll(async () => {
  await server.stop();
});

beforeEach(() => {
  localStorage.clear();
  const store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  store.adoptSession({ token: "vesk_tok_stale_0123456789abcdef", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, lang: () => "en", storage: () => localStorage, sleep: async () => {} });
});

describe("reportStaleRecordings", () => {
  it("closes, refuses and leaves unsent as the server answers; reports only the unexpected refusal; runs once", async () => {
    const events: [string, Record<string, unknown>][] = [];
    const reports: [string, Record<string, unknown>][] = [];
    const report = staleRecordingsReporter({
      uploadState: (id) => (id === "squeued" ? "waiting" : null),
      adoptionSettled: async () => {},
      track: (e, p) => events.push([e, p]),
      reportFailure: (kind, _error, p) => reports.push([kind, p]),
      timers: { now: () => NOW },
    });
    const listed = [
      { id: "s200", status: "recording", startedAt: hoursAgo(25) },
      { id: "s404", status: "recording", startedAt: hoursAgo(30) },
      { id: "s500", status: "recording", startedAt: hoursAgo(48) },
      { id: "sdrop", status: "recording", startedAt: hoursAgo(72) },
      { id: "sfresh", status: "recording", startedAt: hoursAgo(23.9) },
      { id: "squeued", status: "recording", startedAt: hoursAgo(30) },
      { id: "sdone", status: "done", startedAt: hoursAgo(30) },
    ];
    expect(await report(listed)).toBe(1);
    expect(server.calls("POST /v1/recordings/:id/lost").map((r) => r.path).sort()).toEqual(
      ["/v1/recordings/s200/lost", "/v1/recordings/s404/lost", "/v1/recordings/s500/lost", "/v1/recordings/sdrop/lost"],
    );
    expect(reports).toEqual([["ghost_report", { recording_id: "s500", status: 500 }]]);
    expect(events).toEqual([["ghosts_reported", { suspects: 4, closed: 1, refused: 2, unsent: 1, listed: 7 }]]);

    server.requests.splice(0);
    expect(await report(listed)).toBe(0);
    expect(server.requests).toHaveLength(0);
    expect(events).toHaveLength(1);
  });

  it("with no suspects sends nothing at all", async () => {
    const events: unknown[] = [];
    const report = staleRecordingsReporter({ uploadState: () => null, adoptionSettled: async () => {}, track: (e) => events.push(e), timers: { now: () => NOW } });
    server.requests.splice(0);
    expect(await report([{ id: "m", status: "done", startedAt: hoursAgo(100) }])).toBe(0);
    expect([server.requests.length, events.length]).toEqual([0, 0]);
  });

  it("waits for the first adoption of found recordings, whatever its end, and reads the queue after it", async () => {
    let settle!: () => void;
    const settled = new Promise<void>((resolve) => (settle = resolve));
    const queued = new Set<string>();
    const report = staleRecordingsReporter({
      uploadState: (id) => (queued.has(id) ? "waiting" : null),
      adoptionSettled: () => settled,
      track: () => {},
      timers: { now: () => NOW },
    });
    server.requests.splice(0);
    const closing = report([
      { id: "s200", status: "recording", startedAt: hoursAgo(25) },
      { id: "sadopted", status: "recording", startedAt: hoursAgo(26) },
    ]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(server.requests).toHaveLength(0);
    // The adoption found the second one's file and queued it.
    queued.add("sadopted");
    settle();
    expect(await closing).toBe(1);
    expect(server.calls("POST /v1/recordings/:id/lost").map((r) => r.path)).toEqual(["/v1/recordings/s200/lost"]);
  });
});
