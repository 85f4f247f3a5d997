// The meeting screen's "Ask about this meeting…" entry: a field-like button that opens the chat
// about the meeting (beside it on wide windows), with a spoken-question button where the page
// can take one. The meeting screen places it after one of its elements and calls again with each
// newer version of the meeting.

import { t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import { dictateButton } from "../ask/composer";

export interface AskHereMeeting {
  id: string;
  title?: string | null;
  transcript?: unknown;
  locked?: unknown;
  status?: unknown;
}

export interface AskHereOpen {
  via: "meeting";
  looking: { id: string; title: string | null };
  from: { screen: "meeting"; id: string };
  spoken?: boolean;
}

function hasTranscript(transcript: unknown): boolean {
  if (typeof transcript === "string") return transcript.trim() !== "";
  const segments = (transcript as { segments?: unknown } | null | undefined)?.segments;
  return Array.isArray(segments) && segments.length > 0;
}

/** Whether a meeting may be asked about: it has words, is not locked and not walled off. */
export function askable(meeting: AskHereMeeting): boolean {
  return hasTranscript(meeting.transcript) && meeting.locked !== true && meeting.status !== "walled";
}

const entries = new WeakMap<Element, { node: HTMLElement; meeting: AskHereMeeting; open: (options: AskHereOpen) => void }>();

/** Places, updates or removes the entry after `after`; answers the entry shown, or null. */
export function askHereEntry(after: Element, meeting: AskHereMeeting, open: (options: AskHereOpen) => void, spoken: typeof dictateButton = dictateButton): HTMLElement | null {
  const known = entries.get(after);
  if (!askable(meeting)) {
    known?.node.remove();
    entries.delete(after);
    return null;
  }
  if (known) {
    known.meeting = meeting;
    known.open = open;
    if (known.node.previousElementSibling !== after) after.after(known.node);
    return known.node;
  }
  const node = el("div", "ask-here");
  const entry = { node, meeting, open };
  const options = (): AskHereOpen => ({
    via: "meeting",
    looking: { id: entry.meeting.id, title: entry.meeting.title ?? null },
    from: { screen: "meeting", id: entry.meeting.id },
  });
  const field = node.appendChild(el("button", "ask-here-field"));
  field.type = "button";
  field.append(icon("message-square", 18), el("span", "", t("chatAskHere")));
  field.addEventListener("click", () => entry.open(options()));
  const mic = spoken("meeting", () => entry.open({ ...options(), spoken: true }));
  if (mic) node.append(mic);
  entries.set(after, entry);
  after.after(node);
  return node;
}
