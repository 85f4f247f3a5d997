// The all-day side of the fake back end: one day whose written time follows a clock, the
// native refusals of a start, live samples, meetings the day closed (offered in every status
// until acknowledged), a stop that keeps held pieces as a "notes" meeting when asked to, ends
// by its limit or a kill, and log entries. Its `handlers` answer the all-day commands as the
// shell does, for the fake back end or an adapter's `invoke`.

type Json = Record<string, unknown>;
/** A closed meeting as a test gives it: its start, and whatever else it sets. */
export type MeetingFields = Json & { startedAt: number };

export interface DayClock {
  now(): number;
}

/** The shell's words for a start refused while a meeting capture runs. */
export const MEETING_RUNS = "Записът вече върви.";
/** The shell's words for a start refused while the day before is still closing. */
export const DAY_CLOSING = "Предишният запис още се затваря.";

export class FakeDay {
  running = false;
  stopping = false;
  startedAt: number | null = null;
  stoppedAt: number | null = null;
  endedBy: string | null = null;
  /** A meeting capture runs: the start is refused in the shell's words. */
  meetingRuns = false;
  /** The day before is still being closed: the start is refused in the shell's words. */
  closing = false;
  level = 0.4;
  /** Closed meetings not yet acknowledged. */
  closed: Json[] = [];
  readonly acked: string[] = [];
  /** The keepHeld of every stop, in order. */
  readonly stops: boolean[] = [];
  /** At a stop with keepHeld and no meeting closed, the held pieces make one "notes" meeting. */
  heldMeeting: MeetingFields | null = null;
  /** Meetings the next stop closes. */
  closesAtStop: MeetingFields[] = [];
  log: Json[] = [];
  logSeq: number | null = null;
  logId: string | null = null;
  processId: string | null = null;
  faults: string[] = [];
  unjournaled: string[] = [];
  extra: Json = {};
  private counter = 0;

  constructor(private readonly clock: DayClock) {}

  writtenSec(): number {
    if (this.startedAt === null) return 0;
    const until = this.running ? this.clock.now() : (this.stoppedAt ?? this.clock.now());
    return Math.max(0, (until - this.startedAt) / 1000);
  }

  /** A meeting of the day closed by the native side; its fields default around `startedAt`. */
  close(fields: MeetingFields): Json {
    const id = typeof fields.id === "string" ? fields.id : `m${++this.counter}`;
    const wall = typeof fields.wallClockSec === "number" ? fields.wallClockSec : 600;
    const meeting: Json = {
      id,
      path: `C:\\Users\\me\\AppData\\Roaming\\Vesk\\recordings\\allday\\meetings\\${id}.ogg`,
      fileDurationSec: wall,
      wallClockSec: wall,
      pieces: 3,
      rate: 48000,
      closedBy: "silence",
      closedAt: fields.startedAt + wall * 1000,
      ...fields,
    };
    this.closed.push(meeting);
    return meeting;
  }

  /** The day ends by itself ("limit" or "killed"). */
  end(by: "limit" | "killed"): void {
    this.running = false;
    this.stoppedAt = this.clock.now();
    this.endedBy = by;
  }

  status(): Json {
    const status: Json = {
      running: this.running,
      stopping: this.stopping,
      keptSec: 0,
      silentSec: 0,
      keptPieces: 0,
      silentPieces: 0,
      meetingsClosed: this.acked.length + this.closed.length,
      faults: this.faults,
      open: null,
      closed: this.closed.map((m) => ({ ...m })),
      unjournaled: this.unjournaled,
      unjournaledCount: this.unjournaled.length,
      log: this.log,
      ...this.extra,
    };
    if (this.startedAt !== null) status.startedAt = this.startedAt;
    if (this.stoppedAt !== null) status.stoppedAt = this.stoppedAt;
    if (this.endedBy !== null) status.endedBy = this.endedBy;
    if (this.logSeq !== null) status.logSeq = this.logSeq;
    if (this.logId !== null) status.logId = this.logId;
    if (this.processId !== null) status.processId = this.processId;
    return status;
  }

  handlers(): Record<string, (args: Json) => unknown> {
    return {
      "plugin:capture|start_all_day": () => this.start(),
      "plugin:capture|stop_all_day": (args) => this.stop(args),
      "plugin:capture|all_day_live": () => ({ running: this.running, level: this.level, writtenSec: this.writtenSec(), ...(this.startedAt !== null ? { startedAt: this.startedAt } : {}) }),
      "plugin:capture|all_day_status": () => this.status(),
      "plugin:capture|all_day_ack": (args) => this.ack(args),
    };
  }

  private start(): Json {
    if (this.meetingRuns) throw MEETING_RUNS;
    if (this.closing) throw DAY_CLOSING;
    if (!this.running) {
      this.running = true;
      this.startedAt = this.clock.now();
      this.stoppedAt = null;
      this.endedBy = null;
      this.closed = [];
    }
    return { ...this.status(), microphone: true, system: true, devices: { mic: "Desk Mic", output: "Speakers", micFellBack: false, outputFellBack: false } };
  }

  private stop(args: Json): Json {
    const payload = (args.payload ?? {}) as Json;
    const keepHeld = payload.keepHeld === true;
    this.stops.push(keepHeld);
    if (this.running) {
      this.running = false;
      this.stoppedAt = this.clock.now();
      this.endedBy = "person";
      for (const m of this.closesAtStop.splice(0)) this.close(m);
      if (keepHeld && this.closed.length === 0 && this.acked.length === 0 && this.heldMeeting) {
        this.close({ closedBy: "notes", ...this.heldMeeting });
      }
    }
    return this.status();
  }

  private ack(args: Json): string {
    const id = String(((args.payload ?? {}) as Json).id);
    this.closed = this.closed.filter((m) => m.id !== id);
    if (!this.acked.includes(id)) this.acked.push(id);
    return "ok";
  }
}
