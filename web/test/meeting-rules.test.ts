// The meeting screen's rules as tables: when it looks again, which word is lit, the guarded play
// and the playback reports, the cut-short notices, the split's cut points and the remote box.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  guardedPlay, isPowerOfTwo, litWord, nextLoadMs, PlaybackReports, recordingNotice, remoteBox, retryMs, splitCuts,
  type Playable,
} from "../main/meeting/index";
import { FakeTimers } from "./fixtures/timers";

const NOW = Date.parse("2026-03-04T10:00:00Z");

describe("when the screen looks at its meeting again", () => {
  const rewriting = (agoMs: number) => ({ status: "done", rewriting: { since: NOW - agoMs, why: "name" } });
  it.each([
    ["processing", { status: "transcribing" }, 0, 5_000],
    ["recording", { status: "recording" }, 0, 5_000],
    ["done", { status: "done" }, 0, null],
    ["failed", { status: "failed" }, 0, null],
    ["a rewrite 2 minutes old", rewriting(120_000), 0, 5_000],
    ["a rewrite 4 minutes old", rewriting(240_000), 0, 30_000],
    ["a watched link", { status: "done" }, NOW + 150_000, 15_000],
    ["a link watched until now", { status: "done" }, NOW, null],
  ])("%s → %s", (_name, meeting, watchUntil, ms) => {
    expect(nextLoadMs(meeting, NOW, watchUntil)).toBe(ms);
  });

  it("retries a failed load soon while the upload is on its way, else later; counts offline failures at powers of two", () => {
    expect([retryMs("waiting"), retryMs("uploading"), retryMs("refused"), retryMs("noaudio"), retryMs(null)]).toEqual([3_000, 3_000, 10_000, 10_000, 10_000]);
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 16].filter(isPowerOfTwo)).toEqual([1, 2, 4, 8, 16]);
  });
});

describe("the lit word", () => {
  const starts = [0.5, 1, 1, 1, 2.5];
  it.each([
    ["before the first word", 0.2, -1],
    ["on the first word", 0.5, 0],
    ["equal starts: the last of them", 1, 3],
    ["between words", 2, 3],
    ["after the last word", 99, 4],
  ])("%s", (_name, time, index) => expect(litWord(starts, time)).toBe(index));

  it("lights nothing in an empty transcript", () => expect(litWord([], 3)).toBe(-1));
});

/** A media element whose play call the test settles. */
function media(): Playable & { settle(ok: boolean): void; paused: boolean } {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const started = new Promise<void>((a, b) => ((resolve = a), (reject = b)));
  return {
    paused: true,
    readyState: 1,
    networkState: 2,
    error: null,
    play: () => started,
    settle(ok) {
      if (ok) resolve();
      else reject(new DOMException("The element has no supported sources.", "NotSupportedError"));
    },
  } as Playable & { settle(ok: boolean): void; paused: boolean };
}

describe("guarded play", () => {
  it("reports one dead press at 10 s, and nothing when playback starts later", async () => {
    const timers = new FakeTimers();
    const m = media();
    const seen: [string, Record<string, unknown>][] = [];
    guardedPlay(m, (error, kind, facts) => seen.push([`${kind}: ${(error as Error).message}`, facts]), { timers, session: () => "ready" });
    timers.advance(9_999);
    expect(seen).toEqual([]);
    timers.advance(1);
    expect(seen).toEqual([
      ["dead-press: nothing happened in the 10s after the press", { ready_state: 1, network_state: 2, media_error: null, still_paused: true, audio_session: "ready" }],
    ]);
    m.settle(true);
    await Promise.resolve();
    timers.advance(20_000);
    expect(seen).toHaveLength(1);
  });

  it("a refused play is reported as such, once; a start in time cancels the deadline", async () => {
    const timers = new FakeTimers();
    const refused = media();
    const seen: string[] = [];
    guardedPlay(refused, (_e, kind) => seen.push(kind), { timers });
    refused.settle(false);
    await new Promise((r) => setTimeout(r, 0));
    timers.advance(10_000);
    expect(seen).toEqual(["play"]);

    const fine = media();
    guardedPlay(fine, (_e, kind) => seen.push(kind), { timers });
    fine.settle(true);
    await new Promise((r) => setTimeout(r, 0));
    timers.advance(10_000);
    expect(seen).toEqual(["play"]);
    expect(timers.count()).toBe(0);
  });
});

describe("the playback reports", () => {
  it("report each address once and forget the oldest of 50", () => {
    const reported: [string, Record<string, unknown>][] = [];
    const reports = new PlaybackReports((kind, _e, properties) => reported.push([kind, properties]));
    reports.report("a0", "media", new Error("decode"), { recording: "m0" });
    reports.report("a0", "media", new Error("decode again"), { recording: "m0" });
    expect(reported).toEqual([["playback", { where: "media", recording: "m0" }]]);
    for (let i = 1; i <= 50; i++) reports.report(`a${i}`, "media", new Error("decode"), {});
    expect(reported).toHaveLength(51);
    // The 51st address pushed "a0" out; "a1" is still remembered.
    reports.report("a1", "media", new Error("decode"), {});
    reports.report("a0", "dead-press", new Error("nothing"), {});
    expect(reported).toHaveLength(52);
    expect(reported.at(-1)).toEqual(["playback", { where: "dead-press" }]);
  });
});

describe("the cut-short notice", () => {
  const notice = (meeting: Record<string, unknown>) => {
    const box = recordingNotice(meeting);
    return box ? [...box.children].map((c) => c.textContent) : null;
  };

  it.each([
    ["repaired", "Vesk rebuilt this recording after the app was stopped."],
    ["assembled", "Vesk put this meeting together from the sound that reached it during the recording"],
    ["stitched", "The rest of the meeting is still on the phone"],
  ])("a %s fragment names its length in the file and why", (fragment, why) => {
    const lines = notice({ fragment, durationSec: 200, wallClockSec: 200 })!;
    expect(lines.slice(0, 2)).toEqual(["Recording was cut short", "03:20 in the file"]);
    expect(lines[2]).toContain(why);
    expect(notice({ fragment, durationSec: 0 })).toEqual(["Recording was cut short", expect.stringContaining(why.slice(0, 20))]);
  });

  it.each([
    ["a whole recording", { durationSec: 3_590, wallClockSec: 3_600 }, null],
    ["an announced short one", { durationSec: 3_400, wallClockSec: 3_600, announced: true }, null],
    ["no clock", { durationSec: 3_400 }, null],
    [
      "short, no gaps record",
      { durationSec: 3_400, wallClockSec: 3_600 },
      ["Recording was cut short", "56:40 of 1:00:00 — 94%", "The recording was suspended in the background. Only part of the meeting was captured."],
    ],
    [
      "short, only small gaps",
      { durationSec: 3_400, wallClockSec: 3_600, gaps: { count: 2, longestSec: 4, at: [{ atSec: 60, sec: 4 }, { atSec: 90, sec: 3 }] } },
      ["Recording was cut short", "56:40 of 1:00:00 — 94%", "Some of the sound never reached the recording. Only part of the meeting was captured."],
    ],
    [
      "short with long gaps: three named",
      { durationSec: 3_000, wallClockSec: 3_600, gaps: { count: 4, longestSec: 200, at: [{ atSec: 60, sec: 12 }, { atSec: 600, sec: 200 }, { atSec: 900, sec: 5 }, { atSec: 1200, sec: 90 }, { atSec: 1500, sec: 70 }] } },
      [
        "Recording was cut short",
        "50:00 of 1:00:00 — 83%",
        "The recording stopped at 01:00 for 12 s. The recording stopped at 10:00 for 03:20. The recording stopped at 20:00 for 01:30. The missing time was not recorded.",
      ],
    ],
    [
      "one brief gap",
      { durationSec: 3_500, wallClockSec: 3_600, gaps: { brief: true, count: 1, longestSec: 0.3, at: [] } },
      ["Short gaps in the recording", "One gap of 1 s", "The rest of the meeting is recorded."],
    ],
  ])("%s", (_name, meeting, lines) => expect(notice(meeting)).toEqual(lines));

  it("lists five of seven brief gaps, the rest counted, the last after “and”", () => {
    const at = [30, 95, 400, 1_000, 2_000, 3_000, 3_300].map((atSec) => ({ atSec, sec: 8 }));
    expect(notice({ durationSec: 3_400, wallClockSec: 3_600, gaps: { brief: true, count: 7, longestSec: 61, at } })).toEqual([
      "Short gaps in the recording",
      "7 gaps, 03:20 in all — the longest 01:01",
      "At 00:30, 01:35, 06:40, 16:40, 33:20 and 2 more.",
      "The rest of the meeting is recorded.",
    ]);
  });
});

describe("the split's cut points", () => {
  const pieces = [0, 600, 1200, 1800].map((fromSec) => ({ fromSec }));
  it.each([
    ["all ticked", [true, true, true, true], [600, 1200, 1800]],
    ["2 unticked stays with 1", [true, false, true, true], [1200, 1800]],
    ["1 unticked goes with the first ticked", [false, true, true, true], [1200, 1800]],
    ["only the last two", [false, false, true, true], [1800]],
  ])("%s", (_name, ticked, cuts) => expect(splitCuts(pieces, ticked)).toEqual(cuts));
});

describe("the remote-recording box", () => {
  const around = (answered: string[] = []) => ({
    now: () => NOW,
    answer: async (_id: string, kind: string) => void answered.push(kind),
    status: () => null,
    track: () => {},
    reportFailure: () => {},
  });
  const minutesAgo = (n: number) => new Date(NOW - n * 60_000).toISOString();
  const box = (live: Record<string, unknown>) => remoteBox({ id: "m1", startedAt: minutesAgo(65), live: { device: "phone", heardAt: minutesAgo(1), ...live } }, () => {}, around())!;

  it.each([
    ["live", { touchedAt: minutesAgo(0.5) }, "live", "The meeting may be over.", ["Stop and summarise", "Keep recording"], false],
    ["asked", { touchedAt: minutesAgo(2), answer: { kind: "stop" } }, "asked", "Stop sent.", [], true],
    ["kept", { touchedAt: minutesAgo(2), answer: { kind: "keep" }, keepUntil: new Date(NOW + 600_000).toISOString() }, "kept", "Kept. Nobody will be asked", ["Stop and summarise"], false],
    ["quiet after a stop answer", { touchedAt: minutesAgo(5), answer: { kind: "stop" } }, "quiet", "That device hasn’t been in touch since", [], false],
    ["quiet", { touchedAt: minutesAgo(5) }, "quiet", "That device hasn’t been in touch since", ["Stop and summarise", "Keep recording"], false],
  ])("%s", (_name, live, state, says, buttons, spinner) => {
    const node = box(live);
    expect(node.dataset.state).toBe(state);
    expect(node.querySelector(".remote-title")?.textContent).toBe("Recording on your phone");
    expect(node.querySelector(".remote-clock")?.textContent).toBe("1:05:00");
    expect(node.querySelector(".remote-says")?.textContent).toContain(says);
    expect([...node.querySelectorAll("button")].map((b) => b.textContent)).toEqual(buttons);
    expect(node.querySelector(".spinner") !== null).toBe(spinner);
  });

  it("says when the device was last in touch", () => {
    expect(box({ touchedAt: minutesAgo(0.5) }).querySelector("dd:last-of-type")?.textContent).toMatch(/^\d\d:\d\d · just now$/);
    expect(box({ touchedAt: minutesAgo(3) }).querySelector("dd:last-of-type")?.textContent).toMatch(/^\d\d:\d\d · 3 min ago$/);
  });
});
