// The microphone for in-app calls: asked once per device, through a sheet when the browser has
// not granted it yet.

import type { Properties } from "../analytics";

export const CALL_MIC_KEY = "vesk.callMic";

export interface MicSheet {
  title: string;
  text: string;
  allow: string;
  not: string;
}

export interface MicSurroundings {
  /** The page's media capture, or null when it has none. */
  media(): Pick<MediaDevices, "getUserMedia"> | null;
  /** The permission state of "microphone", or null when the page cannot tell. */
  permission(): Promise<string | null>;
  storage(): Pick<Storage, "getItem" | "setItem"> | null;
  /** Whether another sheet is open. */
  sheetOpen(): boolean;
  /** Shows the sheet; true for its allow button, false for the other or a close. */
  ask(sheet: MicSheet): Promise<boolean>;
  t(key: "callMicTitle" | "callMicWhy" | "callMicBlocked" | "callMicAllow" | "callMicNot"): string;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

function readMark(around: MicSurroundings): string | null {
  try {
    return around.storage()?.getItem(CALL_MIC_KEY) ?? null;
  } catch {
    return null;
  }
}

function writeMark(around: MicSurroundings): void {
  try {
    around.storage()?.setItem(CALL_MIC_KEY, "1");
  } catch {
    // The sheet asks again next time; the call goes on.
  }
}

/** Opens the microphone and closes it at once: whether the page may use it. */
async function testCapture(media: Pick<MediaDevices, "getUserMedia">): Promise<void> {
  const stream = await media.getUserMedia({ audio: true, video: false });
  for (const track of stream.getTracks()) track.stop();
}

/** Whether a call may use the microphone, asking the user when it must. */
export async function callMicAllowed(around: MicSurroundings): Promise<boolean> {
  const media = around.media();
  if (!media) return false;
  let state: "granted" | "denied" | "unknown" = "unknown";
  try {
    const answer = await around.permission();
    if (answer === "granted" || answer === "denied") state = answer;
  } catch {
    state = "unknown";
  }
  if (state === "granted") return true;
  if (state === "unknown" && readMark(around) === "1") {
    try {
      await testCapture(media);
      return true;
    } catch {
      // Asked again below.
    }
  }
  const was = state === "denied" ? "denied" : "unasked";
  if (around.sheetOpen()) {
    around.track("call_app", { action: "mic", granted: false, was: "sheet_busy" });
    return false;
  }
  const allowed = await around.ask({
    title: around.t("callMicTitle"),
    text: around.t(state === "denied" ? "callMicBlocked" : "callMicWhy"),
    allow: around.t("callMicAllow"),
    not: around.t("callMicNot"),
  });
  if (!allowed) {
    around.track("call_app", { action: "mic", granted: false, was: "declined" });
    return false;
  }
  let granted = false;
  try {
    await testCapture(media);
    granted = true;
    writeMark(around);
  } catch (error) {
    around.reportFailure("call_mic", error);
  }
  around.track("call_app", { action: "mic", granted, was });
  return granted;
}
