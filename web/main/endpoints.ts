// The account server's endpoints as thin calls of the request function: each sends its body as
// JSON and, where the page reads one field of the answer, resolves with that field.

import { apiRequest, clientSession, newId } from "./api";
import { ApiError } from "./api-error";
import { platform } from "./platform/index";
import { NOT_SIGNED_IN, NO_OWNER_KEY } from "./session";

type Json = Record<string, unknown>;

export const NOT_A_LINK_LIST = "the server did not answer with a list of links";

/** What the page's other stores know about meetings; their owners fill these in. */
export interface CatalogueHooks {
  /** Whether the meeting was deleted on this device during this run. */
  deletedHere(id: string): boolean;
  /** Notes a meeting deleted on this device. */
  markDeleted(id: string): void;
  /** Adds the meeting's audio name to the names the upload queue refuses. */
  refuseAudioOf(id: string): void;
  /** The page's surface, sent with new recordings and their reports. */
  surface(): string;
}

const hooks: CatalogueHooks = {
  deletedHere: () => false,
  markDeleted: () => {},
  refuseAudioOf: () => {},
  surface: () => platform().surface,
};

export function setCatalogueHook<K extends keyof CatalogueHooks>(name: K, hook: CatalogueHooks[K]): void {
  hooks[name] = hook;
}

const enc = encodeURIComponent;

function send(method: string, body?: unknown): RequestInit {
  return body === undefined ? { method } : { method, body: JSON.stringify(body) };
}

/** The request, resolved with one field of its answer. */
async function fieldOf<T = unknown>(request: Promise<unknown>, name: string): Promise<T> {
  const answer = await request;
  return (typeof answer === "object" && answer !== null ? (answer as Json)[name] : undefined) as T;
}

const call = (path: string, init?: RequestInit) => apiRequest<Json>(path, init);
const get = (path: string) => call(path);
const post = (path: string, body?: unknown) => call(path, send("POST", body));
const put = (path: string, body?: unknown) => call(path, send("PUT", body));
const patch = (path: string, body?: unknown) => call(path, send("PATCH", body));
const del = (path: string, body?: unknown) => call(path, send("DELETE", body));

/** A list without the meetings deleted on this device during this run. */
function keptMeetings(list: unknown): unknown {
  if (!Array.isArray(list)) return list;
  return list.filter((m) => !(typeof m === "object" && m !== null && typeof (m as Json).id === "string" && hooks.deletedHere((m as Json).id as string)));
}

function query(pairs: [string, string | number | null | undefined][]): string {
  const given = pairs.filter(([, v]) => v !== undefined && v !== null && v !== "");
  return given.length ? `?${given.map(([k, v]) => `${k}=${enc(String(v))}`).join("&")}` : "";
}

// ---- sessions, identities, calendars, mailbox ----

export const listSessions = () => fieldOf<unknown[]>(get("/v1/sessions"), "sessions");
export const endSession = (id: string) => del(`/v1/sessions/${enc(id)}`);
export const endAllSessions = () => fieldOf<number>(del("/v1/sessions"), "revoked");

export const listIdentities = () => fieldOf<unknown[]>(get("/v1/identities"), "identities");
export const claimIdentity = (code: string) => fieldOf(post("/v1/identities/claim", { code }), "linked");
export const removeIdentity = (id: string) => fieldOf<string>(del(`/v1/identities/${enc(id)}`), "provider");

export const listCalendars = () => fieldOf<unknown[]>(get("/v1/calendars"), "calendars");
export const connectCalendar = (a: { provider: string; client_id: string; redirect_uri: string; hint?: string | null }) =>
  fieldOf<string>(post("/v1/calendars/connect", { provider: a.provider, client_id: a.client_id, redirect_uri: a.redirect_uri, hint: a.hint ?? null }), "url");
export const claimCalendar = (code: string) => fieldOf(post("/v1/calendars/claim", { code }), "calendar");
export const removeCalendar = (id: string) => del(`/v1/calendars/${enc(id)}`);
export const calendarBrief = (eventId: string, accountId?: string | null) =>
  get(`/v1/calendar/brief?event=${enc(eventId)}${accountId ? `&account=${enc(accountId)}` : ""}`);
export const upcoming = (hours?: number | null) => get(`/v1/calendar/upcoming${hours !== undefined && hours !== null ? `?hours=${hours}` : ""}`);
export const calendarScheduled = (cards: unknown, answered: unknown[] = []) => post("/v1/calendar/scheduled", { cards, answered });

export const connectMailbox = (a: { client_id: string; redirect_uri: string; hint: unknown; want: unknown; state: unknown }) =>
  fieldOf<string>(post("/v1/mailbox/connect", { client_id: a.client_id, redirect_uri: a.redirect_uri, hint: a.hint, want: a.want, state: a.state }), "url");
export const claimMailbox = (code: string) => post("/v1/mailbox/claim", { code });

// ---- account and preferences ----

export const me = () => get("/v1/me");
export const deletionState = () => get("/v1/me/deletion");
export const deleteAccount = () => del("/v1/me");

export const setVoices = (on: boolean, wording: unknown, lang: string) => fieldOf(put("/v1/me/voices", { on, wording, lang }), "voices");
export const noticeSeen = (key: string) => fieldOf(post("/v1/me/notice", { key }), "seen");
export const setReminder = (how: unknown, leadMin: unknown, who: unknown) => fieldOf(put("/v1/me/reminder", { how, leadMin, who }), "reminder");
export const setPrivacy = (improve: boolean) => fieldOf(put("/v1/me/privacy", { improve }), "privacy");
export const setCallsButton = (on: boolean) => fieldOf<boolean>(put("/v1/me/calls-button", { on }), "on");
export const setNotesNudge = (on: boolean, via: unknown) => fieldOf<boolean>(put("/v1/me/notes-nudge", { on, via }), "on");
export const setTodoDest = (dest: unknown) => fieldOf(put("/v1/me/todo-dest", { dest }), "dest");
export const setSendFrom = (route: unknown) => put("/v1/me/send-from", { route });
export const setSummaryHook = (url: string, key?: string) =>
  fieldOf(put("/v1/me/summary-hook", key === undefined ? { url } : { url, key }), "destination");
export const testSummaryHook = () => post("/v1/me/summary-hook/test");
export const removeSummaryHook = () => del("/v1/me/summary-hook");
export const setDictation = (on: boolean) => fieldOf<boolean>(put("/v1/me/dictation", { on }), "dictationOn");
export const setRecordingLimit = (hours: number) => fieldOf<number>(put("/v1/me/recording-limit", { hours }), "recordingLimitHours");
export const setAloud = (aloud: unknown) => fieldOf(put("/v1/me/aloud", { aloud }), "aloud");

export type AudioKeepAnswer = ({ ok: true } & Json) | { ok: false; wouldRemove: number; dictations: number };

async function audioKeep(path: string, days: unknown, confirmed: unknown): Promise<AudioKeepAnswer> {
  try {
    return { ok: true, ...(await put(path, { days, confirmed })) };
  } catch (error) {
    const detail = error instanceof ApiError && error.status === 409 ? (error.detail as Json | undefined) : undefined;
    if (detail && typeof detail.wouldRemove === "number") {
      return { ok: false, wouldRemove: detail.wouldRemove, dictations: typeof detail.dictations === "number" ? detail.dictations : 0 };
    }
    throw error;
  }
}
export const setAudioKeep = (days: unknown, confirmed: unknown = 0) => audioKeep("/v1/me/audio-keep", days, confirmed);
export const setOrgAudioKeep = (orgId: string, days: unknown, confirmed: unknown = 0) =>
  audioKeep(`/v1/orgs/audio-keep?org=${enc(orgId)}`, days, confirmed);

export const phone = () => get("/v1/me/phone");
/** `announce` alone, or a whole settings object. */
export const setPhone = (settings: { announce: unknown } | Json) => put("/v1/me/phone", settings);
export const proveNumber = (number: string) => post("/v1/me/phone/proof", { number });
export const proveCode = (code: string) => post("/v1/me/phone/proof/code", { code });
export const phoneLogin = () => call("/v1/me/phone/login", { method: "POST", body: "{}" });

export const listApiKeys = () => fieldOf<unknown[]>(get("/v1/api-keys"), "keys");
export const makeApiKey = (name: string) => post("/v1/api-keys", { name });
export const removeApiKey = (id: string) => del(`/v1/api-keys/${enc(id)}`);

export async function listAccounts(): Promise<{ accounts: unknown; signin: unknown }> {
  const answer = await get("/v1/accounts");
  return { accounts: answer.accounts, signin: answer.signin };
}
export async function switchAccount(account: string): Promise<{ token: unknown; user: unknown; accounts: unknown; signin: unknown }> {
  const answer = await post("/v1/accounts/switch", { account });
  return { token: answer.token, user: answer.user, accounts: answer.accounts, signin: answer.signin };
}
export const accountsOpened = () => post("/v1/accounts/opened");
export const accountFor = (recordingId: string) => fieldOf<string | null>(get(`/v1/accounts/for/${enc(recordingId)}`), "account");
export const accountForAsk = (askId: string) => fieldOf<string | null>(get(`/v1/accounts/for-ask/${enc(askId)}`), "account");

// ---- organisations ----

export const myOrg = () => fieldOf(get("/v1/orgs/me"), "org");
export const setAutoAdmit = (orgId: string, on: boolean) => fieldOf<boolean>(put(`/v1/orgs/auto-admit?org=${enc(orgId)}`, { on }), "autoAdmit");
export const acceptInvitation = (id: string) => post(`/v1/orgs/invitation/${enc(id)}`);
export const inviteLink = (code: string) => get(`/v1/orgs/invite-link/${enc(code)}`);
export const useInviteLink = (code: string) => post(`/v1/orgs/invite-link/${enc(code)}`);
export const invite = (email: string) => fieldOf(post("/v1/orgs/invites", { email }), "invite");
export const listInvites = () => fieldOf<unknown[]>(get("/v1/orgs/invites"), "invites");
export const removeInvite = (id: string) => del(`/v1/orgs/invites/${enc(id)}`);
export const resendInvite = (id: string) => post(`/v1/orgs/invites/${enc(id)}/resend`);
/** The user id "me" leaves the organisation. */
export const removeMember = (userId: string, orgId: string) => del(`/v1/orgs/members/${enc(userId)}?org=${enc(orgId)}`);
export const setRole = (userId: string, orgId: string, role: string) => put(`/v1/orgs/members/${enc(userId)}/role?org=${enc(orgId)}`, { role });
export const adminsTold = (admins: { userId: string; since: unknown }[]) => post("/v1/orgs/admins/told", { admins });
export const workEmail = (email: string, lang: string) => post("/v1/work-email", { email, lang });
export const confirmWorkEmail = (email: string, code: string) => post("/v1/work-email/confirm", { email, code });
export async function requestToJoin(): Promise<Json & { admitted: boolean; mailed: boolean }> {
  const answer = await post("/v1/orgs/requests");
  const request = typeof answer.request === "object" && answer.request !== null ? (answer.request as Json) : {};
  return { ...request, admitted: answer.admitted === true, mailed: answer.mailed === true };
}
export const listJoinRequests = () => get("/v1/orgs/requests");
export const approveJoinRequest = (id: string) => post(`/v1/orgs/requests/${enc(id)}/approve`);
export const refuseJoinRequest = (id: string) => del(`/v1/orgs/requests/${enc(id)}`);
export const orgSettings = (orgId: string) => get(`/v1/orgs/settings?org=${enc(orgId)}`);
export const setOrgSetting = (orgId: string, key: string, state: unknown, value: unknown) =>
  put(`/v1/orgs/settings/${enc(key)}?org=${enc(orgId)}`, { state, value });
export const bringMeetings = (count: number) => post("/v1/orgs/me/bring-meetings", { count });

// ---- recordings ----

export interface RecordingsQuery {
  scope?: "org" | null;
  workspace?: string | null;
  label?: string | null;
}

export async function listRecordings(q: RecordingsQuery = {}): Promise<unknown> {
  const org = q.scope === "org";
  const path = `/v1/recordings${query([["scope", org ? "org" : null], ["workspace", org ? q.workspace : null], ["label", q.label]])}`;
  return keptMeetings(await fieldOf(get(path), "recordings"));
}
export const recording = (id: string) => get(`/v1/recordings/${enc(id)}`);
/** The recording as a named account's token sees it. */
export const recordingWithToken = (id: string, token: string) => apiRequest<Json>(`/v1/recordings/${enc(id)}`, {}, "json", token);
/** Whether the recording exists for this account: true on success, false on any refusal. */
export async function recordingExists(id: string, walk?: string | null): Promise<boolean> {
  try {
    await get(`/v1/recordings/${enc(id)}${walk ? `?walk=${enc(walk)}` : ""}`);
    return true;
  } catch (error) {
    if (error instanceof ApiError) return false;
    throw error;
  }
}

export interface NewRecording {
  id?: string;
  startedAt: unknown;
  notes: unknown;
  extra?: Json;
  autoTitle?: unknown;
  startedAtSource?: unknown;
  keepPrivate?: boolean;
  /** The account the recording belongs to; the current one when absent. */
  owner?: string;
}

export async function createRecording(r: NewRecording): Promise<Json> {
  const session = clientSession();
  const id = r.id ?? newId();
  const current = session.currentUser()?.id;
  const owner = r.owner ?? current;
  if (!owner) throw new Error(NOT_SIGNED_IN);
  const token = session.tokenFor(owner);
  if (!token) throw new Error(owner === current ? NOT_SIGNED_IN : NO_OWNER_KEY);
  session.rememberOwner(id, owner);
  const body: Json = { id, startedAt: r.startedAt, notes: r.notes, ...r.extra };
  if (r.autoTitle !== undefined) body.autoTitle = r.autoTitle;
  if (r.startedAtSource !== undefined) body.startedAtSource = r.startedAtSource;
  if (r.keepPrivate === true) body.keepPrivate = true;
  body.surface = hooks.surface();
  return apiRequest<Json>("/v1/recordings", send("POST", body), "json", token);
}

export type RecordingChange =
  | { visibility: unknown }
  | { notes: unknown; notesTimeline: unknown }
  | { invite: unknown; event: unknown }
  | { title: unknown };
export const changeRecording = (id: string, change: RecordingChange) => {
  const body = "invite" in change ? { invite: change.invite, event: change.event ?? null } : change;
  return patch(`/v1/recordings/${enc(id)}`, body);
};

/** Deletes a meeting; one the server no longer has counts as deleted. */
export async function deleteRecording(id: string): Promise<void> {
  try {
    await del(`/v1/recordings/${enc(id)}`);
  } catch (error) {
    if (!(error instanceof ApiError && (error.status === 404 || error.status === 410))) throw error;
  }
  hooks.markDeleted(id);
  hooks.refuseAudioOf(id);
}

const rec = (id: string, rest = "") => `/v1/recordings/${enc(id)}${rest}`;

export const segments = (id: string) => get(rec(id, "/segments"));
export const split = (id: string, at: unknown) => post(rec(id, "/split"), { at });
export const keepOneMeeting = (id: string) => post(rec(id, "/split-suggestion"), { answer: "one" });
export const nameSpeaker = (id: string, label: string, name: string, confirm = false) =>
  fieldOf(put(rec(id, "/speakers"), confirm ? { label, name, confirm: true } : { label, name }), "speakers");
export const refuseSpeaker = (id: string, label: string) => fieldOf(post(rec(id, "/speakers/refuse"), { label }), "speakers");
export const sendTranscript = (id: string, text: string, name: string) => post(rec(id, "/transcript"), { text, name });
export const processRecording = (id: string) => post(rec(id, "/process"), {});
export const markRecording = (id: string) => post(rec(id, "/recording"));
export const markLost = (id: string) => post(rec(id, "/lost"));
export const stillRecording = (id: string, trigger: unknown, fields: Json = {}) => post(rec(id, "/still"), { trigger, ...fields });
export const remoteAnswer = (id: string, answer: unknown) => post(rec(id, "/answer"), { answer });
export const notesMail = (id: string) => get(rec(id, "/notes-mail"));
export const checkNotesMail = (id: string) => get(rec(id, "/notes-mail?check=1"));
export const sendNotesMail = (id: string, m: { to: unknown; letter: unknown; remove: unknown; checked: unknown; from?: string }) =>
  post(rec(id, "/notes-mail"), { to: m.to, letter: m.letter, remove: m.remove, checked: m.checked, from: m.from ?? "screen" });
export const recordingSummaryHook = (id: string) => get(rec(id, "/summary-hook"));
export const sendSummaryHook = (id: string, h: { remove: unknown; checked: unknown; to: unknown }) =>
  post(rec(id, "/summary-hook"), { remove: h.remove, checked: h.checked, to: h.to });
export const promises = (id: string) => get(rec(id, "/promises"));
const promise = (id: string, promiseId: string, rest = "") => rec(id, `/promises/${enc(promiseId)}${rest}`);
export const sendPromise = (id: string, promiseId: string, p: { to: unknown; files: unknown; letter: unknown }) =>
  post(promise(id, promiseId), { to: p.to, files: p.files, letter: p.letter });
export const promiseTask = (id: string, promiseId: string) => post(promise(id, promiseId, "/task"));
export const promiseReminder = (id: string, promiseId: string) => post(promise(id, promiseId, "/reminder"));
export const movePromiseReminder = (id: string, promiseId: string, at: unknown) => put(promise(id, promiseId, "/reminder"), { at });
export const removePromiseReminder = (id: string, promiseId: string, at: unknown, code: unknown) =>
  del(promise(id, promiseId, "/reminder"), { at, code });
export const removePromise = (id: string, promiseId: string) => del(promise(id, promiseId));
export const makeLink = (id: string) => fieldOf(post(rec(id, "/link")), "link");
export const changeLink = (id: string, level: unknown, token: unknown) => fieldOf(patch(rec(id, "/link"), { level, token }), "link");
export async function removeLink(id: string, token?: string): Promise<unknown> {
  return (await fieldOf(del(rec(id, "/link"), token === undefined ? undefined : { token }), "link")) ?? null;
}
export async function listLinks(): Promise<unknown[]> {
  const links = await fieldOf(get("/v1/links"), "links");
  if (!Array.isArray(links)) throw new Error(NOT_A_LINK_LIST);
  return links;
}
export const keepShared = (token: string) => post(`/v1/shared/${enc(token)}/keep`);
export const reportRecording = (id: string, note: string) => post(rec(id, "/report"), { note, surface: hooks.surface() });

// ---- people, notes, search, feedback, blocks, calls ----

export const listPeople = () => fieldOf<unknown[]>(get("/v1/people"), "people");
export async function person(id: string): Promise<Json> {
  const answer = await get(`/v1/people/${enc(id)}`);
  return "meetings" in answer ? { ...answer, meetings: keptMeetings(answer.meetings) } : answer;
}
export const renamePerson = (id: string, name: string, merge?: unknown) =>
  patch(`/v1/people/${enc(id)}`, merge === undefined ? { name } : { name, merge });
export const mergePerson = (id: string, into: string) => post(`/v1/people/${enc(id)}/merge`, { into });
export const unmergePerson = (id: string) => post(`/v1/people/${enc(id)}/unmerge`);
export const notesAbout = (personId: string) => fieldOf<unknown[]>(get(`/v1/notes?person=${enc(personId)}`), "notes");
export const addNote = (text: string, people: unknown) => post("/v1/notes", { text, people });
export const removeNote = (id: string) => del(`/v1/notes/${enc(id)}`);

export async function search(q: string, limit = 12, scope?: "org" | null): Promise<Json> {
  const answer = await get(`/v1/search?q=${enc(q)}&limit=${limit}${scope === "org" ? "&scope=org" : ""}`);
  return "results" in answer ? { ...answer, results: keptMeetings(answer.results) } : answer;
}

/** A problem report; with a screenshot it goes as a form with the report's JSON beside it. */
export function sendFeedback(report: unknown, shot?: Blob | null): Promise<Json> {
  if (!shot) return post("/v1/feedback", report);
  const form = new FormData();
  form.append("report", JSON.stringify(report));
  form.append("shot", shot, "shot.jpg");
  return call("/v1/feedback", { method: "POST", body: form });
}

export const block = (userId: string) => fieldOf(post("/v1/blocks", { userId }), "blocked");
export const unblock = (userId: string) => del(`/v1/blocks/${enc(userId)}`);
export const listBlocks = () => fieldOf<unknown[]>(get("/v1/blocks"), "blocks");

/** Starts a call; a refusal that names the call already under way answers with that call. */
export async function startCall(to: string, name: string, ring?: unknown): Promise<unknown> {
  try {
    return await fieldOf(post("/v1/calls", ring === undefined ? { to, name } : { to, name, ring }), "call");
  } catch (error) {
    const detail = error instanceof ApiError ? (error.detail as Json | undefined) : undefined;
    if (detail && typeof detail === "object" && detail.call !== undefined && detail.call !== null) return detail.call;
    throw error;
  }
}
export const listCalls = () => fieldOf<unknown[]>(get("/v1/calls"), "calls");
export const callState = (id: string) => fieldOf(get(`/v1/calls/${enc(id)}`), "call");
export const endCall = (id: string) => fieldOf(del(`/v1/calls/${enc(id)}`), "call");
export const declineCall = (id: string) => call(`/v1/calls/${enc(id)}/decline`, { method: "POST", body: "{}" });
