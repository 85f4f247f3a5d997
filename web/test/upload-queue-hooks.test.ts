// The slots the upload queue fills at start-up, each through the module that left it: the
// adapter's progress events, the client's "is it queued" question on a moved meeting, and the
// catalogue's refusal of a deleted meeting's audio, over the fake account server on 127.0.0.1.
// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { deleteRecording, setCatalogueHook } from "../main/endpoints";
import { hooks, resetHooks } from "../main/platform/index";
import { PENDING_KEY, REFUSED_IDS_KEY, UploadQueue, installUploadQueue } from "../main/queue/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN_A = "vesk_tok_hooks_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_hooks_B_0123456789abcdef";

let server: FakeAccountServer;
let session: SessionStore;
let queue: UploadQueue;
let events: [string, Record<string, unknown> | undefined][];
let passes: number;

beforeEach(async () => {
  localStorage.clear();
  server = new FakeAccountServer();
  await server.start();
  events = [];
  passes = 0;
  session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  session.adoptSession({ token: TOKEN_A, user: { id: "u1" } });
  session.storeAccountKey("u2", TOKEN_B);
  configureClient({
    apiBase: () => server.url,
    session,
    storage: () => localStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (_k, e) => String(e),
  });
  localStorage.setItem(PENDING_KEY, JSON.stringify([{ recordingId: "m1", capture: { audio: "C:\\rec\\take1.ogg" }, at: 1, attempts: 0 }]));
  queue = new UploadQueue({
    storage: () => localStorage,
    now: () => 1000,
    track: () => {},
    reportFailure: () => {},
    session,
    discard: async () => {},
    getRecording: (id) => apiRequest(`/v1/recordings/${id}`),
    startPass: () => void passes++,
  });
  installUploadQueue(queue);
});

afterEach(async () => {
  await server.stop();
  resetHooks();
  configureClient({ isQueued: () => false });
  setCatalogueHook("refuseAudioOf", () => {});
});

it("the adapter's upload progress reaches the queued row; malformed reports are dropped", () => {
  hooks.uploadReach({ recordingId: "m1", sent: 5, total: 50 });
  hooks.uploadReach({ recordingId: 7, sent: 9, total: 50 });
  hooks.uploadReach({ recordingId: "m1", sent: "9", total: 50 });
  expect(queue.uploadProgress("m1")).toEqual({ sent: 5, total: 50 });
});

it("the client asks the queue whether a moved meeting is queued, and leaves its owner alone then", async () => {
  server.route("GET /v1/recordings/m1", (r) => (r.headers.authorization === `Bearer ${TOKEN_B}` ? { json: { id: "m1" } } : { status: 404, json: { error: "not found" } }));
  server.route("GET /v1/accounts/for/m1", { json: { account: "u2" } });
  expect(await apiRequest("/v1/recordings/m1")).toEqual({ id: "m1" });
  expect(events).toEqual([["meeting_owner_moved", { found: 1, reachable: 1, to_session: 0, queued: 1 }]]);
  expect(session.ownerOf("m1")).toBeNull();
});

it("deleting a meeting refuses its queued audio's base name and its id for adoption", async () => {
  server.route("DELETE /v1/recordings/m1", { status: 204 });
  await deleteRecording("m1");
  expect(JSON.parse(localStorage.getItem(REFUSED_IDS_KEY)!)).toEqual(["take1", "m1"]);
  expect(queue.isKnownRecording("take1")).toBe(true);
});
