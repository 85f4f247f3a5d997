// The live upload cadence: while a meeting records, the growing file is pushed to the account
// server every 90 seconds, so the server holds most of the audio before the stop and can
// assemble it even if the computer dies. One tick pushes until the server has caught up; the
// server's stop/keep instructions found in the answers go to the recording screen once each.
// The final upload after the stop is the queue's.

import { failureText } from "../reports";
import { DEFAULT_TAKE_OVER_MS, heldLock, type HeldLock } from "./lock";

export const CADENCE_MS = 90_000;
export const PUSHES_PER_TICK = 60;
const REMEMBERED_INSTRUCTIONS = 200;

type Properties = Record<string, string | number | boolean | null>;

export interface ServerInstruction {
  kind: "stop" | "keep";
  at: string;
}

/** The recording screen's handler; true when it took the instruction. */
export type InstructionHandler = (recordingId: string, instruction: ServerInstruction) => boolean | Promise<boolean>;

export interface LivePlatform {
  push(recordingId: string): Promise<unknown>;
  abandon(recordingId: string): Promise<unknown>;
}

export interface LiveUploadSurroundings {
  /** The platform's live push, or null when it has none. */
  live(): LivePlatform | null;
  /** The platform's network kind ("wifi", "ethernet" …), when it can tell. */
  networkKind: (() => Promise<unknown>) | null;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** When the recording left the upload queue, or null. */
  removedSince(key: string): number | null;
  markRemoved(keys: Iterable<string>): void;
  document: (EventTarget & { visibilityState?: string }) | null;
  surface: string;
  build: string;
}

interface Point {
  held: number;
  at: number;
}

export interface LiveStatistics {
  recordingId: string;
  attempts: number;
  parts: number;
  bytes: number;
  failures: number;
  resynced: number;
  pushes: number;
  aheadMax: number;
  lastAt: number | null;
  gapMax: number;
  where: string;
  first: Point | null;
  last: Point | null;
  networks: Set<string>;
  firstLandedMs: number | null;
  startedMs: number;
  closed: boolean;
  failureSeen: boolean;
}

interface PushAnswer {
  sent: number;
  held: number;
  before: number;
  reach: number;
  failed: string | null;
  resynced: number;
  answer: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

function pushAnswer(value: unknown): PushAnswer {
  const a = isObject(value) ? value : {};
  return {
    sent: count(a.sent),
    held: count(a.held),
    before: count(a.before),
    reach: count(a.reach),
    failed: typeof a.failed === "string" && a.failed !== "" ? a.failed : null,
    resynced: count(a.resynced),
    answer: a.answer,
  };
}

/** Bytes per second the file grew by between the two rate points; null without a positive span. */
export function growthRate(stats: Pick<LiveStatistics, "first" | "last">): number | null {
  const { first, last } = stats;
  if (!first || !last) return null;
  const bytes = last.held - first.held;
  const ms = last.at - first.at;
  return bytes > 0 && ms > 0 ? (bytes * 1000) / ms : null;
}

/** How many seconds of recording the file was ahead of the server at most; null without a rate. */
export function aheadMaxSec(stats: Pick<LiveStatistics, "first" | "last" | "aheadMax">): number | null {
  const rate = growthRate(stats);
  return rate === null ? null : Math.round(stats.aheadMax / rate);
}

export class LiveUpload {
  readonly lock: HeldLock;
  private current: string | null = null;
  private stats: LiveStatistics | null = null;
  private timer: unknown = null;
  private unlisten: (() => void) | null = null;
  private handler: InstructionHandler | null = null;
  private readonly taken: string[] = [];

  constructor(private readonly around: LiveUploadSurroundings) {
    this.lock = heldLock("live_push", DEFAULT_TAKE_OVER_MS, around);
  }

  statistics(): LiveStatistics | null {
    return this.stats;
  }

  onServerInstruction(handler: InstructionHandler | null): void {
    this.handler = handler;
  }

  startLiveUpload(recordingId: string): void {
    if (!this.around.live()) {
      this.stopLiveUpload();
      return;
    }
    if (this.current === recordingId && this.stats && !this.stats.closed) {
      this.clearTimerAndListener();
    } else {
      if (this.current !== null) this.stopLiveUpload();
      this.current = recordingId;
      this.stats = this.freshStatistics(recordingId);
    }
    const doc = this.around.document;
    if (doc) {
      const visible = () => {
        if (doc.visibilityState === "visible") void this.tick();
      };
      doc.addEventListener("visibilitychange", visible);
      this.unlisten = () => doc.removeEventListener("visibilitychange", visible);
    }
    this.stats!.where = "webview";
    this.armTimer();
    void this.tick();
  }

  stopLiveUpload(): void {
    this.clearTimerAndListener();
    const stats = this.stats;
    this.current = null;
    if (!stats || stats.closed) return;
    if (stats.attempts > 0) this.around.track("live_upload_finished", this.finalProperties(stats));
    stats.closed = true;
  }

  async abandonLiveUpload(recordingId: string): Promise<void> {
    this.around.markRemoved([recordingId]);
    if (this.current === recordingId) this.stopLiveUpload();
    const live = this.around.live();
    if (!live) return;
    try {
      await live.abandon(recordingId);
    } catch (error) {
      this.around.reportFailure("live_upload_abandon", error, { recording_id: recordingId });
    }
  }

  private freshStatistics(recordingId: string): LiveStatistics {
    return {
      recordingId,
      attempts: 0,
      parts: 0,
      bytes: 0,
      failures: 0,
      resynced: 0,
      pushes: 0,
      aheadMax: 0,
      lastAt: null,
      gapMax: 0,
      where: "webview",
      first: null,
      last: null,
      networks: new Set(),
      firstLandedMs: null,
      startedMs: this.around.now(),
      closed: false,
      failureSeen: false,
    };
  }

  private clearTimerAndListener(): void {
    if (this.timer !== null) this.around.clearTimeout(this.timer);
    this.timer = null;
    this.unlisten?.();
    this.unlisten = null;
  }

  // A chain of one-shot timers, armed again as each fires.
  private armTimer(): void {
    this.timer = this.around.setTimeout(() => {
      this.timer = null;
      this.armTimer();
      void this.tick();
    }, CADENCE_MS);
  }

  /** One tick: pushes while the server is behind, at most 60 times. */
  async tick(): Promise<void> {
    const id = this.current;
    const stats = this.stats;
    const live = this.around.live();
    if (id === null || !stats || !live) return;
    this.noteNetwork(stats);
    const holder = this.lock.take();
    if (!holder) return;
    try {
      for (let i = 0; i < PUSHES_PER_TICK; i++) {
        const answer = await this.pushOnce(live, id, stats);
        this.lock.alive(holder);
        const more = answer !== null && answer.sent > 0 && answer.reach < answer.held;
        if (!more || this.current !== id || this.stats !== stats || stats.closed) break;
      }
    } finally {
      this.lock.free(holder);
    }
  }

  private noteNetwork(stats: LiveStatistics): void {
    const ask = this.around.networkKind;
    if (!ask) return;
    void Promise.resolve()
      .then(ask)
      .then((kind) => {
        if (typeof kind === "string" && kind !== "") stats.networks.add(kind);
      })
      .catch(() => {
        // A network kind that cannot be told is left out of the measurements.
      });
  }

  private async pushOnce(live: LivePlatform, id: string, stats: LiveStatistics): Promise<PushAnswer | null> {
    const startedAt = this.around.now();
    stats.attempts++;
    if (stats.lastAt !== null) stats.gapMax = Math.max(stats.gapMax, startedAt - stats.lastAt);
    stats.lastAt = startedAt;
    stats.pushes++;
    let answer: PushAnswer | null = null;
    let failure: unknown = null;
    try {
      answer = pushAnswer(await live.push(id));
    } catch (error) {
      failure = error;
    }
    if (answer) {
      if (answer.answer !== undefined && answer.answer !== null) await this.instruction(id, answer.answer);
      this.count(stats, answer, startedAt);
      if (answer.failed !== null) failure = new Error(answer.failed);
    }
    if (failure !== null) {
      stats.failures++;
      if (!stats.failureSeen) {
        stats.failureSeen = true;
        if (this.around.removedSince(id) === null) {
          this.around.reportFailure("live_upload_push", failure, { recording_id: id });
        }
      }
    }
    stats.pushes--;
    if (stats.closed) {
      const last = stats.last;
      this.around.track("live_upload_late", {
        recording_id: id,
        failed: failure !== null,
        removed: this.around.removedSince(id) !== null,
        parts: stats.parts,
        bytes: stats.bytes,
        failures: stats.failures,
        resynced: stats.resynced,
        ahead_max_bytes: stats.aheadMax,
        ahead_max_sec: aheadMaxSec(stats),
        held_bytes: last ? last.held : null,
        surface: this.around.surface,
        build: this.around.build,
      });
    }
    return answer;
  }

  private count(stats: LiveStatistics, answer: PushAnswer, startedAt: number): void {
    const now = this.around.now();
    stats.parts += answer.sent;
    stats.resynced += answer.resynced;
    stats.bytes = Math.max(stats.bytes, answer.reach);
    const point = { held: answer.held, at: now };
    // A file smaller than the first point is a new one: its growth is measured afresh.
    if (!stats.first || answer.held < stats.first.held) {
      stats.first = point;
      stats.last = point;
    } else {
      stats.last = point;
    }
    stats.aheadMax = Math.max(stats.aheadMax, answer.held - answer.before);
    if (answer.sent > 0) {
      if (stats.firstLandedMs === null) stats.firstLandedMs = now;
      if (!stats.closed) {
        this.around.track("live_upload_part", {
          recording_id: stats.recordingId,
          parts: stats.parts,
          bytes: stats.bytes,
          ahead_bytes: Math.max(0, answer.held - answer.before),
          at_sec: Math.round((startedAt - stats.startedMs) / 1000),
          surface: this.around.surface,
          build: this.around.build,
        });
      }
    }
  }

  private async instruction(recordingId: string, value: unknown): Promise<void> {
    if (!isObject(value) || (value.kind !== "stop" && value.kind !== "keep")) return;
    if (typeof value.at !== "string" || value.at === "") return;
    const key = `${recordingId}\u0000${value.at}`;
    if (this.taken.includes(key) || !this.handler) return;
    let took = false;
    try {
      took = (await this.handler(recordingId, { kind: value.kind, at: value.at })) === true;
    } catch (error) {
      this.around.reportFailure("live_instruction", new Error(failureText(error)), { recording_id: recordingId });
    }
    if (!took || this.taken.includes(key)) return;
    this.taken.push(key);
    if (this.taken.length > REMEMBERED_INSTRUCTIONS) this.taken.splice(0, this.taken.length - REMEMBERED_INSTRUCTIONS);
  }

  private finalProperties(stats: LiveStatistics): Properties {
    const networks = [...stats.networks].sort();
    return {
      recording_id: stats.recordingId,
      sends: stats.attempts,
      parts: stats.parts,
      bytes: stats.bytes,
      failures: stats.failures,
      resynced: stats.resynced,
      unfinished: stats.pushes,
      ahead_max_bytes: stats.aheadMax,
      ahead_max_sec: aheadMaxSec(stats),
      ahead_is_floor: stats.failures > 0 || stats.pushes > 0,
      networks: networks.length > 0 ? networks.join("+") : null,
      held_bytes: stats.last ? stats.last.held : null,
      first_landed_sec: stats.firstLandedMs === null ? null : Math.round((stats.firstLandedMs - stats.startedMs) / 1000),
      cadence_sec: CADENCE_MS / 1000,
      cadence_where: stats.where,
      tick_gap_max_sec: Math.round(stats.gapMax / 1000),
      surface: this.around.surface,
      build: this.around.build,
    };
  }
}
