// Bringing an outside audio or video file in as a meeting: the platform's importer picks it
// (a video's sound track is written out by the back end first), the page creates the meeting,
// the platform uploads the file under it, and the outcome is told to the list. A file the
// server already holds answers with the meeting it belongs to; that meeting then shows the
// duplicate note once.

import { t, type StringKey } from "../core/index";
import { el } from "../trigger-key/dom";
import { icon } from "../trigger-key/elements";
import { flush as pageFlush, track as pageTrack, type Properties } from "./analytics";
import { newId as pageNewId } from "./api";
import { createRecording } from "./endpoints";
import { platform } from "./platform/index";
import type { PickedAudio } from "./platform/desktop";
import type { RecordingFacts } from "./platform/facts";
import { failureText, reportFailure as pageReport } from "./reports";
import { pageStorage } from "./storage";

export const NO_IMPORTER = "this build cannot import files";
export const DUPLICATE_KEY = "vesk.duplicateOf";
/** The failures the list words by their code; anything else is "importFailed". */
const MESSAGES: Readonly<Record<string, StringKey>> = {
  empty: "importEmpty",
  badtype: "importBadType",
  nosound: "importNoSound",
};
const EXT_CAP = 8;

export interface Importer {
  pick(): Promise<PickedAudio | null>;
  discard(item: { audio: string }): Promise<unknown>;
}

/** What an imported file's upload carries: the recording facts an import can know. */
export interface ImportFacts {
  audio: string;
  fileDurationSec: unknown;
  wallClockSec: null;
  pausedSec: 0;
  pauses: 0;
  lostSec: 0;
  interruptions: 0;
  mime: string;
  client: Record<string, unknown>;
}

export interface ImportSurroundings {
  /** The platform's importer, or null when this build has none. */
  importer(): Importer | null;
  upload(recordingId: string, facts: ImportFacts): Promise<unknown>;
  createMeeting(meeting: { id: string; startedAt: string; notes: string; origin: string; sourceName: string }): Promise<unknown>;
  newId(): string;
  now(): number;
  surface(): string;
  build(): string;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  /** Sends the pending usage events now. */
  flush(): Promise<void>;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
}

const pageSurroundings: ImportSurroundings = {
  importer: () => (platform() as { importer?: Importer }).importer ?? null,
  // The adapter reads the audio, the measurements and `client` of the facts; an import has no more.
  upload: (id, facts) => platform().upload(id, facts as unknown as RecordingFacts),
  createMeeting: ({ id, startedAt, notes, origin, sourceName }) => createRecording({ id, startedAt, notes, extra: { origin, sourceName } }),
  newId: pageNewId,
  now: () => Date.now(),
  surface: () => platform().surface,
  build: () => platform().build,
  track: pageTrack,
  reportFailure: pageReport,
  flush: () => pageFlush(),
  storage: pageStorage,
};

const around: ImportSurroundings = { ...pageSurroundings };

export function configureImports(given: Partial<ImportSurroundings>): void {
  Object.assign(around, given);
}

export function resetImports(): void {
  Object.assign(around, pageSurroundings);
  duplicates.clear();
}

export interface Imported {
  id: string;
  bytes: number;
  duplicate?: true;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The string key that words an import's failure; a failure's text is its code. */
export function importMessage(failure: unknown): StringKey {
  return MESSAGES[failureText(failure)] ?? "importFailed";
}

/** A file's extension in lower case, at most 8 characters, empty when it has none. */
export function extensionOf(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
  const dot = base.lastIndexOf(".");
  if (dot <= 0 || dot === base.length - 1) return "";
  return base.slice(dot + 1).toLowerCase().slice(0, EXT_CAP);
}

function flushSoon(): void {
  around.flush().catch(() => {
    // Usage events that could not go now go with the next batch.
  });
}

/**
 * The picker path: null when the user cancelled, else the imported meeting. `onStart` runs
 * once a file was chosen, before the upload begins (the list shows "importing").
 */
export async function pickAndImport(onStart?: () => void): Promise<Imported | null> {
  const importer = around.importer();
  if (!importer) {
    const error = new Error(NO_IMPORTER);
    around.reportFailure("import_pick", error);
    throw error;
  }
  around.track("import_picker_opened");
  let item: PickedAudio | null;
  try {
    item = await importer.pick();
  } catch (error) {
    const code = failureText(error);
    if (code in MESSAGES) around.track("import_refused", { code });
    else around.reportFailure("import_pick", error);
    flushSoon();
    throw error;
  }
  if (item === null) {
    around.track("import_picker_cancelled");
    flushSoon();
    return null;
  }
  if (finite(item.bytes) && item.bytes <= 0) {
    around.track("import_refused", { code: "empty" });
    flushSoon();
    // The picked copy (a video's sound track) is of no use; the user's own file is untouched.
    void importer.discard(item).catch(() => {});
    throw new Error("empty");
  }
  onStart?.();
  try {
    return await importItem(importer, item);
  } finally {
    flushSoon();
  }
}

async function importItem(importer: Importer, item: PickedAudio): Promise<Imported> {
  const began = around.now();
  const bytes = finite(item.bytes) ? item.bytes : 0;
  const measured = finite(item.durationSec);
  const facts = {
    bytes,
    mime: item.mime,
    duration_sec: measured ? Math.round(item.durationSec as number) : null,
    measured,
    ext: extensionOf(item.name),
  };
  try {
    const id = around.newId();
    await around.createMeeting({ id, startedAt: new Date(began).toISOString(), notes: "", origin: "import", sourceName: item.name });
    const answer = await around.upload(id, {
      audio: item.audio,
      fileDurationSec: item.durationSec,
      wallClockSec: null,
      pausedSec: 0,
      pauses: 0,
      lostSec: 0,
      interruptions: 0,
      mime: item.mime,
      client: { origin: "import", surface: around.surface(), build: around.build(), sourceName: item.name, mime: item.mime, bytes, measured },
    });
    const sent = isObject(answer) && finite(answer.bytes) ? answer.bytes : 0;
    const ms = around.now() - began;
    const duplicateOf = isObject(answer) && typeof answer.duplicateOf === "string" && answer.duplicateOf ? answer.duplicateOf : null;
    if (duplicateOf) {
      around.track("import_duplicate", { ...facts, bytes: sent, door: "pick", ms });
      await discard(importer, item);
      return { id: duplicateOf, bytes: sent, duplicate: true };
    }
    around.track("import_succeeded", { ...facts, bytes: sent, ms });
    await discard(importer, item);
    return { id, bytes: sent };
  } catch (error) {
    around.reportFailure("import", error, facts);
    throw error;
  }
}

// The meeting exists on the server by now: a copy that cannot be removed is no failure of the import.
async function discard(importer: Importer, item: PickedAudio): Promise<void> {
  try {
    await importer.discard(item);
  } catch {
    // The back end removes only copies inside its imports folder; a left one costs disk, not data.
  }
}

// ---- the duplicate note ----

const duplicates = new Set<string>();

/** The import answered with an existing meeting: it shows the duplicate note when next opened. */
export function markDuplicate(meetingId: string): void {
  duplicates.add(meetingId);
  try {
    around.storage()?.setItem(DUPLICATE_KEY, JSON.stringify(meetingId));
  } catch {
    // The in-memory mark still shows the note during this run.
  }
}

/** The duplicate note for the meeting, once: the mark is taken off as it is read. */
export function duplicateNote(meetingId: string): HTMLElement | null {
  let stored: unknown = null;
  try {
    const raw = around.storage()?.getItem(DUPLICATE_KEY);
    stored = raw ? (JSON.parse(raw) as unknown) : null;
  } catch {
    stored = null;
  }
  const marked = duplicates.delete(meetingId) || stored === meetingId;
  if (stored === meetingId) {
    try {
      around.storage()?.removeItem(DUPLICATE_KEY);
    } catch {
      // Nothing more to do: the in-memory mark is gone already.
    }
  }
  if (!marked) return null;
  return statusNote("dup-note", "importDuplicate");
}

function statusNote(cls: string, key: StringKey): HTMLElement {
  const note = el("div", `status-note ${cls}`);
  note.setAttribute("role", "status");
  note.append(icon("info", 16), el("span", "", t(key)));
  return note;
}
