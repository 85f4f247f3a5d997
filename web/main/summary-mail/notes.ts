// The notes card on the meeting's summary tab: the offer to send the summary to the people on the
// invite, fetched once per meeting while the meeting screen is open, and the buttons that open the
// sheet and the version that went. The offers, the marks of cards already counted as shown and
// the generation live until the screen closes; an answer of an older generation is dropped.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { ApiError } from "../api-error";
import type { MeetingRecord, SummaryCard } from "../meeting/parts";
import { isNetworkFailure, netFields } from "../reports";
import { mailAround } from "./around";
import { offerShown, readOffer, sheetPossible, type NotesOffer } from "./offer";
import { onSummaryReset, resetSummaryFollowUps } from "./reset";
import { closeSharedVersion, openSharedVersion } from "./shared";
import { closeNotesSheet, openNotesSheet } from "./sheet";

/** A meeting whose offer could not be reached is asked again when drawn this much later. */
export const ASK_AGAIN_MS = 30_000;
/** Invitees named on the card before "and n more". */
const NAMED = 2;

type OfferState = { kind: "asking" } | { kind: "failed" } | { kind: "unreached"; since: number } | { kind: "offer"; offer: NotesOffer };

const states = new Map<string, OfferState>();
const shown = new Set<string>();
const redraws = new Map<string, () => void>();
let generation = 0;

/** Closes the sheets and forgets every offer and shown mark; answers still on their way are dropped. */
export function resetNotesLetter(): void {
  closeNotesSheet();
  closeSharedVersion();
  states.clear();
  shown.clear();
  redraws.clear();
  generation += 1;
}

onSummaryReset(resetNotesLetter);

/** The meeting's offer as the page holds it now, or null. */
export function heldOffer(id: string): NotesOffer | null {
  const state = states.get(id);
  return state?.kind === "offer" ? state.offer : null;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The card is drawn for the user's own editable meeting that is done, summarised and not locked. */
export function notesCardAllowed(meeting: MeetingRecord, allowed: boolean): boolean {
  return allowed && meeting.status === "done" && text(meeting.summary).trim() !== "" && meeting.locked !== true;
}

async function fetchOffer(id: string): Promise<void> {
  const asked = generation;
  states.set(id, { kind: "asking" });
  let answer: unknown;
  try {
    answer = await mailAround.offer(id);
  } catch (error) {
    if (asked !== generation) return;
    if (isNetworkFailure(error)) {
      states.set(id, { kind: "unreached", since: mailAround.now() });
      mailAround.track("notes_offer_unsent", netFields(error));
      return;
    }
    states.set(id, { kind: "failed" });
    // A meeting the server writes no letter for answers 404: nothing to say about it.
    if (!(error instanceof ApiError && error.status === 404)) mailAround.reportFailure("notes_offer", error, { recording: id });
    return;
  }
  if (asked !== generation) return;
  states.set(id, { kind: "offer", offer: readOffer(answer) });
  redraws.get(id)?.();
}

/** Puts a newer offer in place of the meeting's (after a check or a send) and draws the card again. */
function replaceOffer(id: string, asked: number, offer: NotesOffer): void {
  if (asked !== generation) return;
  states.set(id, { kind: "offer", offer });
  redraws.get(id)?.();
}

function whoLine(offer: NotesOffer): string {
  const names = offer.invited.map((i) => i.name ?? i.email);
  const first = names.slice(0, NAMED).join(", ");
  return names.length > NAMED ? interpolate(t("snMore"), { names: first, n: String(names.length - NAMED) }) : first;
}

function drawCard(container: HTMLElement, meeting: MeetingRecord, allowed: boolean, redraw: () => void): void {
  if (!notesCardAllowed(meeting, allowed)) return;
  const id = meeting.id;
  redraws.set(id, redraw);
  const state = states.get(id);
  if (!state || (state.kind === "unreached" && mailAround.now() - state.since > ASK_AGAIN_MS)) {
    void fetchOffer(id);
    return;
  }
  if (state.kind !== "offer" || !offerShown(state.offer)) return;
  const offer = state.offer;
  if (!shown.has(id)) {
    shown.add(id);
    mailAround.track("notes_offered", { invited: offer.invited.length, sent_before: offer.sent !== null });
  }

  const card = container.appendChild(el("div", "sn-card"));
  card.append(icon("mail", 20));
  const words = card.appendChild(el("div", "sn-words"));
  if (offer.sent) {
    words.append(el("p", "sn-title", t("snSent")), el("p", "sn-who", interpolate(t("snSentWho"), { n: String(offer.sent.count) })));
  } else {
    words.append(el("p", "sn-title", t("snAsk")));
    const who = whoLine(offer);
    if (who) words.append(el("p", "sn-who", who));
  }
  const buttons = words.appendChild(el("div", "sn-buttons"));
  if (sheetPossible(offer)) {
    const open = buttons.appendChild(el("button", "btn go", t(offer.sent ? "snAgain" : "snReview")));
    open.type = "button";
    const asked = generation;
    open.addEventListener("click", () => {
      const now = heldOffer(id);
      if (asked !== generation || !now) return;
      openNotesSheet(id, now, { replace: (next) => replaceOffer(id, asked, next) });
    });
  }
  if (offer.shared) {
    const shared = offer.shared;
    const look = buttons.appendChild(el("button", "btn ghost", t("pvSharedBtn")));
    look.type = "button";
    look.addEventListener("click", () => openSharedVersion(shared));
  }
}

/** The notes card as the meeting screen's summary tab draws it. */
export const notesCard: SummaryCard = {
  draw: drawCard,
  close: () => resetSummaryFollowUps(),
};
