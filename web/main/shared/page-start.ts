// The page-wide services started once, right after the platform is registered: usage
// analytics, the crash handlers, the pressed look, the record-press guard, the tap rescue and
// the support-mode watcher. The pointer-still marker and the meeting offers' withdrawal
// reporter belong to their own modules, which hand them in through the slots.

import { onUndeliverable, startAnalytics, type AnalyticsConfig, type Undeliverable } from "../analytics";
import { installCrashHandlers, reportFailure as pageReportFailure } from "../reports";
import { installPressedLook } from "./pressed";
import { installRecordPressGuard } from "./record-guard";
import { startSupportWatcher } from "./support";
import { installTapRescue } from "./tap-rescue";

/** What the start reads of the platform. */
export interface StartPlatform {
  apiBase: string;
  surface: string;
  build: string;
  analytics: { key: string };
}

export interface PageGuardSlots {
  /** Marks the pointer as still until it moves (the sheets' kit). */
  installPointerStill?: () => void;
  /** Given the reporter of failed meeting-offer withdrawals (the meeting offers' store). */
  offerWithdrawReporter?: (report: (error: unknown, count: number) => void) => void;
}

export interface PageStartSurroundings {
  startAnalytics(config: AnalyticsConfig): void;
  onUndeliverable(callback: Undeliverable): void;
  reportFailure(kind: string, error: unknown, properties: Record<string, unknown>): void;
  installCrashHandlers(): void;
  installPressedLook(): void;
  installRecordPressGuard(): void;
  installTapRescue(): void;
  startSupportWatcher(): void;
}

function pageSurroundings(): PageStartSurroundings {
  return {
    startAnalytics,
    onUndeliverable,
    reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
    installCrashHandlers: () => installCrashHandlers(window),
    installPressedLook: () => void installPressedLook({ doc: document }),
    installRecordPressGuard: () => installRecordPressGuard(document),
    installTapRescue: () => void installTapRescue(document),
    startSupportWatcher: () => void startSupportWatcher(),
  };
}

/** Makes the once-only start; the page's own is `startPageGuards`. */
export function pageStart(surroundings: Partial<PageStartSurroundings> = {}): (platform: StartPlatform, slots?: PageGuardSlots) => void {
  let started = false;
  return (platform, slots = {}) => {
    if (started) return;
    started = true;
    const env: PageStartSurroundings = { ...pageSurroundings(), ...surroundings };
    env.startAnalytics({ key: platform.analytics.key, api: platform.apiBase, surface: platform.surface, build: platform.build });
    env.onUndeliverable((status, answer, events) =>
      env.reportFailure("analytics_undeliverable", new Error(`usage batch refused: ${status} ${answer}`), { status, events }),
    );
    env.installCrashHandlers();
    env.installPressedLook();
    env.installRecordPressGuard();
    env.installTapRescue();
    slots.installPointerStill?.();
    slots.offerWithdrawReporter?.((error, count) => env.reportFailure("offer_withdraw", error, { count }));
    env.startSupportWatcher();
  };
}

/** Starts the page-wide services once. */
export const startPageGuards = pageStart();
