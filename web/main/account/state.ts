// The account answer (GET /v1/me) as the page keeps it: feature flags and settings, the team
// cache, and the watchers told when they change. An answer is applied only for the session
// token it was asked with.

import { accountAround, isObject, requestFailed, sharedRun, Watchers, type Json } from "./around";

export interface Already {
  mac: boolean;
  assistant: boolean;
  dictated?: boolean;
  heyVesk?: boolean;
  [flag: string]: unknown;
}

export interface Team {
  id: string;
  name: string;
  role: string;
  members?: unknown;
  admins?: { name: string }[];
  newAdmins?: { userId: string; since: unknown; name: string }[];
  covered?: boolean;
  [field: string]: unknown;
}

export interface Lock {
  from: "locked";
  by: string;
}

interface Fields {
  already: Already | null;
  dictation: boolean | undefined;
  dictationOn: boolean;
  calls: boolean;
  splitRecorder: boolean;
  phoneNumber: string | undefined;
  callsButton: boolean | undefined;
  settingsNow: Record<string, Lock>;
  notice: Json | null;
  privacy: unknown;
  identities: unknown;
  firstSteps: unknown;
  bringMeetings: unknown;
}

const defaults = (): Fields => ({
  already: null,
  dictation: undefined,
  dictationOn: true,
  calls: false,
  splitRecorder: false,
  phoneNumber: undefined,
  callsButton: undefined,
  settingsNow: {},
  notice: null,
  privacy: undefined,
  identities: undefined,
  firstSteps: undefined,
  bringMeetings: undefined,
});

let fields = defaults();
let team: Team | null = null;
let invitation: Json | null = null;
let teamLoaded = false;
/** Raised by a reset and by a local change of the calls button. */
let generation = 0;
let callsGeneration = 0;

const changed = new Watchers("account_watcher");
const teamChanged = new Watchers("team_watcher");
const dictationWatchers = new Watchers<[boolean]>("dictation_watcher");

/** Stores that take their field of every applied answer, unless their own generation moved. */
interface Taker {
  take(answer: Json): void;
  generation(): number;
}
const takers: Taker[] = [];

/** A store takes its part of each answer whose request began at its current generation. */
export function takeFromAnswer(take: (answer: Json) => void, generation: () => number): void {
  takers.push({ take, generation });
}

const bool = (value: unknown, fallback: boolean): boolean => (typeof value === "boolean" ? value : fallback);

function readLocks(value: unknown): Record<string, Lock> {
  const locks: Record<string, Lock> = {};
  if (!isObject(value)) return locks;
  for (const [setting, lock] of Object.entries(value)) {
    if (isObject(lock) && lock.from === "locked") locks[setting] = { from: "locked", by: typeof lock.by === "string" ? lock.by : "" };
  }
  return locks;
}

function readTeam(value: unknown): Team | null {
  if (!isObject(value) || typeof value.id !== "string") return null;
  return value as Team;
}

function apply(answer: Json, callsTaken: boolean, takenAt: readonly number[] | null): void {
  const before = dictationOn();
  const already = isObject(answer.already) ? answer.already : {};
  fields = {
    already: { ...already, mac: already.mac === true, assistant: already.assistant === true } as Already,
    dictation: typeof answer.dictation === "boolean" ? answer.dictation : undefined,
    dictationOn: bool(answer.dictationOn, true),
    calls: bool(answer.calls, false),
    splitRecorder: bool(answer.splitRecorder, false),
    phoneNumber: typeof answer.phoneNumber === "string" ? answer.phoneNumber : undefined,
    callsButton: callsTaken ? (typeof answer.callsButton === "boolean" ? answer.callsButton : undefined) : fields.callsButton,
    settingsNow: readLocks(answer.settingsNow),
    notice: isObject(answer.notice) ? answer.notice : null,
    privacy: answer.privacy,
    identities: answer.identities,
    firstSteps: answer.firstSteps,
    bringMeetings: answer.bringMeetings,
  };
  team = readTeam(answer.team);
  invitation = isObject(answer.invitation) ? answer.invitation : null;
  teamLoaded = true;
  takers.forEach((taker, i) => {
    if (takenAt && takenAt[i] !== taker.generation()) return;
    try {
      taker.take(answer);
    } catch (error) {
      accountAround.reportFailure("account_taker", error);
    }
  });
  changed.tell();
  teamChanged.tell();
  if (dictationOn() !== before) dictationWatchers.tell(dictationOn());
}

async function refreshOnce(): Promise<void> {
  const token = accountAround.session.tokenOrNull();
  if (!token) return;
  const gen = generation;
  const calls = callsGeneration;
  const takenAt = takers.map((taker) => taker.generation());
  let answer: unknown;
  try {
    answer = await accountAround.request("/v1/me");
  } catch (error) {
    requestFailed("account_state", error);
    return;
  }
  if (!isObject(answer) || accountAround.session.tokenOrNull() !== token || generation !== gen) return;
  apply(answer, callsGeneration === calls, takenAt);
}

/** GET /v1/me, shared by concurrent callers; one asked during a run makes one more after it. */
export const refreshAccountState: () => Promise<void> = sharedRun(refreshOnce);

/** Resolves once `already` is known, or when the time-out passed (and starts a refresh). */
export function whenAccountKnown(timeoutMs: number): Promise<void> {
  if (fields.already) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(done, timeoutMs);
    const stop = changed.add(() => fields.already && done());
    function done(): void {
      clearTimeout(timer);
      stop();
      resolve();
    }
    void refreshAccountState();
  });
}

/** On a change of account: every field goes back to its default. */
export function resetAccountState(): void {
  const before = dictationOn();
  generation += 1;
  callsGeneration += 1;
  fields = defaults();
  team = null;
  invitation = null;
  teamLoaded = false;
  changed.tell();
  teamChanged.tell();
  if (dictationOn() !== before) dictationWatchers.tell(dictationOn());
}

export const already = (): Already => fields.already ?? { mac: false, assistant: false };
export const alreadyKnown = (): boolean => fields.already !== null;
export const dictationAvailable = (): boolean => fields.dictation === true;
export const dictationOn = (): boolean => dictationAvailable() && fields.dictationOn;
/** Whether the account answer has said if the account may dictate. */
export const dictationKnown = (): boolean => fields.dictation !== undefined;
export const calls = (): boolean => fields.calls;
export const splitRecorder = (): boolean => fields.splitRecorder;
export const phoneNumber = (): string | undefined => fields.phoneNumber;
export const callsButton = (): boolean | undefined => fields.callsButton;
export const settingsNow = (): Readonly<Record<string, Lock>> => fields.settingsNow;
export const notice = (): Json | null => fields.notice;
export const privacy = (): unknown => fields.privacy;
export const identities = (): unknown => fields.identities;
export const firstStepsField = (): unknown => fields.firstSteps;
export const bringMeetings = (): unknown => fields.bringMeetings;

/** The personal meetings were moved: the offer is gone until the server names some again. */
export function forgetBringMeetings(): void {
  if (fields.bringMeetings === undefined || fields.bringMeetings === null) return;
  fields.bringMeetings = null;
  changed.tell();
}

export const watchAccountState = (watcher: () => void): (() => void) => changed.add(watcher);

/** Called at once, then on every change. */
export function watchDictationOn(watcher: (on: boolean) => void): () => void {
  const stop = dictationWatchers.add(watcher);
  watcher(dictationOn());
  return stop;
}

export function setDictationKeptOn(on: boolean): void {
  const before = dictationOn();
  fields.dictationOn = on;
  if (dictationOn() !== before) dictationWatchers.tell(dictationOn());
  changed.tell();
}

export function dismissNotice(key: string): void {
  if (fields.notice && fields.notice.key === key) {
    fields.notice = null;
    changed.tell();
  }
}

/** Sets the calls button through the server; applied only for the same account and state. */
export async function setCallsButton(change: () => Promise<unknown>): Promise<void> {
  callsGeneration += 1;
  const mine = callsGeneration;
  const gen = generation;
  const token = accountAround.session.tokenOrNull();
  const answer = await change();
  if (gen !== generation || mine !== callsGeneration || token !== accountAround.session.tokenOrNull()) return;
  if (typeof answer === "boolean") {
    fields.callsButton = answer;
    changed.tell();
  }
}

// ---- the team cache ----

export const currentTeam = (): Team | null => team;
/** In a company: a team exists and it covers this member. */
export const inCompany = (): boolean => team !== null && team.covered !== false;
export const pendingInvitation = (): Json | null => invitation;
export const isTeamLoaded = (): boolean => teamLoaded;
export const ensureTeam = (): Promise<void> => (teamLoaded ? Promise.resolve() : refreshAccountState());
export const refreshTeam = (): Promise<void> => refreshAccountState();
export const watchTeam = (watcher: () => void): (() => void) => teamChanged.add(watcher);

/** For tests: the answer applied as if it came from the server now. */
export function applyAccountAnswer(answer: Json): void {
  apply(answer, true, null);
}
