// The state behind the fake account server: accounts, their sessions (one bearer token each)
// and recordings by id with their owner. Routes built on it name the account by the bearer
// and keep the owner rules the client relies on: another account's recording is invisible to
// a GET (404) and refused to a write (403). Page tests add their own state to this one model.
import { randomBytes } from "node:crypto";
import type { RecordedRequest, Reply } from "./account-server";
import { PlacesModel } from "./places-model";

export interface Account {
  id: string;
  name: string;
  email: string;
  /** "personal" (the default) or "company". */
  kind?: string;
  /** A company account's company name. */
  company?: string;
}

/** A way of signing in to an account. */
export interface Identity {
  id: string;
  accountId: string;
  provider: string;
  email: string | null;
  created_at: string;
  last_used_at?: string;
}

/** A connected calendar as GET /v1/calendars lists it. */
export interface CalendarRecord {
  id: string;
  accountId: string;
  provider: string;
  account: string;
  read_state?: string;
  scope_gap?: boolean;
}

/** A connected mailbox as a letter offer names it. */
export interface MailboxRecord {
  account: string;
  sends: boolean;
  files: boolean;
  reconnect: boolean;
}

/** A team invitation: joining it makes a company account beside the person's own. */
export interface Invitation {
  id: string;
  orgName: string;
  from?: string;
  /** Set once joined. */
  joined?: string;
}

export interface Session {
  id: string;
  accountId: string;
  name: string;
  current: boolean;
  last_seen_at: string;
  token: string;
}

/** A recording as the meetings list and the meeting screen read it; extra fields are kept. */
export interface Recording {
  id: string;
  ownerId: string;
  title: string | null;
  startedAt: string;
  durationSec: number;
  wallClockSec: number;
  status: string;
  source: string;
  memo?: boolean;
  empty?: boolean;
  lost?: boolean;
  locked?: boolean;
  link?: unknown;
  summary?: unknown;
  transcript?: unknown;
  audioUrl?: string | null;
  [field: string]: unknown;
}

/** A meeting's file as the server lists it. */
export interface StoredAttachment {
  id: string;
  name: string;
  mime: string;
  bytes: number;
  at: number | null;
  origin: string;
  addedAt: string;
  image: boolean;
}

/** Every error answer: JSON {error, code, ...detail}. */
export function apiError(status: number, code: string, error: string, detail: Record<string, unknown> = {}): Reply {
  return { status, json: { error, code, ...detail } };
}

export const unauthorized = (): Reply => apiError(401, "unauthorized", "not signed in");
export const forbidden = (): Reply => apiError(403, "forbidden", "this recording belongs to another account");
export const notFound = (what = "recording"): Reply => apiError(404, "not_found", `no such ${what}`);

function newId(prefix: string): string {
  return `${prefix}_${randomBytes(6).toString("hex")}`;
}

/** An Ask conversation as the history list reads it. */
export interface Conversation {
  id: string;
  ownerId: string;
  title: string | null;
  updatedAt: string;
  preview: string | null;
  looking: { id: string; title: string | null } | null;
  questions: number;
}

export class AccountModel {
  readonly accounts = new Map<string, Account>();
  readonly sessions: Session[] = [];
  readonly recordings = new Map<string, Recording>();
  /** Accounts of one person, by account id: every account of the group lists the same ids, the sign-in account first. */
  readonly groups = new Map<string, string[]>();
  readonly identities: Identity[] = [];
  /** Link codes the identity claim exchanges: code → the provider it links. */
  readonly claims = new Map<string, string>();
  readonly invitations = new Map<string, Invitation>();
  /** Each account's dictation settings: its words and the clean-up switch. */
  readonly dictationSettings = new Map<string, { words: unknown[]; cleanup: boolean; [field: string]: unknown }>();
  /** Each account's dictations as the history lists them, newest first. */
  readonly dictations = new Map<string, Record<string, unknown>[]>();
  /** Fields of each account's answer beside `user`: `notesNudge`, `todoDest`, `reminder`, `aloud`, `recordingLimitHours`. */
  readonly accountFields = new Map<string, Record<string, unknown>>();

  settingsOf(accountId: string): { words: unknown[]; cleanup: boolean; [field: string]: unknown } {
    let settings = this.dictationSettings.get(accountId);
    if (!settings) this.dictationSettings.set(accountId, (settings = { words: [], cleanup: true, styles: builtInStyles(), defaultStyle: "clean" }));
    return settings;
  }

  fieldsOf(accountId: string): Record<string, unknown> {
    let fields = this.accountFields.get(accountId);
    if (!fields) this.accountFields.set(accountId, (fields = {}));
    return fields;
  }
  readonly conversations = new Map<string, Conversation>();
  /** The team, spaces, labels, privacy, API keys and what else the settings places read. */
  readonly places = new PlacesModel();

  /** The connected calendars of every account. */
  readonly calendars: CalendarRecord[] = [];
  /** Calendar claim codes the calendar door comes back with: code → the calendar it connects. */
  readonly calendarClaims = new Map<string, { provider: string; account: string }>();
  /** Mailbox claim codes the mailbox door comes back with: code → the mailbox it connects. */
  readonly mailboxClaims = new Map<string, MailboxRecord>();
  /** Each account's connected mailbox. */
  readonly mailboxes = new Map<string, MailboxRecord>();

  addCalendar(accountId: string, provider: string, account: string, fields: Partial<CalendarRecord> = {}): CalendarRecord {
    const calendar: CalendarRecord = { id: newId("cal"), accountId, provider, account, ...fields };
    this.calendars.push(calendar);
    return calendar;
  }

  /** The legal notices read, by account id. */
  readonly noticesSeen = new Map<string, string[]>();
  /** The bytes of each meeting file, by "{recording id}/{attachment id}". */
  readonly fileBytes = new Map<string, Uint8Array>();

  /** Puts a file on a recording as if it had been sent; answers its record. */
  addAttachment(recordingId: string, fields: Partial<StoredAttachment> & { id: string }, content: Uint8Array = new Uint8Array([1, 2, 3])): StoredAttachment {
    const recording = this.recordings.get(recordingId);
    if (!recording) throw new Error(`no recording ${recordingId}`);
    const file: StoredAttachment = {
      name: "file.pdf", mime: "application/pdf", bytes: content.length, at: null, origin: "file", addedAt: new Date().toISOString(), image: false, ...fields,
    };
    const files = (Array.isArray(recording.attachments) ? (recording.attachments as StoredAttachment[]) : []).filter((a) => a.id !== file.id);
    recording.attachments = [...files, file];
    this.fileBytes.set(`${recordingId}/${file.id}`, content);
    return file;
  }

  /** Adds an account with one session; answers the account and that session's token. */
  addAccount(fields: { name: string; email: string; id?: string }, sessionName = "Test device"): { account: Account; token: string } {
    const account: Account = { id: fields.id ?? newId("usr"), name: fields.name, email: fields.email };
    this.accounts.set(account.id, account);
    return { account, token: this.addSession(account.id, sessionName).token };
  }

  addSession(accountId: string, name: string): Session {
    const session: Session = {
      id: newId("ses"),
      accountId,
      name,
      current: false,
      last_seen_at: new Date().toISOString(),
      token: randomBytes(24).toString("base64url"),
    };
    this.sessions.push(session);
    return session;
  }

  /** Makes `others` further accounts of the person who signed in with `signin`. */
  group(signin: string, ...others: string[]): void {
    const ids = [signin, ...others];
    for (const id of ids) this.groups.set(id, ids);
  }

  /** The accounts of the person holding `accountId`, the sign-in account first. */
  groupOf(accountId: string): Account[] {
    const ids = this.groups.get(accountId) ?? [accountId];
    return ids.map((id) => this.accounts.get(id)).filter((a): a is Account => a !== undefined);
  }

  addIdentity(accountId: string, provider: string, email: string | null = null): Identity {
    const identity: Identity = { id: newId("idn"), accountId, provider, email, created_at: new Date().toISOString() };
    this.identities.push(identity);
    return identity;
  }

  sessionOf(token: string): Session | undefined {
    return this.sessions.find((s) => s.token === token);
  }

  /** The account a request's bearer names, or undefined for none or an unknown token. */
  accountOf(request: RecordedRequest): Account | undefined {
    const header = request.headers.authorization;
    const match = typeof header === "string" ? /^Bearer (.+)$/.exec(header) : null;
    const session = match?.[1] ? this.sessionOf(match[1]) : undefined;
    return session ? this.accounts.get(session.accountId) : undefined;
  }

  addRecording(ownerId: string, fields: Partial<Recording> = {}): Recording {
    const recording: Recording = {
      id: fields.id ?? newId("rec"),
      ownerId,
      title: null,
      startedAt: new Date().toISOString(),
      durationSec: 0,
      wallClockSec: 0,
      status: "done",
      source: "room",
      ...fields,
    };
    this.recordings.set(recording.id, recording);
    return recording;
  }

  /** A recording as the server shows it: the owner stays inside the model. */
  static shown(recording: Recording): Record<string, unknown> {
    const { ownerId: _owner, ...shown } = recording;
    return shown;
  }

  /** The whole model as plain JSON (for a data file) and back. */
  toJSON(): unknown {
    return { accounts: [...this.accounts.values()], sessions: this.sessions, recordings: [...this.recordings.values()] };
  }

  static fromJSON(data: unknown): AccountModel {
    const model = new AccountModel();
    const d = data as { accounts?: Account[]; sessions?: Session[]; recordings?: Recording[] };
    if (!Array.isArray(d?.accounts) || !Array.isArray(d.sessions) || !Array.isArray(d.recordings)) {
      throw new Error("account data: accounts, sessions and recordings must be lists");
    }
    for (const a of d.accounts) model.accounts.set(a.id, a);
    model.sessions.push(...d.sessions);
    for (const r of d.recordings) model.recordings.set(r.id, r);
    return model;
  }
}

/** A dictation style as the server keeps it. */
export interface DictationStyleRecord {
  id: string;
  name: string | null;
  instructions: string;
  builtIn: boolean;
}

/** The four styles every account starts with; they keep their built-in names (no `name`). */
export function builtInStyles(): DictationStyleRecord[] {
  const reply = "Reply only with <out>cleaned text</out>.";
  return [
    { id: "clean", name: null, instructions: `Remove filler words and false starts; keep the speaker's words. ${reply}`, builtIn: true },
    { id: "tight", name: null, instructions: `Say the same in fewer words. ${reply}`, builtIn: true },
    { id: "ideas", name: null, instructions: `Turn the thoughts into ordered points; invent nothing. ${reply}`, builtIn: true },
    { id: "as-spoken", name: null, instructions: `Add punctuation only. ${reply}`, builtIn: true },
  ];
}
