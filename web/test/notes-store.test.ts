// The notes store over the page's storage: the timeline merge, drafts, owed notes, pruning by
// age and count, and the notes of a queue row.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { NOTES_KEY, NotesStore, mergeTimeline, type TimelineLine } from "../main/queue/notes";
import { fileName } from "../main/queue/words";
import { SteeredStorage } from "./fixtures/storage";

const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);
const DAY = 24 * 3600 * 1000;

let storage: SteeredStorage;
let clock: number;
const make = () => new NotesStore(() => storage, () => clock);

beforeEach(() => {
  localStorage.clear();
  storage = new SteeredStorage(localStorage);
  clock = NOW;
});

describe("merging an edited text into its timeline", () => {
  const three: TimelineLine[] = [
    { at: 1, text: "one" },
    { at: 2, text: "two" },
    { at: 3, text: "three" },
  ];
  const table: [string, TimelineLine[], string, TimelineLine[]][] = [
    ["the middle line edited", three, "one\nTWO\nthree", [{ at: 1, text: "one" }, { at: 60, text: "TWO" }, { at: 3, text: "three" }]],
    ["a blank new line", three, "one\n\nthree", [{ at: 1, text: "one" }, { at: null, text: "" }, { at: 3, text: "three" }]],
    ["a line added at the end", three, "one\ntwo\nthree\nfour", [...three, { at: 60, text: "four" }]],
    ["a shorter text counts no line twice", [{ at: 1, text: "a" }, { at: 2, text: "a" }], "a", [{ at: 1, text: "a" }]],
    ["unchanged", three, "one\ntwo\nthree", three],
    ["from nothing", [], "x\n  ", [{ at: 60, text: "x" }, { at: null, text: "  " }]],
  ];
  it.each(table)("%s", (_name, old, text, expected) => {
    expect(mergeTimeline(old, text, 60)).toEqual(expected);
  });
});

describe("drafts and owed notes", () => {
  it("saves, reads and deletes a draft with an empty text; an empty store removes the key", () => {
    const s = make();
    s.saveDraft("d", "hello", [{ at: 4, text: "hello" }]);
    expect(s.readDraft("d")).toEqual({ text: "hello", timeline: [{ at: 4, text: "hello" }] });
    expect(JSON.parse(localStorage.getItem(NOTES_KEY)!)).toEqual([{ id: "d", at: NOW, text: "hello", lines: [{ at: 4, text: "hello" }] }]);
    s.saveDraft("d", "");
    expect(s.readDraft("d")).toBeNull();
    expect(localStorage.getItem(NOTES_KEY)).toBeNull();
  });

  it("owed notes: an empty text does nothing, the owner is kept when known, listing gives only owed text", () => {
    const s = make();
    s.saveOwed("m1", "", []);
    s.saveOwed("m1", "owed", [{ at: null, text: "owed" }], "u2");
    s.saveOwed("m2", "mine", []);
    s.saveDraft("d", "draft");
    expect(s.listOwed()).toEqual([
      { id: "m1", text: "owed", lines: [{ at: null, text: "owed" }], user: "u2" },
      { id: "m2", text: "mine", lines: [] },
    ]);
  });

  it("the notes of a row: its draft key, else its id, and not when blank", () => {
    const s = make();
    s.saveDraft("dk", "notes");
    s.saveDraft("r2", "   ");
    expect(s.notesOf({ recordingId: "r1", draftKey: "dk" })).toEqual({ text: "notes", timeline: [] });
    expect(s.notesOf({ recordingId: "r2" })).toBeNull();
  });

  it("unreadable or refusing storage loses nothing it did not have and never throws", () => {
    localStorage.setItem(NOTES_KEY, "{");
    const s = make();
    expect(s.entries()).toEqual([]);
    storage.broken = true;
    expect(() => s.saveDraft("d", "x")).not.toThrow();
    expect(s.readDraft("d")).toBeNull();
  });
});

describe("pruning", () => {
  it("an owed note survives the 20-entry trim and any age, and goes once removed", () => {
    const s = make();
    clock = NOW - 10 * DAY;
    s.saveOwed("owed", "owed text");
    for (let i = 0; i < 25; i++) {
      clock = NOW - 9 * DAY + i;
      s.saveDraft(`d${i}`, "draft");
    }
    s.prune(["d0"], NOW);
    const ids = s.entries().map((e) => e.id);
    expect(ids).toHaveLength(20);
    expect(ids.slice(0, 3)).toEqual(["owed", "d0", "d7"]);
    s.prune(["d0"], NOW + 22 * DAY);
    expect(s.entries().map((e) => e.id)).toEqual(["owed", "d0"]);
    s.prune(["d0"], NOW + 400 * DAY);
    expect(s.entries().map((e) => e.id)).toEqual(["owed", "d0"]);
    s.remove(["owed"]);
    s.prune(["d0"], NOW + 400 * DAY);
    expect(s.entries().map((e) => e.id)).toEqual(["d0"]);
  });

  it("kept entries past the count stay, and the trim stops when only kept or owed ones are left", () => {
    const s = make();
    for (let i = 0; i < 22; i++) s.saveOwed(`o${i}`, "x");
    s.prune([], NOW);
    expect(s.entries()).toHaveLength(22);
  });
});

it("a path with \\ separators gives the right file name", () => {
  expect(fileName("C:\\Users\\me\\AppData\\recordings\\m1.ogg")).toBe("m1.ogg");
});
