// Confirming the user's own mobile with a texted code, the service-number flow built on it, the
// waiting sheet while the number is set up, and the recorder sheet for ordinary calls.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { ApiError } from "../api-error";
import { proveCode, proveNumber } from "../endpoints";
import { openSheet } from "../kit/sheet";
import { callsAround, messageOf, report, send } from "./around";
import { dialable, formatNumber } from "./numbers";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export const NUMBER_FIELD_MAX = 24;
export const CODE_FIELD_MAX = 10;

/** A texted code: 4 to 8 digits once its spaces are taken out (the field holds at most 10 characters). */
export function codeAccepted(value: string): boolean {
  if (value.length > CODE_FIELD_MAX) return false;
  return /^\d{4,8}$/.test(value.replace(/ /g, ""));
}

/** Where a confirmation flow goes on: the settings it ended with, and which flow it is. */
export interface ProofFlow {
  /** "own" for the own-number card of the call sheet; "vesk" for the service-number flow. */
  kind: "own" | "vesk";
  /** The phone settings the code's answer brought. */
  confirmed(settings: Json): void;
}

const failed = (error: unknown) => new Error(interpolate(t("ownProofFailed"), { why: messageOf(error) }));

/** The number sheet: the own-number proof, or the service number's first step. */
export function proofSheet(flow: ProofFlow, prefill: string): void {
  const vesk = flow.kind === "vesk";
  if (!vesk) send("own_number", { action: "proof_opened" });
  else send("vesk_number", { action: "opened" });
  let next = () => {};
  openSheet({
    question: t(vesk ? "numberTitle" : "ownProofTitle"),
    detail: vesk ? [t("numberIntro"), t("numberOnlyUs")] : t("ownProofIntro"),
    input: {
      accepts: (value) => dialable(value) !== null,
      label: vesk ? t("numberMobile") : undefined,
      placeholder: vesk ? "+1 …" : "+1 512 555 0142",
      maxLength: NUMBER_FIELD_MAX,
      value: prefill,
    },
    tone: "plain",
    confirmLabel: t("ownProofSend"),
    cancelLabel: vesk ? t("ownPromptLater") : undefined,
    onConfirm: async (value) => {
      const number = dialable(value) ?? value;
      let answer: unknown;
      try {
        answer = await proveNumber(number);
      } catch (error) {
        report(vesk ? "vesk_number_send" : "own_number_send", error);
        throw failed(error);
      }
      send(vesk ? "vesk_number" : "own_number", { action: "code_sent" });
      const pending = isObject(answer) ? text(answer.proofPending) : "";
      next = () => codeSheet(flow, pending || number);
    },
    afterConfirm: () => next(),
  });
}

/** The code sheet: the texted code, a new code, or another number. */
export function codeSheet(flow: ProofFlow, number: string): void {
  const door = el("div", "own-code-links");
  const said = door.appendChild(el("p", "own-code-said"));
  said.hidden = true;
  const resend = door.appendChild(el("button", "link-btn own-code-again", t("ownCodeAgain")));
  resend.type = "button";
  const other = door.appendChild(el("button", "link-btn own-code-other", t("ownCodeOther")));
  other.type = "button";
  const intro = interpolate(t("ownCodeIntro"), { number: formatNumber(number) });
  resend.addEventListener("click", () => {
    resend.disabled = true;
    proveNumber(number).then(
      () => {
        send("own_number", { action: "code_resent" });
        said.textContent = intro;
      },
      (error: unknown) => {
        report(flow.kind === "vesk" ? "vesk_number_send" : "own_number_send", error);
        said.textContent = failed(error).message;
      },
    ).finally(() => {
      resend.disabled = false;
      said.hidden = false;
    });
  });
  other.addEventListener("click", () => {
    send("own_number", { action: "other_number" });
    proofSheet(flow, "");
  });
  let settings: Json = {};
  openSheet({
    question: t(flow.kind === "vesk" ? "numberTitle" : "ownProofTitle"),
    detail: intro,
    input: { accepts: codeAccepted, label: t("ownCodeLabel"), maxLength: CODE_FIELD_MAX },
    door,
    tone: "plain",
    confirmLabel: t("ownCodeGo"),
    onConfirm: async (value) => {
      try {
        const answer = await proveCode(value.replace(/ /g, ""));
        settings = isObject(answer) ? answer : {};
      } catch (error) {
        if (error instanceof ApiError && error.status === 400) {
          send("own_number", { action: "code_refused" });
          throw new Error(t("ownCodeWrong"));
        }
        report(flow.kind === "vesk" ? "vesk_number_send" : "own_number_send", error);
        throw failed(error);
      }
      send("own_number", { action: "confirmed" });
    },
    afterConfirm: () => flow.confirmed(settings),
  });
}

/** The sheet while the service number is being set up; "Got it" asks the account state again. */
export function waitingSheet(): void {
  openSheet({
    question: t("numberWaitTitle"),
    detail: t("numberWaitBody"),
    cancelLabel: t("noticeGot"),
    onCancel: () => void callsAround.refreshAccount(),
  });
  send("vesk_number", { action: "setting_up" });
}

/** The service-number flow: the mobile, the code, then the number (or the waiting sheet). */
export function numberFlow(openCalls: () => void, settings: Json): void {
  proofSheet(
    {
      kind: "vesk",
      confirmed: (answer) => {
        void callsAround.refreshAccount();
        const number = text(answer.number);
        if (!number) {
          waitingSheet();
          return;
        }
        send("vesk_number", { action: "shown" });
        openSheet({
          question: t("numberDoneTitle"),
          detail: [t("numberDoneBody"), { figure: formatNumber(number) }],
          tone: "plain",
          confirmLabel: t("numberDoneGo"),
          cancelLabel: t("ownProofClose"),
          onConfirm: () => send("vesk_number", { action: "to_calls" }),
          afterConfirm: () => openCalls(),
        });
      },
    },
    formatNumber(text(settings.mobile)),
  );
}

/** The address the recorder's contact card opens at: the card, "&n=" and the contact's name. */
export function recorderCardAddress(card: string): string {
  return `${card}&n=${encodeURIComponent(t("recContact"))}`;
}

/** Opens the recorder's contact card, only when it is an https address; anything else is reported. */
export async function openRecorderCard(card: string): Promise<boolean> {
  const address = recorderCardAddress(card);
  let secure = false;
  try {
    secure = new URL(address).protocol === "https:";
  } catch {
    secure = false;
  }
  if (!secure) {
    report("call_recorder_contact", new Error("the recorder's contact card is not an https address"));
    return false;
  }
  try {
    await callsAround.openExternal(address);
  } catch (error) {
    report("call_recorder_contact", error);
    return false;
  }
  send("call_recorder", { action: "contact_opened" });
  return true;
}

/** The recorder sheet: how to merge the recorder into an ordinary call from the phone. */
export function recorderSheet(settings: Json): void {
  send("call_recorder", { action: "opened" });
  const door = el("div", "rec-steps");
  door.append(el("p", "rec-cap", t("recNumberCap")), el("p", "rec-number", formatNumber(text(settings.recorder))));
  door.append(el("p", "rec-step", t("recIphone")), el("p", "rec-step", t("recAndroid")));
  door.append(el("p", "rec-told", t(settings.announce === false ? "recToldOff" : "recToldOn")), el("p", "rec-after", t("recAfter")));
  const card = text(settings.recorderCard);
  openSheet({
    question: t("recPress"),
    detail: t("recIntro"),
    door,
    tone: "plain",
    confirmLabel: t("recAdd"),
    cancelLabel: t("recDone"),
    onConfirm: () => openRecorderCard(card),
  });
}
