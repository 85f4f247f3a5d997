// The live speech stream of a spoken question: the page's own WebSocket to the speech service,
// fed with the microphone's blocks. It holds the sound until the socket opens, speaks the
// service's protocol, keeps the audio and socket watchdogs, and gives the final words on finish.

import { Chunker, levelOf, toPcm16 } from "./sound";

export const HELD_LIMIT_SAMPLES = 160_000;
export const OPEN_LIMIT_MS = 8_000;
export const NUDGE_AFTER_MS = 2_000;
export const NUDGE_EVERY_MS = 1_000;
export const SILENCE_LIMIT_MS = 5_000;
export const FIN_LIMIT_MS = 5_000;
export const ENGINE = "soniox";
export const KEY_MASK = "<key>";
const ERROR_MESSAGE_CAP = 200;
const FIN = "<fin>";

/** The part of the browser's WebSocket the stream uses (the `ws` client has the same). */
export interface LiveSocket {
  binaryType: string;
  readonly readyState: number;
  send(data: string | ArrayBufferLike | ArrayBufferView): void;
  close(code?: number): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
}

export interface Ticket {
  engine?: unknown;
  key?: unknown;
  model?: unknown;
  url?: unknown;
  terms?: unknown;
}

export interface LiveSurroundings {
  openSocket(url: string, protocols: string[]): LiveSocket;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** The UI language, for the language hint. */
  lang(): string;
  /** The audio context's state, and a nudge for a context that stays silent. */
  audioState(): string;
  resumeAudio(): void;
  reportFailure(kind: string, error: unknown, properties?: Record<string, unknown>): string;
}

export interface LiveWords {
  said: string;
  guess: string;
}

export interface LiveResult {
  text: string;
  language: string | null;
  finishMs: number;
}

/** A failure of the stream, with the stage it happened in; `cause` keeps a server refusal. */
export class LiveFailure extends Error {
  override readonly name = "LiveFailure";
  constructor(
    readonly stage: string,
    message: string,
    override readonly cause?: unknown,
  ) {
    super(message);
  }
}

export interface LiveStats {
  live: boolean;
  first_word_ms: number | null;
  level_peak: number;
  audio_start_ms: number | null;
  buffers: number;
  zero_buffers: number;
}

const OPEN = 1;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class LiveStream {
  private readonly chunker = new Chunker();
  private held: Int16Array[] = [];
  private heldSamples = 0;
  private socket: LiveSocket | null = null;
  private opened = false;
  private finishing = false;
  private closed = false;
  private failure: LiveFailure | null = null;
  private readonly timers = new Set<unknown>();
  private nudge: unknown = null;
  private silence: unknown = null;
  private started = 0;
  private said = "";
  private readonly languages = new Map<string, number>();
  private topLanguage: string | null = null;
  private finishedAt = 0;
  private waiting: { resolve: (r: LiveResult) => void; reject: (e: unknown) => void } | null = null;
  readonly stats: LiveStats = {
    live: false,
    first_word_ms: null,
    level_peak: 0,
    audio_start_ms: null,
    buffers: 0,
    zero_buffers: 0,
  };

  constructor(
    private readonly around: LiveSurroundings,
    private readonly ticket: Promise<Ticket>,
    private readonly pressedAt: number,
    /** Told of a failure that comes while the dictation listens (not while it finishes). */
    private readonly onFailure: (failure: LiveFailure) => void,
    private readonly onWords: (words: LiveWords) => void = () => {},
    private readonly onLevel: (level: number) => void = () => {},
  ) {}

  /** Starts the watchdogs and the connection. */
  start(): void {
    this.started = this.around.now();
    this.silence = this.timer(() => this.fail("audio_start", `no sound 5 s after the microphone opened (context ${this.around.audioState()})`), SILENCE_LIMIT_MS);
    this.nudge = this.timer(() => this.nudgeAudio(), NUDGE_AFTER_MS);
    const left = Math.max(0, this.pressedAt + OPEN_LIMIT_MS - this.around.now());
    this.timer(() => {
      if (!this.opened) this.fail("connect", "no socket 8 s after the press");
    }, left);
    void this.connect();
  }

  /** One block of the microphone at the context's rate. */
  block(samples: Float32Array, rate: number): void {
    // The audio graph may still hand in blocks it held when the finish came: the finalize has
    // gone (or is about to), so their sound is not the question's any more.
    if (this.closed || this.failure || this.finishing) return;
    if (this.stats.buffers === 0) {
      this.stats.audio_start_ms = this.around.now() - this.started;
      this.clear(this.silence);
      this.clear(this.nudge);
    }
    this.stats.buffers++;
    if (samples.every((s) => s === 0)) this.stats.zero_buffers++;
    const level = levelOf(samples);
    this.stats.level_peak = Math.max(this.stats.level_peak, level);
    this.onLevel(level);
    for (const chunk of this.chunker.push(toPcm16(samples, rate))) this.sendAudio(chunk);
  }

  /** Sends the rest and waits for the service's last words. */
  finish(): Promise<LiveResult> {
    if (this.failure) return Promise.reject(new LiveFailure("earlier", this.failure.message, this.failure));
    if (this.closed) return Promise.reject(new LiveFailure("closed", "the dictation was closed"));
    this.finishing = true;
    this.finishedAt = this.around.now();
    const result = new Promise<LiveResult>((resolve, reject) => (this.waiting = { resolve, reject }));
    this.timer(() => this.fail("finish", "no <fin> 5 s after stop"), FIN_LIMIT_MS);
    if (this.opened) this.sendEnd();
    return result;
  }

  /** Stops everything; a wait still open fails with "closed". */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    for (const handle of this.timers) this.around.clearTimeout(handle);
    this.timers.clear();
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      try {
        socket.close();
      } catch {
        // A socket that cannot close is let go all the same.
      }
    }
    const waiting = this.waiting;
    this.waiting = null;
    waiting?.reject(new LiveFailure("closed", "the dictation was closed"));
  }

  get failed(): LiveFailure | null {
    return this.failure;
  }

  // ---- inside ----

  private timer(run: () => void, ms: number): unknown {
    const handle = this.around.setTimeout(() => {
      this.timers.delete(handle);
      run();
    }, ms);
    this.timers.add(handle);
    return handle;
  }

  private clear(handle: unknown): void {
    if (handle === null) return;
    this.timers.delete(handle);
    this.around.clearTimeout(handle);
  }

  private nudgeAudio(): void {
    if (this.closed || this.stats.buffers > 0) return;
    const state = this.around.audioState();
    this.around.reportFailure("dictate_level", new Error(`audio context still ${state}`), { stage: "suspended" });
    const again = (): void => {
      if (this.closed || this.stats.buffers > 0) return;
      this.around.resumeAudio();
      this.nudge = this.timer(again, NUDGE_EVERY_MS);
    };
    again();
  }

  private fail(stage: string, message: string, cause?: unknown): void {
    if (this.closed || this.failure) return;
    this.failure = new LiveFailure(stage, message, cause);
    const waiting = this.waiting;
    this.waiting = null;
    if (waiting) waiting.reject(this.failure);
    else if (!this.finishing) this.onFailure(this.failure);
  }

  private async connect(): Promise<void> {
    let ticket: Ticket;
    try {
      ticket = await this.ticket;
    } catch (error) {
      this.fail("key", messageOf(error), error);
      return;
    }
    if (this.closed || this.failure) return;
    if (ticket.engine !== ENGINE) {
      this.fail("engine", `the server named an engine this build does not speak: ${String(ticket.engine)}`);
      return;
    }
    const key = typeof ticket.key === "string" ? ticket.key : "";
    let socket: LiveSocket;
    try {
      socket = this.around.openSocket(String(ticket.url ?? ""), ["soniox-api-key", key]);
    } catch (error) {
      const text = messageOf(error);
      this.fail("connect", key === "" ? text : text.split(key).join(KEY_MASK));
      return;
    }
    this.socket = socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => this.opens(ticket);
    socket.onmessage = (event) => this.answer(event.data);
    socket.onerror = () => this.fail("socket", "the live socket failed");
    socket.onclose = (event) => this.fail("socket", `the live socket closed (${event.code})`);
  }

  private opens(ticket: Ticket): void {
    const socket = this.socket;
    if (!socket || this.closed) return;
    this.opened = true;
    const terms = Array.isArray(ticket.terms) ? ticket.terms.filter((t) => typeof t === "string" && t !== "") : [];
    const base = this.around.lang().split("-")[0]!.toLowerCase();
    socket.send(
      JSON.stringify({
        model: ticket.model,
        audio_format: "pcm_s16le",
        sample_rate: 16000,
        num_channels: 1,
        language_hints: [base],
        enable_language_identification: true,
        ...(terms.length > 0 ? { context: { terms } } : {}),
      }),
    );
    for (const chunk of this.held) socket.send(bytesOf(chunk));
    this.held = [];
    this.heldSamples = 0;
    if (this.finishing) this.sendEnd();
  }

  private sendAudio(chunk: Int16Array): void {
    if (this.opened && this.socket?.readyState === OPEN) {
      this.socket.send(bytesOf(chunk));
      return;
    }
    this.held.push(chunk);
    this.heldSamples += chunk.length;
    if (this.heldSamples > HELD_LIMIT_SAMPLES) this.fail("connect", "more audio than can be held before the socket opened");
  }

  private sendEnd(): void {
    const socket = this.socket;
    if (!socket) return;
    const rest = this.chunker.take();
    if (rest.length > 0) socket.send(bytesOf(rest));
    socket.send(JSON.stringify({ type: "finalize" }));
  }

  private answer(data: unknown): void {
    if (this.closed || this.failure) return;
    let message: unknown;
    try {
      message = JSON.parse(typeof data === "string" ? data : new TextDecoder().decode(data as ArrayBuffer));
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const m = message as { error_code?: unknown; error_message?: unknown; tokens?: unknown };
    if (m.error_code !== undefined && m.error_code !== null) {
      const said = String(m.error_message ?? "").slice(0, ERROR_MESSAGE_CAP);
      this.fail("soniox", `Soniox ${String(m.error_code)}: ${said}`);
      return;
    }
    let guess = "";
    let fin = false;
    for (const token of Array.isArray(m.tokens) ? m.tokens : []) {
      if (typeof token !== "object" || token === null) continue;
      const { text, is_final: isFinal, language } = token as { text?: unknown; is_final?: unknown; language?: unknown };
      if (typeof text !== "string") continue;
      if (text === FIN) {
        fin = true;
        continue;
      }
      if (isFinal === true) {
        this.said += text;
        if (typeof language === "string" && language !== "") this.count(language);
      } else guess += text;
      if (text.trim() !== "" && !this.stats.live) {
        this.stats.live = true;
        this.stats.first_word_ms = this.around.now() - this.started;
      }
    }
    this.onWords({ said: this.said.trim(), guess: guess.trim() });
    if (fin && this.finishing && this.waiting) {
      this.socket?.send("");
      const waiting = this.waiting;
      this.waiting = null;
      waiting.resolve({ text: this.said.trim(), language: this.topLanguage, finishMs: this.around.now() - this.finishedAt });
    }
  }

  private count(language: string): void {
    const n = (this.languages.get(language) ?? 0) + 1;
    this.languages.set(language, n);
    // Strictly more: in a tie the language that reached the count first keeps it.
    if (this.topLanguage === null || n > (this.languages.get(this.topLanguage) ?? 0)) this.topLanguage = language;
  }
}

function bytesOf(chunk: Int16Array): ArrayBuffer {
  // Little-endian on every machine the pages run on; copied so the buffer holds only this chunk.
  return chunk.slice().buffer;
}
