// The hands-free conversation's own rules over stand-ins of the web view's WebRTC and audio
// objects (scripted from the test), with its session and tool requests answered by the Node
// fake account server on 127.0.0.1. Its timers run on a fake clock.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  ASK_FIRST,
  Conversations,
  HELLO,
  NO_KEYBOARD,
  SAID_NO,
  type ConversationSurroundings,
} from "../main/conversation/conversation";
import { FakeAccountServer } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";

type Json = Record<string, unknown>;

class FakeChannel {
  readyState: RTCDataChannelState = "connecting";
  readonly sent: Json[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(
    readonly label: string,
    readonly options: RTCDataChannelInit,
  ) {}
  send(text: string): void {
    this.sent.push(JSON.parse(text) as Json);
  }
  close(): void {
    this.readyState = "closed";
  }
  open(): void {
    this.readyState = "open";
    this.onopen?.();
  }
  deliver(message: Json): void {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

class FakePeer {
  channel: FakeChannel | null = null;
  remote: RTCSessionDescriptionInit | null = null;
  closed = false;
  iceConnectionState = "new";
  readonly tracks: unknown[] = [];
  ontrack: ((e: { streams: unknown[]; track: unknown }) => void) | null = null;
  oniceconnectionstatechange: (() => void) | null = null;
  addTrack(track: unknown): void {
    this.tracks.push(track);
  }
  createDataChannel(label: string, options: RTCDataChannelInit): FakeChannel {
    this.channel = new FakeChannel(label, options);
    return this.channel;
  }
  async createOffer(): Promise<RTCSessionDescriptionInit> {
    return { type: "offer", sdp: "v=0 the page's offer" };
  }
  async setLocalDescription(): Promise<void> {}
  async setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void> {
    this.remote = d;
  }
  close(): void {
    this.closed = true;
  }
}

/** Levels the analysers read: the microphone's (2048 samples) and the assistant's voice (512). */
const levels = { mic: 0, voice: 0 };

function fakeStream(): MediaStream & { stopped: number } {
  const stream = {
    stopped: 0,
    getTracks: () => [{ stop: () => void stream.stopped++ }],
  };
  return stream as unknown as MediaStream & { stopped: number };
}

function fakeContext(): AudioContext {
  return {
    createAnalyser: () => {
      const analyser = {
        fftSize: 0,
        getFloatTimeDomainData: (buffer: Float32Array) => buffer.fill(analyser.fftSize === 512 ? levels.voice : levels.mic),
      };
      return analyser;
    },
    createMediaStreamSource: () => ({ connect: () => {} }),
    close: async () => {},
  } as unknown as AudioContext;
}

async function until(what: () => boolean, ms = 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!what()) {
    if (Date.now() > end) throw new Error("waited in vain");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

let server: FakeAccountServer;
let clock: FakeTimers;
let peer: FakePeer;
let mic: ReturnType<typeof fakeStream>;
let micFails: Error | null;
let invokes: { cmd: string; args: Json | undefined }[];
let emits: { event: string; payload: unknown }[];
let tracked: { event: string; properties: Json }[];
let reports: { kind: string; message: string; properties: Json }[];
let user: string | null;
let recording: boolean;
let pasted: string;
let delivered: { text: string; language: string }[];
let asked: (string | null)[];
let conv: Conversations;

beforeAll(async () => {
  server = new FakeAccountServer();
  server.route("POST /v1/hey-vesk/session", () => ({ json: { sdp: "v=0 the service's answer", maxSeconds: 600 } }));
  server.route("POST /v1/hey-vesk/tool", (r) => ({ json: { ok: true, output: `did ${(r.json as Json).name}` } }));
  await server.start();
});
afterAll(() => server.stop());

beforeEach(() => {
  clock = new FakeTimers();
  peer = new FakePeer();
  mic = fakeStream();
  micFails = null;
  invokes = [];
  emits = [];
  tracked = [];
  reports = [];
  user = "u-1";
  recording = false;
  pasted = "pasted";
  delivered = [];
  asked = [];
  levels.mic = 0;
  levels.voice = 0;
  server.requests.length = 0;
  const around: ConversationSurroundings = {
    invoke: async (cmd, args) => {
      invokes.push({ cmd, args });
      return cmd === "offer_state" ? { front: true, recording: false } : null;
    },
    emit: async (event, payload) => void emits.push({ event, payload }),
    request: async (path, init) => {
      const res = await fetch(server.url + path, init);
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      return res.json();
    },
    track: (event, properties) => void tracked.push({ event, properties }),
    reportFailure: (kind, error, properties = {}) => void reports.push({ kind, message: (error as Error).message, properties }),
    userId: () => user,
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    media: {
      microphone: async () => {
        if (micFails) throw micFails;
        return mic;
      },
      peer: () => peer as unknown as RTCPeerConnection,
      audio: () => ({ srcObject: null, play: async () => {}, pause: () => {} }) as unknown as HTMLAudioElement,
      context: fakeContext,
    },
    recording: () => recording,
    deliver: async (text, language) => {
      delivered.push({ text, language });
      return pasted;
    },
    openAsk: (question) => void asked.push(question),
    place: () => ({ surface: "windows", build: "direct" }),
    screen: () => "meetings",
  };
  conv = new Conversations(around);
});

const pillStates = () => emits.filter((e) => e.event === "vesk://pill-hey").map((e) => (e.payload as Json).state);
const call = () => tracked.find((t) => t.event === "hey_vesk_call")?.properties;
const channel = () => peer.channel!;
const toolPosts = () => server.requests.filter((r) => r.path === "/v1/hey-vesk/tool");

async function connect(talk: "hands_free" | "push_to_talk" = "hands_free", request = "", language = "en"): Promise<void> {
  conv.start({ request, door: "phrase", talk, language, releasedAt: clock.now() - 400 });
  await until(() => peer.remote !== null);
  await settle();
  channel().open();
  channel().deliver({ type: "session.started" });
}

function callTool(name: string, args: Json = {}, id = "c1"): void {
  channel().deliver({ type: "response.event", event: { type: "response.output_item.done", item: { type: "function_call", name, arguments: JSON.stringify(args), call_id: id } } });
}

/** The output sent back for call `id`, once it was followed by `response.create`. */
async function outputOf(id: string): Promise<unknown> {
  await until(() => {
    const i = channel().sent.findIndex((m) => (m.item as Json | undefined)?.call_id === id);
    return i >= 0 && channel().sent[i + 1]?.type === "response.create";
  });
  const item = channel().sent.find((m) => (m.item as Json | undefined)?.call_id === id)!.item as Json;
  expect(item.type).toBe("function_call_output");
  const text = item.output as string;
  return text.startsWith("{") ? (JSON.parse(text) as unknown) : text;
}

describe("starting a conversation", () => {
  it("tells the back end, asks for the session with the offer, and greets hands-free once started", async () => {
    await connect();
    expect(invokes[0]).toEqual({ cmd: "dictate_conversation", args: { call: 1, on: true } });
    expect(invokes[1]!.cmd).toBe("offer_state");
    const session = server.requests.find((r) => r.path === "/v1/hey-vesk/session")!;
    expect(session.json).toEqual({ sdp: "v=0 the page's offer", request: "", language: "en", talk: "hands_free" });
    expect([channel().label, channel().options]).toEqual(["oai-events", { negotiated: true, id: 4 }]);
    expect(peer.remote).toEqual({ type: "answer", sdp: "v=0 the service's answer" });
    expect(channel().sent).toEqual([{ type: "session.commentary.append", event_id: "hello", delegation_id: null, content: HELLO }]);
    expect(pillStates()).toEqual(["connecting", "listening"]);
    expect(conv.running()).toBe(true);
  });

  it("sends the spoken request instead of the hello", async () => {
    await connect("push_to_talk", "what did we decide");
    expect(channel().sent).toEqual([
      { type: "response.item.create", item: { type: "message", role: "user", content: [{ type: "input_text", text: "what did we decide" }] } },
      { type: "response.create" },
    ]);
  });

  it("ends stuck at started when no message comes 6 s after the channel opened", async () => {
    conv.start({ request: "", door: "tap", talk: "hands_free", language: "en", releasedAt: clock.now() });
    await until(() => peer.remote !== null);
    await settle();
    channel().open();
    clock.advance(5999);
    expect(conv.running()).toBe(true);
    clock.advance(1);
    expect(conv.running()).toBe(false);
    expect(pillStates()).toEqual(["connecting", "failed"]);
    expect(reports).toEqual([{ kind: "hey_vesk_step", message: "«Hey Vesk» stuck at started: no answer in 6000 ms", properties: { step: "started", limit_ms: 6000, connected: false } }]);
    expect(call()).toMatchObject({ how: "stuck", stuck: "started", connected: false });
    expect(invokes.at(-1)).toEqual({ cmd: "dictate_conversation", args: { call: 1, on: false } });
    expect(peer.closed && channel().readyState === "closed" && mic.stopped === 1).toBe(true);
  });

  it.each([
    ["a recording known to the page", () => (recording = true), "recording", "off"],
    ["a refused microphone", () => (micFails = Object.assign(new Error("no"), { name: "NotAllowedError" })), "mic", "off"],
    ["a broken microphone", () => (micFails = new Error("device busy")), "failed", "failed"],
  ])("ends on %s", async (_, arrange, how, pill) => {
    arrange();
    conv.start({ request: "", door: "tap", talk: "hands_free", language: "en", releasedAt: clock.now() });
    await until(() => call() !== undefined);
    expect(call()!.how).toBe(how);
    expect(pillStates().at(-1)).toBe(pill);
    expect(server.requests.some((r) => r.path === "/v1/hey-vesk/session")).toBe(false);
  });
});

describe("the confirmation guard", () => {
  it.each([
    ["before any question", [], ASK_FIRST, false],
    ["after a no", ["ask", "hey_no"], SAID_NO, false],
    ["after a yes", ["ask", "hey_yes"], null, true],
    ["after a spoken answer", ["ask", "spoke"], null, true],
    ["while the question waits", ["ask"], ASK_FIRST, false],
  ])("delete_meeting %s", async (_, before, refusal, posted) => {
    await connect();
    for (const step of before) {
      if (step === "ask") {
        callTool("ask_to_confirm", { question: "Delete the Monday meeting?" }, "q");
        await outputOf("q");
      } else if (step === "spoke") channel().deliver({ type: "session.input_transcript.delta", delta: "yes" });
      else conv.pillAct(step);
    }
    callTool("delete_meeting", { id: "m1" }, "d");
    const out = await outputOf("d");
    if (refusal) expect(out).toEqual({ ok: false, error: refusal });
    else expect(out).toBe("did delete_meeting");
    expect(toolPosts().length).toBe(posted ? 1 : 0);
    if (posted) expect(conv.state()).toBe("checking");
  });

  it("a yes from the pill is said in the conversation's language and the card names a destruction", async () => {
    await connect("hands_free", "", "bg");
    callTool("prepare_delete_meeting", {}, "p");
    await outputOf("p");
    callTool("ask_to_confirm", { question: "x".repeat(200) }, "q");
    await outputOf("q");
    const card = emits.filter((e) => e.event === "vesk://pill-hey").at(-1)!.payload as Json;
    expect(card).toMatchObject({ state: "confirm", destroys: true });
    expect((card.question as string).length).toBe(160);
    conv.pillAct("hey_yes");
    expect(channel().sent.slice(-2)).toEqual([
      { type: "response.item.create", item: { type: "message", role: "user", content: [{ type: "input_text", text: "Да" }] } },
      { type: "response.create" },
    ]);
  });
});

describe("tools", () => {
  it("posts a server tool with the place and the screen, and sends its output back", async () => {
    await connect();
    callTool("find_meetings", { query: "pricing" }, "f");
    expect(await outputOf("f")).toBe("did find_meetings");
    expect(toolPosts()[0]!.json).toEqual({ name: "find_meetings", arguments: { query: "pricing" }, surface: "windows", build: "direct", screen: "meetings" });
    expect(tracked.find((t) => t.event === "hey_vesk_tool")!.properties).toMatchObject({ tool: "find_meetings", ok: true, where: "server" });
  });

  it.each([
    ["type_at_cursor pasted", "type_at_cursor", { text: "Dear Ana" }, "pasted", { ok: true, typed: true }],
    ["type_at_cursor on the card", "type_at_cursor", { text: "Dear Ana" }, "card", { ok: true, typed: false, note: NO_KEYBOARD }],
    ["type_at_cursor without text", "type_at_cursor", {}, "pasted", { ok: false, error: "no text to type" }],
    ["start_recording", "start_recording", {}, "pasted", { ok: true, recording: "started on this computer" }],
    ["open_ask", "open_ask", { question: "What did Ana promise?" }, "pasted", { ok: true, shown: "Питай веск is open on screen" }],
  ])("%s", async (_, name, args, outcome, result) => {
    pasted = outcome;
    await connect();
    callTool(name, args, "t");
    expect(await outputOf("t")).toEqual(result);
    if (name === "type_at_cursor" && "text" in args) expect(delivered).toEqual([{ text: "Dear Ana", language: "en" }]);
    if (name === "start_recording") expect(invokes.some((i) => i.cmd === "pill_record")).toBe(true);
    if (name === "open_ask") {
      expect(invokes.some((i) => i.cmd === "pill_open")).toBe(true);
      expect(asked).toEqual(["What did Ana promise?"]);
    }
    expect(tracked.find((t) => t.event === "hey_vesk_tool")!.properties.where).toBe("computer");
  });

  it("end_conversation waits while the assistant speaks, then ends with model", async () => {
    await connect();
    peer.ontrack!({ streams: [fakeStream()], track: {} });
    levels.voice = 0.3;
    clock.advance(100);
    expect(conv.state()).toBe("speaking");
    callTool("end_conversation", {}, "e");
    await settle();
    clock.advance(3000);
    await settle();
    expect(conv.running()).toBe(true);
    levels.voice = 0;
    for (let i = 0; i < 30 && conv.running(); i++) {
      clock.advance(100);
      await settle();
    }
    expect(conv.running()).toBe(false);
    expect(call()!.how).toBe("model");
    expect(emits.some((e) => e.event === "vesk://pill-hey-level")).toBe(true);
  });

  it("a server tool after the account changed ends the conversation with account", async () => {
    await connect();
    user = "u-2";
    callTool("find_meetings", {}, "f");
    await until(() => call() !== undefined);
    expect(call()!.how).toBe("account");
    expect(toolPosts()).toEqual([]);
  });
});

describe("ends", () => {
  it.each([
    ["key", "hands_free", "key", "key"],
    ["released (push-to-talk)", "push_to_talk", "released", "released"],
    ["account", "hands_free", "account", "account"],
    ["recording", "hands_free", "recording", "recording"],
  ])("%s", async (_, talk, how, expected) => {
    await connect(talk as "hands_free" | "push_to_talk");
    conv.endRunning(how);
    expect(call()!.how).toBe(expected);
    expect(pillStates().at(-1)).toBe("off");
    const brackets = invokes.filter((i) => i.cmd === "dictate_conversation").map((i) => i.args);
    expect(brackets).toEqual([{ call: 1, on: true }, { call: 1, on: false }]);
  });

  it("a release does not end a hands-free conversation", async () => {
    await connect("hands_free");
    conv.endRunning("released");
    expect(conv.running()).toBe(true);
  });

  it("reports 90 usage seconds as cost_usd 0.075 when the service closes", async () => {
    await connect();
    clock.advance(1000);
    channel().deliver({ type: "session.usage.updated", usage: { seconds: 60 } });
    channel().deliver({ type: "session.closed", usage: { seconds: 90 } });
    expect(call()).toMatchObject({ mode: "conversation", door: "phrase", how: "closed", connected: true, seconds: 90, cost_usd: 0.075 });
    expect(pillStates().at(-1)).toBe("off");
  });

  it("ends quiet after 30 s without sound or messages, but not while a tool runs", async () => {
    server.route("POST /v1/hey-vesk/tool", async () => {
      await new Promise((resolve) => setTimeout(resolve, 150));
      return { json: { ok: true } };
    });
    await connect();
    channel().deliver({ type: "session.output_transcript.delta", delta: "Hello" });
    callTool("slow_tool", {}, "s");
    clock.advance(40000);
    expect(conv.running()).toBe(true);
    await outputOf("s");
    clock.advance(29000);
    expect(conv.running()).toBe(true);
    clock.advance(1500);
    expect(call()!.how).toBe("quiet");
    server.route("POST /v1/hey-vesk/tool", (r) => ({ json: { ok: true, output: `did ${(r.json as Json).name}` } }));
  });

  it("a second start while one runs is ignored", async () => {
    await connect();
    conv.start({ request: "", door: "tap", talk: "hands_free", language: "en", releasedAt: 0 });
    expect(invokes.filter((i) => i.cmd === "dictate_conversation").length).toBe(1);
  });
});
