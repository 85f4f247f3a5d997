// Recordings found on disk: the native side lists the recording files it holds, and those the
// page knows nothing of (the program ended mid-recording, the page's storage was lost, an
// upload gave up after the file moved) are adopted into the upload queue; queue rows whose file
// moved or came back are repaired; and what was found is reported.

import { describeFoundLoss, snakeCase } from "./loss";
import type { QueueRow, UploadQueue } from "./queue";
import { baseName, fileName } from "./words";

const RETRY_BUDGET = 2;

type Json = Record<string, unknown>;
type Properties = Record<string, string | number | boolean | null>;

/** A recording file as the platform lists it. */
export interface FoundFile {
  path: string;
  name: string;
  bytes?: unknown;
  modifiedAt?: unknown;
  durationSec?: unknown;
  mime?: unknown;
  unfinished?: boolean;
  state?: Json | null;
  pieces?: unknown;
  mergeError?: unknown;
  noticesAlerted?: unknown;
}

export interface FoundSurroundings {
  queue: UploadQueue;
  /** The platform's listing of recordings on disk, or null when it cannot list them. */
  listing: (() => Promise<unknown>) | null;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  session: { currentUser(): { id: string } | null; ownerOf(key: string): string | null };
  newId(): string;
  build: string;
  /** An upload pass now, and one armed for later. */
  runPass(): Promise<unknown> | void;
  schedulePass(): void;
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const orNull = (v: unknown): number | null => (finite(v) ? v : null);
const rounded = (v: unknown): number | null => (finite(v) ? Math.round(v) : null);

/** Journal counters reported under their snake_case names. */
const JOURNAL_COUNTERS = [
  "interruptions", "pauses", "pausedSec", "lostSec", "strandings", "restartAttempts", "restartsRecovered",
  "resumeLagMaxSec", "resumeLagTotalSec", "settleTotalSec", "cannotStartMaxSec", "cannotStartTailSec",
  "mixedActivations", "noticesAlerted", "sessionReused", "sessionReuseFailed", "releasedActivations", "callsSeen",
  "callEndsSeen", "diedInterrupted", "diedHeld", "diedStalled", "outOfTimeAt", "outOfTime",
  "openedAfterOutOfTimeSec", "route", "routeChanges", "segmentRolls", "backgroundings", "watchdogTicks",
] as const;

function foundFile(value: unknown): FoundFile | null {
  if (!isObject(value) || typeof value.path !== "string" || value.path === "") return null;
  const name = typeof value.name === "string" && value.name !== "" ? value.name : baseName(value.path);
  return { ...value, path: value.path, name } as FoundFile;
}

/** The found file as the usage events describe it, at `now` (milliseconds). */
export function foundShape(file: FoundFile, now: number): Properties {
  const j = isObject(file.state) ? file.state : null;
  const modifiedSec = orNull(file.modifiedAt);
  const journalAt = j ? orNull(j.at) : null;
  const shape: Properties = {
    journal: j !== null,
    journal_lag_sec: modifiedSec !== null && journalAt !== null ? Math.round(modifiedSec - journalAt / 1000) : null,
    journal_at: journalAt,
    started_at: j ? orNull(j.startedAt) : null,
    journal_elapsed_sec: j ? orNull(j.elapsedSec) : null,
    journal_written_sec: j ? orNull(j.writtenSec) : null,
    file_duration_sec: rounded(file.durationSec),
    bytes: orNull(file.bytes),
    pieces: orNull(file.pieces),
    merge_error: typeof file.mergeError === "string" && file.mergeError !== "" ? file.mergeError : null,
    found_after_sec: modifiedSec !== null ? Math.max(0, Math.round(now / 1000 - modifiedSec)) : null,
  };
  for (const key of JOURNAL_COUNTERS) {
    const value = j ? j[key] : undefined;
    let typed: string | number | boolean | null = null;
    if (key === "pausedSec") typed = rounded(value);
    else if (key === "lostSec") typed = finite(value) ? Math.round(value * 10) / 10 : null;
    else if (finite(value) || typeof value === "boolean" || (typeof value === "string" && value !== "")) typed = value as string | number | boolean;
    shape[snakeCase(key)] = typed;
  }
  return shape;
}

const capitalised = (name: string) => `j${name.charAt(0).toUpperCase()}${name.slice(1)}`;

export class FoundRecordings {
  private gate: Promise<void> = Promise.resolve();
  private openGate: (() => void) | null = null;
  private retries = RETRY_BUDGET;
  private retryPending = false;
  private settleFirst: (() => void) | null = null;
  private readonly firstSettled: Promise<void> = new Promise((resolve) => (this.settleFirst = resolve));

  constructor(private readonly around: FoundSurroundings) {}

  /** Resolves once the first adoption run has ended, however it ended; never when none runs. */
  firstAdoptionSettled(): Promise<void> {
    return this.firstSettled;
  }

  /** Adoption waits while the start decides whether to continue a recording cut off at the last exit. */
  closeAdoptionGate(): void {
    if (this.openGate) return;
    this.gate = new Promise((resolve) => (this.openGate = resolve));
  }

  openAdoptionGate(): void {
    const open = this.openGate;
    this.openGate = null;
    open?.();
  }

  /** Adopts the recordings on disk the page does not know; answers how many. */
  async adoptFoundRecordings(): Promise<number> {
    try {
      return await this.adoptOnce();
    } finally {
      this.settleFirst?.();
      this.settleFirst = null;
    }
  }

  private async adoptOnce(): Promise<number> {
    const { queue } = this.around;
    queue.load();
    const listing = this.around.listing;
    if (!listing) return 0;
    await this.gate;

    let answer: unknown;
    try {
      answer = await listing();
    } catch (error) {
      this.around.reportFailure("adopt_orphans", error);
      return 0;
    }
    const a = isObject(answer) ? answer : {};
    this.retryIfAsked(a.retryInMs);

    const inventory = Array.isArray(a.inventory) ? a.inventory.filter((p): p is string => typeof p === "string") : null;
    queue.reconcileMemories(inventory);
    const now = this.around.now();
    let repaired = 0;
    let deduped = 0;
    let restored = 0;
    let rows: QueueRow[] = [...queue.list()];

    if (inventory) {
      queue.rememberInventory(now, inventory);
      const byName = new Map(inventory.map((p) => [fileName(p), p]));
      for (const row of rows) {
        if (!row.audioGone) continue;
        const path = byName.get(fileName(row.capture.audio));
        if (path === undefined) continue;
        if (path !== row.capture.audio) repaired++;
        row.capture.audio = path;
        delete row.audioGone;
        delete row.terminal;
        delete row.lastError;
        restored++;
      }
    }

    const files = (Array.isArray(a.files) ? a.files : []).map(foundFile).filter((f): f is FoundFile => f !== null);
    const memories = queue.memories();
    const uploading = queue.uploadingNow();
    const adopted: FoundFile[] = [];
    for (const file of files) {
      const name = fileName(file.path);
      const same = rows.filter((r) => fileName(r.capture.audio) === name);
      if (same.length > 0) {
        if (same.some((r) => r.recordingId === uploading || (uploading !== null && r.aliases?.includes(uploading)))) continue;
        const byTime = [...same].sort((x, y) => x.at - y.at);
        const keeper = byTime.find((r) => !r.adopted) ?? byTime[0]!;
        if (keeper.capture.audio !== file.path) {
          keeper.capture.audio = file.path;
          repaired++;
        }
        const leaving = new Set(same.filter((r) => r !== keeper));
        deduped += leaving.size;
        rows = rows.filter((r) => !leaving.has(r));
        continue;
      }
      if (memories.uploaded.includes(name) || memories.refused.includes(file.name)) continue;
      const row = this.adoptedRow(file, rows, memories.uploadedIds);
      rows.push(row);
      adopted.push(file);
    }

    if (repaired > 0 || deduped > 0 || restored > 0) {
      queue.replaceRows(rows);
      queue.store();
      this.around.track("recordings_repaired", { n: repaired, deduped, restored });
      if (restored > 0) this.around.schedulePass();
    }
    if (adopted.length === 0) return 0;

    queue.replaceRows(rows, true);
    queue.store();
    this.around.track("recordings_adopted", { n: adopted.length, adoptable: files.length, on_disk: inventory ? inventory.length : null });
    for (const file of adopted) this.reportAdopted(file, now);
    return adopted.length;
  }

  private retryIfAsked(retryInMs: unknown): void {
    if (!(finite(retryInMs) && retryInMs > 0)) {
      this.retries = RETRY_BUDGET;
      return;
    }
    if (this.retryPending || this.retries <= 0) return;
    this.retries--;
    this.retryPending = true;
    this.around.setTimeout(() => {
      this.retryPending = false;
      void this.adoptFoundRecordings()
        .catch(() => 0)
        .then(() => this.around.runPass());
    }, retryInMs);
  }

  private adoptedRow(file: FoundFile, rows: readonly QueueRow[], uploadedIds: readonly string[]): QueueRow {
    const { queue, session } = this.around;
    const taken = uploadedIds.includes(file.name) || rows.some((r) => r.recordingId === file.name);
    const recordingId = taken ? this.around.newId() : file.name;
    const draft = taken ? null : queue.notes.readDraft(file.name);
    const j = isObject(file.state) ? file.state : null;
    const duration = orNull(file.durationSec);
    const modifiedMs = (orNull(file.modifiedAt) ?? 0) * 1000;
    const elapsed = j ? orNull(j.elapsedSec) : null;
    const client: Json = { build: this.around.build, adopted: true, bytes: file.bytes, modifiedAt: Math.floor(modifiedMs / 1000) };
    if (j) for (const [key, value] of Object.entries(j)) client[capitalised(key)] = value;
    if (finite(file.noticesAlerted)) client.noticesAlerted = file.noticesAlerted;
    if (file.pieces !== undefined) client.pieces = file.pieces;
    if (file.mergeError !== undefined) client.mergeError = file.mergeError;
    const journalStart = j ? orNull(j.startedAt) : null;
    const startedMs =
      journalStart !== null && journalStart > 0 && journalStart <= modifiedMs ? journalStart : modifiedMs - (duration ?? 0) * 1000;
    const owner = session.ownerOf(file.name) ?? session.currentUser()?.id;
    return {
      ...(owner ? { user: owner } : {}),
      recordingId,
      ...(draft ? { draftKey: file.name } : {}),
      capture: {
        audio: file.path,
        fileDurationSec: duration ?? undefined,
        mime: typeof file.mime === "string" ? file.mime : undefined,
        wallClockSec: elapsed !== null && duration !== null ? Math.max(elapsed, duration) : null,
        pausedSec: j && finite(j.pausedSec) ? j.pausedSec : 0,
        pauses: j && finite(j.pauses) ? j.pauses : 0,
        interruptions: j && finite(j.interruptions) ? j.interruptions : 0,
        client,
      },
      at: modifiedMs,
      adopted: true,
      attempts: 0,
      startedAt: new Date(startedMs).toISOString(),
    };
  }

  private reportAdopted(file: FoundFile, now: number): void {
    const shape = foundShape(file, now);
    this.around.track("recording_adopted", { ...shape, recording: file.name });
    if (file.unfinished) {
      const seconds = finite(file.durationSec) ? String(Math.round(file.durationSec)) : "?";
      const bytes = finite(file.bytes) ? file.bytes : 0;
      this.around.reportFailure(
        "recording_left_unfinished",
        new Error(`found unfinished on the disk at launch — the app ended mid-recording; ${seconds}s of audio, ${bytes} bytes, now queued`),
        { ...shape, file_duration_sec: orNull(file.durationSec), bytes },
      );
    }
    const loss = describeFoundLoss(file.state, file.name, now);
    if (loss) this.around.reportFailure("capture_lost", new Error(loss.why), { ...shape, ...loss.props });
  }
}
