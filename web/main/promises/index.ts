// The promise cards of the meeting's summary tab and the hand-off to outside assistants, which the
// assistants screen shares.

import { registerSummaryCard } from "../meeting/parts";
import { session } from "../session";
import { onSummaryReset } from "../summary-mail/reset";
import { forgetPromises, promiseCards } from "./cards";
import { closePromiseSheet } from "./sheet";

export * from "./hand-off";
export { configurePromises } from "./around";

let installed = false;

/** Registers the promise cards with the meeting screen; once, at start. */
export function installPromises(): void {
  if (installed) return;
  installed = true;
  registerSummaryCard("promises", promiseCards);
  // Closing the meeting screen closes the letter sheet; the offers live for the page.
  onSummaryReset(closePromiseSheet);
  // Another account's promises are not this one's.
  session.onAccountReset(forgetPromises);
}
