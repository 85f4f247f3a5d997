// The upload pass over the desktop adapter and the in-page fake back end (whose
// `upload_recording` answers are scripted in the native wording), the account-server client
// against the fake account server on 127.0.0.1, and accounts held by the session store. The
// pass's own timers run on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient, isMintedId } from "../main/api";
import { createDesktopPlatform, resetHooks, type DesktopPlatform } from "../main/platform/index";
import type { RecordingFacts } from "../main/platform/facts";
import { PENDING_KEY, UploadQueue, type QueueRow } from "../main/queue/queue";
import { UploadPass } from "../main/queue/pass";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { installBackend, settle } from "./harness/in-page";
import type { FakeBackend } from "./harness/backend";
import { FakeTimers } from "./fixtures/timers";

const UUID_A = "0b7f3a52-8d1e-4c6a-9f2b-3e4d5c6b7a81";
const UUID_B = "1c8e4b63-9e2f-4d7b-8a3c-4f5e6d7c8b92";
const UUID_C = "2d9f5c74-af30-4e8c-9b4d-506f7e8d9ca3";
const MINTED = "3ea06d85-b041-4f9d-8c5e-617a8f9eadb4";

const OK = { bytes: 48_000, status: "uploaded", error: null, duplicateOf: null };
const NO_CONNECTION = "could not connect: Could not connect to server: connection refused";

let server: FakeAccountServer;
let backend: FakeBackend;
let timers: FakeTimers;
let session: SessionStore;
let queue: UploadQueue;
let pass: UploadPass;
let adapter: DesktopPlatform;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let accounts: { me: { id: string; token: string }; two: { id: string; token: string }; three: { id: string; token: string } };
/** Scripted answers of `upload_recording`, one per call; past the end every call succeeds. */
let script: Array<(req: Record<string, unknown>) => unknown>;
let uploads: Record<string, unknown>[];

const fail = (text: string) => () => {
  throw text;
};
const succeed = () => OK;

function hang(): { answer: (req: Record<string, unknown>) => Promise<unknown>; release: (value?: unknown) => void } {
  let release!: (value?: unknown) => void;
  const held = new Promise((resolve) => (release = resolve));
  return { answer: async () => held, release: (value = OK) => release(value) };
}

function seed(rows: Partial<QueueRow>[]): void {
  localStorage.setItem(
    PENDING_KEY,
    JSON.stringify(rows.map((r, i) => ({ capture: { audio: `C:\\Users\\a\\recordings\\${r.recordingId}.ogg` }, at: timers.now() - 60_000 + i, attempts: 0, ...r }))),
  );
}

function named(name: string): Record<string, unknown>[] {
  return events.filter(([e]) => e === name).map(([, p]) => p ?? {});
}

function reported(kind: string): [string, Record<string, unknown> | undefined][] {
  return reports.filter(([k]) => k === kind).map(([, text, p]) => [text, p]);
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(check()).toBe(true);
}

beforeEach(async () => {
  localStorage.clear();
  resetHooks();
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  const me = server.model.addAccount({ id: "usr_me", name: "Me", email: "me@example.test" });
  const two = server.model.addAccount({ id: "usr_two", name: "Two", email: "two@example.test" });
  const three = server.model.addAccount({ id: "usr_three", name: "Three", email: "three@example.test" });
  accounts = {
    me: { id: me.account.id, token: me.token },
    two: { id: two.account.id, token: two.token },
    three: { id: three.account.id, token: three.token },
  };
  server.route("POST /v1/recordings", server.authed((request, account) => {
    const body = request.json as { id: string; startedAt: string };
    server.model.addRecording(account.id, { id: body.id, startedAt: body.startedAt, status: "recording" });
    return { status: 201, json: { id: body.id } };
  }));
  timers = new FakeTimers(Date.UTC(2026, 11, 16, 9, 0, 0));
  events = [];
  reports = [];
  script = [];
  uploads = [];
  session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  session.adoptSession({ token: accounts.me.token, user: { id: accounts.me.id } });
  session.storeAccountKey(accounts.two.id, accounts.two.token);
  session.storeAccountKey(accounts.three.id, accounts.three.token);
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const report = (kind: string, error: unknown, properties?: Record<string, unknown>) => {
    reports.push([kind, error instanceof Error ? error.message : String(error), properties]);
    return "";
  };
  configureClient({ apiBase: () => server.url, session, storage: () => localStorage, track, reportFailure: report });

  backend = installBackend("main");
  backend.answer("upload_recording", (args: Record<string, unknown>) => {
    const req = args.req as Record<string, unknown>;
    uploads.push(req);
    return (script.shift() ?? succeed)(req);
  });
  backend.answer("discard_local", null);
  adapter = createDesktopPlatform({
    apiBase: () => server.url,
    session,
    now: timers.now,
    track,
    reportFailure: report,
    lang: () => "en",
    userAgent: () => "Windows",
  });
  queue = new UploadQueue({
    storage: () => localStorage,
    now: timers.now,
    track,
    reportFailure: report,
    session,
    discard: (item) => adapter.discard(item),
    getRecording: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`),
    startPass: () => {},
  });
  pass = new UploadPass({
    queue,
    now: timers.now,
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
    track,
    reportFailure: report,
    session,
    upload: (id, capture) => adapter.upload(id, capture as unknown as RecordingFacts),
    discard: (item) => adapter.discard(item),
    request: (path, init, token) => apiRequest(path, init, "json", token),
    newId: () => MINTED,
    adopt: async () => 0,
    window: null,
    document: null,
  });
});

afterEach(async () => {
  await settle();
  await server.stop();
  resetHooks();
});

describe("a failed upload whose meeting landed anyway", () => {
  it("finishes without a second upload, says so, and discards the local file", async () => {
    server.model.addRecording(accounts.me.id, { id: UUID_A, status: "done", audioBytes: 52_000 });
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    script = [fail(NO_CONNECTION)];
    await pass.runUploadPass();
    expect(uploads).toHaveLength(1);
    expect(named("upload_landed_unseen")).toEqual([
      { kind: "transport", attempts: 1, waited_sec: 60, bytes: 52_000, undecodable: 0, adopted: 0 },
    ]);
    expect(queue.list()).toHaveLength(0);
    await until(() => backend.calls("discard_local").length === 1);
    expect(backend.calls("discard_local")[0]!.args).toEqual({ path: `C:\\Users\\a\\recordings\\${UUID_A}.ogg` });
    expect(named("upload_queue_drained")).toEqual([
      { sent: 1, failed: 0, blocked: 0, skipped: 0, remaining: 0, terminal: 0, oldest_waiting_sec: null, stopped_early: 0 },
    ]);
  });
});

describe("a meeting the server no longer has", () => {
  it("is rebuilt under a new id for a file found on disk, and sent once more under it", async () => {
    seed([{ recordingId: "take1", user: accounts.me.id, adopted: true, startedAt: "2026-12-16T08:00:00.000Z" }]);
    const renames: [string, string][] = [];
    queue.onRename((was, now) => renames.push([was, now]));
    script = [fail("upload failed: HTTP 404: no such recording (after 1 attempts)"), succeed];
    await pass.runUploadPass();

    const posts = server.calls("POST /v1/recordings");
    expect(posts).toHaveLength(1);
    expect(posts[0]!.json).toEqual({ id: MINTED, startedAt: "2026-12-16T08:00:00.000Z", notes: "", startedAtSource: "derived" });
    expect(uploads.map((u) => u.recordingId)).toEqual(["take1", MINTED]);
    expect(uploads[1]!.token).toBe(accounts.me.token);
    expect(renames).toEqual([["take1", MINTED]]);
    expect(queue.currentIdOf("take1")).toBe(MINTED);
    expect(named("upload_meeting_rebuilt")).toEqual([{ was: "take1", now: MINTED, renamed: 1, attempts: 1, waited_sec: 60 }]);
    expect(queue.list()).toHaveLength(0);
    expect(isMintedId(MINTED)).toBe(true);
  });

  it("keeps a canonical id, and runs the deleted-elsewhere steps when the rebuild answers 410", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    server.fault("POST /v1/recordings", { status: 410, json: { error: "deleted", code: "gone" } });
    script = [fail("upload failed: HTTP 404: no such recording (after 1 attempts)")];
    await pass.runUploadPass();
    expect(server.calls("POST /v1/recordings")[0]!.json).toMatchObject({ id: UUID_A });
    expect(named("upload_meeting_deleted_elsewhere")).toEqual([{ audio_removed: 0, attempts: 1, waited_sec: 60, adopted: 0 }]);
    expect(queue.list()).toHaveLength(0);
  });

  it("deletes a rebuilt meeting whose recording left the queue meanwhile", async () => {
    seed([{ recordingId: "take1", user: accounts.me.id, adopted: true }]);
    server.route("POST /v1/recordings", server.authed(async (request, account) => {
      await queue.removeQueued("take1");
      server.model.addRecording(account.id, { id: (request.json as { id: string }).id });
      return { status: 201, json: { id: (request.json as { id: string }).id } };
    }));
    server.fault("DELETE /v1/recordings/:id", { status: 500, json: { error: "busy" } });
    script = [fail("upload failed: HTTP 404: no such recording (after 1 attempts)")];
    await pass.runUploadPass();
    expect(server.calls("DELETE /v1/recordings/:id").map((r) => r.path)).toEqual([`/v1/recordings/${MINTED}`]);
    expect(reported("rebuild_unwanted")).toEqual([["busy", { minted: MINTED }]]);
    expect(uploads).toHaveLength(1);
    expect(queue.uploadingNow()).toBeNull();
  });

  it("combines a rebuild failure into the row's last error and stops the pass", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }, { recordingId: UUID_B, user: accounts.me.id }]);
    server.fault("POST /v1/recordings", { status: 500, json: { error: "database down" } });
    script = [fail("upload failed: HTTP 404: no such recording (after 1 attempts)")];
    await pass.runUploadPass();
    expect(queue.find(UUID_A)!.lastError).toBe(
      "upload failed: HTTP 404: no such recording (after 1 attempts) / the meeting could not be rebuilt: database down",
    );
    expect(uploads).toHaveLength(1);
    expect(named("upload_queue_drained")[0]).toMatchObject({ failed: 1, stopped_early: 1, remaining: 2 });
  });
});

describe("a recording of another account", () => {
  it("clears the owner on a 409, then finds the owner among the held accounts and sends with its token", async () => {
    server.model.addRecording(accounts.three.id, { id: UUID_A, status: "recording" });
    seed([{ recordingId: UUID_A, user: accounts.two.id }]);
    script = [fail("upload failed: HTTP 409: this recording belongs to another account (after 1 attempts)")];
    await pass.runUploadPass();
    expect(uploads[0]!.token).toBe(accounts.two.token);
    const row = queue.find(UUID_A)!;
    expect(row.user).toBeUndefined();
    expect(row.notOwnedBy).toEqual([accounts.two.id]);
    expect(named("upload_foreign")).toEqual([{ attempts: 1, waited_sec: 60, refused_by: 1 }]);

    await pass.runUploadPass();
    const gets = server.calls("GET /v1/recordings/:id").map((r) => r.headers.authorization);
    expect(gets).toEqual([`Bearer ${accounts.me.token}`, `Bearer ${accounts.three.token}`]);
    expect(named("upload_owner_found")).toEqual([{ session: 0, landed: 0, refused_by: 1, waited_sec: 60 }]);
    expect(uploads).toHaveLength(2);
    expect(uploads[1]!.token).toBe(accounts.three.token);
    expect(queue.list()).toHaveLength(0);
  });

  it("drops only that account's token on its 401, and the pass goes on", async () => {
    seed([{ recordingId: UUID_A, user: accounts.two.id }, { recordingId: UUID_B, user: accounts.me.id }]);
    script = [fail("upload failed: HTTP 401: token revoked (after 1 attempts)"), succeed];
    await pass.runUploadPass();
    expect(uploads.map((u) => u.recordingId)).toEqual([UUID_A, UUID_B]);
    expect(session.accountKey(accounts.two.id)).toBeNull();
    expect(session.accountKey(accounts.three.id)).toBe(accounts.three.token);
    expect(session.tokenOrNull()).toBe(accounts.me.token);
    expect(queue.list().map((r) => r.recordingId)).toEqual([UUID_A]);
  });
});

describe("refusals for good", () => {
  it("gives up a recording the server cannot join", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }, { recordingId: UUID_B, user: accounts.me.id }]);
    script = [fail("upload failed: HTTP 422: the pieces do not join (after 1 attempts)"), succeed];
    await pass.runUploadPass();
    expect(queue.find(UUID_A)).toMatchObject({ terminal: true, unjoinable: true });
    expect(named("upload_abandoned")).toEqual([
      { reason: "refused", status: 422, revived_from: 0, attempts: 1, waited_sec: 60, adopted: 0, terminal: 1, waiting: 1 },
    ]);
    expect(uploads).toHaveLength(2);
  });

  it("gives up a row already marked unjoinable without sending it", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id, unjoinable: true, lastError: "upload failed: HTTP 422: x (after 1 attempts)" }]);
    await pass.runUploadPass();
    expect(uploads).toHaveLength(0);
    expect(queue.find(UUID_A)!.terminal).toBe(true);
    expect(named("upload_abandoned")[0]).toMatchObject({ reason: "refused", status: 422 });
  });

  it("makes a row terminal when its audio is gone from the last inventory", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    queue.rememberInventory(timers.now(), ["C:\\Users\\a\\recordings\\other.ogg"]);
    script = [fail(`no audio at C:\\Users\\a\\recordings\\${UUID_A}.ogg`)];
    await pass.runUploadPass();
    expect(server.calls("GET /v1/recordings/:id")).toHaveLength(1);
    expect(queue.find(UUID_A)).toMatchObject({ terminal: true, audioGone: true });
    expect(queue.uploadState(UUID_A)).toBe("noaudio");
    expect(named("upload_abandoned")[0]).toMatchObject({ reason: "no_audio", status: 0 });
  });

  it("keeps an assembled copy the server holds when the local audio is gone", async () => {
    server.model.addRecording(accounts.me.id, { id: UUID_A, status: "done", audioBytes: 700, fragment: "assembled", durationSec: 110 });
    seed([{ recordingId: UUID_A, user: accounts.me.id, capture: { audio: `C:\\r\\${UUID_A}.ogg`, fileDurationSec: 120.25 } }]);
    queue.rememberInventory(timers.now(), []);
    script = [fail(`no audio at C:\\r\\${UUID_A}.ogg`)];
    await pass.runUploadPass();
    expect(named("upload_landed_unseen")[0]).toMatchObject({ kind: "no_audio", bytes: 700 });
    expect(named("upload_assembled_released")).toEqual([{ short_sec: 10.25 }]);
    expect(queue.list()).toHaveLength(0);
    await settle();
    expect(backend.calls("discard_local")).toHaveLength(0);
  });

  it("removes a recording whose audio the keep-audio setting deleted, keeping its timed note as owed", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id, draftKey: "draft-1" }]);
    queue.notes.saveDraft("draft-1", "ask about the budget", [{ at: 12, text: "ask about the budget" }]);
    script = [fail("upload failed: HTTP 410: the audio was removed by the keep-audio setting (after 1 attempts)")];
    await pass.runUploadPass();
    expect(queue.list()).toHaveLength(0);
    expect(named("upload_meeting_deleted_elsewhere")).toEqual([{ audio_removed: 1, attempts: 1, waited_sec: 60, adopted: 0 }]);
    expect(queue.notes.listOwed()).toEqual([
      { id: UUID_A, text: "ask about the budget", lines: [{ at: 12, text: "ask about the budget" }], user: accounts.me.id },
    ]);
    await until(() => backend.calls("discard_local").length === 1);
  });
});

describe("the network down", () => {
  it("stops after the first row, and spaces the next passes by the retry delays", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }, { recordingId: UUID_B, user: accounts.me.id }, { recordingId: UUID_C, user: accounts.me.id }]);
    backend.answer("upload_recording", (args: Record<string, unknown>) => {
      uploads.push(args.req as Record<string, unknown>);
      throw NO_CONNECTION;
    });
    const delays: number[] = [];
    for (let i = 0; i < 4; i++) {
      await pass.runUploadPass();
      delays.push(timers.pendingTimeouts()[0]!);
    }
    expect(uploads).toHaveLength(4);
    expect(uploads.every((u) => u.recordingId === UUID_A)).toBe(true);
    expect(named("upload_queue_drained")[0]).toEqual({
      sent: 0, failed: 1, blocked: 0, skipped: 0, remaining: 3, terminal: 0, oldest_waiting_sec: 60, stopped_early: 1,
    });
    expect(reported("upload_pending")[0]).toEqual([NO_CONNECTION, { recording_id: UUID_A, attempts: 1, waited_sec: 60 }]);
    expect(delays).toEqual([5_000, 15_000, 45_000, 120_000]);
    expect(queue.find(UUID_A)!.lastError).toBe(NO_CONNECTION);
  });
});

describe("one pass at a time", () => {
  it("reports a blocked start once for a run of them and tries again 2 minutes later", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }, { recordingId: UUID_B, user: accounts.me.id }]);
    const held = hang();
    script = [held.answer];
    const first = pass.runUploadPass();
    await backend.invoked("upload_recording");
    await pass.runUploadPass();
    await pass.runUploadPass();
    expect(named("upload_queue_drained")).toEqual([
      { sent: 0, failed: 0, blocked: 1, skipped: 0, remaining: 2, terminal: 0, oldest_waiting_sec: 60, stopped_early: 0 },
    ]);
    expect(timers.pendingTimeouts()).toEqual([120_000, 1_800_000]);
    expect(queue.uploadState(UUID_A)).toBe("uploading");
    held.release();
    await first;
    expect(named("upload_queue_drained")).toHaveLength(2);
    expect(named("upload_queue_drained")[1]).toMatchObject({ sent: 2, blocked: 0 });
    expect(queue.list()).toHaveLength(0);
  });

  it("takes over a lock left held for 36 minutes", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    expect(pass.lock.take()).not.toBeNull();
    timers.sleep(36 * 60_000);
    await pass.runUploadPass();
    expect(reported("busy_upload_pass")).toEqual([
      ["upload_pass: held 2160 s with no answer — starting anyway", { busy: "upload_pass", held_sec: 2160 }],
    ]);
    expect(uploads).toHaveLength(1);
    expect(pass.lock.held()).toBe(false);
  });

  it("answers busy to a second take inside the take-over time", () => {
    const holder = pass.lock.take("k")!;
    timers.sleep(34 * 60_000);
    pass.lock.alive(holder);
    timers.sleep(34 * 60_000);
    expect(pass.lock.take("k")).toBeNull();
    expect(pass.lock.held("k")).toBe(true);
    pass.lock.free({ ...holder, id: holder.id + 100 });
    expect(pass.lock.held("k")).toBe(true);
    pass.lock.free(holder);
    expect(pass.lock.held("k")).toBe(false);
  });
});

describe("an upload that never answers", () => {
  it("is given up after 30 minutes, stays in flight, and its late success still finishes the row once", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    const held = hang();
    script = [held.answer];
    const first = pass.runUploadPass();
    await backend.invoked("upload_recording");
    timers.advance(1_800_000);
    await first;
    expect(reported("upload_pending")).toEqual([
      ["upload failed: no answer in 1800 s — the attempt has not answered", { recording_id: UUID_A, attempts: 1, waited_sec: 1860 }],
    ]);
    expect(named("upload_queue_drained")[0]).toMatchObject({ sent: 0, failed: 1, stopped_early: 1 });
    expect(pass.isInFlight(UUID_A)).toBe(true);

    await pass.runUploadPass();
    expect(uploads).toHaveLength(1);
    expect(named("upload_queue_drained")[1]).toMatchObject({ skipped: 1, failed: 0 });

    held.release();
    await until(() => !pass.isInFlight(UUID_A));
    expect(queue.list()).toHaveLength(0);
    await until(() => backend.calls("discard_local").length === 1);
    await settle();
    expect(backend.calls("discard_local")).toHaveLength(1);
  });
});

describe("notes still owed", () => {
  const cases: { name: string; fault?: { status: number; json: unknown }; exists: boolean; kept: boolean; paid: boolean }[] = [
    { name: "paid late", exists: true, kept: false, paid: true },
    { name: "dropped when the meeting is gone (404)", exists: false, kept: false, paid: false },
    { name: "kept after a server failure (500), with a pass scheduled", fault: { status: 500, json: { error: "down" } }, exists: true, kept: true, paid: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      if (c.exists) server.model.addRecording(accounts.me.id, { id: UUID_A });
      if (c.fault) server.fault("PATCH /v1/recordings/:id", c.fault);
      queue.notes.saveOwed(UUID_A, "late words", [{ at: 3, text: "late words" }], accounts.me.id);
      await pass.payOwedNotes();
      expect(queue.notes.listOwed().length).toBe(c.kept ? 1 : 0);
      expect(named("notes_paid_late")).toEqual(c.paid ? [{ chars: 10 }] : []);
      expect(timers.pendingTimeouts()).toEqual(c.kept ? [120_000] : []);
      const patch = server.calls("PATCH /v1/recordings/:id")[0]!;
      expect(patch.json).toEqual({ notes: "late words", notesTimeline: [{ at: 3, text: "late words" }] });
      if (c.paid) expect(server.model.recordings.get(UUID_A)!.notes).toBe("late words");
    });
  }

  it("waits while the meeting's recording is still queued", async () => {
    seed([{ recordingId: UUID_A, user: accounts.me.id, terminal: true }]);
    queue.notes.saveOwed(UUID_A, "later", [], accounts.me.id);
    await pass.payOwedNotes();
    expect(server.calls("PATCH /v1/recordings/:id")).toHaveLength(0);
    expect(queue.notes.listOwed()).toHaveLength(1);
  });
});

describe("after a success", () => {
  it("sends timed notes with the meeting and owes them when that fails", async () => {
    server.model.addRecording(accounts.me.id, { id: UUID_B });
    seed([
      { recordingId: UUID_A, user: accounts.me.id, draftKey: "d-a" },
      { recordingId: UUID_B, user: accounts.me.id, draftKey: "d-b" },
    ]);
    queue.notes.saveDraft("d-a", "first", [{ at: 1, text: "first" }]);
    queue.notes.saveDraft("d-b", "second", [{ at: 2, text: "second" }]);
    await pass.runUploadPass();
    // The first meeting is not on the fake server, so its notes PATCH fails with 404.
    expect(queue.notes.readDraft("d-a")).toBeNull();
    expect(queue.notes.readDraft("d-b")).toBeNull();
    expect(queue.notes.listOwed().map((o) => o.id)).toEqual([UUID_A]);
    expect(server.model.recordings.get(UUID_B)!.notesTimeline).toEqual([{ at: 2, text: "second" }]);
    expect(queue.removedSince("d-a")).toBe(timers.now());
    expect(queue.removedSince(UUID_B)).toBe(timers.now());
  });

  it("sends 'upload_revived_sent' for a revived row and reports a failed discard", async () => {
    backend.fail("discard_local", "cannot delete C:\\x.ogg: in use");
    seed([{ recordingId: UUID_A, user: accounts.me.id, terminal: true, lastError: "upload failed: HTTP 413: too large (after 1 attempts)" }]);
    await pass.runUploadPass();
    expect(named("upload_revived_sent")).toEqual([{ revived_from: 413, attempts: 1, waited_sec: 60, adopted: 0 }]);
    await until(() => reported("discard_after_upload").length === 1);
  });
});

describe("a row without owner", () => {
  it("takes the signed-in account when no account has the meeting", async () => {
    seed([{ recordingId: UUID_A }]);
    await pass.runUploadPass();
    expect(uploads[0]!.token).toBe(accounts.me.token);
    expect(queue.list()).toHaveLength(0);
  });

  it("finishes a meeting that already landed under its owner without uploading", async () => {
    server.model.addRecording(accounts.two.id, { id: UUID_A, status: "done", audioBytes: 9 });
    seed([{ recordingId: UUID_A }]);
    await pass.runUploadPass();
    expect(uploads).toHaveLength(0);
    expect(named("upload_owner_found")).toEqual([{ session: 0, landed: 1, refused_by: 0, waited_sec: 60 }]);
    expect(session.ownerOf(UUID_A)).toBe(accounts.two.id);
    expect(queue.list()).toHaveLength(0);
  });

  it("holds the row when a search answer is unknown", async () => {
    server.fault("GET /v1/recordings/:id", { status: 500, json: { error: "down" } });
    seed([{ recordingId: UUID_A }]);
    await pass.runUploadPass();
    expect(uploads).toHaveLength(0);
    expect(queue.find(UUID_A)!.user).toBeUndefined();
    expect(named("upload_queue_drained")[0]).toMatchObject({ skipped: 1 });
  });
});

describe("scheduling", () => {
  it("arms no timer for an empty queue without owed notes, and arms one for a missing row with notes owed", () => {
    pass.scheduleUploadPass();
    expect(timers.pendingTimeouts()).toEqual([]);
    queue.notes.saveOwed("x", "owed", [], null);
    pass.scheduleUploadPass(1000);
    expect(timers.pendingTimeouts()).toEqual([120_000]);
  });

  it("uses the larger of the minimum and the first waiting row's delay, passing terminal rows", () => {
    seed([{ recordingId: UUID_A, terminal: true, attempts: 9 }, { recordingId: UUID_B, attempts: 2 }]);
    pass.scheduleUploadPass(1000);
    expect(timers.pendingTimeouts()).toEqual([15_000]);
    pass.scheduleUploadPass(0);
    expect(timers.pendingTimeouts()).toEqual([15_000]);
  });

  it("starts once: adoption and a pass now, again on visibility, a pass on coming online", async () => {
    let adoptions = 0;
    const doc = new EventTarget() as EventTarget & { visibilityState: string };
    doc.visibilityState = "visible";
    const win = new EventTarget();
    const started = new UploadPass({
      ...(pass as unknown as { around: ConstructorParameters<typeof UploadPass>[0] }).around,
      adopt: async () => void adoptions++,
      window: win,
      document: doc,
    });
    seed([{ recordingId: UUID_A, user: accounts.me.id }]);
    await started.startUploads();
    expect([adoptions, uploads.length]).toEqual([1, 1]);
    await started.startUploads();
    expect(adoptions).toBe(2);
    queue.enqueueRecording(UUID_B, { audio: "C:\\r\\b.ogg" });
    doc.dispatchEvent(new Event("visibilitychange"));
    // The upload is asked for before the pass ends; coming online while it still holds the
    // lock only arms the retry, so the wait is for the pass to let go.
    await until(() => uploads.length === 2 && !started.lock.held());
    expect(adoptions).toBe(3);
    queue.enqueueRecording(UUID_C, { audio: "C:\\r\\c.ogg" });
    win.dispatchEvent(new Event("online"));
    await until(() => uploads.length === 3);
    expect(adoptions).toBe(3);
  });
});
