// Meeting files: the queue that sends them, the add control, the meeting screen's files strip
// with its file view and photo marks, and the files row of the recording screens. Each builder
// takes what it needs as options and answers {node, …, stop()}; the page's own services stand
// behind them unless a test hands in its own surroundings.

import { fillMeetingPart, type MeetingAttachments } from "../meeting/parts";
import { fillStartSlot, slots } from "../slots";
import { addControl } from "./add";
import { attachmentQueue, pageFilesSurroundings, type FilesSurroundings } from "./around";
import type { ServerAttachment } from "./files";
import { filesRow } from "./row";
import { filesStrip } from "./strip";

export * from "./files";
export * from "./queue";
export { attachmentQueue, filePath, filesPath, pageFilesSurroundings, type FilesQueue, type FilesSurroundings } from "./around";
export { openFileViewer, DOWNLOAD_KEEP_MS, type FileViewer, type ViewerOptions } from "./viewer";
export { paragraphFor } from "./strip";
export { REMOVE_AFTER_MS, SENDING_RECHECK_MS, HELD_FILE_LEFT } from "./row";

// ---- the meeting screen's files strip ----

/** A paragraph of the rendered transcript and the second it starts at. */
export interface TranscriptParagraph {
  node: Element;
  startSec: number;
}

export interface FilesStripOptions {
  meetingId: string;
  /** Loads the meeting again; the screen then hands the new detail to `show`. */
  reload(): Promise<unknown> | unknown;
  /** Whether the user may edit the meeting: the file view then offers "Remove". */
  mayEdit(): boolean;
}

export interface FilesStrip {
  /** The strip; hidden while it has no tile and no message. */
  node: HTMLElement;
  /** Takes the meeting's detail after each load (its `attachments` are drawn). */
  show(meeting: unknown): void;
  /** The meeting's files on the server as last shown: the add control's limits read them. */
  held(): ServerAttachment[];
  /** A message in the strip ("" clears it); hand it to the add control as its `say`. */
  say(text: string, bad?: boolean): void;
  /** Puts a "Photo" mark after the paragraph each timed file belongs to; marks placed before go. */
  placeMarks(paragraphs: readonly TranscriptParagraph[]): void;
  /** Closes an open file view and releases the thumbnails' addresses. */
  stop(): void;
}

/** The meeting screen's strip of files; its start also drains the queue. */
export function createFilesStrip(options: FilesStripOptions, around: FilesSurroundings = pageFilesSurroundings()): FilesStrip {
  return filesStrip(options, around);
}

// ---- the add control ----

export interface AddControlOptions {
  /** The recording the file goes to: the meeting's id, or a day key on the all-day screen. */
  recordingId(): string;
  /** The meeting's files on the server now; the limits are checked against them. */
  held(): readonly Pick<ServerAttachment, "bytes">[];
  /** Shows a limit's text or the failure where the screen speaks. */
  say(text: string, bad: boolean): void;
  /** After a file was handed to the queue (sent, or waiting): the meeting reloads. */
  added(): void;
}

export interface AddControl {
  /** The button "Add a photo or a file"; null when the platform can add nothing (show nothing then). */
  node: HTMLButtonElement | null;
  /** What pressing the button does; the meeting's more menu offers the same. */
  open(): Promise<void>;
  stop(): void;
}

/** The control that adds a file from this computer to an open meeting. */
export function createAddControl(options: AddControlOptions, around: FilesSurroundings = pageFilesSurroundings()): AddControl {
  return addControl(options, around);
}

// ---- the files row of the recording screens ----

export interface FilesRowOptions {
  /** The recording's id: the row's id, or a day key on the all-day screen. */
  meetingId(): string;
  /** The screen's state line. */
  say(text: string, bad: boolean): void;
  /** Told whenever the row starts or stops having files to show. */
  shown(hasFiles: boolean): void;
}

export interface FilesRow {
  /** The row ("notes-files"), hidden without files. */
  node: HTMLElement;
  /** The recording's files on the server, as last loaded. */
  held(): ServerAttachment[];
  reload(): Promise<void>;
  hasFiles(): boolean;
  /** Stops following the queue and the network; a removal already asked for still runs. */
  stop(): void;
}

/** The row of a recording's files under the notes of a recording screen. */
export function createFilesRow(options: FilesRowOptions, around: FilesSurroundings = pageFilesSurroundings()): FilesRow {
  return filesRow(options, around);
}

/** What a recording screen's notes tools hold: the add control beside the files row. */
export interface RecordFilesTools {
  node: HTMLElement;
  hasFiles(): boolean;
  /** `run` is called whenever the row starts or stops having files. */
  onChange(run: () => void): void;
  stop(): void;
}

/** The add control and the files row of a recording screen, for its notes tools. */
export function recordFilesTools(
  given: { meetingId(): string; say(text: string, bad?: boolean): void },
  around: FilesSurroundings = pageFilesSurroundings(),
): RecordFilesTools {
  const changes: (() => void)[] = [];
  const say = (text: string, bad: boolean) => given.say(text, bad);
  const row = filesRow({ meetingId: given.meetingId, say, shown: () => changes.forEach((run) => run()) }, around);
  const add = addControl({ recordingId: given.meetingId, held: () => row.held(), say, added: () => void row.reload() }, around);
  const node = around.document.createElement("div");
  node.className = "files-tools";
  if (add.node) node.append(add.node);
  node.append(row.node);
  return {
    node,
    hasFiles: () => row.hasFiles(),
    onChange: (run) => void changes.push(run),
    stop() {
      add.stop();
      row.stop();
    },
  };
}

// ---- the meeting screen's part ----

/** The meeting screen's files: the strip, and the add control that speaks in it and checks its files. */
export function meetingFiles(around: FilesSurroundings = pageFilesSurroundings()): MeetingAttachments {
  let lastStrip: FilesStrip | null = null;
  return {
    strip(meeting, context) {
      const made = filesStrip({ meetingId: meeting.id, reload: () => context.reload(), mayEdit: () => context.mayEdit }, around);
      lastStrip = made;
      made.show(meeting);
      return {
        node: made.node,
        show: (detail) => made.show(detail),
        // The transcript's paragraphs carry the second they start at.
        marks: (transcript) =>
          made.placeMarks(
            [...transcript.querySelectorAll<HTMLElement>(".seg")]
              .map((node) => ({ node, startSec: Number(node.dataset.at) }))
              .filter((paragraph) => Number.isFinite(paragraph.startSec)),
          ),
        stop: () => made.stop(),
      };
    },
    addControl(meeting, context) {
      const strip = lastStrip;
      const made = addControl(
        { recordingId: () => meeting.id, held: () => strip?.held() ?? [], say: (text, bad) => strip?.say(text, bad), added: () => context.reload() },
        around,
      );
      if (!made.node) {
        made.stop();
        return null;
      }
      return { node: made.node, open: () => void made.open(), stop: () => made.stop() };
    },
  };
}

// ---- the page ----

/** Drains the queue now, and from then on whenever the page becomes visible or comes online. */
export const startDraining = (): void => attachmentQueue.startDraining();

let installed = false;

/** The meeting screen's files; the meetings list being shown drains the queue. */
export function installAttachments(): void {
  if (installed) return;
  installed = true;
  fillMeetingPart("attachments", meetingFiles());
  const listBefore = slots.listOpened;
  fillStartSlot("listOpened", () => {
    listBefore();
    startDraining();
  });
}
