// The sheet that sends the summary by e-mail: where it goes out from, the recipients (the invitees
// ticked, more addresses added), the privacy check with its answers, the letter as it will go
// out, and the send. One is open at a time; a failed send keeps the recipients and the answers.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { fromBox, letterSendWording } from "../mailbox";
import { isNetworkFailure, netFields, requestFailedTo } from "../reports";
import { mailAround } from "./around";
import { letterFoot, ownAddresses, Recipients, SheetPlace } from "./letter-sheet";
import { afterSend, isObject, readOffer, serverCode, type NotesOffer } from "./offer";
import { PrivacyReview } from "./privacy";

export interface SheetHooks {
  /** A newer offer (a changed letter, a send that went): the card draws it. */
  replace(offer: NotesOffer): void;
}

const place = new SheetPlace();

export function closeNotesSheet(): void {
  place.close();
}

export function notesSheetOpen(): boolean {
  return place.isOpen();
}

/** Opens the sheet for the meeting's offer; the privacy check starts at once. */
export function openNotesSheet(id: string, offer: NotesOffer, hooks: SheetHooks): void {
  let shown = offer;
  let token: unknown = null;
  let checks = 0;
  let sending = false;
  let closed = false;
  let changedLine = false;

  mailAround.track("notes_sheet_opened", { invited: offer.invited.length, from: "screen" });

  const review = new PrivacyReview({ retry: () => void check(), changed: () => refresh() });
  const fromSlot = el("div", "sn-from");
  const recipients = new Recipients(
    offer.invited.map((i) => ({ email: i.email, name: i.name, ticked: true })),
    () => ownAddresses(shown.raw),
    () => refresh(),
  );
  const foot = letterFoot(review.left, "sn-send");
  const sendButton = foot.send;
  const showError = foot.error;

  const ticked = () => recipients.ticked().map((r) => r.email);
  const canSend = () => !sending && ticked().length > 0 && token !== null && review.ready();

  function refresh(): void {
    sendButton.textContent = sending ? t("snSending") : interpolate(t("snSend"), { n: String(ticked().length) });
    sendButton.disabled = !canSend();
  }

  function drawFrom(): void {
    fromSlot.replaceChildren(fromBox(shown.raw, () => void check(), () => sending));
  }

  async function check(): Promise<void> {
    if (closed) return;
    const mine = ++checks;
    token = null;
    review.checking(shown.letter ? { subject: shown.letter.subject, body: shown.letter.body } : undefined);
    refresh();
    const stale = () => closed || mine !== checks;
    let answer: unknown;
    try {
      answer = await mailAround.check(id);
    } catch (error) {
      if (stale()) return;
      if (isNetworkFailure(error)) mailAround.track("notes_check_unsent", { recording: id, ...netFields(error) });
      else if (serverCode(error) !== "notes_check_failed") mailAround.reportFailure("notes_check", error, { recording: id });
      review.failed();
      refresh();
      return;
    }
    if (stale()) return;
    const next = readOffer(answer);
    const checked = isObject(answer) ? answer.checked : undefined;
    if (!next.letter || !next.digest || checked === undefined || checked === null) {
      mailAround.reportFailure("notes_check", new Error("the privacy check answered no letter, digest or check"), { recording: id });
      review.failed();
      refresh();
      return;
    }
    const changed = next.digest !== shown.digest;
    shown = next;
    token = checked;
    if (changed) hooks.replace(next);
    const flags = review.checked({ subject: next.letter.subject, body: next.letter.body }, isObject(answer) ? answer.flags : undefined);
    mailAround.track("notes_flags_shown", { flagged: flags.length });
    if (changedLine) showError(t("snChanged"), true);
    changedLine = false;
    drawFrom();
    refresh();
  }

  async function send(): Promise<void> {
    if (!canSend()) return;
    const to = ticked();
    sending = true;
    showError("");
    refresh();
    let answer: unknown;
    try {
      answer = await mailAround.send(id, { to, letter: shown.digest!, remove: review.removed(), checked: token, from: "screen" });
    } catch (error) {
      sending = false;
      if (closed) return;
      failed(error);
      refresh();
      return;
    }
    sending = false;
    hooks.replace(afterSend(shown, answer, to.length));
    sheet.close();
  }

  function failed(error: unknown): void {
    const code = serverCode(error);
    if (code === "notes_changed" || code === "notes_unchecked") {
      changedLine = code === "notes_changed";
      void check();
      return;
    }
    const mailbox = letterSendWording(error);
    if (mailbox !== null) {
      // Microsoft's silence may still have sent it: that is the user's to look up, not a fault.
      if (code !== "notes_mine_timeout") mailAround.reportFailure("notes_send", error, { recording: id });
      showError(mailbox);
    } else if (code === "notes_cap") {
      showError(t("snCap"));
    } else if (code === "notes_bad_address") {
      showError(t("snBad"));
    } else {
      requestFailedTo(mailAround, "notes_send", error, { recording: id });
      showError(t("snFailed"));
    }
  }

  const sheet = place.show(
    t("snTitle"),
    "sn-sheet",
    (card, close) => {
      card.append(el("h2", "sheet-ask", t("snTitle")), fromSlot, el("h3", "sn-head", t("snTo")), recipients.rows, recipients.adding, recipients.error);
      card.append(review.notice, el("h3", "sn-head", t("snEmail")), review.preview, foot.node);
      sendButton.addEventListener("click", () => void send());
      foot.cancel.addEventListener("click", close);
    },
    () => (closed = true),
  );
  drawFrom();
  refresh();
  void check();
}
