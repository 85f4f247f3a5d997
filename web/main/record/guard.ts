// The start guard around the platform's recorder: a stop pressed while a start is still under
// way cancels that start and waits for it, so a microphone opened late is closed again at once
// and a start that was refused makes the stop fail plainly instead of stopping nothing.

export const CANCELLED_STARTED = "start cancelled — the microphone it opened was closed";
export const CANCELLED_REFUSED = "start cancelled — no microphone was ever opened";
export const NOT_RECORDING = "not recording";

export interface GuardedRecorder {
  start(meetingId?: string | null): Promise<void>;
  stop(): Promise<unknown>;
  [member: string]: unknown;
}

interface Pending {
  cancelled: boolean;
  settled: Promise<"started" | "refused">;
}

/** A failure of the guard that the screen ends on silently. */
export const isCancelledStart = (error: unknown): boolean =>
  error instanceof Error && (error.message === CANCELLED_STARTED || error.message === CANCELLED_REFUSED);

/** The recorder with its start and stop guarded; every other member is the recorder's own. */
export function guardRecorder<R extends GuardedRecorder>(recorder: R): R {
  let pending: Pending | null = null;
  const guarded = Object.create(null) as R;
  for (const key of Object.keys(recorder)) (guarded as Record<string, unknown>)[key] = recorder[key];

  guarded.start = async (meetingId?: string | null): Promise<void> => {
    let failure: unknown = null;
    const settled = recorder.start(meetingId).then(
      () => "started" as const,
      (error: unknown) => {
        failure = error;
        return "refused" as const;
      },
    );
    const mine: Pending = { cancelled: false, settled };
    pending = mine;
    const how = await settled;
    if (pending === mine) pending = null;
    if (mine.cancelled) throw new Error(how === "started" ? CANCELLED_STARTED : CANCELLED_REFUSED);
    if (how === "refused") throw failure;
  };

  guarded.stop = async (): Promise<unknown> => {
    const waiting = pending;
    if (waiting) {
      waiting.cancelled = true;
      const how = await waiting.settled;
      if (how === "refused") throw new Error(NOT_RECORDING);
    }
    return recorder.stop();
  };
  return guarded;
}
