// The hands-free voice conversation: the microphone and the assistant's voice over a WebRTC
// peer connection that the account server brokers, the data channel's messages, the tools the
// assistant calls (some run here, some on the server, three only after a spoken yes), and the
// pill kept told of the state. One conversation at a time.

import type { Properties } from "../analytics";
import type { ConversationStart } from "../dictation/hooks";
import { ActivityTracker, StepStuck, StepWatcher, STEP_LIMITS } from "./steps";

export const SESSION_PATH = "/v1/hey-vesk/session";
export const TOOL_PATH = "/v1/hey-vesk/tool";
export const CHANNEL_LABEL = "oai-events";
export const CHANNEL_ID = 4;
export const MIC_METER_MS = 250;
export const VOICE_METER_MS = 50;
export const SPEAKING_HOLD_MS = 700;
export const LEVEL_FLOOR = 0.01;
export const COST_PER_MINUTE = 0.05;

export const HELLO = "They are waiting for you: say your short hello now.";
export const SAID_NO = "They said no. Do not do it.";
export const ASK_FIRST = "Not done: call ask_to_confirm with one short question and wait for their answer first.";
export const NO_KEYBOARD = "Nothing had the keyboard, so the text is on a card on screen with a Copy button.";
export const NO_TEXT = "no text to type";

const GUARDED = new Set(["send_notes", "send_promise", "delete_meeting"]);
const LOCAL = new Set(["type_at_cursor", "start_recording", "open_ask", "ask_to_confirm", "end_conversation"]);

export type State = "heard" | "connecting" | "listening" | "speaking" | "checking" | "confirm";
export type Asked = "none" | "waiting" | "spoke" | "yes" | "no";

/** The browser's media as the conversation uses it; the page hands in the web view's own. */
export interface ConversationMedia {
  microphone(): Promise<MediaStream>;
  peer(): RTCPeerConnection;
  audio(): HTMLAudioElement;
  context(): AudioContext;
}

export interface ConversationSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<void>;
  request(path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  userId(): string | null;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  media: ConversationMedia;
  /** Whether the page knows of a meeting recording running now. */
  recording(): boolean;
  /** Delivers text at the cursor as a dictation is delivered; answers the outcome ("pasted" …). */
  deliver(text: string, language: string, releasedAt: number): Promise<string>;
  /** Shows the ask screen, with the question when there is one. */
  openAsk(question: string | null): void;
  place(): { surface: string; build: string };
  /** The screen in view, when there is one. */
  screen(): string | null;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

interface Call {
  n: number;
  door: ConversationStart["door"];
  talk: ConversationStart["talk"];
  language: string;
  user: string | null;
  state: State;
  queued: string[];
  asked: Asked;
  lastTool: string | null;
  startedAt: number;
  releasedAt: number;
  connectedAt: number | null;
  firstWordAt: number | null;
  tools: number;
  seconds: number | null;
  quiet: ActivityTracker;
  steps: StepWatcher;
  stuck: string | null;
  ending: boolean;
  timers: Set<unknown>;
  lastVoiceAt: number | null;
  voiceTicks: number;
  pc: RTCPeerConnection | null;
  channel: RTCDataChannel | null;
  mic: MediaStream | null;
  audio: HTMLAudioElement | null;
  context: AudioContext | null;
}

function stopStream(stream: MediaStream | null): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/** The root-mean-square level of what an analyser holds now. */
function levelOf(analyser: AnalyserNode, buffer: Float32Array<ArrayBuffer>): number {
  analyser.getFloatTimeDomainData(buffer);
  let sum = 0;
  for (const v of buffer) sum += v * v;
  return Math.sqrt(sum / buffer.length);
}

export function costUsd(seconds: number): number {
  return Math.round((seconds / 60) * COST_PER_MINUTE * 10000) / 10000;
}

export class Conversations {
  private current: Call | null = null;
  private count = 0;

  constructor(private readonly around: ConversationSurroundings) {}

  running(): boolean {
    return this.current !== null && !this.current.ending;
  }

  /** The state of the running conversation, or null. */
  state(): State | null {
    return this.running() ? this.current!.state : null;
  }

  // ---- start ----

  start(given: ConversationStart): void {
    if (this.current !== null) return;
    const now = this.around.now();
    const clock = { now: () => this.around.now(), setTimeout: this.around.setTimeout, clearTimeout: this.around.clearTimeout };
    const c: Call = {
      n: ++this.count,
      door: given.door,
      talk: given.talk,
      language: given.language,
      user: this.around.userId(),
      state: "heard",
      queued: given.request.trim() === "" ? [] : [given.request],
      asked: "none",
      lastTool: null,
      startedAt: now,
      releasedAt: given.releasedAt,
      connectedAt: null,
      firstWordAt: null,
      tools: 0,
      seconds: null,
      quiet: new ActivityTracker(now),
      steps: new StepWatcher(clock),
      stuck: null,
      ending: false,
      timers: new Set(),
      lastVoiceAt: null,
      voiceTicks: 0,
      pc: null,
      channel: null,
      mic: null,
      audio: null,
      context: null,
    };
    this.current = c;
    this.tellBackEnd(c.n, true);
    this.pill(c, "connecting");
    void this.open(c, given.request).catch((error: unknown) => this.failed(c, error));
  }

  private async open(c: Call, request: string): Promise<void> {
    const { around } = this;
    if (around.recording()) return this.end(c, "recording");
    let recording: boolean;
    try {
      const answer = await c.steps.run("offer_state", STEP_LIMITS.offer_state, around.invoke("offer_state"));
      recording = isObject(answer) && answer.recording === true;
    } catch (error) {
      if (error instanceof StepStuck) throw error;
      recording = true;
    }
    if (c.ending) return;
    if (recording) return this.end(c, "recording");

    const mic = await c.steps.run("mic", STEP_LIMITS.mic, around.media.microphone(), { late: stopStream });
    if (c.ending) {
      stopStream(mic);
      return;
    }
    c.mic = mic;
    if (around.recording()) return this.end(c, "recording");

    const pc = around.media.peer();
    c.pc = pc;
    c.audio = around.media.audio();
    c.context = around.media.context();
    this.meterMicrophone(c, mic);
    for (const track of mic.getTracks()) pc.addTrack(track, mic);
    const channel = pc.createDataChannel(CHANNEL_LABEL, { negotiated: true, id: CHANNEL_ID });
    c.channel = channel;
    pc.ontrack = (event) => this.playVoice(c, event.streams[0] ?? new MediaStream([event.track]));
    pc.oniceconnectionstatechange = () => {
      if (pc.iceConnectionState === "failed" || pc.iceConnectionState === "disconnected") this.end(c, "dropped");
    };
    channel.onopen = () => {
      if (c.ending) return;
      c.steps.mark("open");
      c.steps.watch("started", STEP_LIMITS.started, (stuck) => this.failed(c, stuck));
    };
    channel.onclose = () => this.end(c, "closed");
    channel.onmessage = (event) => this.onMessage(c, event.data);

    const offer = await c.steps.run(
      "offer",
      STEP_LIMITS.offer,
      pc.createOffer().then(async (o) => {
        await pc.setLocalDescription(o);
        return o;
      }),
    );
    if (c.ending) return;
    const abort = new AbortController();
    const session = await c.steps.run(
      "session",
      STEP_LIMITS.session,
      around.request(SESSION_PATH, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ sdp: offer.sdp, request, language: c.language, talk: c.talk }),
        signal: abort.signal,
      }),
      { trip: () => abort.abort() },
    );
    if (c.ending) return;
    const answer = isObject(session) ? session : {};
    if (typeof answer.sdp !== "string") throw new Error("the session answer held no sdp");
    await c.steps.run("answer", STEP_LIMITS.answer, pc.setRemoteDescription({ type: "answer", sdp: answer.sdp }));
    if (c.ending) return;
    if (!c.steps.marked("open")) c.steps.watch("open", STEP_LIMITS.open, (stuck) => this.failed(c, stuck));
    const max = answer.maxSeconds;
    if (typeof max === "number" && Number.isFinite(max) && max > 0) this.after(c, max * 1000, () => this.end(c, "limit"));
  }

  private failed(c: Call, error: unknown): void {
    if (c.ending) return;
    const connected = c.connectedAt !== null;
    if (error instanceof StepStuck) {
      c.stuck = error.step;
      this.report("hey_vesk_step", error, { step: error.step, limit_ms: error.limitMs, connected });
      this.end(c, "stuck");
      return;
    }
    this.report("hey_vesk_start", error, { connected: false });
    const name = error instanceof Error ? error.name : "";
    this.end(c, name === "NotAllowedError" || name === "NotFoundError" ? "mic" : "failed");
  }

  // ---- timers and meters ----

  private after(c: Call, ms: number, run: () => void): void {
    const handle = this.around.setTimeout(() => {
      c.timers.delete(handle);
      if (!c.ending) run();
    }, ms);
    c.timers.add(handle);
  }

  private meterMicrophone(c: Call, mic: MediaStream): void {
    let analyser: AnalyserNode;
    try {
      analyser = c.context!.createAnalyser();
      analyser.fftSize = 2048;
      c.context!.createMediaStreamSource(mic).connect(analyser);
    } catch (error) {
      this.report("hey_vesk_start", error, { connected: false, meter: "mic" });
      return;
    }
    const buffer = new Float32Array(analyser.fftSize);
    const tick = () => {
      if (c.connectedAt !== null) {
        const now = this.around.now();
        if (levelOf(analyser, buffer) > LEVEL_FLOOR) c.quiet.activity(now);
        else if (c.quiet.quietTooLong(now)) return this.end(c, "quiet");
      }
      this.after(c, MIC_METER_MS, tick);
    };
    this.after(c, MIC_METER_MS, tick);
  }

  private playVoice(c: Call, stream: MediaStream): void {
    if (c.ending || c.audio === null || c.context === null) return;
    c.audio.srcObject = stream;
    c.audio.play()?.catch(() => {
      // A refused autoplay still meters; the pill shows the state either way.
    });
    let analyser: AnalyserNode;
    try {
      analyser = c.context.createAnalyser();
      analyser.fftSize = 512;
      c.context.createMediaStreamSource(stream).connect(analyser);
    } catch (error) {
      this.report("hey_vesk_start", error, { connected: c.connectedAt !== null, meter: "voice" });
      return;
    }
    const buffer = new Float32Array(analyser.fftSize);
    const tick = () => {
      if (this.current !== c) return;
      const now = this.around.now();
      const level = levelOf(analyser, buffer);
      if (level > LEVEL_FLOOR) {
        c.quiet.activity(now);
        c.lastVoiceAt = now;
        if (c.state !== "speaking" && c.state !== "confirm") this.setState(c, "speaking");
      } else if (c.state === "speaking" && c.lastVoiceAt !== null && now - c.lastVoiceAt > SPEAKING_HOLD_MS) {
        this.setState(c, "listening");
      }
      if (c.state === "speaking" && ++c.voiceTicks % 2 === 0) this.emit("vesk://pill-hey-level", { level: Math.min(level, 1) }, "hey_vesk_pill");
      this.after(c, VOICE_METER_MS, tick);
    };
    this.after(c, VOICE_METER_MS, tick);
  }

  // ---- the channel ----

  private send(c: Call, message: Json): void {
    try {
      if (c.channel?.readyState === "open") c.channel.send(JSON.stringify(message));
    } catch (error) {
      this.report("hey_vesk_vendor", error, { code: "send" });
    }
  }

  private say(c: Call, text: string): void {
    this.send(c, { type: "response.item.create", item: { type: "message", role: "user", content: [{ type: "input_text", text }] } });
    this.send(c, { type: "response.create" });
  }

  private watchFirstWord(c: Call): void {
    c.steps.watch("first_word", STEP_LIMITS.first_word, (stuck) => this.failed(c, stuck));
  }

  private onMessage(c: Call, data: unknown): void {
    if (this.current !== c || c.ending || typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isObject(message) || typeof message.type !== "string") return;
    const now = this.around.now();
    if (message.type !== "session.usage.updated") c.quiet.activity(now);
    const seconds = (m: Json) => {
      const s = isObject(m.usage) ? m.usage.seconds : undefined;
      if (typeof s === "number" && Number.isFinite(s)) c.seconds = s;
    };
    switch (message.type) {
      case "session.started": {
        c.connectedAt = now;
        c.quiet = new ActivityTracker(now);
        c.steps.mark("started");
        if (c.queued.length > 0 || c.talk === "hands_free") this.watchFirstWord(c);
        if (c.state === "heard" || c.state === "connecting") this.setState(c, "listening");
        if (c.queued.length === 0 && c.talk === "hands_free") {
          this.send(c, { type: "session.commentary.append", event_id: "hello", delegation_id: null, content: HELLO });
        }
        for (const text of c.queued.splice(0)) this.say(c, text);
        return;
      }
      case "session.input_transcript.delta":
        if (c.asked === "waiting") c.asked = "spoke";
        if (c.steps.watching("first_word")) this.watchFirstWord(c);
        return;
      case "session.delegation.created":
        if (c.steps.watching("first_word")) this.watchFirstWord(c);
        if (c.state !== "confirm") this.setState(c, "checking");
        return;
      case "session.output_transcript.delta":
        if (c.firstWordAt === null) c.firstWordAt = now;
        c.steps.mark("first_word");
        return;
      case "session.usage.updated":
        seconds(message);
        return;
      case "session.closed":
        seconds(message);
        this.end(c, "closed");
        return;
      case "response.event": {
        const event = isObject(message.event) ? message.event : {};
        const item = isObject(event.item) ? event.item : {};
        if (event.type === "response.output_item.done" && item.type === "function_call" && typeof item.name === "string") {
          void this.runTool(c, item.name, typeof item.arguments === "string" ? item.arguments : "", item.call_id);
        }
        return;
      }
      case "error": {
        const e = isObject(message.error) ? message.error : {};
        const words = typeof e.message === "string" && e.message !== "" ? e.message : typeof e.code === "string" && e.code !== "" ? e.code : "error";
        this.report("hey_vesk_vendor", new Error(words), { code: typeof e.code === "string" ? e.code : null });
        return;
      }
    }
  }

  // ---- tools ----

  private async runTool(c: Call, name: string, argumentsText: string, callId: unknown): Promise<void> {
    let args: Json = {};
    try {
      const parsed: unknown = JSON.parse(argumentsText);
      if (isObject(parsed)) args = parsed;
    } catch {
      // Arguments the model garbled count as none.
    }
    c.tools++;
    const watched = c.steps.pause("first_word");
    const began = this.around.now();
    c.quiet.toolStarted(began);
    const local = LOCAL.has(name);
    if (!local && this.around.userId() !== c.user) {
      c.quiet.toolEnded(this.around.now());
      this.end(c, "account");
      return;
    }
    let result: unknown;
    try {
      if (local) result = await this.localTool(c, name, args);
      else if (GUARDED.has(name)) result = await this.guarded(c, name, args);
      else result = await this.serverTool(c, name, args);
    } catch (error) {
      result = { ok: false, error: messageOf(error) };
      this.report("hey_vesk_tool", error, { tool: name });
    }
    c.quiet.toolEnded(this.around.now());
    const ok = !(isObject(result) && result.ok === false);
    this.track("hey_vesk_tool", { tool: name, ok, ms: this.around.now() - began, where: local ? "computer" : "server" });
    if (this.current !== c || c.ending) return;
    const output = isObject(result) && "output" in result ? (typeof result.output === "string" ? result.output : JSON.stringify(result.output)) : JSON.stringify(result ?? null);
    this.send(c, { type: "response.item.create", item: { type: "function_call_output", call_id: callId, output } });
    this.send(c, { type: "response.create" });
    if (watched && c.firstWordAt === null) this.watchFirstWord(c);
  }

  private async serverTool(c: Call, name: string, args: Json): Promise<unknown> {
    c.lastTool = name;
    const { surface, build } = this.around.place();
    const screen = this.around.screen();
    return this.around.request(TOOL_PATH, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ name, arguments: args, surface, build, ...(screen ? { screen } : {}) }),
    });
  }

  /** A tool that changes or sends something runs only after the user's yes to a spoken question. */
  private async guarded(c: Call, name: string, args: Json): Promise<unknown> {
    if (c.asked !== "yes" && c.asked !== "spoke") return { ok: false, error: c.asked === "no" ? SAID_NO : ASK_FIRST };
    c.asked = "none";
    this.setState(c, "checking");
    return this.serverTool(c, name, args);
  }

  private async localTool(c: Call, name: string, args: Json): Promise<unknown> {
    switch (name) {
      case "type_at_cursor": {
        const text = typeof args.text === "string" ? args.text : "";
        if (text.trim() === "") return { ok: false, error: NO_TEXT };
        const outcome = await this.around.deliver(text, c.language, this.around.now());
        return outcome === "pasted" ? { ok: true, typed: true } : { ok: true, typed: false, note: NO_KEYBOARD };
      }
      case "start_recording":
        await this.around.invoke("pill_record");
        return { ok: true, recording: "started on this computer" };
      case "open_ask": {
        await this.around.invoke("pill_open");
        const question = typeof args.question === "string" && args.question.trim() !== "" ? args.question : null;
        this.around.openAsk(question);
        return { ok: true, shown: "Питай веск is open on screen" };
      }
      case "ask_to_confirm": {
        const question = typeof args.question === "string" ? [...args.question].slice(0, 160).join("") : "";
        c.asked = "waiting";
        c.state = "confirm";
        this.pill(c, "confirm", { question, destroys: c.lastTool === "prepare_delete_meeting" });
        return { ok: true, shown: "the yes/no card is on screen; wait for their answer" };
      }
      case "end_conversation":
        await this.sleep(c, 500);
        await this.voiceQuiet(c);
        this.end(c, "model");
        return { ok: true };
    }
    return { ok: false, error: `no such tool: ${name}` };
  }

  private sleep(c: Call, ms: number): Promise<void> {
    return new Promise((resolve) => {
      const handle = this.around.setTimeout(() => {
        c.timers.delete(handle);
        resolve();
      }, ms);
      c.timers.add(handle);
    });
  }

  /** Waits until the assistant has been silent for a second, at most eight seconds. */
  private async voiceQuiet(c: Call): Promise<void> {
    const until = this.around.now() + 8000;
    for (;;) {
      const now = this.around.now();
      if (c.ending || now >= until) return;
      const silent = c.lastVoiceAt === null ? Infinity : now - c.lastVoiceAt;
      if (silent >= 1000 && c.state !== "speaking") return;
      await this.sleep(c, 100);
    }
  }

  // ---- the pill and the back end ----

  private setState(c: Call, state: State): void {
    if (c.state === state) return;
    c.state = state;
    this.pill(c, state);
  }

  private pill(c: Call, state: string, extra: Json = {}): void {
    this.emit("vesk://pill-hey", { state, destroys: false, talk: c.talk, ...extra }, "hey_vesk_pill");
  }

  private emit(event: string, payload: unknown, kind: string): void {
    this.around.emit(event, payload).catch((error: unknown) => this.report(kind, error));
  }

  private tellBackEnd(call: number, on: boolean): void {
    this.around.invoke("dictate_conversation", { call, on }).catch((error: unknown) => this.report("hey_vesk_key", error, { on }));
  }

  /** Tells the back end once at start that no conversation is open. */
  reset(): void {
    this.tellBackEnd(0, false);
  }

  /** An answer from the pill's conversation card. */
  pillAct(act: string): void {
    const c = this.current;
    if (c === null || c.ending) return;
    if (act === "hey_end") return this.end(c, "person");
    if (act !== "hey_yes" && act !== "hey_no") return;
    const yes = act === "hey_yes";
    c.asked = yes ? "yes" : "no";
    c.quiet.activity(this.around.now());
    const bg = c.language === "bg";
    this.say(c, yes ? (bg ? "Да" : "Yes") : bg ? "Не" : "No");
    this.setState(c, "checking");
  }

  /** Ends the running conversation from outside (the key, a release, the account, a recording). */
  endRunning(how: string): void {
    const c = this.current;
    if (c === null) return;
    if (how === "released" && c.talk !== "push_to_talk") return;
    this.end(c, how);
  }

  // ---- the end ----

  private end(c: Call, how: string): void {
    if (c.ending) return;
    c.ending = true;
    const now = this.around.now();
    c.steps.stop();
    for (const handle of c.timers) this.around.clearTimeout(handle);
    c.timers.clear();
    const quietly = (close: () => void) => {
      try {
        close();
      } catch {
        // Whatever will not close is dropped with the conversation.
      }
    };
    quietly(() => c.channel?.close());
    quietly(() => c.pc?.close());
    stopStream(c.mic);
    quietly(() => {
      if (c.audio) {
        c.audio.pause();
        c.audio.srcObject = null;
      }
    });
    quietly(() => void c.context?.close().catch(() => {}));
    if (this.current === c) {
      this.current = null;
      this.tellBackEnd(c.n, false);
      const started = c.connectedAt !== null;
      const failed = how === "stuck" || how === "failed" || (!started && (how === "dropped" || how === "closed"));
      this.emit("vesk://pill-hey", { state: failed ? "failed" : "off", destroys: false, talk: c.talk }, "hey_vesk_pill");
    }
    const connected = c.connectedAt !== null;
    const seconds = c.seconds ?? (connected ? Math.floor((now - c.connectedAt!) / 1000) : 0);
    this.track("hey_vesk_call", {
      mode: "conversation",
      door: c.door,
      talk: c.talk,
      how,
      connected,
      seconds,
      first_word_ms: c.door !== "tap" && c.firstWordAt !== null ? c.firstWordAt - c.releasedAt : null,
      connect_ms: connected ? c.connectedAt! - c.startedAt : null,
      tools: c.tools,
      idle_max_ms: connected ? c.quiet.longestQuiet(now) : null,
      ...c.steps.times(),
      stuck: c.stuck,
      cost_usd: costUsd(seconds),
    });
  }

  private report(kind: string, error: unknown, properties: Properties = {}): void {
    try {
      this.around.reportFailure(kind, error, properties);
    } catch {
      // Reports never stop the conversation.
    }
  }

  private track(event: string, properties: Properties): void {
    try {
      this.around.track(event, properties);
    } catch {
      // Usage events never stop the conversation.
    }
  }
}
