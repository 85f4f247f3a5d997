// The page's labels: the list the server keeps for the account (or its team), whether the
// server sorts new meetings by itself, the proposal it has pending, and the calls that change
// them. One store per page; a sign-out empties it and raises its generation, so an answer
// asked for the old account is dropped when it arrives.

import { accountAround, isObject, Watchers, type Json } from "../account/around";
import { labelFilter, setLabelFilter } from "../account/small";
import { setSummaryLabels } from "../account/summary";

export const COLOURS = ["blue", "teal", "violet", "green", "pink"] as const;
export type Colour = (typeof COLOURS)[number];
export const NAME_MAX = 40;
export const DESCRIPTION_MAX = 300;

export interface Label {
  id: string;
  name: string;
  description: string;
  colour: Colour;
  meetings: number;
  mayChange: boolean;
  /** Who made it, when the server says. */
  createdBy?: { userId: string; name: string };
}

export interface Topic {
  name: string;
  colour: Colour;
  description: string;
  meetings: number;
}

export interface Proposal {
  id: string;
  kind: string;
  topics: Topic[];
}

export type ProposalAnswer = "save" | "decline" | "later";

const enc = encodeURIComponent;
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export const colourOf = (value: unknown): Colour => ((COLOURS as readonly unknown[]).includes(value) ? (value as Colour) : "blue");

export function readLabel(value: unknown): Label | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  return {
    id: value.id,
    name: text(value.name),
    description: text(value.description),
    colour: colourOf(value.colour),
    meetings: finite(value.meetings) ? value.meetings : 0,
    mayChange: value.mayChange === true,
    ...(isObject(value.createdBy) ? { createdBy: { userId: text(value.createdBy.userId), name: text(value.createdBy.name) } } : {}),
  };
}

function readTopic(value: unknown): Topic | null {
  if (!isObject(value)) return null;
  return { name: text(value.name), colour: colourOf(value.colour), description: text(value.description), meetings: finite(value.meetings) ? value.meetings : 0 };
}

export function readProposal(value: unknown): Proposal | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  const topics = Array.isArray(value.topics) ? value.topics.map(readTopic).filter((t): t is Topic => t !== null) : [];
  return { id: value.id, kind: text(value.kind), topics };
}

const readLabels = (value: unknown): Label[] => (Array.isArray(value) ? value.map(readLabel).filter((l): l is Label => l !== null) : []);
const readIds = (value: unknown): string[] => (Array.isArray(value) ? value.filter((id): id is string => typeof id === "string") : []);

interface State {
  list: Label[];
  auto: boolean | null;
  proposal: Proposal | null;
  loaded: boolean;
}

const blank = (): State => ({ list: [], auto: null, proposal: null, loaded: false });
let state = blank();
let generation = 0;
let running: { generation: number; promise: Promise<void> } | null = null;
const watchers = new Watchers("label_watcher");

function request(path: string, method?: string, body?: unknown): Promise<unknown> {
  const init: RequestInit = method === undefined ? {} : body === undefined ? { method } : { method, body: JSON.stringify(body) };
  return accountAround.request(path, init);
}

const field = (answer: unknown, name: string): unknown => (isObject(answer) ? answer[name] : undefined);

async function loadOnce(asked: number): Promise<void> {
  const answer = await request("/v1/labels");
  if (asked !== generation) return;
  const auto = field(answer, "auto");
  state = {
    list: readLabels(field(answer, "labels")),
    auto: typeof auto === "boolean" ? auto : null,
    proposal: readProposal(field(answer, "proposal")),
    loaded: true,
  };
  // A filter on a label that is gone (deleted here or elsewhere) would show an empty list forever.
  const filtered = labelFilter();
  if (filtered !== null && !state.list.some((l) => l.id === filtered)) setLabelFilter(null);
  // The settings door of the labels says how many there are.
  setSummaryLabels({ n: state.list.length, pro: state.auto === true });
  watchers.tell();
}

/** Loads the list; `force` reloads a loaded one. Callers at the same time share one request. */
export function loadLabels(force = false): Promise<void> {
  if (running && running.generation === generation) return running.promise;
  if (state.loaded && !force) return Promise.resolve();
  const asked = generation;
  const promise = loadOnce(asked).finally(() => {
    if (running?.promise === promise) running = null;
  });
  running = { generation: asked, promise };
  return promise;
}

/** A change was made: the list is read again; a reload that fails leaves the old list. */
async function reload(): Promise<void> {
  // A request already running may have been asked before the change: this one comes after it.
  if (running && running.generation === generation) await running.promise.catch(() => {});
  await loadLabels(true).catch(() => {});
}

export const labels = (): readonly Label[] => state.list;
export const labelsLoaded = (): boolean => state.loaded;
export const labelById = (id: string | null | undefined): Label | null => (id ? (state.list.find((l) => l.id === id) ?? null) : null);
/** The labels of these ids, in the list's order. */
export const labelsOf = (ids: readonly string[]): Label[] => state.list.filter((l) => ids.includes(l.id));
export const autoLabels = (): boolean | null => state.auto;
export const pendingProposal = (): Proposal | null => state.proposal;
export const watchLabels = (watcher: () => void): (() => void) => watchers.add(watcher);

/** At sign-out: the list goes, and answers asked before it are dropped. */
export function resetLabels(): void {
  generation += 1;
  running = null;
  state = blank();
  watchers.tell();
}

export async function createLabel(label: { name: string; description: string; colour: Colour }): Promise<Label> {
  const answer = await request("/v1/labels", "POST", { ...label, surface: accountAround.surface() });
  const made = readLabel(field(answer, "label"));
  await reload();
  if (!made) throw new Error("the server answered a new label without its id");
  return made;
}

/** Sends only the fields given (an empty change is sent as it is). */
export async function changeLabel(id: string, change: Partial<Pick<Label, "name" | "description" | "colour">>): Promise<Label | null> {
  const answer = await request(`/v1/labels/${enc(id)}`, "PATCH", change);
  await reload();
  return readLabel(field(answer, "label")) ?? labelById(id);
}

export async function deletePlan(id: string): Promise<{ meetings: number; team: boolean }> {
  const answer = await request(`/v1/labels/${enc(id)}/delete-plan`);
  const meetings = field(answer, "meetings");
  return { meetings: finite(meetings) ? meetings : 0, team: field(answer, "team") === true };
}

export async function deleteLabel(id: string): Promise<void> {
  await request(`/v1/labels/${enc(id)}`, "DELETE");
  await reload();
}

/** Puts the meeting under the label; its labels now. The counts are reloaded behind it. */
export async function labelMeeting(meetingId: string, labelId: string): Promise<string[]> {
  const answer = await request(`/v1/recordings/${enc(meetingId)}/labels`, "POST", { label: labelId, surface: accountAround.surface() });
  void reload();
  return readIds(field(answer, "labelIds"));
}

export async function unlabelMeeting(meetingId: string, labelId: string): Promise<string[]> {
  const surface = enc(accountAround.surface());
  const answer = await request(`/v1/recordings/${enc(meetingId)}/labels/${enc(labelId)}?surface=${surface}`, "DELETE");
  void reload();
  return readIds(field(answer, "labelIds"));
}

export async function setAutoLabels(auto: boolean): Promise<boolean> {
  const asked = generation;
  const answer = await request("/v1/label-settings", "PUT", { auto });
  const now = field(answer, "auto");
  const value = typeof now === "boolean" ? now : auto;
  if (asked === generation) {
    state = { ...state, auto: value };
    watchers.tell();
  }
  return value;
}

/** Answers a proposal; the ids of the labels it made. */
export async function answerProposal(id: string, answer: ProposalAnswer, topics?: number[]): Promise<string[]> {
  const body: Json = { answer };
  if (answer === "save" && topics) body.topics = [...topics].sort((a, b) => a - b);
  const reply = await request(`/v1/label-proposals/${enc(id)}`, "POST", body);
  if (state.proposal?.id === id) {
    state = { ...state, proposal: null };
    watchers.tell();
  }
  await reload();
  return readLabels(field(reply, "labels")).map((l) => l.id);
}

/** A proposal about one meeting, or null. */
export async function meetingProposal(meetingId: string): Promise<Proposal | null> {
  return readProposal(field(await request(`/v1/recordings/${enc(meetingId)}/label-proposal`), "proposal"));
}
