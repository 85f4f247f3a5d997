// The still-recording watch: fed what the capture reports every few seconds, it decides when
// to ask whether a recording should go on, when to withdraw the question, and when to stop.
// Seconds are recording seconds, not the wall clock's.

import { interpolate, t } from "../../core/index";

export const SILENCE_ASK_SEC = 900;
export const ANSWER_WAIT_SEC = 1_800;
export const KEPT_QUIET_SEC = 3_600;
export const LONG_FIRST_SEC = 14_400;
export const LONG_EVERY_SEC = 7_200;
export const OVER_AFTER_MS = 600_000;
export const OVER_FAR_QUIET_SEC = 120;
export const CALL_GONE_SEC = 30;
export const READING_GAP_SEC = 30;
export const CAP_WARN_SEC = 600;
export const KEEP_EXTENDS_SEC = 1_800;

export type Trigger = "silence" | "long" | "call_ended" | "over" | "cap";

export interface Reading {
  sec: number;
  paused?: boolean;
  heard?: boolean;
  farHeard?: boolean;
  heardUntilSec?: number;
  farHeardUntilSec?: number;
  inCall?: boolean | null;
  eventEndsAtMs?: number | null;
  nowMs?: number;
}

export type Decision =
  | { do: "none" }
  | { do: "ask"; trigger: Trigger; n: number; sinceSec?: number }
  | { do: "withdraw" }
  | { do: "stop"; why: "silence" | "cap"; trigger: Trigger | null; askedSec: number | null };

export interface Question {
  trigger: Trigger;
  atSec: number;
  n: number;
}

const NONE: Decision = { do: "none" };

export class StillWatch {
  private lastHeard: number;
  private lastFar: number;
  private asked: Question | null = null;
  private keptAt: number | null = null;
  private warned = false;
  private nextLong = LONG_FIRST_SEC;
  private overAsked = false;
  private stopped = false;
  private lastRead: number | null = null;
  private callArmed = false;
  private goneSince: number | null = null;
  private capStep: number | null;
  private cap: number | null;

  constructor(limitHours: number | null, startSec = 0) {
    this.lastHeard = startSec;
    this.lastFar = startSec;
    while (this.nextLong <= startSec) this.nextLong += LONG_EVERY_SEC;
    this.capStep = limitHours === null ? null : limitHours * 3600;
    this.cap = this.capStep;
  }

  read(r: Reading): Decision {
    if (this.stopped || r.paused) return NONE;
    const sec = r.sec;
    const gap = this.lastRead === null ? 0 : sec - this.lastRead;
    this.lastRead = sec;

    // A long gap between readings (the computer slept) counts as heard.
    if (r.heard) this.lastHeard = sec;
    if (r.farHeard ?? r.heard) this.lastFar = sec;
    if (r.heardUntilSec !== undefined) this.lastHeard = Math.max(this.lastHeard, Math.min(sec, r.heardUntilSec));
    else if (gap > READING_GAP_SEC) this.lastHeard = sec;
    if (r.farHeardUntilSec !== undefined) this.lastFar = Math.max(this.lastFar, Math.min(sec, r.farHeardUntilSec));
    else if (r.heardUntilSec === undefined && gap > READING_GAP_SEC) this.lastFar = sec;

    if (r.inCall === true) this.callArmed = true;
    if (r.inCall !== false) this.goneSince = null;
    else if (this.goneSince === null) this.goneSince = sec;

    if (this.cap !== null) {
      if (sec >= this.cap) {
        if (!this.warned) return this.warn(sec);
        if (this.asked?.trigger === "cap" && sec - this.asked.atSec < CAP_WARN_SEC) return NONE;
        return this.stop("cap");
      }
      if (sec >= this.cap - CAP_WARN_SEC && !this.warned) return this.warn(sec);
    }

    if (this.asked) {
      if (this.asked.trigger === "cap") return NONE;
      const waited = sec - this.asked.atSec;
      if (waited < ANSWER_WAIT_SEC) return NONE;
      if (this.lastHeard <= this.asked.atSec) return this.stop("silence");
      this.asked = { trigger: this.asked.trigger, atSec: sec, n: this.asked.n + 1 };
      return { do: "ask", trigger: this.asked.trigger, n: this.asked.n };
    }

    const kept = this.keptAt !== null && sec - this.keptAt < KEPT_QUIET_SEC;

    if (sec >= this.nextLong) {
      while (this.nextLong <= sec) this.nextLong += LONG_EVERY_SEC;
      if (!kept) return this.ask("long", sec);
    }

    let callEnded = this.callArmed && this.goneSince !== null && sec - this.goneSince >= CALL_GONE_SEC;
    if (callEnded) {
      this.callArmed = false;
      if (this.keptAt !== null && this.goneSince! - this.keptAt < KEPT_QUIET_SEC) callEnded = false;
    }

    if (kept) return NONE;
    if (callEnded) {
      const since = sec - this.goneSince!;
      this.asked = { trigger: "call_ended", atSec: sec, n: 1 };
      return { do: "ask", trigger: "call_ended", n: 1, sinceSec: since };
    }
    if (sec - this.lastHeard >= SILENCE_ASK_SEC) return this.ask("silence", sec);
    const ends = r.eventEndsAtMs;
    if (!this.overAsked && typeof ends === "number" && Number.isFinite(ends) && r.nowMs !== undefined
      && r.nowMs >= ends + OVER_AFTER_MS && sec - this.lastFar >= OVER_FAR_QUIET_SEC) {
      this.overAsked = true;
      return this.ask("over", sec);
    }
    return NONE;
  }

  /** The user chose to keep recording at `second`. */
  keep(second: number): Decision {
    this.keptAt = second;
    this.asked = null;
    this.lastHeard = Math.max(this.lastHeard, second);
    if (this.cap !== null && this.capStep !== null && this.cap - second <= KEEP_EXTENDS_SEC) {
      while (this.cap - second <= KEEP_EXTENDS_SEC) this.cap += this.capStep;
      this.warned = false;
    }
    return { do: "withdraw" };
  }

  end(): void {
    this.stopped = true;
    this.asked = null;
  }

  setCap(hours: number | null): void {
    this.capStep = hours === null ? null : hours * 3600;
    this.cap = this.capStep;
    this.warned = false;
    if (this.asked?.trigger === "cap") this.asked = null;
  }

  question(): Question | null {
    return this.asked;
  }

  quietSec(second: number): number {
    return second - this.lastHeard;
  }

  capSec(): number | null {
    return this.cap;
  }

  /** The earliest second a stop may be put off to; none without a limit. */
  stopFloorSec(second: number): number | null {
    return this.cap === null ? null : Math.max(this.cap, second + CAP_WARN_SEC);
  }

  private warn(sec: number): Decision {
    this.warned = true;
    return this.ask("cap", sec);
  }

  private ask(trigger: Trigger, sec: number): Decision {
    this.asked = { trigger, atSec: sec, n: 1 };
    return { do: "ask", trigger, n: 1 };
  }

  private stop(why: "silence" | "cap"): Decision {
    const decision: Decision = { do: "stop", why, trigger: this.asked?.trigger ?? null, askedSec: this.asked?.atSec ?? null };
    this.end();
    return decision;
  }
}

/** The level meter's silence threshold by surface. */
export const SILENCE_THRESHOLDS: Readonly<Record<string, number>> = { ios: 0.2, android: 0.2, macos: 0.015, windows: 0.015, web: 0.04 };

export function isHeard(surface: string, level: number): boolean {
  const threshold = SILENCE_THRESHOLDS[surface] ?? SILENCE_THRESHOLDS.web!;
  return level >= threshold;
}

export function isHeardAboveFloor(surface: string, level: number, floor: number, enabled: boolean): boolean {
  return isHeard(surface, level) && (!enabled || level > floor);
}

/** "2 h 1 min" from an hour on, else "59 min". */
export function durationWords(seconds: number, hourWord: string, minuteWord: string): string {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return hours >= 1 ? `${hours} ${hourWord} ${minutes} ${minuteWord}` : `${minutes} ${minuteWord}`;
}

export interface LimitTexts {
  accountSec: number;
  accountWarnTitle: string;
  accountWarnBody: string;
  remindTitle: string;
  remindBody: string;
}

export function limitTexts(hours: number): LimitTexts {
  const accountSec = hours * 3600;
  return {
    accountSec,
    accountWarnTitle: t("stillCapSoon"),
    accountWarnBody: interpolate(t("stillCapBody"), { d: durationWords(accountSec - CAP_WARN_SEC, t("stillH"), t("stillMin")) }),
    remindTitle: t("stillOnTitle"),
    remindBody: t("stillOnBody"),
  };
}
