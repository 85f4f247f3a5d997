// What other features build into the meeting screen: the sharing controls in the bar's share
// slot, the meeting's files (the strip with its viewer and photo marks, and the add control), and
// the summary's follow-up cards after the summary. Each is absent until its feature hands it in;
// the screen then draws nothing in its place.

import type { FieldState } from "../kit/index";

/** The meeting as the parts read it: the server's record, fields as the server names them. */
export interface MeetingRecord {
  id: string;
  status?: unknown;
  title?: unknown;
  startedAt?: unknown;
  durationSec?: unknown;
  wallClockSec?: unknown;
  mine?: unknown;
  locked?: unknown;
  lost?: unknown;
  summary?: unknown;
  transcript?: unknown;
  notes?: unknown;
  speakers?: unknown;
  audioUrl?: unknown;
  audioBytes?: unknown;
  [field: string]: unknown;
}

// ---- sharing ----

/** What the screen hands the sharing controls. */
export interface ShareContext {
  /** The user may change who sees the meeting. */
  mayEdit: boolean;
  /** The screen's typed fields; a change of `link` or `visibility` goes through them, so a load does not undo it. */
  fields: FieldState;
  /** A share action created or changed the link: the screen watches the meeting for a while. */
  linkChanged(): void;
  /** Shows (or, with null, removes) the banner of a link that was just created. */
  banner(node: Node | null): void;
  /** Loads the meeting again. */
  reload(): void;
}

/** The sharing controls, in the bar's share slot. */
export interface ShareControls {
  node: HTMLElement;
  /** Presses the share button (the screen opened with the instruction to share). */
  press(): void;
  /** A newer version of the meeting arrived. */
  update(meeting: MeetingRecord): void;
  /** The screen goes: open sheets close. */
  stop(): void;
}

export type ShareMaker = (meeting: MeetingRecord, context: ShareContext) => ShareControls | null;

// ---- files ----

export interface FilesContext {
  mayEdit: boolean;
  /** Loads the meeting again (a file was added, sent or removed). */
  reload(): void;
}

/** The files strip: queued files first, then the meeting's attachments; hidden when it holds nothing. */
export interface FilesStrip {
  node: HTMLElement;
  /** A newer version of the meeting arrived. */
  show(detail: MeetingRecord): void;
  /** Places the photo marks after the transcript's paragraphs. */
  marks(transcript: Element, detail: MeetingRecord): void;
  stop(): void;
}

/** The control that adds a file; `open` starts it as the control does (the more menu offers it too). */
export interface AddControl {
  node: HTMLElement;
  open?(): void;
  stop(): void;
}

export interface MeetingAttachments {
  strip(meeting: MeetingRecord, context: FilesContext): FilesStrip;
  /** Null when this build cannot add files. */
  addControl(meeting: MeetingRecord, context: FilesContext): AddControl | null;
}

// ---- the summary's follow-ups ----

/** The follow-up cards after the summary, in this order. */
export const SUMMARY_CARDS = ["promises", "mail", "hook"] as const;
export type SummaryCardName = (typeof SUMMARY_CARDS)[number];

/** A follow-up card: drawn into its container each time the summary tab is drawn. */
export interface SummaryCard {
  /** `allowed` is true for the user's own meeting that the user may edit; `redraw` draws the tab again. */
  draw(container: HTMLElement, meeting: MeetingRecord, allowed: boolean, redraw: () => void): void;
  /** The screen closes: the card's sheets close and its state resets. */
  close?(): void;
}

// ---- the parts in place ----

export interface MeetingParts {
  share: ShareMaker | null;
  attachments: MeetingAttachments | null;
}

const parts: MeetingParts = { share: null, attachments: null };
const cards = new Map<SummaryCardName, SummaryCard>();

/** A feature hands in its part; null takes it out again. */
export function fillMeetingPart<K extends keyof MeetingParts>(name: K, part: MeetingParts[K]): void {
  parts[name] = part;
}

export function meetingParts(): Readonly<MeetingParts> {
  return parts;
}

/** A follow-up card registers under its name; the summary tab draws them in the order of `SUMMARY_CARDS`. */
export function registerSummaryCard(name: SummaryCardName, card: SummaryCard | null): void {
  if (card) cards.set(name, card);
  else cards.delete(name);
}

/** The registered follow-up cards, in their order. */
export function summaryCards(): SummaryCard[] {
  return SUMMARY_CARDS.map((name) => cards.get(name)).filter((c): c is SummaryCard => c !== undefined);
}
