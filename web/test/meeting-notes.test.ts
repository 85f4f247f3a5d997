// Notes after the stop over real HTTP to the fake account server, on a fake clock: the save 1.5 s
// after the last keystroke, an edit that outlives a reload, one kept offline and sent on the next
// load or when the network returns, an edit of another account never sent, and a meeting gone.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import { changeRecording } from "../main/endpoints";
import { EDITS_KEY, installNotesFlush, notesEditor, PendingNotes, type NotesMeeting } from "../main/meeting/notes";
import { SessionStore } from "../main/session";
import { FakeAccountServer, type RecordedRequest } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";
import { until } from "./fixtures/until";

let server: FakeAccountServer;
let store: SessionStore;
let timers: FakeTimers;
let events: [string, Record<string, unknown>][];
let reports: [string, Record<string, unknown>][];
let user: { id: string };
let token: string;

const patches = (): RecordedRequest[] => server.calls("PATCH /v1/recordings/:id");

function pending(): PendingNotes {
  return new PendingNotes({
    storage: () => localStorage,
    now: timers.now,
    currentUser: () => (store.currentUser()?.id as string | undefined) ?? null,
    send: (id, notes, lines) => changeRecording(id, { notes, notesTimeline: lines }),
    status: (error) => (error instanceof ApiError ? error.status : null),
    reportFailure: (kind, _e, properties) => void reports.push([kind, properties]),
  });
}

function editor(notes: PendingNotes, clock: FakeTimers = timers) {
  return notesEditor({
    pending: notes,
    timers: clock,
    editable: () => true,
    rewritingLine: () => null,
    track: (event, properties) => void events.push([event, properties]),
    document,
  });
}

const meeting = (fields: Partial<NotesMeeting> = {}): NotesMeeting => ({
  id: "m1",
  notes: "agenda",
  notesTimeline: [{ at: 12, text: "agenda" }],
  status: "done",
  startedAt: new Date(timers.now() - 50 * 60_000).toISOString(),
  wallClockSec: 1_800,
  ...fields,
});

function type(field: HTMLTextAreaElement, text: string): void {
  field.focus();
  field.value = text;
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  server.modelRoutes();
  const made = server.model.addAccount({ name: "Ada", email: "ada@vesk.local" });
  user = made.account;
  token = made.token;
  server.model.addRecording(user.id, { id: "m1", notes: "agenda" });
  localStorage.clear();
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token, user: { ...user } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  timers = new FakeTimers();
  events = [];
  reports = [];
});

afterEach(async () => {
  document.body.replaceChildren();
  await server.stop();
});

describe("notes after the stop", () => {
  it("saves 1.5 s after the last keystroke, with the changed line untimed, and keeps the focus", async () => {
    const notes = pending();
    const ed = editor(notes);
    const node = ed.draw(meeting())!;
    document.body.append(node);
    const field = node.querySelector("textarea")!;
    expect(field.placeholder).toBe("Add notes to this meeting…");
    expect(field.value).toBe("agenda");
    type(field, "agenda\nfirst point");
    timers.advance(1_000);
    type(field, "agenda\nfirst point, and a second");
    timers.advance(1_499);
    // The save waits on its timer, a millisecond away; nothing went out meanwhile.
    expect(timers.pendingTimeouts()).toEqual([1]);
    expect(patches()).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem(EDITS_KEY)!)).toEqual([
      { id: "m1", text: "agenda\nfirst point, and a second", lines: [{ at: 12, text: "agenda" }, { at: null, text: "first point, and a second" }], at: timers.now() - 1_499, user: user.id },
    ]);
    timers.advance(1);
    await until(() => events.length === 1);
    expect(patches()).toHaveLength(1);
    expect(patches()[0]!.json).toEqual({ notes: "agenda\nfirst point, and a second", notesTimeline: [{ at: 12, text: "agenda" }, { at: null, text: "first point, and a second" }] });
    expect(events[0]).toEqual(["notes_edited_after_stop", { chars_added: 26, chars: 32, minutes_since_stop: 20, locked: false, status: "done" }]);
    expect(localStorage.getItem(EDITS_KEY)).toBeNull();
    expect(document.activeElement).toBe(field);
    // Saved and focused, the field keeps what it shows when the server's notes arrive.
    expect(ed.holds(meeting({ notes: "agenda\nfirst point, and a second" }), document.body)).toBe(true);
    field.blur();
    expect(ed.holds(meeting({ notes: "agenda\nfirst point, and a second" }), document.body)).toBe(false);
  });

  it("an edit typed just before a reload is shown again and saved 1.5 s later", async () => {
    // The closed page's clock never runs again.
    const first = editor(pending(), new FakeTimers()).draw(meeting())!;
    type(first.querySelector("textarea")!, "agenda\ntyped before closing");
    // The page goes; a new page reads the edit from storage.
    const node = editor(pending()).draw(meeting())!;
    expect(node.querySelector("textarea")!.value).toBe("agenda\ntyped before closing");
    timers.advance(1_500);
    await until(() => localStorage.getItem(EDITS_KEY) === null);
    expect(patches()).toHaveLength(1);
    expect(server.model.recordings.get("m1")?.notes).toBe("agenda\ntyped before closing");
  });

  it("an edit kept offline goes 5 s after the next load, or when the browser is back online", async () => {
    server.fault("PATCH /v1/recordings/:id", { drop: true });
    const notes = pending();
    type(editor(notes).draw(meeting())!.querySelector("textarea")!, "agenda\nwritten offline");
    timers.advance(1_500);
    await until(() => reports.length === 1);
    expect(reports[0]).toEqual(["notes_edit_save", { chars: 22 }]);
    expect(localStorage.getItem(EDITS_KEY)).toContain("written offline");

    // The next load of the page: 5 s after it finished loading the edit goes.
    const next = pending();
    installNotesFlush(next, window, timers);
    timers.advance(4_999);
    expect(timers.pendingTimeouts()).toEqual([1]);
    expect(patches()).toHaveLength(1);
    timers.advance(1);
    await until(() => localStorage.getItem(EDITS_KEY) === null);
    expect(patches()).toHaveLength(2);
    expect(server.model.recordings.get("m1")?.notes).toBe("agenda\nwritten offline");

    // Offline again: the browser's "online" sends it.
    server.fault("PATCH /v1/recordings/:id", { drop: true });
    next.record("m1", "agenda\nonline again", []);
    await next.save("m1");
    expect(patches()).toHaveLength(3);
    window.dispatchEvent(new Event("online"));
    await until(() => localStorage.getItem(EDITS_KEY) === null);
    expect(patches()).toHaveLength(4);
    expect(server.model.recordings.get("m1")?.notes).toBe("agenda\nonline again");
  });

  it("never sends an edit made under another account, and drops one whose meeting is gone", async () => {
    const notes = pending();
    notes.record("m1", "mine", []);
    const other = server.model.addAccount({ name: "Bea", email: "bea@vesk.local" });
    store.adoptSession({ token: other.token, user: { ...other.account } });
    expect(await notes.save("m1")).toBe("none");
    await notes.flush();
    expect(patches()).toHaveLength(0);
    expect(notes.edit("m1")?.user).toBe(user.id);

    store.adoptSession({ token, user: { ...user } });
    server.model.recordings.delete("m1");
    expect(await notes.save("m1")).toBe("dropped");
    expect(localStorage.getItem(EDITS_KEY)).toBeNull();
    expect(reports).toEqual([]);
  });

  it("reads only whole entries and saves one meeting's edits in order", async () => {
    localStorage.setItem(EDITS_KEY, JSON.stringify([{ id: 7, text: "x" }, { id: "m1" }, { id: "m1", text: "kept", lines: [{ text: "kept", at: "soon" }] }]));
    const notes = pending();
    expect(notes.stored()).toEqual([{ id: "m1", text: "kept", lines: [{ at: null, text: "kept" }], at: 0 }]);
    // The first save is held at the server; a newer edit's save waits for it, so the newer text lands last.
    server.fault("PATCH /v1/recordings/:id", { delayMs: 80 });
    const first = notes.save("m1");
    await until(() => patches().length === 1);
    notes.record("m1", "newer", []);
    const second = notes.save("m1");
    expect(await Promise.all([first, second])).toEqual(["saved", "saved"]);
    expect(patches().map((r) => (r.json as { notes: string }).notes)).toEqual(["kept", "newer"]);
    expect(server.model.recordings.get("m1")?.notes).toBe("newer");
    expect(notes.edit("m1")).toBeNull();
  });
});
