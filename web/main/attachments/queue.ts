// The queue of meeting files still to be sent, kept in local storage so a file added offline
// goes up once the network or the page comes back. The native side sends each file from its
// path; this queue decides when, keeps the tries, and tells its listeners of every change.

import type { AttachmentJob } from "../platform/desktop";

export const QUEUE_KEY = "vesk.attachments";
/** The queue keeps its first 200 entries. */
export const QUEUE_CAP = 200;
/** Files of an all-day meeting that has no server id yet wait under this prefix. */
export const DAY_PREFIX = "all-day:";

export const NO_SENDER = "this build cannot send files";
export const NO_NETWORK = "no network";
export const NOT_WRITTEN = "the queue could not be written";
export const NOWHERE = "nowhere to hold it";
export const ALREADY_SENDING = "already being sent";
export const GONE = "gone";

/** One file waiting in the queue, as stored. */
export interface AttachmentEntry {
  recordingId: string;
  attachmentId: string;
  name: string;
  mime: string;
  bytes: number;
  /** Seconds into the recording, or null. */
  at: number | null;
  origin: string;
  /** The file on this computer, as the platform's picker gave it. */
  path: string;
  /** Failed attempts so far. */
  tries: number;
  /** When it was queued (ms since the epoch). */
  since: number;
  /** Present while the entry is held back (ms since the epoch: when the file was taken). */
  heldAt?: number;
}

/** A file to add: where it is on this computer and what it is. */
export interface NewFile {
  path: string;
  name: string;
  mime: string;
  bytes: number;
}

export interface AddOutcome {
  landed: boolean;
  why?: string;
}

export type Withdrawal = "sending" | "withdrawn" | "absent";

/** The platform's sender: hands one file to the native side, which answers the server's status. */
export type FileSender = (job: AttachmentJob) => Promise<{ status: unknown }>;

type Sent = { kind: "done" } | { kind: "gone" } | { kind: "not"; why: string };
type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;
type Properties = Record<string, string | number | boolean | null>;

/** What the queue reaches outside itself; the page hands in its own, tests theirs. */
export interface AttachmentQueueSurroundings {
  storage(): Store | null;
  now(): number;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** The platform's file sender; null where this build has none. */
  sender(): FileSender | null;
  /**
   * Hands a withdrawn file back to the platform, which discards its own copy (the desktop keeps
   * the user's file and only stops treating it as chosen); absent where nothing is kept.
   */
  release?(path: string): Promise<unknown>;
  /** Runs `drain` whenever the page becomes visible or the browser comes online; asked once. */
  onWake(drain: () => void): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export const isDayKey = (recordingId: string): boolean => recordingId.startsWith(DAY_PREFIX);

/** A stored entry as the queue keeps it; null when it lacks what sending needs. */
function readEntry(value: unknown, now: number): AttachmentEntry | null {
  if (!isObject(value)) return null;
  const { recordingId, attachmentId, path, name, mime, bytes } = value;
  if (typeof recordingId !== "string" || typeof attachmentId !== "string") return null;
  if (typeof path !== "string" || path === "" || typeof name !== "string" || typeof mime !== "string") return null;
  if (!finite(bytes)) return null;
  const entry: AttachmentEntry = {
    recordingId,
    attachmentId,
    name,
    mime,
    bytes,
    at: finite(value.at) ? value.at : null,
    origin: typeof value.origin === "string" && value.origin !== "" ? value.origin : "file",
    path,
    tries: finite(value.tries) && value.tries > 0 ? Math.floor(value.tries) : 0,
    since: finite(value.since) ? value.since : now,
  };
  if (finite(value.heldAt)) entry.heldAt = value.heldAt;
  return entry;
}

/** A failed pass goes on past a file it cannot read and past a refusal of that one file. */
const skippable = (why: string): boolean => /cannot read /i.test(why) || /the server answered 4\d\d/.test(why);

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : "";
}

export class AttachmentQueue {
  private list: AttachmentEntry[] = [];
  private loaded = false;
  private readonly sending = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private draining = false;
  private triggers = false;

  constructor(private readonly around: AttachmentQueueSurroundings) {}

  // ---- storage ----

  private load(): void {
    if (this.loaded) return;
    this.loaded = true;
    let stored: unknown = [];
    try {
      const raw = this.around.storage()?.getItem(QUEUE_KEY);
      stored = raw ? JSON.parse(raw) : [];
    } catch {
      stored = [];
    }
    const now = this.around.now();
    this.list = Array.isArray(stored)
      ? stored.map((v) => readEntry(v, now)).filter((e): e is AttachmentEntry => e !== null).slice(0, QUEUE_CAP)
      : [];
  }

  /** Writes the whole queue (its first 200) and reads it back; a refusal drops the memory copy. */
  private write(): boolean {
    const kept = this.list.slice(0, QUEUE_CAP);
    let written = false;
    try {
      const storage = this.around.storage();
      if (storage) {
        if (kept.length === 0) {
          storage.removeItem(QUEUE_KEY);
          written = storage.getItem(QUEUE_KEY) === null;
        } else {
          const text = JSON.stringify(kept);
          storage.setItem(QUEUE_KEY, text);
          written = storage.getItem(QUEUE_KEY) === text;
        }
      }
    } catch {
      written = false;
    }
    if (written) {
      this.list = kept;
    } else {
      // What storage holds is the truth again: the next read starts from it.
      this.list = [];
      this.loaded = false;
    }
    this.tell();
    return written;
  }

  private tell(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch (error) {
        this.around.reportFailure("attachment_listener", error);
      }
    }
  }

  // ---- reading ----

  /** The queued entries, all or of one recording, in queue order. */
  entries(recordingId?: string): AttachmentEntry[] {
    this.load();
    return this.list.filter((e) => recordingId === undefined || e.recordingId === recordingId).map((e) => ({ ...e }));
  }

  find(attachmentId: string): AttachmentEntry | null {
    this.load();
    const entry = this.list.find((e) => e.attachmentId === attachmentId);
    return entry ? { ...entry } : null;
  }

  /** The entries of a recording that are held back. */
  held(recordingId: string): AttachmentEntry[] {
    return this.entries(recordingId).filter((e) => e.heldAt !== undefined);
  }

  isSending(attachmentId: string): boolean {
    return this.sending.has(attachmentId);
  }

  /** Calls `listener` after every change of the queue; answers the unsubscribe. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // ---- changing ----

  private put(entry: AttachmentEntry): boolean {
    this.load();
    const at = this.list.findIndex((e) => e.attachmentId === entry.attachmentId);
    if (at >= 0) this.list[at] = { ...entry, tries: this.list[at]!.tries };
    else this.list.push(entry);
    // An entry appended to a full queue is cut off by the write: it was not kept.
    return this.write() && this.list.some((e) => e.attachmentId === entry.attachmentId);
  }

  private remove(attachmentId: string): boolean {
    this.load();
    this.list = this.list.filter((e) => e.attachmentId !== attachmentId);
    return this.write();
  }

  private countTry(attachmentId: string): void {
    this.load();
    const entry = this.list.find((e) => e.attachmentId === attachmentId);
    if (!entry) return;
    entry.tries += 1;
    this.write();
  }

  /**
   * Takes a file out of the queue. Throws when the queue could not be written, since the file
   * would then still go up later.
   */
  withdraw(attachmentId: string): Withdrawal {
    if (this.sending.has(attachmentId)) return "sending";
    this.load();
    const entry = this.list.find((e) => e.attachmentId === attachmentId);
    if (!entry) return "absent";
    if (!this.remove(attachmentId)) throw new Error(NOT_WRITTEN);
    // Without this the native side would go on treating the file as one the user chose to send.
    const released = this.around.release?.(entry.path);
    released?.catch((error: unknown) => this.around.reportFailure("attachment_undiscarded", error, { origin: entry.origin }));
    return "withdrawn";
  }

  /** Moves an entry to another recording (and position); `heldAt` keeps it held, without it the entry may go. */
  rekey(attachmentId: string, recordingId: string, at: number | null, heldAt?: number): boolean {
    if (this.sending.has(attachmentId)) return false;
    this.load();
    const entry = this.list.find((e) => e.attachmentId === attachmentId);
    if (!entry) return false;
    entry.recordingId = recordingId;
    entry.at = finite(at) ? at : null;
    if (finite(heldAt)) entry.heldAt = heldAt;
    else delete entry.heldAt;
    return this.write();
  }

  // ---- sending ----

  private async send(entry: AttachmentEntry): Promise<Sent> {
    const sender = this.around.sender();
    if (!sender) return { kind: "not", why: NO_SENDER };
    this.sending.add(entry.attachmentId);
    try {
      const answer = await sender({
        recordingId: entry.recordingId,
        attachmentId: entry.attachmentId,
        file: { data: entry.path, name: entry.name, mime: entry.mime },
        at: entry.at,
        origin: entry.origin,
      });
      const status = isObject(answer) ? answer.status : undefined;
      if (typeof status === "number" && status >= 200 && status <= 299) return { kind: "done" };
      if (status === 410) return { kind: "gone" };
      return { kind: "not", why: `the server answered ${String(status)}` };
    } catch (error) {
      return { kind: "not", why: messageOf(error) || NO_NETWORK };
    } finally {
      this.sending.delete(entry.attachmentId);
    }
  }

  /** Adds one file: held for an all-day meeting, else queued and sent at once. */
  async add(recordingId: string, attachmentId: string, file: NewFile, at: number | null, origin: string): Promise<AddOutcome> {
    const held = isDayKey(recordingId);
    const now = this.around.now();
    const hasPath = file.path !== "";
    if (!hasPath && held) return { landed: false, why: NOWHERE };
    const entry: AttachmentEntry = {
      recordingId,
      attachmentId,
      name: file.name,
      mime: file.mime,
      bytes: file.bytes,
      at,
      origin,
      path: file.path,
      tries: 0,
      since: now,
      ...(held ? { heldAt: now } : {}),
    };
    const queued = hasPath && this.put(entry);
    if (held) {
      if (!queued) return { landed: false, why: NOT_WRITTEN };
      this.around.track("attachment_held", { origin, bytes: file.bytes });
      return { landed: true };
    }
    if (this.sending.has(attachmentId)) return { landed: hasPath, why: ALREADY_SENDING };

    const sent = await this.send(entry);
    if (sent.kind === "done") {
      if (queued) this.remove(attachmentId);
      this.around.track("attachment_sent", { origin, mime: file.mime, bytes: file.bytes, at_sec: at, queued: false, waited_sec: 0, tries: 1 });
      return { landed: true };
    }
    if (sent.kind === "gone") {
      if (queued) this.remove(attachmentId);
      return { landed: false, why: GONE };
    }
    if (queued && this.find(attachmentId)) {
      // The failed first attempt counts, so a later send reports the tries from it.
      this.countTry(attachmentId);
      this.around.track("attachment_queued", { origin, bytes: file.bytes, why: sent.why });
      return { landed: true };
    }
    return { landed: false, why: sent.why };
  }

  /** One pass over the queue; a pass asked for while one runs does nothing. */
  async drain(): Promise<void> {
    if (this.draining) return;
    this.draining = true;
    try {
      for (const { attachmentId } of this.entries()) {
        const entry = this.find(attachmentId);
        if (!entry || this.sending.has(attachmentId) || entry.heldAt !== undefined || isDayKey(entry.recordingId)) continue;
        const sent = await this.send(entry);
        const waited = Math.round((this.around.now() - entry.since) / 1000);
        if (sent.kind === "done") {
          this.remove(attachmentId);
          this.around.track("attachment_sent", {
            origin: entry.origin, mime: entry.mime, bytes: entry.bytes, at_sec: entry.at, queued: true, waited_sec: waited, tries: entry.tries + 1,
          });
        } else if (sent.kind === "gone") {
          this.remove(attachmentId);
          this.around.track("attachment_released", { origin: entry.origin, bytes: entry.bytes, waited_sec: waited });
        } else {
          this.countTry(attachmentId);
          if (!skippable(sent.why)) break;
        }
      }
    } catch (error) {
      this.around.reportFailure("attachment_drain", error);
    } finally {
      this.draining = false;
    }
  }

  /** Drains now; the first call also has the page's wake-ups drain from then on. */
  startDraining(): void {
    if (!this.triggers) {
      this.triggers = true;
      this.around.onWake(() => void this.drain());
    }
    void this.drain();
  }
}
