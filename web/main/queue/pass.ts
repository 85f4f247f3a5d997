// The upload pass: works through the upload queue one recording at a time. It decides which
// account owns each recording, sends it through the native transfer, reads the failure texts,
// asks the server whether a failed upload landed anyway, rebuilds a meeting the server no
// longer has, gives up what the server cannot join, pays notes still owed, and arms the next
// pass. One pass runs at a time (a held lock), and no attempt holds it for more than 30 minutes:
// an attempt that does not answer is given up for the pass, though it is never cancelled, and
// its recording stays in flight until it really ends.

import { isMintedId } from "../api";
import { ApiError } from "../api-error";
import { failureText } from "../reports";
import { heldLock, type HeldLock } from "./lock";
import { landedOutcome, retryDelayMs, type LandedOutcome, type QueueRow, type UploadQueue } from "./queue";
import {
  isClientRefusal,
  isForeign,
  isGone,
  isMissing,
  isNoAudio,
  isPerRecording,
  isRefused,
  isUnauthorised,
  isUnjoinable,
  isUnreadable,
  refusalStatus,
} from "./words";

export const ATTEMPT_LIMIT_MS = 1_800_000;
export const PASS_TAKE_OVER_MS = ATTEMPT_LIMIT_MS + 5 * 60_000;
export const BLOCKED_RETRY_MS = 120_000;
const WATCHDOG_MIN_MS = 1;
const WATCHDOG_MAX_MS = 24 * 3600_000;
const MISSING_ROW_ATTEMPTS = 4;
const KEEP_AUDIO = "keep-audio setting";

type Properties = Record<string, string | number | boolean | null>;

export interface UploadOutcome {
  bytes?: unknown;
  status?: unknown;
  error?: unknown;
  duplicateOf?: unknown;
  assembled?: { durationSec: number | null };
}

/** What the pass reaches outside itself; the page hands in its own, tests theirs. */
export interface PassSurroundings {
  queue: UploadQueue;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  session: {
    currentUser(): { id: string } | null;
    tokenFor(accountId?: string | null): string | null;
    accountKeyIds(): string[];
    deleteAccountKey(accountId: string): void;
    rememberOwner(key: string, accountId: string): void;
  };
  /** The platform's native upload of one recording. */
  upload(recordingId: string, capture: QueueRow["capture"]): Promise<unknown>;
  /** The platform's deletion of the local recording. */
  discard(item: { audio: string }): Promise<unknown>;
  /** The account-server client; with a token, that account's and no other. */
  request(path: string, init?: RequestInit, token?: string): Promise<unknown>;
  newId(): string;
  /** Adopts recordings found on disk into the queue. */
  adopt(): Promise<unknown>;
  window: EventTarget | null;
  document: (EventTarget & { visibilityState?: string }) | null;
}

interface Watchdog {
  since: number;
  limit: number;
  timer: unknown;
  giveUp(error: Error): void;
}

/** A failure of the upload combined with the failure to rebuild its meeting: never one recording's own. */
export class RebuildFailure extends Error {
  override readonly name = "RebuildFailure";
}

type OwnerSearch = { owner: string; landed: LandedOutcome | null } | "unknown" | "none";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const recordingPath = (id: string) => `/v1/recordings/${encodeURIComponent(id)}`;

export class UploadPass {
  readonly lock: HeldLock;
  private readonly inFlight = new Set<string>();
  private readonly watchdogs = new Set<Watchdog>();
  private readonly owedSending = new Set<string>();
  private timer: unknown = null;
  private blockedReported = false;
  private started = false;

  constructor(private readonly around: PassSurroundings) {
    this.lock = heldLock("upload_pass", PASS_TAKE_OVER_MS, around);
  }

  private get queue(): UploadQueue {
    return this.around.queue;
  }

  isInFlight(id: string): boolean {
    return this.inFlight.has(id);
  }

  /** Whether the next pass is armed. */
  hasTimer(): boolean {
    return this.timer !== null;
  }

  // ---- the start ----

  /** Once: passes when the page becomes visible and when the network comes back; every call: adopt, then a pass. */
  startUploads(): Promise<void> {
    if (!this.started) {
      this.started = true;
      const doc = this.around.document;
      doc?.addEventListener("visibilitychange", () => {
        if (doc.visibilityState === "visible") void this.adoptThenPass();
      });
      this.around.window?.addEventListener("online", () => void this.runUploadPass());
    }
    return this.adoptThenPass();
  }

  private async adoptThenPass(): Promise<void> {
    try {
      await this.around.adopt();
    } catch (error) {
      this.around.reportFailure("adopt_orphans", error);
    }
    await this.runUploadPass();
  }

  // ---- the watchdogs ----

  /** The attempt, or its give-up after the limit; the attempt itself runs on. */
  private watched<T>(attempt: Promise<T>, limit = ATTEMPT_LIMIT_MS): Promise<T> {
    let entry!: Watchdog;
    const giveUp = new Promise<never>((_resolve, reject) => {
      entry = { since: this.around.now(), limit, timer: null, giveUp: reject };
    });
    this.watchdogs.add(entry);
    this.arm(entry);
    return Promise.race([attempt, giveUp]).finally(() => {
      this.watchdogs.delete(entry);
      if (entry.timer !== null) this.around.clearTimeout(entry.timer);
    });
  }

  private arm(entry: Watchdog): void {
    const left = entry.limit - (this.around.now() - entry.since);
    const ms = Math.min(Math.max(left, WATCHDOG_MIN_MS), WATCHDOG_MAX_MS);
    entry.timer = this.around.setTimeout(() => {
      entry.timer = null;
      this.sweep();
      if (this.watchdogs.has(entry) && entry.timer === null) this.arm(entry);
    }, ms);
  }

  /** Gives up every attempt whose age reached its limit. */
  sweep(): void {
    const now = this.around.now();
    for (const entry of [...this.watchdogs]) {
      const age = now - entry.since;
      if (age < entry.limit) continue;
      this.watchdogs.delete(entry);
      if (entry.timer !== null) this.around.clearTimeout(entry.timer);
      entry.timer = null;
      entry.giveUp(new Error(`upload failed: no answer in ${Math.floor(age / 1000)} s — the attempt has not answered`));
    }
  }

  // ---- scheduling ----

  private cancelTimer(): void {
    if (this.timer !== null) this.around.clearTimeout(this.timer);
    this.timer = null;
  }

  scheduleUploadPass(minimumMs = 0): void {
    if (this.timer !== null) return;
    const row = this.queue.list().find((r) => !r.terminal && !this.inFlight.has(r.recordingId));
    if (!row && this.queue.notes.listOwed().length === 0) return;
    const delay = Math.max(minimumMs, retryDelayMs(row ? row.attempts : MISSING_ROW_ATTEMPTS));
    this.timer = this.around.setTimeout(() => {
      this.timer = null;
      void this.runUploadPass();
    }, delay);
  }

  // ---- the pass ----

  private me(): string | null {
    return this.around.session.currentUser()?.id ?? null;
  }

  private stillQueued(row: QueueRow): boolean {
    return this.queue.list().includes(row);
  }

  /** Whether the device holds the token of the row's owner (any row counts while nobody is signed in). */
  private tokenHeld(row: QueueRow): boolean {
    if (!row.user || !this.me()) return true;
    return this.around.session.tokenFor(row.user) !== null;
  }

  private waitedSec(row: QueueRow): number {
    return Math.max(0, Math.floor((this.around.now() - row.at) / 1000));
  }

  private drained(counts: { sent: number; failed: number; blocked: number; skipped: number; stoppedEarly: number }): void {
    const rows = this.queue.list();
    const terminal = rows.filter((r) => r.terminal).length;
    this.around.track("upload_queue_drained", {
      sent: counts.sent,
      failed: counts.failed,
      blocked: counts.blocked,
      skipped: counts.skipped,
      remaining: rows.length,
      terminal,
      oldest_waiting_sec: this.queue.oldestWaitingSec(),
      stopped_early: counts.stoppedEarly,
    });
  }

  async runUploadPass(): Promise<void> {
    this.queue.load();
    this.sweep();
    this.cancelTimer();
    void this.payOwedNotes();

    if (this.queue.list().length === 0) {
      this.scheduleUploadPass(this.lock.held() ? BLOCKED_RETRY_MS : 0);
      return;
    }
    const holder = this.lock.take();
    if (!holder) {
      if (!this.blockedReported) {
        this.blockedReported = true;
        this.drained({ sent: 0, failed: 0, blocked: 1, skipped: 0, stoppedEarly: 0 });
      }
      this.scheduleUploadPass(BLOCKED_RETRY_MS);
      return;
    }
    this.blockedReported = false;
    const counts = { sent: 0, failed: 0, blocked: 0, skipped: 0, stoppedEarly: 0 };
    try {
      for (const row of [...this.queue.list()]) {
        this.lock.alive(holder);
        const me = this.me();
        if (!this.stillQueued(row) || row.terminal || !this.tokenHeld(row) || this.inFlight.has(row.recordingId)) {
          counts.skipped++;
          continue;
        }
        if (!row.user && me) {
          if ((await this.ownerOfRow(row, me)) === "held") {
            counts.skipped++;
            continue;
          }
        }
        if (row.user) this.around.session.rememberOwner(row.recordingId, row.user);
        if (row.unjoinable) {
          this.inFlight.add(row.recordingId);
          try {
            this.unjoinableStep(row);
          } finally {
            this.inFlight.delete(row.recordingId);
          }
          continue;
        }
        try {
          await this.watched(this.uploadOne(row.recordingId));
          counts.sent++;
          this.around.track("upload_recovered", { attempts: row.attempts, waited_sec: this.waitedSec(row) });
        } catch (error) {
          const text = failureText(error);
          this.around.reportFailure("upload_pending", error, {
            recording_id: row.recordingId,
            attempts: row.attempts,
            waited_sec: this.waitedSec(row),
          });
          counts.failed++;
          const owner = row.user;
          if (owner && me && owner !== me && isUnauthorised(text)) {
            this.around.session.deleteAccountKey(owner);
            continue;
          }
          if (!isPerRecording(text, error instanceof RebuildFailure)) {
            counts.stoppedEarly = 1;
            break;
          }
        }
      }
    } finally {
      this.lock.free(holder);
      this.cancelTimer();
      this.scheduleUploadPass();
      this.queue.tellCount();
    }
    this.drained(counts);
  }

  /** The owner search of a row without owner, under the watchdog: "held" skips the row this pass. */
  private async ownerOfRow(row: QueueRow, me: string): Promise<"held" | "send"> {
    const id = row.recordingId;
    this.inFlight.add(id);
    const search = this.resolveOwner(row, me).finally(() => this.inFlight.delete(id));
    try {
      return await this.watched(search);
    } catch {
      void search.catch(() => "held").finally(() => this.scheduleUploadPass());
      return "held";
    }
  }

  // ---- one attempt ----

  async uploadOne(recordingId: string): Promise<unknown> {
    const row = this.queue.list().find((r) => r.recordingId === recordingId);
    if (!row) throw new Error(`nothing pending for ${recordingId}`);
    const mine = [recordingId];
    this.inFlight.add(recordingId);
    row.attempts++;
    this.queue.setUploading(recordingId);
    this.queue.store();
    try {
      const sent = await this.sendAs(recordingId, row);
      if (!sent.ok) return await this.afterFailure(row, sent.error, mine);
      await this.successSteps(row, sent.outcome);
      return sent.outcome;
    } finally {
      for (const id of mine) this.inFlight.delete(id);
    }
  }

  /** The native upload under an id, the uploading-now mark held while it runs. */
  private async sendAs(id: string, row: QueueRow): Promise<{ ok: true; outcome: unknown } | { ok: false; error: unknown }> {
    this.queue.setUploading(id);
    try {
      return { ok: true, outcome: await this.around.upload(id, row.capture) };
    } catch (error) {
      return { ok: false, error };
    } finally {
      this.queue.setUploading(null);
    }
  }

  private async afterFailure(row: QueueRow, error: unknown, mine: string[]): Promise<unknown> {
    let text = failureText(error);
    let thrown: unknown = error;
    if (isGone(text)) {
      await this.deletedElsewhere(row, text);
      throw error;
    }
    if (!isClientRefusal(text) && this.stillQueued(row) && this.tokenHeld(row)) {
      const allowAssembled = isNoAudio(text) && this.queue.missingFromInventory(row);
      const landed = await this.queue.landed(row.recordingId, allowAssembled);
      if (landed && this.stillQueued(row) && this.tokenHeld(row)) {
        this.around.track("upload_landed_unseen", {
          kind: isNoAudio(text) ? "no_audio" : isUnreadable(text) ? "unreadable" : "transport",
          attempts: row.attempts,
          waited_sec: this.waitedSec(row),
          bytes: landed.bytes,
          undecodable: landed.status === "uploaded" ? 0 : 1,
          adopted: row.adopted ? 1 : 0,
        });
        await this.successSteps(row, landed);
        if (landed.assembled) this.queue.assembledReleased(landed, row.capture.fileDurationSec);
        return landed;
      }
    }
    let rebuildFailure: unknown = null;
    if (isMissing(text) && this.stillQueued(row) && this.tokenHeld(row)) {
      let rebuilt: string | null = null;
      try {
        rebuilt = await this.rebuild(row);
      } catch (failure) {
        if (failure instanceof ApiError && failure.status === 410) {
          await this.deletedElsewhere(row, text);
          throw error;
        }
        rebuildFailure = failure;
      }
      if (rebuilt !== null && this.stillQueued(row) && this.tokenHeld(row)) {
        mine.push(rebuilt);
        this.inFlight.add(rebuilt);
        const again = await this.sendAs(rebuilt, row);
        if (again.ok) {
          await this.successSteps(row, again.outcome);
          return again.outcome;
        }
        // The second try's failure is what the row now waits on.
        text = failureText(again.error);
        thrown = again.error;
      }
    }
    if (rebuildFailure !== null) {
      text = `${text} / the meeting could not be rebuilt: ${failureText(rebuildFailure)}`;
      thrown = new RebuildFailure(text);
    }
    row.lastError = text;
    if (isForeign(text)) {
      const refuser = row.user ?? this.me();
      if (refuser && !(row.notOwnedBy ?? []).includes(refuser)) row.notOwnedBy = [...(row.notOwnedBy ?? []), refuser];
      delete row.user;
      this.queue.store();
      this.around.track("upload_foreign", {
        attempts: row.attempts,
        waited_sec: this.waitedSec(row),
        refused_by: row.notOwnedBy?.length ?? 0,
      });
      throw thrown;
    }
    if (isUnjoinable(text)) {
      row.unjoinable = true;
      this.queue.store();
      this.unjoinableStep(row);
      throw thrown;
    }
    if (isNoAudio(text) && this.queue.missingFromInventory(row)) {
      row.terminal = true;
      row.audioGone = true;
      this.abandoned(row, "no_audio");
    } else if (isRefused(text)) {
      row.terminal = true;
      this.abandoned(row, "refused");
    }
    this.queue.store();
    throw thrown;
  }

  private abandoned(row: QueueRow, reason: "no_audio" | "refused"): void {
    const rows = this.queue.list();
    const terminal = rows.filter((r) => r.terminal).length;
    this.around.track("upload_abandoned", {
      reason,
      status: refusalStatus(row.lastError) ?? 0,
      revived_from: row.revivedFrom ?? 0,
      attempts: row.attempts,
      waited_sec: this.waitedSec(row),
      adopted: row.adopted ? 1 : 0,
      terminal,
      waiting: rows.length - terminal,
    });
    delete row.revivedFrom;
  }

  /** A row the server cannot join is given up while it is still queued. */
  private unjoinableStep(row: QueueRow): void {
    if (this.stillQueued(row)) {
      row.terminal = true;
      this.queue.store();
      this.abandoned(row, "refused");
    } else {
      this.queue.store();
    }
  }

  // ---- after success, and after a deletion elsewhere ----

  private keysOf(row: QueueRow): Set<string> {
    return new Set([row.recordingId, row.draftKey ?? row.recordingId, ...(row.aliases ?? [])]);
  }

  private async successSteps(row: QueueRow, outcome: unknown): Promise<void> {
    if (row.revivedFrom) {
      this.around.track("upload_revived_sent", {
        revived_from: row.revivedFrom,
        attempts: row.attempts,
        waited_sec: this.waitedSec(row),
        adopted: row.adopted ? 1 : 0,
      });
      delete row.revivedFrom;
    }
    const notes = this.queue.notes.notesOf(row);
    this.queue.removeAfterSuccess(row.recordingId);
    const keys = this.keysOf(row);
    if (notes && notes.timeline.length > 0) {
      try {
        await this.around.request(recordingPath(row.recordingId), {
          method: "PATCH",
          body: JSON.stringify({ notes: notes.text, notesTimeline: notes.timeline }),
        });
        this.queue.notes.remove(keys);
      } catch {
        this.queue.notes.remove(keys);
        this.queue.notes.saveOwed(row.recordingId, notes.text, notes.timeline, row.user);
        this.scheduleUploadPass();
      }
    } else {
      this.queue.notes.remove(keys);
    }
    this.queue.markRemoved(keys);
    if (isObject(outcome) && outcome.assembled) return;
    try {
      await this.around.discard({ audio: row.capture.audio });
    } catch (error) {
      this.around.reportFailure("discard_after_upload", error);
    }
  }

  private async deletedElsewhere(row: QueueRow, text: string): Promise<void> {
    const keepsAudio = text.includes(KEEP_AUDIO);
    this.around.track("upload_meeting_deleted_elsewhere", {
      audio_removed: keepsAudio ? 1 : 0,
      attempts: row.attempts,
      waited_sec: this.waitedSec(row),
      adopted: row.adopted ? 1 : 0,
    });
    const notes = this.queue.notes.notesOf(row);
    // Only the audio went: the meeting still exists and can take the notes later.
    const owed = keepsAudio && notes !== null && notes.timeline.length > 0;
    if (owed) this.queue.notes.saveOwed(row.recordingId, notes.text, notes.timeline, row.user);
    await this.queue.removeQueued(row.recordingId, owed);
    if (owed) this.scheduleUploadPass();
  }

  // ---- whose recording it is ----

  /** Looks for the account that owns the meeting among those this device holds. */
  async findOwner(recordingId: string, refused: readonly string[]): Promise<OwnerSearch> {
    const me = this.me();
    const candidates = [...new Set([...(me ? [me] : []), ...this.around.session.accountKeyIds()])].filter(
      (id) => !refused.includes(id),
    );
    let unknown = false;
    for (const account of candidates) {
      const token = this.around.session.tokenFor(account);
      if (!token) {
        unknown = true;
        continue;
      }
      let answer: unknown;
      try {
        answer = await this.around.request(recordingPath(recordingId), { method: "GET" }, token);
      } catch (error) {
        if (error instanceof ApiError && error.status === 404) continue;
        if (error instanceof ApiError && error.status === 401 && account !== me) {
          this.around.session.deleteAccountKey(account);
          continue;
        }
        unknown = true;
        continue;
      }
      // A meeting shared with this account is not its own.
      if (isObject(answer) && answer.sharedBy !== undefined && answer.sharedBy !== null) continue;
      return { owner: account, landed: landedOutcome(answer, false) };
    }
    return unknown ? "unknown" : "none";
  }

  private async resolveOwner(row: QueueRow, me: string): Promise<"held" | "send"> {
    const found = await this.findOwner(row.recordingId, row.notOwnedBy ?? []);
    if (!this.stillQueued(row) || row.user || found === "unknown") return "held";
    if (found === "none") {
      if (row.notOwnedBy?.includes(me)) return "held";
      row.user = me;
      this.queue.store();
      return "send";
    }
    row.user = found.owner;
    this.queue.store();
    this.around.track("upload_owner_found", {
      session: found.owner === me ? 1 : 0,
      landed: found.landed ? 1 : 0,
      refused_by: row.notOwnedBy?.length ?? 0,
      waited_sec: this.waitedSec(row),
    });
    if (found.landed) {
      this.around.session.rememberOwner(row.recordingId, found.owner);
      await this.successSteps(row, found.landed);
      return "held";
    }
    return "send";
  }

  // ---- rebuilding a meeting the server lost ----

  /** Creates the meeting again; answers the id it now lives under. */
  private async rebuild(row: QueueRow): Promise<string> {
    const was = row.recordingId;
    const startedAt = row.startedAt ?? new Date(row.at).toISOString();
    const id = isMintedId(was) ? was : this.around.newId();
    if (row.user) this.around.session.rememberOwner(id, row.user);
    const notes = this.queue.notes.notesOf(row);
    const answer = await this.around.request("/v1/recordings", {
      method: "POST",
      body: JSON.stringify({
        id,
        startedAt,
        notes: notes?.text ?? "",
        startedAtSource: "derived",
        ...(row.keepPrivate ? { keepPrivate: true } : {}),
      }),
    });
    // The server names the meeting it made in the answer's `id`; without one it kept ours.
    const now = isObject(answer) && typeof answer.id === "string" && answer.id !== "" ? answer.id : id;
    if (now !== id && row.user) this.around.session.rememberOwner(now, row.user);
    if (notes && notes.timeline.length > 0) {
      try {
        await this.around.request(recordingPath(now), {
          method: "PATCH",
          body: JSON.stringify({ notes: notes.text, notesTimeline: notes.timeline }),
        });
      } catch {
        // The notes went with the meeting's creation; the timeline is a nicety.
      }
    }
    this.around.track("upload_meeting_rebuilt", {
      was,
      now,
      renamed: now !== was ? 1 : 0,
      attempts: row.attempts,
      waited_sec: this.waitedSec(row),
    });
    this.queue.clearProgress(was);
    if (now === was) {
      this.queue.setUploading(now);
      if (!this.stillQueued(row)) this.queue.setUploading(null);
      return now;
    }
    row.aliases = [...(row.aliases ?? []), was];
    row.recordingId = now;
    this.queue.setUploading(now);
    this.queue.store();
    if (!this.stillQueued(row)) {
      this.queue.setUploading(null);
      try {
        await this.around.request(recordingPath(now), { method: "DELETE" });
      } catch (error) {
        this.around.reportFailure("rebuild_unwanted", error, { minted: now });
      }
      return now;
    }
    this.queue.rememberRename(was, now);
    return now;
  }

  // ---- notes still owed to the server ----

  async payOwedNotes(): Promise<void> {
    const me = this.me();
    for (const entry of this.queue.notes.listOwed()) {
      if (me && entry.user && this.around.session.tokenFor(entry.user) === null) continue;
      if (this.owedSending.has(entry.id)) continue;
      if (entry.user) this.around.session.rememberOwner(entry.id, entry.user);
      if (this.queue.find(entry.id)) continue;
      this.owedSending.add(entry.id);
      try {
        await this.around.request(recordingPath(entry.id), {
          method: "PATCH",
          body: JSON.stringify({ notes: entry.text, notesTimeline: entry.lines }),
        });
        this.queue.notes.remove([entry.id]);
        this.around.track("notes_paid_late", { chars: entry.text.length });
      } catch (error) {
        if (error instanceof ApiError && (error.status === 404 || error.status === 410)) this.queue.notes.remove([entry.id]);
      } finally {
        this.owedSending.delete(entry.id);
      }
    }
    if (this.queue.notes.listOwed().length > 0) this.scheduleUploadPass();
  }
}
