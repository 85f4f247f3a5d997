// The still-recording prompts over the real still-recording watch: the card and the notice per
// trigger, what counts as heard on each surface, a stale call answer, the answers on the card and
// from another device, the watch's own stops, a limit change, and the other devices told once
// per question through the fake account server.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { requestFailed } from "../main/account/around";
import type { Notice } from "../main/platform/desktop";
import { createStillPrompter, type StillPrompter, type StillSurroundings } from "../main/record/still";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { BOTH_HEARD } from "./harness/capture-model";
import { until } from "./fixtures/until";

type Props = Record<string, unknown>;
const T0 = Date.parse("2026-12-16T12:00:00Z");

let server: FakeAccountServer;
let token: string;

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  const added = server.model.addAccount({ name: "Rita", email: "rita@example.com" });
  server.model.addSession(added.account.id, "Phone");
  server.model.addRecording(added.account.id, { id: "m1", status: "recording" });
  token = added.token;
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token, user: { ...added.account } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e), sleep: async () => {} });
});

afterEach(async () => {
  await server.stop();
});

interface Rig {
  prompter: StillPrompter;
  wrap: HTMLElement;
  events: [string, Props][];
  notices: (Notice | null)[];
  stops: string[];
  failures: [string, Props][];
  /** Ticks every `step` seconds from `from` to `to`, the wall clock moving with them. */
  run(from: number, to: number, status?: (sec: number) => Props, step?: number): void;
  card(): HTMLElement | null;
  setLimit(hours: number): void;
  inCall: { on: boolean; ageMs: number } | null;
  now: number;
}

function rig(options: { limit?: number; noCap?: boolean; surface?: string; endsAt?: string | null } = {}): Rig {
  const wrap = document.createElement("div");
  const bar = wrap.appendChild(document.createElement("div"));
  bar.className = "dock";
  document.body.replaceChildren(wrap);
  let limit = options.limit ?? 12;
  const limitWatchers = new Set<(hours: number) => void>();
  const r = {
    wrap,
    events: [] as [string, Props][],
    notices: [] as (Notice | null)[],
    stops: [] as string[],
    failures: [] as [string, Props][],
    inCall: null as { on: boolean; ageMs: number } | null,
    now: T0,
  } as unknown as Rig;
  const around: StillSurroundings = {
    now: () => r.now,
    surface: () => options.surface ?? "windows",
    inCall: () => (r.inCall ? { on: r.inCall.on, atMs: r.now - r.inCall.ageMs } : null),
    stillNotice: (notice) => void r.notices.push(notice),
    tellElsewhere: (id, body) => apiRequest(`/v1/recordings/${id}/still`, { method: "POST", body: JSON.stringify(body) }, "json", token),
    track: (event, properties = {}) => void r.events.push([event, properties]),
    requestFailed: (kind, error, properties) => {
      r.failures.push([kind, properties]);
      requestFailed(kind, error, properties);
    },
    limitHours: () => limit,
    watchLimit: (watcher) => {
      limitWatchers.add(watcher);
      return () => void limitWatchers.delete(watcher);
    },
  };
  r.prompter = createStillPrompter(
    { wrap, bar, meetingId: () => "m1", eventEndsAt: () => options.endsAt ?? null, stop: (cause) => void r.stops.push(cause), noCap: options.noCap },
    around,
  );
  r.run = (from, to, status = () => ({ level: 0.5 }), step = 10) => {
    for (let sec = from; sec <= to; sec += step) {
      r.now = T0 + sec * 1000;
      r.prompter.tick(status(sec), sec, true);
    }
  };
  r.card = () => wrap.querySelector<HTMLElement>(".still-card");
  r.setLimit = (hours) => {
    limit = hours;
    for (const w of limitWatchers) w(hours);
  };
  return r;
}

const eventsOf = (r: Rig, name: string) => r.events.filter(([e]) => e === name).map(([, p]) => p);
const buttons = (card: HTMLElement) => [...card.querySelectorAll("button")].map((b) => [b.textContent, b.className]);
const press = (card: HTMLElement, text: string) => [...card.querySelectorAll("button")].find((b) => b.textContent === text)!.click();
const quiet = { level: 0 };


describe("the still-recording card", () => {
  const KEEP = ["Keep recording", "btn ghost"];
  const STOP = ["Stop and summarise", "btn"];
  const SILENT = "If nobody speaks for 30 more minutes, Vesk stops and summarises — nothing is lost.";

  it.each([
    {
      name: "cap: no stop button, its body is the notice's",
      make: () => rig({ limit: 2 }),
      to: 6600,
      title: "Recording stops in 10 minutes",
      body: "It has run for 1 h 50 min. Everything so far is kept and summarised.",
      notice: "It has run for 1 h 50 min. Everything so far is kept and summarised.",
      buttons: [KEEP],
    },
    {
      name: "long with a cap",
      make: () => rig({ limit: 12 }),
      to: 14_400,
      title: "Still in the meeting?",
      body: "Recording for 4 h 0 min. If nobody answers, Vesk stops at 12 h and summarises — nothing is lost.",
      notice: "Recording for 4 h 0 min.",
      buttons: [KEEP, STOP],
    },
    {
      name: "long without a cap",
      make: () => rig({ noCap: true }),
      to: 14_400,
      title: "Still in the meeting?",
      body: `Recording for 4 h 0 min. ${SILENT}`,
      notice: "Recording for 4 h 0 min.",
      buttons: [KEEP, STOP],
    },
  ])("$name", ({ make, to, title, body, notice, buttons: shown }) => {
    const r = make();
    r.run(0, to);
    const card = r.card()!;
    expect(card.getAttribute("role")).toBe("alertdialog");
    expect(card.getAttribute("aria-label")).toBe(title);
    expect(card.querySelector(".still-why")!.textContent).toBe(body);
    expect(buttons(card)).toEqual(shown);
    // Just before the dock.
    expect(card.nextElementSibling?.className).toBe("dock");
    expect(r.notices).toEqual([{ title, body: notice }]);
  });

  it("call_ended: asked 30 s after the call went away, with the time since", () => {
    const r = rig({ noCap: true });
    r.inCall = { on: true, ageMs: 0 };
    r.run(0, 600);
    r.inCall = { on: false, ageMs: 0 };
    r.run(610, 640);
    const card = r.card()!;
    expect(card.getAttribute("aria-label")).toBe("The call ended — stop and summarise?");
    expect(card.querySelector(".still-why")!.textContent).toBe(`Recording for 10 min. ${SILENT}`);
    expect(r.notices.at(-1)).toEqual({ title: "The call ended — stop and summarise?", body: "Recording for 10 min." });
    expect(eventsOf(r, "still_asked")).toEqual([{ trigger: "call_ended", n: 1, sec: 640, cap_sec: null, after_hangup_sec: 30 }]);
  });

  it("an inCall answer 90,001 ms old says nothing about the call; one 90,000 ms old does", () => {
    for (const [ageMs, asked] of [[90_001, false], [90_000, true]] as const) {
      const r = rig({ noCap: true });
      r.inCall = { on: true, ageMs: 0 };
      r.run(0, 100);
      r.inCall = { on: false, ageMs };
      r.run(110, 200);
      expect({ ageMs, asked: r.card() !== null }).toEqual({ ageMs, asked });
    }
  });
});

describe("what counts as heard", () => {
  it.each([
    ["windows", 0.015, false],
    ["windows", 0.0149, true],
    ["macos", 0.015, false],
    ["web", 0.0399, true],
    ["web", 0.04, false],
    ["ios", 0.19, true],
    ["android", 0.2, false],
  ])("on %s a level of %s: silence asked %s", (surface, level, asked) => {
    const r = rig({ surface, noCap: true });
    r.run(0, 900, () => ({ level }));
    expect(r.card()?.getAttribute("aria-label") ?? null).toBe(asked ? "Still in the meeting?" : null);
  });

  it("the far side counts as heard only above the microphone, with the meeting sound wanted", () => {
    // The event ended 10 minutes before the recording's 600th second: the meeting seems over
    // once the far side was quiet for 120 s.
    const endsAt = new Date(T0 - 1000).toISOString();
    const cases = [
      { micLevel: 0.6, sys: true, over: true },
      { micLevel: 0.4, sys: true, over: false },
      // Without the meeting sound nothing is known of the far side: the heard level stands for it.
      { micLevel: 0.6, sys: false, over: false },
    ];
    for (const c of cases) {
      const r = rig({ noCap: true, endsAt });
      r.run(0, 800, () => ({ level: 0.5, micLevel: c.micLevel, sources: { ...BOTH_HEARD, sys: c.sys, sysHeardSec: 0 } }));
      const over = eventsOf(r, "still_asked").some((p) => p.trigger === "over");
      expect({ ...c, over }).toEqual(c);
    }
  });

  it("the microphone's speech seconds growing counts as heard", () => {
    const r = rig({ noCap: true });
    // Below the threshold all along, but the speech counter grows until 600 s.
    r.run(0, 1400, (sec) => ({ level: 0, sources: { ...BOTH_HEARD, sys: false, micSpeechSec: Math.min(sec, 600) / 10 } }));
    expect(r.card()).toBeNull();
    r.run(1410, 1500, () => ({ level: 0, sources: { ...BOTH_HEARD, sys: false, micSpeechSec: 60 } }));
    expect(eventsOf(r, "still_asked")).toEqual([{ trigger: "silence", n: 1, sec: 1500, cap_sec: null }]);
  });
});

describe("answers and stops", () => {
  it("keep on the card withdraws the question and its notice; stop ends the recording", () => {
    const r = rig({ noCap: true });
    r.run(0, 900, () => quiet);
    press(r.card()!, "Keep recording");
    expect(r.card()).toBeNull();
    expect(r.notices.at(-1)).toBeNull();
    expect(eventsOf(r, "still_answered")).toEqual([{ answer: "keep", trigger: "silence", n: 1, sec: 900, after_sec: 0, where: "card" }]);
    // Kept: no question for an hour, then silence is asked again and stopped from the card.
    r.run(910, 4500, () => quiet);
    expect(eventsOf(r, "still_asked").map((p) => p.sec)).toEqual([900, 4500]);
    press(r.card()!, "Stop and summarise");
    expect(r.stops).toEqual(["still_answer"]);
    expect(r.card()).toBeNull();
    r.run(4510, 9000, () => quiet);
    expect(eventsOf(r, "still_asked")).toHaveLength(2);
  });

  it.each([
    ["the limit", { limit: 2 }, () => ({ level: 0.5 }), 7200, "auto_cap", { why: "cap", trigger: "cap", sec: 7200, cap_sec: 7200, unanswered_sec: 600 }],
    ["a long silence", { noCap: true }, () => quiet, 2700, "auto_silence", { why: "silence", trigger: "silence", sec: 2700, cap_sec: null, unanswered_sec: 1800 }],
  ])("the watch stops at %s", (_name, options, status, at, cause, stopped) => {
    const r = rig(options);
    r.run(0, at + 1000, status);
    expect(r.stops).toEqual([cause]);
    expect(eventsOf(r, "still_stopped")).toEqual([stopped]);
    expect(r.card()).toBeNull();
    expect(r.notices.at(-1)).toBeNull();
  });

  it("a keep from another device: false before the first tick, handled after a question, true after the end", () => {
    const r = rig({ noCap: true });
    expect(r.prompter.keepFromAfar(10)).toBe(false);
    r.run(0, 900, () => quiet);
    expect(r.card()).not.toBeNull();
    expect(r.prompter.keepFromAfar(905)).toBe(true);
    expect(r.card()).toBeNull();
    expect(r.notices.at(-1)).toBeNull();
    expect(eventsOf(r, "still_answered")).toEqual([{ answer: "keep", trigger: "silence", n: 1, sec: 905, after_sec: 5, where: "remote" }]);
    r.prompter.end();
    r.prompter.end();
    expect(r.prompter.keepFromAfar(1000)).toBe(true);
    expect(eventsOf(r, "still_answered")).toHaveLength(1);
    r.run(910, 9000, () => quiet);
    expect(r.card()).toBeNull();
    expect(r.stops).toEqual([]);
  });

  it("a new limit withdraws the cap question when the cap is far enough away", () => {
    const r = rig({ limit: 2 });
    r.run(0, 6600);
    expect(r.card()!.getAttribute("aria-label")).toBe("Recording stops in 10 minutes");
    r.setLimit(4);
    expect(r.card()).toBeNull();
    expect(r.notices.at(-1)).toBeNull();
    r.run(6610, 7300);
    expect(r.stops).toEqual([]);
    expect(eventsOf(r, "still_asked")).toHaveLength(1);
  });
});

describe("the other devices", () => {
  it("are told once per question: the first asking only", async () => {
    const r = rig({ noCap: true });
    r.run(0, 900, () => quiet);
    await until(() => eventsOf(r, "still_elsewhere").length === 1, "the first telling");
    // Speech after the question: asked again (n 2) at 2,700 s, without telling anyone.
    r.run(910, 2700, (sec) => (sec === 1500 ? { level: 0.5 } : quiet));
    expect(eventsOf(r, "still_asked").map((p) => p.n)).toEqual([1, 2]);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const posts = server.calls("POST /v1/recordings/:id/still");
    expect(posts.map((p) => [p.path, p.json])).toEqual([["/v1/recordings/m1/still", { trigger: "silence", surface: "windows", quietSec: 900 }]]);
    expect(eventsOf(r, "still_elsewhere")).toEqual([{ trigger: "silence", sent: 1, tried: 1 }]);
  });

  it("a refused telling is a failure named still_elsewhere", async () => {
    server.fault("POST /v1/recordings/:id/still", { status: 500, json: { error: "down" } });
    const r = rig({ noCap: true });
    r.run(0, 900, () => quiet);
    await until(() => r.failures.length === 1, "the failure");
    expect(r.failures).toEqual([["still_elsewhere", { recording_id: "m1", trigger: "silence" }]]);
    expect(eventsOf(r, "still_elsewhere")).toEqual([]);
    // The question stands all the same.
    expect(r.card()).not.toBeNull();
  });
});
