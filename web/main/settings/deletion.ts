// Deleting the account: a refusal while a meeting records, a preview of what goes (when the
// server tells it in time), a sheet that asks for the confirmation word, and the sign-in screen
// afterwards.

import { interpolate, t } from "../../core/index";
import { isApiError } from "../api-error";
import { openSheet } from "../kit/index";
import { settingsAround } from "./around";
import type { Say } from "./legal";

export const PREVIEW_WAIT_MS = 6000;
const WORD_MAX = 40;

/** The confirmation word as typed and as shown compare alike: trimmed, upper case, "İ" as I. */
export function sameWord(typed: string, word: string): boolean {
  const plain = (text: string) => text.trim().toUpperCase().replace(/\u0130/g, "I");
  return plain(typed) !== "" && plain(typed) === plain(word);
}

/** The meetings the preview counts, or null without one. */
function meetingsOf(preview: unknown): number | null {
  if (typeof preview !== "object" || preview === null) return null;
  const n = (preview as { meetings?: unknown }).meetings;
  return typeof n === "number" && Number.isFinite(n) && n >= 0 ? Math.floor(n) : null;
}

export function stakesText(meetings: number | null): string {
  if (meetings === null) return t("accountDeleteLoses");
  if (meetings === 0) return t("accountDeleteStakesNone");
  const n = meetings === 1 ? t("oneMeeting") : interpolate(t("meetingsCount"), { n: String(meetings) });
  return interpolate(t("accountDeleteStakesN"), { n });
}

export interface AccountDeletion {
  node: HTMLElement;
  stop(): void;
}

/** The refusal line and the "Delete my account" button; `say` is the screen's state line. */
export function accountDeletion(say: Say): AccountDeletion {
  const around = settingsAround;
  const node = document.createElement("div");
  node.className = "set-group profile-delete";
  const refusal = node.appendChild(document.createElement("p"));
  refusal.className = "profile-refuse";
  refusal.setAttribute("role", "alert");
  refusal.hidden = true;
  const button = node.appendChild(document.createElement("button"));
  button.type = "button";
  button.className = "btn danger";
  button.dataset.setting = "delete-account";
  button.textContent = t("accountDelete");

  const hideRefusal = () => {
    refusal.hidden = true;
    refusal.textContent = "";
  };
  const refuse = () => {
    around.track("account_delete_refused", { why: "recording", where: "screen" });
    say("", false);
    refusal.textContent = t("accountDeleteRecording");
    refusal.hidden = false;
    if (typeof refusal.scrollIntoView === "function") refusal.scrollIntoView({ block: "nearest" });
  };
  const stopWatching = around.watchRecording(() => {
    if (!around.recording()) hideRefusal();
  });

  function preview(): Promise<unknown> {
    return new Promise((resolve) => {
      const timer = around.setTimeout(() => resolve(null), PREVIEW_WAIT_MS);
      around.deletionPreview().then(
        (answer) => {
          around.clearTimeout(timer);
          resolve(answer);
        },
        (error: unknown) => {
          around.clearTimeout(timer);
          around.reportFailure("account_delete_preview", error);
          resolve(null);
        },
      );
    });
  }

  async function press(): Promise<void> {
    hideRefusal();
    if (around.recording()) {
      refuse();
      return;
    }
    const token = around.session.tokenOrNull();
    button.disabled = true;
    const answer = await preview();
    button.disabled = false;
    if (around.session.tokenOrNull() !== token || !button.isConnected) return;
    if (around.recording()) {
      refuse();
      return;
    }
    const meetings = meetingsOf(answer);
    around.track("account_delete_asked", { meetings: meetings ?? -1, preview: meetings !== null });
    ask(token, meetings);
  }

  function ask(token: string | null, meetings: number | null): void {
    const word = t("accountDeleteWord");
    const sessionEnded = () => void around.nav()?.toSignIn(new Error(t("accountDeleteSessionEnded")));
    openSheet({
      question: t("accountDeleteAsk"),
      stakes: stakesText(meetings),
      input: { accepts: (typed) => sameWord(typed, word), label: interpolate(t("accountDeleteTypeLabel"), { word }), placeholder: "", maxLength: WORD_MAX },
      confirmLabel: t("accountDeleteGo"),
      onConfirm: async () => {
        if (around.recording()) {
          around.track("account_delete_refused", { why: "recording", where: "sheet" });
          throw new Error(t("accountDeleteRecording"));
        }
        if (around.session.tokenOrNull() !== token) {
          around.track("account_delete_refused", { why: "session_changed", where: "sheet" });
          queueMicrotask(sessionEnded);
          return;
        }
        try {
          await around.deleteAccount();
        } catch (error) {
          const message = isApiError(error) ? error.message.trim() : "";
          if (isApiError(error) && error.status === 401) {
            around.track("account_delete_unauthorized");
            queueMicrotask(sessionEnded);
            return;
          }
          if (isApiError(error) && error.status === 409 && message !== "") {
            around.track("account_delete_refused", { why: "only_owner", where: "sheet" });
            throw new Error(message);
          }
          around.reportFailure("account_delete", error);
          throw new Error(message || t("accountDeleteFailed"));
        }
        around.session.signOut();
        queueMicrotask(() => void around.nav()?.toSignIn());
      },
    });
  }

  button.addEventListener("click", () => void press());
  return { node, stop: stopWatching };
}
