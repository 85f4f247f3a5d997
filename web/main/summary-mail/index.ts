// The summary's follow-ups on the meeting screen that this folder and the summary hook own: the
// notes card (the summary by e-mail) and the hook's card, registered with the screen's summary
// tab, and the reset that runs when the screen closes or the account changes.

import { hookCard } from "../summary-hook/card";
import { registerSummaryCard } from "../meeting/parts";
import { session } from "../session";
import { notesCard } from "./notes";
import { resetSummaryFollowUps } from "./reset";

export { addRecipient, readAddress, ADDRESS_MAX, type Recipient } from "./address";
export { onSummaryReset, resetSummaryFollowUps } from "./reset";
export * from "./privacy";

let installed = false;

/** Registers the notes card and the hook's card with the meeting screen; once, at start. */
export function installSummaryFollowUps(): void {
  if (installed) return;
  installed = true;
  registerSummaryCard("mail", notesCard);
  registerSummaryCard("hook", hookCard);
  // Another account's offers are not this one's.
  session.onAccountReset(() => resetSummaryFollowUps());
}
