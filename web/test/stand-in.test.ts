// The local stand-in as its own process (built as `npm run stand-in` builds it), on a free port
// with a temporary data file: the sign-in round of the desktop program, refusals, persistence.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdtemp, readdir, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { webDir } from "./harness/browser";
import { oggSeconds, SEED_AUDIO_ID } from "./harness/stand-in";

// RFC 7636, Appendix B.
const VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
const CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const REDIRECT = "http://127.0.0.1:5555/callback";

let dir: string;
let bundle: string;

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), "vesk-stand-in-"));
  process.env.VESK_STAND_IN_OUT = dir;
  await build({ configFile: join(webDir, "vite.stand-in.config.ts"), logLevel: "silent" });
  delete process.env.VESK_STAND_IN_OUT;
  bundle = join(dir, "stand-in.mjs");
});

afterAll(async () => {
  await rm(dir, { recursive: true, force: true });
});

async function startStandIn(data: string): Promise<{ url: string; stop: () => Promise<void> }> {
  const child: ChildProcess = spawn(process.execPath, [bundle, "--port", "0", "--data", data], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (found?.[1]) resolve(found[1]);
    });
    child.on("exit", (code) => reject(new Error(`stand-in ended with ${code}`)));
  });
  const stop = () =>
    new Promise<void>((resolve) => {
      child.on("exit", () => resolve());
      child.kill("SIGTERM");
    });
  return { url, stop };
}

function authorizeQuery(fields: Record<string, string> = {}): URLSearchParams {
  return new URLSearchParams({
    response_type: "code",
    client_id: "vesk-desktop",
    redirect_uri: REDIRECT,
    state: 'st<"&>',
    code_challenge: CHALLENGE,
    code_challenge_method: "S256",
    ...fields,
  });
}

/** Reads the authorize page and picks the first listed account, following nothing by itself. */
async function authorize(url: string, fields: Record<string, string> = {}): Promise<{ code: string; state: string | null }> {
  const page = await fetch(`${url}/oauth/authorize?${authorizeQuery(fields)}`);
  const html = await page.text();
  const accountId = /name="account_id" value="([^"]+)"/.exec(html)?.[1] ?? "";
  const form = authorizeQuery({ ...fields, account_id: accountId });
  const answer = await fetch(`${url}/oauth/authorize`, {
    method: "POST",
    redirect: "manual",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: form.toString(),
  });
  expect(answer.status).toBe(302);
  const location = new URL(answer.headers.get("location") ?? "");
  expect(`${location.origin}${location.pathname}`).toBe(REDIRECT);
  return { code: location.searchParams.get("code") ?? "", state: location.searchParams.get("state") };
}

const exchange = (url: string, code: string, verifier = VERIFIER) =>
  fetch(`${url}/oauth/token`, {
    method: "POST",
    headers: { "content-type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({
      grant_type: "authorization_code",
      code,
      code_verifier: verifier,
      client_id: "vesk-desktop",
      redirect_uri: REDIRECT,
      device_name: "Test laptop",
    }).toString(),
  });

describe("the stand-in process", () => {
  it("signs in with the PKCE pair, refuses a reused code, a wrong verifier and another host, and keeps a meeting over a restart", async () => {
    const data = join(dir, "account.json");
    let standIn = await startStandIn(data);
    try {
      const page = await (await fetch(`${standIn.url}/oauth/authorize?${authorizeQuery()}`)).text();
      expect(page).toContain("Test Person &lt;test@vesk.local&gt;");
      expect(page).toContain('value="st&#60;&#34;&#38;&#62;"');
      expect(page).not.toContain('st<"&>');

      const { code, state } = await authorize(standIn.url);
      expect(state).toBe('st<"&>');
      const token = await exchange(standIn.url, code);
      expect(token.status).toBe(200);
      const { access_token } = (await token.json()) as { access_token: string };
      const auth = { authorization: `Bearer ${access_token}` };
      const me = (await (await fetch(`${standIn.url}/v1/me`, { headers: auth })).json()) as { user: { email: string } };
      expect(me.user.email).toBe("test@vesk.local");
      const { sessions } = (await (await fetch(`${standIn.url}/v1/sessions`, { headers: auth })).json()) as { sessions: { name: string; current: boolean }[] };
      expect(sessions).toContainEqual(expect.objectContaining({ name: "Test laptop", current: true }));

      const reused = await exchange(standIn.url, code);
      expect([reused.status, await reused.json()]).toEqual([400, { error: "invalid_grant" }]);
      const second = await authorize(standIn.url);
      const wrong = await exchange(standIn.url, second.code, `${VERIFIER.slice(0, -1)}x`);
      expect([wrong.status, await wrong.json()]).toEqual([400, { error: "invalid_grant" }]);
      expect((await exchange(standIn.url, second.code)).status).toBe(400);

      for (const redirect of ["http://example.com:5555/callback", "http://127.0.0.1.example.com:5555/callback", "https://127.0.0.1:5555/callback"]) {
        const refused = await fetch(`${standIn.url}/oauth/authorize?${authorizeQuery({ redirect_uri: redirect })}`);
        expect(refused.status).toBe(400);
        expect(await refused.json()).toMatchObject({ field: "redirect_uri" });
      }

      const { recordings } = (await (await fetch(`${standIn.url}/v1/recordings`, { headers: auth })).json()) as {
        recordings: { id: string; transcript: unknown; audioUrl?: unknown; durationSec: number }[];
      };
      expect(recordings.length).toBeGreaterThanOrEqual(3);
      const withAudio = recordings.flatMap((r) => (typeof r.audioUrl === "string" ? [{ audioUrl: r.audioUrl, durationSec: r.durationSec }] : []));
      expect(withAudio).toHaveLength(1);
      expect(withAudio[0]!.audioUrl.startsWith(`${standIn.url}/v1/recordings/`)).toBe(true);
      const served = await fetch(withAudio[0]!.audioUrl);
      const tone = new Uint8Array(await served.arrayBuffer());
      expect(Buffer.from(tone.subarray(0, 4)).toString()).toBe("OggS");
      expect(Buffer.from(tone.subarray(28, 36)).toString()).toBe("OpusHead");
      // A player reads the length from the answer, and the meeting says what the audio plays.
      expect(served.headers.get("content-length")).toBe(String(tone.length));
      expect(withAudio[0]!.durationSec).toBe(Math.round(oggSeconds(Buffer.from(tone))));
      expect(withAudio[0]!.durationSec).toBeGreaterThan(10);
      // The transcript is its text; the timed words come from /segments.
      expect(recordings[0]!.transcript).toEqual(expect.stringContaining("Speaker 1: "));
      const { segments } = (await (await fetch(`${standIn.url}/v1/recordings/${recordings[0]!.id}/segments`, { headers: auth })).json()) as {
        segments: { speaker: string; start: number; words: { t: string; s: number }[] }[];
      };
      expect(new Set(segments.map((s) => s.speaker)).size).toBe(2);
      expect(segments[0]!.words.length).toBeGreaterThan(1);
      expect(segments.flatMap((s) => s.words).every((w) => typeof w.t === "string" && w.s < recordings[0]!.durationSec)).toBe(true);
      const dictating = (await (await fetch(`${standIn.url}/v1/me`, { headers: auth })).json()) as { dictation: unknown; dictationOn: unknown };
      expect([dictating.dictation, dictating.dictationOn]).toEqual([true, true]);
      const id = recordings[0]!.id;
      const patched = await fetch(`${standIn.url}/v1/recordings/${id}`, { method: "PATCH", headers: auth, body: JSON.stringify({ title: "Kept over a restart" }) });
      expect(patched.status).toBe(200);
      await standIn.stop();

      standIn = await startStandIn(data);
      const kept = (await (await fetch(`${standIn.url}/v1/recordings/${id}`, { headers: auth })).json()) as { title: string };
      expect(kept.title).toBe("Kept over a restart");
    } finally {
      await standIn.stop();
    }
  });

  it("keeps an uploaded recording's audio, serves it as audioUrl and reads done without a transcription", async () => {
    const data = join(dir, "uploads.json");
    const standIn = await startStandIn(data);
    try {
      const { code } = await authorize(standIn.url);
      const { access_token } = (await (await exchange(standIn.url, code)).json()) as { access_token: string };
      const auth = { authorization: `Bearer ${access_token}` };
      const made = await fetch(`${standIn.url}/v1/recordings`, {
        method: "POST",
        headers: { ...auth, "content-type": "application/json" },
        body: JSON.stringify({ id: "rec_upload_1", title: "Uploaded", source: "room", startedAt: "2026-03-04T09:00:00.000Z" }),
      });
      expect(await made.json()).toMatchObject({ id: "rec_upload_1", status: "created" });
      const audio = new Uint8Array([0x4f, 0x67, 0x67, 0x53, 0, 1, 2, 255]);
      const put = await fetch(`${standIn.url}/v1/recordings/rec_upload_1/audio`, { method: "PUT", headers: auth, body: audio });
      expect(await put.json()).toEqual({ status: "uploaded" });
      const meeting = (await (await fetch(`${standIn.url}/v1/recordings/rec_upload_1`, { headers: auth })).json()) as {
        status: string;
        audioUrl: string;
        summary: string;
      };
      expect(meeting.status).toBe("done");
      expect(meeting.summary).toContain("does not transcribe");
      const served = await fetch(meeting.audioUrl);
      expect(served.headers.get("content-type")).toBe("audio/ogg");
      expect(new Uint8Array(await served.arrayBuffer())).toEqual(audio);
      // A media player asks for byte ranges, and takes only a 206 with the range it asked for.
      const ranges: [string, number, number[], string | null][] = [
        ["bytes=0-3", 206, [0x4f, 0x67, 0x67, 0x53], "bytes 0-3/8"],
        ["bytes=6-", 206, [2, 255], "bytes 6-7/8"],
        ["bytes=-2", 206, [2, 255], "bytes 6-7/8"],
        ["bytes=4-100", 206, [0, 1, 2, 255], "bytes 4-7/8"],
        ["bytes=8-", 416, [], "bytes */8"],
      ];
      for (const [range, status, bytes, contentRange] of ranges) {
        const part = await fetch(meeting.audioUrl, { headers: { range } });
        expect([range, part.status, [...new Uint8Array(await part.arrayBuffer())], part.headers.get("content-range")]).toEqual([range, status, bytes, contentRange]);
      }
      expect(new Uint8Array(await readFile(join(dir, "audio", "rec_upload_1.ogg")))).toEqual(audio);
      const noToken = await fetch(`${standIn.url}/v1/recordings/rec_upload_1/audio`, { method: "PUT", body: audio });
      expect(noToken.status).toBe(401);
      const badId = await fetch(`${standIn.url}/v1/recordings`, { method: "POST", headers: auth, body: JSON.stringify({ id: "../x" }) });
      expect([badId.status, ((await badId.json()) as { field: string }).field]).toEqual([400, "id"]);
    } finally {
      await standIn.stop();
    }
  });

  it("mends a data file of the older form: transcripts become text and segments, the seeded meeting as long as its audio", async () => {
    const data = join(dir, "older.json");
    const words = [{ w: "ship", start: 0, end: 0.4 }, { w: "it", start: 0.4, end: 0.8 }];
    const older = (id: string, segments: unknown[]) => ({
      id, ownerId: "acc_1", title: id, startedAt: "2026-03-04T09:00:00.000Z", durationSec: 5, wallClockSec: 5, status: "done", source: "room",
      transcript: { speakers: ["Speaker 1"], segments, ...(segments.length ? {} : { note: "none" }) },
    });
    await writeFile(data, JSON.stringify({
      accounts: [{ id: "acc_1", name: "Test Person", email: "test@vesk.local" }],
      sessions: [{ id: "ses_1", accountId: "acc_1", token: "tok_older_0123456789", name: "Seed", current: false, last_seen_at: "2026-03-04T09:00:00.000Z" }],
      recordings: [older(SEED_AUDIO_ID, [{ speaker: "Speaker 1", start: 0, end: 0.8, text: "ship it", words }]), older("rec_empty", [])],
    }));
    const standIn = await startStandIn(data);
    try {
      const auth = { authorization: "Bearer tok_older_0123456789" };
      const seeded = (await (await fetch(`${standIn.url}/v1/recordings/${SEED_AUDIO_ID}`, { headers: auth })).json()) as Record<string, unknown>;
      expect(seeded).toMatchObject({ transcript: "Speaker 1: ship it", durationSec: 20 });
      const { segments } = (await (await fetch(`${standIn.url}/v1/recordings/${SEED_AUDIO_ID}/segments`, { headers: auth })).json()) as { segments: unknown };
      expect(segments).toEqual([{ i: 0, speaker: "Speaker 1", start: 0, words: [{ t: "ship", s: 0 }, { t: "it", s: 0.4 }] }]);
      const empty = (await (await fetch(`${standIn.url}/v1/recordings/rec_empty`, { headers: auth })).json()) as Record<string, unknown>;
      expect(empty.transcript ?? null).toBeNull();
    } finally {
      await standIn.stop();
    }
  }, 60_000);

  it("sets an unreadable data file aside as .bad and starts fresh", async () => {
    const data = join(dir, "corrupt.json");
    await writeFile(data, "{not json");
    const standIn = await startStandIn(data);
    try {
      expect(await readFile(`${data}.bad`, "utf8")).toBe("{not json");
      const page = await (await fetch(`${standIn.url}/oauth/authorize?${authorizeQuery()}`)).text();
      expect(page).toContain("test@vesk.local");
      expect(JSON.parse(await readFile(data, "utf8"))).toHaveProperty("accounts");
      expect((await readdir(dir)).filter((name) => name.includes(".tmp-"))).toEqual([]);
    } finally {
      await standIn.stop();
    }
  });
});

describe("the address scripts/run builds for", () => {
  const script = join(webDir, "..", "scripts", "api-address");
  const choose = async (env: string | undefined, cached: string | null) => {
    const cache = join(dir, "CMakeCache.txt");
    await rm(cache, { force: true });
    if (cached !== null) await writeFile(cache, `CMAKE_BUILD_TYPE:STRING=Release\nVESK_API:STRING=${cached}\n`);
    const { VESK_API: _ignored, ...rest } = process.env;
    return execFileSync(script, [cache], { env: env === undefined ? rest : { ...rest, VESK_API: env } }).toString().trim();
  };

  it.each([
    ["the environment's address wins over the cache", "https://api.example.test", "https://cached.example.test", "https://api.example.test"],
    ["the cached address without one in the environment", undefined, "https://cached.example.test", "https://cached.example.test"],
    ["nothing (the stand-in) when the cache holds the stand-in's", undefined, "http://127.0.0.1:53190", ""],
    ["nothing when the cache is empty", undefined, "", ""],
    ["nothing without a cache", undefined, null, ""],
  ])("%s", async (_name, env, cached, chosen) => {
    expect(await choose(env, cached)).toBe(chosen);
  });
});
