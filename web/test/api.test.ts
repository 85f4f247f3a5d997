// The account-server client over real HTTP to the fake account server on 127.0.0.1, with the
// session store of the page over jsdom's storage: token choice, sending, busy waits (a recording
// sleep and a fixed random number), the second try with a recording's owner, new ids and doors.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NO_ACCOUNT_KEY, apiRequest, configureClient, door, isMintedId, newId, requestAs } from "../main/api";
import { ApiError, isTransportFailure } from "../main/api-error";
import { NOT_SIGNED_IN, NO_OWNER_KEY, SessionStore } from "../main/session";
import { FakeAccountServer, type RecordedRequest } from "./harness/account-server";

const TOKEN_A = "vesk_tok_client_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_client_B_0123456789abcdef";
const TOKEN_D = "vesk_tok_client_D_0123456789abcdef";

let server: FakeAccountServer;
let store: SessionStore;
let waits: number[];
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string][];
let random: number;
let queued: boolean;

function signIn(): void {
  store.adoptSession({ token: TOKEN_A, user: { id: "u1" } });
  store.storeAccountKey("u2", TOKEN_B);
  store.rememberOwner("r-u2", "u2");
  store.rememberOwner("r-u3", "u3");
}

const bearer = (r: RecordedRequest) => String(r.headers.authorization ?? "");
const asked = () => server.requests.filter((r) => r.path !== "/v1/usage" && r.path !== "/v1/diag");

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(() => "resolved", (error: unknown) => error);
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  waits = [];
  events = [];
  reports = [];
  random = 0.5;
  queued = false;
  store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  configureClient({
    apiBase: () => server.url,
    session: store,
    lang: () => "bg",
    storage: () => localStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error) => {
      const text = error instanceof Error ? error.message : String(error);
      reports.push([kind, text]);
      return text;
    },
    sleep: async (ms) => void waits.push(ms),
    random: () => random,
    isQueued: () => queued,
  });
});

afterEach(async () => {
  await server.stop();
});

describe("busy answers", () => {
  beforeEach(() => {
    signIn();
    server.routeOthers(() => ({ json: { ok: true } }));
  });

  it("a GET with three busy answers makes three requests and fails with 503", async () => {
    server.busy("GET /v1/me", { retryAfter: 1 }, { retryAfter: 1 }, { retryAfter: 1 });
    const error = await failure(apiRequest("/v1/me"));
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).status).toBe(503);
    expect((error as ApiError).detail).toEqual({ code: "busy", retryAfter: 1 });
    expect(asked()).toHaveLength(3);
    expect(waits).toEqual([1000, 1000]);
    expect(events).toEqual([["api_busy_retry", { door: "/v1/me", tries: 3, ok: 0 }]]);
  });

  it("a busy GET that clears is retried and told", async () => {
    server.busy("GET /v1/me", { retryAfter: 2 });
    expect(await apiRequest("/v1/me")).toEqual({ ok: true });
    expect(waits).toEqual([2000]);
    expect(events).toEqual([["api_busy_retry", { door: "/v1/me", tries: 2, ok: 1 }]]);
  });

  it("a busy POST is returned at once", async () => {
    server.busy("POST /v1/notes", { retryAfter: 1 });
    const error = await failure(apiRequest("/v1/notes", { method: "POST", body: "{}" }));
    expect((error as ApiError).status).toBe(503);
    expect(asked()).toHaveLength(1);
    expect(waits).toEqual([]);
    expect(events).toEqual([]);
  });

  it("a moving POST is retried, then answers, and the wait is told", async () => {
    server.busy("POST /v1/notes", { retryAfter: 2, moving: "true" });
    expect(await apiRequest("/v1/notes", { method: "post", body: "{}" })).toEqual({ ok: true });
    expect(asked().map((r) => r.method)).toEqual(["POST", "POST"]);
    expect(events).toEqual([["api_busy_retry", { door: "/v1/notes", tries: 2, ok: 1, moving: 1, waited_ms: 2000 }]]);
  });

  it("a moving call gives up before ten minutes of waiting", async () => {
    server.busy("GET /v1/me", ...Array.from({ length: 12 }, () => ({ retryAfter: 300, moving: true })));
    const error = await failure(apiRequest("/v1/me"));
    expect((error as ApiError).status).toBe(503);
    // Ten waits of the 60 s cap make 600 s; the eleventh would pass it.
    expect(waits).toEqual(Array(10).fill(60000));
    expect(asked()).toHaveLength(11);
    expect(events).toEqual([["api_busy_retry", { door: "/v1/me", tries: 11, ok: 0, moving: 1, waited_ms: 600000 }]]);
  });

  it("each answer caps its own wait: a plain busy answer after a moving one waits at most 5 s", async () => {
    random = 0.99;
    server.busy("GET /v1/me", { retryAfter: 300, moving: true }, { retryAfter: 300 }, { retryAfter: 300, moving: true });
    expect(await apiRequest("/v1/me")).toEqual({ ok: true });
    expect(waits).toEqual([60000, 5000, 60000]);
    expect(events).toEqual([["api_busy_retry", { door: "/v1/me", tries: 4, ok: 1, moving: 1, waited_ms: 125000 }]]);
  });

  it.each([
    ["0", { retryAfter: 0 }, 0.25, 750],
    ["−1", { retryAfter: -1 }, 0.25, 750],
    ["absent", {}, 0.25, 750],
    ["a text", { retryAfter: "3" }, 0, 1500],
    ["plain, over the cap", { retryAfter: 30 }, 0.5, 5000],
    ["moving, over the cap", { retryAfter: 300, moving: true }, 0.99, 60000],
    ["moving, under the cap", { retryAfter: 10, moving: true }, 0, 5000],
  ])("retryAfter %s waits as it should", async (_name, answer, r, wait) => {
    random = r;
    server.busy("GET /v1/me", answer);
    await apiRequest("/v1/me");
    expect(waits).toEqual([wait]);
  });

  it.each([
    ["a body that is not JSON", { status: 503, text: "<html>down</html>" }],
    ["another code", { status: 503, json: { code: "maintenance", retryAfter: 1 } }],
  ])("a 503 with %s is an ordinary failure", async (_name, reply) => {
    server.route("GET /v1/me", reply);
    const error = await failure(apiRequest("/v1/me"));
    expect((error as ApiError).status).toBe(503);
    expect(asked()).toHaveLength(1);
    expect(waits).toEqual([]);
    expect(events).toEqual([]);
  });
});

describe("doors", () => {
  it.each([
    ["/v1/recordings/9f1c2d3e-1111-4abc-8def-0123456789ab/speakers?confirm=1", "/v1/recordings/:id/speakers"],
    ["/v1/shared/Ab3/keep", "/v1/shared/:id/keep"],
    ["/v1/shared/abc/keep", "/v1/shared/:id/keep"],
    ["/v1/me/phone", "/v1/me/phone"],
    ["/v1/recordings/x/split-suggestion", "/v1/recordings/x/split-suggestion"],
    ["/v1/people/AbCdEfGhIjKlMnOp", "/v1/people/:id"],
    ["/v1/people/abcdefghijklmnop-q", "/v1/people/abcdefghijklmnop-q"],
    ["/v1/calls/c7", "/v1/calls/:id"],
    ["/v2/me#x", "/v2/me"],
  ])("%s → %s", (path, template) => {
    expect(door(path)).toBe(template);
  });
});

describe("choosing the token", () => {
  beforeEach(() => {
    server.routeOthers(() => ({ json: { ok: true } }));
  });

  it.each([
    ["GET", "/v1/recordings/r-u2", true, TOKEN_B],
    ["GET", "/v1/recordings/r%2Du2/segments", true, TOKEN_B],
    ["GET", "/v1/recordings/r-u3", true, TOKEN_A],
    ["GET", "/v1/recordings/r-u3", false, TOKEN_A],
    ["GET", "/v1/recordings/r-x", true, TOKEN_A],
    ["HEAD", "/v1/recordings/r-u2", true, TOKEN_B],
    ["POST", "/v1/recordings/r-u2/split", true, TOKEN_B],
    ["POST", "/v1/recordings/r-u2/split", false, TOKEN_B],
    ["POST", "/v1/recordings/r-u3/split", true, NO_OWNER_KEY],
    ["POST", "/v1/recordings/r-u3/split", false, TOKEN_A],
    ["POST", "/v1/recordings/r-x/split", true, TOKEN_A],
    ["DELETE", "/v1/recordings/r-u3", true, NO_OWNER_KEY],
    ["POST", "/v1/recordings/%E0%A4%A/split", true, TOKEN_A],
    ["GET", "/v1/me", true, TOKEN_A],
    ["POST", "/v1/notes", true, TOKEN_A],
  ])("%s %s (owner listed: %s) → %s", async (method, path, listed, expected) => {
    signIn();
    store.setAccounts("u1", { accounts: [{ id: "u1" }, ...(listed ? [{ id: "u2" }, { id: "u3" }] : [])], signin: null });
    const outcome = await apiRequest(path, { method }).then(
      () => bearer(asked()[0]!).replace("Bearer ", ""),
      (error: Error) => error.message,
    );
    expect(outcome).toBe(expected);
    if (expected === NO_OWNER_KEY) expect(asked()).toHaveLength(0);
  });

  it("an undecodable segment is used as it is", async () => {
    signIn();
    store.rememberOwner("%E0%A4%A", "u2");
    await apiRequest("/v1/recordings/%E0%A4%A");
    expect(bearer(asked()[0]!)).toBe(`Bearer ${TOKEN_B}`);
  });

  it("without a session every call fails with 'not signed in' and nothing is sent", async () => {
    for (const path of ["/v1/me", "/v1/recordings/r1"]) {
      await expect(apiRequest(path)).rejects.toThrow(NOT_SIGNED_IN);
    }
    expect(asked()).toHaveLength(0);
  });

  it("requestAs takes the named account's token or refuses", async () => {
    signIn();
    await requestAs("u2", "/v1/me");
    await requestAs("u1", "/v1/me");
    expect(asked().map(bearer)).toEqual([`Bearer ${TOKEN_B}`, `Bearer ${TOKEN_A}`]);
    await expect(requestAs("u9", "/v1/me")).rejects.toThrow(NO_ACCOUNT_KEY);
    expect(NO_ACCOUNT_KEY).toBe("this device holds no key to that account");
  });
});

describe("the second try with the recording's owner", () => {
  beforeEach(() => {
    store.adoptSession({ token: TOKEN_A, user: { id: "u1" } });
    server.route("GET /v1/recordings/m1", (r) =>
      bearer(r) === `Bearer ${TOKEN_B}` ? { json: { id: "m1" } } : { status: 404, json: { error: "no such recording" } },
    );
  });

  it("with no other token held the 404 stands after one request", async () => {
    const error = await failure(apiRequest("/v1/recordings/m1"));
    expect((error as ApiError).status).toBe(404);
    expect(asked()).toHaveLength(1);
    expect(events).toEqual([]);
  });

  it.each([false, true])("an owner found and held: one resend with its token (queued: %s)", async (isQueued) => {
    queued = isQueued;
    store.storeAccountKey("u2", TOKEN_B);
    server.route("GET /v1/accounts/for/m1", { json: { account: "u2" } });
    expect(await apiRequest("/v1/recordings/m1")).toEqual({ id: "m1" });
    expect(asked().map((r) => [r.path, bearer(r)])).toEqual([
      ["/v1/recordings/m1", `Bearer ${TOKEN_A}`],
      ["/v1/accounts/for/m1", `Bearer ${TOKEN_A}`],
      ["/v1/recordings/m1", `Bearer ${TOKEN_B}`],
    ]);
    expect(events).toEqual([["meeting_owner_moved", { found: 1, reachable: 1, to_session: 0, queued: isQueued ? 1 : 0 }]]);
    expect(store.ownerOf("m1")).toBe(isQueued ? null : "u2");
  });

  it("an owner named but not held: the 404 stands, told as unreachable", async () => {
    store.storeAccountKey("u2", TOKEN_D);
    server.route("GET /v1/accounts/for/m1", { json: { account: "u7" } });
    const error = await failure(apiRequest("/v1/recordings/m1"));
    expect((error as ApiError).status).toBe(404);
    expect(events).toEqual([["meeting_owner_moved", { found: 1, reachable: 0, to_session: 0, queued: 0 }]]);
    expect(asked()).toHaveLength(2);
  });

  it("a failing lookup is reported and the 404 stands", async () => {
    store.storeAccountKey("u2", TOKEN_B);
    server.route("GET /v1/accounts/for/m1", { status: 500, json: { error: "lookup broke" } });
    const error = await failure(apiRequest("/v1/recordings/m1"));
    expect((error as ApiError).status).toBe(404);
    expect((error as ApiError).message).toBe("no such recording");
    expect(reports).toEqual([["meeting_owner_lookup", "lookup broke"]]);
    expect(asked()).toHaveLength(2);
  });

  it("no second try for a passed token, a POST or a sub-resource", async () => {
    store.storeAccountKey("u2", TOKEN_B);
    server.route("GET /v1/accounts/for/m1", { json: { account: "u2" } });
    server.route("POST /v1/recordings/m1", { status: 404, json: { error: "gone" } });
    server.route("GET /v1/recordings/m1/segments", { status: 404, json: { error: "gone" } });
    await failure(apiRequest("/v1/recordings/m1", {}, "json", TOKEN_A));
    await failure(apiRequest("/v1/recordings/m1", { method: "POST" }));
    await failure(apiRequest("/v1/recordings/m1/segments"));
    expect(asked()).toHaveLength(3);
  });
});

describe("sending and answers", () => {
  beforeEach(() => signIn());

  it.each([
    ["{\"error\": 5}", { status: 400, json: { error: 5, pad: "x".repeat(400) } }, "first300", { error: 5, pad: "x".repeat(400) }],
    ["a text error", { status: 403, json: { error: "not yours", code: "forbidden" } }, "not yours", { error: "not yours", code: "forbidden" }],
    ["an HTML body", { status: 502, text: "<html><body>Bad gateway</body></html>" }, "<html><body>Bad gateway</body></html>", undefined],
    ["an empty body", { status: 500, text: "" }, "", undefined],
  ])("a refusal with %s", async (_name, reply, message, detail) => {
    server.route("GET /v1/me", reply);
    const error = (await failure(apiRequest("/v1/me"))) as ApiError;
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe("ApiError");
    expect(error.status).toBe(reply.status);
    const expected = message === "first300" ? JSON.stringify((reply as { json: unknown }).json).slice(0, 300) : message;
    expect(error.message).toBe(expected);
    expect("detail" in error).toBe(detail !== undefined);
    expect(error.detail).toEqual(detail);
  });

  it("an empty 2xx is an empty object; a 2xx that is not JSON fails", async () => {
    server.route("DELETE /v1/notes/n1", { status: 204, text: "" });
    server.route("GET /v1/me", { text: "<html>hello</html>" });
    expect(await apiRequest("/v1/notes/n1", { method: "DELETE" })).toEqual({});
    await expect(apiRequest("/v1/me")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("blobs and streams come back whole; a refused blob is still an ApiError", async () => {
    server.route("GET /v1/a", { text: "audio bytes" });
    server.route("GET /v1/b", { status: 410, json: { error: "gone" } });
    const blob = await apiRequest<Blob>("/v1/a", {}, "blob");
    expect(await blob.text()).toBe("audio bytes");
    const stream = await apiRequest<Response>("/v1/a", {}, "stream");
    expect(await stream.text()).toBe("audio bytes");
    await expect(apiRequest("/v1/b", {}, "blob")).rejects.toMatchObject({ name: "ApiError", status: 410, message: "gone" });
  });

  it("a 401 on another account's token drops only that key", async () => {
    store.storeAccountKey("u4", TOKEN_D);
    server.route("GET /v1/recordings/r-u2", { status: 401, json: { error: "token revoked" } });
    await failure(apiRequest("/v1/recordings/r-u2"));
    expect(store.accountKey("u2")).toBeNull();
    expect(store.accountKey("u4")).toBe(TOKEN_D);
    expect(store.tokenOrNull()).toBe(TOKEN_A);
  });

  it("a 401 on the current token ends the session", async () => {
    server.route("GET /v1/me", { status: 401, json: { error: "signed out" } });
    await failure(apiRequest("/v1/me"));
    expect(store.tokenOrNull()).toBeNull();
  });

  it("sends the bearer, the language and JSON's type; the caller's headers win; forms keep their own type", async () => {
    server.routeOthers(() => ({ json: {} }));
    await apiRequest("/v1/me");
    await apiRequest("/v1/notes", { method: "POST", body: JSON.stringify({ text: "t" }) });
    await apiRequest("/v1/notes", { method: "POST", body: "x", headers: { "Content-Type": "text/plain", "X-Vesk-Lang": "de" } });
    const form = new FormData();
    form.append("report", "{}");
    await apiRequest("/v1/feedback", { method: "POST", body: form });
    const [plain, json, own, multipart] = asked();
    expect(plain!.headers).toMatchObject({ authorization: `Bearer ${TOKEN_A}`, "x-vesk-lang": "bg" });
    expect(plain!.headers["content-type"]).toBeUndefined();
    expect(json!.headers["content-type"]).toBe("application/json");
    expect(json!.body).toBe('{"text":"t"}');
    expect(own!.headers).toMatchObject({ "content-type": "text/plain", "x-vesk-lang": "de" });
    expect(String(multipart!.headers["content-type"])).toMatch(/^multipart\/form-data; boundary=/);
  });

  it("a fetch that gets no answer rejects with its own failure, marked", async () => {
    const url = server.url;
    await server.stop();
    configureClient({ apiBase: () => url });
    const error = await failure(apiRequest("/v1/me"));
    expect(error).toBeInstanceOf(TypeError);
    expect(isTransportFailure(error)).toBe(true);
    await server.start();
  });

  it("the region is kept for the current token only, and written only when it changes", async () => {
    server.routeOthers(() => ({ json: {} }));
    server.region = "eu";
    const writes: string[] = [];
    configureClient({
      storage: () => ({
        getItem: (k) => localStorage.getItem(k),
        setItem: (k, v) => {
          writes.push(k);
          localStorage.setItem(k, v);
        },
      }),
    });
    await apiRequest("/v1/me");
    await apiRequest("/v1/me");
    expect(JSON.parse(localStorage.getItem("vesk.region")!)).toEqual({ key: TOKEN_A.slice(-16), region: "eu" });
    expect(writes).toEqual(["vesk.region"]);
    server.region = "us";
    await apiRequest("/v1/recordings/r-u2");
    expect(JSON.parse(localStorage.getItem("vesk.region")!).region).toBe("eu");
    await apiRequest("/v1/me");
    expect(JSON.parse(localStorage.getItem("vesk.region")!).region).toBe("us");
    // Storage that refuses is no failure of the call.
    configureClient({ storage: () => { throw new Error("storage refused"); } });
    await expect(apiRequest("/v1/me")).resolves.toEqual({});
  });
});

describe("new ids", () => {
  const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  afterEach(() => {
    configureClient({
      randomUUID: () => crypto.randomUUID(),
      randomBytes: (into) => void crypto.getRandomValues(into),
    });
  });

  it("from the platform's generator, lower-cased", () => {
    configureClient({ randomUUID: () => "0F8FAD5B-D9CB-469F-A165-70867728950E" });
    expect(newId()).toBe("0f8fad5b-d9cb-469f-a165-70867728950e");
  });

  it("from cryptographic bytes, with the version and variant set", () => {
    configureClient({ randomUUID: null, randomBytes: (into) => into.fill(0xff) });
    expect(newId()).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    configureClient({ randomBytes: (into) => into.fill(0) });
    expect(newId()).toBe("00000000-0000-4000-8000-000000000000");
    configureClient({ randomBytes: (into) => void crypto.getRandomValues(into) });
    expect(newId()).toMatch(V4);
  });

  it("from the ordinary random generator last", () => {
    configureClient({ randomUUID: null, randomBytes: null });
    random = 0.999;
    expect(newId()).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    random = 0.3;
    expect(newId()).toMatch(V4);
  });

  it.each([
    ["0f8fad5b-d9cb-469f-a165-70867728950e", true],
    ["0F8FAD5B-D9CB-469F-A165-70867728950E", true],
    ["0f8fad5bd9cb469fa16570867728950e", false],
    ["0f8fad5b-d9cb-469f-a165-70867728950", false],
    [" 0f8fad5b-d9cb-469f-a165-70867728950e", false],
    ["1765880000000", false],
    [42, false],
  ])("%s is minted here: %s", (text, minted) => {
    expect(isMintedId(text)).toBe(minted);
  });
});
