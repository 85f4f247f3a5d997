// The speaker cast's labels and order, the picker's candidates and the placement of its list.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Person } from "../main/team/people";
import { normaliseName, searchPeople } from "../main/team/people";
import { candidatePeople, pickerRows, placeList, shownLabels, speakerLabels, speakerSummary, stableOrder, wordsPerLabel } from "../main/team/speakers";

const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");

describe("the speaker cast", () => {
  const transcript = ["host: hello there", "speaker_10: " + words(12), "speaker_2: " + words(9), "and more words", "speaker_10: " + words(3)].join("\n");

  it("counts the words up to the next label and sorts by the label's number, numberless last", () => {
    expect(Object.fromEntries(wordsPerLabel(transcript))).toEqual({ host: 2, speaker_10: 15, speaker_2: 12 });
    expect(speakerLabels("speaker_10: a\nspeaker_2: b\nhost: c", [])).toEqual(["speaker_2", "speaker_10", "host"]);
    expect(speakerLabels("speaker_1: a", [{ label: "speaker_4", name: "Ana" }])).toEqual(["speaker_1", "speaker_4"]);
  });

  it("hides from an editor an unnamed speaker with 9 words, and shows them to a reader", () => {
    const text = `speaker_1: ${words(9)}\nspeaker_2: ${words(10)}`;
    expect(shownLabels(text, [], true)).toEqual(["speaker_2"]);
    expect(shownLabels(text, [], false)).toEqual(["speaker_1", "speaker_2"]);
    // Named first, then the unnamed that spoke enough.
    expect(shownLabels(text, [{ label: "speaker_1", name: "Ana" }], true)).toEqual(["speaker_1", "speaker_2"]);
    // When that would leave none, all.
    expect(shownLabels(`speaker_1: ${words(3)}`, [], true)).toEqual(["speaker_1"]);
  });

  it("keeps the order while the meeting and the right stay, appending a label added later", () => {
    const order = stableOrder();
    expect(order("m1:edit", ["speaker_2", "speaker_5"])).toEqual(["speaker_2", "speaker_5"]);
    expect(order("m1:edit", ["speaker_1", "speaker_2", "speaker_5"])).toEqual(["speaker_2", "speaker_5", "speaker_1"]);
    expect(order("m1:read", ["speaker_1", "speaker_2"])).toEqual(["speaker_1", "speaker_2"]);
  });

  it("sums up the names, the rest and the unnamed voices", () => {
    const speakers = ["Ana", "Ben", "Cy", "Dee", "Ana"].map((name, i) => ({ label: `speaker_${i}`, name }));
    expect(speakerSummary({ speakers, transcript: "speaker_9: hi" })).toBe("Ana, Ben, Cy and 2 more");
    expect(speakerSummary({ speakers: speakers.slice(0, 2) })).toBe("Ana, Ben");
  });
});

const person = (id: string, name: string): Person => ({ id, name, meetings: 1, last_at: null, relationship: "", email: "" });

describe("the picker's candidates", () => {
  const people = [person("p1", "Mara Berg"), person("p2", "Anna Mara"), person("p3", "Marek Olsen"), person("p4", "Éva Kovács")];

  it("puts a name prefix before a word prefix, at most 8", () => {
    expect(searchPeople(people, "mar").map((p) => p.id)).toEqual(["p1", "p3", "p2"]);
    const many = Array.from({ length: 12 }, (_, i) => person(`x${i}`, `Sam ${i}`));
    expect(searchPeople(many, "sam")).toHaveLength(8);
  });

  it("compares names normalised", () => {
    expect(normaliseName("  ÉVA  kovács ")).toBe("éva kovács");
    expect(normaliseName("E\u0301va")).toBe("éva");
    expect(searchPeople(people, "  ÉVA  kovács ").map((p) => p.id)).toEqual(["p4"]);
    expect(normaliseName("x".repeat(70))).toHaveLength(60);
  });

  it("lists invitees first, adds the new-person row only without an exact match, and the two tentative rows", () => {
    const candidates = candidatePeople(["Marek  Olsen", "Zoe New"], people);
    expect(candidates.map((c) => [c.person.name, c.invitee])).toEqual([
      ["Marek Olsen", true],
      ["Zoe New", true],
      ["Mara Berg", false],
      ["Anna Mara", false],
      ["Éva Kovács", false],
    ]);
    const kinds = (typed: string, tentative: string | null = null) => pickerRows(typed, candidates, tentative).map((r) => (r.kind === "person" ? r.person.name : `${r.kind}:${r.name}`));
    expect(kinds("Mar")).toEqual(["Marek Olsen", "Mara Berg", "Anna Mara", "new:Mar"]);
    expect(kinds("mara berg")).toEqual(["Mara Berg"]);
    expect(kinds("Éva Kovács", "Éva Kovács")).toEqual(["yes:Éva Kovács", "not:Éva Kovács", "Éva Kovács"]);
  });
});

describe("where the picker's list goes", () => {
  const window = { width: 1000, height: 800 };
  it.each([
    ["near the top: below, as high as allowed", { top: 40, bottom: 70, left: 100, width: 240 }, window, { below: true, maxHeight: 264, width: 240, left: 100, edge: 70 }],
    ["near the bottom: above", { top: 700, bottom: 730, left: 100, width: 240 }, window, { below: false, maxHeight: 264, width: 240, left: 100, edge: 700 }],
    ["a narrow window: kept 8 px inside", { top: 40, bottom: 70, left: 250, width: 240 }, { width: 320, height: 800 }, { below: true, maxHeight: 264, width: 240, left: 72, edge: 70 }],
    ["a 200 px field: 220 wide", { top: 40, bottom: 70, left: 0, width: 200 }, window, { below: true, maxHeight: 264, width: 220, left: 8, edge: 70 }],
    ["a wide field: 280 wide", { top: 40, bottom: 70, left: 10, width: 500 }, window, { below: true, maxHeight: 264, width: 280, left: 10, edge: 70 }],
    ["a window 300 px high: the larger side, at least 96", { top: 130, bottom: 160, left: 10, width: 240 }, { width: 1000, height: 300 }, { below: true, maxHeight: 128, width: 240, left: 10, edge: 160 }],
    ["no room either side: 96, on the roomier side", { top: 40, bottom: 100, left: 10, width: 240 }, { width: 1000, height: 150 }, { below: true, maxHeight: 96, width: 240, left: 10, edge: 100 }],
  ])("%s", (_name, field, win, placed) => {
    expect(placeList(field, win)).toEqual(placed);
  });
});
