// The page-wide start: every service once, the analytics configured from the platform, and
// the two reports it words itself.
import { describe, expect, it } from "vitest";
import { pageStart } from "../main/shared/page-start";
import type { Undeliverable } from "../main/analytics";

describe("page-wide start", () => {
  it("starts each service once with the platform's figures and words the undeliverable and withdrawal reports", () => {
    const calls: unknown[][] = [];
    const reports: [string, string, unknown][] = [];
    let undeliverable: Undeliverable | null = null;
    let withdrawReporter: ((error: unknown, count: number) => void) | null = null;
    const note = (name: string) => () => void calls.push([name]);
    const start = pageStart({
      startAnalytics: (config) => void calls.push(["analytics", config]),
      onUndeliverable: (callback) => void (undeliverable = callback),
      reportFailure: (kind, error, properties) => void reports.push([kind, (error as Error).message, properties]),
      installCrashHandlers: note("crash"),
      installPressedLook: note("pressed"),
      installRecordPressGuard: note("guard"),
      installTapRescue: note("rescue"),
      startSupportWatcher: note("support"),
    });
    const platform = { apiBase: "https://api.vesk.example", surface: "windows", build: "0.2.247-dbdc0790", analytics: { key: "phc_key" } };
    const slots = { installPointerStill: note("pointer"), offerWithdrawReporter: (report: (e: unknown, n: number) => void) => void (withdrawReporter = report) };
    start(platform, slots);
    start(platform, slots);
    expect(calls).toEqual([
      ["analytics", { key: "phc_key", api: "https://api.vesk.example", surface: "windows", build: "0.2.247-dbdc0790" }],
      ["crash"], ["pressed"], ["guard"], ["rescue"], ["pointer"], ["support"],
    ]);
    undeliverable!(413, "batch too large", 40);
    withdrawReporter!(new Error("no offers"), 3);
    expect(reports).toEqual([
      ["analytics_undeliverable", "usage batch refused: 413 batch too large", { status: 413, events: 40 }],
      ["offer_withdraw", "no offers", { count: 3 }],
    ]);
  });
});
