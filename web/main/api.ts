// The account-server client: the one request function every REST call of the page goes
// through. It picks which signed-in account's token a call carries, adds the language, waits
// out the server's busy answers, turns refusals into `ApiError`, hands a refused token to the
// session store, remembers the account's data region, and tries a recording once more with its
// owner's token when the current account cannot see it.

import { lang } from "../core/index";
import { track as pageTrack, type Properties } from "./analytics";
import { ApiError, markTransportFailure } from "./api-error";
import { REGION_KEY, REGION_KEY_LENGTH, rememberedRegion, reportFailure as pageReport } from "./reports";
import { NOT_SIGNED_IN, NO_OWNER_KEY, session as pageSession, type SessionStore } from "./session";
import { pageStorage } from "./storage";

export const NO_ACCOUNT_KEY = "this device holds no key to that account";

export type AnswerKind = "json" | "blob" | "stream";

const MESSAGE_CAP = 300;
const BUSY_TRIES = 3;
const BUSY_CAP_MS = 5_000;
const MOVING_CAP_MS = 60_000;
const MOVING_LIMIT_MS = 600_000;

type Store = Pick<Storage, "getItem" | "setItem">;

/** What the client reaches outside itself; the start hands in the address, tests the rest. */
export interface ClientSurroundings {
  apiBase(): string;
  fetch(input: string, init: RequestInit): Promise<Response>;
  session: Pick<
    SessionStore,
    "currentToken" | "tokenOrNull" | "currentUser" | "tokenFor" | "accountKey" | "heldTokens" | "ownerOfBase"
    | "rememberOwner" | "accounts" | "tokenRefused"
  >;
  lang(): string;
  storage(): Store | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  sleep(ms: number): Promise<void>;
  random(): number;
  /** Whether the upload queue holds the recording (waiting or uploading). */
  isQueued(recordingId: string): boolean;
  /** The platform's UUID generator, when it has one. */
  randomUUID: (() => string) | null;
  /** Cryptographic random bytes, when the page has them. */
  randomBytes: ((into: Uint8Array) => void) | null;
}

const around: ClientSurroundings = {
  apiBase: () => "",
  fetch: (input, init) => fetch(input, init),
  session: pageSession,
  lang: () => lang,
  storage: pageStorage,
  track: pageTrack,
  reportFailure: pageReport,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: () => Math.random(),
  isQueued: () => false,
  randomUUID:
    typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? () => crypto.randomUUID() : null,
  randomBytes:
    typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function"
      ? (into) => void crypto.getRandomValues(into)
      : null,
};

/** The start hands in the server's address; later issues their hooks; tests the rest. */
export function configureClient(given: Partial<ClientSurroundings>): void {
  Object.assign(around, given);
}

/** The session store the client reads (the page's own outside tests). */
export function clientSession(): ClientSurroundings["session"] {
  return around.session;
}

// ---- identifiers ----

const CANONICAL_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** Whether a text is an id the page mints (the canonical UUID form, either case). */
export function isMintedId(text: unknown): boolean {
  return typeof text === "string" && CANONICAL_UUID.test(text);
}

function uuidOf(bytes: Uint8Array): string {
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** A new version-4 UUID in its canonical lower-case form. */
export function newId(): string {
  if (around.randomUUID) {
    try {
      const id = around.randomUUID().toLowerCase();
      if (CANONICAL_UUID.test(id)) return id;
    } catch {
      // A generator that fails leaves the random bytes to do it.
    }
  }
  const bytes = new Uint8Array(16);
  let filled = false;
  if (around.randomBytes) {
    try {
      around.randomBytes(bytes);
      filled = true;
    } catch {
      filled = false;
    }
  }
  if (!filled) for (let i = 0; i < 16; i++) bytes[i] = Math.floor(around.random() * 256) & 0xff;
  return uuidOf(bytes);
}

// ---- paths ----

const RECORDING_PATH = /^\/v1\/recordings\/([^/?#]+)/;

function decoded(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The recording id a path names ("/v1/recordings/{id}…"), or null. */
export function recordingIdOf(path: string): string | null {
  const match = RECORDING_PATH.exec(path);
  return match ? decoded(match[1]!) : null;
}

/** Whether the path is the recording itself, not one of its sub-resources. */
function isRecordingItself(path: string): boolean {
  return /^\/v1\/recordings\/[^/?#]+(?:[?#].*)?$/.test(path);
}

/** The path as a template for the usage events: no query, and ids written ":id". */
export function door(path: string): string {
  const segments = path.split(/[?#]/, 1)[0]!.split("/");
  return segments
    .map((segment, i) => {
      if (i > 0 && segments[i - 1] === "shared") return ":id";
      if (segment === "" || segment === "shared" || /^v\d+$/.test(segment)) return segment;
      const changes = /\d/.test(segment) || (segment.length >= 16 && !/^[a-z-]+$/.test(segment));
      return changes ? ":id" : segment;
    })
    .join("/");
}

// ---- tokens ----

function isGetOrHead(method: string): boolean {
  return method === "GET" || method === "HEAD";
}

function isListed(accountId: string): boolean {
  const listed = around.session.accounts()?.accounts ?? [];
  return listed.some((a) => a.id === accountId);
}

/** Which token a call carries when the caller names none. */
function chooseToken(path: string, method: string): string {
  const id = recordingIdOf(path);
  if (id === null) return around.session.currentToken();
  const owner = around.session.ownerOfBase(id);
  if (!owner || owner === around.session.currentUser()?.id) return around.session.currentToken();
  const held = around.session.accountKey(owner);
  if (held) return held;
  if (isGetOrHead(method)) return around.session.currentToken();
  // An owner the last accounts answer no longer lists is gone from this device's reach: the
  // current account asks instead, and the server decides.
  if (!isListed(owner)) return around.session.currentToken();
  throw new Error(NO_OWNER_KEY);
}

// ---- sending ----

interface Busy {
  after: number;
  moving: boolean;
}

async function busyOf(response: Response): Promise<Busy | null> {
  if (response.status !== 503) return null;
  let body: unknown;
  try {
    // The answer itself stays unread: it is the failure when the waiting gives up.
    body = JSON.parse(await response.clone().text());
  } catch {
    return null;
  }
  if (typeof body !== "object" || body === null || (body as { code?: unknown }).code !== "busy") return null;
  const { retryAfter, moving } = body as { retryAfter?: unknown; moving?: unknown };
  const seconds = typeof retryAfter === "number" ? retryAfter : Number(retryAfter);
  return {
    after: Number.isFinite(seconds) && seconds > 0 ? seconds : 1,
    moving: String(moving) === "true",
  };
}

async function fetchOnce(url: string, init: RequestInit): Promise<Response> {
  try {
    return await around.fetch(url, init);
  } catch (error) {
    markTransportFailure(error);
    throw error;
  }
}

/** Sends the request, waiting out busy answers; answers the last answer. */
async function withBusyRetry(url: string, init: RequestInit, method: string, path: string): Promise<Response> {
  let tries = 1;
  let busyCount = 0;
  let moving = false;
  let waited = 0;
  const report = (ok: 0 | 1) =>
    around.track("api_busy_retry", {
      door: door(path),
      tries,
      ok,
      ...(moving ? { moving: 1, waited_ms: Math.round(waited) } : {}),
    });
  for (;;) {
    const response = await fetchOnce(url, init);
    const busy = await busyOf(response);
    if (!busy) {
      if (tries > 1) report(1);
      return response;
    }
    if (busy.moving) moving = true;
    else busyCount++;
    if (!busy.moving && !isGetOrHead(method)) return response;
    // Each answer caps its own wait: a plain busy answer is a short hold even in a moving call.
    const wait = Math.min(busy.after * 1000 * (0.5 + around.random()), busy.moving ? MOVING_CAP_MS : BUSY_CAP_MS);
    const givesUp = moving ? waited + wait > MOVING_LIMIT_MS : busyCount >= BUSY_TRIES;
    if (givesUp) {
      report(0);
      return response;
    }
    await around.sleep(wait);
    waited += wait;
    tries++;
  }
}

function rememberRegion(response: Response, token: string): void {
  const region = response.headers.get("x-vesk-region");
  if (!region || token !== around.session.tokenOrNull()) return;
  try {
    const storage = around.storage();
    if (!storage) return;
    if (rememberedRegion(storage, token) === region) return;
    storage.setItem(REGION_KEY, JSON.stringify({ key: token.slice(-REGION_KEY_LENGTH), region }));
  } catch {
    // A region that cannot be remembered is asked for again with the next answer.
  }
}

function headersFor(init: RequestInit, token: string): Headers {
  const headers = new Headers({ authorization: `Bearer ${token}`, "x-vesk-lang": around.lang() });
  const body = init.body;
  if (body !== undefined && body !== null && !(typeof FormData !== "undefined" && body instanceof FormData)) {
    headers.set("content-type", "application/json");
  }
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  return headers;
}

function failureOf(status: number, text: string): ApiError {
  let detail: unknown;
  try {
    detail = JSON.parse(text);
  } catch {
    detail = undefined;
  }
  const error = typeof detail === "object" && detail !== null ? (detail as { error?: unknown }).error : undefined;
  return new ApiError(typeof error === "string" ? error : text.slice(0, MESSAGE_CAP), status, detail);
}

/** One request with the given token: no choosing, no second try. */
async function sendWith(path: string, init: RequestInit, kind: AnswerKind, token: string): Promise<unknown> {
  const method = (init.method ?? "GET").toUpperCase();
  const request: RequestInit = { ...init, method, headers: headersFor(init, token) };
  const response = await withBusyRetry(around.apiBase() + path, request, method, path);
  rememberRegion(response, token);
  if (response.ok && kind === "blob") return response.blob();
  if (response.ok && kind === "stream") return response;
  const text = await response.text();
  if (!response.ok) {
    if (response.status === 401) around.session.tokenRefused(token);
    throw failureOf(response.status, text);
  }
  if (text.trim() === "") return {};
  return JSON.parse(text) as unknown;
}

/** Asks the server which account holds the recording, and tries once more with its token. */
async function secondTry(path: string, init: RequestInit, kind: AnswerKind, used: string, refused: ApiError): Promise<unknown> {
  const id = recordingIdOf(path)!;
  const current = around.session.tokenOrNull();
  const others = around.session.heldTokens().filter((t) => t !== current);
  if (used === current && others.length === 0) throw refused;
  let account: string | null;
  try {
    if (!current) throw new Error(NOT_SIGNED_IN);
    const answer = (await sendWith(`/v1/accounts/for/${encodeURIComponent(id)}`, { method: "GET" }, "json", current)) as {
      account?: unknown;
    };
    account = typeof answer?.account === "string" && answer.account !== "" ? answer.account : null;
  } catch (error) {
    around.reportFailure("meeting_owner_lookup", error);
    throw refused;
  }
  const ownerToken = account ? around.session.tokenFor(account) : null;
  const reachable = ownerToken !== null && ownerToken !== used;
  const queued = around.isQueued(id);
  around.track("meeting_owner_moved", {
    found: account ? 1 : 0,
    reachable: reachable ? 1 : 0,
    to_session: account !== null && account === around.session.currentUser()?.id ? 1 : 0,
    queued: queued ? 1 : 0,
  });
  if (!account || !reachable) throw refused;
  if (!queued) around.session.rememberOwner(id, account);
  return sendWith(path, init, kind, ownerToken);
}

/**
 * The request function of the account server. Resolves with the answer as `kind` says; rejects
 * with `ApiError` for a refusal, or with the fetch's own failure (marked) when nothing answered.
 */
export async function apiRequest<T = unknown>(
  path: string,
  init: RequestInit = {},
  kind: AnswerKind = "json",
  token?: string,
): Promise<T> {
  if (token !== undefined) return (await sendWith(path, init, kind, token)) as T;
  const method = (init.method ?? "GET").toUpperCase();
  const chosen = chooseToken(path, method);
  try {
    return (await sendWith(path, init, kind, chosen)) as T;
  } catch (error) {
    if (error instanceof ApiError && error.status === 404 && isGetOrHead(method) && isRecordingItself(path)) {
      return (await secondTry(path, init, kind, chosen, error)) as T;
    }
    throw error;
  }
}

/** The same with the token of a named account. */
export async function requestAs<T = unknown>(accountId: string, path: string, init: RequestInit = {}): Promise<T> {
  const token = around.session.tokenFor(accountId);
  if (!token) throw new Error(NO_ACCOUNT_KEY);
  return apiRequest<T>(path, init, "json", token);
}
