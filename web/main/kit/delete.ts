// Deleting meetings: the sheet that asks, the requests, the reports, and the sheet again for
// the meetings that could not be deleted.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { dayWord, durationWords, timeOfDay } from "../../trigger-key/times";
import { kitAround } from "./around";
import { titleOrDate } from "./export";
import { openSheet, type SheetChoice } from "./sheet";

export interface DeletableMeeting {
  id: string;
  title?: string | null;
  startedAt?: string | null;
  createdAt?: string | null;
  durationSec?: number | null;
  status?: string | null;
}

export type DeleteFrom = "swipe" | "meeting" | "list" | string;

export interface DeleteOptions {
  error?: string;
  onCancel?: () => void;
}

function line(meeting: DeletableMeeting, several: boolean): string {
  const when = meeting.startedAt || meeting.createdAt || "";
  const parts = when ? [dayWord(when), timeOfDay(when)] : [];
  if (typeof meeting.durationSec === "number" && Number.isFinite(meeting.durationSec)) parts.push(durationWords(meeting.durationSec));
  const title = typeof meeting.title === "string" && meeting.title.trim() ? meeting.title.trim() : several ? t("untitled") : "";
  return [...parts, title].filter((p) => p !== "").join(" · ");
}

/** The one-meeting question: "Delete „Weekly“?" with the title, or the date when it has none. */
export function deleteQuestion(meetings: readonly DeletableMeeting[]): string {
  if (meetings.length === 1) return `${t("deleteAsk")} \u201e${titleOrDate(meetings[0]!)}\u201c?`;
  return interpolate(t("deleteAskMany"), { n: String(meetings.length) });
}

async function deleteOne(meeting: DeletableMeeting, from: DeleteFrom): Promise<boolean> {
  const { queue } = kitAround;
  const uploadState = queue.uploadState(meeting.id);
  const renamed = queue.currentIdOf(meeting.id);
  const current = renamed ?? meeting.id;
  try {
    // A meeting the server no longer has counts as deleted.
    await kitAround.deleteRecording(current);
  } catch (error) {
    kitAround.reportFailure("meeting_delete", error, {
      recording_id: meeting.id,
      ...(renamed ? { server_id: renamed } : {}),
      upload_state: uploadState,
    });
    return false;
  }
  // Only once the server let go: until then the recording on disk is all there may be of it.
  await queue.removeQueued(meeting.id);
  kitAround.track("meeting_deleted", { status: meeting.status ?? "unknown", upload_state: uploadState, from });
  return true;
}

/** Asks, deletes, and hands the ids that were deleted to `onDeleted`. */
export function deleteMeetings(
  meetings: readonly DeletableMeeting[],
  from: DeleteFrom,
  onDeleted: (ids: string[]) => void,
  options: DeleteOptions = {},
): void {
  if (meetings.length === 0) return;
  const several = meetings.length > 1;
  const detail = several ? meetings.map((m) => line(m, true)) : undefined;
  let again: (() => void) | null = null;
  openSheet({
    question: deleteQuestion(meetings),
    stakes: t("deleteWarning"),
    detail,
    error: options.error,
    confirmLabel: several ? interpolate(t("deleteN"), { n: String(meetings.length) }) : t("delete"),
    tone: "danger",
    onCancel: options.onCancel,
    async onConfirm() {
      const results = await Promise.all(meetings.map((m) => deleteOne(m, from)));
      const deleted = meetings.filter((_m, i) => results[i]).map((m) => m.id);
      const failed = meetings.filter((_m, i) => !results[i]);
      kitAround.track("meetings_deleted", { from, count: meetings.length, deleted: deleted.length, failed: failed.length });
      if (deleted.length) onDeleted(deleted);
      if (failed.length === 0) return;
      const left = failed.length === 1 ? t("deleteLeftOne") : interpolate(t("deleteLeftMany"), { n: String(failed.length) });
      // One meeting: the failure stays in this sheet. Several: the sheet asks again for the rest.
      if (!several) throw new Error(left);
      again = () => deleteMeetings(failed, from, onDeleted, { error: left, onCancel: options.onCancel });
    },
    afterConfirm: () => again?.(),
  });
}

/** The delete button under a swiped row. */
export function rowDeleteButton(meeting: DeletableMeeting, onDeleted: (ids: string[]) => void): HTMLButtonElement {
  const button = el("button", "row-delete");
  button.type = "button";
  const title = typeof meeting.title === "string" && meeting.title.trim() ? meeting.title.trim() : t("untitled");
  button.setAttribute("aria-label", `${t("delete")} — ${title}`);
  button.append(icon("trash", 20));
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    deleteMeetings([meeting], "swipe", onDeleted);
  });
  return button;
}

/** The meeting screen's menu choice. */
export function deleteChoice(meeting: DeletableMeeting, onDeleted: (ids: string[]) => void): SheetChoice {
  return { label: t("deleteMeeting"), danger: true, icon: "trash", run: () => deleteMeetings([meeting], "meeting", onDeleted) };
}

/** The selection bar's button: deletes the chosen meetings after asking. */
export function confirmButton(meetings: () => readonly DeletableMeeting[], from: DeleteFrom, onDeleted: (ids: string[]) => void): HTMLButtonElement {
  const button = el("button", "btn danger", t("delete"));
  button.type = "button";
  button.addEventListener("click", () => deleteMeetings(meetings(), from, onDeleted));
  return button;
}
