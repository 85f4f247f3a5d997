// The main page kit's pure parts in jsdom: export file names and Markdown, field state, the
// per-key queue, newest wins, the load state, the day turn on fake timers, and the deletion of
// meetings through the account-server client against the fake account server on 127.0.0.1.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { configureClient } from "../main/api";
import {
  configureKit,
  deleteMeetings,
  exportFileName,
  exportMarkdown,
  exportTab,
  fieldState,
  loadState,
  newestWins,
  onDayTurn,
  perKeyQueue,
  perKeyQueueHolds,
  closeSheet,
  DAY_TURN_MS,
  switchRow,
  takeOutRow,
  choiceRow,
  refusalLine,
  sectionLoad,
} from "../main/kit/index";
import { PENDING_KEY, UploadQueue } from "../main/queue/queue";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

type Events = [string, Record<string, unknown> | undefined][];

describe("export file names", () => {
  const emoji = "\u{1F600}";
  const cases: [string, string | null, string][] = [
    ["reserved device name before the first dot", "con.meeting", "con_.meeting.md"],
    ["reserved name with a superscript digit, any case", "LPT¹.notes", "LPT¹_.notes.md"],
    ["a reserved name alone", "Nul", "Nul_.md"],
    ["not reserved when longer", "console.log", "console.log.md"],
    ["cut to 80", "a".repeat(100), `${"a".repeat(80)}.md`],
    ["an emoji as the 80th character is kept whole", `${"b".repeat(79)}${emoji}tail`, `${"b".repeat(79)}${emoji}.md`],
    ["leading dots and spaces go", " ..  .hidden", "hidden.md"],
    ["trailing dots and spaces go, after the cut too", "report ...  ", "report.md"],
    ["forbidden characters and control characters become spaces, collapsed", 'a/b\\c:d*e?f"g<h>i|j\u0001k\tl', "a b c d e f g h i j k l.md"],
    ["only forbidden characters", '/:*?"<>|', "Vesk.md"],
  ];
  it.each(cases)("%s", (_name, title, expected) => {
    expect(exportFileName({ title }, "summary")).toBe(expected);
  });

  it("never ends on half a surrogate pair however the cut falls", () => {
    for (let lead = 75; lead <= 82; lead++) {
      const name = exportFileName({ title: `${"c".repeat(lead)}${emoji}${emoji}` }, "summary").slice(0, -3);
      expect(name).not.toMatch(/[\ud800-\udbff]$/);
      expect(name).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
      expect(Array.from(name).length).toBeLessThanOrEqual(80);
    }
  });

  it("the transcript's file, and the date for an untitled meeting", () => {
    expect(exportFileName({ title: "Weekly" }, "text")).toBe("Weekly — transcript.md");
    expect(exportFileName({ title: null, startedAt: "2026-03-04T10:00:00" }, "summary")).toBe("2026-03-04.md");
  });
});

describe("Markdown export", () => {
  it("escapes a closing run of hashes in the title", () => {
    expect(exportMarkdown({ title: "Plan ##", summary: "Done." }, "summary")).toBe("# Plan \\#\\#\n\nDone.\n");
  });

  it("names the speakers of the summary and of the transcript's turns, a name with a colon in bold", () => {
    const meeting = {
      title: "Sync",
      speakers: { speaker_0: "Dr: Who", speaker_1: "Ana" },
      summary: "speaker_1 agreed with speaker_0.",
      transcript: "speaker_0: Hello.\n\nspeaker_1: Hi: there.\nno label here",
    };
    expect(exportMarkdown(meeting, "summary")).toBe("# Sync\n\nAna agreed with Dr: Who.\n");
    expect(exportMarkdown(meeting, "text")).toBe("# Sync\n\n**Dr: Who**: Hello.\n\nAna: Hi: there.\nno label here\n");
  });

  it("an untitled meeting is headed by its date; the tab to export follows what is not blank", () => {
    expect(exportMarkdown({ title: "  ", startedAt: "2026-05-06T08:00:00", summary: "x" }, "summary")).toBe("# 2026-05-06\n\nx\n");
    expect(exportTab("summary", { summary: " \n" })).toBeNull();
    expect(exportTab("summary", { summary: "s" })).toBe("summary");
    expect(exportTab("text", { transcript: "t" })).toBe("text");
    expect(exportTab("notes", { summary: "s", transcript: "t" })).toBeNull();
  });
});

describe("field state", () => {
  it("a server value older than the last landing is ignored; a newer one is saved and shown", () => {
    const state = fieldState(["title"]);
    const title = state.field<string>("title");
    const loadStamp = state.stamp();
    const n = title.send("Mine");
    title.land(n, "Mine");
    state.settle({ title: "Old server" }, loadStamp);
    expect([title.showing, title.saved]).toEqual(["Mine", "Mine"]);
    state.settle({ title: "Newer" }, state.stamp());
    expect([title.showing, title.saved]).toEqual(["Newer", "Newer"]);
  });

  it("a value arriving while editing is shown when the editing ends; while pending it is saved only", () => {
    const state = fieldState(["name"]);
    const name = state.field<string>("name");
    name.beginEdit();
    state.settle({ name: "From server" }, state.stamp());
    expect(name.showing).toBeUndefined();
    expect(name.endEdit()).toBe("From server");
    const n = name.send("Typed");
    state.settle({ name: "Other" }, state.stamp());
    expect([name.showing, name.saved, name.pending]).toEqual(["Typed", "Other", 1]);
    name.land(n, "Typed");
    name.land(n, "Again");
    expect([name.saved, name.pending]).toEqual(["Typed", 0]);
  });

  it("a failure tells whether it was the latest change, and lowers the pending count once", () => {
    const field = fieldState(["f"]).field("f");
    const first = field.send(1);
    const second = field.send(2);
    expect(field.fail(first)).toBe(false);
    expect(field.fail(first)).toBe(false);
    expect(field.pending).toBe(1);
    expect(field.fail(second)).toBe(true);
    expect(field.pending).toBe(0);
  });

  it("an undeclared field is a fault with its name", () => {
    expect(() => fieldState(["a"]).field("b")).toThrow("typedScreen: b was not declared");
  });
});

describe("per-key queue and newest wins", () => {
  it("a failing action still lets the next run, in order; other keys do not wait", async () => {
    const ran: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const first = perKeyQueue("k", async () => {
      await held;
      ran.push("first");
      throw new Error("refused");
    });
    const second = perKeyQueue("k", () => void ran.push("second"));
    await perKeyQueue("other", () => void ran.push("other"));
    expect(ran).toEqual(["other"]);
    release();
    await expect(first).rejects.toThrow("refused");
    await second;
    expect(ran).toEqual(["other", "first", "second"]);
    await Promise.resolve();
    await Promise.resolve();
    expect(perKeyQueueHolds("k")).toBe(false);
  });

  it("newest wins: an older answer after a newer one is dropped", () => {
    const wins = newestWins();
    const a = wins.take();
    const b = wins.take();
    expect(wins.keep(b)).toBe(true);
    expect(wins.keep(a)).toBe(false);
    expect(wins.keep(b)).toBe(true);
    expect(wins.keep(wins.take())).toBe(true);
  });
});

describe("load state and day turn", () => {
  let events: Events;
  let reports: [string, string][];
  beforeEach(() => {
    events = [];
    reports = [];
    configureKit({
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, error) => (reports.push([kind, String(error)]), String(error)),
    });
  });
  afterEach(() => vi.useRealTimers());

  it("a failed load shows the error box, and Retry sends section_retried and retries", () => {
    const node = document.createElement("div");
    document.body.append(node);
    const state = loadState(node, "calendars");
    expect(node.dataset.load).toBe("pending");
    const retry = vi.fn();
    state.failed(new Error("HTTP 500"), retry);
    expect(reports).toEqual([["calendars", "Error: HTTP 500"]]);
    expect(node.dataset.load).toBe("failed");
    expect(node.textContent).toContain("This did not load.");
    const button = node.querySelector("button")!;
    expect(button.textContent).toBe("Retry");
    button.click();
    expect(retry).toHaveBeenCalledOnce();
    expect(events).toEqual([["section_retried", { section: "calendars" }]]);
    expect(node.dataset.load).toBe("pending");
  });

  it("an answer the section cannot draw fails like a load that never came, and its Retry loads again", async () => {
    const node = document.createElement("div");
    const answers: unknown[] = [null, { name: "Ada" }];
    const shown: string[] = [];
    const reload = sectionLoad<unknown>({
      node,
      kind: "privacy",
      load: async () => answers.shift(),
      live: () => true,
      show: (answer) => void shown.push((answer as { name: string }).name),
    });
    await reload();
    expect(node.dataset.load).toBe("failed");
    expect(reports.map(([kind]) => kind)).toEqual(["privacy"]);
    node.querySelector("button")!.click();
    await vi.waitFor(() => expect(shown).toEqual(["Ada"]));
    expect(node.dataset.load).toBe("ok");
  });

  it("the day turn calls back once after midnight, not before, and reports a failing callback", () => {
    vi.useFakeTimers({ now: new Date(2026, 0, 1, 23, 59, 10) });
    configureKit({ now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as number) });
    const calls: string[] = [];
    const stopA = onDayTurn(() => void calls.push("a"));
    const stopB = onDayTurn(() => {
      throw new Error("redraw failed");
    });
    vi.advanceTimersByTime(DAY_TURN_MS);
    expect(calls).toEqual([]);
    vi.advanceTimersByTime(DAY_TURN_MS);
    expect(calls).toEqual(["a"]);
    expect(reports).toEqual([["day_turn", "Error: redraw failed"]]);
    vi.advanceTimersByTime(DAY_TURN_MS * 4);
    expect(calls).toEqual(["a"]);
    stopA();
    stopB();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("deleting meetings against the fake account server", () => {
  const TOKEN = "vesk_tok_kit_delete_0123456789abcdef";
  let server: FakeAccountServer;
  let events: Events;
  let reports: [string, string, Record<string, unknown> | undefined][];
  let queue: UploadQueue;
  let discarded: string[];

  beforeEach(async () => {
    server = new FakeAccountServer();
    await server.start();
    localStorage.clear();
    events = [];
    reports = [];
    discarded = [];
    const session = new SessionStore({
      storage: () => localStorage,
      identify: () => {},
      resetAnalytics: () => {},
      track: () => {},
      reportFailure: (_k, e) => String(e),
    });
    session.adoptSession({ token: TOKEN, user: { id: "u1" } });
    configureClient({ apiBase: () => server.url, session, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
    const rows = ["m1", "m2", "m3"].map((id) => ({ recordingId: id, capture: { audio: `C:\\rec\\${id}.ogg` }, at: 1, attempts: 0 }));
    localStorage.setItem(PENDING_KEY, JSON.stringify(rows));
    queue = new UploadQueue({
      storage: () => localStorage,
      now: () => 1,
      track: () => {},
      reportFailure: () => {},
      session,
      discard: async (item) => void discarded.push(item.audio),
      getRecording: async () => ({}),
      startPass: () => {},
    });
    queue.load();
    configureKit({
      queue,
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, error, properties) => (reports.push([kind, String(error), properties]), String(error)),
    });
  });

  afterEach(async () => {
    closeSheet();
    document.body.replaceChildren();
    await server.stop();
  });

  const meetings = [
    { id: "m1", title: "One", status: "done" },
    { id: "m2", title: "Two", status: "done" },
    { id: "m3", title: "Three" },
  ];

  async function until(test: () => boolean): Promise<void> {
    for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
    expect(test()).toBe(true);
  }

  it("three with one 500 and one 404: the sheet again for the failed one, the events, the queue", async () => {
    server.route("DELETE /v1/recordings/:id", (r) => {
      if (r.params.id === "m2") return { status: 500, json: { error: "database is down" } };
      if (r.params.id === "m3") return { status: 404, json: { error: "no such recording" } };
      return { status: 204 };
    });
    const handed: string[][] = [];
    deleteMeetings(meetings, "list", (ids) => void handed.push(ids));
    const sheet = document.querySelector(".sheet")!;
    expect(sheet.querySelector(".sheet-ask")!.textContent).toBe("Delete 3 meetings?");
    (sheet.querySelector(".sheet-btn.danger") as HTMLButtonElement).click();
    await until(() => document.querySelector(".sheet-error:not([hidden])") !== null);

    const again = [...document.querySelectorAll(".sheet-back")].at(-1)!;
    expect(again.querySelector(".sheet-ask")!.textContent).toBe("Delete \u201eTwo\u201c?");
    expect(again.querySelector(".sheet-error")!.textContent).toBe("This meeting was not deleted. Try again.");
    expect(handed).toEqual([["m1", "m3"]]);
    expect(server.calls("DELETE /v1/recordings/:id").map((r) => r.params.id).sort()).toEqual(["m1", "m2", "m3"]);
    expect(server.calls("DELETE /v1/recordings/:id").every((r) => r.headers.authorization === `Bearer ${TOKEN}`)).toBe(true);
    expect(events.filter(([e]) => e === "meetings_deleted")).toEqual([["meetings_deleted", { from: "list", count: 3, deleted: 2, failed: 1 }]]);
    expect(events.filter(([e]) => e === "meeting_deleted").map(([, p]) => p?.status)).toEqual(["done", "unknown"]);
    expect(reports.map(([kind, , p]) => [kind, p?.recording_id, p?.upload_state])).toEqual([["meeting_delete", "m2", "waiting"]]);
    // The one the server kept stays queued with its audio; the others left and were discarded.
    expect(queue.list().map((r) => r.recordingId)).toEqual(["m2"]);
    expect(discarded.sort()).toEqual(["C:\\rec\\m1.ogg", "C:\\rec\\m3.ogg"]);
  });

  it("one meeting that fails keeps its sheet with the message; a renamed one is deleted by its current id", async () => {
    queue.rememberRename("m9", "m1-new");
    server.route("DELETE /v1/recordings/:id", (r) => (r.params.id === "m1-new" ? { status: 204 } : { status: 500, json: {} }));
    deleteMeetings([{ id: "m1", title: "One" }], "meeting", () => {});
    (document.querySelector(".sheet-btn.danger") as HTMLButtonElement).click();
    await until(() => document.querySelector(".sheet-error:not([hidden])") !== null);
    expect(document.querySelectorAll(".sheet-back")).toHaveLength(1);
    expect((document.querySelector(".sheet-btn.danger") as HTMLButtonElement).disabled).toBe(false);
    expect(reports[0]?.[2]).toEqual({ recording_id: "m1", upload_state: "waiting" });

    closeSheet();
    deleteMeetings([{ id: "m9", title: "Renamed" }], "meeting", () => {});
    (document.querySelector(".sheet-back:last-child .sheet-btn.danger") as HTMLButtonElement).click();
    await until(() => events.filter(([e]) => e === "meetings_deleted").length === 2);
    expect(server.calls("DELETE /v1/recordings/:id").map((r) => r.params.id)).toEqual(["m1", "m1-new"]);
    expect(events.filter(([e]) => e === "meetings_deleted").map(([, p]) => p)).toEqual([
      { from: "meeting", count: 1, deleted: 0, failed: 1 },
      { from: "meeting", count: 1, deleted: 1, failed: 0 },
    ]);
  });
});

describe("settings rows and the take-out row", () => {
  let events: Events;
  let reports: [string, string, Record<string, unknown> | undefined][];
  beforeEach(() => {
    events = [];
    reports = [];
    vi.useFakeTimers();
    configureKit({
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, error, properties) => (reports.push([kind, String(error), properties]), String(error)),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });
    document.body.replaceChildren();
  });
  afterEach(() => vi.useRealTimers());

  it("a switch ignores presses while its change runs, and a failure says so under the row", async () => {
    let on = false;
    let finish!: (ok: boolean) => void;
    const sets: boolean[] = [];
    const row = switchRow({
      setting: "aloud",
      label: "Recording announcement",
      on: () => on,
      set: (next) =>
        new Promise<void>((resolve, reject) => {
          sets.push(next);
          finish = (ok) => (ok ? ((on = next), resolve()) : reject(new Error("HTTP 500")));
        }),
    });
    document.body.append(row);
    const button = row.querySelector<HTMLButtonElement>("[role=switch]")!;
    expect(button.getAttribute("aria-checked")).toBe("false");
    button.click();
    button.click();
    expect([sets, button.disabled]).toEqual([[true], true]);
    finish(true);
    await vi.runAllTimersAsync();
    expect([button.getAttribute("aria-checked"), button.classList.contains("on"), button.disabled]).toEqual(["true", true, false]);
    button.click();
    finish(false);
    await vi.runAllTimersAsync();
    expect(button.getAttribute("aria-checked")).toBe("true");
    expect(row.querySelector(".set-say.bad")?.textContent).toBe("That did not change. Try again.");
  });

  it("copy and download: the event with its size, a cancelled save does nothing, a failure says so for 2,600 ms", async () => {
    const saved: [string, string][] = [];
    let saveAnswer: "saved" | "cancelled" | Error = "saved";
    let copyFails = false;
    configureKit({
      copy: async () => {
        if (copyFails) throw new Error("clipboard busy");
      },
      save: async (name, text) => {
        if (saveAnswer instanceof Error) throw saveAnswer;
        saved.push([name, text]);
        return saveAnswer;
      },
    });
    const row = takeOutRow({ text: () => "# Weekly\n\nDone.\n", status: () => "done", name: () => "Weekly.md", tab: "summary" });
    document.body.append(row);
    const [copy, download] = [...row.querySelectorAll("button")];
    expect([copy?.textContent, download?.textContent]).toEqual(["Copy", "Download"]);
    copy!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(events).toEqual([["summary_taken", { tab: "summary", status: "done", action: "copy", chars: 16 }]]);
    expect(copy!.classList.contains("done")).toBe(true);
    await vi.advanceTimersByTimeAsync(1400);
    expect(copy!.classList.contains("done")).toBe(false);

    saveAnswer = "cancelled";
    download!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect([events.length, saved]).toEqual([1, [["Weekly.md", "# Weekly\n\nDone.\n"]]]);

    copyFails = true;
    copy!.click();
    await vi.advanceTimersByTimeAsync(0);
    const status = row.querySelector(".take-out-status")!;
    expect(status.textContent).toBe("Didn't work");
    expect(reports).toEqual([["share", "Error: clipboard busy", { tab: "summary", action: "copy", chars: 16 }]]);
    saveAnswer = new Error("disk full");
    download!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(status.textContent).toBe("Didn't save");
    await vi.advanceTimersByTimeAsync(2599);
    expect(status.textContent).toBe("Didn't save");
    await vi.advanceTimersByTimeAsync(1);
    expect(status.textContent).toBe("");
  });

  it("a choice row opens its radio group, disables it while a pick runs, and says so when the pick fails", async () => {
    let current = "en";
    let finish!: (ok: boolean) => void;
    const row = choiceRow({
      setting: "language",
      label: "Language",
      options: ["en", "de"],
      nameOf: (v) => (v === "en" ? "English" : "Deutsch"),
      langOf: (v) => v,
      current: () => current,
      pick: (v) => new Promise<void>((resolve, reject) => (finish = (ok) => (ok ? ((current = v), resolve()) : reject(new Error("HTTP 500"))))),
    });
    document.body.append(row);
    const head = row.querySelector<HTMLButtonElement>(".set-row")!;
    expect([row.querySelector(".set-value")?.textContent, row.querySelector("[role=radiogroup]")]).toEqual(["English", null]);
    head.click();
    const radios = [...row.querySelectorAll<HTMLButtonElement>("[role=radio]")];
    expect(radios.map((r) => [r.textContent, r.lang, r.getAttribute("aria-checked")])).toEqual([["English", "en", "true"], ["Deutsch", "de", "false"]]);
    radios[1]!.click();
    expect(radios.every((r) => r.disabled)).toBe(true);
    finish(true);
    await vi.runAllTimersAsync();
    expect([row.querySelector(".set-value")?.textContent, radios[1]!.getAttribute("aria-checked"), radios[1]!.disabled]).toEqual(["Deutsch", "true", false]);
    radios[0]!.click();
    finish(false);
    await vi.runAllTimersAsync();
    expect([row.querySelector(".set-value")?.textContent, row.querySelector(".set-say.bad")?.textContent]).toEqual(["Deutsch", "That did not change. Try again."]);
  });

  it("a refusal line stands before the refused element; a second one replaces the first", () => {
    const a = document.body.appendChild(document.createElement("input"));
    const b = document.body.appendChild(document.createElement("input"));
    const hidden: string[] = [];
    const line = refusalLine(() => hidden.push("hid"));
    line.show(a, "Too short");
    expect(a.previousElementSibling?.textContent).toBe("Too short");
    line.show(b, "Taken");
    expect([...document.querySelectorAll(".refusal")].map((r) => [r.textContent, r.nextElementSibling === b])).toEqual([["Taken", true]]);
    line.hide();
    expect([document.querySelectorAll(".refusal").length, hidden]).toEqual([0, ["hid", "hid"]]);
  });

  it("without a platform that saves, there is no download button", () => {
    configureKit({ save: null });
    const row = takeOutRow({ text: () => "x", status: () => "done", name: () => "x.md", tab: "text" });
    expect([...row.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Copy"]);
  });
});
