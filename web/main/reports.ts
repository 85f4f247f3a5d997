// Error reports: every failure the main page meets goes to `reportFailure` with a short kind
// word. A release build turns it into a failure event, a "$exception" event fingerprinted by
// kind and a plain diagnostic line for the account server; any other build only writes it to
// the console. The native side's network failure words are read here too, so reports and
// screens can tell "offline" from "refused".

import { t } from "../core/index";
import { analytics, type Properties, type UsageAnalytics, valueText } from "./analytics";
import { ApiError, isTransportFailure } from "./api-error";
import { redact } from "./secrets";
import { pageStorage } from "./storage";

const DETAIL_CAP = 4_000;
export const REGION_KEY = "vesk.region";
/** `vesk.region` names its token by the token's last characters, never the whole of it. */
export const REGION_KEY_LENGTH = 16;

const EVENT_OF_KIND: Readonly<Record<string, string>> = {
  upload: "upload_failed",
  upload_pending: "upload_retry_failed",
  record_permission: "recording_permission_denied",
  record_start: "recording_start_failed",
  record_stop: "recording_stop_failed",
  capture_lost: "recording_lost_audio",
  watch_capture_lost: "watch_recording_lost_audio",
  capture_stalled: "recording_capture_stalled",
  capture_half_died: "recording_capture_half_died",
  record_pause: "recording_pause_failed",
  notes_save: "notes_save_failed",
  import: "import_failed",
  crash: "app_crashed",
  calendar_connect: "calendar_connect_sheet_failed",
};

/** The failure event a report of `kind` sends. */
export function failureEvent(kind: string): string {
  return Object.hasOwn(EVENT_OF_KIND, kind) ? EVENT_OF_KIND[kind]! : `${kind}_failed`;
}

export type NetKind = "connect" | "timeout" | "no_answer" | "builder";

const NET_WORDS: Readonly<Record<string, NetKind>> = {
  "could not connect": "connect",
  "timed out": "timeout",
  "no answer": "no_answer",
  "could not be built": "builder",
};

// A word counts at the start of the text or right after ": ", and only followed by ": ".
const NET_WORD = /(?:^|: )(could not connect|timed out|no answer|could not be built): /;

/** The net kind a failure text carries, or null. */
export function netKind(text: string): NetKind | null {
  const m = NET_WORD.exec(text);
  return m ? NET_WORDS[m[1]!]! : null;
}

/** The text of a failure: an error's message, a text itself, anything else as JSON. */
export function failureText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error);
    if (typeof json === "string") return json;
  } catch {
    // Below.
  }
  try {
    return String(error);
  } catch {
    return "unprintable failure";
  }
}

export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof ApiError) return false;
  if (isTransportFailure(error)) return true;
  if (error instanceof SyntaxError) return false;
  return netKind(failureText(error)) !== null;
}

export function netFields(error: unknown): { reason: string; net_kind: NetKind | null } {
  const reason = failureText(error);
  return { reason, net_kind: netKind(reason) };
}

/** A release build is all digits, or "x.y.z-" and 7 to 40 lower-case hex digits. */
export function isReleaseBuild(build: string = buildId()): boolean {
  return /^\d+$/.test(build) || /^\d+\.\d+\.\d+-[0-9a-f]{7,40}$/.test(build);
}

/** 16 lower-case hex characters from 8 random bytes. */
export function reportId(): string {
  const bytes = new Uint8Array(8);
  const c = typeof crypto === "undefined" ? undefined : crypto;
  if (typeof c?.getRandomValues === "function") c.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** What the reports need beyond the analytics: where the current token comes from, and the console. */
export interface ReportSurroundings {
  analytics: UsageAnalytics;
  storage(): Pick<Storage, "getItem"> | null;
  fetch(): typeof fetch | null;
  console(): Pick<Console, "info" | "warn" | "error">;
}

const around: ReportSurroundings = {
  analytics,
  storage: pageStorage,
  fetch: () => (typeof fetch === "function" ? fetch : null),
  console: () => console,
};

let tokenSource: () => string | null = () => null;

/** The main page's start hands in the session's current token (null when signed out). */
export function setReportToken(getter: () => string | null): void {
  tokenSource = getter;
}

/** Tests point the reports at their own analytics, storage, network and console. */
export function setReportSurroundings(given: Partial<ReportSurroundings>): void {
  Object.assign(around, given);
}

function buildId(): string {
  return around.analytics.configuration()?.build ?? "";
}

function currentToken(): string | null {
  try {
    const token = tokenSource();
    return typeof token === "string" && token ? token : null;
  } catch {
    return null;
  }
}

/** The region `vesk.region` remembers for `token`, or null (also when it cannot be read). */
export function rememberedRegion(storage: Pick<Storage, "getItem"> | null, token: string): string | null {
  try {
    const stored = JSON.parse(storage?.getItem(REGION_KEY) ?? "null") as unknown;
    if (typeof stored === "object" && stored !== null) {
      const { key, region } = stored as Record<string, unknown>;
      if (key === token.slice(-REGION_KEY_LENGTH) && typeof region === "string") return region;
    }
  } catch {
    // Nothing remembered that can be read.
  }
  return null;
}

/** Whether the current account's data lives in the "eu" region. */
export function inEuRegion(): boolean {
  const token = currentToken();
  if (!token) return false;
  let storage: Pick<Storage, "getItem"> | null = null;
  try {
    storage = around.storage();
  } catch {
    storage = null;
  }
  // Without a remembered region the token's own form decides.
  const region = rememberedRegion(storage, token);
  return region !== null ? region === "eu" : token.startsWith("vesk_eu_");
}

function pairs(properties: Properties): string {
  return Object.entries(properties)
    .filter(([, value]) => value !== null && value !== undefined)
    .map(([name, value]) => `${name}=${valueText(value)}`)
    .join(" ");
}

function say(level: "info" | "warn" | "error", line: string): void {
  try {
    around.console()[level](redact(line));
  } catch {
    // Nothing to tell it to.
  }
}

/** Posts {kind, detail, build, region} to "/v1/diag"; true only for a 2xx JSON answer whose `ok` is not false. */
export async function postDiagnostic(kind: string, detail: string, build: string = buildId()): Promise<boolean> {
  try {
    if (!isReleaseBuild(build)) {
      say("info", `[vesk] diag (${build} build, not sent) ${kind}: ${detail}`);
      return true;
    }
    const api = around.analytics.configuration()?.api ?? "";
    const post = around.fetch();
    if (!api || !post) return false;
    const record: Record<string, string> = { kind, detail: detail.slice(0, DETAIL_CAP), build };
    if (inEuRegion()) record.region = "eu";
    const response = await post(`${api}/v1/diag`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: redact(JSON.stringify(record)),
    });
    if (response.status < 200 || response.status > 299) return false;
    const answer = JSON.parse(await response.text()) as unknown;
    return (answer as { ok?: unknown } | null)?.ok !== false;
  } catch {
    return false;
  }
}

/** Reports a failure and answers its text; never throws. */
export function reportFailure(kind: string, error: unknown, properties: Properties = {}): string {
  const text = failureText(error);
  if ((error instanceof ApiError && error.status === 401) || text === "not signed in") return text;
  try {
    const props: Properties = { ...properties };
    const net = netKind(text);
    if (net) props.net_kind = net;
    if (!isReleaseBuild()) {
      const shown = pairs(props);
      say("warn", `[vesk] ${kind}: ${text}${shown ? ` (${shown})` : ""}`);
      return text;
    }
    const id = reportId();
    const props2: Properties = { ...props, report_id: id };
    const a = around.analytics;
    a.trackFailure(failureEvent(kind), props, text, id, `${kind}!`);
    const tail = pairs({ surface: a.configuration()?.surface ?? null, ...props2 });
    const room = Math.max(0, DETAIL_CAP - 1 - tail.length);
    const detail = `${text.slice(0, room)}\n${tail}`.slice(0, DETAIL_CAP);
    const handled = props.handled !== false;
    a.trackException(
      error instanceof Error ? error.name : kind,
      text,
      `vesk:${kind}`,
      handled,
      error instanceof Error ? error.stack : undefined,
      { kind, ...props2 },
      detail,
    );
    void postDiagnostic(kind, detail);
  } catch {
    say("error", `[vesk] ${kind}: ${text}`);
  }
  return text;
}

let crashHandlersInstalled = false;

// The calling kit's socket rejects with these when a call's request times out or goes stale:
// expected in a call's life, so they are reported as handled and under their own kind.
const CALL_SOCKET_ERRORS = new Set(["RequestTimeoutError", "StaleRequestError"]);

/** Reports the window's uncaught errors and unhandled rejections; installed once. */
export function installCrashHandlers(target: Window = window): void {
  if (crashHandlersInstalled) return;
  crashHandlersInstalled = true;
  target.addEventListener("error", (event: ErrorEvent) => {
    const where = event.filename ? `${event.filename}:${event.lineno}:${event.colno}` : "unknown";
    reportFailure("crash", event.error ?? event.message, { where, handled: false });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    if (reason instanceof Error && CALL_SOCKET_ERRORS.has(reason.name)) {
      reportFailure("call_app_socket", reason, { where: "promise" });
      return;
    }
    reportFailure("crash", reason, { where: "promise", handled: false });
  });
}

/** Where a failed account-server request is told: the usage events and the failure reports. */
export interface FailureSinks {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

/** A failed account-server request: offline it is counted as "<kind>_unsent", anything else is reported. */
export function requestFailedTo(sinks: FailureSinks, kind: string, error: unknown, properties: Properties = {}): void {
  if (isNetworkFailure(error)) sinks.track(`${kind}_unsent`, { ...netFields(error), ...properties });
  else sinks.reportFailure(kind, error, properties);
}

/** A settings control's change failed: an offline one is counted, anything else reported; then the control says so. */
export function settingFailed(setting: string, error: unknown, sayLine: (text: string, bad: boolean) => void): void {
  if (isNetworkFailure(error)) around.analytics.track("setting_unsent", { ...netFields(error), setting });
  else reportFailure("setting", error, { setting });
  try {
    sayLine(t("settingsFailed"), true);
  } catch {
    // The control is gone; the failure is counted all the same.
  }
}
