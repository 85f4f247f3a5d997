// The words that say where a meeting is: its upload on this device, the server's processing,
// a failure's title and hint, and whether the recording was cut short.

import { meetingStatusLabel, t, type StringKey } from "../../core/index";
import type { UploadState } from "../queue/queue";

interface FailureKind {
  title: StringKey;
  hint: StringKey;
  retryHelps: boolean;
}

const FAILURES: Readonly<Record<string, FailureKind>> = {
  cut_off: { title: "failCutOff", hint: "failCutOffHint", retryHelps: false },
  no_audio: { title: "failNoAudio", hint: "failNoAudioHint", retryHelps: false },
  bad_format: { title: "failBadFormat", hint: "failBadFormatHint", retryHelps: true },
  too_long: { title: "failTooLong", hint: "failTooLongHint", retryHelps: true },
  vendor_timeout: { title: "failTimeout", hint: "failTimeoutHint", retryHelps: true },
  summary: { title: "failSummary", hint: "failSummaryHint", retryHelps: true },
  internal: { title: "failInternal", hint: "failInternalHint", retryHelps: true },
};

const failureOf = (kind: unknown): FailureKind | undefined =>
  typeof kind === "string" && Object.hasOwn(FAILURES, kind) ? FAILURES[kind] : undefined;

/** A failure's title and hint, or null for a kind without words. */
export function failureWords(kind: unknown, transcriptBeside = false): { title: string; hint: string } | null {
  const failure = failureOf(kind);
  if (!failure) return null;
  const hint = kind === "summary" && transcriptBeside ? "failSummaryAside" : failure.hint;
  return { title: t(failure.title), hint: t(hint) };
}

/** True for the kinds where trying again cannot help. */
export function failureIsFinal(kind: unknown): boolean {
  return failureOf(kind)?.retryHelps === false;
}

/** A meeting as these words read it. */
export interface MeetingFacts {
  status?: unknown;
  lost?: unknown;
  failureKind?: unknown;
  retryable?: unknown;
  transcript?: unknown;
  fragment?: unknown;
  durationSec?: unknown;
  wallClockSec?: unknown;
  gaps?: unknown;
}

function hasTranscript(meeting: MeetingFacts): boolean {
  const transcript = meeting.transcript;
  if (typeof transcript === "string") return transcript.trim() !== "";
  const segments = (transcript as { segments?: unknown } | null | undefined)?.segments;
  return Array.isArray(segments) && segments.length > 0;
}

/** The failure a meeting shows: a written transcript turns any kind into the summary's failure. */
export function effectiveFailure(kind: unknown, meeting: MeetingFacts): unknown {
  if (hasTranscript(meeting) && meeting.retryable !== false) return "summary";
  if (kind === "summary") return "internal";
  return kind;
}

/** How much of the meeting's clock the audio covers, to 4 decimals; null when either figure is missing. */
export function coverage(meeting: MeetingFacts): number | null {
  const file = meeting.durationSec;
  const clock = meeting.wallClockSec;
  if (typeof file !== "number" || typeof clock !== "number" || !Number.isFinite(file) || !Number.isFinite(clock) || clock <= 0) return null;
  return Math.round((file / clock) * 10_000) / 10_000;
}

/** A fragment, or a recording whose audio falls short of its clock; brief gaps alone do not count. */
export function cutShort(meeting: MeetingFacts): boolean {
  if (typeof meeting.fragment === "string" && meeting.fragment !== "") return true;
  const ratio = coverage(meeting);
  if (ratio === null || ratio >= 0.98) return false;
  return (meeting.gaps as { brief?: unknown } | null | undefined)?.brief !== true;
}

export interface Reach {
  sent: number;
  total?: number;
}

/** The working word of an upload still on its way. */
export function uploadWord(state: UploadState, reach?: Reach | null): string {
  return state === "uploading" || (reach?.sent ?? 0) > 0 ? t("uploadingAudio") : t("uploadWaiting");
}

export interface Said {
  key: StringKey;
  word: string;
  /** Drawn in the style of something that will not come back. */
  gone: boolean;
}

export interface StateWords {
  /** A working word (drawn with the working dots), or null. */
  wait: string | null;
  said: Said | null;
}

const said = (key: StringKey, gone = false): Said => ({ key, word: t(key), gone });

export function meetingStateWords(upload: UploadState | null | undefined, meeting: MeetingFacts, reach?: Reach | null): StateWords {
  let wait: string | null = null;
  let words: Said | null = null;
  if (upload === "noaudio") words = said("uploadNoAudio", true);
  else if (upload === "refused") words = said("uploadRefused");
  else if (upload) wait = uploadWord(upload, reach);
  else if (meeting.lost === true) words = said("lost", true);
  else if (meeting.status === "walled") words = said("walled");
  else if (meeting.status === "failed") words = failureIsFinal(meeting.failureKind) ? said("failedLost", true) : said("failed");
  else if (typeof meeting.status === "string" && meeting.status !== "done") wait = meetingStatusLabel(meeting.status);
  if (!words?.gone && cutShort(meeting)) words = said("truncated", true);
  return { wait, said: words };
}
