// Which speakers of a meeting its chips show, in which order, and where the name picker's list
// goes: pure functions of the transcript, the names and the field's place in the window.

import { interpolate, t } from "../../core/index";
import { normaliseName, searchPeople, type Person } from "./people";

export interface Speaker {
  label: string;
  name: string;
  source?: string;
  tentative?: boolean;
}

// A transcript line begins with its speaker's label and a colon.
const LINE_LABEL = /^\s*([\p{L}\p{N}_-]{1,40}):/u;
const LABEL_NUMBER = /(\d+)$/;

const numberOf = (label: string): number | null => {
  const m = LABEL_NUMBER.exec(label);
  return m?.[1] !== undefined ? Number(m[1]) : null;
};

/** By the label's number (labels without one last), then by text. */
export function compareLabels(a: string, b: string): number {
  const na = numberOf(a);
  const nb = numberOf(b);
  if (na !== null && nb !== null && na !== nb) return na - nb;
  if (na === null && nb !== null) return 1;
  if (na !== null && nb === null) return -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The words spoken per label: every line from a label's line up to the next label's. */
export function wordsPerLabel(transcript: string): Map<string, number> {
  const words = new Map<string, number>();
  let current: string | null = null;
  for (const line of transcript.split("\n")) {
    const m = LINE_LABEL.exec(line);
    let rest = line;
    if (m?.[1] !== undefined) {
      current = m[1];
      rest = line.slice(m[0].length);
      if (!words.has(current)) words.set(current, 0);
    }
    if (current === null) continue;
    const n = rest.split(/\s+/u).filter((w) => w !== "").length;
    words.set(current, (words.get(current) ?? 0) + n);
  }
  return words;
}

const named = (speakers: readonly Speaker[]): Set<string> =>
  new Set(speakers.filter((s) => typeof s.name === "string" && s.name.trim() !== "").map((s) => s.label));

/** The labels that start a transcript line, with every named one, sorted. */
export function speakerLabels(transcript: string, speakers: readonly Speaker[]): string[] {
  const labels = new Set([...wordsPerLabel(transcript).keys(), ...named(speakers)]);
  return [...labels].sort(compareLabels);
}

export const SHOWN_WORDS_MIN = 10;

/** All labels for a reader; for an editor the named ones, then the unnamed with 10 words or more. */
export function shownLabels(transcript: string, speakers: readonly Speaker[], canEdit: boolean): string[] {
  const labels = speakerLabels(transcript, speakers);
  if (!canEdit) return labels;
  const names = named(speakers);
  const words = wordsPerLabel(transcript);
  const shown = [...labels.filter((l) => names.has(l)), ...labels.filter((l) => !names.has(l) && (words.get(l) ?? 0) >= SHOWN_WORDS_MIN)];
  return shown.length ? shown : labels;
}

/** Keeps the order of what was shown while the meeting and the editing right stay; new labels go last. */
export function stableOrder(): (key: string, labels: readonly string[]) => string[] {
  let was: { key: string; order: string[] } | null = null;
  return (key, labels) => {
    if (was?.key !== key) {
      was = { key, order: [...labels] };
      return [...labels];
    }
    const now = new Set(labels);
    const order = [...was.order.filter((l) => now.has(l)), ...labels.filter((l) => !was!.order.includes(l))];
    was = { key, order };
    return [...order];
  };
}

/** "Ana, Ben, Cy and 2 more": the distinct names (first 3), the rest and the unnamed voices counted. */
export function speakerSummary(meeting: { transcript?: unknown; speakers?: unknown }): string {
  const speakers = Array.isArray(meeting.speakers) ? (meeting.speakers as Speaker[]) : [];
  const names: string[] = [];
  for (const s of speakers) {
    const name = typeof s?.name === "string" ? s.name.trim() : "";
    if (name && !names.includes(name)) names.push(name);
  }
  const labelled = new Set(speakers.map((s) => s?.label));
  const transcript = typeof meeting.transcript === "string" ? meeting.transcript : "";
  const voices = [...wordsPerLabel(transcript).keys()].filter((l) => !labelled.has(l)).length;
  const more = Math.max(0, names.length - 3) + voices;
  const shown = names.slice(0, 3).join(", ");
  if (!more) return shown;
  const rest = interpolate(t("andMore"), { n: String(more) });
  return shown ? `${shown} ${rest}` : rest;
}

// ---- the picker's candidates ----

export type Candidate =
  | { kind: "person"; person: Person; invitee: boolean }
  | { kind: "new"; name: string }
  | { kind: "yes" | "not"; name: string };

/** Invitees first (as the roster's person of that name, or a new entry), then the rest of the roster. */
export function candidatePeople(invitees: readonly string[], people: readonly Person[]): { person: Person; invitee: boolean }[] {
  const out: { person: Person; invitee: boolean }[] = [];
  const used = new Set<string>();
  for (const invitee of invitees) {
    const key = normaliseName(invitee);
    if (!key || out.some((c) => normaliseName(c.person.name) === key)) continue;
    const known = people.find((p) => normaliseName(p.name) === key);
    if (known) used.add(known.id);
    out.push({ person: known ?? { id: "", name: invitee.trim(), meetings: 0, last_at: null, relationship: "", email: "" }, invitee: true });
  }
  for (const person of people) if (!used.has(person.id)) out.push({ person, invitee: false });
  return out;
}

/** The picker's rows for the typed text. */
export function pickerRows(typed: string, candidates: readonly { person: Person; invitee: boolean }[], tentative: string | null): Candidate[] {
  const rows: Candidate[] = [];
  const text = typed.trim();
  if (tentative && text !== "" && normaliseName(tentative) === normaliseName(text)) {
    rows.push({ kind: "yes", name: tentative }, { kind: "not", name: tentative });
  }
  const found = text === "" ? candidates.slice(0, 8) : searchPeople(candidates.map((c) => ({ ...c, name: c.person.name })), text);
  for (const c of found) rows.push({ kind: "person", person: c.person, invitee: c.invitee });
  if (text !== "" && !candidates.some((c) => normaliseName(c.person.name) === normaliseName(text))) rows.push({ kind: "new", name: text.slice(0, 60) });
  return rows;
}

// ---- where the picker's list goes ----

export interface Box {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface Placement {
  below: boolean;
  maxHeight: number;
  width: number;
  left: number;
  /** The list's top edge when below, its bottom edge (from the window's top) when above. */
  edge: number;
}

const KEEP_FREE = 12;
const EDGE = 8;

/** The list's place: the larger free side (12 px kept free), 96–264 px high, 220–280 px wide or the field's width. */
export function placeList(field: Box, window: { width: number; height: number }): Placement {
  const roomBelow = window.height - field.bottom - KEEP_FREE;
  const roomAbove = field.top - KEEP_FREE;
  const maxHeight = Math.min(264, Math.max(96, Math.max(roomBelow, roomAbove)));
  const width = Math.min(Math.max(220, Math.min(280, field.width)), Math.max(0, window.width - 2 * EDGE));
  const left = Math.max(EDGE, Math.min(field.left, window.width - EDGE - width));
  const below = roomBelow >= maxHeight || roomBelow >= roomAbove;
  return { below, maxHeight, width, left, edge: below ? field.bottom : field.top };
}
