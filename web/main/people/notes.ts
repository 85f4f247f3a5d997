// Notes for next time: short notes about a person that reach the briefing before the next
// meeting with them. Added on top, removed with a moment to take it back.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayWord } from "../../trigger-key/times";
import { addNote, notesAbout, removeNote } from "../endpoints";
import { peopleAround as around, hoursSince, isObject, list, text } from "./around";

export const NOTE_MAX = 500;
/** How long "Undo" stays after a note was removed. */
export const UNDO_MS = 8_000;

export interface Note {
  id: string;
  text: string;
  people: { id: string; name: string }[];
  createdAt: string;
}

export function readNote(value: unknown): Note | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "" || typeof value.text !== "string") return null;
  const people = list(value.people)
    .filter(isObject)
    .map((p) => ({ id: text(p.id), name: text(p.name).trim() }))
    .filter((p) => p.id !== "");
  return { id: value.id, text: value.text, people, createdAt: text(value.createdAt) };
}

/** A note's text as it is sent: white space runs as one blank, trimmed. */
export const noteText = (typed: string): string => typed.replace(/\s+/gu, " ").trim();

export interface NotesSection {
  node: HTMLElement;
  /** Shows the notes about `personId`; `hasEmail` picks the hint. */
  show(personId: string, hasEmail: boolean): void;
  stop(): void;
}

export function notesSection(): NotesSection {
  const node = el("section", "person-notes");
  node.append(el("h2", "person-cap", t("personNotesCap")));
  const form = node.appendChild(el("form", "note-form"));
  const field = form.appendChild(el("textarea", "note-field"));
  field.maxLength = NOTE_MAX;
  field.rows = 2;
  field.placeholder = t("personNotePlaceholder");
  field.setAttribute("aria-label", t("personNotePlaceholder"));
  const add = form.appendChild(el("button", "btn go note-add", t("personNoteAdd")));
  add.type = "submit";
  const hint = node.appendChild(el("p", "note-hint"));
  hint.setAttribute("role", "status");
  const undoHolder = node.appendChild(el("div", "note-undo-holder"));
  const rows = node.appendChild(el("ul", "note-list"));

  let personId = "";
  let hasEmail = false;
  let notes: Note[] = [];
  let dead = false;
  // Every add, removal or restore counts a change; a notes read that began before one is stale.
  let changes = 0;
  let reads = 0;
  let adding = false;
  let undoTimer: unknown = null;

  const blank = () => noteText(field.value) === "";
  function redrawAdd(): void {
    add.disabled = adding || blank();
    add.classList.toggle("ghost", blank());
  }
  function sayHint(failed = false): void {
    hint.textContent = failed ? t("personNoteFailed") : t(hasEmail ? "personNoteHint" : "personNoteNoAddress");
    hint.classList.toggle("bad", failed);
  }

  function row(note: Note): HTMLElement {
    const item = el("li", "note-row");
    item.dataset.note = note.id;
    const words = item.appendChild(el("div", "note-words"));
    words.append(el("p", "note-text", note.text));
    const others = note.people.filter((p) => p.id !== personId && p.name !== "").map((p) => p.name);
    const meta = [note.createdAt ? dayWord(note.createdAt) : "", others.length ? interpolate(t("personNoteAlso"), { who: others.join(", ") }) : ""];
    words.append(el("p", "note-meta", meta.filter((s) => s !== "").join(" · ")));
    const remove = item.appendChild(el("button", "icon-btn note-remove", "×"));
    remove.type = "button";
    remove.setAttribute("aria-label", t("personNoteRemove"));
    remove.addEventListener("click", () => void removeOne(note, remove));
    return item;
  }

  const draw = () => {
    if (!dead) rows.replaceChildren(...notes.map(row));
  };

  async function load(): Promise<void> {
    const mine = ++reads;
    const since = changes;
    const forWhom = personId;
    let answer: unknown;
    try {
      answer = await notesAbout(forWhom);
    } catch (error) {
      if (!dead) around.reportFailure("notes_read", error);
      return;
    }
    if (dead || mine !== reads || since !== changes) return;
    notes = list(answer).map(readNote).filter((n): n is Note => n !== null);
    draw();
  }

  // An answer that is no note still saved one: the list is read again to show it.
  function onTop(note: Note | null): void {
    if (!note) {
      void load();
      return;
    }
    notes = [note, ...notes];
    draw();
  }

  async function post(textSent: string, people: string[]): Promise<Note | null> {
    const answer = await addNote(textSent, people);
    return readNote(answer);
  }

  form.addEventListener("submit", (event) => {
    event.preventDefault();
    const sent = noteText(field.value);
    if (sent === "" || adding) return;
    adding = true;
    redrawAdd();
    const shown = notes.length;
    void post(sent, [personId]).then(
      (note) => {
        adding = false;
        if (dead) return;
        changes++;
        field.value = "";
        redrawAdd();
        sayHint();
        around.track("person_note_added", { from: "person", chars: sent.length, open: shown });
        onTop(note);
      },
      (error: unknown) => {
        adding = false;
        around.reportFailure("note_add", error);
        if (dead) return;
        redrawAdd();
        sayHint(true);
      },
    );
  });
  field.addEventListener("input", redrawAdd);

  function clearUndo(): void {
    if (undoTimer !== null) around.timers.clearTimeout(undoTimer);
    undoTimer = null;
    undoHolder.replaceChildren();
  }

  async function removeOne(note: Note, button: HTMLButtonElement): Promise<void> {
    button.disabled = true;
    try {
      await removeNote(note.id);
    } catch (error) {
      around.reportFailure("note_remove", error);
      button.disabled = false;
      return;
    }
    if (dead) return;
    changes++;
    notes = notes.filter((n) => n.id !== note.id);
    draw();
    around.track("person_note_removed", { from: "person", age_h: hoursSince(note.createdAt, around.timers.now()) });
    offerUndo(note);
  }

  function offerUndo(note: Note): void {
    clearUndo();
    const strip = undoHolder.appendChild(el("div", "note-undo"));
    strip.append(el("span", "note-undo-text", t("personNoteGone")));
    const back = strip.appendChild(el("button", "btn note-undo-btn", t("personNoteBack")));
    back.type = "button";
    back.addEventListener("click", () => void restore(note, back));
    undoTimer = around.timers.setTimeout(() => {
      undoTimer = null;
      strip.remove();
    }, UNDO_MS);
  }

  async function restore(note: Note, button: HTMLButtonElement): Promise<void> {
    button.disabled = true;
    const people = note.people.length > 0 ? note.people.map((p) => p.id) : [personId];
    let made: Note | null;
    try {
      made = await post(note.text, people);
    } catch (error) {
      around.reportFailure("note_restore", error);
      button.disabled = false;
      return;
    }
    if (dead) return;
    changes++;
    clearUndo();
    around.track("person_note_restored", { from: "person" });
    onTop(made);
  }

  redrawAdd();
  return {
    node,
    show(id, email) {
      const other = id !== personId;
      personId = id;
      hasEmail = email;
      sayHint();
      if (other) {
        clearUndo();
        notes = [];
        draw();
      }
      void load();
    },
    stop() {
      dead = true;
      clearUndo();
    },
  };
}
