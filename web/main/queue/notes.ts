// Meeting notes typed on this device that still have to reach the server: drafts of recordings
// not yet sent, and notes owed to meetings that exist. Kept in local storage under `vesk.notes`
// as a list in the order the entries were stored.

export const NOTES_KEY = "vesk.notes";

const DAY_MS = 24 * 3600 * 1000;
const AGE_LIMIT_MS = 30 * DAY_MS;
const TRIM_TO = 20;

/** One line of a note's timeline: seconds into the meeting when it was typed, or null. */
export interface TimelineLine {
  at: number | null;
  text: string;
}

export interface NotesEntry {
  id: string;
  at: number;
  text: string;
  lines: TimelineLine[];
  owed?: boolean;
  user?: string;
}

export interface OwedNotes {
  id: string;
  text: string;
  lines: TimelineLine[];
  user?: string;
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/**
 * Merges an edited text into its timeline. The longest common runs of leading and trailing
 * lines keep their entries; each line between gets `at` (null when blank, or when the edit has
 * no time in the meeting, as after the stop). The two runs never
 * overlap, so a shorter text never counts one old line twice.
 */
export function mergeTimeline(old: readonly TimelineLine[], text: string, at: number | null): TimelineLine[] {
  const lines = text.split("\n");
  const shorter = Math.min(lines.length, old.length);
  let lead = 0;
  while (lead < shorter && lines[lead] === old[lead]!.text) lead++;
  let trail = 0;
  while (trail < shorter - lead && lines[lines.length - 1 - trail] === old[old.length - 1 - trail]!.text) trail++;
  const middle = lines
    .slice(lead, lines.length - trail)
    .map((line) => ({ at: line.trim() === "" ? null : at, text: line }));
  return [...old.slice(0, lead).map((l) => ({ ...l })), ...middle, ...old.slice(old.length - trail).map((l) => ({ ...l }))];
}

function isLine(value: unknown): value is TimelineLine {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.text === "string" && (v.at === null || (typeof v.at === "number" && Number.isFinite(v.at)));
}

function readEntry(value: unknown): NotesEntry | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || typeof v.text !== "string") return null;
  const entry: NotesEntry = {
    id: v.id,
    at: typeof v.at === "number" && Number.isFinite(v.at) ? v.at : 0,
    text: v.text,
    lines: Array.isArray(v.lines) ? v.lines.filter(isLine) : [],
  };
  if (v.owed === true) entry.owed = true;
  if (typeof v.user === "string" && v.user) entry.user = v.user;
  return entry;
}

export class NotesStore {
  constructor(
    private readonly storage: () => Store | null,
    private readonly now: () => number = Date.now,
  ) {}

  /** The stored entries; unreadable storage counts as none. */
  entries(): NotesEntry[] {
    try {
      const raw = this.storage()?.getItem(NOTES_KEY);
      if (!raw) return [];
      const list: unknown = JSON.parse(raw);
      if (!Array.isArray(list)) return [];
      return list.map(readEntry).filter((e): e is NotesEntry => e !== null);
    } catch {
      return [];
    }
  }

  private write(entries: NotesEntry[]): void {
    try {
      const storage = this.storage();
      if (!storage) return;
      if (entries.length === 0) storage.removeItem(NOTES_KEY);
      else storage.setItem(NOTES_KEY, JSON.stringify(entries));
    } catch {
      // A note that cannot be kept is lost with the page; the page goes on.
    }
  }

  private replace(entry: NotesEntry): void {
    this.write([...this.entries().filter((e) => e.id !== entry.id), entry]);
  }

  saveDraft(id: string, text: string, lines: readonly TimelineLine[] = [], at: number = this.now()): void {
    if (!id) return;
    if (text === "") {
      this.remove([id]);
      return;
    }
    this.replace({ id, at, text, lines: [...lines] });
  }

  readDraft(id: string): { text: string; timeline: TimelineLine[] } | null {
    const entry = this.entries().find((e) => e.id === id);
    return entry && entry.text !== "" ? { text: entry.text, timeline: entry.lines } : null;
  }

  saveOwed(id: string, text: string, lines: readonly TimelineLine[] = [], user?: string | null): void {
    if (!id || text === "") return;
    const entry: NotesEntry = { id, at: this.now(), text, lines: [...lines], owed: true };
    if (user) entry.user = user;
    this.replace(entry);
  }

  listOwed(): OwedNotes[] {
    return this.entries()
      .filter((e) => e.owed === true && e.text !== "")
      .map((e) => (e.user ? { id: e.id, text: e.text, lines: e.lines, user: e.user } : { id: e.id, text: e.text, lines: e.lines }));
  }

  remove(ids: Iterable<string>): void {
    const gone = new Set(ids);
    const entries = this.entries();
    const left = entries.filter((e) => !gone.has(e.id));
    if (left.length !== entries.length) this.write(left);
  }

  /**
   * Drops entries older than 30 days that are neither kept nor owed, then, while more than 20
   * stay, the earliest-stored ones that are neither kept nor owed. Owed notes are the user's
   * words the server has not had yet: they go only once sent or with their meeting.
   */
  prune(keep: Iterable<string>, now: number = this.now()): void {
    const kept = new Set(keep);
    const entries = this.entries();
    const left = entries.filter((e) => kept.has(e.id) || e.owed === true || now - e.at < AGE_LIMIT_MS);
    let excess = left.length - TRIM_TO;
    const trimmed = left.filter((e) => {
      if (excess <= 0 || kept.has(e.id) || e.owed) return true;
      excess--;
      return false;
    });
    if (trimmed.length !== entries.length || entries.length === 0) this.write(trimmed);
  }

  /** The notes of a queue row: the draft under its draft key (or id) when not blank. */
  notesOf(row: { recordingId: string; draftKey?: string }): { text: string; timeline: TimelineLine[] } | null {
    const draft = this.readDraft(row.draftKey ?? row.recordingId);
    return draft && draft.text.trim() !== "" ? draft : null;
  }
}
