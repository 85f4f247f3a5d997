// The capture side of the fake back end: one meeting capture whose status follows a clock and a
// script (paused, stalled, recovering, a pending stop, `sources`, `devices` from a given second
// on), a start and a stop that may take a while, be refused or never answer, the facts a stop
// gives, and the meeting sources of `list_sources`. Its `handlers` answer the capture commands
// as the shell does, for the fake back end or an adapter's `invoke`.

type Json = Record<string, unknown>;

export interface CaptureClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

/** What a status holds from `atSec` of written time on (later entries win). */
export interface StatusStep {
  atSec: number;
  patch: Json;
}

export const BOTH_HEARD = Object.freeze({
  mic: true, sys: true, micLive: true, sysLive: true, micSilent: false, sysSilent: false,
  micEverHeard: true, sysEverHeard: true, sysHeardSec: 0, micSpeechSec: 0, sysElsewhere: null,
});

export class FakeCapture {
  recording = false;
  pendingStop = false;
  paused = false;
  meetingId: string | null = null;
  startedAt = 0;
  /** Milliseconds of recorded time before the current running span. */
  private heldMs = 0;
  private runningSince: number | null = null;
  readonly steps: StatusStep[] = [];
  /** The next start fails with this text. */
  refuseWith: string | null = null;
  startDelayMs = 0;
  stopDelayMs = 0;
  /** The stop never answers until `answerStop` is called. */
  stopHangs = false;
  private hungStops: Array<() => void> = [];
  /** What the next stop's summary holds besides the measured durations; null: the stop fails with `stopFailure`. */
  facts: Json | null = {};
  stopFailure = "nothing is recording";
  sources: unknown[] = [];
  readonly log: string[] = [];

  constructor(private readonly clock: CaptureClock) {}

  /** Written seconds so far. */
  writtenSec(): number {
    const running = this.runningSince === null ? 0 : this.clock.now() - this.runningSince;
    return Math.max(0, (this.heldMs + running) / 1000);
  }

  /** From `atSec` written seconds on, the status carries `patch`. */
  at(atSec: number, patch: Json): this {
    this.steps.push({ atSec, patch });
    return this;
  }

  /** The tray's stop: the halves stop, the page has to finish it. */
  trayStop(): void {
    this.pause();
    this.recording = false;
    this.pendingStop = true;
  }

  /** How many stops are held, waiting for `answerStop`. */
  stopsHeld(): number {
    return this.hungStops.length;
  }

  answerStop(): void {
    for (const go of this.hungStops.splice(0)) go();
  }

  status(): Json {
    if (!this.recording && !this.pendingStop) {
      return { recording: false, split: false, paused: false, elapsedSec: 0, writtenSec: 0, level: 0, micLevel: 0, stalled: false, recovering: false, pendingStop: false, meetingId: null, path: null, startedAt: 0, devices: null, sources: null };
    }
    const written = this.writtenSec();
    const status: Json = {
      recording: this.recording,
      split: false,
      paused: this.paused,
      elapsedSec: written,
      writtenSec: written,
      level: 0.5,
      micLevel: 0.4,
      stalled: false,
      recovering: false,
      pendingStop: this.pendingStop,
      meetingId: this.meetingId,
      path: this.path(),
      startedAt: this.startedAt,
      devices: { mic: "Desk Mic", output: "Speakers", micUid: null, outputUid: null, micFellBack: false, outputFellBack: false },
      sources: { ...BOTH_HEARD },
    };
    for (const step of this.steps) if (written >= step.atSec) Object.assign(status, step.patch);
    return status;
  }

  handlers(): Record<string, (args: Json) => unknown> {
    return {
      "plugin:capture|capture_status": () => this.status(),
      "plugin:capture|start_capture": (args) => this.start(args),
      "plugin:capture|stop_capture": () => this.stop(),
      "plugin:capture|pause_capture": () => this.pauseCommand(true),
      "plugin:capture|resume_capture": () => this.pauseCommand(false),
      "plugin:capture|list_sources": () => this.sources,
      "plugin:capture|orphan_recordings": () => ({ files: [], inventory: [], retryInMs: null }),
      set_handover: () => null,
      discard_local: (args) => (this.log.push(`discard_local ${String(args.path)}`), null),
      abandon_live: () => null,
      push_live: () => ({ sent: 0, held: 0, before: 0, reach: 0 }),
    };
  }

  /** An adapter's `invoke` answering from the handlers; unknown commands fail as the shell's do. */
  invoke = async (cmd: string, args: Json = {}): Promise<unknown> => {
    this.log.push(cmd);
    const handler = this.handlers()[cmd];
    if (!handler) throw `command ${cmd} not found`;
    return handler(args);
  };

  private path(): string {
    return `C:\\Users\\me\\AppData\\Roaming\\Vesk\\recordings\\${this.meetingId ?? this.startedAt}.ogg`;
  }

  private wait(ms: number): Promise<void> {
    return ms > 0 ? new Promise((resolve) => this.clock.setTimeout(resolve, ms)) : Promise.resolve();
  }

  private pause(): void {
    if (this.runningSince !== null) this.heldMs += this.clock.now() - this.runningSince;
    this.runningSince = null;
  }

  private async start(args: Json): Promise<unknown> {
    await this.wait(this.startDelayMs);
    if (this.recording) throw "a recording is already open";
    if (this.refuseWith !== null) throw this.refuseWith;
    const payload = (args.payload ?? {}) as Json;
    this.recording = true;
    this.pendingStop = false;
    this.paused = false;
    this.meetingId = typeof payload.meetingId === "string" ? payload.meetingId : null;
    this.startedAt = this.clock.now();
    this.heldMs = 0;
    this.runningSince = this.clock.now();
    return { path: this.path(), devices: this.status().devices, microphone: true, system: true };
  }

  private async pauseCommand(on: boolean): Promise<null> {
    if (!this.recording) throw "nothing is recording";
    if (on) this.pause();
    else if (this.runningSince === null) this.runningSince = this.clock.now();
    this.paused = on;
    return null;
  }

  private async stop(): Promise<unknown> {
    if (this.stopHangs) await new Promise<void>((resolve) => this.hungStops.push(resolve));
    await this.wait(this.stopDelayMs);
    if (!this.recording && !this.pendingStop) throw this.stopFailure;
    const written = this.writtenSec();
    const path = this.path();
    this.pause();
    this.recording = false;
    this.pendingStop = false;
    if (this.facts === null) throw this.stopFailure;
    return { path, fileDurationSec: written, wallClockSec: written, pausedSec: 0, pauses: 0, lostSec: 0, mime: "audio/ogg", ...this.facts };
  }
}
