// The account server's team, spaces, labels, privacy, audio-keeping, sessions, API keys and public
// links, as the settings places speak to them: the state (kept on the account model) and the
// routes over it. The server's rules are kept where the pages rely on them: only admins manage
// the roster and the company settings, a team keeps one admin at least, a shorter audio limit
// that would remove audio now answers 409 with the counts until it is confirmed with them, and an
// API key's secret is answered once and kept only as the server would (here, for the tests).
import { randomBytes } from "node:crypto";
import { apiError, notFound, type Account, type AccountModel, type Recording } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

export type Role = "owner" | "member";
export type SettingState = "open" | "suggested" | "locked";

export interface OrgMember {
  userId: string;
  role: Role;
  invitedAs?: string;
}

export interface OrgInvite {
  id: string;
  email: string;
  link?: string;
  mailFailed?: boolean;
}

export interface CompanySetting {
  key: string;
  state: SettingState;
  value: boolean;
  suggests: boolean[];
  locks: boolean[];
}

export interface SettingChange {
  key: string;
  by: string | null;
  byName: string;
  to: { state: SettingState; value: boolean };
  at: string;
}

export interface Org {
  id: string;
  name: string;
  members: OrgMember[];
  invites: OrgInvite[];
  settings: CompanySetting[];
  changes: SettingChange[];
  /** The company's audio limit in days; null lets each person choose. */
  audioKeepDays: number | null;
}

export interface Workspace {
  id: string;
  orgId: string;
  kind: "personal" | "team" | "shared";
  name: string;
  /** Member user ids; the personal space's is its owner alone. */
  people: string[];
  maker?: string;
}

export interface StoredLabel {
  id: string;
  /** The team's id, or the account's own id outside a team. */
  owner: string;
  name: string;
  colour: string;
  description: string;
  createdBy: string;
}

export interface StoredApiKey {
  id: string;
  accountId: string;
  name: string;
  secret: string;
  createdAt: string;
  lastUsedAt: string | null;
}

export interface Privacy {
  improve: boolean;
  voices: { on: boolean; wording?: unknown; lang?: unknown } | null;
  /** The user's own audio limit in days; null keeps it for ever. */
  keepDays: number | null;
}

const DAY_MS = 86_400_000;
const NAME_MAX = 60;
const KEYS = ["improve", "aloud", "assistants", "voices"];

const newId = (prefix: string): string => `${prefix}_${randomBytes(6).toString("hex")}`;
const body = (request: RecordedRequest): Record<string, unknown> =>
  typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? (request.json as Record<string, unknown>) : {};
const query = (request: RecordedRequest, name: string): string | undefined => new Map(request.queryPairs).get(name);
const validDays = (days: unknown): days is number | null => days === null || (typeof days === "number" && Number.isInteger(days) && days > 0 && days <= 3650);

export class PlacesModel {
  readonly orgs = new Map<string, Org>();
  readonly workspaces: Workspace[] = [];
  readonly labels: StoredLabel[] = [];
  /** Whether Vesk labels by itself, by the labels' owner (team id or account id). */
  readonly labelAuto = new Map<string, boolean>();
  readonly apiKeys: StoredApiKey[] = [];
  /** Each account's privacy choices; an account without an entry answers none. */
  readonly privacy = new Map<string, Privacy>();
  /** Personal meetings that may move into the team, by account id. */
  readonly bring = new Map<string, number>();

  /** A team of `owner` (an admin) and `members`, with its whole-team space and everyone's private one. */
  addOrg(name: string, owner: Account, members: Account[] = [], settings: CompanySetting[] = defaultSettings()): Org {
    const org: Org = {
      id: newId("org"),
      name,
      members: [{ userId: owner.id, role: "owner" }, ...members.map((m) => ({ userId: m.id, role: "member" as const }))],
      invites: [],
      settings,
      changes: [],
      audioKeepDays: null,
    };
    this.orgs.set(org.id, org);
    this.workspaces.push({ id: newId("ws"), orgId: org.id, kind: "team", name: "", people: [] });
    for (const m of org.members) this.workspaces.push({ id: newId("ws"), orgId: org.id, kind: "personal", name: "", people: [m.userId] });
    return org;
  }

  addSpace(org: Org, name: string, maker: Account, people: Account[] = []): Workspace {
    const space: Workspace = { id: newId("ws"), orgId: org.id, kind: "shared", name, people: [maker.id, ...people.map((p) => p.id)], maker: maker.id };
    this.workspaces.push(space);
    return space;
  }

  addApiKey(accountId: string, name: string, fields: Partial<StoredApiKey> = {}): StoredApiKey {
    const key: StoredApiKey = { id: newId("key"), accountId, name, secret: `vk_${randomBytes(18).toString("hex")}`, createdAt: new Date().toISOString(), lastUsedAt: null, ...fields };
    this.apiKeys.push(key);
    return key;
  }

  privacyOf(accountId: string): Privacy {
    let found = this.privacy.get(accountId);
    if (!found) this.privacy.set(accountId, (found = { improve: false, voices: null, keepDays: null }));
    return found;
  }

  orgOf(accountId: string): Org | undefined {
    return [...this.orgs.values()].find((o) => o.members.some((m) => m.userId === accountId));
  }

  roleIn(org: Org, accountId: string): Role | null {
    return org.members.find((m) => m.userId === accountId)?.role ?? null;
  }
}

export function defaultSettings(): CompanySetting[] {
  return KEYS.map((key) => ({ key, state: "open", value: true, suggests: [true, false], locks: [true, false] }));
}

/** What the account answer (GET /v1/me) carries of these: the team, the privacy choices, the audio limit, the locks and the offer to bring meetings. */
export function placesFields(model: AccountModel, accountId: string): Record<string, unknown> {
  const places = model.places;
  const org = places.orgOf(accountId);
  const fields: Record<string, unknown> = {};
  const locked = (key: string) => org?.settings.find((s) => s.key === key && s.state === "locked");
  if (org) {
    fields.team = { id: org.id, name: org.name, role: places.roleIn(org, accountId), members: org.members.map((m) => shownMember(model, m)) };
    const locks: Record<string, unknown> = {};
    for (const s of org.settings) if (s.state === "locked") locks[s.key] = { from: "locked", by: org.name };
    fields.settingsNow = locks;
    const count = places.bring.get(accountId);
    if (count) fields.bringMeetings = { count, company: org.name };
  }
  const own = places.privacy.get(accountId);
  if (own || org) {
    const privacy = own ?? places.privacyOf(accountId);
    const improveLock = locked("improve");
    const voicesLock = locked("voices");
    fields.privacy = { improve: improveLock ? improveLock.value : privacy.improve, ...(improveLock ? { lockedBy: org!.name } : {}) };
    fields.voices = voicesLock ? { on: voicesLock.value, lockedBy: org!.name } : privacy.voices ? { on: privacy.voices.on } : null;
    fields.audioKeep = audioKeepOf(model, accountId);
  }
  return fields;
}

function audioKeepOf(model: AccountModel, accountId: string): Record<string, unknown> {
  const places = model.places;
  const org = places.orgOf(accountId);
  const mine = places.privacyOf(accountId).keepDays;
  const companyDays = org ? org.audioKeepDays : null;
  return {
    canChange: companyDays === null,
    days: companyDays ?? mine,
    mine,
    ...(org ? { company: { id: org.id, name: org.name, days: org.audioKeepDays, admin: places.roleIn(org, accountId) === "owner" } } : {}),
  };
}

function shownMember(model: AccountModel, m: OrgMember): Record<string, unknown> {
  const account = model.accounts.get(m.userId);
  return { userId: m.userId, name: account?.name ?? "", email: account?.email ?? "", role: m.role, ...(m.invitedAs ? { invitedAs: m.invitedAs } : {}) };
}

/** The audio a limit would remove now: the meetings and dictations older than it that still hold theirs. */
function atRisk(model: AccountModel, accountIds: string[], days: number | null): { recordings: Recording[]; dictations: Record<string, unknown>[] } {
  if (days === null) return { recordings: [], dictations: [] };
  const before = new Date(Date.now() - days * DAY_MS).toISOString();
  const old = (at: unknown) => typeof at === "string" && at < before;
  return {
    recordings: [...model.recordings.values()].filter((r) => accountIds.includes(r.ownerId) && r.audioRemoved !== true && old(r.startedAt)),
    dictations: accountIds.flatMap((id) => model.dictations.get(id) ?? []).filter((d) => d.audioRemoved !== true && old(d.startedAt)),
  };
}

/** Sets a limit, unless it would remove audio the caller has not confirmed by its count. */
function keepLimit(model: AccountModel, accountIds: string[], days: unknown, confirmed: unknown, set: (days: number | null) => void): Reply | null {
  if (!validDays(days)) return apiError(400, "bad_days", "days must be a whole number of days or null");
  const risk = atRisk(model, accountIds, days);
  const wouldRemove = risk.recordings.length + risk.dictations.length;
  if (wouldRemove > 0 && confirmed !== wouldRemove) {
    return apiError(409, "would_remove", "this removes audio now", { wouldRemove, dictations: risk.dictations.length });
  }
  for (const r of risk.recordings) r.audioRemoved = true;
  for (const d of risk.dictations) d.audioRemoved = true;
  set(days);
  return null;
}

/** Installs the routes; they read the server's model as it is at each request. */
export function placesRoutes(server: FakeAccountServer): void {
  const model = () => server.model;
  const places = () => server.model.places;
  const name = (id: string) => model().accounts.get(id);

  /** The caller's team; with `admin`, only for its admins; with `orgQuery`, only the team the query names. */
  const inOrg = (account: Account, request: RecordedRequest, need: { admin?: boolean; orgQuery?: boolean } = {}): Org | Reply => {
    const org = places().orgOf(account.id);
    if (!org) return notFound("team");
    if (need.orgQuery && query(request, "org") !== org.id) return apiError(404, "not_found", "no such team");
    if (need.admin && places().roleIn(org, account.id) !== "owner") return apiError(403, "not_admin", "only an admin can do that");
    return org;
  };
  // Every refusal these routes give carries its status; what they find never does.
  const isReply = (value: unknown): value is Reply => typeof value === "object" && value !== null && typeof (value as Reply).status === "number";

  // ---- the team ----

  server.route("GET /v1/orgs/me", server.authed((request, account) => {
    const org = inOrg(account, request);
    if (isReply(org)) return org;
    return { json: { org: { id: org.id, name: org.name, role: places().roleIn(org, account.id), members: org.members.map((m) => shownMember(model(), m)) } } };
  }));
  server.route("GET /v1/orgs/invites", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true });
    return isReply(org) ? org : { json: { invites: org.invites } };
  }));
  server.route("POST /v1/orgs/invites", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true });
    if (isReply(org)) return org;
    const email = String(body(request).email ?? "").trim();
    if (!/^[^@\s]+@[^@\s]+$/.test(email)) return apiError(400, "bad_email", "that is not an e-mail address");
    const invite: OrgInvite = { id: newId("inv"), email, link: `https://vesk.test/join/${randomBytes(16).toString("hex")}`, mailFailed: false };
    org.invites.push(invite);
    return { json: { invite } };
  }));
  server.route("DELETE /v1/orgs/invites/:id", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true });
    if (isReply(org)) return org;
    const at = org.invites.findIndex((i) => i.id === request.params.id);
    if (at < 0) return notFound("invitation");
    org.invites.splice(at, 1);
    return { status: 204 };
  }));
  server.route("POST /v1/orgs/invites/:id/resend", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true });
    if (isReply(org)) return org;
    const invite = org.invites.find((i) => i.id === request.params.id);
    if (!invite) return notFound("invitation");
    return { json: { letter: invite.mailFailed ? "bounced" : "accepted" } };
  }));
  server.route("PUT /v1/orgs/members/:id/role", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true, orgQuery: true });
    if (isReply(org)) return org;
    const role = body(request).role;
    if (role !== "owner" && role !== "member") return apiError(400, "bad_role", "role must be owner or member");
    const member = org.members.find((m) => m.userId === request.params.id);
    if (!member) return notFound("member");
    const admins = org.members.filter((m) => m.role === "owner");
    if (role === "member" && member.role === "owner" && admins.length === 1) return apiError(409, "last_admin", "a team needs an admin");
    member.role = role;
    return { json: { admins: org.members.filter((m) => m.role === "owner").length } };
  }));
  server.route("DELETE /v1/orgs/members/:id", server.authed((request, account) => {
    const leaving = request.params.id === "me";
    const org = inOrg(account, request, { admin: !leaving, orgQuery: true });
    if (isReply(org)) return org;
    const userId = leaving ? account.id : request.params.id!;
    const member = org.members.find((m) => m.userId === userId);
    if (!member) return notFound("member");
    if (member.role === "owner" && org.members.filter((m) => m.role === "owner").length === 1) return apiError(409, "only_owner", "the team's only admin cannot leave");
    org.members.splice(org.members.indexOf(member), 1);
    for (const w of places().workspaces) if (w.orgId === org.id) w.people = w.people.filter((id) => id !== userId);
    return { status: 204 };
  }));
  server.route("GET /v1/orgs/settings", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true, orgQuery: true });
    return isReply(org) ? org : { json: { settings: org.settings, changes: org.changes } };
  }));
  server.route("PUT /v1/orgs/settings/:key", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true, orgQuery: true });
    if (isReply(org)) return org;
    const setting = org.settings.find((s) => s.key === request.params.key);
    if (!setting) return notFound("setting");
    const { state, value } = body(request);
    if (state !== "open" && state !== "suggested" && state !== "locked") return apiError(400, "bad_state", "state must be open, suggested or locked");
    if (typeof value !== "boolean") return apiError(400, "bad_value", "value must be true or false");
    if ((state === "suggested" && !setting.suggests.includes(value)) || (state === "locked" && !setting.locks.includes(value))) {
      return apiError(400, "not_allowed", "that choice is not allowed for this setting");
    }
    setting.state = state;
    setting.value = value;
    org.changes.push({ key: setting.key, by: account.id, byName: account.name, to: { state, value }, at: new Date().toISOString() });
    return { json: { settings: org.settings, changes: org.changes } };
  }));
  server.route("POST /v1/orgs/me/bring-meetings", server.authed((request, account) => {
    const org = inOrg(account, request);
    if (isReply(org)) return org;
    const waiting = places().bring.get(account.id) ?? 0;
    if (body(request).count !== waiting || waiting === 0) return apiError(409, "count_changed", "the personal meetings changed meanwhile");
    places().bring.delete(account.id);
    return { json: { moved: waiting, lifted: 0 } };
  }));
  server.route("PUT /v1/orgs/audio-keep", server.authed((request, account) => {
    const org = inOrg(account, request, { admin: true, orgQuery: true });
    if (isReply(org)) return org;
    const { days, confirmed } = body(request);
    const refused = keepLimit(model(), org.members.map((m) => m.userId), days, confirmed, (d) => (org.audioKeepDays = d));
    return refused ?? { json: { audioKeep: audioKeepOf(model(), account.id) } };
  }));

  // ---- the spaces ----

  const shownSpace = (space: Workspace, org: Org): Record<string, unknown> => {
    const memberIds = space.kind === "team" ? org.members.map((m) => m.userId) : space.people;
    const person = (id: string) => ({ userId: id, name: name(id)?.name ?? "", email: name(id)?.email ?? "", admin: places().roleIn(org, id) === "owner" });
    const admins = org.members.filter((m) => m.role === "owner" && !memberIds.includes(m.userId)).map((m) => person(m.userId));
    const meetings = [...model().recordings.values()].filter((r) => Array.isArray(r.workspaceIds) && (r.workspaceIds as unknown[]).includes(space.id)).length;
    return {
      id: space.id,
      kind: space.kind,
      name: space.name,
      people: memberIds.map(person),
      meetings,
      ...(space.maker ? { maker: space.maker } : {}),
      alsoSee: space.kind === "shared" ? admins : [],
    };
  };
  const mySpace = (request: RecordedRequest, account: Account): { org: Org; space: Workspace } | Reply => {
    const org = inOrg(account, request);
    if (isReply(org)) return org;
    const space = places().workspaces.find((w) => w.id === request.params.id && w.orgId === org.id && w.kind === "shared");
    const admin = places().roleIn(org, account.id) === "owner";
    if (!space || !(space.people.includes(account.id) || admin)) return notFound("workspace");
    return { org, space };
  };

  server.route("GET /v1/workspaces", server.authed((request, account) => {
    const org = inOrg(account, request);
    if (isReply(org)) return org;
    const seen = places().workspaces.filter((w) => w.orgId === org.id && (w.kind === "team" || w.people.includes(account.id)));
    return { json: { workspaces: seen.map((w) => shownSpace(w, org)) } };
  }));
  server.route("POST /v1/workspaces", server.authed((request, account) => {
    const org = inOrg(account, request);
    if (isReply(org)) return org;
    const given = String(body(request).name ?? "").trim();
    if (given === "" || given.length > NAME_MAX) return apiError(400, "bad_name", "a space needs a name of at most 60 characters");
    const space = places().addSpace(org, given, account);
    return { json: { workspace: shownSpace(space, org) } };
  }));
  server.route("POST /v1/workspaces/:id/people", server.authed((request, account) => {
    const found = mySpace(request, account);
    if (isReply(found)) return found;
    const userId = String(body(request).userId ?? "");
    if (!found.org.members.some((m) => m.userId === userId)) return apiError(400, "not_in_team", "only the team's people can join a space");
    if (!found.space.people.includes(userId)) found.space.people.push(userId);
    return { json: { workspace: shownSpace(found.space, found.org) } };
  }));
  server.route("DELETE /v1/workspaces/:id/people/:user", server.authed((request, account) => {
    const found = mySpace(request, account);
    if (isReply(found)) return found;
    if (!found.space.people.includes(request.params.user!)) return notFound("person");
    found.space.people = found.space.people.filter((id) => id !== request.params.user);
    return { status: 204 };
  }));

  // ---- the labels ----

  const labelOwner = (account: Account) => places().orgOf(account.id)?.id ?? account.id;
  const holding = (label: StoredLabel, r: Recording) => Array.isArray(r.labelIds) && (r.labelIds as unknown[]).includes(label.id);
  const shownLabel = (label: StoredLabel, account: Account) => {
    const org = places().orgOf(account.id);
    return {
      id: label.id,
      name: label.name,
      colour: label.colour,
      description: label.description,
      meetings: [...model().recordings.values()].filter((r) => r.ownerId === account.id && holding(label, r)).length,
      createdBy: { userId: label.createdBy, name: name(label.createdBy)?.name ?? "" },
      mayChange: label.createdBy === account.id || !org || places().roleIn(org, account.id) === "owner",
    };
  };
  const myLabel = (request: RecordedRequest, account: Account) => places().labels.find((l) => l.id === request.params.id && l.owner === labelOwner(account));

  server.route("GET /v1/labels", server.authed((_r, account) => ({
    json: {
      labels: places().labels.filter((l) => l.owner === labelOwner(account)).map((l) => shownLabel(l, account)),
      auto: places().labelAuto.get(labelOwner(account)) ?? false,
      proposal: null,
    },
  })));
  server.route("POST /v1/labels", server.authed((request, account) => {
    const { name: given, description, colour } = body(request);
    if (typeof given !== "string" || given.trim() === "" || given.length > 40) return apiError(400, "bad_name", "a label needs a name of at most 40 characters");
    if (places().labels.some((l) => l.owner === labelOwner(account) && l.name.toLowerCase() === given.trim().toLowerCase())) return apiError(409, "taken", "that name is taken");
    const label: StoredLabel = { id: newId("lbl"), owner: labelOwner(account), name: given.trim(), colour: String(colour ?? "blue"), description: String(description ?? ""), createdBy: account.id };
    places().labels.push(label);
    return { json: { label: shownLabel(label, account) } };
  }));
  server.route("PATCH /v1/labels/:id", server.authed((request, account) => {
    const label = myLabel(request, account);
    if (!label) return notFound("label");
    const change = body(request);
    if (typeof change.name === "string") label.name = change.name.trim();
    if (typeof change.description === "string") label.description = change.description;
    if (typeof change.colour === "string") label.colour = change.colour;
    return { json: { label: shownLabel(label, account) } };
  }));
  server.route("GET /v1/labels/:id/delete-plan", server.authed((request, account) => {
    const label = myLabel(request, account);
    if (!label) return notFound("label");
    const all = [...model().recordings.values()].filter((r) => holding(label, r));
    return { json: { meetings: all.filter((r) => r.ownerId === account.id).length, team: all.some((r) => r.ownerId !== account.id) } };
  }));
  server.route("DELETE /v1/labels/:id", server.authed((request, account) => {
    const label = myLabel(request, account);
    if (!label) return notFound("label");
    if (!shownLabel(label, account).mayChange) return apiError(403, "forbidden", "only its maker or an admin can delete a label");
    places().labels.splice(places().labels.indexOf(label), 1);
    for (const r of model().recordings.values()) if (holding(label, r)) r.labelIds = (r.labelIds as string[]).filter((id) => id !== label.id);
    return { status: 204 };
  }));
  server.route("PUT /v1/label-settings", server.authed((request, account) => {
    const auto = body(request).auto;
    if (typeof auto !== "boolean") return apiError(400, "bad_request", "auto must be true or false");
    places().labelAuto.set(labelOwner(account), auto);
    return { json: { auto } };
  }));

  // ---- privacy, voices and the audio limit ----

  const lockedKey = (account: Account, key: string) => places().orgOf(account.id)?.settings.some((s) => s.key === key && s.state === "locked") === true;
  server.route("PUT /v1/me/privacy", server.authed((request, account) => {
    const improve = body(request).improve;
    if (typeof improve !== "boolean") return apiError(400, "bad_request", "improve must be true or false");
    if (lockedKey(account, "improve")) return apiError(403, "locked", "the company decides this");
    places().privacyOf(account.id).improve = improve;
    return { json: { privacy: { improve } } };
  }));
  server.route("PUT /v1/me/voices", server.authed((request, account) => {
    const { on, wording, lang } = body(request);
    if (typeof on !== "boolean") return apiError(400, "bad_request", "on must be true or false");
    if (typeof wording !== "string" || wording.trim() === "") return apiError(400, "bad_wording", "the words the person saw are needed");
    if (lockedKey(account, "voices")) return apiError(403, "locked", "the company decides this");
    places().privacyOf(account.id).voices = { on, wording, lang };
    return { json: { voices: { on } } };
  }));
  server.route("PUT /v1/me/audio-keep", server.authed((request, account) => {
    if (places().orgOf(account.id)?.audioKeepDays != null) return apiError(403, "locked", "the company decides this");
    const { days, confirmed } = body(request);
    const refused = keepLimit(model(), [account.id], days, confirmed, (d) => (places().privacyOf(account.id).keepDays = d));
    return refused ?? { json: { audioKeep: audioKeepOf(model(), account.id) } };
  }));

  // ---- the other sessions, the API keys and the public links ----

  server.route("DELETE /v1/sessions", server.authed((request, account) => {
    const token = String(request.headers.authorization).slice("Bearer ".length);
    const others = model().sessions.filter((s) => s.accountId === account.id && s.token !== token);
    for (const s of others) model().sessions.splice(model().sessions.indexOf(s), 1);
    return { json: { revoked: others.length } };
  }));
  server.route("GET /v1/api-keys", server.authed((_r, account) => ({
    json: {
      keys: places().apiKeys
        .filter((k) => k.accountId === account.id)
        .map((k) => ({ id: k.id, name: k.name, madeBy: account.name, createdAt: k.createdAt, lastUsedAt: k.lastUsedAt, mine: true })),
    },
  })));
  server.route("POST /v1/api-keys", server.authed((request, account) => {
    const given = body(request).name;
    if (typeof given !== "string" || given.trim() === "" || given.length > NAME_MAX) return apiError(400, "bad_name", "a key needs a name of at most 60 characters");
    const key = places().addApiKey(account.id, given.trim());
    return { status: 201, json: { key: key.secret, apiKey: { id: key.id, name: key.name, createdAt: key.createdAt } } };
  }));
  server.route("DELETE /v1/api-keys/:id", server.authed((request, account) => {
    const at = places().apiKeys.findIndex((k) => k.id === request.params.id && k.accountId === account.id);
    if (at < 0) return notFound("key");
    places().apiKeys.splice(at, 1);
    return { status: 204 };
  }));
  type Link = { token?: string; createdAt?: string; opens?: number };
  const linkOf = (r: Recording): Link | null => (typeof r.link === "object" && r.link !== null ? (r.link as Link) : null);
  server.route("GET /v1/links", server.authed((_r, account) => ({
    json: {
      links: [...model().recordings.values()]
        .filter((r) => r.ownerId === account.id && linkOf(r) !== null)
        .map((r) => ({ id: r.id, title: r.title, startedAt: r.startedAt, createdAt: linkOf(r)!.createdAt ?? r.startedAt, opens: linkOf(r)!.opens ?? 0, token: linkOf(r)!.token ?? "" })),
    },
  })));
  server.route("DELETE /v1/recordings/:id/link", server.authed((request, account) => {
    const recording = model().recordings.get(request.params.id ?? "");
    if (!recording || recording.ownerId !== account.id) return notFound();
    const link = linkOf(recording);
    if (!link) return notFound("link");
    // The token is optional: without one the link shown is stopped, whatever it is now.
    const given = body(request).token;
    if (link.token && given !== undefined && given !== link.token) return apiError(409, "link_changed", "that link was replaced");
    recording.link = null;
    recording.published = false;
    return { json: { link: null } };
  }));
}
