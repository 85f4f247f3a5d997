// The conversation's step watcher and activity tracker on a fake clock.
import { describe, expect, it } from "vitest";
import { ActivityTracker, StepStuck, StepWatcher } from "../main/conversation/steps";
import { FakeTimers } from "./fixtures/timers";

function later<T>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("step watcher", () => {
  it("fails a step at its limit with StepStuck, trips, and hands the late result to `late`", async () => {
    const clock = new FakeTimers();
    const steps = new StepWatcher(clock);
    const work = later<string>();
    const trips: string[] = [];
    const lates: string[] = [];
    const run = steps.run("mic", 8000, work.promise, { trip: () => trips.push("trip"), late: (v) => lates.push(v) });
    const caught = run.catch((e: unknown) => e);
    clock.advance(7999);
    expect(trips).toEqual([]);
    clock.advance(1);
    const error = (await caught) as StepStuck;
    expect(error).toBeInstanceOf(StepStuck);
    expect(error.name).toBe("StepStuck");
    expect(error.message).toBe("«Hey Vesk» stuck at mic: no answer in 8000 ms");
    expect([error.step, error.limitMs]).toEqual(["mic", 8000]);
    expect(trips).toEqual(["trip"]);
    work.resolve("stream");
    await flush();
    expect(lates).toEqual(["stream"]);
    expect(steps.times()).toEqual({});
  });

  it("records the time of a step finished in time, and no late hand-over", async () => {
    const clock = new FakeTimers();
    const steps = new StepWatcher(clock);
    const work = later<number>();
    const lates: number[] = [];
    const run = steps.run("offer", 3000, work.promise, { late: (v) => lates.push(v) });
    clock.advance(1200);
    work.resolve(7);
    expect(await run).toBe(7);
    clock.advance(5000);
    expect(lates).toEqual([]);
    expect(steps.times()).toEqual({ ms_offer: 1200 });
  });

  it("marks a step once, ends its watch, and tells a watched step that passes its limit", () => {
    const clock = new FakeTimers();
    const steps = new StepWatcher(clock);
    const stuck: StepStuck[] = [];
    steps.watch("open", 6000, (e) => stuck.push(e));
    clock.advance(2000);
    steps.mark("open");
    clock.advance(1000);
    steps.mark("open");
    expect(steps.times()).toEqual({ ms_open: 2000 });
    clock.advance(10000);
    expect(stuck).toEqual([]);

    steps.watch("started", 6000, (e) => stuck.push(e));
    steps.watch("first_word", 15000, (e) => stuck.push(e));
    clock.advance(14999);
    expect(stuck).toEqual([]);
    expect(steps.pause("started")).toBe(false);
    clock.advance(1);
    expect(stuck.map((e) => e.message)).toEqual(["«Hey Vesk» stuck at first_word: no answer in 15000 ms"]);
  });

  it("pause ends the watch of that step only; nothing is told after stop", () => {
    const clock = new FakeTimers();
    const steps = new StepWatcher(clock);
    const stuck: string[] = [];
    steps.watch("first_word", 15000, (e) => stuck.push(e.step));
    expect(steps.pause("first_word")).toBe(true);
    expect(steps.watching("first_word")).toBe(false);
    steps.watch("started", 6000, (e) => stuck.push(e.step));
    steps.stop();
    steps.watch("open", 6000, (e) => stuck.push(e.step));
    clock.advance(60000);
    expect(stuck).toEqual([]);
    expect(clock.count()).toBe(0);
  });
});

describe("activity tracker", () => {
  it("is quiet too long after 30 s only while no tool runs", () => {
    const q = new ActivityTracker(0);
    expect(q.quietTooLong(29999)).toBe(false);
    expect(q.quietTooLong(30000)).toBe(true);
    q.toolStarted(1000);
    expect(q.quietTooLong(60000)).toBe(false);
    q.toolStarted(2000);
    q.toolEnded(61000);
    expect(q.quietTooLong(100000)).toBe(false);
    q.toolEnded(62000);
    q.toolEnded(62000);
    expect(q.busy()).toBe(0);
    expect(q.quietTooLong(91999)).toBe(false);
    expect(q.quietTooLong(92000)).toBe(true);
  });

  it("keeps the longest quiet stretch, leaving out the time a tool ran", () => {
    const q = new ActivityTracker(0);
    q.activity(5000);
    q.activity(17000);
    expect(q.longestQuiet(18000)).toBe(12000);
    q.toolStarted(18000);
    expect(q.longestQuiet(90000)).toBe(12000);
    q.toolEnded(90000);
    q.activity(91000);
    expect(q.longestQuiet(92000)).toBe(12000);
    expect(q.longestQuiet(120000)).toBe(29000);
  });
});
