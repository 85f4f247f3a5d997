// The still-recording watch over whole recordings, reading by reading, and the wording of
// durations, the limit's texts and the level meter's thresholds.
import { describe, expect, it } from "vitest";
import { durationWords, isHeard, isHeardAboveFloor, limitTexts, StillWatch, type Decision, type Reading } from "../main/account/still";

type Shape = (sec: number) => Partial<Reading>;

/** Feeds readings every `step` seconds from `from` to `to`; answers each decision other than "none". */
function run(watch: StillWatch, from: number, to: number, shape: Shape = () => ({ heard: true }), step = 10): [number, Decision][] {
  const out: [number, Decision][] = [];
  for (let sec = from; sec <= to; sec += step) {
    const decision = watch.read({ sec, ...shape(sec) });
    if (decision.do !== "none") out.push([sec, decision]);
  }
  return out;
}

describe("the still-recording watch", () => {
  it("a 2-hour limit asks \"cap\" at 6,600 s and stops \"cap\" at 7,200 s", () => {
    const watch = new StillWatch(2, 0);
    expect(run(watch, 0, 7300)).toEqual([
      [6600, { do: "ask", trigger: "cap", n: 1 }],
      [7200, { do: "stop", why: "cap", trigger: "cap", askedSec: 6600 }],
    ]);
    expect(watch.read({ sec: 7310, heard: true })).toEqual({ do: "none" });
  });

  it("keeping at 6,700 s moves the limit to 14,400 s and clears the warning", () => {
    const watch = new StillWatch(2, 0);
    run(watch, 0, 6690);
    expect(watch.keep(6700)).toEqual({ do: "withdraw" });
    expect(watch.capSec()).toBe(14_400);
    expect(watch.question()).toBeNull();
    expect(watch.stopFloorSec(6700)).toBe(14_400);
    expect(watch.stopFloorSec(14_000)).toBe(14_600);
    // No question for an hour after keeping; the long question at 4 h is the limit's own warning.
    expect(run(watch, 6710, 13_800)).toEqual([[13_800, { do: "ask", trigger: "cap", n: 1 }]]);
  });

  it("900 s of silence asks \"silence\"; 1,800 s more stops with the question's second", () => {
    const watch = new StillWatch(null, 0);
    expect(run(watch, 0, 3000, () => ({ heard: false }))).toEqual([
      [900, { do: "ask", trigger: "silence", n: 1 }],
      [2700, { do: "stop", why: "silence", trigger: "silence", askedSec: 900 }],
    ]);
  });

  it("speech after the question asks it again instead of stopping", () => {
    const watch = new StillWatch(null, 0);
    run(watch, 0, 900, () => ({ heard: false }));
    expect(run(watch, 910, 2700, (sec) => ({ heard: sec === 1500 }))).toEqual([[2700, { do: "ask", trigger: "silence", n: 2 }]]);
  });

  it("a reading gap of 40 s (the computer slept) counts as heard", () => {
    const watch = new StillWatch(null, 0);
    expect(run(watch, 0, 800, () => ({ heard: false }))).toEqual([]);
    expect(watch.read({ sec: 840, heard: false })).toEqual({ do: "none" });
    expect(watch.quietSec(840)).toBe(0);
    expect(run(watch, 850, 1800, () => ({ heard: false }))).toEqual([[1740, { do: "ask", trigger: "silence", n: 1 }]]);
  });

  it("a call ending 10 minutes after a keep is not asked about; without the keep it is", () => {
    const inCall = (sec: number) => ({ heard: true, inCall: sec < 1600 });
    const kept = new StillWatch(null, 0);
    run(kept, 0, 990, inCall);
    kept.keep(1000);
    expect(run(kept, 1000, 8000, inCall)).toEqual([]);
    const plain = new StillWatch(null, 0);
    expect(run(plain, 0, 3000, inCall)).toEqual([[1630, { do: "ask", trigger: "call_ended", n: 1, sinceSec: 30 }]]);
  });

  it("\"long\" at 14,400 s unless kept in the last hour; the next at 21,600 s", () => {
    const asked = new StillWatch(null, 0);
    expect(run(asked, 0, 14_400)).toEqual([[14_400, { do: "ask", trigger: "long", n: 1 }]]);
    asked.keep(14_400);
    expect(run(asked, 14_410, 21_600)).toEqual([[21_600, { do: "ask", trigger: "long", n: 1 }]]);

    const keptBefore = new StillWatch(null, 0);
    run(keptBefore, 0, 13_990);
    keptBefore.keep(14_000);
    expect(run(keptBefore, 14_000, 21_600)).toEqual([[21_600, { do: "ask", trigger: "long", n: 1 }]]);

    const lateStart = new StillWatch(null, 15_000);
    expect(run(lateStart, 15_000, 21_600)).toEqual([[21_600, { do: "ask", trigger: "long", n: 1 }]]);
  });

  it("\"over\" once, 600,000 ms after the event ended with the far side quiet for 120 s", () => {
    const ends = Date.UTC(2026, 11, 16, 10, 0, 0);
    const watch = new StillWatch(null, 0);
    // The far side was last heard at 90 s (quiet for 120 s from 210 s); the clock passes the
    // event's end + 600,000 ms at 300 s.
    const shape = (sec: number) => ({ heard: true, farHeard: sec < 100, eventEndsAtMs: ends, nowMs: ends + 300_000 + sec * 1000 });
    expect(run(watch, 0, 400, shape)).toEqual([[300, { do: "ask", trigger: "over", n: 1 }]]);
    watch.keep(310);
    expect(run(watch, 310, 9000, shape)).toEqual([]);
    const early = new StillWatch(null, 0);
    expect(run(early, 0, 400, (sec) => ({ ...shape(sec), farHeard: true }))).toEqual([]);
  });

  it("a paused reading decides \"none\", however long the silence", () => {
    const watch = new StillWatch(2, 0);
    expect(run(watch, 0, 8000, () => ({ heard: false, paused: true }))).toEqual([]);
    watch.end();
    expect(watch.read({ sec: 9000, heard: false })).toEqual({ do: "none" });
  });

  it("setting the limit clears an open cap question", () => {
    const watch = new StillWatch(2, 0);
    run(watch, 0, 6600);
    expect(watch.question()?.trigger).toBe("cap");
    watch.setCap(4);
    expect([watch.question(), watch.capSec(), new StillWatch(null).stopFloorSec(10)]).toEqual([null, 14_400, null]);
  });
});

describe("durations, the limit's texts and the thresholds", () => {
  it.each([
    [3540, "59 min"],
    [3600, "1 h 0 min"],
    [7260, "2 h 1 min"],
  ])("%i s reads %s", (seconds, words) => {
    expect(durationWords(seconds, "h", "min")).toBe(words);
  });

  it("the warning names the time at which it comes", () => {
    expect(limitTexts(2)).toEqual({
      accountSec: 7200,
      accountWarnTitle: "Recording stops in 10 minutes",
      accountWarnBody: "It has run for 1 h 50 min. Everything so far is kept and summarised.",
      remindTitle: expect.any(String),
      remindBody: "Tap to open it, and stop it if you are done.",
    });
  });

  it.each([
    ["windows", 0.015],
    ["macos", 0.015],
    ["ios", 0.2],
    ["android", 0.2],
    ["web", 0.04],
  ])("%s hears at %d and not just below", (surface, threshold) => {
    expect(isHeard(surface, threshold)).toBe(true);
    expect(isHeard(surface, threshold - 0.001)).toBe(false);
  });

  it("a noise floor counts only when its test is on", () => {
    expect(isHeardAboveFloor("windows", 0.02, 0.02, true)).toBe(false);
    expect(isHeardAboveFloor("windows", 0.02, 0.02, false)).toBe(true);
    expect(isHeardAboveFloor("windows", 0.03, 0.02, true)).toBe(true);
  });
});
