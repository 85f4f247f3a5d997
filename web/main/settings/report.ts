// "Report a problem": a note, an optional picture made small enough to send, and the page's
// version, screen and recent actions beside them.

import { t } from "../../core/index";
import { openSheet } from "../kit/index";
import { failureText } from "../reports";
import { settingsAround } from "./around";

export const NOTE_MAX = 4000;
export const SHOT_MAX_SIDE = 2000;
export const SHOT_QUALITY = 0.85;

export interface ReportOptions {
  /** Text the note starts with (a flagged dictation, say). */
  value?: string;
  /** The caller's own line on what is sent. */
  discloses?: string;
}

/** The picture's size once its longer side is at most 2,000 px; never enlarged, never below 1 px. */
export function shotSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, SHOT_MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

async function decoded(file: Blob): Promise<{ source: CanvasImageSource; width: number; height: number; close(): void }> {
  if (typeof createImageBitmap === "function") {
    const bitmap = await createImageBitmap(file);
    return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
  }
  const url = URL.createObjectURL(file);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return { source: image, width: image.naturalWidth, height: image.naturalHeight, close: () => {} };
  } finally {
    URL.revokeObjectURL(url);
  }
}

/** The picture decoded, made small enough, drawn on white and encoded as a JPEG. */
export async function shrinkPicture(file: Blob): Promise<{ previewUrl: string; blob: Blob }> {
  const bad = () => new Error(t("reportShotBad"));
  let picture: Awaited<ReturnType<typeof decoded>>;
  try {
    picture = await decoded(file);
  } catch {
    throw bad();
  }
  try {
    if (!(picture.width > 0 && picture.height > 0)) throw bad();
    const size = shotSize(picture.width, picture.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const pen = canvas.getContext("2d");
    if (!pen) throw bad();
    // A picture with clear parts would turn black in a JPEG.
    pen.fillStyle = "#ffffff";
    pen.fillRect(0, 0, size.width, size.height);
    pen.drawImage(picture.source, 0, 0, size.width, size.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", SHOT_QUALITY));
    if (!blob || blob.size === 0) throw bad();
    return { previewUrl: URL.createObjectURL(blob), blob };
  } catch {
    throw bad();
  } finally {
    picture.close();
  }
}

let openUnfilled = false;

/** Opens the report sheet; `where` is "profile", "dictation" or the tray's. */
export function openProblemReport(where: string, options: ReportOptions = {}): void {
  const around = settingsAround;
  const prefilled = typeof options.value === "string" && options.value !== "";
  if (!prefilled && openUnfilled) return;
  const screen = around.screenName();
  if (!prefilled) openUnfilled = true;
  const closed = () => {
    if (!prefilled) openUnfilled = false;
  };
  around.track("feedback_opened", { where, screen });
  openSheet({
    question: t("reportProblem"),
    tone: "plain",
    discloses: options.discloses ?? t("reportSends"),
    input: { placeholder: t("reportPlaceholder"), label: t("reportProblem"), maxLength: NOTE_MAX, value: prefilled ? options.value : "", grow: prefilled },
    attach: { label: t("reportAttach"), remove: t("reportRemoveShot"), accept: "image/*", read: (file) => shrinkPicture(file) },
    confirmLabel: t("reportSend"),
    onConfirm: async (note, shot) => {
      const chars = note.length;
      const report = {
        note: note.slice(0, NOTE_MAX),
        screen,
        recordingId: around.meetingInView(),
        build: around.platform().build,
        surface: around.platform().surface,
        crumbs: around.crumbs(),
      };
      try {
        await around.sendFeedback(report, shot);
      } catch (error) {
        around.reportFailure("feedback", error, { where, screen, chars, shot: shot !== null });
        throw new Error(failureText(error));
      }
      around.track("feedback_sent", { where, screen, chars, shot: shot !== null, shot_bytes: shot?.size ?? 0 });
    },
    afterConfirm: closed,
    onCancel: () => {
      closed();
      around.track("feedback_dropped", { where, screen });
    },
  });
}

/** For tests: forgets an open report. */
export function resetProblemReport(): void {
  openUnfilled = false;
}
