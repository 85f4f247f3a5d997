// The main page's queue of finished recordings still to be sent, kept in local storage so it
// survives restarts, and the memories of what was already sent or refused, which keep a file
// found on disk from being adopted a second time. The pass that works through the queue is
// another module's; it is asked for through `startPass`.

import { isMintedId } from "../api";
import { NotesStore, type TimelineLine } from "./notes";
import { baseName, fileName, isRevivable, refusalStatus } from "./words";

export const PENDING_KEY = "vesk.pending";
export const UPLOADED_KEY = "vesk.uploaded";
export const UPLOADED_IDS_KEY = "vesk.uploaded.ids";
export const REFUSED_IDS_KEY = "vesk.refused.ids";

const LIST_CAP = 500;
const RENAME_CAP = 32;
const STUCK_MS = 300_000;
const RETRY_DELAYS_MS = [5_000, 15_000, 45_000, 120_000];
const LANDED = new Set(["transcribing", "summarising", "done", "failed", "walled"]);

export interface Capture {
  audio: string;
  fileDurationSec?: number;
  mime?: string;
  wallClockSec?: number | null;
  pausedSec?: number;
  sleptSec?: number;
  client?: Record<string, unknown>;
  [field: string]: unknown;
}

export interface QueueRow {
  recordingId: string;
  capture: Capture;
  at: number;
  user?: string;
  attempts: number;
  startedAt?: string;
  draftKey?: string;
  keepPrivate?: boolean;
  terminal?: boolean;
  audioGone?: boolean;
  unjoinable?: boolean;
  lastError?: string;
  revivedFrom?: number;
  adopted?: boolean;
  aliases?: string[];
  notOwnedBy?: string[];
  /** Progress of the running upload; never stored. */
  sentBytes?: number;
  totalBytes?: number;
}

export interface EnqueueNotes {
  text: string;
  lines?: TimelineLine[];
  draftKey?: string;
}

export type UploadState = "noaudio" | "refused" | "uploading" | "waiting";

export interface LandedOutcome {
  bytes: number;
  status: "uploaded" | "failed";
  error?: string;
  assembled?: { durationSec: number | null };
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;
type Properties = Record<string, string | number | boolean | null>;

/** What the queue reaches outside itself; the page hands in its own, tests theirs. */
export interface QueueSurroundings {
  storage(): Store | null;
  now(): number;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  session: {
    currentUser(): { id: string } | null;
    ownerOf(key: string): string | null;
    rememberOwner(key: string, accountId: string): void;
  };
  /** Asks the native side to delete the local recording. */
  discard(item: { audio: string }): Promise<unknown>;
  /** Reads a meeting from the account server (GET /v1/recordings/{id}). */
  getRecording(id: string): Promise<unknown>;
  /** Asks for an upload pass. */
  startPass(): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** Waiting time before the next try after the n-th failed attempt. */
export function retryDelayMs(failedAttempts: number): number {
  return RETRY_DELAYS_MS[Math.min(Math.max(failedAttempts, 1), RETRY_DELAYS_MS.length) - 1]!;
}

/**
 * Whether a meeting the server answered with holds the audio: bytes above 0, a landed status
 * and a whole copy ("repaired", or "assembled" only where allowed). Null when it has not landed.
 */
export function landedOutcome(answer: unknown, allowAssembled: boolean): LandedOutcome | null {
  if (!isObject(answer)) return null;
  const bytes = answer.audioBytes;
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return null;
  if (typeof answer.status !== "string" || !LANDED.has(answer.status)) return null;
  const fragment = answer.fragment;
  const assembled = fragment === "assembled";
  if (!(fragment === undefined || fragment === null || fragment === "repaired" || (assembled && allowAssembled))) return null;
  const outcome: LandedOutcome =
    answer.status === "failed" && answer.retryable === false
      ? { bytes, status: "failed", error: typeof answer.error === "string" ? answer.error : "failed" }
      : { bytes, status: "uploaded" };
  if (assembled) {
    const d = answer.durationSec;
    outcome.assembled = { durationSec: typeof d === "number" && Number.isFinite(d) ? d : null };
  }
  return outcome;
}

/** A row as stored: only a text audio path keeps it; progress never leaves memory. */
function readRow(value: unknown): QueueRow | null {
  if (!isObject(value) || typeof value.recordingId !== "string" || !value.recordingId) return null;
  if (!isObject(value.capture) || typeof value.capture.audio !== "string") return null;
  const row = { ...value, capture: { ...value.capture } } as unknown as QueueRow;
  row.at = finite(value.at);
  row.attempts = finite(value.attempts);
  delete row.sentBytes;
  delete row.totalBytes;
  return row;
}

function storedForm(row: QueueRow): Record<string, unknown> {
  const copy: Record<string, unknown> = { ...row };
  delete copy.sentBytes;
  delete copy.totalBytes;
  return copy;
}

export class UploadQueue {
  readonly notes: NotesStore;
  private rows: QueueRow[] = [];
  private loaded = false;
  private uploading: string | null = null;
  private readonly removedAt = new Map<string, number>();
  private readonly renames: Array<{ was: string; now: string }> = [];
  private inventory: { at: number; names: Set<string> } | null = null;
  private storeRefusals = 0;
  private readonly countListeners = new Set<(count: number) => void>();
  private readonly progressListeners = new Set<(id: string) => void>();
  private readonly renameListeners = new Set<(was: string, now: string) => void>();

  constructor(private readonly around: QueueSurroundings) {
    this.notes = new NotesStore(() => around.storage(), () => around.now());
  }

  // ---- loading and storing ----

  /** Reads the queue once per page, before any use. */
  load(): void {
    if (this.loaded) return;
    this.loaded = true;
    let stored: unknown[] = [];
    let changed = false;
    try {
      const raw = this.around.storage()?.getItem(PENDING_KEY);
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      if (Array.isArray(parsed)) stored = parsed;
    } catch {
      stored = [];
    }
    let rows = stored.map(readRow).filter((r): r is QueueRow => r !== null);
    if (rows.length !== stored.length) changed = true;

    for (const row of rows) {
      if (row.adopted) continue;
      const name = fileName(row.capture.audio);
      const bare = name.toLowerCase().endsWith(".m4a") ? name.slice(0, -4) : name;
      if (row.capture.client?.adopted === true || (row.recordingId === bare && !isMintedId(bare))) {
        row.adopted = true;
        changed = true;
      }
    }

    const revived: number[] = [];
    for (const row of rows) {
      if (!row.terminal || row.audioGone || row.unjoinable || !isRevivable(row.lastError)) continue;
      delete row.terminal;
      row.attempts = 0;
      row.revivedFrom = refusalStatus(row.lastError) ?? 0;
      revived.push(row.revivedFrom);
      changed = true;
    }

    const winners = new Map<string, QueueRow>();
    for (const row of rows) {
      const name = fileName(row.capture.audio);
      const best = winners.get(name);
      if (!best) winners.set(name, row);
      else if ((best.adopted && !row.adopted) || (!!best.adopted === !!row.adopted && row.at < best.at)) winners.set(name, row);
    }
    const placed = new Set<string>();
    const kept: QueueRow[] = [];
    for (const row of rows) {
      const name = fileName(row.capture.audio);
      if (placed.has(name)) continue;
      placed.add(name);
      kept.push(winners.get(name)!);
    }
    if (kept.length !== rows.length || kept.length > LIST_CAP) changed = true;
    rows = kept.slice(-LIST_CAP);
    this.rows = rows;

    if (changed) this.store();
    if (revived.length > 0) {
      const statuses = [...new Set(revived)].sort((a, b) => a - b).join(",");
      this.around.track("upload_revived", { rows: revived.length, statuses, queued: this.rows.length });
    }
    this.notes.prune(this.rows.map((r) => r.draftKey ?? r.recordingId), this.around.now());
    if (revived.length > 0) this.around.startPass();
  }

  /**
   * Writes the queue (its last 500 rows), and once more when that fails. Every row keeps what it
   * carries: a meeting meant to be private must not come back public from a row written without
   * its wish. A queue that still cannot be written stays in memory, and the next store tries again.
   */
  store(): void {
    this.load();
    const rows = this.rows.filter((r) => typeof r.capture?.audio === "string").slice(-LIST_CAP);
    const write = (): void => {
      const storage = this.around.storage();
      if (!storage) return;
      if (rows.length === 0) storage.removeItem(PENDING_KEY);
      else storage.setItem(PENDING_KEY, JSON.stringify(rows.map(storedForm)));
    };
    let refusal: unknown = null;
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        write();
        refusal = null;
        break;
      } catch (error) {
        refusal = error;
      }
    }
    if (refusal !== null) {
      this.storeRefusals++;
      // Reported on the 1st, 2nd, 4th, 8th … refusal: a full storage refuses every write.
      if ((this.storeRefusals & (this.storeRefusals - 1)) === 0) {
        this.around.reportFailure("upload_queue_store", new Error(`localStorage would not hold the upload queue (${String(refusal)})`), {
          rows: rows.length,
          refusals: this.storeRefusals,
        });
      }
    }
    this.tellCount();
  }

  // ---- memories ----

  /** The names under a key; null when storage would not answer (a junk value counts as none). */
  private readList(key: string): string[] | null {
    let raw: string | null | undefined;
    try {
      raw = this.around.storage()?.getItem(key);
    } catch {
      return null;
    }
    try {
      return raw ? texts(JSON.parse(raw)) : [];
    } catch {
      return [];
    }
  }

  private addToList(key: string, value: string): void {
    if (!value) return;
    // A read storage refused must not count as empty: the write would wipe the whole memory.
    const list = this.readList(key);
    if (list === null || list.includes(value)) return;
    list.push(value);
    try {
      this.around.storage()?.setItem(key, JSON.stringify(list.slice(-LIST_CAP)));
    } catch {
      // A memory that cannot be kept only risks adopting the file again.
    }
  }

  /** Remembers an audio file as sent (or given up). */
  rememberSent(audio: string): void {
    this.addToList(UPLOADED_KEY, fileName(audio));
    this.addToList(UPLOADED_IDS_KEY, baseName(audio));
  }

  /** Remembers a base name or a recording id as never to be adopted again. */
  rememberRefused(nameOrId: string): void {
    this.addToList(REFUSED_IDS_KEY, nameOrId);
  }

  /** Refuses the audio of a meeting deleted on the server (its queued file and its id). */
  refuseAudioOf(id: string): void {
    this.load();
    const row = this.find(id);
    if (row) this.rememberRefused(baseName(row.capture.audio));
    this.rememberRefused(id);
  }

  isKnownRecording(name: string): boolean {
    this.load();
    if (this.rows.some((r) => r.recordingId === name)) return true;
    return [UPLOADED_KEY, UPLOADED_IDS_KEY, REFUSED_IDS_KEY].some((key) => this.readList(key)?.includes(name) === true);
  }

  // ---- rows ----

  /** The row for an id, matched by its id or one of its former ids. */
  find(id: string): QueueRow | undefined {
    this.load();
    return this.rows.find((r) => r.recordingId === id) ?? this.rows.find((r) => r.aliases?.includes(id));
  }

  isQueued(id: string): boolean {
    return this.find(id) !== undefined;
  }

  list(): readonly QueueRow[] {
    this.load();
    return this.rows;
  }

  pendingCount(): number {
    this.load();
    return this.rows.length;
  }

  enqueueRecording(
    recordingId: string,
    capture: Capture,
    notes?: EnqueueNotes | null,
    keepPrivate?: boolean,
    owner?: string | null,
    startedAt?: string | null,
  ): void {
    this.load();
    const hasNotes = !!notes && typeof notes.text === "string" && notes.text !== "";
    const draftKey = hasNotes ? notes!.draftKey || recordingId : undefined;
    const same = this.rows.find((r) => r.recordingId === recordingId);
    if (same) {
      same.capture = capture;
      if (keepPrivate) same.keepPrivate = true;
      if (draftKey) same.draftKey = draftKey;
    } else {
      const now = this.around.now();
      const who = owner || this.around.session.ownerOf(recordingId) || this.around.session.currentUser()?.id || undefined;
      if (who) this.around.session.rememberOwner(recordingId, who);
      const spentSec = finite(capture.wallClockSec) + finite(capture.pausedSec) + finite(capture.sleptSec);
      const row: QueueRow = {
        recordingId,
        capture,
        at: now,
        ...(draftKey ? { draftKey } : {}),
        ...(who ? { user: who } : {}),
        attempts: 0,
        startedAt: startedAt || new Date(now - spentSec * 1000).toISOString(),
        ...(keepPrivate ? { keepPrivate: true } : {}),
      };
      this.rows.push(row);
      this.rows = this.rows.slice(-LIST_CAP);
    }
    this.store();
    if (draftKey) this.notes.saveDraft(draftKey, notes!.text, notes!.lines ?? []);
    this.around.startPass();
  }

  /** After a successful upload: the file is remembered and every row of that file leaves. */
  removeAfterSuccess(id: string): void {
    const row = this.find(id);
    if (!row) return;
    const name = fileName(row.capture.audio);
    this.rememberSent(row.capture.audio);
    this.rows = this.rows.filter((r) => r !== row && fileName(r.capture.audio) !== name);
    this.store();
  }

  /** When the user deletes a meeting: its queued recording leaves and is discarded on disk. */
  async removeQueued(id: string, keepNotes = false): Promise<void> {
    const row = this.find(id);
    if (row) {
      this.rememberSent(row.capture.audio);
      this.rememberRefused(baseName(row.capture.audio));
    }
    this.rows = this.rows.filter((r) => r.recordingId !== id && !r.aliases?.includes(id));
    this.store();
    const keys = new Set([id]);
    if (row) {
      keys.add(row.recordingId);
      if (row.draftKey) keys.add(row.draftKey);
      for (const alias of row.aliases ?? []) keys.add(alias);
    }
    if (!keepNotes) this.notes.remove(keys);
    this.markRemoved(keys);
    if (!row) return;
    try {
      await this.around.discard({ audio: row.capture.audio });
    } catch (error) {
      this.around.reportFailure("discard_after_delete", error);
    }
  }

  // ---- uploading-now and removal marks ----

  setUploading(id: string | null): void {
    this.uploading = id;
  }

  uploadingNow(): string | null {
    return this.uploading;
  }

  /** Marks keys as having left the queue; only the first time counts. */
  markRemoved(keys: Iterable<string>): void {
    const now = this.around.now();
    for (const key of keys) if (!this.removedAt.has(key)) this.removedAt.set(key, now);
  }

  removedSince(key: string): number | null {
    return this.removedAt.get(key) ?? null;
  }

  // ---- state, progress, renames ----

  uploadState(id: string): UploadState | null {
    const row = this.find(id);
    if (!row) return null;
    if (row.audioGone) return "noaudio";
    if (row.terminal) return "refused";
    if (this.uploading !== null && (this.uploading === row.recordingId || row.aliases?.includes(this.uploading))) return "uploading";
    return "waiting";
  }

  uploadProgress(id: string): { sent: number; total: number } | null {
    const row = this.find(id);
    if (!row) return null;
    const { sentBytes: sent, totalBytes: total } = row;
    if (typeof sent !== "number" || typeof total !== "number" || !Number.isFinite(sent) || !Number.isFinite(total)) return null;
    return sent >= 0 && total > 0 ? { sent, total } : null;
  }

  setUploadProgress(id: string, sent: unknown, total: unknown): void {
    if (typeof sent !== "number" || typeof total !== "number") return;
    if (!Number.isFinite(sent) || !Number.isFinite(total) || sent < 0 || total <= 0) return;
    const row = this.find(id);
    if (!row) return;
    row.sentBytes = sent;
    row.totalBytes = total;
    for (const listener of this.progressListeners) {
      try {
        listener(row.recordingId);
      } catch {
        // A progress view that fails misses one step; the next report redraws it.
      }
    }
  }

  clearProgress(id: string): void {
    const row = this.find(id);
    if (row) {
      delete row.sentBytes;
      delete row.totalBytes;
    }
  }

  /** Remembers this run that a recording now lives under a new id, and tells the listeners. */
  rememberRename(was: string, now: string): void {
    this.renames.push({ was, now });
    if (this.renames.length > RENAME_CAP) this.renames.splice(0, this.renames.length - RENAME_CAP);
    for (const listener of this.renameListeners) {
      try {
        listener(was, now);
      } catch (error) {
        this.around.reportFailure("rename_listener", error, { was, now });
      }
    }
  }

  currentIdOf(id: string): string | null {
    const row = this.find(id);
    if (row) return row.recordingId !== id ? row.recordingId : null;
    const seen = new Set([id]);
    let current = id;
    for (;;) {
      const next = [...this.renames].reverse().find((r) => r.was === current);
      if (!next || seen.has(next.now)) break;
      seen.add(next.now);
      current = next.now;
    }
    return current !== id ? current : null;
  }

  onCount(listener: (count: number) => void): () => void {
    this.countListeners.add(listener);
    return () => this.countListeners.delete(listener);
  }

  onProgress(listener: (id: string) => void): () => void {
    this.progressListeners.add(listener);
    return () => this.progressListeners.delete(listener);
  }

  onRename(listener: (was: string, now: string) => void): () => void {
    this.renameListeners.add(listener);
    return () => this.renameListeners.delete(listener);
  }

  /** Tells the count listeners the queue's length. */
  tellCount(): void {
    const rows = this.rows.length;
    for (const listener of this.countListeners) {
      try {
        listener(rows);
      } catch (error) {
        this.around.reportFailure("pending_listener", error, { rows });
      }
    }
  }

  // ---- waiting rows ----

  stuckUploads(now: number = this.around.now()): Array<{ recordingId: string; startedAt: string; at: number }> {
    this.load();
    const me = this.around.session.currentUser()?.id ?? null;
    return this.rows
      .filter(
        (r) =>
          !r.terminal &&
          !r.audioGone &&
          !r.unjoinable &&
          r.recordingId !== this.uploading &&
          r.attempts >= 1 &&
          !(typeof r.sentBytes === "number" && r.sentBytes > 0) &&
          now - r.at >= STUCK_MS &&
          !(r.user && me && r.user !== me) &&
          !(me && r.notOwnedBy?.includes(me)),
      )
      .sort((a, b) => a.at - b.at)
      .map((r) => ({ recordingId: r.recordingId, startedAt: r.startedAt ?? new Date(r.at).toISOString(), at: r.at }));
  }

  oldestWaitingSec(now: number = this.around.now()): number | null {
    this.load();
    const waiting = this.rows.filter((r) => !r.terminal);
    if (waiting.length === 0) return null;
    return Math.floor((now - Math.min(...waiting.map((r) => r.at))) / 1000);
  }

  /** Puts the adoption's rows in place: the last 500, sorted by queue time. */
  replaceRows(rows: QueueRow[], sort = false): void {
    this.load();
    const kept = rows.slice(-LIST_CAP);
    if (sort) kept.sort((a, b) => a.at - b.at);
    this.rows = kept;
  }

  /** The memories the adoption reads: uploaded file names, their base names and the refused names. */
  memories(): { uploaded: string[]; uploadedIds: string[]; refused: string[] } {
    return {
      uploaded: this.readList(UPLOADED_KEY) ?? [],
      uploadedIds: this.readList(UPLOADED_IDS_KEY) ?? [],
      refused: this.readList(REFUSED_IDS_KEY) ?? [],
    };
  }

  /**
   * Completes the uploaded base names from the uploaded file names and, with an inventory,
   * keeps only the file names still on disk (the others can never be found again).
   */
  reconcileMemories(inventory: readonly string[] | null): void {
    const files = this.readList(UPLOADED_KEY);
    if (files === null) return;
    for (const name of files) this.addToList(UPLOADED_IDS_KEY, baseName(name));
    if (!inventory) return;
    const onDisk = new Set(inventory.map(fileName));
    const left = files.filter((name) => onDisk.has(name));
    if (left.length === files.length) return;
    try {
      const storage = this.around.storage();
      if (left.length === 0) storage?.removeItem(UPLOADED_KEY);
      else storage?.setItem(UPLOADED_KEY, JSON.stringify(left));
    } catch {
      // The longer list only costs a little storage.
    }
  }

  // ---- the last inventory of recordings on disk ----

  /** Remembers which recording files the native side listed, and when. */
  rememberInventory(at: number, paths: Iterable<string>): void {
    this.inventory = { at, names: new Set([...paths].map(fileName)) };
  }

  /** Whether an inventory taken after the row was queued does not name the row's file. */
  missingFromInventory(row: QueueRow): boolean {
    const inv = this.inventory;
    return inv !== null && inv.at > row.at && !inv.names.has(fileName(row.capture.audio));
  }

  // ---- the landed check ----

  /** Whether the meeting holds its audio although the upload failed; null when it does not (or cannot be read). */
  async landed(id: string, allowAssembled: boolean): Promise<LandedOutcome | null> {
    try {
      return landedOutcome(await this.around.getRecording(id), allowAssembled);
    } catch {
      return null;
    }
  }

  /** Reports that an assembled copy on the server stands in for the local recording. */
  assembledReleased(outcome: LandedOutcome, localDurationSec: unknown): void {
    const assembled = outcome.assembled?.durationSec;
    const short =
      typeof localDurationSec === "number" && Number.isFinite(localDurationSec) && typeof assembled === "number"
        ? Math.round((localDurationSec - assembled) * 100) / 100
        : null;
    this.around.track("upload_assembled_released", { short_sec: short });
  }
}
