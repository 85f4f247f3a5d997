// The local stand-in for the account server: the fake's model routes with the screens' own
// (search, Ask, calendars and doors, the dictation device, people), a sign-in that works as the
// native `sign_in` expects (authorize page, single-use code, PKCE token exchange), the live
// socket open to the sessions it issued, and a data file written whole through a temporary
// file and a rename. It transcribes nothing.
/// <reference types="vite/client" />
import toneDataUrl from "../fixtures/meeting-tone.ogg?inline";
import { createHash, randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { AccountModel, type Recording } from "./account-model";
import { apiError, forbidden, notFound } from "./account-model";
import { FakeAccountServer, type RecordedRequest, type Reply } from "./account-server";
import { audioReply } from "./meeting-routes";
import type { PeopleModel } from "./people-model";
import { installAskStream, installDictationDevice, installDoors, installQuietAnswers, installSearch } from "./stand-in-routes";

export const CLIENT_ID = "vesk-desktop";
export const DEFAULT_PORT = 53190;
/** The seeded meeting whose audio is the small Ogg Opus fixture. */
export const SEED_AUDIO_ID = "rec_seed_tone";
const TONE = Buffer.from(toneDataUrl.slice(toneDataUrl.indexOf(",") + 1), "base64");

/**
 * How long an Ogg Opus file plays: the last page's granule position less the pre-skip of its
 * Opus head, at 48 kHz; 0 when it is not one.
 */
export function oggSeconds(bytes: Buffer): number {
  const last = bytes.lastIndexOf("OggS");
  const head = bytes.indexOf("OpusHead");
  if (last < 0 || head < 0 || last + 14 > bytes.length || head + 12 > bytes.length) return 0;
  const granule = Number(bytes.readBigInt64LE(last + 6));
  const preSkip = bytes.readUInt16LE(head + 10);
  return Math.max(0, (granule - preSkip) / 48_000);
}

/** How long the seeded meeting's audio plays. */
export const SEED_AUDIO_SEC = Math.round(oggSeconds(TONE));

interface Grant {
  accountId: string;
  challenge: string;
  redirectUri: string;
}

const invalidGrant = (): Reply => ({ status: 400, json: { error: "invalid_grant" } });
const invalidRequest = (field: string): Reply => ({ status: 400, json: { error: "invalid_request", code: "invalid_request", field } });

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

/** Only the desktop program's loopback listener may receive a code. */
export function isCallback(uri: string): boolean {
  return /^http:\/\/127\.0\.0\.1:[0-9]{1,5}\/callback$/.test(uri);
}

export function base64urlSha256(text: string): string {
  return createHash("sha256").update(text, "ascii").digest("base64url");
}

/** The e-mail of the seeded account a person signs in as. */
export const TEST_EMAIL = "test@vesk.local";

/** A transcript as the server gives it: the text, one line a turn, and the timed segments. */
function spoken(turns: [string, string][], lastsSec: number | null): { transcript: string; segments: unknown[]; durationSec: number } {
  const count = turns.reduce((n, [, text]) => n + text.split(" ").length, 0);
  // Spread over the audio when there is one: every word inside what plays.
  const step = lastsSec === null ? 0.4 : lastsSec / (count + 1);
  let at = 0;
  const segments = turns.map(([speaker, text], i) => {
    const start = at;
    const words = text.split(" ").map((t) => {
      const s = Math.round(at * 100) / 100;
      at += step;
      return { t, s };
    });
    return { i, speaker, start: Math.round(start * 100) / 100, words };
  });
  return { transcript: turns.map(([speaker, text]) => `${speaker}: ${text}`).join("\n"), segments, durationSec: lastsSec ?? Math.ceil(at) };
}

/** The seed: one account and a few finished meetings over several days. */
export function seed(model: AccountModel, now = Date.now()): void {
  const { account } = model.addAccount({ name: "Test Person", email: TEST_EMAIL }, "Seed");
  const day = 86_400_000;
  const meeting = (daysAgo: number, title: string, words: [string, string][], id?: string) => {
    const startedAt = new Date(now - daysAgo * day).toISOString();
    const { transcript, segments, durationSec } = spoken(words, id === SEED_AUDIO_ID ? SEED_AUDIO_SEC : null);
    model.addRecording(account.id, {
      ...(id ? { id } : {}),
      title,
      startedAt,
      durationSec,
      wallClockSec: durationSec,
      status: "done",
      source: "room",
      summary: `${title}: ${words.length} turns between two speakers.`,
      transcript,
      segments,
      speakers: [],
      audioUrl: id ? `/v1/recordings/${id}/audio` : null,
    });
  };
  meeting(0, "Weekly planning", [["Speaker 1", "let us plan the week"], ["Speaker 2", "the release goes out on Friday"]], SEED_AUDIO_ID);
  meeting(1, "Design review", [["Speaker 1", "the list needs a wider layout"], ["Speaker 2", "agreed for the next build"]]);
  meeting(3, "Customer call", [["Speaker 2", "thanks for joining"], ["Speaker 1", "happy to help"]]);
}

/**
 * What a data file written before keeps in an older form: a transcript object becomes the text
 * and the timed segments, and the seeded meeting plays as long as its audio.
 */
export function mendModel(model: AccountModel): void {
  for (const r of model.recordings.values()) {
    const t = r.transcript as { speakers?: unknown; segments?: unknown; note?: unknown } | undefined;
    if (typeof t === "object" && t !== null && !Array.isArray(t)) {
      const held = Array.isArray(t.segments) ? (t.segments as { speaker?: unknown; text?: unknown; words?: { w?: unknown; start?: unknown }[] }[]) : [];
      if (held.length === 0) {
        r.transcript = null;
      } else {
        r.transcript = held.map((s) => `${String(s.speaker ?? "")}: ${String(s.text ?? "")}`).join("\n");
        r.segments ??= held.map((s, i) => ({
          i,
          speaker: String(s.speaker ?? ""),
          start: Number((s.words ?? [])[0]?.start ?? 0),
          words: (s.words ?? []).map((w) => ({ t: String(w.w ?? ""), s: Number(w.start ?? 0) })),
        }));
      }
    }
    if (r.id === SEED_AUDIO_ID && r.durationSec !== SEED_AUDIO_SEC) {
      r.durationSec = SEED_AUDIO_SEC;
      r.wallClockSec = SEED_AUDIO_SEC;
    }
  }
}

/** The seed account has dictation, and it is on (kept in memory, set afresh each run). */
export function seedDictation(model: AccountModel): void {
  const owner = [...model.accounts.values()].find((a) => a.email === TEST_EMAIL);
  if (owner) Object.assign(model.fieldsOf(owner.id), { dictation: true, dictationOn: true });
}

/** The seed account's people, kept in memory only: two a person can open from the People screen. */
export function seedPeople(people: PeopleModel, model: AccountModel): void {
  const owner = [...model.accounts.values()].find((a) => a.email === TEST_EMAIL);
  if (!owner) return;
  people.addPerson(owner.id, { name: "Anna Maria Berg", email: "anna@vesk.local", relationship: "Design" });
  people.addPerson(owner.id, { name: "Jonas Keller", relationship: "Customer" });
}

/** Reads the data file; an unreadable one is set aside as ".bad" and the model starts fresh (seeded). */
export function loadModel(path: string | null): AccountModel {
  if (path && existsSync(path)) {
    try {
      const model = AccountModel.fromJSON(JSON.parse(readFileSync(path, "utf8")));
      mendModel(model);
      return model;
    } catch {
      renameSync(path, `${path}.bad`);
    }
  }
  const model = new AccountModel();
  seed(model);
  return model;
}

export function saveModel(path: string, model: AccountModel): void {
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  const temporary = `${path}.tmp-${process.pid}`;
  writeFileSync(temporary, JSON.stringify(model), { mode: 0o600 });
  chmodSync(temporary, 0o600);
  renameSync(temporary, path);
}

function authorizePage(model: AccountModel, query: URLSearchParams): string {
  const hidden = ["client_id", "redirect_uri", "state", "code_challenge", "code_challenge_method"]
    .map((k) => `<input type="hidden" name="${k}" value="${escapeHtml(query.get(k) ?? "")}">`)
    .join("");
  const accounts = [...model.accounts.values()]
    .map((a) => `<li><form method="post" action="/oauth/authorize">${hidden}<input type="hidden" name="account_id" value="${escapeHtml(a.id)}"><button>${escapeHtml(a.name)} &lt;${escapeHtml(a.email)}&gt;</button></form></li>`)
    .join("");
  return `<!doctype html><meta charset="utf-8"><title>Local stand-in: sign in</title>
<h1>Sign in to the local stand-in</h1><p>This server is a stand-in for the account server: it does not transcribe.</p>
<ul>${accounts}</ul>
<form method="post" action="/oauth/authorize">${hidden}<label>Name <input name="name" required></label> <label>E-mail <input name="email" type="email" required></label> <button>Make an account</button></form>`;
}

export interface StandInOptions {
  /** Bytes per part of a multipart upload (the last part may be shorter). */
  partSize?: number;
}

/** Makes the stand-in server: the fake with its model routes, the sign-in and persistence. */
export function makeStandIn(dataPath: string | null, options: StandInOptions = {}): FakeAccountServer {
  // The data file keeps the accounts and meetings; the people are seeded afresh each run (two,
  // for the screens to open), the test account's dictation is on, and the calendar starts empty.
  const server = new FakeAccountServer().modelRoutes().peopleRoutes().askRoutes().calendarRoutes();
  server.model = loadModel(dataPath);
  seedPeople(server.people, server.model);
  seedDictation(server.model);
  installSearch(server);
  installAskStream(server);
  installDictationDevice(server);
  installDoors(server);
  installQuietAnswers(server);
  // The live socket takes the session tokens this server issued (and still holds).
  server.live.accepts = (token) => server.model.sessionOf(token) !== undefined;
  const grants = new Map<string, Grant>();
  const checkAuthorize = (q: { get(k: string): string | null }): Reply | null => {
    if (q.get("client_id") !== CLIENT_ID) return invalidRequest("client_id");
    if (!isCallback(q.get("redirect_uri") ?? "")) return invalidRequest("redirect_uri");
    if (q.get("code_challenge_method") !== "S256") return invalidRequest("code_challenge_method");
    if (!/^[A-Za-z0-9_-]{43}$/.test(q.get("code_challenge") ?? "")) return invalidRequest("code_challenge");
    return null;
  };
  server.route("GET /oauth/authorize", (r: RecordedRequest) => {
    const q = new URLSearchParams(r.query);
    return checkAuthorize(q) ?? { text: authorizePage(server.model, q), headers: { "content-type": "text/html; charset=utf-8" } };
  });
  server.route("POST /oauth/authorize", async (r) => {
    const form = new URLSearchParams(r.body);
    const refused = checkAuthorize(form);
    if (refused) return refused;
    let accountId = form.get("account_id") ?? "";
    if (!accountId) {
      const name = (form.get("name") ?? "").trim();
      const email = (form.get("email") ?? "").trim();
      if (!name) return invalidRequest("name");
      if (!/^[^@\s]+@[^@\s]+$/.test(email)) return invalidRequest("email");
      accountId = server.model.addAccount({ name, email }, "Stand-in sign-in page").account.id;
    }
    if (!server.model.accounts.has(accountId)) return invalidRequest("account_id");
    const code = randomBytes(24).toString("base64url");
    const redirectUri = form.get("redirect_uri")!;
    grants.set(code, { accountId, challenge: form.get("code_challenge")!, redirectUri });
    const target = new URL(redirectUri);
    target.searchParams.set("code", code);
    target.searchParams.set("state", form.get("state") ?? "");
    return { status: 302, text: "", headers: { location: target.toString() } };
  });
  server.route("POST /oauth/token", (r) => {
    const form = new URLSearchParams(r.body);
    const code = form.get("code") ?? "";
    const grant = grants.get(code);
    grants.delete(code);
    if (!grant || form.get("grant_type") !== "authorization_code") return invalidGrant();
    if (form.get("client_id") !== CLIENT_ID || form.get("redirect_uri") !== grant.redirectUri) return invalidGrant();
    if (base64urlSha256(form.get("code_verifier") ?? "") !== grant.challenge) return invalidGrant();
    const session = server.model.addSession(grant.accountId, form.get("device_name")?.trim() || "Unnamed device");
    return { json: { access_token: session.token } };
  });
  installUploads(server, dataPath, options.partSize ?? DEFAULT_PART_SIZE);
  // Audio addresses name the server: written as paths, made whole once the port is known.
  const start = server.start.bind(server);
  server.start = async (port?: number) => {
    const url = await start(port);
    for (const recording of server.model.recordings.values()) {
      if (typeof recording.audioUrl === "string") {
        const path = /\/v1\/recordings\/[^/]+\/audio$/.exec(recording.audioUrl)?.[0];
        if (path) recording.audioUrl = url + path;
      }
    }
    return url;
  };
  if (dataPath) {
    saveModel(dataPath, server.model);
    server.onAnswered = (request) => {
      if (request.method !== "GET") saveModel(dataPath, server.model);
    };
  }
  return server;
}

/** What the meeting reads once its audio arrived: the stand-in does not transcribe. */
export const NOT_TRANSCRIBED = "The local stand-in server does not transcribe: this recording has no summary or transcript.";
export const DEFAULT_PART_SIZE = 8_388_608;

const SAFE_ID = /^[A-Za-z0-9_-]{1,100}$/;
const uploaded = (): Reply => ({ json: { status: "uploaded" } });

/** A positive decimal number (no sign, no leading zeros), or null. */
function positive(text: string | null | undefined): number | null {
  return text && /^[1-9][0-9]{0,9}$/.test(text) ? Number(text) : null;
}

function unsigned(value: unknown): number | null {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

/** An unfinished multipart upload of one file: the whole recording (piece 0) or a numbered piece. */
interface Upload {
  id: string;
  recordingId: string;
  piece: number;
  size: number;
  partSize: number;
  totalParts: number;
  parts: Map<number, Buffer>;
}

/** What is on its way for one recording: pieces by number, and pushed chunks by stream. */
interface Arriving {
  pieces: Map<number, Buffer>;
  streams: Map<number, Buffer[]>;
  /** How many streams the last join named: a recording in pieces then closes with that count. */
  joinedStreams: number;
}

/**
 * Recordings made by the program: POST "/v1/recordings" makes one for the bearer's account, and
 * its audio arrives by any of the program's roads: one PUT of the whole file; a multipart upload
 * (begin, parts, complete); pieces (each by PUT or multipart) closed by the pieces request; or
 * chunks pushed while it was recorded, then joined. The finished audio is kept (beside the data
 * file, or in memory) and served back as `audioUrl`, and the meeting then reads "done". What is
 * still on its way lives in memory only: a restart forgets it, and the program starts over.
 */
function installUploads(server: FakeAccountServer, dataPath: string | null, partSize: number): void {
  const audioDir = dataPath ? join(dirname(dataPath), "audio") : null;
  const inMemory = new Map<string, Buffer>();
  const audioFile = (id: string) => join(audioDir!, `${id}.ogg`);
  const uploads = new Map<string, Upload>();
  const arriving = new Map<string, Arriving>();
  const arrivingOf = (id: string): Arriving => {
    let a = arriving.get(id);
    if (!a) arriving.set(id, (a = { pieces: new Map(), streams: new Map(), joinedStreams: 0 }));
    return a;
  };

  /** The bearer's own recording named by the path, or the refusal a write gets. */
  const writable = (request: RecordedRequest, account: { id: string }): Recording | Reply => {
    const recording = server.model.recordings.get(request.params.id ?? "");
    if (!recording) return notFound();
    if (recording.ownerId !== account.id) return forbidden();
    if (!SAFE_ID.test(recording.id)) return apiError(400, "bad_request", "the recording id is not valid", { field: "id" });
    return recording;
  };
  const upload = (route: (request: RecordedRequest, recording: Recording) => Reply) =>
    server.authed((request, account) => {
      const found = writable(request, account);
      return "ownerId" in found ? route(request, found as Recording) : (found as Reply);
    });

  /** The whole audio has arrived: keep it, take the figures the query carries, read "done". */
  const finish = (recording: Recording, audio: Buffer, request: RecordedRequest): void => {
    if (audioDir) {
      mkdirSync(audioDir, { recursive: true, mode: 0o700 });
      writeFileSync(`${audioFile(recording.id)}.tmp`, audio, { mode: 0o600 });
      renameSync(`${audioFile(recording.id)}.tmp`, audioFile(recording.id));
    } else {
      inMemory.set(recording.id, audio);
    }
    const query = new URLSearchParams(request.query);
    for (const figure of ["durationSec", "wallClockSec"] as const) {
      const value = Number(query.get(figure) ?? "NaN");
      if (query.has(figure) && Number.isFinite(value) && value >= 0) recording[figure] = value;
    }
    Object.assign(recording, {
      status: "done",
      audioUrl: `${server.url}/v1/recordings/${recording.id}/audio`,
      summary: NOT_TRANSCRIBED,
      transcript: null,
      segments: [],
    });
    arriving.delete(recording.id);
  };

  /** The piece a request names by "?piece=n": 0 (the whole recording) without one, null when not a number. */
  const pieceOf = (request: RecordedRequest): number | null => {
    const query = new URLSearchParams(request.query);
    return query.has("piece") ? positive(query.get("piece")) : 0;
  };
  const badPiece = () => apiError(400, "bad_request", "piece is not a number", { field: "piece" });

  server.route("POST /v1/recordings", server.authed((request, account) => {
    const body = request.json;
    if (typeof body !== "object" || body === null || Array.isArray(body)) return apiError(400, "bad_request", "the body must be a JSON object");
    const fields = body as Partial<Recording>;
    if (fields.id !== undefined && (typeof fields.id !== "string" || !SAFE_ID.test(fields.id))) {
      return apiError(400, "bad_request", "the recording id is not valid", { field: "id" });
    }
    const existing = fields.id ? server.model.recordings.get(fields.id) : undefined;
    if (existing) return existing.ownerId === account.id ? { json: AccountModel.shown(existing) } : forbidden();
    const { ownerId: _owner, ...rest } = fields;
    const recording = server.model.addRecording(account.id, { status: "created", ...rest });
    return { json: AccountModel.shown(recording) };
  }));

  server.route("PUT /v1/recordings/:id/audio", upload((request, recording) => {
    const piece = pieceOf(request);
    if (piece === null) return badPiece();
    if (piece > 0) arrivingOf(recording.id).pieces.set(piece, request.raw);
    else finish(recording, request.raw, request);
    return uploaded();
  }));

  server.route("POST /v1/recordings/:id/audio/multipart", upload((request, recording) => {
    const piece = pieceOf(request);
    if (piece === null) return badPiece();
    const body = request.json as { mime?: unknown; totalBytes?: unknown } | undefined;
    const size = unsigned(body?.totalBytes);
    if (typeof body?.mime !== "string" || size === null) {
      return apiError(400, "bad_request", "the begin body is not {mime, totalBytes}", { field: typeof body?.mime === "string" ? "totalBytes" : "mime" });
    }
    // An unfinished upload of the same file resumes; one of another size starts afresh.
    let up = [...uploads.values()].find((u) => u.recordingId === recording.id && u.piece === piece);
    if (up && (up.size !== size || up.partSize !== partSize)) {
      uploads.delete(up.id);
      up = undefined;
    }
    if (!up) {
      up = { id: `upl_${randomBytes(8).toString("hex")}`, recordingId: recording.id, piece, size, partSize, totalParts: Math.max(1, Math.ceil(size / partSize)), parts: new Map() };
      uploads.set(up.id, up);
    }
    const have = [...up.parts.keys()].sort((a, b) => a - b);
    return { json: { uploadId: up.id, partSize: up.partSize, totalParts: up.totalParts, have } };
  }));

  const uploadOf = (request: RecordedRequest, recording: Recording): Upload | undefined => {
    const up = uploads.get(new URLSearchParams(request.query).get("uploadId") ?? "");
    return up?.recordingId === recording.id ? up : undefined;
  };

  server.route("PUT /v1/recordings/:id/audio/multipart/:n", upload((request, recording) => {
    const up = uploadOf(request, recording);
    if (!up) return notFound("upload");
    const n = positive(request.params.n);
    if (n === null || n > up.totalParts) return apiError(422, "off_plan", `part ${request.params.n} is past the plan of ${up.totalParts} parts`, { field: "part" });
    // Every part but the last has exactly the planned size; a part of another size would corrupt the file.
    const planned = n < up.totalParts ? up.partSize : up.size - (n - 1) * up.partSize;
    if (request.raw.length !== planned) return apiError(422, "off_plan", `part ${n} has ${request.raw.length} bytes, the plan gives ${planned}`, { field: "part" });
    up.parts.set(n, request.raw);
    return { json: {} };
  }));

  server.route("POST /v1/recordings/:id/audio/multipart/complete", upload((request, recording) => {
    const up = uploadOf(request, recording);
    if (!up) return notFound("upload");
    const missing = Array.from({ length: up.totalParts }, (_, i) => i + 1).filter((n) => !up.parts.has(n));
    if (missing.length > 0) return apiError(400, "parts_missing", `parts ${missing.join(", ")} are missing`);
    const whole = Buffer.concat(Array.from({ length: up.totalParts }, (_, i) => up.parts.get(i + 1)!));
    uploads.delete(up.id);
    if (up.piece > 0) arrivingOf(recording.id).pieces.set(up.piece, whole);
    else finish(recording, whole, request);
    return uploaded();
  }));

  server.route("POST /v1/recordings/:id/audio/pieces", upload((request, recording) => {
    const count = unsigned((request.json as { count?: unknown } | undefined)?.count);
    if (count === null || count === 0) return apiError(400, "bad_request", "the body is not {count}", { field: "count" });
    const a = arrivingOf(recording.id);
    // A pushed recording of several streams was joined already; its closing only confirms the count.
    if (a.joinedStreams === count && recording.status === "done") return uploaded();
    const here = Array.from({ length: count }, (_, i) => i + 1).filter((n) => a.pieces.has(n));
    if (here.length !== count) return apiError(409, "pieces_missing", `only ${here.length} of the ${count} pieces are here`);
    finish(recording, Buffer.concat(here.map((n) => a.pieces.get(n)!)), request);
    return uploaded();
  }));

  server.route("POST /v1/recordings/:id/audio/chunks", upload((_request, recording) => {
    const held = [...(arriving.get(recording.id)?.streams ?? new Map<number, Buffer[]>())]
      .filter(([, chunks]) => chunks.length > 0)
      .sort(([a], [b]) => a - b)
      .map(([stream, chunks]) => ({ stream, chunks: chunks.map((c) => c.length), reach: chunks.reduce((sum, c) => sum + c.length, 0) }));
    return { json: { held } };
  }));

  server.route("PUT /v1/recordings/:id/audio/chunks/:stream/:index", upload((request, recording) => {
    const stream = /^(0|[1-9][0-9]{0,9})$/.test(request.params.stream ?? "") ? Number(request.params.stream) : null;
    const index = positive(request.params.index);
    if (stream === null || stream > 0xffff_ffff) return apiError(400, "bad_request", "the stream is not a number", { field: "stream" });
    if (index === null) return apiError(400, "bad_request", "the chunk index is not a number", { field: "index" });
    const a = arrivingOf(recording.id);
    const chunks = a.streams.get(stream) ?? [];
    if (index > chunks.length + 1) return apiError(422, "skips_ahead", `chunk ${index} of stream ${stream} skips ahead of the ${chunks.length} held`);
    // A chunk sent again (the head of an MP4 file) takes the place of the one held.
    chunks[index - 1] = request.raw;
    a.streams.set(stream, chunks);
    return { json: {} };
  }));

  server.route("POST /v1/recordings/:id/audio/chunks/join", upload((request, recording) => {
    const body = request.json as { mime?: unknown; streams?: unknown } | undefined;
    if (typeof body?.mime !== "string" || !Array.isArray(body.streams)) return apiError(400, "bad_request", "the join body is not {mime, streams}");
    const listed: { stream: number; bytes: number }[] = [];
    for (const entry of body.streams as unknown[]) {
      const e = entry as { stream?: unknown; bytes?: unknown } | null;
      const stream = unsigned(e?.stream);
      const bytes = unsigned(e?.bytes);
      if (stream === null || bytes === null) return apiError(400, "bad_request", "a stream of the join is not {stream, bytes}", { field: "streams" });
      listed.push({ stream, bytes });
    }
    const streams = arrivingOf(recording.id).streams;
    const joined: Buffer[] = [];
    for (const { stream, bytes } of listed) {
      const whole = Buffer.concat(streams.get(stream) ?? []);
      // Joining fewer or other bytes than the file holds would keep a broken recording as done.
      if (whole.length !== bytes) return apiError(422, "join_bytes_differ", `the join names ${bytes} bytes of stream ${stream}, ${whole.length} are held`);
      joined.push(whole);
    }
    finish(recording, Buffer.concat(joined), request);
    arrivingOf(recording.id).joinedStreams = listed.length;
    return uploaded();
  }));

  server.route("DELETE /v1/recordings/:id/audio/chunks", upload((_request, recording) => {
    const a = arriving.get(recording.id);
    if (!a || ![...a.streams.values()].some((c) => c.length > 0)) return notFound("chunks");
    a.streams.clear();
    return { status: 200, text: "" };
  }));

  // Audio elements send no bearer, so the audio is served to whoever holds its address.
  server.route("GET /v1/recordings/:id/audio", (request) => {
    const id = request.params.id ?? "";
    if (!SAFE_ID.test(id)) return notFound("audio");
    const kept = audioDir ? (existsSync(audioFile(id)) ? readFileSync(audioFile(id)) : undefined) : inMemory.get(id);
    const bytes = kept ?? (id === SEED_AUDIO_ID ? TONE : undefined);
    return bytes ? audioReply(request, bytes) : notFound("audio");
  });
}
