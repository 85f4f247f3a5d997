// What is being asked about, page-wide: the meeting the user looks at (set by the meeting
// screen) and the conversation open now with its owner.

export interface LookedAt {
  id: string;
  title: string | null;
}

type Watcher = (meeting: LookedAt | null) => void;

let looked: LookedAt | null = null;
const watchers = new Set<Watcher>();
let open: { id: string; owner: unknown } | null = null;

export function lookedAtMeeting(): LookedAt | null {
  return looked;
}

export function setLookedAtMeeting(meeting: LookedAt | null): void {
  const same = looked?.id === meeting?.id && looked?.title === meeting?.title;
  looked = meeting ? { id: meeting.id, title: meeting.title } : null;
  if (same) return;
  for (const watcher of [...watchers]) watcher(looked);
}

/** Hears every change of the looked-at meeting; answers the remover. */
export function watchLookedAtMeeting(watcher: Watcher): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

/** The conversation open now, or null. */
export function openConversationId(): string | null {
  return open?.id ?? null;
}

/** Marks a conversation as open by its owner; only that owner can clear it again. */
export function setOpenConversation(id: string | null, owner: unknown): void {
  if (id !== null) open = { id, owner };
  else if (open?.owner === owner) open = null;
}

/** "ask:" and the open conversation's id, else the looked-at meeting's id (or ""). */
export function askContextKey(): string {
  if (open) return `ask:${open.id}`;
  return looked?.id ?? "";
}
