// The rescue of a dictation whose live transcription failed: once both its failure and its kept
// audio are known, the record is uploaded with its audio, the account server transcribes it
// again, and the text goes through the usual finish, as long as it still belongs to the
// signed-in account and no newer dictation was pressed meanwhile.

import type { Properties } from "../analytics";
import { isApiError } from "../api-error";
import type { Measured } from "./hooks";
import type { PendingDictation } from "./pending";
import type { Final, Rescued } from "./road";

export const UPLOAD_WAIT_MS = 15_000;
export const AGAIN_LIMIT_MS = 30_000;
export const AGAIN_SLOW = "the account did not read the sound within 30 s";
const CAP = 16;

export interface RescueSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<void>;
  requestAs(account: string, path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  userId(): string | null;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** The history: settles the record (a pass follows at once) and waits for its upload. */
  settleNow(historyId: string, user: string, measured: Measured): Promise<boolean>;
  waitForUpload(historyId: string, ms: number): Promise<boolean>;
  /** The dictation road. */
  highestId(): number;
  currentEpoch(): number;
  finishRescued(final: Omit<Final, "languageMode" | "connectMs" | "silent">, press: PendingDictation | null, rescued: Rescued): Promise<void>;
}

interface Failure {
  user: string | null;
  device: unknown;
  stage: string;
}

interface Kept {
  historyId: string;
  ms: unknown;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Puts a value last in a map kept to `CAP` entries, the oldest dropped. */
function keep<K, V>(map: Map<K, V>, key: K, value: V): void {
  map.delete(key);
  map.set(key, value);
  while (map.size > CAP) map.delete(map.keys().next().value!);
}

/** The release time a history id carries: its first part is hexadecimal milliseconds since the epoch. */
export function releaseTimeOf(historyId: string, now: number): number {
  const head = historyId.split("-", 1)[0]!;
  return /^[0-9a-f]+$/i.test(head) ? parseInt(head, 16) : now;
}

class SlowAgain extends Error {
  override readonly name = "SlowAgain";
}

/** Whatever the account server's refusal names as its code. */
function codeOf(error: unknown): string | null {
  if (!isApiError(error) || !isObject(error.detail)) return null;
  const { code } = error.detail;
  return typeof code === "string" && code !== "" ? code : null;
}

export class DictationRescue {
  private readonly failures = new Map<number, Failure>();
  private readonly kept = new Map<number, Kept>();
  private readonly presses = new Map<number, PendingDictation>();

  constructor(private readonly around: RescueSurroundings) {}

  private report(kind: string, error: unknown, properties: Properties = {}): void {
    try {
      this.around.reportFailure(kind, error, properties);
    } catch {
      // Reports never stop the rescue.
    }
  }

  private track(event: string, properties: Properties): void {
    try {
      this.around.track(event, properties);
    } catch {
      // Usage events never stop the rescue.
    }
  }

  private tell(event: string, payload: unknown): void {
    this.around.emit(event, payload).catch(() => {
      // The pill shows nothing new; the rescue goes on.
    });
  }

  registerFailure(id: number, press: PendingDictation | null, stage: string): void {
    if (press) keep(this.presses, id, press);
    const earlier = this.failures.get(id);
    const known = press ?? this.presses.get(id) ?? null;
    keep(this.failures, id, {
      stage: earlier?.stage ?? stage,
      user: earlier?.user ?? known?.user ?? null,
      device: earlier?.device ?? known?.device ?? null,
    });
    this.tryRun(id);
  }

  registerKept(id: number, historyId: string, ms: unknown): void {
    keep(this.kept, id, { historyId, ms });
    this.tryRun(id);
  }

  private tryRun(id: number): void {
    const failure = this.failures.get(id);
    const kept = this.kept.get(id);
    if (!failure || !kept) return;
    this.failures.delete(id);
    this.kept.delete(id);
    void this.run(id, failure, kept).catch((error: unknown) => this.report("dictation_rescue", error, { stage: failure.stage }));
  }

  private async run(id: number, failure: Failure, kept: Kept): Promise<void> {
    const began = this.around.now();
    if (this.around.highestId() <= id) this.tell("dictate-state", { state: "writing", id });
    const releasedAt = releaseTimeOf(kept.historyId, this.around.now());
    const user = failure.user;
    let reason: string;
    let error: unknown = null;
    if (user === null) {
      reason = "no_account";
    } else {
      const waiting = this.around.waitForUpload(kept.historyId, UPLOAD_WAIT_MS);
      const settled = await this.around.settleNow(kept.historyId, user, { waitMs: null, cleanup: null, tripped: null, outcome: "failed" }).catch(() => false);
      const stored = settled && (await waiting);
      if (!stored) {
        reason = "not_sent";
      } else {
        reason = "again_slow";
        try {
          const heard = await this.again(user, kept.historyId);
          if (heard !== null) {
            await this.accept(id, failure, kept, heard, releasedAt, began);
            return;
          }
          reason = "again_empty";
        } catch (failed) {
          error = failed;
          reason = codeOf(failed) ?? (failed instanceof SlowAgain ? "again_slow" : "again_failed");
        }
      }
    }
    if (reason !== "again_empty") {
      this.report("dictation_rescue", error ?? new Error(reason), { stage: failure.stage, held_ms: kept.ms ?? null });
    }
    if (this.around.highestId() <= id) this.tell("dictate-state", { state: "failed" });
    this.tell("vesk://pill-trouble", { why: "lost" });
    this.track("dictation", {
      mode: "dictation",
      outcome: "lost",
      rescued: failure.stage,
      rescue_why: reason,
      rescue_ms: Math.round(this.around.now() - began),
      held_ms: kept.ms ?? null,
    });
  }

  /** Asks the account to transcribe the record again: the heard text, or null when blank. */
  private async again(user: string, historyId: string): Promise<{ text: string; language: string; engine: string } | null> {
    const abort = new AbortController();
    let handle: unknown;
    const late = new Promise<never>((_, reject) => {
      handle = this.around.setTimeout(() => {
        abort.abort();
        reject(new SlowAgain(AGAIN_SLOW));
      }, AGAIN_LIMIT_MS);
    });
    const asked = this.around.requestAs(user, `/v1/dictations/${encodeURIComponent(historyId)}/again`, { method: "POST", signal: abort.signal });
    asked.catch(() => {});
    let answer: unknown;
    try {
      answer = await Promise.race([asked, late]);
    } finally {
      this.around.clearTimeout(handle);
    }
    const dictation = isObject(answer) && isObject(answer.dictation) ? answer.dictation : null;
    const again = dictation && isObject(dictation.again) ? dictation.again : null;
    const heard = again && typeof again.heard === "string" ? again.heard.trim() : "";
    if (heard === "") return null;
    return {
      text: heard,
      language: typeof again!.language === "string" && again!.language !== "" ? again!.language : "auto",
      engine: typeof again!.engine === "string" && again!.engine !== "" ? again!.engine : "again",
    };
  }

  /** The rescued text is typed only for the account and setting of the press, and only when nothing newer was pressed. */
  private async accept(
    id: number,
    failure: Failure,
    kept: Kept,
    heard: { text: string; language: string; engine: string },
    releasedAt: number,
    began: number,
  ): Promise<void> {
    const now = this.around.now();
    const rescueMs = Math.round(now - began);
    const press = this.presses.get(id) ?? null;
    this.presses.delete(id);
    const accepted = press !== null && press.epoch === this.around.currentEpoch() && press.user !== null && press.user === this.around.userId();
    const outcome = !accepted ? "dropped-account" : this.around.highestId() > id ? "superseded" : null;
    if (outcome !== null) {
      this.track("dictation", {
        mode: "dictation",
        outcome,
        recording: press?.recording ?? false,
        rescued: failure.stage,
        rescue_ms: rescueMs,
        held_ms: kept.ms ?? null,
      });
      try {
        await this.around.invoke("dictate_settled", { id });
      } catch (error) {
        this.report("dictation_settle", error);
      }
      return;
    }
    await this.around.finishRescued(
      {
        id,
        text: heard.text,
        language: heard.language,
        engine: heard.engine,
        transcribeMs: Math.max(0, Math.round(now - releasedAt)),
        historyId: kept.historyId,
        historyError: null,
        heldMs: kept.ms ?? null,
        releasedAt,
      },
      press,
      { stage: failure.stage, ms: rescueMs },
    );
  }
}
