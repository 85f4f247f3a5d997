// One person as the account server describes them, read defensively: whatever the answer holds,
// the page gets texts, numbers and lists of the right kinds.

import { isObject, list, text, texts } from "./around";

export interface PersonMeeting {
  id: string;
  title: string;
  note: string;
  mentions: string[];
  startedAt: string;
  durationSec: number;
}

export interface PersonDetail {
  name: string;
  /** Present while a recent merge can still be split. */
  unmerge: { at: string } | null;
  email: string;
  role: string;
  organization: string;
  dossier: string;
  dossier_n: number;
  topics: string[];
  notes: string;
  meetings: PersonMeeting[];
}

function readMeeting(value: unknown): PersonMeeting | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  const duration = typeof value.durationSec === "number" && Number.isFinite(value.durationSec) ? value.durationSec : 0;
  return {
    id: value.id,
    title: text(value.title).trim(),
    note: text(value.note).trim(),
    mentions: texts(value.mentions),
    startedAt: text(value.startedAt),
    durationSec: duration,
  };
}

export function readDetail(value: unknown): PersonDetail {
  const v = isObject(value) ? value : {};
  const topics = list(v.topics)
    .map((topic) => (isObject(topic) ? text(topic.topic) : text(topic)).trim())
    .filter((topic) => topic !== "");
  const dossierN = typeof v.dossier_n === "number" && Number.isFinite(v.dossier_n) ? v.dossier_n : 0;
  return {
    name: text(v.name),
    unmerge: isObject(v.unmerge) ? { at: text(v.unmerge.at) } : null,
    email: text(v.email).trim(),
    role: text(v.role).trim(),
    organization: text(v.organization).trim(),
    dossier: text(v.dossier).trim(),
    dossier_n: dossierN,
    topics,
    notes: text(v.notes).trim(),
    meetings: list(v.meetings).map(readMeeting).filter((m): m is PersonMeeting => m !== null),
  };
}

/** What `person_opened` tells about the page drawn. */
export function openedFacts(detail: PersonDetail): Record<string, number | boolean> {
  return {
    meetings: detail.meetings.length,
    with_mentions: detail.meetings.filter((m) => m.mentions.length > 0).length,
    mentions: detail.meetings.reduce((sum, m) => sum + m.mentions.length, 0),
    with_notes: detail.meetings.filter((m) => m.note !== "").length,
    has_dossier: detail.dossier !== "",
    dossier_n: detail.dossier_n,
    topics: detail.topics.length,
    can_unmerge: detail.unmerge !== null,
  };
}
