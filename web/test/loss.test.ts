// The loss descriptions, the "recording_stopped" properties and the recording screen's small
// decisions: golden texts and truth tables.
import { describe, expect, it } from "vitest";
import {
  coverage,
  cutOffToContinue,
  describeFoundLoss,
  describeHalfDied,
  describeLoss,
  describeStall,
  discardDropsAudio,
  isTruncated,
  mayDropUnstarted,
  missingSec,
  recordingRowState,
  recordingShape,
  resumeWording,
} from "../main/queue/loss";

describe("the shared loss rules", () => {
  it("computes coverage, truncation and missing seconds", () => {
    const rows: [unknown, unknown, number | null, boolean, number | null][] = [
      [3580, 3600, 0.9944, false, 20],
      [3000, 3600, 0.8333, true, 600],
      [3528, 3600, 0.98, false, 72],
      [10, 0, null, false, null],
      [null, 3600, null, false, null],
      [10, Number.NaN, null, false, null],
    ];
    for (const [file, wall, cover, truncated, missing] of rows) {
      expect([coverage(file, wall), isTruncated(coverage(file, wall)), missingSec(file, wall)]).toEqual([cover, truncated, missing]);
    }
  });

  it("words resume lags", () => {
    expect(resumeWording(0, null)).toBe("");
    expect(resumeWording(3, 3)).toBe("worst resume 3s");
    expect(resumeWording(7.94, 3.21)).toBe("resumes cost 7.9s, worst 3.2s");
  });
});

describe("describeLoss", () => {
  it("says what went missing in a plain recording", () => {
    expect(describeLoss({ fileDurationSec: 3580, wallClockSec: 3600 }, "r1")).toEqual({
      why: "lost 20s of a 3600s meeting — 99% written",
      props: { file_duration_sec: 3580, wall_clock_sec: 3600, recording_id: "r1", missing_sec: 20 },
    });
  });

  it("says nothing for one second missing and no lags", () => {
    expect(describeLoss({ fileDurationSec: 3599, wallClockSec: 3600, client: {} }, "r1")).toBeNull();
  });

  it("lists every cause in order, singular for one", () => {
    const summary = {
      fileDurationSec: 3000,
      wallClockSec: 3600,
      lostSec: 12.34,
      interruptions: 4,
      restartAttempts: 3,
      client: {
        sleptSec: 300, sleeps: 2, callsSeen: 2, callLostSec: 14.5, resumeLagMaxSec: 3.2, resumeLagTotalSec: 7.9,
        restartsRecovered: 2, longestGapSec: 41.25, switches: 1, switchLostSec: 2, deviceChanges: 1, micLateSec: 1.5,
        route: "bluetooth",
      },
    };
    expect(describeLoss(summary, "r2")!.why).toBe(
      "lost 600s of a 3600s meeting — 83% written — the computer slept 300s in 2 sleeps, not counted as lost, " +
        "4 interruptions, 2 calls cost 14.5s, resumes cost 7.9s, worst 3.2s, 3 restarts, 2 recovered, worst gap 41.3s, " +
        "1 device switch, 2s of them, 1 device change, mic heard but not written 1.5s, route bluetooth",
    );
  });

  it("counts a lag alone as worth describing, and says the app did not run", () => {
    const summary = { fileDurationSec: 1000, wallClockSec: 1000.5, client: { resumeLagMaxSec: 2.5, isMac: false, watchdogTicks: 900 } };
    expect(describeLoss(summary, "r3")!.why).toBe(
      "lost 2.5s of a 1001s meeting — 100% written — the app did not run for 100.5s, worst resume 2.5s, 900 watchdog ticks",
    );
  });
});

describe("the other descriptions", () => {
  it("describeStall", () => {
    expect(describeStall({ client: { stalls: 2, switches: 1, stallHeard: "speech in the last 5 s" } })!.why).toBe(
      "capture stopped 2×, 1 device switch — speech in the last 5 s",
    );
    expect(describeStall({ client: { stalls: 2 } })).toBeNull();
    expect(describeStall({ client: { stallHeard: "x" } })).toBeNull();
  });

  it("describeHalfDied", () => {
    expect(describeHalfDied({ client: { halvesDied: 1, halvesBack: 1 } })).toEqual({
      why: "one side of the call stopped 1× mid-meeting",
      props: { halves_died: 1, halves_back: 1 },
    });
    expect(describeHalfDied({ client: { halvesDied: 0 } })).toBeNull();
  });

  it("describeFoundLoss, with the mark of a recording that ran out of time", () => {
    const now = Date.UTC(2026, 11, 16, 9, 0, 0);
    const journal = {
      elapsedSec: 1800.4, writtenSec: 1790, lostSec: 9.5, outOfTimeAt: now - 120_000, at: now - 60_000,
      interruptions: 1, resumeLagMaxSec: 4, resumeLagTotalSec: 4,
    };
    expect(describeFoundLoss(journal, "take1", now)).toEqual({
      why: "lost 9.5s+ of a meeting 1800s in — adopted off the disk, from the journal, slept mid-freeze, 1 interruption, worst resume 4s",
      props: { recording: "take1", lost_sec: 9.5, missing_sec: 10.4, lost_until_opened_sec: 69.5 },
    });
    expect(describeFoundLoss({ elapsedSec: 100, writtenSec: 99.5 }, "take1", now)).toBeNull();
    expect(describeFoundLoss(null, "take1", now)).toBeNull();
  });
});

describe("recordingShape", () => {
  it("types every measurement", () => {
    const shape = recordingShape(
      {
        fileDurationSec: 3580.4, wallClockSec: 3600.6, interruptions: 2, pauses: 1, pausedSec: 30.4, lostSec: 1.26,
        client: {
          micMeanDb: Number.NaN, lastRestartError: "", sysHeard: "yes", microphone: true, batteryStartPct: 55.55,
          batteryPct: 140, clockSkewMaxSec: 0.12345, route: "bluetooth,Bluetooth,carstereo", os: "Windows 11 23H2",
          reuses: 2, reuseFailures: 0, stored: false, gapsAt: [[1, 2]], micRate: 48000,
        },
      },
      { stoppedBy: "button", row: "ready", notesChars: 12, noteLinesTimed: 2, leftScreen: 1, offScreenSec: 9.6 },
    );
    expect(shape).toEqual({
      mic_mean_db: null, last_restart_error: null, sys_heard: null, mic_captured: true, battery_start_pct: 55.6,
      battery_pct: null, clock_skew_max_sec: 0.12, route: "bluetooth,other", os_version: "Windows 11 23H2",
      session_reused: 2, session_reuse_failed: 0, store_held: false, mic_rate: 48000,
      wall_clock_sec: 3601, file_duration_sec: 3580, coverage: 0.9944, truncated: false, interruptions: 2,
      stopped_by: "button", row: "ready", pauses: 1, paused_sec: 30, lost_sec: 1.3, notes_chars: 12,
      note_lines_timed: 2, left_screen: 1, off_screen_sec: 10,
    });
  });
});

describe("the recording screen's decisions", () => {
  it("cutOffToContinue", () => {
    const claimed = (id: string) => id === "claimed";
    const rows: [Record<string, unknown> | null, boolean][] = [
      [{ meetingId: "m1", writtenSec: 3 }, true],
      [{ meetingId: "m1", writtenSec: 0 }, false],
      [{ meetingId: "", writtenSec: 3 }, false],
      [{ writtenSec: 3 }, false],
      [{ meetingId: "claimed", writtenSec: 3 }, false],
      [null, false],
    ];
    for (const [state, continued] of rows) expect(cutOffToContinue(state, claimed) !== null).toBe(continued);
  });

  it("recordingRowState", () => {
    const rows: [string | null, string | null, boolean, boolean, { id: string | null; row: string }][] = [
      ["c", "m", true, true, { id: "c", row: "ready" }],
      [null, "m", true, true, { id: "m", row: "adopted" }],
      [null, "m", true, false, { id: "m", row: "failed" }],
      [null, "m", false, false, { id: "m", row: "pending" }],
      [null, null, false, false, { id: null, row: "pending" }],
    ];
    for (const [confirmed, minted, failed, adopted, want] of rows) {
      expect(recordingRowState(confirmed, minted, failed, adopted)).toEqual(want);
    }
  });

  it("discardDropsAudio and mayDropUnstarted", () => {
    expect([discardDropsAudio("cancel", 4, 10), discardDropsAudio("cancel", 12, 10), discardDropsAudio("cancel", null, 10)]).toEqual([
      true, false, false,
    ]);
    const may = (sec: unknown, sweeps: boolean, captureStarted: boolean) => mayDropUnstarted("failed", sec, { sweeps, captureStarted });
    expect([may(null, false, true), may(null, true, false), may(null, true, true), may(3, true, true)]).toEqual([true, true, false, true]);
  });
});
