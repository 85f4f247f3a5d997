// The letter sheet of a write or attach card: where the letter goes out from, the recipients (the
// card's addressee ticked, more addresses added), for an attach card the meeting's files to tick
// (and a file to add), the letter as the server wrote it, and the send. One is open at a time; a
// letter that changed before the send is shown again to be looked over.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import type { AddControl } from "../attachments/index";
import { fromBox, letterSendWording, readLetterOffer } from "../mailbox";
import { requestFailedTo } from "../reports";
import { letterFoot, ownAddresses, Recipients, SheetPlace } from "../summary-mail/letter-sheet";
import { isObject, serverCode } from "../summary-mail/offer";
import { promiseAround } from "./around";
import type { PromiseCard, PromiseOffer } from "./offer";

export interface SheetContext {
  meetingId: string;
  card: PromiseCard;
  offer: PromiseOffer;
  /** Fetches the offer again; `then` runs with the new one once the cards hold it. */
  refetch(then?: (offer: PromiseOffer) => void): void;
  /** The letter went: the card becomes a sent line. */
  sent(answer: { at: string; sent: number | null }, ticked: number): void;
}

const place = new SheetPlace();

export function closePromiseSheet(): void {
  place.close();
}

export function promiseSheetOpen(): boolean {
  return place.isOpen();
}

/** A file's size in megabytes of 1,000,000 bytes, with one decimal in the language's number format. */
export function megabytes(bytes: number, language: string = lang): string {
  const format = new Intl.NumberFormat(language, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${format.format(bytes / 1_000_000)} MB`;
}

const CHANGED = new Set(["promise_changed", "promise_sent", "promise_gone"]);

/** Opens the sheet for a card with a letter and a digest, when the offer names its sender. */
export function openPromiseSheet(context: SheetContext): void {
  const { meetingId: id } = context;
  let offer = context.offer;
  let card = context.card;
  const attach = card.kind === "attach";
  const known = new Set(offer.files.map((f) => f.id));
  const tickedFiles = new Set<string>();
  let sending = false;
  let closed = false;
  let addControl: AddControl | null = null;
  let unwatch: (() => void) | null = null;

  promiseAround.track("promise_sheet_opened", { kind: card.kind, files: offer.files.length, has_address: card.to.email !== "" });

  const fromSlot = el("div", "sn-from");
  const person = card.to.name;
  const recipients = new Recipients(
    card.to.email ? [{ email: card.to.email, name: person || null, ticked: true }] : [],
    () => ownAddresses(offer.raw),
    () => refresh(),
    !card.to.email && person ? interpolate(t("prAddressOf"), { name: person }) : t("snAdd"),
    // The first address added is the person's the promise was made to.
    (list, first) => (first && person ? [{ ...list[0]!, name: person }] : list),
  );
  const files = el("div", "pr-files");
  const fileRows = el("div", "sn-rows");
  const fileSay = el("p", "sn-add-error");
  const letter = el("div", "pv-letter pr-letter");
  const foot = letterFoot(el("span"), "pr-send", t(attach ? "prOnlyFiles" : "prOnly"));
  const sendButton = foot.send;

  const ticked = () => recipients.ticked();
  const fileBytes = () => offer.files.filter((f) => tickedFiles.has(f.id)).reduce((sum, f) => sum + f.bytes, 0);
  const tooBig = () => offer.maxAttachBytes !== null && fileBytes() > offer.maxAttachBytes;
  const tooBigWords = () => t(readLetterOffer(offer.raw).route === "mine" ? "mbTooBigMine" : "prTooBig");
  let sizeShown = false;

  function refresh(): void {
    const to = ticked();
    const only = to.length === 1 ? to[0]!.name?.trim().split(/\s+/)[0] : undefined;
    sendButton.textContent = sending ? t("snSending") : only ? interpolate(t("prSend"), { name: only }) : interpolate(t("snSend"), { n: String(to.length) });
    const big = tooBig();
    if (big) foot.error(tooBigWords());
    else if (sizeShown) foot.error("");
    sizeShown = big;
    sendButton.disabled = sending || to.length === 0 || big || (attach && tickedFiles.size === 0);
  }

  function drawFrom(): void {
    fromSlot.replaceChildren(fromBox(offer.raw, () => context.refetch((next) => took(next, false)), () => sending));
  }

  function drawFiles(): void {
    fileRows.replaceChildren();
    for (const file of offer.files) {
      const row = fileRows.appendChild(el("label", "sn-row"));
      const box = row.appendChild(el("input"));
      box.type = "checkbox";
      box.checked = tickedFiles.has(file.id);
      box.setAttribute("aria-label", file.name);
      box.addEventListener("change", () => {
        if (box.checked) tickedFiles.add(file.id);
        else tickedFiles.delete(file.id);
        refresh();
      });
      const words = row.appendChild(el("span", "sn-row-words"));
      words.append(el("span", "sn-name", file.name), el("span", "pr-size", megabytes(file.bytes)));
    }
  }

  function drawLetter(): void {
    letter.replaceChildren();
    if (!card.letter) return;
    if (card.letter.subject) letter.append(el("p", "pv-subject", card.letter.subject));
    letter.append(el("p", "pv-shared-text", card.letter.text));
  }

  /**
   * A newer offer: the card gone or sent closes the sheet; a changed letter shows (with the line
   * saying so after a refused send); new files of the meeting come ticked.
   */
  function took(next: PromiseOffer, afterSend: boolean): void {
    if (closed) return;
    const now = next.cards.find((c) => c.id === card.id);
    if (!now || now.sent || now.task || !now.letter || !now.digest) {
      sheet.close();
      return;
    }
    const changed = now.digest !== card.digest;
    offer = next;
    card = now;
    for (const file of offer.files) {
      if (!known.has(file.id)) {
        known.add(file.id);
        tickedFiles.add(file.id);
      }
    }
    for (const idTicked of [...tickedFiles]) if (!offer.files.some((f) => f.id === idTicked)) tickedFiles.delete(idTicked);
    drawFrom();
    drawFiles();
    drawLetter();
    if (changed || afterSend) foot.error(changed ? t("prChanged") : "", true);
    sizeShown = false;
    refresh();
  }

  async function send(): Promise<void> {
    if (sending || sendButton.disabled || !card.digest) return;
    const to = ticked().map((r) => r.email);
    sending = true;
    foot.error("");
    refresh();
    let answer: unknown;
    try {
      answer = await promiseAround.send(id, card.id, { to, files: offer.files.filter((f) => tickedFiles.has(f.id)).map((f) => f.id), letter: card.digest });
    } catch (error) {
      sending = false;
      if (closed) return;
      failed(error);
      refresh();
      return;
    }
    sending = false;
    const a = isObject(answer) ? answer : {};
    context.sent({ at: typeof a.at === "string" ? a.at : "", sent: typeof a.sent === "number" && a.sent >= 0 ? Math.floor(a.sent) : null }, to.length);
    sheet.close();
  }

  function failed(error: unknown): void {
    const code = serverCode(error);
    if (code !== null && CHANGED.has(code)) {
      context.refetch((next) => took(next, true));
      return;
    }
    const mailbox = letterSendWording(error);
    if (mailbox !== null) {
      // Microsoft's silence may still have sent it: that is the user's to look up, not a fault.
      if (code !== "promise_mine_timeout") promiseAround.reportFailure("promise_send", error, { recording: id });
      foot.error(mailbox);
    } else if (code === "promise_cap") {
      foot.error(t("snCap"));
    } else if (code === "promise_bad_address") {
      foot.error(t("snBad"));
    } else if (code === "promise_too_big") {
      foot.error(t("prTooBig"));
    } else {
      requestFailedTo(promiseAround, "promise_send", error, { recording: id });
      foot.error(t("snFailed"));
    }
  }

  const sheet = place.show(
    t("prTitle"),
    "sn-sheet pr-sheet",
    (sheetCard, close) => {
      sheetCard.append(el("h2", "sheet-ask", t("prTitle")), fromSlot, el("h3", "sn-head", t("snTo")), recipients.rows, recipients.adding, recipients.error);
      if (attach) {
        files.append(el("h3", "sn-head", t("prFiles")));
        if (card.attachWhat) files.append(el("p", "pr-attach-what", interpolate(t("prAttachWhat"), { what: card.attachWhat })));
        files.append(fileRows);
        addControl = promiseAround.addControl({
          recordingId: () => id,
          held: () => offer.files,
          say: (words, bad) => {
            fileSay.textContent = words;
            fileSay.hidden = words === "";
            fileSay.classList.toggle("calm", !bad);
          },
          added: () => {},
        });
        if (addControl.node) {
          addControl.node.querySelector(".add-file-hint")?.replaceChildren(t("prAddFile"));
          files.append(addControl.node);
        }
        fileSay.setAttribute("role", "alert");
        fileSay.hidden = true;
        files.append(fileSay);
        sheetCard.append(files);
        // A file sent from here (or elsewhere on this computer) becomes the meeting's: ask again.
        unwatch = promiseAround.watchQueue(() => context.refetch((next) => took(next, false)));
      }
      sheetCard.append(el("h3", "sn-head", t("snEmail")), letter, foot.node);
      sendButton.addEventListener("click", () => void send());
      foot.cancel.addEventListener("click", close);
    },
    () => {
      closed = true;
      addControl?.stop();
      unwatch?.();
    },
  );
  drawFrom();
  drawFiles();
  drawLetter();
  refresh();
}
