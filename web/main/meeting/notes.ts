// Notes after the stop: the field on a finished meeting that stays editable, whose edits are kept
// on this device (`vesk.notes.edits`) until the server has them. Saves of one meeting go out one
// after another; an edit is only ever sent for the account that made it.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { mergeTimeline, type TimelineLine } from "../queue/notes";
import type { Timers } from "../shared/timers";

type Json = Record<string, unknown>;
type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export const EDITS_KEY = "vesk.notes.edits";
export const SAVE_AFTER_MS = 1_500;
export const FLUSH_AFTER_LOAD_MS = 5_000;

export interface PendingEdit {
  id: string;
  text: string;
  lines: TimelineLine[];
  at: number;
  user?: string;
}

export type SaveOutcome = "saved" | "none" | "kept" | "dropped";

export interface PendingSurroundings {
  storage(): Store | null;
  now(): number;
  currentUser(): string | null;
  /** PATCH of the meeting's notes. */
  send(id: string, text: string, lines: readonly TimelineLine[]): Promise<unknown>;
  status(error: unknown): number | null;
  reportFailure(kind: string, error: unknown, properties: Record<string, unknown>): void;
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

function readLine(value: unknown): TimelineLine | null {
  if (!isObject(value) || typeof value.text !== "string") return null;
  return { at: typeof value.at === "number" && Number.isFinite(value.at) ? value.at : null, text: value.text };
}

function readEdit(value: unknown): PendingEdit | null {
  if (!isObject(value) || typeof value.id !== "string" || typeof value.text !== "string") return null;
  const edit: PendingEdit = {
    id: value.id,
    text: value.text,
    lines: (Array.isArray(value.lines) ? value.lines : []).map(readLine).filter((l): l is TimelineLine => l !== null),
    at: typeof value.at === "number" && Number.isFinite(value.at) ? value.at : 0,
  };
  if (typeof value.user === "string" && value.user !== "") edit.user = value.user;
  return edit;
}

/** The lines of notes: the timeline when it spells the text, else the text's lines without times. */
export function linesOf(notes: string, timeline: unknown): TimelineLine[] {
  const given = (Array.isArray(timeline) ? timeline : []).map(readLine);
  if (given.length > 0 && given.every((l) => l !== null) && (given as TimelineLine[]).map((l) => l.text).join("\n") === notes) {
    return given as TimelineLine[];
  }
  return notes.split("\n").map((text) => ({ at: null, text }));
}

/** The edits waiting for the server, kept in local storage and, for each meeting, in memory. */
export class PendingNotes {
  private readonly memory = new Map<string, PendingEdit>();
  private readonly running = new Map<string, Promise<unknown>>();
  private readonly listeners = new Set<(id: string, text: string) => void>();

  constructor(private readonly around: PendingSurroundings) {}

  /** The stored edits; unreadable storage counts as none. */
  stored(): PendingEdit[] {
    try {
      const raw = this.around.storage()?.getItem(EDITS_KEY);
      if (!raw) return [];
      const list: unknown = JSON.parse(raw);
      return Array.isArray(list) ? list.map(readEdit).filter((e): e is PendingEdit => e !== null) : [];
    } catch {
      return [];
    }
  }

  private write(edits: PendingEdit[]): void {
    try {
      const storage = this.around.storage();
      if (!storage) return;
      if (edits.length === 0) storage.removeItem(EDITS_KEY);
      else storage.setItem(EDITS_KEY, JSON.stringify(edits));
    } catch (error) {
      this.around.reportFailure("notes_edit_store", error, { rows: edits.length });
    }
  }

  /** Keeps the newest edit of a meeting, in memory and in storage. */
  record(id: string, text: string, lines: readonly TimelineLine[]): void {
    const edit: PendingEdit = { id, text, lines: lines.map((l) => ({ ...l })), at: this.around.now() };
    const user = this.around.currentUser();
    if (user) edit.user = user;
    this.memory.set(id, edit);
    this.write([...this.stored().filter((e) => e.id !== id), edit]);
  }

  /** The meeting's edit still to send: the stored one, else the one in memory. */
  edit(id: string): PendingEdit | null {
    return this.stored().find((e) => e.id === id) ?? this.memory.get(id) ?? null;
  }

  /** Forgets the meeting's edit when it still holds `text` (any text when none is given). */
  drop(id: string, text?: string): void {
    const same = (e: PendingEdit | undefined) => e !== undefined && (text === undefined || e.text === text);
    if (same(this.memory.get(id))) this.memory.delete(id);
    const stored = this.stored();
    const left = stored.filter((e) => !(e.id === id && same(e)));
    if (left.length !== stored.length) this.write(left);
  }

  /** Hears each edit the server took: every open editor is told. */
  onSaved(listener: (id: string, text: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Sends the meeting's edit after any save of that meeting still running. */
  save(id: string): Promise<SaveOutcome> {
    const before = this.running.get(id) ?? Promise.resolve();
    const run = before.then(() => this.saveNow(id));
    const tail = run.then(
      () => {},
      () => {},
    );
    this.running.set(id, tail);
    void tail.then(() => {
      if (this.running.get(id) === tail) this.running.delete(id);
    });
    return run;
  }

  /** Sends every stored edit, each meeting's in its own order. */
  async flush(): Promise<void> {
    const ids = new Set([...this.stored().map((e) => e.id), ...this.memory.keys()]);
    await Promise.all([...ids].map((id) => this.save(id)));
  }

  private async saveNow(id: string): Promise<SaveOutcome> {
    const edit = this.edit(id);
    if (!edit) return "none";
    // An edit made under another account waits until that account is signed in again.
    if (edit.user !== undefined && edit.user !== this.around.currentUser()) return "none";
    try {
      await this.around.send(id, edit.text, edit.lines);
    } catch (error) {
      const status = this.around.status(error);
      if (status === 404 || status === 410) {
        this.drop(id);
        return "dropped";
      }
      this.around.reportFailure("notes_edit_save", error, { chars: edit.text.length });
      return "kept";
    }
    this.drop(id, edit.text);
    for (const listener of [...this.listeners]) listener(id, edit.text);
    return "saved";
  }
}

/** Sends the pending edits when the browser is back online, the page shows again, and soon after the page loaded. */
export function installNotesFlush(pending: PendingNotes, win: Window, timers: Pick<Timers, "setTimeout">): void {
  const flush = (): void => void pending.flush();
  win.addEventListener("online", flush);
  win.document.addEventListener("visibilitychange", () => {
    if (win.document.visibilityState === "visible") flush();
  });
  const later = (): void => void timers.setTimeout(flush, FLUSH_AFTER_LOAD_MS);
  if (win.document.readyState === "complete") later();
  else win.addEventListener("load", later, { once: true });
}

// ---- the editor ----

export interface NotesMeeting {
  id: string;
  notes?: unknown;
  notesTimeline?: unknown;
  mine?: unknown;
  lost?: unknown;
  status?: unknown;
  locked?: unknown;
  startedAt?: unknown;
  wallClockSec?: unknown;
  durationSec?: unknown;
}

/** Whether the notes may be edited after the stop; `heldHere` when this device still holds an upload or notes for it. */
export function notesEditable(meeting: NotesMeeting, heldHere: boolean): boolean {
  return meeting.mine !== false && meeting.lost !== true && meeting.status !== "recording" && meeting.status !== "created" && !heldHere;
}

/** Whole minutes since the recording ended (not below 0), or null when its end is unknown. */
export function minutesSinceStop(meeting: NotesMeeting, now: number): number | null {
  const start = typeof meeting.startedAt === "string" ? Date.parse(meeting.startedAt) : Number.NaN;
  const length = typeof meeting.wallClockSec === "number" ? meeting.wallClockSec : meeting.durationSec;
  if (!Number.isFinite(start) || typeof length !== "number" || !Number.isFinite(length)) return null;
  return Math.max(0, Math.round((now - start - length * 1000) / 60_000));
}

export interface EditorSurroundings {
  pending: PendingNotes;
  timers: Timers;
  editable(meeting: NotesMeeting): boolean;
  /** The line shown under the field while the summary is rewritten. */
  rewritingLine(meeting: NotesMeeting): Node | null;
  track(event: string, properties: Record<string, unknown>): void;
  document: Document;
}

export interface NotesEditor {
  draw(meeting: NotesMeeting): HTMLElement | null;
  /** The editor stays as it is: it is this meeting's, sits in the container, and has the focus or unsaved text. */
  holds(meeting: NotesMeeting, container: Element): boolean;
  stop(): void;
}

export function notesEditor(around: EditorSurroundings): NotesEditor {
  let node: HTMLElement | null = null;
  let field: HTMLTextAreaElement | null = null;
  let under: HTMLElement | null = null;
  let meeting: NotesMeeting | null = null;
  let lines: TimelineLine[] = [];
  let saved = "";
  let timer: unknown = null;
  const stopSaved = around.pending.onSaved((id, text) => {
    if (meeting?.id === id) saved = text;
  });

  const unsaved = (): boolean => field !== null && field.value !== saved;
  const focused = (): boolean => field !== null && around.document.activeElement === field;
  const cancel = (): void => {
    if (timer !== null) around.timers.clearTimeout(timer);
    timer = null;
  };
  const later = (): void => {
    cancel();
    timer = around.timers.setTimeout(() => {
      timer = null;
      save();
    }, SAVE_AFTER_MS);
  };

  function save(): void {
    if (!meeting || !field) return;
    const of = meeting;
    const before = saved;
    const text = field.value;
    void around.pending.save(of.id).then((outcome) => {
      if (outcome !== "saved") return;
      around.track("notes_edited_after_stop", {
        chars_added: text.length - before.length,
        chars: text.length,
        minutes_since_stop: minutesSinceStop(of, around.timers.now()),
        locked: of.locked === true,
        status: typeof of.status === "string" ? of.status : null,
      });
    });
  }

  function build(fresh: NotesMeeting): HTMLElement {
    const notes = typeof fresh.notes === "string" ? fresh.notes : "";
    const box = el("div", "notes-after");
    const area = box.appendChild(el("textarea", "notes-after-field"));
    area.placeholder = t("notesAfterPlaceholder");
    area.setAttribute("aria-label", t("notes"));
    area.rows = 8;
    saved = notes;
    lines = linesOf(notes, fresh.notesTimeline);
    area.value = notes;
    const edit = around.pending.edit(fresh.id);
    if (edit && edit.text !== notes) {
      area.value = edit.text;
      lines = edit.lines.length > 0 ? edit.lines : linesOf(edit.text, null);
      later();
    }
    area.addEventListener("input", () => {
      lines = mergeTimeline(lines, area.value, null);
      around.pending.record(fresh.id, area.value, lines);
      later();
    });
    area.addEventListener("blur", () => {
      if (area.value === saved) return;
      cancel();
      save();
    });
    under = box.appendChild(el("div", "notes-after-under"));
    field = area;
    return box;
  }

  return {
    draw(fresh) {
      if (!around.editable(fresh)) return null;
      if (!node || !field || meeting?.id !== fresh.id) {
        cancel();
        node = build(fresh);
      } else if (!focused() && !unsaved()) {
        const notes = typeof fresh.notes === "string" ? fresh.notes : "";
        if (notes !== field.value) {
          field.value = notes;
          lines = linesOf(notes, fresh.notesTimeline);
        }
        saved = notes;
      }
      meeting = fresh;
      under?.replaceChildren(...[around.rewritingLine(fresh)].filter((n): n is Node => n !== null));
      return node;
    },
    holds(fresh, container) {
      return node !== null && meeting?.id === fresh.id && container.contains(node) && around.editable(fresh) && (focused() || unsaved());
    },
    stop() {
      // An edit still waiting for its timer goes now: leaving the screen keeps nothing back.
      if (timer !== null) {
        cancel();
        save();
      }
      stopSaved();
    },
  };
}
