// The in-app calling line over the fake calling kit, against the fake account server over real
// HTTP; the line's timers run on a fake clock.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import {
  AUDIO_ELEMENT_ID,
  CALL_MIC_KEY,
  CallingLine,
  IN_CALL_CLASS,
  NO_ANSWER,
  WENT_AWAY,
  backoffMs,
  callMicAllowed,
  figuresOf,
  type CallingKit,
  type MicSheet,
  type MicSurroundings,
} from "../main/calls/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { FakeCall, FakeKitClient, cannedStats, fakeKit } from "./fixtures/fake-kit";
import { FakeTimers } from "./fixtures/timers";

const LOGIN_TOKEN = "tlx_login_7c6b5a4d3e2f1a0b";
const server = new FakeAccountServer();
let timers: FakeTimers;
let line: CallingLine;
let events: Record<string, unknown>[];
let reports: { kind: string; text: string; props: Record<string, unknown> }[];
let recording: boolean;
let micOk: boolean;
let loginAnswer: () => { status?: number; json?: unknown };

beforeAll(async () => {
  await server.start();
});
afterAll(async () => {
  await server.stop();
});

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 60_000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

const calls = () => events.filter((e) => e.action !== undefined);
const action = (name: string) => events.filter((e) => e.action === name);
const logins = () => server.calls("POST /v1/me/phone/login");

beforeEach(() => {
  document.body.innerHTML = "";
  document.body.className = "";
  localStorage.clear();
  FakeKitClient.reset();
  timers = new FakeTimers();
  events = [];
  reports = [];
  recording = false;
  micOk = true;
  server.requests.length = 0;
  const session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  session.adoptSession({ token: "tok_calls_0123456789", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  loginAnswer = () => ({ json: { token: LOGIN_TOKEN, expiresAt: new Date(timers.now() + 7_200_000).toISOString() } });
  server.route("POST /v1/me/phone/login", () => loginAnswer());
  server.route("GET /v1/me/phone", { json: { callsVia: "app", number: "+15550100" } });
  line = new CallingLine({
    surface: () => "windows",
    request: (path, init) => apiRequest(path, init),
    loadKit: () => Promise.resolve(fakeKit as unknown as CallingKit),
    track: (event, props) => void events.push({ event, ...props }),
    reportFailure: (kind, error, props) => {
      reports.push({ kind, text: error instanceof Error ? error.message : String(error), props: props ?? {} });
      return "";
    },
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    recording: () => recording,
    document: () => document,
    micAllowed: async () => micOk,
  });
});

afterEach(() => {
  line.teardown();
  server.unroute("POST /v1/me/phone/login");
  server.unroute("GET /v1/me/phone");
});

async function signedIn(): Promise<FakeKitClient> {
  await line.accountChanged(true);
  await until(() => line.currentClient() !== null, "the signed-in client");
  return FakeKitClient.last();
}

function invite(client: FakeKitClient, id: string, headers: Record<string, string>): FakeCall {
  const call = new FakeCall(id, headers);
  client.update(call);
  return call;
}

describe("wanting and signing in", () => {
  it("the account's calls and phone settings sign the line in once, with the audio element", async () => {
    const client = await signedIn();
    await line.accountChanged(true);
    expect(server.calls("GET /v1/me/phone")).toHaveLength(1);
    expect(logins()).toHaveLength(1);
    expect(logins()[0]!.body).toBe("{}");
    expect(client.token).toBe(LOGIN_TOKEN);
    const audio = document.getElementById(AUDIO_ELEMENT_ID) as HTMLAudioElement;
    expect(client.remoteElement).toBe(audio);
    expect(audio.autoplay).toBe(true);
    expect(action("signed_in")).toEqual([{ event: "call_app", action: "signed_in", waited_ms: 0 }]);
    // Refreshed 15 minutes before the credential's expiry.
    expect(timers.pendingTimeouts()).toContain(7_200_000 - 900_000);
    await line.accountChanged(false);
    expect(line.currentClient()).toBeNull();
    expect(client.disconnects).toBe(1);
  });

  it("phone settings that ring the phone tear the line down; a failed read is reported and read again", async () => {
    server.fault("GET /v1/me/phone", { status: 500, json: { error: "phone store down" } });
    await line.accountChanged(true);
    expect(reports.map((r) => r.kind)).toEqual(["call_app_line"]);
    server.route("GET /v1/me/phone", { json: { callsVia: "phone" } });
    await line.accountChanged(true);
    expect(server.calls("GET /v1/me/phone")).toHaveLength(2);
    expect(line.isWanted()).toBe(false);
    expect(logins()).toHaveLength(0);
  });

  it("a credential whose expiresAt does not read is valid for one hour", async () => {
    loginAnswer = () => ({ json: { token: LOGIN_TOKEN, expiresAt: "soon" } });
    await signedIn();
    expect(timers.pendingTimeouts()).toContain(3_600_000 - 900_000);
  });

  it("a second sign-in while one runs shares it", async () => {
    line.applyPhone({ callsVia: "app" });
    const again = line.signInLine();
    const client = await again;
    expect(await line.signInLine()).toBe(client);
    expect(logins()).toHaveLength(1);
    expect(FakeKitClient.instances).toHaveLength(1);
  });

  it("a teardown during a sign-in fails it with \"calling went away while signing in\" and leaves no client", async () => {
    FakeKitClient.autoReady = false;
    line.applyPhone({ callsVia: "app" });
    const running = line.signInLine();
    await until(() => FakeKitClient.instances.length === 1, "the kit client");
    line.teardown();
    FakeKitClient.last().emit("telnyx.ready");
    await expect(running).rejects.toThrow(WENT_AWAY);
    expect(line.currentClient()).toBeNull();
    expect(FakeKitClient.last().disconnects).toBe(1);
    expect(reports.map((r) => [r.kind, r.text])).toEqual([["call_app_login", WENT_AWAY]]);
  });

  it("a kit that never answers fails the sign-in after 15 s", async () => {
    FakeKitClient.autoReady = false;
    const running = line.signInLine();
    await until(() => FakeKitClient.instances.length === 1, "the kit client");
    timers.advance(15_000);
    await expect(running).rejects.toThrow(NO_ANSWER);
    expect(FakeKitClient.last().disconnects).toBe(1);
  });
});

describe("the line", () => {
  it("a recoverable error keeps the line; the login token never reaches a report", async () => {
    const client = await signedIn();
    client.emit("telnyx.error", { error: { message: `socket refused ${LOGIN_TOKEN}` }, code: 46002, recoverable: true });
    expect(action("line_lost")).toEqual([]);
    expect(reports).toEqual([{ kind: "call_app_socket", text: "socket refused <token>", props: {} }]);
  });

  it("a lost line reconnects after 2, 4, 8, 16 … s, stays at 300 s, and reports its recovery", async () => {
    const client = await signedIn();
    timers.advance(1000);
    client.emit("telnyx.error", { error: "socket gone", code: 45002 });
    timers.advance(500);
    client.emit("telnyx.error", { error: "bad credentials", code: 46002 });
    expect(action("line_lost")).toEqual([{ event: "call_app", action: "line_lost", why: "INVALID_CREDENTIALS", dropped_ms: 500 }]);
    loginAnswer = () => ({ status: 500, json: { error: "login service down" } });
    const delays: number[] = [];
    for (let i = 0; i < 10; i++) {
      const wait = backoffMs(i);
      expect(timers.pendingTimeouts()).toContain(wait);
      delays.push(wait);
      const before = logins().length;
      timers.advance(wait);
      await until(() => logins().length === before + 1, `try ${i + 1}`);
      await until(() => timers.pendingTimeouts().includes(backoffMs(i + 1)), `the wait after try ${i + 1}`);
    }
    expect(delays).toEqual([2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000]);
    loginAnswer = () => ({ json: { token: "tlx_login_second_0123456", expiresAt: new Date(timers.now() + 7_200_000).toISOString() } });
    timers.advance(300_000);
    await until(() => action("line_recovered").length === 1, "the recovery");
    expect(action("line_recovered")[0]).toEqual({
      event: "call_app",
      action: "line_recovered",
      why: "INVALID_CREDENTIALS",
      tries: 10,
      down_ms: 1_410_000,
      dropped_ms: 1_410_500,
    });
    expect(line.currentClient()).toBe(FakeKitClient.last());
    expect(client.disconnects).toBe(1);
  });

  it("no refresh or reconnect during a call: each waits 60 s more", async () => {
    const client = await signedIn();
    invite(client, "call-9", { "X-Vesk-Call": "call-9", "X-Vesk-Kind": "incoming" });
    client.emit("telnyx.error", { error: "gone", code: 45003 });
    timers.advance(2000);
    expect(timers.pendingTimeouts()).toContain(60_000);
    timers.advance(7_200_000 - 900_000);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(logins()).toHaveLength(1);
    expect(timers.pendingTimeouts().filter((ms) => ms <= 60_000).length).toBeGreaterThan(0);
  });
});

describe("invitations", () => {
  type Case = {
    name: string;
    headers: Record<string, string>;
    before?: () => Promise<void> | void;
    refused?: string;
    rang?: boolean;
  };
  const cases: Case[] = [
    { name: "no X-Vesk-Call", headers: { "X-Other": "1" }, refused: "not_vesk" },
    { name: "a call to the user's number", headers: { "x-vesk-call": "c1", "x-vesk-kind": "incoming", "X-VESK-FROM": "+15550111", "x-vesk-name": "Ana" }, rang: true },
    {
      name: "31 s after ready",
      headers: { "X-Vesk-Call": "c1" },
      before: async () => {
        await line.provider.ready({ to: "+15550111" });
        timers.advance(31_000);
      },
      refused: "not_armed",
    },
    { name: "never armed", headers: { "X-Vesk-Call": "c1" }, refused: "not_armed" },
    { name: "during a meeting recording", headers: { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" }, before: () => void (recording = true), refused: "recording" },
  ];

  it.each(cases)("$name", async ({ headers, before, refused, rang }) => {
    const client = await signedIn();
    const rings: unknown[] = [];
    line.watchIncomingRing((record) => void rings.push({ id: record.id, from: record.from, name: record.name }));
    await before?.();
    const call = invite(client, "sdk-1", headers);
    if (refused) {
      expect(action("refused_invite")).toEqual([
        { event: "call_app", action: "refused_invite", why: refused, call_id: refused === "not_vesk" ? null : "c1" },
      ]);
      expect(call.hangups).toBe(1);
    }
    if (rang) {
      expect(action("rang")).toEqual([{ event: "call_app", action: "rang", direction: "in", call_id: "c1" }]);
      expect(rings).toEqual([{ id: "c1", from: "+15550111", name: "Ana" }]);
      expect(call.hangups).toBe(0);
    }
  });

  it("during a call: busy", async () => {
    const client = await signedIn();
    invite(client, "sdk-1", { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" });
    const second = invite(client, "sdk-2", { "X-Vesk-Call": "c2", "X-Vesk-Kind": "incoming" });
    expect(action("refused_invite")).toEqual([{ event: "call_app", action: "refused_invite", why: "busy", call_id: "c2" }]);
    expect(second.hangups).toBe(1);
  });

  it("before placed: held, then answered by placed with its id", async () => {
    const client = await signedIn();
    expect(await line.provider.ready({ to: "+15550111", name: "Ana" })).toBe(true);
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c7" });
    expect(line.holdsInvitation()).toBe(true);
    expect(call.answers).toBe(0);
    line.provider.placed("c7");
    expect(call.answers).toBe(1);
    expect(line.callRecord()).toMatchObject({ id: "c7", direction: "out" });
  });

  it("before placed: held, then refused by placed with another id as not_ours", async () => {
    const client = await signedIn();
    await line.provider.ready({ to: "+15550111" });
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c7" });
    line.provider.placed("c8");
    expect(action("refused_invite")).toEqual([{ event: "call_app", action: "refused_invite", why: "not_ours", call_id: "c7" }]);
    expect(call.hangups).toBe(1);
    expect(line.callRecord()).toBeNull();
  });

  it("after placed, the invitation with the placed id is answered at once", async () => {
    const client = await signedIn();
    await line.provider.ready({ to: "+15550111" });
    line.provider.placed("c3");
    const call = invite(client, "sdk-3", { "X-Vesk-Call": "c3" });
    expect(call.answers).toBe(1);
  });

  it("a repeated ringing update of the call that rings is no new invitation", async () => {
    const client = await signedIn();
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" });
    client.update(call);
    expect(action("refused_invite")).toEqual([]);
    expect(call.hangups).toBe(0);
  });

  it("ready fails without the microphone", async () => {
    await signedIn();
    micOk = false;
    expect(await line.provider.ready({ to: "+1" })).toBe(false);
  });
});

describe("a call", () => {
  it("answered: the body's class, the figures, the sampler ending it as lost, the ended event", async () => {
    const client = await signedIn();
    const watched: [string | null, string][] = [];
    line.watchInAppCall((record, state) => void watched.push([record?.id ?? null, state]));
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" });
    expect(await line.answerIncoming()).toBe(true);
    expect(call.answers).toBe(1);
    call.state = "active";
    client.update(call);
    await until(() => action("answered").length === 1, "the answer");
    expect(action("answered")[0]).toEqual({ event: "call_app", action: "answered", direction: "in", call_id: "c1", format: "opus/48000" });
    expect(document.body.classList.contains(IN_CALL_CLASS)).toBe(true);
    expect(line.inAppCallActive()).toBe(true);
    line.provider.mute(true);
    line.provider.dtmf("5");
    expect(call.muted).toEqual([true]);
    expect(call.tones).toEqual(["5"]);
    timers.advance(5000);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(action("ended")).toEqual([]);
    timers.advance(2300);
    call.peer.instance.connectionState = "failed";
    timers.advance(2700);
    await until(() => action("ended").length === 1, "the end");
    expect(action("ended")[0]).toEqual({
      event: "call_app",
      action: "ended",
      direction: "in",
      call_id: "c1",
      how: "lost",
      talk_sec: 10,
      cause: null,
      format: "opus/48000",
      heard_lost: 3,
      heard_jitter_ms: 12,
      heard_packets: 1500,
      sent_lost: 1,
      rtt_ms: 46,
    });
    expect(document.body.classList.contains(IN_CALL_CLASS)).toBe(false);
    expect(watched.at(-1)).toEqual([null, "lost"]);
    expect(action("muted")).toEqual([{ event: "call_app", action: "muted", call_id: "c1" }]);
  });

  it("the kit's end state ends the call with it; a decline everywhere tells the server", async () => {
    const client = await signedIn();
    server.route("POST /v1/calls/:id/decline", { json: { ok: true } });
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c 1", "X-Vesk-Kind": "incoming" });
    await line.declineIncoming(true);
    expect(server.calls("POST /v1/calls/:id/decline").map((r) => [r.params.id, r.body])).toEqual([["c 1", "{}"]]);
    expect(call.hangups).toBe(1);
    call.state = "hangup";
    call.cause = "USER_BUSY";
    client.update(call);
    expect(action("ended")[0]).toMatchObject({ how: "hangup", talk_sec: 0, cause: "USER_BUSY" });
    expect(action("declined")).toEqual([{ event: "call_app", action: "declined", call_id: "c 1", everywhere: true }]);
  });

  it("an incoming answer without the microphone declines, not everywhere", async () => {
    const client = await signedIn();
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" });
    micOk = false;
    expect(await line.answerIncoming()).toBe(false);
    expect(call.answers).toBe(0);
    expect(call.hangups).toBe(1);
    expect(action("declined")).toEqual([{ event: "call_app", action: "declined", call_id: "c1", everywhere: false }]);
  });

  it("a teardown hangs up the call and ends it as signed out", async () => {
    const client = await signedIn();
    const call = invite(client, "sdk-1", { "X-Vesk-Call": "c1", "X-Vesk-Kind": "incoming" });
    line.teardown();
    expect(call.hangups).toBe(1);
    expect(action("ended")[0]).toMatchObject({ how: "signed_out" });
    expect(client.disconnects).toBe(1);
  });
});

describe("quality figures", () => {
  it("read the audio codec, the inbound stream and the remote report", () => {
    expect(figuresOf(cannedStats())).toEqual({
      format: "opus/48000",
      heard_lost: 3,
      heard_jitter_ms: 12,
      heard_packets: 1500,
      sent_lost: 1,
      rtt_ms: 46,
    });
    expect(figuresOf([{ type: "codec", mimeType: "audio/PCMU" }])).toEqual({ format: "PCMU/?" });
    expect(figuresOf(null)).toEqual({});
  });
});

describe("the call microphone", () => {
  let sheets: MicSheet[];
  let tracks: { stopped: boolean }[];
  let captureFails: boolean;

  function around(permission: string | null, more: Partial<MicSurroundings> = {}): MicSurroundings {
    return {
      media: () => ({
        getUserMedia: async () => {
          if (captureFails) throw new Error("NotAllowedError: denied");
          const track = { stopped: false, stop() { this.stopped = true; } };
          tracks.push(track);
          return { getTracks: () => [track] } as unknown as MediaStream;
        },
      }),
      permission: async () => permission,
      storage: () => localStorage,
      sheetOpen: () => false,
      ask: async (sheet) => {
        sheets.push(sheet);
        return true;
      },
      t: (key) => `[${key}]`,
      track: (event, props) => void events.push({ event, ...props }),
      reportFailure: (kind, error) => void reports.push({ kind, text: String(error), props: {} }),
      ...more,
    };
  }

  beforeEach(() => {
    sheets = [];
    tracks = [];
    captureFails = false;
  });

  it("granted: allowed without a sheet", async () => {
    expect(await callMicAllowed(around("granted"))).toBe(true);
    expect(sheets).toEqual([]);
  });

  it("unknown with the device's mark: a test capture whose tracks stop at once", async () => {
    localStorage.setItem(CALL_MIC_KEY, "1");
    expect(await callMicAllowed(around("prompt"))).toBe(true);
    expect(sheets).toEqual([]);
    expect(tracks).toEqual([{ stopped: true, stop: expect.any(Function) }]);
  });

  it("denied: the sheet says the microphone is blocked; continuing stores the mark", async () => {
    expect(await callMicAllowed(around("denied"))).toBe(true);
    expect(sheets).toEqual([{ title: "[callMicTitle]", text: "[callMicBlocked]", allow: "[callMicAllow]", not: "[callMicNot]" }]);
    expect(localStorage.getItem(CALL_MIC_KEY)).toBe("1");
    expect(calls()).toEqual([{ event: "call_app", action: "mic", granted: true, was: "denied" }]);
  });

  it("unasked: the sheet tells why; not now is false; a failed test capture is reported", async () => {
    expect(await callMicAllowed(around(null, { ask: async (s) => (sheets.push(s), false) }))).toBe(false);
    expect(sheets[0]!.text).toBe("[callMicWhy]");
    captureFails = true;
    expect(await callMicAllowed(around("prompt"))).toBe(false);
    expect(reports.map((r) => r.kind)).toEqual(["call_mic"]);
    expect(calls()).toEqual([
      { event: "call_app", action: "mic", granted: false, was: "declined" },
      { event: "call_app", action: "mic", granted: false, was: "unasked" },
    ]);
  });

  it("another sheet open: false with sheet_busy; no media capture: false", async () => {
    expect(await callMicAllowed(around("prompt", { sheetOpen: () => true }))).toBe(false);
    expect(calls()).toEqual([{ event: "call_app", action: "mic", granted: false, was: "sheet_busy" }]);
    expect(await callMicAllowed(around("granted", { media: () => null }))).toBe(false);
    expect(sheets).toEqual([]);
  });
});
