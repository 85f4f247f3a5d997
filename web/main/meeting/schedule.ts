// When the meeting screen looks at its meeting again: while the server still works on it, while
// its summary is rewritten, while a new link is watched, and after a failed load.

import type { UploadState } from "../queue/queue";
import { rewriteOf, rewritingPace, type NoticeMeeting } from "./notices";

export const FINAL_STATUSES: ReadonlySet<string> = new Set(["done", "failed", "walled"]);
/** A meeting the server still works on. */
export const PROCESSING_MS = 5_000;
/** A new or changed link is looked at for this long … */
export const LINK_WATCH_MS = 150_000;
/** … at this pace. */
export const LINK_POLL_MS = 15_000;
/** A failed load of a meeting still on its way from this device is tried again soon … */
export const QUEUED_RETRY_MS = 3_000;
/** … any other failed load later. */
export const RETRY_MS = 10_000;
/** Speaker names settle this long after the last change before the meeting is read again. */
export const NAMES_SETTLE_MS = 300;

export const isFinal = (status: unknown): boolean => typeof status === "string" && FINAL_STATUSES.has(status);

/** The delay before the next load, or null when none is due. */
export function nextLoadMs(meeting: NoticeMeeting & { status?: unknown }, now: number, watchUntil: number): number | null {
  if (!isFinal(meeting.status)) return PROCESSING_MS;
  if (rewriteOf(meeting)) return rewritingPace(meeting, now);
  if (watchUntil > now) return LINK_POLL_MS;
  return null;
}

/** The delay before a failed load is tried again. */
export function retryMs(upload: UploadState | null): number {
  return upload === "waiting" || upload === "uploading" ? QUEUED_RETRY_MS : RETRY_MS;
}

/** 1, 2, 4, 8 …: the failure counts a repeated offline failure is counted at. */
export const isPowerOfTwo = (n: number): boolean => Number.isInteger(n) && n > 0 && (n & (n - 1)) === 0;
