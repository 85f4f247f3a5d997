// The one reset of the summary's follow-ups when the meeting screen closes: every follow-up that
// opens sheets (the notes letter, the summary hook, the promises) registers what closes them and
// forgets its offers, and the screen's close runs them all.

import { reportFailure } from "../reports";

const resets = new Set<() => void>();

/**
 * Registers what the screen's close must run: close the follow-up's sheets and forget what it
 * fetched for the screen. Answers the operation that takes it out again.
 */
export function onSummaryReset(reset: () => void): () => void {
  resets.add(reset);
  return () => void resets.delete(reset);
}

/** Closes the sheets of every follow-up and resets them; one that throws stops none of the others. */
export function resetSummaryFollowUps(): void {
  for (const reset of [...resets]) {
    try {
      reset();
    } catch (error) {
      reportFailure("summary_reset", error);
    }
  }
}
