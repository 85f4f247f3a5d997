// The summary hook on the meeting's summary tab: the card of a summary the server held back (it
// may hold something private) or that did not arrive, and the sheet that reviews the held summary
// with the same keep-or-remove answers as the notes letter and sends it to the hook's address.
// A card whose summary was sent from here stays away for the rest of the page's life.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { ApiError, statusOnly } from "../api-error";
import type { MeetingRecord, SummaryCard } from "../meeting/parts";
import { requestFailedTo } from "../reports";
import { letterFoot, SheetPlace } from "../summary-mail/letter-sheet";
import { isObject, serverCode } from "../summary-mail/offer";
import { PrivacyReview, readBody } from "../summary-mail/privacy";
import { onSummaryReset, resetSummaryFollowUps } from "../summary-mail/reset";
import { hookAround } from "./around";
import { hookWhy } from "./reasons";

const dismissed = new Set<string>();
const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** Where the held or failed summary was to go, when the card shows for this meeting; else null. */
export function hookCardFor(meeting: MeetingRecord, allowed: boolean): string | null {
  if (!allowed || meeting.locked === true || text(meeting.summary).trim() === "" || dismissed.has(meeting.id)) return null;
  if (meeting.hookState !== "held" && meeting.hookState !== "failed") return null;
  const where = text(meeting.hookTo).trim();
  return where === "" ? null : where;
}

function drawCard(container: HTMLElement, meeting: MeetingRecord, allowed: boolean, redraw: () => void): void {
  const where = hookCardFor(meeting, allowed);
  if (where === null) return;
  const card = container.appendChild(el("div", "sh-card"));
  card.append(icon("share-2", 20));
  const words = card.appendChild(el("div", "sn-words"));
  words.append(el("p", "sn-title", interpolate(t(meeting.hookState === "held" ? "shHeld" : "shCardFailed"), { where })));
  const review = el("button", "btn go", t("shReview"));
  review.type = "button";
  review.addEventListener("click", () =>
    openHookSheet(meeting.id, where, () => {
      dismissed.add(meeting.id);
      redraw();
    }),
  );
  words.appendChild(el("div", "sn-buttons")).append(review);
}

const place = new SheetPlace();

export function closeHookSheet(): void {
  place.close();
}

export function hookSheetOpen(): boolean {
  return place.isOpen();
}

onSummaryReset(closeHookSheet);

interface Hook {
  label: string;
  since: unknown;
  keyed: boolean;
}

function readHook(value: unknown): Hook | null {
  if (!isObject(value) || value.since === undefined || value.since === null) return null;
  return { label: text(value.label), since: value.since, keyed: value.keyed === true };
}

/** The review sheet of the meeting's held summary; `sent` runs once it went. */
export function openHookSheet(id: string, hookTo: string, sent: () => void): void {
  hookAround.track("summary_hook_sheet_opened");
  let hook: Hook | null = null;
  let token: unknown = null;
  let loads = 0;
  let sending = false;
  let closed = false;

  const review = new PrivacyReview({ retry: () => void load(), changed: () => refresh() });
  const title = el("h2", "sheet-ask");
  const foot = letterFoot(review.left, "sh-send");
  const sendButton = foot.send;
  const showError = (words: string) => foot.error(words);
  const where = () => (hook?.label ? hook.label : hookTo);
  const canSend = () => !sending && token !== null && hook !== null && review.ready();

  function refresh(): void {
    title.textContent = interpolate(t("shSheetTitle"), { where: where() });
    sendButton.textContent = sending ? t("snSending") : interpolate(t("shSend"), { where: where() });
    sendButton.disabled = !canSend();
  }

  async function load(): Promise<void> {
    if (closed) return;
    const mine = ++loads;
    token = null;
    review.checking();
    refresh();
    const stale = () => closed || mine !== loads;
    let answer: unknown;
    try {
      answer = await hookAround.held(id);
    } catch (error) {
      if (stale()) return;
      if (serverCode(error) !== "notes_check_failed") requestFailedTo(hookAround, "summary_hook_sheet", statusOnly(error), { recording: id });
      review.failed();
      refresh();
      return;
    }
    if (stale()) return;
    const a = isObject(answer) ? answer : {};
    if (a.notOffered === true) {
      sheet.close();
      return;
    }
    hook = readHook(a.hook) ?? hook;
    token = a.checked ?? null;
    review.checked({ body: readBody(a.body) }, a.flags);
    refresh();
  }

  async function send(): Promise<void> {
    if (!canSend() || !hook) return;
    sending = true;
    showError("");
    refresh();
    try {
      await hookAround.send(id, { remove: review.removed(), checked: token, to: hook.since });
    } catch (error) {
      sending = false;
      if (closed) return;
      const code = serverCode(error);
      if (code === "hook_changed") {
        sheet.close();
        return;
      }
      if (code === "notes_changed" || code === "notes_unchecked") {
        void load();
        return;
      }
      if (code === "hook_refused") {
        const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : {};
        showError(interpolate(t("shFailed"), { why: hookWhy(detail.why, hook.keyed) }));
      } else {
        requestFailedTo(hookAround, "summary_hook_send", statusOnly(error), { recording: id });
        showError(t("shErr"));
      }
      refresh();
      return;
    }
    sending = false;
    sheet.close();
    sent();
  }

  const sheet = place.show(
    interpolate(t("shSheetTitle"), { where: hookTo }),
    "sh-sheet",
    (card, close) => {
      card.append(title, review.notice, review.preview, foot.node);
      sendButton.addEventListener("click", () => void send());
      foot.cancel.addEventListener("click", close);
    },
    () => (closed = true),
  );
  refresh();
  void load();
}

/** The hook's card as the meeting screen's summary tab draws it, last of the follow-ups. */
export const hookCard: SummaryCard = {
  draw: drawCard,
  close: () => resetSummaryFollowUps(),
};
