// Recordings the server still shows as recording a day after they started, with nothing of
// them waiting on this device: the recorder that made them is gone, so the server is told
// they are lost and closes them. Once per page run, and only after the first pass over the
// recordings found on disk has ended: until then a file waiting on disk has no queue row yet,
// and its recording would be declared lost while its audio is still here.

import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { ApiError } from "../api-error";
import { foundRecordings, uploadQueue } from "../queue/index";
import type { UploadState } from "../queue/queue";
import { reportFailure as pageReportFailure } from "../reports";
import { pageTimers, type Timers } from "./timers";

const STALE_AFTER_MS = 1440 * 60_000;
/** Refusals that only say the server already settled the recording. */
const QUIET_REFUSALS = new Set([403, 404, 409]);

export interface StaleSurroundings {
  /** POST /v1/recordings/{id}/lost. */
  reportLost(id: string): Promise<unknown>;
  uploadState(id: string): UploadState | null;
  /** Resolves once the first adoption of found recordings has ended. */
  adoptionSettled(): Promise<unknown>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties: Properties): void;
  timers: Pick<Timers, "now">;
}

function pageSurroundings(): StaleSurroundings {
  return {
    reportLost: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}/lost`, { method: "POST" }),
    uploadState: (id) => uploadQueue.uploadState(id),
    adoptionSettled: () => foundRecordings.firstAdoptionSettled(),
    track: pageTrack,
    reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
    timers: pageTimers,
  };
}

interface Listed {
  id?: unknown;
  status?: unknown;
  startedAt?: unknown;
}

/** Makes the once-per-run report; the page's own is `reportStaleRecordings`. */
export function staleRecordingsReporter(surroundings: Partial<StaleSurroundings> = {}): (listed: readonly Listed[]) => Promise<number> {
  const env: StaleSurroundings = { ...pageSurroundings(), ...surroundings };
  let ran = false;
  return async (listed) => {
    if (ran) return 0;
    ran = true;
    await env.adoptionSettled();
    const now = env.timers.now();
    const suspects = listed.filter((m): m is Listed & { id: string } => {
      if (typeof m.id !== "string" || m.status !== "recording" || typeof m.startedAt !== "string") return false;
      const started = Date.parse(m.startedAt);
      return Number.isFinite(started) && now - started > STALE_AFTER_MS && env.uploadState(m.id) === null;
    });
    let closed = 0;
    let refused = 0;
    let unsent = 0;
    for (const suspect of suspects) {
      try {
        await env.reportLost(suspect.id);
        closed++;
      } catch (error) {
        if (!(error instanceof ApiError)) {
          unsent++;
          continue;
        }
        refused++;
        if (!QUIET_REFUSALS.has(error.status)) env.reportFailure("ghost_report", error, { recording_id: suspect.id, status: error.status });
      }
    }
    if (suspects.length > 0) env.track("ghosts_reported", { suspects: suspects.length, closed, refused, unsent, listed: listed.length });
    return closed;
  };
}

/** Closes the recordings the server still shows as running a day on; answers how many it closed. */
export const reportStaleRecordings = staleRecordingsReporter();
