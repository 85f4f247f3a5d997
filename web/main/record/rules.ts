// The recording screen's small decisions, each a pure function of what the recorder and the
// platform said: which running capture to attach to, the time as the dock shows it, the
// automatic title, what a refused start means, and what the capture can and cannot hear.

import { interpolate, type StringKey } from "../../core/index";
import { isObject } from "../platform/facts";

type Json = Record<string, unknown>;
const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** A capture that already runs, as the screen attaches to it. */
export interface AttachRecord {
  meetingId?: string;
  startedAt: number;
  writtenSec: number;
  pendingStop: boolean;
  unfiled: boolean;
}

/** The running meeting capture of a status answer, or none (nothing runs, or all-day listening owns it). */
export function attachRecord(status: unknown, now: number): AttachRecord | null {
  if (!isObject(status) || status.split === true) return null;
  if (status.recording !== true && status.pendingStop !== true) return null;
  const meetingId = typeof status.meetingId === "string" && status.meetingId !== "" ? status.meetingId : undefined;
  const elapsed = finite(status.elapsedSec) ? status.elapsedSec : 0;
  const written = finite(status.writtenSec) ? status.writtenSec : elapsed;
  return {
    ...(meetingId ? { meetingId } : {}),
    startedAt: finite(status.startedAt) && status.startedAt > 0 ? status.startedAt : now - Math.max(0, elapsed) * 1000,
    writtenSec: Math.max(0, written),
    pendingStop: status.pendingStop === true,
    unfiled: status.unfiled === true && meetingId !== undefined,
  };
}

const two = (n: number): string => String(n).padStart(2, "0");

/** Seconds as the dock shows them: "04:07", and "1:04:07" from an hour on. */
export function clockText(sec: number): string {
  const s = finite(sec) ? Math.max(0, Math.floor(sec)) : 0;
  const h = Math.floor(s / 3600);
  const rest = `${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return h > 0 ? `${h}:${rest}` : rest;
}

const BROWSER = /\b(chrome|safari|firefox|edge)\b/i;
// Bulgarian writes "във" instead of "в" before a word starting with these sounds.
const BG_LONG_FORM = /^[fvвф]/i;

/** The automatic title for a meeting held in `app`, or null without one. */
export function autoTitle(app: string | null | undefined, lang: string, say: (key: StringKey) => string): string | null {
  const name = typeof app === "string" ? app.trim() : "";
  if (name === "") return null;
  let template = say(BROWSER.test(name) ? "meetingIn" : "callIn");
  if (lang === "bg" && BG_LONG_FORM.test(name)) template = template.replace(/(^|[\s(])в \{app\}/, "$1във {app}");
  return interpolate(template, { app: name });
}

// ---- refused starts ----

export type RefusalClass = "busy" | "dismissed" | "blocked" | "deniedAndroid" | "denied" | "call" | "other";

const BUSY = /\balready\b[\s\S]{0,20}?\b(?:recording|open)\b/i;

/** The kind of a start failure, read from its words. */
export function refusalClass(failure: string): RefusalClass {
  const t = failure.toLowerCase();
  if (BUSY.test(failure)) return "busy";
  if (t.includes("microphone prompt dismissed in the browser")) return "dismissed";
  if (t.includes("microphone blocked by the browser")) return "blocked";
  if (t.includes("microphone not granted on android")) return "deniedAndroid";
  if (t.includes("permission denied")) return "denied";
  if (t.includes("a call is using the microphone")) return "call";
  return "other";
}

/** The code after "permission denied:" at the start of the text, up to " — ". */
export function deniedCode(failure: string): string {
  const m = /^permission denied:\s*(.*?)(?: — |$)/is.exec(failure.trim());
  return m ? m[1]!.trim().toLowerCase() : "";
}

const DENIED_CODES: Record<string, StringKey> = {
  "windows-mic": "micDeniedWindows",
  "windows-no-mic": "micNoneWindows",
  "mac-mic": "micDeniedDesktop",
  "mac-tap": "captureDenied",
};

/** The state line for a refused start. */
export function refusalLine(failure: string, say: (key: StringKey) => string): { refusal: RefusalClass; line: string } {
  const refusal = refusalClass(failure);
  const joined = (a: StringKey, b: StringKey) => `${say(a)} — ${say(b)}`;
  switch (refusal) {
    case "busy":
      return { refusal, line: say("recordAlreadyRunning") };
    case "dismissed":
      return { refusal, line: joined("micDismissed", "micDismissedHint") };
    case "blocked":
      return { refusal, line: joined("micDenied", "micBlockedHint") };
    case "deniedAndroid":
      return { refusal, line: joined("micDenied", "micDeniedAndroidHint") };
    case "denied": {
      const key = DENIED_CODES[deniedCode(failure)];
      return { refusal, line: key ? say(key) : joined("micDenied", "micDeniedHint") };
    }
    case "call":
      return { refusal, line: joined("recordCallBusy", "recordCallBusyHint") };
    default:
      return { refusal, line: joined("recordStartFailed", "recordStartHint") };
  }
}

// ---- capture health ----

export type Silence = "both" | "mic" | "sys";

export interface Health {
  key: StringKey;
  text: string;
  bad: boolean;
  silent: Silence | null;
  hearing: boolean;
  /** The note names a loss (every result but both halves heard). */
  loss: boolean;
  /** The name of the program or device the meeting sound plays through elsewhere. */
  elsewhere: string | null;
}

/** What the capture can and cannot hear, from the status's `sources` and `devices`; null for no note. */
export function captureHealth(sourcesIn: unknown, devicesIn: unknown, surface: string, say: (key: StringKey) => string): Health | null {
  if (!isObject(sourcesIn)) return null;
  const s = sourcesIn;
  const d: Json = isObject(devicesIn) ? devicesIn : {};
  const windows = surface !== "macos";
  const mic = s.mic === true;
  const sys = s.sys === true;
  if (!mic && !sys) return null;
  const micDown = mic && s.micLive !== true;
  const sysDown = sys && s.sysLive !== true;
  if (micDown && sysDown) return null;
  const elsewhere = isObject(s.sysElsewhere) ? s.sysElsewhere : null;
  const elsewhereName = elsewhere ? text(elsewhere.name) : "";
  const micUp = mic && s.micLive === true && s.micSilent !== true;
  const sysUp = sys && s.sysLive === true && s.sysSilent !== true && !elsewhere;
  const named = (name: unknown) => (text(name) !== "" ? ` (${text(name)})` : "");
  const result = (key: StringKey, bad: boolean, silent: Silence | null, hearing: boolean, values: Record<string, string> = {}): Health => ({
    key,
    text: interpolate(say(key), values),
    bad,
    silent,
    hearing,
    loss: key !== "capturingBoth",
    elsewhere: elsewhere ? elsewhereName || null : null,
  });

  if (!micUp && !sysUp) {
    const key: StringKey = !windows ? "nothingHeard" : mic || d.micMissing === "denied" ? "nothingHeardWindows" : "nothingHeardNoRemedyWindows";
    return result(key, true, "both", false);
  }
  if (micDown) return result("captureMicDied", true, null, false);
  if (sysDown) return result("captureSystemDied", true, null, false);
  if (s.micSilent === true) return result(windows ? "micSilentWindows" : "micSilent", true, "mic", false, { device: named(d.mic) });
  if (elsewhere) return result(elsewhere.kind === "app" ? "sysElsewhereApp" : "sysElsewhereDevice", true, "sys", false, { name: elsewhereName });
  if (s.sysSilent === true) return result(windows ? "sysSilentWindows" : "sysSilent", true, "sys", false, { device: named(d.output) });
  if (mic && sys) return result("capturingBoth", false, null, true);
  if (sys) {
    const key: StringKey = !windows
      ? "micDeniedDesktop"
      : d.micMissing === "denied" ? "micDeniedWindows" : d.micMissing === "noDevice" ? "micMissingWindows" : "micFailedWindows";
    return result(key, false, null, true);
  }
  const key: StringKey = windows
    ? d.outputMissing === "noDevice" ? "capturingMicOnlyWindows" : "sysFailed"
    : d.outputMissing === "failed" ? "sysFailed" : "capturingMicOnly";
  return result(key, false, null, true);
}

/** The silence last reported, and when a result reports a new one or the end of one. */
export class SilenceWatch {
  private kept: { key: string; about: Silence; sysHeardSec: number | null } | null = null;

  /** On a live round: the usage event this result calls for, if any. */
  round(health: Health | null, sources: unknown, devices: unknown, atSec: number): [string, Json] | null {
    const s: Json = isObject(sources) ? sources : {};
    const d: Json = isObject(devices) ? devices : {};
    const heardSec = finite(s.sysHeardSec) ? s.sysHeardSec : null;
    if (health?.silent) {
      if (this.kept?.key === health.key) return null;
      this.kept = { key: health.key, about: health.silent, sysHeardSec: heardSec };
      return ["capture_silent", {
        which: health.key,
        at_sec: atSec,
        mic_device: text(d.mic) || null,
        sys_device: text(d.output) || null,
        elsewhere: health.elsewhere,
      }];
    }
    const kept = this.kept;
    if (!kept || !health?.hearing) return null;
    let heardAgain: boolean;
    if (kept.about === "mic") heardAgain = s.micEverHeard === true;
    else {
      const grown = heardSec === null || kept.sysHeardSec === null || heardSec > kept.sysHeardSec;
      const micFine = kept.about === "sys" || s.micEverHeard === true;
      heardAgain = micFine && s.sysEverHeard === true && grown;
    }
    if (!heardAgain) return null;
    this.kept = null;
    return ["capture_heard_again", { after: kept.key, at_sec: atSec }];
  }
}
