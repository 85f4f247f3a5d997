// The fake account server's people, notes and calendar briefs: each account's persons found in
// its meetings (with rename, merge and split by the server's rules), the notes for next time,
// and the upcoming events with the brief prepared for each. Faults (a 404, a 409) are scripted
// on the server as for every route.
import { randomBytes } from "node:crypto";
import type { FakeAccountServer, RecordedRequest } from "./account-server";
import { apiError, notFound } from "./account-model";

export interface PersonMeeting {
  id: string;
  title: string | null;
  note?: string;
  mentions?: string[];
  startedAt: string;
  durationSec: number;
}

export interface PersonRecord {
  id: string;
  ownerId: string;
  name: string;
  email?: string;
  role?: string;
  organization?: string;
  dossier?: string;
  dossier_n?: number;
  topics?: string[];
  notes?: string;
  relationship?: string;
  meetings: PersonMeeting[];
  /** The last merge into this person, while it can be split: when, and who went into it. */
  merged?: { at: string; from: PersonRecord };
}

export interface NoteRecord {
  id: string;
  ownerId: string;
  text: string;
  people: string[];
  createdAt: string;
}

export interface EventRecord {
  id: string;
  accountId: string;
  title: string;
  startsAt: string;
  endsAt: string;
  attendees?: { name: string }[];
  briefHere?: boolean;
  [field: string]: unknown;
}

const newId = (prefix: string) => `${prefix}_${randomBytes(6).toString("hex")}`;

/** The server's own name comparison: NFC, white space runs as one, trimmed, 60 characters, lower case. */
export const sameName = (a: string, b: string): boolean => {
  const norm = (s: string) => s.normalize("NFC").replace(/\s+/gu, " ").trim().slice(0, 60).toLowerCase();
  return norm(a) === norm(b);
};

export class PeopleModel {
  readonly people = new Map<string, PersonRecord>();
  readonly notes: NoteRecord[] = [];
  readonly events: EventRecord[] = [];
  /** The brief answer's `brief` by event id; an event without one answers no brief. */
  readonly briefs = new Map<string, unknown>();
  /** The clock the notes and merges are stamped with; tests may set it. */
  now: () => number = () => Date.now();

  addPerson(ownerId: string, fields: Partial<PersonRecord> & { name: string }): PersonRecord {
    const person: PersonRecord = { id: fields.id ?? newId("per"), ownerId, meetings: [], ...fields };
    this.people.set(person.id, person);
    return person;
  }

  addNote(ownerId: string, text: string, people: string[], createdAt = new Date(this.now()).toISOString()): NoteRecord {
    const note: NoteRecord = { id: newId("note"), ownerId, text, people, createdAt };
    this.notes.unshift(note);
    return note;
  }

  /** The account's people in the roster's order (as added). */
  ownedBy(ownerId: string): PersonRecord[] {
    return [...this.people.values()].filter((p) => p.ownerId === ownerId);
  }

  rosterEntry(p: PersonRecord): Record<string, unknown> {
    const last = p.meetings.map((m) => m.startedAt).sort().at(-1);
    return { id: p.id, name: p.name, meetings: p.meetings.length, last_at: last ?? null, relationship: p.relationship ?? null, email: p.email ?? null };
  }

  detail(p: PersonRecord): Record<string, unknown> {
    return {
      name: p.name,
      ...(p.merged ? { unmerge: { at: p.merged.at } } : {}),
      email: p.email ?? null,
      role: p.role ?? null,
      organization: p.organization ?? null,
      dossier: p.dossier ?? null,
      dossier_n: p.dossier_n ?? 0,
      topics: (p.topics ?? []).map((topic) => ({ topic })),
      notes: p.notes ?? null,
      meetings: p.meetings.map((m) => ({ ...m, mentions: m.mentions ?? [] })),
    };
  }

  shownNote(n: NoteRecord): Record<string, unknown> {
    return { id: n.id, text: n.text, people: n.people.map((id) => ({ id, name: this.people.get(id)?.name ?? "" })), createdAt: n.createdAt };
  }

  /** Moves `from` into `into`: its meetings go over and it leaves the roster until split again. */
  merge(from: PersonRecord, into: PersonRecord): void {
    into.meetings = [...into.meetings, ...from.meetings];
    into.merged = { at: new Date(this.now()).toISOString(), from };
    this.people.delete(from.id);
  }
}

type Json = Record<string, unknown>;
const body = (request: RecordedRequest): Json => (typeof request.json === "object" && request.json !== null ? (request.json as Json) : {});

/** Installs GET/PATCH /v1/people…, /v1/notes… and GET /v1/calendar/brief and /upcoming on `server`. */
export function installPeopleRoutes(server: FakeAccountServer, model: () => PeopleModel): void {
  const owned = (request: RecordedRequest, ownerId: string): PersonRecord | null => {
    const p = model().people.get(request.params.id ?? "");
    return p && p.ownerId === ownerId ? p : null;
  };
  server.route("GET /v1/people", server.authed((_r, account) => ({ json: { people: model().ownedBy(account.id).map((p) => model().rosterEntry(p)) } })));
  server.route("GET /v1/people/:id", server.authed((request, account) => {
    const p = owned(request, account.id);
    return p ? { json: model().detail(p) } : notFound("person");
  }));
  server.route("PATCH /v1/people/:id", server.authed((request, account) => {
    const p = owned(request, account.id);
    if (!p) return notFound("person");
    const { name, merge } = body(request);
    if (typeof name !== "string" || name.trim() === "" || name.trim().length > 60) return apiError(400, "bad_name", "the name is missing or too long", { field: "name" });
    const holder = model().ownedBy(account.id).find((o) => o.id !== p.id && sameName(o.name, name));
    if (merge === undefined) {
      if (holder) return apiError(409, "name_taken", "somebody already has that name");
      p.name = name.trim();
      return { json: { id: p.id, merged: false } };
    }
    const into = typeof merge === "string" ? model().people.get(merge) : undefined;
    if (!into || into.ownerId !== account.id || into.id === p.id) return notFound("person");
    // The merge holds only while the chosen entry still has that name.
    if (!holder || holder.id !== into.id) return apiError(409, "name_moved", "that name belongs to somebody else now");
    model().merge(p, into);
    into.name = name.trim();
    return { json: { id: into.id, merged: true } };
  }));
  server.route("POST /v1/people/:id/merge", server.authed((request, account) => {
    const p = owned(request, account.id);
    const into = model().people.get(String(body(request).into ?? ""));
    if (!p || !into || into.ownerId !== account.id || into.id === p.id) return notFound("person");
    model().merge(p, into);
    return { json: { id: into.id } };
  }));
  server.route("POST /v1/people/:id/unmerge", server.authed((request, account) => {
    const p = owned(request, account.id);
    if (!p) return notFound("person");
    if (!p.merged) return apiError(409, "nothing_to_split", "there is no merge to split");
    const from = p.merged.from;
    const moved = new Set(from.meetings.map((m) => m.id));
    p.meetings = p.meetings.filter((m) => !moved.has(m.id));
    delete p.merged;
    model().people.set(from.id, from);
    return { json: { restored: { name: from.name, meetings: from.meetings.length } } };
  }));
  server.route("GET /v1/notes", server.authed((request, account) => {
    const person = new Map(request.queryPairs).get("person") ?? "";
    const notes = model().notes.filter((n) => n.ownerId === account.id && (!person || n.people.includes(person)));
    return { json: { notes: notes.map((n) => model().shownNote(n)) } };
  }));
  server.route("POST /v1/notes", server.authed((request, account) => {
    const { text, people } = body(request);
    if (typeof text !== "string" || text.trim() === "" || text.length > 500) return apiError(400, "bad_text", "the note is missing or too long", { field: "text" });
    const ids = Array.isArray(people) ? people : [];
    if (ids.length === 0 || ids.some((id) => typeof id !== "string" || model().people.get(id)?.ownerId !== account.id)) {
      return apiError(400, "bad_people", "the note names nobody known", { field: "people" });
    }
    return { json: model().shownNote(model().addNote(account.id, text, ids as string[])) };
  }));
  server.route("DELETE /v1/notes/:id", server.authed((request, account) => {
    const at = model().notes.findIndex((n) => n.id === request.params.id && n.ownerId === account.id);
    if (at < 0) return notFound("note");
    model().notes.splice(at, 1);
    return { status: 204 };
  }));
  const eventsOf = (accountId: string) => model().events.filter((e) => e.accountId === accountId);
  server.route("GET /v1/calendar/upcoming", server.authed((_r, account) => ({ json: { events: eventsOf(account.id), connected: eventsOf(account.id).length > 0 ? 1 : 0 } })));
  server.route("GET /v1/calendar/brief", server.authed((request, account) => {
    const pairs = new Map(request.queryPairs);
    const id = pairs.get("event") ?? "";
    const wanted = pairs.get("account");
    const event = eventsOf(account.id).find((e) => e.id === id && (!wanted || e.accountId === wanted));
    if (!event) return notFound("event");
    const brief = model().briefs.get(event.id);
    return { json: { title: event.title, startsAt: event.startsAt, endsAt: event.endsAt, ...(brief === undefined ? {} : { brief }) } };
  }));
}
