// The stand-in's upload roads, driven by Node's own fetch as the desktop program sends them:
// one PUT, multipart with resumption, pieces closed by count, and pushed chunks then joined.
// Each road ends with the meeting "done" and its audio served back byte for byte.
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FakeAccountServer } from "./harness/account-server";
import { makeStandIn, NOT_TRANSCRIBED } from "./harness/stand-in";

let dir: string;
let server: FakeAccountServer;
let base: string;
let mine: string;
let theirs: string;

const PART = 4;

beforeEach(async () => {
  dir = await mkdtemp(join(tmpdir(), "vesk-stand-in-uploads-"));
  server = makeStandIn(join(dir, "account.json"), { partSize: PART });
  mine = server.model.addAccount({ name: "Uploader", email: "up@vesk.local" }).token;
  theirs = server.model.addAccount({ name: "Other", email: "other@vesk.local" }).token;
  base = await server.start();
});

afterEach(async () => {
  await server.stop();
  await rm(dir, { recursive: true, force: true });
});

type Body = Uint8Array<ArrayBuffer> | Record<string, unknown> | undefined;

async function send(method: string, path: string, body?: Body, token = mine): Promise<{ status: number; json: unknown }> {
  const isBytes = body instanceof Uint8Array;
  const response = await fetch(`${base}/v1/recordings${path ? `/${path}` : ""}`, {
    method,
    headers: {
      authorization: `Bearer ${token}`,
      "x-vesk-lang": "",
      ...(body === undefined ? {} : { "content-type": isBytes ? "application/octet-stream" : "application/json" }),
    },
    body: body === undefined ? undefined : isBytes ? body : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, json: text === "" ? undefined : JSON.parse(text) };
}

async function newRecording(id: string): Promise<void> {
  expect((await send("POST", "", { id, title: id, source: "room" })).status).toBe(200);
}

const bytes = (text: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(text);

/** The meeting as its owner reads it, and the audio its address serves. */
async function finished(id: string): Promise<{ meeting: Record<string, unknown>; audio: string }> {
  const meeting = (await send("GET", id)).json as Record<string, unknown>;
  const audio = typeof meeting.audioUrl === "string" ? await (await fetch(meeting.audioUrl)).text() : "";
  return { meeting, audio };
}

describe("the upload roads", () => {
  it("multipart: the part plan, a begin that resumes with the parts held, and a complete with the figures", async () => {
    await newRecording("rec_parts");
    const begin = await send("POST", "rec_parts/audio/multipart", { mime: "audio/ogg", totalBytes: 10 });
    expect(begin.json).toMatchObject({ partSize: PART, totalParts: 3, have: [] });
    const { uploadId } = begin.json as { uploadId: string };
    expect((await send("PUT", `rec_parts/audio/multipart/1?uploadId=${uploadId}`, bytes("OggS"))).status).toBe(200);
    expect((await send("PUT", `rec_parts/audio/multipart/2?uploadId=${uploadId}`, bytes("abcd"))).status).toBe(200);

    const again = await send("POST", "rec_parts/audio/multipart", { mime: "audio/ogg", totalBytes: 10 });
    expect(again.json).toEqual({ uploadId, partSize: PART, totalParts: 3, have: [1, 2] });
    const early = await send("POST", `rec_parts/audio/multipart/complete?uploadId=${uploadId}&durationSec=12`);
    expect(early).toMatchObject({ status: 400, json: { code: "parts_missing", error: "parts 3 are missing" } });

    expect((await send("PUT", `rec_parts/audio/multipart/3?uploadId=${uploadId}`, bytes("ef"))).status).toBe(200);
    const done = await send("POST", `rec_parts/audio/multipart/complete?uploadId=${uploadId}&interruptions=0&durationSec=12&wallClockSec=15`);
    expect(done).toEqual({ status: 200, json: { status: "uploaded" } });
    const { meeting, audio } = await finished("rec_parts");
    expect(meeting).toMatchObject({ status: "done", durationSec: 12, wallClockSec: 15, summary: NOT_TRANSCRIBED });
    expect(audio).toBe("OggSabcdef");
    expect(await readFile(join(dir, "audio", "rec_parts.ogg"), "utf8")).toBe("OggSabcdef");
    // The finished upload is gone: its id no longer takes parts.
    expect((await send("PUT", `rec_parts/audio/multipart/1?uploadId=${uploadId}`, bytes("OggS"))).status).toBe(404);
  });

  it("a begin for another size starts afresh; a zero-byte file is one empty part", async () => {
    await newRecording("rec_resize");
    const first = (await send("POST", "rec_resize/audio/multipart", { mime: "audio/ogg", totalBytes: 8 })).json as { uploadId: string };
    await send("PUT", `rec_resize/audio/multipart/1?uploadId=${first.uploadId}`, bytes("OggS"));
    const other = (await send("POST", "rec_resize/audio/multipart", { mime: "audio/ogg", totalBytes: 0 })).json as { uploadId: string };
    expect(other).toMatchObject({ totalParts: 1, have: [] });
    expect(other.uploadId).not.toBe(first.uploadId);
    expect((await send("PUT", `rec_resize/audio/multipart/1?uploadId=${other.uploadId}`, new Uint8Array())).status).toBe(200);
    expect((await send("POST", `rec_resize/audio/multipart/complete?uploadId=${other.uploadId}`)).status).toBe(200);
    expect((await finished("rec_resize")).meeting.status).toBe("done");
  });

  it("pieces: each by PUT or multipart, a closing before all are here refused with 409, then the audio in piece order", async () => {
    await newRecording("rec_pieces");
    expect((await send("PUT", "rec_pieces/audio?piece=2", bytes("-two"))).json).toEqual({ status: "uploaded" });
    const begun = (await send("POST", "rec_pieces/audio/multipart?piece=1", { mime: "audio/ogg", totalBytes: 5 })).json as { uploadId: string };
    await send("PUT", `rec_pieces/audio/multipart/1?uploadId=${begun.uploadId}`, bytes("OggS"));
    await send("PUT", `rec_pieces/audio/multipart/2?uploadId=${begun.uploadId}`, bytes("1"));
    expect((await send("POST", `rec_pieces/audio/multipart/complete?uploadId=${begun.uploadId}`)).status).toBe(200);
    // A piece alone does not finish the meeting.
    expect((await finished("rec_pieces")).meeting.status).toBe("created");

    const early = await send("POST", "rec_pieces/audio/pieces?durationSec=30", { count: 3 });
    expect(early).toMatchObject({ status: 409, json: { error: "only 2 of the 3 pieces are here" } });
    await send("PUT", "rec_pieces/audio?piece=3", bytes("-three"));
    expect((await send("POST", "rec_pieces/audio/pieces?durationSec=30", { count: 3 })).json).toEqual({ status: "uploaded" });
    const { meeting, audio } = await finished("rec_pieces");
    expect(meeting).toMatchObject({ status: "done", durationSec: 30 });
    expect(audio).toBe("OggS1-two-three");
  });

  it("chunks: what is held, a chunk sent again in place, a skip ahead refused, a join of other bytes refused, then the join", async () => {
    await newRecording("rec_live");
    expect((await send("POST", "rec_live/audio/chunks")).json).toEqual({ held: [] });
    await send("PUT", "rec_live/audio/chunks/0/1", bytes("OggX"));
    await send("PUT", "rec_live/audio/chunks/0/2", bytes("abc"));
    expect((await send("PUT", "rec_live/audio/chunks/0/4", bytes("zz"))).status).toBe(422);
    await send("PUT", "rec_live/audio/chunks/0/1", bytes("OggS"));
    expect((await send("POST", "rec_live/audio/chunks")).json).toEqual({ held: [{ stream: 0, chunks: [4, 3], reach: 7 }] });

    const short = await send("POST", "rec_live/audio/chunks/join?durationSec=3", { mime: "audio/ogg", streams: [{ stream: 0, bytes: 9 }] });
    expect(short).toMatchObject({ status: 422, json: { code: "join_bytes_differ" } });
    expect((await finished("rec_live")).meeting.status).toBe("created");
    await send("PUT", "rec_live/audio/chunks/0/3", bytes("de"));
    const joined = await send("POST", "rec_live/audio/chunks/join?durationSec=3", { mime: "audio/ogg", streams: [{ stream: 0, bytes: 9 }] });
    expect(joined.json).toEqual({ status: "uploaded" });
    expect(await finished("rec_live")).toMatchObject({ meeting: { status: "done", durationSec: 3 }, audio: "OggSabcde" });
  });

  it("chunks of several streams joined in the order listed, then closed by the pieces request with that count", async () => {
    await newRecording("rec_streams");
    await send("PUT", "rec_streams/audio/chunks/3/1", bytes("-three"));
    await send("PUT", "rec_streams/audio/chunks/0/1", bytes("OggS"));
    const held = (await send("POST", "rec_streams/audio/chunks")).json as { held: { stream: number }[] };
    expect(held.held.map((s) => s.stream)).toEqual([0, 3]);
    const streams = [{ stream: 0, bytes: 4 }, { stream: 3, bytes: 6 }];
    expect((await send("POST", "rec_streams/audio/chunks/join", { mime: "audio/ogg", streams })).status).toBe(200);
    expect((await send("POST", "rec_streams/audio/pieces", { count: 2 })).json).toEqual({ status: "uploaded" });
    expect((await finished("rec_streams")).audio).toBe("OggS-three");
  });

  it("dropping the pushed chunks forgets them; with none held it answers 404", async () => {
    await newRecording("rec_drop");
    expect((await send("DELETE", "rec_drop/audio/chunks")).status).toBe(404);
    await send("PUT", "rec_drop/audio/chunks/0/1", bytes("OggS"));
    expect(await send("DELETE", "rec_drop/audio/chunks")).toEqual({ status: 200, json: undefined });
    expect((await send("POST", "rec_drop/audio/chunks")).json).toEqual({ held: [] });
  });
});

describe("refusals", () => {
  let uploadId: string;
  beforeEach(async () => {
    await newRecording("rec_refused");
    uploadId = ((await send("POST", "rec_refused/audio/multipart", { mime: "audio/ogg", totalBytes: 6 })).json as { uploadId: string }).uploadId;
  });

  it.each<[string, string, string, Body, number, Record<string, unknown>]>([
    ["a part of another size than planned", "PUT", "rec_refused/audio/multipart/1?uploadId=U", bytes("abc"), 422, { code: "off_plan" }],
    ["a part past the plan", "PUT", "rec_refused/audio/multipart/3?uploadId=U", bytes("ab"), 422, { code: "off_plan" }],
    ["an unknown upload", "PUT", "rec_refused/audio/multipart/1?uploadId=upl_none", bytes("abcd"), 404, { code: "not_found" }],
    ["a begin without totalBytes", "POST", "rec_refused/audio/multipart", { mime: "audio/ogg" }, 400, { field: "totalBytes" }],
    ["a piece that is not a number", "PUT", "rec_refused/audio?piece=abc", bytes("x"), 400, { field: "piece" }],
    ["a closing without a count", "POST", "rec_refused/audio/pieces", { pieces: 2 }, 400, { field: "count" }],
    ["a join stream without bytes", "POST", "rec_refused/audio/chunks/join", { mime: "audio/ogg", streams: [{ stream: 0 }] }, 400, { field: "streams" }],
    ["a chunk index 0", "PUT", "rec_refused/audio/chunks/0/0", bytes("x"), 400, { field: "index" }],
    ["an unknown recording", "PUT", "rec_nobody/audio", bytes("x"), 404, { code: "not_found" }],
  ])("%s", async (_name, method, path, body, status, detail) => {
    const answer = await send(method, path.replace("uploadId=U", `uploadId=${uploadId}`), body);
    expect(answer.status).toBe(status);
    expect(answer.json).toMatchObject(detail);
    expect(typeof (answer.json as { error: unknown }).error).toBe("string");
    expect((await finished("rec_refused")).meeting.status).toBe("created");
  });

  it("another account's recording is refused with 403 on every road, and no bearer with 401", async () => {
    for (const [method, path, body] of [
      ["PUT", "rec_refused/audio", bytes("x")],
      ["POST", "rec_refused/audio/multipart", { mime: "audio/ogg", totalBytes: 1 }],
      ["PUT", `rec_refused/audio/multipart/1?uploadId=${uploadId}`, bytes("abcd")],
      ["POST", "rec_refused/audio/pieces", { count: 1 }],
      ["POST", "rec_refused/audio/chunks", undefined],
      ["PUT", "rec_refused/audio/chunks/0/1", bytes("x")],
      ["DELETE", "rec_refused/audio/chunks", undefined],
    ] as [string, string, Body][]) {
      expect((await send(method, path, body, theirs)).status, `${method} ${path}`).toBe(403);
      expect((await send(method, path, body, "nobody")).status, `${method} ${path}`).toBe(401);
    }
    expect((await finished("rec_refused")).meeting.status).toBe("created");
  });
});
