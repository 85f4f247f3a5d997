// The team's spaces (workspaces) as the page keeps them: one request per account and team,
// shared by everyone who asks while it runs; the page's list of the last answer (empty outside a
// team); and the calls that move a meeting between spaces and change a space's members.

import { accountAround, isObject, requestFailed, Watchers } from "../account/around";
import { setWorkspaceFilter, workspaceFilter } from "../account/small";
import { currentTeam } from "../account/state";
import { setSummarySpaces } from "../account/summary";
import { perKeyQueue } from "../kit/edits";

export type SpaceKind = "personal" | "team" | "shared";

export interface Person {
  userId: string;
  name: string;
  email: string;
  /** A team admin (the settings name them so). */
  admin?: boolean;
}

export interface Space {
  id: string;
  kind: SpaceKind;
  name: string;
  people: Person[];
  alsoSee: Person[];
  meetings: number;
  /** The user id of whoever made the space, when the server names one. */
  maker?: string;
}

const enc = encodeURIComponent;
const text = (value: unknown): string => (typeof value === "string" ? value : "");

function readPerson(value: unknown): Person | null {
  if (!isObject(value)) return null;
  const person: Person = { userId: text(value.userId), name: text(value.name), email: text(value.email) };
  if (value.admin === true) person.admin = true;
  return person;
}
const readPeople = (value: unknown): Person[] => (Array.isArray(value) ? value.map(readPerson).filter((p): p is Person => p !== null) : []);

export function readSpace(value: unknown): Space | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  const kind: SpaceKind = value.kind === "personal" || value.kind === "team" ? value.kind : "shared";
  return {
    id: value.id,
    kind,
    name: text(value.name),
    people: readPeople(value.people),
    alsoSee: readPeople(value.alsoSee),
    meetings: typeof value.meetings === "number" && Number.isFinite(value.meetings) ? value.meetings : 0,
    ...(typeof value.maker === "string" && value.maker !== "" ? { maker: value.maker } : {}),
  };
}
const readSpaces = (value: unknown): Space[] => (Array.isArray(value) ? value.map(readSpace).filter((s): s is Space => s !== null) : []);
export const readSpaceIds = (value: unknown): string[] => (Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);
const field = (answer: unknown, name: string): unknown => (isObject(answer) ? answer[name] : undefined);

function request(path: string, method?: string, body?: unknown): Promise<unknown> {
  const init: RequestInit = method === undefined ? {} : body === undefined ? { method } : { method, body: JSON.stringify(body) };
  return accountAround.request(path, init);
}

// ---- the request cache: account id | team id ----

const cache = new Map<string, Promise<Space[]>>();

function cacheKey(): string | null {
  const team = currentTeam();
  const user = accountAround.session.currentUser()?.id;
  return team && typeof user === "string" ? `${user}|${team.id}` : null;
}

/** The spaces of the account's team, or none outside a team. */
export function fetchSpaces(): Promise<Space[]> {
  const key = cacheKey();
  if (key === null) return Promise.resolve([]);
  const known = cache.get(key);
  if (known) return known;
  const asked = request("/v1/workspaces").then((answer) => readSpaces(field(answer, "workspaces")));
  cache.set(key, asked);
  // A failed request is not kept: the next asker tries again.
  asked.catch(() => cache.get(key) === asked && cache.delete(key));
  return asked;
}

export function clearSpaceCache(): void {
  cache.clear();
}

// ---- the page's list ----

let list: Space[] = [];
let loaded = false;
let generation = 0;
const watchers = new Watchers("space_watcher");
const changeWatchers = new Watchers("space_change_watcher");

function take(next: Space[]): void {
  list = next;
  loaded = true;
  setSummarySpaces(list.length);
  // A filter on a space the user is no longer in would show an empty list forever.
  const filtered = workspaceFilter();
  if (filtered !== null && !list.some((s) => s.id === filtered)) setWorkspaceFilter(null);
  watchers.tell();
}

/** Reads the list; `force` asks the server again. Outside a team the list is empty. */
export async function loadSpaces(force = false): Promise<Space[]> {
  if (force) clearSpaceCache();
  const asked = generation;
  const next = currentTeam() ? await fetchSpaces() : [];
  if (asked !== generation) return list;
  take(next);
  return list;
}

export const spaces = (): readonly Space[] => list;
export const spacesLoaded = (): boolean => loaded;
export const spaceById = (id: string | null | undefined): Space | null => (id ? (list.find((s) => s.id === id) ?? null) : null);
export const watchSpaces = (watcher: () => void): (() => void) => watchers.add(watcher);
/** Told after a space's members changed. */
export const watchSpaceChanges = (watcher: () => void): (() => void) => changeWatchers.add(watcher);

/** At sign-out, and when the account leaves its team: no list, and older answers are dropped. */
export function resetSpaces(): void {
  generation += 1;
  clearSpaceCache();
  list = [];
  loaded = false;
  watchers.tell();
}

/** The team changed: outside a team the list is empty at once; in one, its list is read (once per team). */
export function teamChanged(): void {
  if (currentTeam() === null) {
    if (list.length > 0 || loaded) {
      resetSpaces();
      setSummarySpaces(0);
    }
    return;
  }
  loadSpaces().catch((error: unknown) => requestFailed("space_list", error));
}

// ---- the changes ----

/** A meeting's space and visibility changes run one after another, in this queue. */
export const meetingQueueKey = (meetingId: string): string => `visibility:${meetingId}`;

export async function createSpace(name: string): Promise<Space> {
  const answer = await request("/v1/workspaces", "POST", { name });
  clearSpaceCache();
  const made = readSpace(field(answer, "workspace"));
  if (!made) throw new Error("the server answered a new workspace without its id");
  if (!list.some((s) => s.id === made.id)) take([...list, made]);
  return made;
}

/** Puts the meeting into the space; the meeting's space ids now. */
export function addMeetingToSpace(meetingId: string, spaceId: string): Promise<string[]> {
  return perKeyQueue(meetingQueueKey(meetingId), async () => {
    const answer = await request(`/v1/recordings/${enc(meetingId)}/workspaces`, "POST", { workspace: spaceId });
    clearSpaceCache();
    return readSpaceIds(field(answer, "workspaces"));
  });
}

export function removeMeetingFromSpace(meetingId: string, spaceId: string): Promise<string[]> {
  return perKeyQueue(meetingQueueKey(meetingId), async () => {
    const answer = await request(`/v1/recordings/${enc(meetingId)}/workspaces/${enc(spaceId)}`, "DELETE");
    clearSpaceCache();
    return readSpaceIds(field(answer, "workspaces"));
  });
}

export async function addSpaceMember(spaceId: string, userId: string): Promise<Space | null> {
  const answer = await request(`/v1/workspaces/${enc(spaceId)}/people`, "POST", { userId });
  clearSpaceCache();
  changeWatchers.tell();
  return readSpace(field(answer, "workspace"));
}

export async function removeSpaceMember(spaceId: string, userId: string): Promise<void> {
  await request(`/v1/workspaces/${enc(spaceId)}/people/${enc(userId)}`, "DELETE");
  clearSpaceCache();
  changeWatchers.tell();
}
