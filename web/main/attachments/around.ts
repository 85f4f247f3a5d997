// What the meeting files reach outside themselves: the page's own queue, account-server client,
// platform and timers by default; tests hand in theirs.

import { track as pageTrack } from "../analytics";
import { apiRequest, newId as pageNewId, type AnswerKind } from "../api";
import { ApiError } from "../api-error";
import type { PickedFile } from "../platform/desktop";
import { platform } from "../platform/index";
import { isNetworkFailure, netFields as pageNetFields, reportFailure as pageReport } from "../reports";
import { pageStorage } from "../storage";
import { AttachmentQueue, type FileSender } from "./queue";

type Properties = Record<string, string | number | boolean | null>;

/** The queue as the strip, the row and the add control use it. */
export type FilesQueue = Pick<AttachmentQueue, "add" | "entries" | "find" | "withdraw" | "subscribe" | "startDraining">;

export interface FilesSurroundings {
  queue: FilesQueue;
  /** An account-server request with the client's own choice of token; "blob" reads the answer as one. */
  request(path: string, init?: RequestInit, kind?: AnswerKind): Promise<unknown>;
  /** The HTTP status of a refusal, else null. */
  status(error: unknown): number | null;
  isOffline(error: unknown): boolean;
  netFields(error: unknown): { reason: string; net_kind: string | null };
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** The platform's file picker; null where the platform offers none. */
  picker(): (() => Promise<PickedFile | null>) | null;
  newId(): string;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  objectUrl(blob: Blob): string;
  revokeUrl(url: string): void;
  /** Runs `run` whenever the browser comes online; answers the unsubscribe. */
  onOnline(run: () => void): () => void;
  document: Document;
}

/** The platform's members for files, when this platform has them. */
interface PlatformFiles {
  pick?: () => Promise<PickedFile | null>;
  send?: FileSender;
  release?: (path: string) => Promise<unknown>;
}

/** The platform's members for files, when this platform has them (none before the page's start). */
function platformFiles(): PlatformFiles | null {
  try {
    return (platform() as { attachments?: PlatformFiles }).attachments ?? null;
  } catch {
    return null;
  }
}

/** The page's one queue of files still to be sent. */
export const attachmentQueue = new AttachmentQueue({
  storage: pageStorage,
  now: () => Date.now(),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => void pageReport(kind, error, properties),
  sender() {
    const files = platformFiles();
    return files?.send ? (job) => files.send!(job) : null;
  },
  release(path) {
    const files = platformFiles();
    return files?.release ? files.release(path) : Promise.resolve(null);
  },
  onWake(drain) {
    if (typeof document !== "undefined") {
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") drain();
      });
    }
    if (typeof window !== "undefined") window.addEventListener("online", drain);
  },
});

export function pageFilesSurroundings(): FilesSurroundings {
  return {
    queue: attachmentQueue,
    request: (path, init = {}, kind = "json") => apiRequest(path, init, kind),
    status: (error) => (error instanceof ApiError ? error.status : null),
    isOffline: isNetworkFailure,
    netFields: pageNetFields,
    track: (event, properties) => pageTrack(event, properties),
    reportFailure: (kind, error, properties) => void pageReport(kind, error, properties),
    picker() {
      const files = platformFiles();
      return files?.pick ? () => files.pick!() : null;
    },
    newId: pageNewId,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    objectUrl: (blob) => URL.createObjectURL(blob),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    onOnline(run) {
      window.addEventListener("online", run);
      return () => window.removeEventListener("online", run);
    },
    document,
  };
}

/** The answer read as a blob; anything else is a fault of the answer. */
export function blobOf(answer: unknown): Blob {
  const like = answer as Partial<Blob> | null;
  // Blobs of another realm (the test's fetch under a stand-in document) are blobs all the same.
  if (typeof like === "object" && like !== null && typeof like.size === "number" && typeof like.arrayBuffer === "function") return like as Blob;
  throw new Error("the server did not answer with the file");
}

/** Where the meeting files' path for a recording, and for one of its files, begin. */
export const filesPath = (recordingId: string): string => `/v1/recordings/${encodeURIComponent(recordingId)}/attachments`;
export const filePath = (recordingId: string, attachmentId: string): string =>
  `${filesPath(recordingId)}/${encodeURIComponent(attachmentId)}`;
