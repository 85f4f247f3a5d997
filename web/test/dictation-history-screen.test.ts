// The dictation history screen in jsdom: the computer's history from the in-page fake back end,
// the phone's dictations and the account's sound from the fake account server over real HTTP,
// merged, grouped, searched and acted on; the sound through a stand-in audio context on a fake
// clock. The texts a row makes (the saved sound's name, the report, the refusals) as tables.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, t } from "../core/index";
import { dictateAgain, listDictations } from "../main/dictation-settings";
import { againRefusal, askDetail, reportText, soundFileName } from "../main/dictation/history-rows";
import { countDictations, historyScreen, type HistoryScreen, type HistorySurroundings, type SoundContext, type SoundSource } from "../main/dictation/history-screen";
import { openSheet } from "../main/kit/index";
import { dictationGround, pause, until } from "./fixtures/dictation";

const ground = dictationGround();
const NOW = Date.parse("2026-03-04T10:00:00Z");

let userId: string;
let screen: HistoryScreen | null;
let said: [string, boolean | undefined, Element | null | undefined][];
let copied: string[];
let reportsOpened: { value: string; discloses: string }[];
let fixes: string[];
let contexts: FakeContext[];
let resumes: "run" | "stay";

class FakeSource implements SoundSource {
  buffer: unknown = null;
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  connect() {}
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
  }
}

class FakeContext implements SoundContext {
  state = "suspended";
  currentTime = 0;
  destination = {};
  closed = false;
  sources: FakeSource[] = [];
  /** A context the browser will not start yet never settles its resume. */
  resume(): Promise<void> {
    if (resumes === "stay") return new Promise(() => {});
    this.state = "running";
    return Promise.resolve();
  }
  async close() {
    this.closed = true;
    this.state = "closed";
  }
  async decodeAudioData(data: ArrayBuffer) {
    return { duration: data.byteLength / 2 };
  }
  createBufferSource() {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
}

const local = (n: number, fields: Record<string, unknown> = {}) => ({
  id: `h-${n}`,
  at: new Date(NOW - n * 3_600_000).toISOString(),
  text: `dictation number ${n}`,
  heard: null,
  language: "en",
  app: "Notepad",
  ms: 4000,
  audio: true,
  ...fields,
});

function open(): HTMLElement {
  const around: HistorySurroundings = {
    invoke: (cmd, args) => invoke(cmd, args),
    listPage: (before) => listDictations(before),
    again: (id) => dictateAgain(id),
    copy: async (text) => void copied.push(text),
    track: ground.track,
    reportFailure: ground.reportFailure,
    requestFailed: ground.reportFailure,
    dictationAvailable: () => true,
    openReport: (options) => void reportsOpened.push(options),
    openWordFix: (heard, done) => {
      fixes.push(heard);
      done();
    },
    openSheet,
    audioContext: () => {
      const made = new FakeContext();
      contexts.push(made);
      return made;
    },
    now: () => ground.timers.now(),
    setTimeout: ground.timers.setTimeout,
    clearTimeout: ground.timers.clearTimeout,
    frame: () => 1,
    cancelFrame: () => {},
    lang: "en",
  };
  screen = historyScreen(around, (text, bad, anchor) => void said.push([text, bad, anchor]));
  document.body.append(screen.node);
  return screen.node;
}

const rowIds = (node: HTMLElement) => [...node.querySelectorAll<HTMLElement>("[data-dictation]")].map((r) => r.dataset.dictation);
const rowOf = (node: HTMLElement, id: string) => [...node.querySelectorAll<HTMLElement>("[data-dictation]")].find((r) => r.dataset.dictation === id)!;
const buttons = (row: HTMLElement) => [...row.querySelectorAll(".dict-hist-buttons button")].map((b) => b.getAttribute("aria-label"));
const press = (row: HTMLElement, name: string) => row.querySelector<HTMLButtonElement>(`.dict-hist-buttons button[aria-label="${name}"]`)!.click();
const phone = (n: number, fields: Record<string, unknown> = {}) => ({
  historyId: `ios-${n}`,
  saidAt: new Date(NOW - n * 60_000).toISOString(),
  heard: `phone words ${n}`,
  pasted: null,
  language: "de",
  ms: 2000,
  audio: true,
  again: null,
  ...fields,
});
const listed = (entries: Record<string, unknown>[]) => ground.server.model.dictations.set(userId, entries);

beforeEach(() => {
  ground.server.modelRoutes();
  const made = ground.server.model.addAccount({ name: "History Person", email: "history@vesk.local" });
  userId = made.account.id;
  ground.session.adoptSession({ token: made.token, user: { id: made.account.id, name: made.account.name, email: made.account.email } });
  ground.timers.advance(NOW - ground.timers.now());
  screen = null;
  said = [];
  copied = [];
  reportsOpened = [];
  fixes = [];
  contexts = [];
  resumes = "run";
  ground.backend.answer("dictation_history", []);
  ground.backend.answer("dictation_audio", [1, 2, 3, 4, 5, 6]);
});

afterEach(() => {
  screen?.stop();
  document.body.replaceChildren();
});

describe("the rows", () => {
  it.each([
    [8, false],
    [9, true],
  ])("with %i rows the search field shows: %s", async (n, shows) => {
    ground.backend.answer("dictation_history", Array.from({ length: n }, (_, i) => local(i + 1)));
    const node = open();
    await until(() => rowIds(node).length === n, "the rows");
    expect(node.querySelector<HTMLElement>(".dict-hist-search")!.hidden).toBe(!shows);
  });

  it("merges the phone's dictations and what the account says, newest first, grouped by day, counted once opened", async () => {
    ground.backend.answer("dictation_history", [local(1), local(30, { audio: false, text: null }), local(2)]);
    listed([phone(5), { historyId: "h-2", saidAt: local(2).at, heard: "x", audio: true, again: { heard: "Dictation number two", language: "en", engine: "soniox" } }]);
    const node = open();
    await until(() => rowIds(node).length === 4, "all rows");
    expect(rowIds(node)).toEqual(["ios-5", "h-1", "h-2", "h-30"]);
    expect([...node.querySelectorAll(".dict-hist-day-title")].map((h) => h.textContent)).toEqual(["Today", "Yesterday"]);
    expect(rowOf(node, "ios-5").querySelector(".dict-hist-meta")?.textContent).toBe("German · iPhone");
    expect(rowOf(node, "h-30").querySelector(".dict-hist-text")?.textContent).toBe("No words — only the sound was kept.");
    expect(rowOf(node, "h-2").querySelector(".dict-hist-again .dict-hist-text")?.textContent).toBe("Dictation number two");
    expect(ground.events.find((e) => e.event === "dictations_opened")?.props).toEqual({ count: 3, with_audio: 2, from_phone: 0, oldest_age_sec: 30 * 3600 });
  });

  it("a search without accents finds the words with them; no match says so, the field keeps its focus", async () => {
    ground.backend.answer("dictation_history", [...Array.from({ length: 8 }, (_, i) => local(i + 1)), local(9, { text: "un café noir" }), local(10, { text: "x", heard: "Café au lait" })]);
    const node = open();
    await until(() => rowIds(node).length === 10, "the rows");
    const field = node.querySelector<HTMLInputElement>(".dict-hist-search input")!;
    field.focus();
    field.value = "CAFE";
    field.dispatchEvent(new Event("input"));
    expect(rowIds(node)).toEqual(["h-9", "h-10"]);
    field.value = "thé";
    field.dispatchEvent(new Event("input"));
    expect(node.querySelector(".dict-hist-empty")?.textContent).toBe("Nothing matches “thé”.");
    expect(document.activeElement).toBe(field);
  });

  it("a phone row has no play, save or delete, and offers Transcribe again while the account holds its sound", async () => {
    ground.backend.answer("dictation_history", [local(1, { heard: "dictation numb one" }), local(2), local(3, { audio: false })]);
    listed([phone(5), phone(6, { audio: false }), { historyId: "h-2", saidAt: local(2).at, audio: false }]);
    const node = open();
    await until(() => rowIds(node).length === 5, "all rows");
    expect(buttons(rowOf(node, "ios-5"))).toEqual(["Copy", "Report it came out wrong", "Fix a word", "Transcribe again"]);
    expect(buttons(rowOf(node, "ios-6"))).toEqual(["Copy", "Report it came out wrong", "Fix a word"]);
    expect(buttons(rowOf(node, "h-1"))).toEqual(["Play", "Copy", "Copy as heard", "Save the sound", "Report it came out wrong", "Fix a word", "Transcribe again", "Delete"]);
    // The account said it holds no sound of this one; of the last it said nothing and the computer keeps none.
    expect(buttons(rowOf(node, "h-2"))).not.toContain("Transcribe again");
    expect(buttons(rowOf(node, "h-3"))).toEqual(["Copy", "Report it came out wrong", "Fix a word", "Delete"]);
  });

  it("the account's list is read page by page, at most 20; a failure keeps what was read and is reported", async () => {
    ground.backend.answer("dictation_history", [local(1), local(2)]);
    listed(Array.from({ length: 2050 }, (_, i) => phone(i + 1)));
    expect(await countDictations({ invoke: (cmd) => invoke(cmd), listPage: listDictations })).toBe(2002);
    expect(ground.server.calls("GET /v1/dictations")).toHaveLength(20);
    expect(ground.server.calls("GET /v1/dictations")[1]!.query).toBe("?limit=100&before=ios-100");

    ground.server.fault("GET /v1/dictations", { status: 500, json: { error: "down" } }, { nth: 2 });
    const node = open();
    await until(() => ground.reports.some((r) => r.kind === "dictation_history_account"), "the failure");
    await until(() => rowIds(node).length === 102, "the first page's rows");
  });

  it("a history that does not read says so", async () => {
    ground.backend.fail("dictation_history", "history thread: no such file");
    const node = open();
    await until(() => said.length === 1, "the failure");
    expect(said[0]!.slice(0, 2)).toEqual(["Could not read the dictations.", true]);
    expect(ground.reports.map((r) => [r.kind, r.props])).toEqual([["dictation_history", { surface_screen: "settings" }]]);
    expect(rowIds(node)).toEqual([]);
  });
});

describe("a row's actions", () => {
  it("plays the kept sound once the context runs, a newer play silently ending the older; stopping ends it", async () => {
    ground.backend.answer("dictation_history", [local(1), local(2)]);
    const node = open();
    await until(() => rowIds(node).length === 2, "the rows");
    press(rowOf(node, "h-1"), "Play");
    press(rowOf(node, "h-2"), "Play");
    await until(() => buttons(rowOf(node, "h-2"))[0] === "Stop", "the second playing");
    expect(contexts).toHaveLength(1);
    expect(contexts[0]!.sources.filter((s) => s.started)).toHaveLength(1);
    expect(buttons(rowOf(node, "h-1"))[0]).toBe("Play");
    expect(ground.events.filter((e) => e.event === "dictation_played").map((e) => e.props)).toEqual([{ age_sec: 7200, length_ms: 4000, has_audio: true, decoded_ms: 3000 }]);
    expect(rowOf(node, "h-2").querySelector(".dict-hist-clock")?.textContent).toBe("00:00 / 00:03");
    press(rowOf(node, "h-2"), "Stop");
    expect(contexts[0]!.sources[0]!.stopped).toBe(true);
    expect(rowOf(node, "h-2").querySelector(".dict-hist-progress")).toBeNull();
    expect(ground.reports).toEqual([]);
  });

  it("a context that will not run within 1500 ms fails the play, naming its state", async () => {
    resumes = "stay";
    ground.backend.answer("dictation_history", [local(1)]);
    // The account's list redraws every row when it comes: its row shows that it came, so the row
    // the failure is anchored to is the one still shown at the end.
    listed([phone(5)]);
    const node = open();
    await until(() => rowIds(node).length === 2, "the computer's row and the account's");
    press(rowOf(node, "h-1"), "Play");
    await until(() => ground.timers.pendingTimeouts().includes(1500), "the wait for the context");
    ground.timers.advance(1500);
    await until(() => said.length === 1, "the failure");
    expect(ground.reports.map((r) => [r.kind, r.text])).toEqual([["dictation_play", "audio context suspended"]]);
    expect(said[0]!.slice(0, 2)).toEqual(["The sound would not play.", true]);
    expect(said[0]![2]).toBe(rowOf(node, "h-1").querySelector(".dict-hist-words > :last-child"));
  });

  it("deleting a playing row asks, stops the sound, forgets the dictation and removes the row", async () => {
    ground.backend.answer("dictation_history", [local(1, { text: "one two three four five six seven" }), local(2)]);
    ground.backend.answer("dictation_forget", { lines: 3, audio: true });
    const node = open();
    await until(() => rowIds(node).length === 2, "the rows");
    press(rowOf(node, "h-1"), "Play");
    await until(() => buttons(rowOf(node, "h-1"))[0] === "Stop", "playing");
    press(rowOf(node, "h-1"), "Delete");
    const sheet = document.querySelector<HTMLElement>(".sheet")!;
    expect(sheet.querySelector(".sheet-ask")?.textContent).toBe("Delete this dictation?");
    expect(sheet.querySelector(".sheet-detail")?.textContent).toMatch(/^“one two three four five six…” · today \d\d:\d\d$/);
    expect(sheet.querySelector(".sheet-stakes")?.textContent).toBe("Its words and its sound are deleted from this computer for good.");
    sheet.querySelector<HTMLButtonElement>(".sheet-btn.danger")!.click();
    await until(() => rowIds(node).length === 1, "the row gone");
    expect(contexts[0]!.sources[0]!.stopped).toBe(true);
    expect(ground.backend.calls("dictation_forget").map((c) => c.args)).toEqual([{ id: "h-1" }]);
    expect(ground.events.find((e) => e.event === "dictation_deleted_locally")?.props).toEqual({ lines: 3, audio_removed: true });
  });

  it("transcribing again shows the new words; a refusal for a removed sound takes the button away", async () => {
    ground.backend.answer("dictation_history", [local(1)]);
    listed([phone(5), phone(6, { heard: "older words" }), { historyId: "h-1", saidAt: local(1).at, audio: true, heard: "dictation number one" }]);
    const node = open();
    await until(() => rowIds(node).length === 3, "the rows");
    press(rowOf(node, "ios-5"), "Transcribe again");
    expect(rowOf(node, "ios-5").querySelector(".dict-hist-again.busy")?.textContent).toBe("Transcribing again…");
    await until(() => rowOf(node, "ios-5").querySelector(".dict-hist-again:not(.busy)") !== null, "the new words");
    expect(rowOf(node, "ios-5").querySelector(".dict-hist-again .dict-hist-text")?.textContent).toBe("Phone words 5");
    expect(buttons(rowOf(node, "ios-5"))).not.toContain("Transcribe again");
    expect(ground.events.find((e) => e.event === "dictation_again_pressed")?.props).toMatchObject({ fresh: true, phone: true, chars_before: 13, chars_after: 13 });
    rowOf(node, "ios-5").querySelector<HTMLButtonElement>(".dict-hist-again button")!.click();
    await until(() => copied.length === 1, "the copy");
    expect(copied).toEqual(["Phone words 5"]);
    expect(said.at(-1)!.slice(0, 2)).toEqual(["New words copied", false]);

    ground.server.model.dictations.get(userId)![1]!.audioRemoved = true;
    press(rowOf(node, "ios-6"), "Transcribe again");
    await until(() => said.length === 2, "the refusal");
    expect(said[1]!.slice(0, 2)).toEqual(["Its sound has already been removed, so it cannot be transcribed again.", true]);
    expect(buttons(rowOf(node, "ios-6"))).not.toContain("Transcribe again");
    expect(ground.events.filter((e) => e.event === "dictation_transcribe_again_refused").map((e) => e.props)).toEqual([{ code: "audio_removed" }]);
    expect(ground.reports).toEqual([]);
  });

  it("copies, saves under the suggested name, reports with the prefilled text, and opens the word fix on a picked word", async () => {
    const at = new Date(2026, 2, 4, 9, 5).toISOString();
    ground.backend.answer("dictation_history", [local(1, { at, text: "meet Vesc today", heard: "meet vesk today" })]);
    ground.backend.answer("dictation_save_audio", true);
    const node = open();
    await until(() => rowIds(node).length === 1, "the row");
    const row = () => rowOf(node, "h-1");
    press(row(), "Copy as heard");
    await until(() => copied.length === 1, "the copy");
    expect(ground.events.at(-1)).toEqual({ event: "dictation_copied_heard", props: { chars: 15, chars_pasted: 15 } });
    press(row(), "Save the sound");
    await until(() => said.length === 2, "the save");
    expect(ground.backend.calls("dictation_save_audio").map((c) => c.args)).toEqual([{ id: "h-1", name: "vesk-dictation-2026-03-04-0905.ogg" }]);
    expect(said.map(([text]) => text)).toEqual(["Copied as heard", "Sound saved"]);
    press(row(), "Report it came out wrong");
    expect(reportsOpened[0]!.value).toMatch(/^Heard:\nmeet vesk today\n\nPasted:\nmeet Vesc today\n\nDictation h-1 · .+\n\nWhat is wrong: $/);
    expect(ground.events.at(-1)).toEqual({ event: "dictation_flagged", props: { cleaned: true, phone: false } });

    press(row(), "Fix a word");
    expect(row().querySelector(".dict-hist-words .dict-hint")?.textContent).toBe("Click the word that came out wrong.");
    [...row().querySelectorAll<HTMLButtonElement>(".dict-fix-word")].find((b) => b.textContent === "Vesc")!.click();
    expect(fixes).toEqual(["Vesc"]);
    expect(row().querySelector(".dict-fix-word")).toBeNull();
  });

  it("stopping the screen drops the load under way, stops the sound and closes the context", async () => {
    ground.backend.answer("dictation_history", [local(1)]);
    const node = open();
    await until(() => rowIds(node).length === 1, "the row");
    press(rowOf(node, "h-1"), "Play");
    await until(() => contexts[0]?.sources.length === 1, "playing");
    screen!.reload();
    screen!.stop();
    screen = null;
    await pause();
    expect(contexts[0]!.sources[0]!.stopped).toBe(true);
    expect(contexts[0]!.closed).toBe(true);
    expect(rowIds(node)).toEqual(["h-1"]);
  });
});

describe("the texts of a row", () => {
  it("the suggested sound name is in local time, or by id when the time does not read", () => {
    expect(soundFileName({ id: "h-1", at: new Date(2026, 0, 9, 23, 59).toISOString() })).toBe("vesk-dictation-2026-01-09-2359.ogg");
    expect(soundFileName({ id: "19a-3", at: "soon" })).toBe("vesk-dictation-19a-3.ogg");
  });

  it("the report of a long heard text keeps within 4000 characters, each part cut with a mark", () => {
    const text = reportText({ id: "h-7", text: "p".repeat(5000), heard: ` ${"h".repeat(5000)} ` }, "Today 09:05");
    expect(text.length).toBeLessThanOrEqual(4000);
    const [heard, pasted] = text.split("\n\n");
    expect(heard).toMatch(/^Heard:\nh+…$/);
    expect(pasted).toMatch(/^Pasted:\np+…$/);
    expect(heard!.length - "Heard:\n".length).toBe(pasted!.length - "Pasted:\n".length);
    expect(text.endsWith("\n\nDictation h-7 · Today 09:05\n\nWhat is wrong: ")).toBe(true);
    // A short text is left whole.
    expect(reportText({ id: "h-8", text: "fine", heard: null }, "now")).toBe("Words:\nfine\n\nDictation h-8 · now\n\nWhat is wrong: ");
  });

  it.each([
    [null, "Could not transcribe it again. Try again.", true],
    ["again_failed", "Could not transcribe it again. Try again.", true],
    ["no_dictation", "Its sound is not on the account yet, so it cannot be transcribed again.", false],
    ["no_audio", "Its sound is not on the account yet, so it cannot be transcribed again.", false],
    ["again_empty", "No words were heard in the sound. Try again later.", false],
    ["dictate_bounded", "That is enough for this hour — try again later.", false],
    ["something_new", "Could not transcribe it again. Try again.", false],
  ])("a refusal coded %j says %j (reported: %s)", (code, text, report) => {
    const refusal = againRefusal(code);
    expect([t(refusal.say), refusal.report]).toEqual([text, report]);
  });

  it("the delete question names the first six words, or only the time", () => {
    expect(askDetail({ text: "a b c d e f" }, "Today 09:05")).toBe("“a b c d e f” · Today 09:05");
    expect(askDetail({ text: null }, "Today 09:05")).toBe("Today 09:05");
  });
});
