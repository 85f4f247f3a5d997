// Spoken questions: one dictation at a time inside the page, from the microphone press to the
// cleaned words in the Ask input. The page-wide state has a generation that every start and
// cancel moves on, so the late answers of a cancelled dictation find nobody to tell.

import type { Properties } from "../analytics";
import { ApiError } from "../api-error";
import { failureText } from "../reports";
import { LiveFailure, LiveStream, type LiveSocket, type LiveWords, type Ticket } from "./live";

export const KEY_PATH = "/v1/dictate/key";
export const CLEAN_PATH = "/v1/dictate/clean";
export const LONGEST_MS = 60_000;
export const SHORTEST_MS = 500;

export type SpokenState = { kind: "idle" } | { kind: "listening"; since: number } | { kind: "reading" };
export type Refusal = "recording" | "denied" | "nomic" | "failed" | "empty" | "locked" | "bounded";
export type StartAnswer = "listening" | "recording" | "denied" | "nomic" | "failed";

export interface SpokenWords {
  text: string;
  language: string | null;
  clipSec: number;
}

export interface SpokenListener {
  state(state: SpokenState): void;
  words(words: SpokenWords): void;
  refused(reason: Refusal): void;
  live?(words: LiveWords): void;
  level?(level: number): void;
}

/** The microphone as the dictation sees it: blocks of 2,048 samples at `rate`. */
export interface Microphone {
  readonly rate: number;
  /** The audio context's state ("running", "suspended" …). */
  state(): string;
  resume(): void;
  /** Starts the blocks; a failure here is a failure of the audio set-up. */
  begin(onBlock: (samples: Float32Array) => void, onEnded: () => void): void;
  /** Whether the track began muted, and when it was unmuted (ms after opening), if it was. */
  muted(): boolean;
  unmuteMs(): number | null;
  /** Stops the tracks (the graph stays until release). */
  stopTracks(): void;
  release(): void;
}

export interface SpokenSurroundings {
  request(path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  /** Whether a meeting recording runs now. */
  recording(): boolean;
  openMicrophone(): Promise<Microphone>;
  openSocket(url: string, protocols: string[]): LiveSocket;
  lang(): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

type Kept = { words: SpokenWords } | { refused: Refusal };

interface Running {
  generation: number;
  via: string;
  starter: SpokenListener;
  mic: Microphone | null;
  stream: LiveStream | null;
  since: number;
  timer: unknown;
  terms: number;
}

function nameOf(error: unknown): string {
  return typeof error === "object" && error !== null ? String((error as { name?: unknown }).name ?? "") : "";
}

function codeOf(error: unknown): string | null {
  if (!(error instanceof ApiError)) return null;
  const detail = error.detail as { code?: unknown } | undefined;
  return typeof detail === "object" && detail !== null && typeof detail.code === "string" ? detail.code : null;
}

/** Whether a failure is the server's own refusal below 500 (nothing for us to report). */
function isServerRefusal(error: unknown): boolean {
  return error instanceof ApiError && error.status < 500;
}

const round = (value: number, places: number) => Math.round(value * 10 ** places) / 10 ** places;

export class SpokenQuestions {
  private current: SpokenState = { kind: "idle" };
  private generation = 0;
  private running: Running | null = null;
  private settingUp = false;
  private readonly listeners: SpokenListener[] = [];
  private kept: Kept | null = null;

  constructor(private readonly around: SpokenSurroundings) {}

  get state(): SpokenState {
    return this.current;
  }

  /** Registers a listener on top; a kept result or refusal goes to it at once. */
  watch(listener: SpokenListener): () => void {
    if (!this.listeners.includes(listener)) this.listeners.push(listener);
    const kept = this.kept;
    if (kept) {
      this.kept = null;
      if ("words" in kept) listener.words(kept.words);
      else listener.refused(kept.refused);
    }
    return () => this.unwatch(listener);
  }

  /** Removes a listener; the dictation it started is cancelled. */
  unwatch(listener: SpokenListener): void {
    const at = this.listeners.indexOf(listener);
    if (at >= 0) this.listeners.splice(at, 1);
    if (this.running?.starter === listener) this.cancel();
  }

  /**
   * Starts a dictation for `listener`, which need not be registered: the results go to the
   * newest registered listener, or wait for the next one (a press on the meetings list is
   * answered in the conversation it opens).
   */
  async start(via: string, listener: SpokenListener): Promise<StartAnswer> {
    if (this.settingUp || this.current.kind !== "idle") return "listening";
    if (this.around.recording()) {
      this.around.track("ask_dictated", { via, ok: false, why: "recording", clip_sec: 0 });
      this.refuse("recording");
      return "recording";
    }
    this.settingUp = true;
    const generation = ++this.generation;
    const run: Running = { generation, via, starter: listener, mic: null, stream: null, since: this.around.now(), timer: null, terms: 0 };
    this.running = run;
    const pressedAt = this.around.now();
    const ticket = this.around.request(KEY_PATH, { method: "POST" }).then((answer) => {
      const t = (answer ?? {}) as Ticket;
      run.terms = Array.isArray(t.terms) ? t.terms.length : 0;
      return t;
    });
    ticket.catch(() => {});
    try {
      run.mic = await this.around.openMicrophone();
    } catch (error) {
      if (generation !== this.generation) return "failed";
      const denied = nameOf(error) === "NotAllowedError" || nameOf(error) === "SecurityError";
      // A computer without a microphone is told so: it is no fault of ours, and a "failed" would
      // send the user to try the same again.
      const none = nameOf(error) === "NotFoundError";
      if (!denied && !none) this.around.reportFailure("dictate_mic", error, { via });
      const why = denied ? "denied" : none ? "nomic" : "failed";
      this.around.track("ask_dictated", { via, ok: false, why, clip_sec: 0 });
      this.settingUp = false;
      this.running = null;
      this.refuse(why);
      return why;
    }
    if (generation !== this.generation) {
      run.mic.release();
      return "failed";
    }
    if (this.around.recording()) {
      this.settingUp = false;
      this.running = null;
      run.mic.release();
      this.around.track("ask_dictated", { via, ok: false, why: "recording", clip_sec: 0 });
      this.refuse("recording");
      return "recording";
    }
    const mic = run.mic;
    const stream = new LiveStream(
      {
        openSocket: (url, protocols) => this.around.openSocket(url, protocols),
        now: () => this.around.now(),
        setTimeout: (fn, ms) => this.around.setTimeout(fn, ms),
        clearTimeout: (h) => this.around.clearTimeout(h),
        lang: () => this.around.lang(),
        audioState: () => mic.state(),
        resumeAudio: () => mic.resume(),
        reportFailure: (kind, error, properties) => this.around.reportFailure(kind, error, { via, ...properties }),
      },
      ticket,
      pressedAt,
      (failure) => this.streamFailed(run, failure),
      (words) => this.top()?.live?.(words),
      (level) => this.top()?.level?.(level),
    );
    run.stream = stream;
    try {
      stream.start();
      mic.begin(
        (samples) => stream.block(samples, mic.rate),
        () => void this.finish(),
      );
    } catch (error) {
      this.around.reportFailure("dictate_live", error, { via, stage: "audio" });
      this.release(run);
      this.settingUp = false;
      this.running = null;
      this.around.track("ask_dictated", { via, ok: false, why: "failed", stage: "audio", clip_sec: 0 });
      this.refuse("failed");
      return "failed";
    }
    this.settingUp = false;
    run.since = this.around.now();
    run.timer = this.around.setTimeout(() => {
      if (this.running === run && this.current.kind === "listening") void this.finish();
    }, LONGEST_MS);
    this.setState({ kind: "listening", since: run.since });
    return "listening";
  }

  /** Stops listening and produces the result (only while listening). */
  async finish(): Promise<void> {
    const run = this.running;
    if (!run || this.current.kind !== "listening" || !run.stream) return;
    const { via, generation } = run;
    const clipMs = this.around.now() - run.since;
    const clip_sec = round(clipMs / 1000, 1);
    if (clipMs < SHORTEST_MS) {
      this.end(run);
      this.around.track("ask_dictated", { via, ok: false, why: "empty", clip_sec, ...this.stats(run) });
      this.refuse("empty");
      return;
    }
    this.setState({ kind: "reading" });
    run.mic?.stopTracks();
    let result;
    try {
      result = await run.stream.finish();
    } catch (error) {
      if (generation !== this.generation) return;
      const failure = error instanceof LiveFailure ? error : new LiveFailure("finish", failureText(error), error);
      const why = this.reasonOf(failure);
      if (why === "failed") this.reportLive(via, failure);
      this.end(run);
      this.around.track("ask_dictated", { via, ok: false, why, stage: failure.stage, clip_sec, ...this.stats(run) });
      this.refuse(why);
      return;
    }
    if (generation !== this.generation) return;
    const stats = this.stats(run);
    // The stream is done with; the state stays "reading" while the server cleans the words.
    this.release(run);
    if (result.text === "") {
      this.running = null;
      this.setState({ kind: "idle" });
      this.around.track("ask_dictated", { via, ok: false, why: "empty", clip_sec, finish_ms: result.finishMs, ...stats });
      this.refuse("empty");
      return;
    }
    let text = result.text;
    let polished: "yes" | "failed" = "yes";
    let answer: Record<string, unknown> = {};
    const cleanStart = this.around.now();
    try {
      answer = ((await this.around.request(CLEAN_PATH, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ text, language: result.language }),
      })) ?? {}) as Record<string, unknown>;
      if (typeof answer.text === "string" && answer.text.trim() !== "") text = answer.text;
    } catch (error) {
      if (generation !== this.generation) return;
      if (codeOf(error) === "ask_company_locked") {
        this.running = null;
        this.setState({ kind: "idle" });
        this.around.track("ask_dictated", { via, ok: false, why: "locked", clip_sec, ...stats });
        this.refuse("locked");
        return;
      }
      polished = "failed";
      if (!isServerRefusal(error)) this.around.reportFailure("dictate_clean", error, { via });
    }
    if (generation !== this.generation) return;
    const cleanMs = this.around.now() - cleanStart;
    this.running = null;
    this.setState({ kind: "idle" });
    this.around.track("ask_dictated", {
      via,
      ok: true,
      why: "",
      clip_sec,
      ...stats,
      finish_ms: result.finishMs,
      clean_ms: cleanMs,
      polished,
      cleanup_on: answer.cleanup ?? null,
      vocabulary: answer.vocabulary ?? null,
      list_hit: answer.listHit ?? null,
      tripped: answer.tripped ?? null,
      language: result.language,
      chars: text.length,
    });
    this.hand({ words: { text, language: result.language, clipSec: clip_sec } });
  }

  /** Forgets any kept result, stops everything and goes idle. */
  cancel(why = "cancelled"): void {
    this.kept = null;
    this.generation++;
    const run = this.running;
    const wasRunning = run !== null || this.settingUp;
    this.settingUp = false;
    if (run) {
      const clip_sec = this.current.kind === "listening" ? round((this.around.now() - run.since) / 1000, 1) : 0;
      const stats = this.stats(run);
      this.end(run);
      this.around.track("ask_dictated", { via: run.via, ok: false, why, clip_sec, ...stats });
    } else if (wasRunning) {
      this.setState({ kind: "idle" });
    }
  }

  /** A meeting recording began: a running dictation gives way. */
  recordingStarted(): void {
    if (this.running || this.settingUp) this.cancel("recording");
  }

  // ---- inside ----

  private top(): SpokenListener | undefined {
    return this.listeners[this.listeners.length - 1];
  }

  private setState(state: SpokenState): void {
    this.current = state;
    for (const listener of [...this.listeners]) listener.state(state);
  }

  private hand(kept: Kept): void {
    const listener = this.top();
    if (!listener) {
      this.kept = kept;
      return;
    }
    if ("words" in kept) listener.words(kept.words);
    else listener.refused(kept.refused);
  }

  private refuse(reason: Refusal): void {
    this.hand({ refused: reason });
  }

  private reasonOf(failure: LiveFailure): Refusal {
    const code = codeOf(failure.cause) ?? codeOf((failure.cause as LiveFailure | undefined)?.cause);
    if (code === "ask_company_locked") return "locked";
    if (code === "dictate_bounded") return "bounded";
    return "failed";
  }

  private reportLive(via: string, failure: LiveFailure): void {
    const cause = failure.cause instanceof LiveFailure ? failure.cause.cause : failure.cause;
    if (isServerRefusal(cause)) return;
    this.around.reportFailure("dictate_live", failure, { via, stage: failure.stage });
  }

  private streamFailed(run: Running, failure: LiveFailure): void {
    if (this.running !== run || this.current.kind !== "listening") return;
    const why = this.reasonOf(failure);
    if (why === "failed") this.reportLive(run.via, failure);
    const clip_sec = round((this.around.now() - run.since) / 1000, 1);
    const stats = this.stats(run);
    this.end(run);
    this.around.track("ask_dictated", { via: run.via, ok: false, why, stage: failure.stage, clip_sec, ...stats });
    this.refuse(why);
  }

  private stats(run: Running): Properties {
    const live = run.stream?.stats;
    return {
      live: live?.live ?? false,
      first_word_ms: live?.first_word_ms ?? null,
      level_peak: round(live?.level_peak ?? 0, 2),
      terms: run.terms,
      audio_start_ms: live?.audio_start_ms ?? null,
      buffers: live?.buffers ?? 0,
      zero_buffers: live?.zero_buffers ?? 0,
      audio_state: run.mic?.state() ?? null,
      track_muted: run.mic?.muted() ?? null,
      unmute_ms: run.mic?.unmuteMs() ?? null,
    };
  }

  private release(run: Running): void {
    if (run.timer !== null) this.around.clearTimeout(run.timer);
    run.timer = null;
    run.stream?.close();
    try {
      run.mic?.stopTracks();
      run.mic?.release();
    } catch {
      // A graph that will not close is dropped with the dictation.
    }
  }

  /** Stops and releases the run and goes idle. */
  private end(run: Running): void {
    this.release(run);
    if (this.running === run) this.running = null;
    this.setState({ kind: "idle" });
  }
}
