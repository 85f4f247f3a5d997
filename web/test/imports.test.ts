// Imports over the desktop platform on the in-page fake back end and the meeting's creation over
// real HTTP to the fake account server: empty and refused files, a cancelled picker, the body the
// server receives, the upload's facts, and a duplicate's note shown once.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { setCatalogueHook } from "../main/endpoints";
import { DUPLICATE_KEY, configureImports, duplicateNote, extensionOf, importMessage, markDuplicate, pickAndImport, resetImports } from "../main/imports";
import { createDesktopPlatform } from "../main/platform/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { installBackend } from "./harness/in-page";

const TOKEN = "vesk_tok_import_0123456789abcdef";
const ID = "0b8f6c2e-3a41-4d7e-9c55-1f2a3b4c5d6e";
const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

let server: FakeAccountServer;
let backend: FakeBackend;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let flushes: number;
let now: number;

const names = () => events.map(([e]) => e);
const picked = (fields: Record<string, unknown> = {}) => ({ path: "/home/u/imports/talk.m4a", name: "Talk.M4A", bytes: 4096, mime: "audio/mp4", durationSec: 61.6, ...fields });

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  server.route("POST /v1/recordings", (r) => ({ json: { id: (r.json as { id: string }).id, status: "created" } }));
  backend = installBackend("main");
  localStorage.clear();
  events = [];
  reports = [];
  flushes = 0;
  now = NOW;
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  setCatalogueHook("surface", () => "windows");
  const desktop = createDesktopPlatform({ session: store, apiBase: () => server.url, build: "0.2.247-test", track: () => {}, reportFailure: (_k, e) => String(e) });
  resetImports();
  configureImports({
    importer: () => desktop.importer,
    upload: (id, facts) => desktop.upload(id, facts as never),
    newId: () => ID,
    now: () => (now += 250),
    surface: () => "windows",
    build: () => "0.2.247-test",
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) => (reports.push([kind, String(error), properties]), String(error)),
    flush: async () => void (flushes += 1),
    storage: () => localStorage,
  });
  backend.answer("discard_import", null);
});

afterEach(async () => {
  await server.stop();
  resetImports();
});

describe("picking a file", () => {
  it("a file of 0 bytes is refused as empty without a request or an upload", async () => {
    backend.answer("pick_audio", picked({ bytes: 0 }));
    await expect(pickAndImport()).rejects.toThrow("empty");
    expect(events).toEqual([["import_picker_opened", undefined], ["import_refused", { code: "empty" }]]);
    expect(server.calls("POST /v1/recordings")).toHaveLength(0);
    expect(backend.calls("upload_recording")).toHaveLength(0);
    expect(importMessage(new Error("empty"))).toBe("importEmpty");
  });

  it("a cancelled picker answers null and sends only the cancel after the opening", async () => {
    backend.answer("pick_audio", null);
    let started = false;
    expect(await pickAndImport(() => (started = true))).toBeNull();
    expect(names()).toEqual(["import_picker_opened", "import_picker_cancelled"]);
    expect([started, server.requests.length, reports.length]).toEqual([false, 0, 0]);
    expect(flushes).toBe(1);
  });

  it.each([
    { failure: "nosound", refused: { code: "nosound" }, key: "importNoSound" },
    { failure: "the open panel could not be waited on: gone", refused: null, key: "importFailed" },
  ])("a picker failing with $failure", async ({ failure, refused, key }) => {
    backend.fail("pick_audio", failure);
    const error = await pickAndImport().catch((e: unknown) => e);
    expect(importMessage(error)).toBe(key);
    expect(events.filter(([e]) => e === "import_refused").map(([, p]) => p)).toEqual(refused ? [refused] : []);
    expect(reports.map(([kind]) => kind)).toEqual(refused ? [] : ["import_pick"]);
  });

  it("without an importer the build says it cannot import files", async () => {
    configureImports({ importer: () => null });
    await expect(pickAndImport()).rejects.toThrow("this build cannot import files");
    expect(reports.map(([k]) => k)).toEqual(["import_pick"]);
  });
});

describe("importing one file", () => {
  it("creates the meeting, uploads the file under it as an import, discards the copy and tells the outcome", async () => {
    backend.answer("pick_audio", picked());
    backend.answer("upload_recording", { bytes: 4096, status: "uploaded", error: null, duplicateOf: null });
    const order: string[] = [];
    const done = await pickAndImport(() => order.push("started"));
    expect(done).toEqual({ id: ID, bytes: 4096 });
    expect(order).toEqual(["started"]);

    const [create] = server.calls("POST /v1/recordings");
    expect(create!.json).toEqual({ id: ID, startedAt: new Date(NOW + 250).toISOString(), notes: "", origin: "import", sourceName: "Talk.M4A", surface: "windows" });
    expect(create!.headers.authorization).toBe(`Bearer ${TOKEN}`);

    const req = backend.calls("upload_recording")[0]!.args.req as Record<string, unknown>;
    expect(req).toMatchObject({ recordingId: ID, path: "/home/u/imports/talk.m4a", mime: "audio/mp4", singleFile: true, durationSec: 61.6, wallClockSec: null, interruptions: 0 });
    expect(JSON.parse(req.client as string)).toEqual({ origin: "import", surface: "windows", build: "0.2.247-test", sourceName: "Talk.M4A", mime: "audio/mp4", bytes: 4096, measured: true });
    expect(backend.calls("discard_import").map((c) => c.args.path)).toEqual(["/home/u/imports/talk.m4a"]);

    const [, succeeded] = events.find(([e]) => e === "import_succeeded")!;
    expect(succeeded).toEqual({ bytes: 4096, mime: "audio/mp4", duration_sec: 62, measured: true, ext: "m4a", ms: 250 });
    expect(flushes).toBe(1);
  });

  it("an upload that names the existing meeting answers it as a duplicate, and its note shows once", async () => {
    backend.answer("pick_audio", picked({ durationSec: null }));
    backend.answer("upload_recording", { bytes: 4096, status: "uploaded", error: null, duplicateOf: "rec_existing" });
    const done = await pickAndImport();
    expect(done).toEqual({ id: "rec_existing", bytes: 4096, duplicate: true });
    const [, duplicate] = events.find(([e]) => e === "import_duplicate")!;
    expect(duplicate).toMatchObject({ door: "pick", duration_sec: null, measured: false });
    expect(backend.calls("discard_import")).toHaveLength(1);

    markDuplicate(done!.id);
    expect(JSON.parse(localStorage.getItem(DUPLICATE_KEY)!)).toBe("rec_existing");
    const note = duplicateNote("rec_existing");
    expect(note?.classList.contains("dup-note")).toBe(true);
    expect(note?.textContent).toBe("You already have this recording — nothing new was added.");
    expect(localStorage.getItem(DUPLICATE_KEY)).toBeNull();
    expect(duplicateNote("rec_existing")).toBeNull();
  });

  it("a duplicate marked in an earlier run still shows its note once", () => {
    localStorage.setItem(DUPLICATE_KEY, JSON.stringify("rec_before"));
    expect(duplicateNote("rec_other")).toBeNull();
    expect(duplicateNote("rec_before")).not.toBeNull();
    expect(duplicateNote("rec_before")).toBeNull();
  });

  it("a failed upload is reported with the file's facts and passed on", async () => {
    backend.answer("pick_audio", picked({ name: "notes" }));
    backend.fail("upload_recording", "upload failed: HTTP 500: boom (after 3 attempts)");
    const error = await pickAndImport().catch((e: unknown) => e);
    expect(importMessage(error)).toBe("importFailed");
    expect(reports.map(([k, , p]) => [k, p?.ext])).toEqual([["import", ""]]);
    expect(names()).not.toContain("import_succeeded");
  });

  it.each([
    ["Talk.M4A", "m4a"],
    ["no-extension", ""],
    ["C:\\Users\\a.b\\clip", ""],
    ["odd.ABCDEFGHIJ", "abcdefgh"],
    [".hidden", ""],
  ])("the extension of %s is %j", (name, ext) => {
    expect(extensionOf(name)).toBe(ext);
  });
});
