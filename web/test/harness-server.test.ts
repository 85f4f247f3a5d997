// The fake account server's contract and its scripted faults, driven by Node's own fetch.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let base: string;
let mine: string;
let theirs: string;
let recordingId: string;

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  const me = server.model.addAccount({ name: "Test Person", email: "test@vesk.local" });
  const other = server.model.addAccount({ name: "Other Person", email: "other@vesk.local" });
  mine = me.token;
  theirs = other.token;
  recordingId = server.model.addRecording(me.account.id, { title: "Standup" }).id;
  base = await server.start();
});

afterEach(async () => {
  await server.stop();
});

const bearer = (token: string) => ({ authorization: `Bearer ${token}` });

describe("contract", () => {
  it.each([
    ["no token", "GET", () => `/v1/recordings/${recordingId}`, () => ({}), 401, "unauthorized"],
    ["an unknown token", "GET", () => "/v1/me", () => bearer("nobody"), 401, "unauthorized"],
    ["another account's GET", "GET", () => `/v1/recordings/${recordingId}`, () => bearer(theirs), 404, "not_found"],
    ["another account's PATCH", "PATCH", () => `/v1/recordings/${recordingId}`, () => bearer(theirs), 403, "forbidden"],
    ["another account's DELETE", "DELETE", () => `/v1/recordings/${recordingId}`, () => bearer(theirs), 403, "forbidden"],
    ["an unknown recording", "GET", () => "/v1/recordings/rec_none", () => bearer(mine), 404, "not_found"],
  ])("%s answers %s %i with the JSON error shape", async (_name, method, path, headers, status, code) => {
    const response = await fetch(base + path(), {
      method,
      headers: headers(),
      body: method === "PATCH" ? "{}" : undefined,
    });
    expect(response.status).toBe(status);
    expect(response.headers.get("content-type")).toBe("application/json");
    const body = (await response.json()) as Record<string, unknown>;
    expect(body.code).toBe(code);
    expect(typeof body.error).toBe("string");
    expect(server.model.recordings.get(recordingId)?.title).toBe("Standup");
  });

  it("lets the owner read, change and delete; a delete answers an empty 204", async () => {
    const got = await fetch(`${base}/v1/recordings/${recordingId}`, { headers: bearer(mine) });
    expect(await got.json()).toMatchObject({ id: recordingId, title: "Standup" });
    const patched = await fetch(`${base}/v1/recordings/${recordingId}`, {
      method: "PATCH",
      headers: { ...bearer(mine), "content-type": "application/json" },
      body: JSON.stringify({ title: "Retro", ownerId: "stolen" }),
    });
    expect(await patched.json()).not.toHaveProperty("ownerId");
    expect(server.model.recordings.get(recordingId)).toMatchObject({ title: "Retro" });
    const deleted = await fetch(`${base}/v1/recordings/${recordingId}`, { method: "DELETE", headers: bearer(mine) });
    expect(deleted.status).toBe(204);
    expect(await deleted.text()).toBe("");
    expect(server.model.recordings.has(recordingId)).toBe(false);
  });

  it("names the account by the bearer and lists only its sessions, marking the current one", async () => {
    server.model.addSession([...server.model.accounts.values()][0]!.id, "Laptop");
    const me = (await (await fetch(`${base}/v1/me`, { headers: bearer(mine) })).json()) as { user: { email: string } };
    expect(me.user.email).toBe("test@vesk.local");
    const { sessions } = (await (await fetch(`${base}/v1/sessions`, { headers: bearer(mine) })).json()) as {
      sessions: { name: string; current: boolean; token?: string }[];
    };
    expect(sessions.map((s) => [s.name, s.current])).toEqual([["Test device", true], ["Laptop", false]]);
    expect(sessions.every((s) => s.token === undefined)).toBe(true);
  });

  it("decodes placeholders, keeps the query in order and parses JSON bodies", async () => {
    server.route("DELETE /v1/recordings/:id/labels/:label", (r) => ({ json: { params: r.params, pairs: r.queryPairs } }));
    server.route("POST /v1/echo", (r) => ({ json: { got: r.json } }));
    const answer = await fetch(`${base}/v1/recordings/a%2Fb/labels/caf%C3%A9?z=1&a=2&z=3`, { method: "DELETE" });
    expect(await answer.json()).toEqual({ params: { id: "a/b", label: "café" }, pairs: [["z", "1"], ["a", "2"], ["z", "3"]] });
    expect(server.calls("DELETE /v1/recordings/:id/labels/:label")).toHaveLength(1);
    expect(server.calls("* /v1/recordings/:id/labels/:label")[0]?.query).toBe("?z=1&a=2&z=3");
    const undecodable = await fetch(`${base}/v1/recordings/%E0%A4/labels/x`, { method: "DELETE" });
    expect(undecodable.status).toBe(404);
    await fetch(`${base}/v1/echo`, { method: "POST", body: '{"a":[1,2]}' });
    await fetch(`${base}/v1/echo`, { method: "POST", body: "not json" });
    expect(server.calls("POST /v1/echo").map((r) => [r.json, r.body])).toEqual([[{ a: [1, 2] }, '{"a":[1,2]}'], [undefined, "not json"]]);
  });

  it("reads multipart parts with the platform's form reader", async () => {
    server.route("POST /v1/upload", async (r) => {
      const form = await r.form();
      const file = form.get("audio") as File;
      return { json: { meta: form.get("meta"), name: file.name, size: file.size } };
    });
    const form = new FormData();
    form.append("meta", '{"id":"x"}');
    form.append("audio", new Blob([new Uint8Array([0, 255, 1, 2])], { type: "audio/ogg" }), "a.ogg");
    const answer = await fetch(`${base}/v1/upload`, { method: "POST", body: form });
    expect(await answer.json()).toEqual({ meta: '{"id":"x"}', name: "a.ogg", size: 4 });
    expect(server.calls("POST /v1/upload")[0]?.raw.includes(Buffer.from([0, 255, 1, 2]))).toBe(true);
  });

  it("reads usage events by name and error reports by kind", async () => {
    const batch = [{ event: "a", properties: {}, timestamp: "t" }, { event: "b", properties: {}, timestamp: "t" }];
    await fetch(`${base}/v1/usage`, { method: "POST", body: JSON.stringify({ api_key: "k", batch }) });
    await fetch(`${base}/v1/diag`, { method: "POST", body: JSON.stringify({ kind: "upload", text: "x" }) });
    await fetch(`${base}/v1/diag`, { method: "POST", body: JSON.stringify({ kind: "crash" }) });
    expect(server.usageEvents("b").map((e) => e.event)).toEqual(["b"]);
    expect(server.errorReports("upload")).toEqual([{ kind: "upload", text: "x" }]);
  });
});

describe("faults", () => {
  const get = (path = "/v1/me") => fetch(base + path, { headers: bearer(mine) });

  it("applies a once-fault to one call only and shows faults not used yet", async () => {
    server.fault("GET /v1/me", { status: 500, json: { error: "boom", code: "internal" } });
    server.fault("GET /v1/recordings/:id", { status: 502, text: "bad gateway" });
    expect(server.unusedFaults()).toHaveLength(2);
    const first = await get();
    expect([first.status, await first.json()]).toEqual([500, { error: "boom", code: "internal" }]);
    expect((await get()).status).toBe(200);
    expect(server.unusedFaults().map((f) => f.route)).toEqual(["GET /v1/recordings/:id"]);
    const text = await get(`/v1/recordings/${recordingId}`);
    expect([text.status, await text.text()]).toEqual([502, "bad gateway"]);
    expect(server.unusedFaults()).toEqual([]);
  });

  it("hits only the n-th call, always-faults every call, and an empty body is empty", async () => {
    server.fault("GET /v1/me", { status: 503 }, { nth: 3 });
    const statuses = [];
    for (let i = 0; i < 4; i++) statuses.push((await get()).status);
    expect(statuses).toEqual([200, 200, 503, 200]);
    server.fault("GET /v1/sessions", { status: 429 }, "always");
    const twice = [await get("/v1/sessions"), await get("/v1/sessions")];
    expect(twice.map((r) => r.status)).toEqual([429, 429]);
    expect(await twice[0]!.text()).toBe("");
  });

  it("drops the socket so fetch rejects with a TypeError", async () => {
    server.fault("GET /v1/me", { drop: true });
    await expect(get()).rejects.toBeInstanceOf(TypeError);
    expect((await get()).status).toBe(200);
  });

  it("holds a hung request until released, and ends it at stop", async () => {
    server.fault("GET /v1/me", { hang: true }, "always");
    const released = get();
    await expect.poll(() => server.calls("GET /v1/me").length).toBe(1);
    server.release();
    expect((await released).status).toBe(200);
    const hung = get();
    await expect.poll(() => server.calls("GET /v1/me").length).toBe(2);
    await server.stop();
    await expect(hung).rejects.toBeInstanceOf(TypeError);
  });

  it("delays on the clock it is handed, then answers as usual", async () => {
    const clock = new FakeTimers();
    server.setTimeout = clock.setTimeout;
    server.fault("GET /v1/me", { delayMs: 10_000 });
    let answered = false;
    const pending = get().then((r) => ((answered = true), r));
    await expect.poll(() => clock.pendingTimeouts()).toEqual([10_000]);
    clock.advance(9_999);
    await new Promise((resolve) => setImmediate(resolve));
    expect(answered).toBe(false);
    clock.advance(1);
    expect((await pending).status).toBe(200);
  });
});

describe("the meetings list's routes", () => {
  const json = { "content-type": "application/json" };
  it("labels on a meeting answer its ids, and the list's label query narrows it", async () => {
    const post = await fetch(`${base}/v1/recordings/${recordingId}/labels`, { method: "POST", headers: { ...bearer(mine), ...json }, body: JSON.stringify({ label: "A", surface: "windows" }) });
    expect(await post.json()).toEqual({ labelIds: ["A"] });
    const list = async (query: string) => ((await (await fetch(`${base}/v1/recordings${query}`, { headers: bearer(mine) })).json()) as { recordings: { id: string }[] }).recordings.map((r) => r.id);
    expect([await list("?label=A"), await list("?label=B")]).toEqual([[recordingId], []]);
    const off = await fetch(`${base}/v1/recordings/${recordingId}/labels/A?surface=windows`, { method: "DELETE", headers: bearer(mine) });
    expect(await off.json()).toEqual({ labelIds: [] });
    const theirsPost = await fetch(`${base}/v1/recordings/${recordingId}/labels`, { method: "POST", headers: { ...bearer(theirs), ...json }, body: JSON.stringify({ label: "A" }) });
    expect(theirsPost.status).toBe(403);
  });
});
