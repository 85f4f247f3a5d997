// The conversation's two small clocks: the activity tracker that decides when a conversation
// has been quiet too long, and the step watcher that gives every step of the start a limit, so
// a step that never answers ends the conversation instead of leaving it hanging.

export const QUIET_LIMIT_MS = 30_000;

/** How long each step may take, in milliseconds. */
export const STEP_LIMITS = {
  offer_state: 3000,
  mic: 8000,
  offer: 3000,
  session: 15000,
  answer: 3000,
  open: 6000,
  started: 6000,
  first_word: 15000,
} as const;

export type StepName = keyof typeof STEP_LIMITS;

export interface StepClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export class StepStuck extends Error {
  override readonly name = "StepStuck";

  constructor(
    readonly step: string,
    readonly limitMs: number,
  ) {
    super(`«Hey Vesk» stuck at ${step}: no answer in ${limitMs} ms`);
  }
}

/** Activity and quiet: tool calls that run keep a conversation from counting as quiet. */
export class ActivityTracker {
  private last: number;
  private busyCount = 0;
  private longest = 0;

  constructor(now: number) {
    this.last = now;
  }

  activity(t: number): void {
    if (this.busyCount === 0) this.longest = Math.max(this.longest, t - this.last);
    this.last = t;
  }

  toolStarted(t: number): void {
    this.activity(t);
    this.busyCount++;
  }

  toolEnded(t: number): void {
    this.busyCount = Math.max(0, this.busyCount - 1);
    this.last = t;
  }

  busy(): number {
    return this.busyCount;
  }

  quietTooLong(t: number): boolean {
    return this.busyCount === 0 && t - this.last >= QUIET_LIMIT_MS;
  }

  longestQuiet(t: number): number {
    return this.busyCount === 0 ? Math.max(this.longest, t - this.last) : this.longest;
  }
}

interface Watched {
  step: string;
  handle: unknown;
}

/** Limits for the steps of a conversation, and the time each step took. */
export class StepWatcher {
  private readonly took = new Map<string, number>();
  private lastMark: number;
  private watched: Watched | null = null;
  private stopped = false;

  constructor(private readonly clock: StepClock) {
    this.lastMark = clock.now();
  }

  /**
   * Races `work` against `limit`: at the limit `trip` runs and the answer fails with StepStuck;
   * a result that comes after the limit goes to `late`.
   */
  run<T>(step: string, limit: number, work: Promise<T>, hooks: { trip?: () => void; late?: (value: T) => void } = {}): Promise<T> {
    const started = this.clock.now();
    return new Promise<T>((resolve, reject) => {
      let over = false;
      const handle = this.clock.setTimeout(() => {
        over = true;
        try {
          hooks.trip?.();
        } finally {
          reject(new StepStuck(step, limit));
        }
      }, limit);
      work.then(
        (value) => {
          if (over) {
            hooks.late?.(value);
            return;
          }
          this.clock.clearTimeout(handle);
          this.took.set(step, this.clock.now() - started);
          resolve(value);
        },
        (error: unknown) => {
          if (over) return;
          this.clock.clearTimeout(handle);
          reject(error);
        },
      );
    });
  }

  /** Watches one step (replacing the one watched): `stuck` hears of it when the limit passes. */
  watch(step: string, limit: number, stuck: (error: StepStuck) => void): void {
    this.unwatch();
    if (this.stopped) return;
    const watched: Watched = { step, handle: null };
    watched.handle = this.clock.setTimeout(() => {
      if (this.watched !== watched || this.stopped) return;
      this.watched = null;
      stuck(new StepStuck(step, limit));
    }, limit);
    this.watched = watched;
  }

  /** Records the time since the last mark for `step` (once) and ends its watch. */
  mark(step: string): void {
    if (!this.took.has(step)) {
      const now = this.clock.now();
      this.took.set(step, now - this.lastMark);
      this.lastMark = now;
    }
    if (this.watched?.step === step) this.unwatch();
  }

  /** Ends the watch of `step` when it is the one watched; answers whether it was. */
  pause(step: string): boolean {
    if (this.watched?.step !== step) return false;
    this.unwatch();
    return true;
  }

  watching(step: string): boolean {
    return this.watched?.step === step;
  }

  marked(step: string): boolean {
    return this.took.has(step);
  }

  /** The step times as usage properties: `ms_` and the step's name. */
  times(): Record<string, number> {
    const out: Record<string, number> = {};
    for (const [step, ms] of this.took) out[`ms_${step}`] = ms;
    return out;
  }

  stop(): void {
    this.stopped = true;
    this.unwatch();
  }

  private unwatch(): void {
    if (this.watched) this.clock.clearTimeout(this.watched.handle);
    this.watched = null;
  }
}
