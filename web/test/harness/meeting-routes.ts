// The meeting screen's routes of the fake account server, answered from the model: a meeting's
// timed words, processing it again, the answer to a recording running on another device, the
// split and its refusal, and the audio (the harness's small Ogg Opus tone) that `audioUrl`
// names. The model keeps every field it is given, so a test shapes a meeting by its fields.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { AccountModel, apiError, forbidden, notFound, type Account, type Recording } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

/** The address a recording's audio is served under, as the server gives it (from its own root). */
export const audioPath = (id: string): string => `/v1/recordings/${encodeURIComponent(id)}/audio`;
/** How long a "keep" answer keeps the other device from being asked again. */
export const KEEP_MS = 30 * 60_000;

let tone: Buffer | null = null;
/** The tone fixture: twenty seconds of stereo Ogg Opus, long enough that a test on a busy machine
 * still finds it playing after a few slow steps. */
export function toneBytes(): Buffer {
  tone ??= readFileSync(join(import.meta.dirname, "..", "fixtures", "meeting-tone.ogg"));
  return tone;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * The segments of a recording: its own `segments` field in the server's shape, or those of the
 * stand-in's transcript record ({speaker, start, words: [{w, start}]}).
 */
export function segmentsOf(recording: Recording): unknown[] {
  if (Array.isArray(recording.segments)) return recording.segments as unknown[];
  const held = isObject(recording.transcript) && Array.isArray(recording.transcript.segments) ? recording.transcript.segments : [];
  return held.filter(isObject).map((s, i) => ({
    i,
    speaker: typeof s.speaker === "string" ? s.speaker : "",
    start: typeof s.start === "number" ? s.start : 0,
    words: (Array.isArray(s.words) ? s.words : []).filter(isObject).map((w) => ({ t: String(w.t ?? w.w ?? ""), s: Number(w.s ?? w.start ?? 0) })),
  }));
}

export function installMeetingRoutes(server: FakeAccountServer): void {
  const owned = (request: RecordedRequest, account: Account, write: boolean): Recording | Reply => {
    const recording = server.model.recordings.get(request.params.id ?? "");
    if (!recording) return notFound();
    if (recording.ownerId !== account.id) return write ? forbidden() : notFound();
    return recording;
  };
  const mine = (write: boolean, route: (request: RecordedRequest, recording: Recording) => Reply) =>
    server.authed((request, account) => {
      const found = owned(request, account, write);
      return "ownerId" in found ? route(request, found as Recording) : (found as Reply);
    });
  const body = (request: RecordedRequest): Json | null => (isObject(request.json) ? request.json : null);

  server.route("GET /v1/recordings/:id/segments", mine(false, (_r, recording) => ({
    json: { segments: segmentsOf(recording), speakers: Array.isArray(recording.speakers) ? recording.speakers : [], durationSec: recording.durationSec },
  })));

  // Processing again: a failed meeting is transcribed anew, a finished one has its summary rewritten.
  server.route("POST /v1/recordings/:id/process", mine(true, (request, recording) => {
    if (!body(request)) return apiError(400, "bad_request", "the body must be a JSON object");
    if (recording.status === "failed") Object.assign(recording, { status: "transcribing", failureKind: null, error: null });
    else recording.rewriting = { since: Date.now(), why: "button" };
    return { json: AccountModel.shown(recording) };
  }));

  server.route("POST /v1/recordings/:id/answer", mine(true, (request, recording) => {
    const answer = body(request)?.answer;
    if (answer !== "stop" && answer !== "keep") return apiError(400, "bad_request", "answer must be stop or keep", { field: "answer" });
    if (recording.status !== "recording" || !isObject(recording.live)) return apiError(409, "not_recording", "the meeting is not recording");
    recording.live = { ...recording.live, answer: { kind: answer }, ...(answer === "keep" ? { keepUntil: new Date(Date.now() + KEEP_MS).toISOString() } : {}) };
    return { json: { live: recording.live } };
  }));

  // A split cuts the recording at the given seconds: each later part becomes a meeting of its own.
  server.route("POST /v1/recordings/:id/split", mine(true, (request, recording) => {
    const at = body(request)?.at;
    const length = recording.durationSec;
    const valid =
      Array.isArray(at) && at.length > 0 &&
      at.every((s, i) => typeof s === "number" && Number.isFinite(s) && s > 0 && s < length && (i === 0 || s > (at[i - 1] as number)));
    if (!valid) return apiError(400, "bad_request", "at must be rising seconds inside the recording", { field: "at" });
    const cuts = at as number[];
    const ids = [recording.id];
    const started = Date.parse(recording.startedAt);
    cuts.forEach((from, n) => {
      const to = cuts[n + 1] ?? length;
      const part = server.model.addRecording(recording.ownerId, {
        title: null,
        startedAt: new Date((Number.isFinite(started) ? started : Date.now()) + from * 1000).toISOString(),
        durationSec: to - from,
        wallClockSec: to - from,
        status: "transcribing",
        source: recording.source,
      });
      ids.push(part.id);
    });
    recording.durationSec = cuts[0]!;
    recording.wallClockSec = cuts[0]!;
    delete recording.splitSuggestion;
    return { json: { recordings: ids } };
  }));

  server.route("POST /v1/recordings/:id/split-suggestion", mine(true, (request, recording) => {
    if (body(request)?.answer !== "one") return apiError(400, "bad_request", "answer must be one", { field: "answer" });
    delete recording.splitSuggestion;
    return { json: { ok: true } };
  }));

  // Audio elements send no bearer: the audio is served to whoever holds its address.
  server.route("GET /v1/recordings/:id/audio", (request) =>
    server.model.recordings.has(request.params.id ?? "") ? audioReply(request, toneBytes()) : notFound("audio"),
  );
}

/**
 * The audio as a media element asks for it: the whole file, or the one byte range its `Range`
 * header names (206), as storage servers answer; WebKit's player refuses a 200 to a range.
 */
export function audioReply(request: RecordedRequest, bytes: Uint8Array, type = "audio/ogg"): Reply {
  const asked = /^bytes=(\d*)-(\d*)$/.exec(String(request.headers.range ?? "").trim());
  if (!asked || (asked[1] === "" && asked[2] === "")) {
    return { bytes, headers: { "content-type": type, "accept-ranges": "bytes", "content-length": String(bytes.length) } };
  }
  const size = bytes.length;
  let start = asked[1] === "" ? Math.max(0, size - Number(asked[2])) : Number(asked[1]);
  let end = asked[1] === "" || asked[2] === "" ? size - 1 : Math.min(Number(asked[2]), size - 1);
  if (start >= size || start > end) return { status: 416, text: "", headers: { "content-range": `bytes */${size}` } };
  start = Math.max(0, start);
  end = Math.max(start, end);
  return {
    status: 206,
    bytes: bytes.subarray(start, end + 1),
    headers: { "content-type": type, "accept-ranges": "bytes", "content-range": `bytes ${start}-${end}/${size}`, "content-length": String(end + 1 - start) },
  };
}
