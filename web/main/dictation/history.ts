// The account's copy of the dictation history: each finished dictation's record is settled with
// its owner and measurement, then the back end's unsent records (with their audio) are uploaded
// and deletions passed on, with the token of each record's own account. Transient failures back
// off and keep the record; final refusals mark it. One pass runs at a time.

import type { Properties } from "../analytics";
import { NO_ACCOUNT_KEY } from "../api";
import { isApiError } from "../api-error";
import type { Measured } from "./hooks";

export const SETTLE_PASS_MS = 2000;
export const START_PASS_MS = 10_000;
export const AVAILABLE_PASS_MS = 5000;
export const ONLINE_PASS_MS = 1000;
export const BACK_OFF_FIRST_MS = 30_000;
export const BACK_OFF_MOST_MS = 1_800_000;
export const UPLOAD_SURFACE = "windows";
/** Statuses below 500 that are worth another try later. */
const TRANSIENT = new Set([401, 403, 408, 425, 429]);

export interface HistorySurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A request with the token of the named account (fails with NO_ACCOUNT_KEY when none is held). */
  requestAs(account: string, path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface UnsentRecord {
  id: string;
  user: string | null;
  saidAt: unknown;
  heard: unknown;
  pasted: unknown;
  language: unknown;
  ms: unknown;
  audio: string | null;
  waitMs: unknown;
  cleanup: unknown;
  tripped: unknown;
  outcome: unknown;
}

export interface Work {
  unsent: UnsentRecord[];
  deletes: { id: string; user: string | null }[];
  nextDueMs: number | null;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

export function readWork(answer: unknown): Work {
  if (!isObject(answer)) throw new Error("dictation_unsent answered no list");
  const list = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isObject) : []);
  return {
    unsent: list(answer.unsent)
      .filter((r) => text(r.id) !== null)
      .map((r) => ({
        id: r.id as string,
        user: text(r.user),
        saidAt: r.saidAt ?? null,
        heard: r.heard ?? null,
        pasted: r.pasted ?? null,
        language: r.language ?? null,
        ms: r.ms ?? null,
        audio: text(r.audio),
        waitMs: r.waitMs ?? null,
        cleanup: r.cleanup ?? null,
        tripped: r.tripped ?? null,
        outcome: r.outcome ?? null,
      })),
    deletes: list(answer.deletes)
      .filter((d) => text(d.id) !== null)
      .map((d) => ({ id: d.id as string, user: text(d.user) })),
    nextDueMs: typeof answer.nextDueMs === "number" && Number.isFinite(answer.nextDueMs) ? answer.nextDueMs : null,
  };
}

const statusOf = (error: unknown): number | null => (isApiError(error) ? error.status : null);

/** A refusal that another try will not change. */
function isFinal(status: number | null): status is number {
  return status !== null && status < 500 && !TRANSIENT.has(status);
}

function isMissingKey(error: unknown): boolean {
  return error instanceof Error && error.message === NO_ACCOUNT_KEY;
}

function millisOf(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string") {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? null : parsed;
  }
  return null;
}

/** The size of base64 text's bytes in KiB, rounded. */
export function kbOf(base64: string | null): number {
  return base64 === null ? 0 : Math.round((base64.length * 3) / 4 / 1024);
}

const dictationPath = (id: string) => `/v1/dictations/${encodeURIComponent(id)}`;

export class HistoryUploader {
  private running = false;
  private again = false;
  private backOffMs = BACK_OFF_FIRST_MS;
  private timer: unknown = null;
  private timerAt = 0;
  private readonly waiters = new Map<string, (stored: boolean) => void>();

  constructor(private readonly around: HistorySurroundings) {}

  private report(kind: string, error: unknown, properties: Properties = {}): void {
    try {
      this.around.reportFailure(kind, error, properties);
    } catch {
      // Reports never stop the uploads.
    }
  }

  private track(event: string, properties: Properties): void {
    try {
      this.around.track(event, properties);
    } catch {
      // Usage events never stop the uploads.
    }
  }

  /** The wait before the next pass that follows a failure. */
  currentBackOff(): number {
    return this.backOffMs;
  }

  isRunning(): boolean {
    return this.running;
  }

  /** Settles a finished dictation's record with its owner and measurement; a pass follows. */
  async settle(historyId: string, user: string | null, measured: Measured, passInMs = SETTLE_PASS_MS): Promise<boolean> {
    if (user === null) return false;
    try {
      await this.around.invoke("dictation_settled", { id: historyId, user, measured });
    } catch (error) {
      this.report("dictation_settle_history", error, { outcome: measured.outcome });
      return false;
    }
    this.schedule(passInMs);
    return true;
  }

  /** A pass at now + ms, unless one is already set to run no later. */
  schedule(ms = 0): void {
    const at = this.around.now() + ms;
    if (this.timer !== null) {
      if (this.timerAt <= at) return;
      this.around.clearTimeout(this.timer);
    }
    this.timerAt = at;
    this.timer = this.around.setTimeout(() => {
      this.timer = null;
      void this.pass();
    }, ms);
  }

  private backOff(): void {
    this.schedule(this.backOffMs);
    this.backOffMs = Math.min(this.backOffMs * 2, BACK_OFF_MOST_MS);
  }

  /**
   * Waits until the record's upload is through: true when the server stored its audio; false
   * when it was refused or gone, when a later waiter for the same record takes its place, or
   * after `ms`.
   */
  waitForUpload(historyId: string, ms: number): Promise<boolean> {
    this.tellWaiter(historyId, false);
    return new Promise<boolean>((resolve) => {
      const handle = this.around.setTimeout(() => {
        if (this.waiters.get(historyId) === done) this.waiters.delete(historyId);
        resolve(false);
      }, ms);
      const done = (stored: boolean) => {
        this.around.clearTimeout(handle);
        resolve(stored);
      };
      this.waiters.set(historyId, done);
    });
  }

  private tellWaiter(historyId: string, stored: boolean): void {
    const waiter = this.waiters.get(historyId);
    if (!waiter) return;
    this.waiters.delete(historyId);
    waiter(stored);
  }

  private async mark(id: string, kind: string): Promise<void> {
    try {
      await this.around.invoke("dictation_mark", { id, kind });
    } catch (error) {
      this.report("dictation_upload_mark", error, { kind });
    }
  }

  /** One upload pass; a pass asked for while one runs follows it. */
  async pass(): Promise<void> {
    if (this.running) {
      this.again = true;
      return;
    }
    this.running = true;
    try {
      let good: boolean;
      do {
        this.again = false;
        good = await this.passOnce();
      } while (good && this.again);
    } finally {
      this.running = false;
    }
  }

  /** Deletions, then uploads; false when the pass ended by backing off. */
  private async passOnce(): Promise<boolean> {
    let work: Work;
    try {
      work = readWork(await this.around.invoke("dictation_unsent"));
    } catch (error) {
      this.report("dictation_upload_read", error);
      this.backOff();
      return false;
    }

    for (const gone of work.deletes) {
      if (gone.user === null) {
        await this.mark(gone.id, "unsent");
        continue;
      }
      try {
        await this.around.requestAs(gone.user, dictationPath(gone.id), { method: "DELETE" });
        await this.mark(gone.id, "unsent");
      } catch (error) {
        if (isMissingKey(error)) continue;
        const status = statusOf(error);
        this.report("dictation_unsend", error, { status });
        if (!isFinal(status)) {
          this.backOff();
          return false;
        }
        await this.mark(gone.id, "unsent");
      }
    }

    let soundFailed = false;
    for (const record of work.unsent) {
      // A record of no account, or of one this device holds no key to, waits for later.
      if (record.user === null) continue;
      let audio: string | null = null;
      if (record.audio !== null) {
        try {
          const answer = await this.around.invoke("dictation_sound", { audio: record.audio });
          if (typeof answer !== "string") throw new Error("sound read: the back end answered no text");
          audio = answer;
        } catch (error) {
          this.report("dictation_upload_sound", error);
          soundFailed = true;
          continue;
        }
      }
      const body = {
        saidAt: record.saidAt,
        heard: record.heard,
        pasted: record.pasted,
        language: record.language,
        ms: record.ms,
        waitMs: record.waitMs,
        cleanup: record.cleanup,
        tripped: record.tripped,
        outcome: record.outcome,
        audio,
        surface: UPLOAD_SURFACE,
      };
      const began = this.around.now();
      try {
        const answer = await this.around.requestAs(record.user, dictationPath(record.id), { method: "PUT", body: JSON.stringify(body) });
        const stored = isObject(answer) && answer.audio === true;
        await this.mark(record.id, "uploaded");
        this.tellWaiter(record.id, stored);
        const said = millisOf(record.saidAt);
        this.track("dictation_upload", {
          ok: true,
          audio: stored,
          kb: kbOf(audio),
          ms: record.ms,
          upload_ms: Math.round(this.around.now() - began),
          age_sec: said === null ? null : Math.round((this.around.now() - said) / 1000),
        });
      } catch (error) {
        if (isMissingKey(error)) continue;
        const status = statusOf(error);
        if (status === 410) {
          await this.mark(record.id, "gone");
          this.tellWaiter(record.id, false);
          this.track("dictation_upload", { ok: false, why: "gone" });
          continue;
        }
        this.report("dictation_upload", error, { status });
        if (!isFinal(status)) {
          this.backOff();
          return false;
        }
        await this.mark(record.id, "refused");
        this.tellWaiter(record.id, false);
      }
    }

    if (soundFailed) {
      this.backOff();
      return false;
    }
    this.backOffMs = BACK_OFF_FIRST_MS;
    if (work.nextDueMs !== null) this.schedule(Math.max(1000, work.nextDueMs - this.around.now() + 1000));
    return true;
  }
}
