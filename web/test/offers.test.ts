import { describe, expect, it } from "vitest";
import {
  CARD_LIFETIME_SEC,
  MAY_INTERRUPT,
  OFFER_PRESENTATION,
  agrees,
  createLedger,
  inCall,
  pick,
  settledByVerdict,
  verdict,
  type CallSource,
} from "../offers/index";

function ledgerWithLog() {
  const withdrawn: string[] = [];
  const ledger = createLedger<object>((id) => withdrawn.push(id));
  return { ledger, withdrawn };
}

describe("the offer ledger", () => {
  it("keeps a call out of call on one poll and back on the next", () => {
    const { ledger, withdrawn } = ledgerWithLog();
    ledger.tell("a");
    ledger.count("a");
    ledger.poll([]);
    ledger.poll(["a"]);
    ledger.poll([]);
    expect(ledger.told("a")).toBe(true);
    expect(ledger.counted("a")).toBe(true);
    expect(withdrawn).toEqual([]);
  });

  it("forgets a call out of call on two polls in a row and withdraws it once", () => {
    const { ledger, withdrawn } = ledgerWithLog();
    const note = {};
    ledger.tell("a");
    ledger.count("a");
    ledger.jot("a", note);
    ledger.settle("b");
    ledger.poll(["b"]);
    ledger.poll(["b"]);
    expect(withdrawn).toEqual(["a"]);
    expect(ledger.told("a")).toBe(false);
    expect(ledger.counted("a")).toBe(false);
    expect(ledger.note("a")).toBeUndefined();
    expect(ledger.held()).toEqual({ settled: ["b"], told: ["b"], counted: [], noted: [] });
    ledger.poll([]);
    ledger.poll([]);
    expect(withdrawn).toEqual(["a", "b"]);
  });

  it("settles a never-told call as told, so its end withdraws once", () => {
    const { ledger, withdrawn } = ledgerWithLog();
    ledger.settle("a");
    expect(withdrawn).toEqual([]);
    expect(ledger.answered("a")).toBe(true);
    expect(ledger.told("a")).toBe(true);
    ledger.poll([]);
    ledger.poll([]);
    ledger.poll([]);
    expect(withdrawn).toEqual(["a"]);
    expect(ledger.answered("a")).toBe(false);
  });

  it("withdraws what was shown when a told call is settled, and owes its end again", () => {
    const { ledger, withdrawn } = ledgerWithLog();
    ledger.tell("a");
    ledger.settle("a");
    expect(withdrawn).toEqual(["a"]);
    ledger.forget();
    expect(withdrawn).toEqual(["a", "a"]);
  });

  it("keeps a note only over the very same object", () => {
    const { ledger } = ledgerWithLog();
    const placeholder = { pending: true };
    const found = { meeting: "x" };
    ledger.jot("a", placeholder);
    expect(ledger.keep("a", { pending: true }, found)).toBe(false);
    expect(ledger.note("a")).toBe(placeholder);
    expect(ledger.keep("a", placeholder, found)).toBe(true);
    expect(ledger.note("a")).toBe(found);
    expect(ledger.keep("unknown", undefined as unknown as object, found)).toBe(false);
    expect(ledger.note("unknown")).toBeUndefined();
  });

  it("forgets everything, withdrawing every told id once", () => {
    const { ledger, withdrawn } = ledgerWithLog();
    ledger.tell("b");
    ledger.tell("a");
    ledger.settle("c");
    ledger.count("d");
    ledger.jot("e", {});
    ledger.forget();
    expect(withdrawn.sort()).toEqual(["a", "b", "c"]);
    expect(ledger.held()).toEqual({ settled: [], told: [], counted: [], noted: [] });
    ledger.forget();
    expect(withdrawn).toHaveLength(3);
  });

  it("holds sorted lists", () => {
    const { ledger } = ledgerWithLog();
    for (const id of ["c", "a", "b"]) {
      ledger.tell(id);
      ledger.count(id);
      ledger.jot(id, {});
    }
    ledger.settle("z");
    ledger.settle("m");
    expect(ledger.held()).toEqual({
      settled: ["m", "z"],
      told: ["a", "b", "c", "m", "z"],
      counted: ["a", "b", "c"],
      noted: ["a", "b", "c"],
    });
  });
});

describe("the offer rules", () => {
  it.each([
    ["teams", "Zoom", false],
    ["teams", "Slack", true],
    ["other", "Zoom", true],
    ["zoom", "Zoom", true],
    ["teams", "Microsoft Teams", true],
    ["zoom", "Microsoft Teams", false],
    ["zoom", "Some Program", true],
    ["zoom", "constructor", true],
  ])("agrees(%s, %s) is %s", (kind, name, expected) => {
    expect(agrees(kind, name)).toBe(expected);
  });

  const source = (id: string, inCallNow: boolean, micOpen: boolean): CallSource => ({
    id,
    name: id,
    inCall: inCallNow,
    micOpen,
  });

  it("picks the first source with its microphone open, else the first", () => {
    const first = source("a", true, false);
    const second = source("b", true, true);
    expect(pick([first, second])).toBe(second);
    expect(pick([first, source("c", true, false)])).toBe(first);
    expect(pick([])).toBeNull();
  });

  it("keeps in call only the sources in a call and not answered", () => {
    const sources = [source("a", true, true), source("b", false, true), source("c", true, false)];
    expect(inCall(sources, (id) => id === "c").map((s) => s.id)).toEqual(["a"]);
  });

  const open = source("a", true, true);
  const closed = source("a", true, false);
  const quiet = { recording: false, front: false, told: false, mayInterrupt: true };
  it.each([
    ["recording", open, { ...quiet, recording: true, front: true }, "recording"],
    ["in front", open, { ...quiet, front: true }, "bar"],
    ["told", open, { ...quiet, told: true }, "bar"],
    ["microphone closed", closed, quiet, "bar"],
    ["macOS, nothing against it", open, { ...quiet, mayInterrupt: MAY_INTERRUPT.macos }, "banner"],
    ["Windows, open microphone behind, nothing told", open, { ...quiet, mayInterrupt: MAY_INTERRUPT.windows }, "bar"],
  ] as const)("verdict when %s", (_name, s, facts, expected) => {
    expect(verdict(s, facts)).toBe(expected);
  });

  it("settles a call by verdict only while recording, and holds the card's constants", () => {
    expect([settledByVerdict("recording"), settledByVerdict("bar"), settledByVerdict("banner")]).toEqual([
      true,
      false,
      false,
    ]);
    expect(OFFER_PRESENTATION).toBe("card");
    expect(CARD_LIFETIME_SEC).toBe(10);
    expect(MAY_INTERRUPT).toEqual({ macos: true, windows: false });
  });
});
