// How the page words what a recording lost, the properties of the "recording_stopped" event,
// and the small decisions the recording screen takes at a stop. A description is worth giving
// only when at least two seconds went missing somewhere; numbers are written as the page
// writes numbers ("20", not "20.0").

type Json = Record<string, unknown>;
type Properties = Record<string, string | number | boolean | null>;

export interface Description {
  why: string;
  props: Properties;
}

const WORTH_SEC = 2;
const TRUNCATED_BELOW = 0.98;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const round = (v: number, places: number): number => {
  const f = 10 ** places;
  return Math.round(v * f) / f;
};
const num = (v: unknown): number | null => (finite(v) ? v : null);
const positive = (v: unknown): number => (finite(v) && v > 0 ? v : 0);

/** "1 interruption", "2 interruptions"; the suffix is "s" or "es". */
function counted(count: number, word: string, suffix = "s"): string {
  return `${count} ${word}${count === 1 ? "" : suffix}`;
}

/** A field of a stop summary: its own, else its `client` measurement of that name. */
function field(summary: Json, name: string): unknown {
  if (summary[name] !== undefined && summary[name] !== null) return summary[name];
  return isObject(summary.client) ? summary.client[name] : undefined;
}

export function snakeCase(name: string): string {
  return name.replace(/([a-z0-9])([A-Z])/g, "$1_$2").replace(/([A-Z])([A-Z][a-z])/g, "$1_$2").toLowerCase();
}

// ---- the shared loss rules ----

/** File duration over wall-clock duration, to 4 decimals; null when either is missing or the clock is not positive. */
export function coverage(fileSec: unknown, wallSec: unknown): number | null {
  if (!finite(fileSec) || !finite(wallSec) || wallSec <= 0) return null;
  return round(fileSec / wallSec, 4);
}

export function isTruncated(cover: number | null): boolean {
  return cover !== null && cover < TRUNCATED_BELOW;
}

/** Wall clock less file duration, to 2 decimals; null without a coverage. */
export function missingSec(fileSec: unknown, wallSec: unknown): number | null {
  if (coverage(fileSec, wallSec) === null) return null;
  return round((wallSec as number) - (fileSec as number), 2);
}

export function worthDescribing(...seconds: unknown[]): boolean {
  return seconds.some((s) => finite(s) && s >= WORTH_SEC);
}

/** The largest of the candidates, to one decimal. */
function lostFigure(...candidates: unknown[]): number {
  return round(Math.max(0, ...candidates.filter(finite)), 1);
}

export function resumeWording(totalSec: unknown, worstSec: unknown): string {
  const total = positive(totalSec);
  const worst = positive(worstSec);
  if (total === 0 && worst === 0) return "";
  if (total <= worst) return `worst resume ${round(worst, 1)}s`;
  return `resumes cost ${round(total, 1)}s, worst ${round(worst, 1)}s`;
}

function restartsWording(attempts: unknown, recovered: unknown): string {
  const n = positive(attempts);
  return n > 0 ? `${counted(n, "restart")}, ${positive(recovered)} recovered` : "";
}

function cannotStartWording(sec: unknown): string {
  return positive(sec) > 0 ? `waited out ${round(positive(sec), 1)}s of «cannot start»` : "";
}

function routeWording(route: unknown): string {
  return typeof route === "string" && route.trim() !== "" ? `route ${route}` : "";
}

function parts(...all: string[]): string[] {
  return all.filter((p) => p !== "");
}

/** Every measurement of a summary (its own fields and its client's) under snake_case names. */
function measurements(summary: Json): Properties {
  const out: Properties = {};
  const take = (from: Json) => {
    for (const [key, value] of Object.entries(from)) {
      if (key === "client" || key === "audio") continue;
      if (finite(value) || typeof value === "boolean" || (typeof value === "string" && value !== "")) out[snakeCase(key)] = value;
    }
  };
  if (isObject(summary.client)) take(summary.client);
  take(summary);
  return out;
}

// ---- the descriptions ----

/** What a stopped recording lost, or null when nothing worth saying went missing. */
export function describeLoss(summary: unknown, recordingId: string): Description | null {
  const s = isObject(summary) ? summary : {};
  const file = num(field(s, "fileDurationSec"));
  const wall = num(field(s, "wallClockSec"));
  const cover = coverage(file, wall);
  const missing = missingSec(file, wall);
  const lost = num(field(s, "lostSec"));
  const lagMax = num(field(s, "resumeLagMaxSec"));
  const lagTotal = num(field(s, "resumeLagTotalSec"));
  if (!worthDescribing(missing, lost, lagMax, lagTotal)) return null;

  const paused = positive(field(s, "pausedSec"));
  const ticks = num(field(s, "watchdogTicks"));
  const onMac = field(s, "isMac");
  let notRunning = "";
  if (typeof onMac === "boolean" && wall !== null && ticks !== null && wall + paused - ticks >= 60) {
    notRunning = `the app did not run for ${round(wall + paused - ticks, 1)}s${onMac ? " on a Mac" : ""}`;
  }
  const slept = positive(field(s, "sleptSec"));
  const sleeps = positive(field(s, "sleeps"));
  const sleptText = slept > 0 ? `the computer slept ${round(slept, 1)}s${sleeps > 1 ? ` in ${sleeps} sleeps` : ""}, not counted as lost` : "";
  const interruptions = positive(field(s, "interruptions"));
  const calls = positive(field(s, "callsSeen"));
  const callSec = num(field(s, "callLostSec"));
  const switches = positive(field(s, "switches"));
  const switchSec = positive(field(s, "switchLostSec"));
  const changes = positive(field(s, "deviceChanges"));
  const gap = positive(field(s, "longestGapSec"));
  const mic = num(field(s, "micSec"));
  const sys = num(field(s, "sysSec"));
  const halvesShort = mic !== null && sys !== null && file !== null && (file - mic >= WORTH_SEC || file - sys >= WORTH_SEC);
  const micLate = positive(field(s, "micLateSec"));
  const sysLate = positive(field(s, "sysLateSec"));
  const ticksText = ticks !== null && ticks > 0 && notRunning !== "" ? counted(ticks, "watchdog tick") : "";

  const said = parts(
    notRunning,
    sleptText,
    interruptions > 0 ? counted(interruptions, "interruption") : "",
    calls > 0 && callSec !== null ? `${counted(calls, "call")} cost ${round(callSec, 1)}s` : "",
    resumeWording(lagTotal, lagMax),
    restartsWording(field(s, "restartAttempts"), field(s, "restartsRecovered")),
    ticksText,
    gap > 0 ? `worst gap ${round(gap, 1)}s` : "",
    switches > 0 ? `${counted(switches, "device switch", "es")}${switchSec > 0 ? `, ${round(switchSec, 1)}s of them` : ""}` : "",
    changes > 0 ? counted(changes, "device change") : "",
    halvesShort ? `mic ${round(mic!, 1)}s / system ${round(sys!, 1)}s` : "",
    micLate > 0 ? `mic heard but not written ${round(micLate, 1)}s` : "",
    sysLate > 0 ? `system heard but not written ${round(sysLate, 1)}s` : "",
    routeWording(field(s, "route")),
    cannotStartWording(field(s, "cannotStartTailSec")),
  );
  let why = `lost ${lostFigure(missing, lost, lagMax, lagTotal)}s`;
  if (wall !== null) why += ` of a ${Math.round(wall)}s meeting`;
  if (cover !== null) why += ` — ${Math.round(cover * 100)}% written`;
  if (said.length > 0) why += ` — ${said.join(", ")}`;
  return { why, props: { ...measurements(s), recording_id: recordingId, missing_sec: missing } };
}

/** A capture that stopped delivering (or switched devices), with what was heard then. */
export function describeStall(summary: unknown): Description | null {
  const s = isObject(summary) ? summary : {};
  const heard = field(s, "stallHeard");
  if (typeof heard !== "string" || heard === "") return null;
  const stalls = positive(field(s, "stalls"));
  const switches = positive(field(s, "switches"));
  const said = parts(stalls > 0 ? `capture stopped ${stalls}×` : "", switches > 0 ? counted(switches, "device switch", "es") : "");
  if (said.length === 0) return null;
  return { why: `${said.join(", ")} — ${heard}`, props: { stalls, switches, stall_heard: heard } };
}

/** One half of the capture died mid-meeting. */
export function describeHalfDied(summary: unknown): Description | null {
  const s = isObject(summary) ? summary : {};
  const died = positive(field(s, "halvesDied"));
  if (died === 0) return null;
  return {
    why: `one side of the call stopped ${died}× mid-meeting`,
    props: { halves_died: died, halves_back: positive(field(s, "halvesBack")) },
  };
}

/** What a recording found on disk lost, from its journal; `now` in milliseconds. */
export function describeFoundLoss(journal: unknown, name: string, now: number): Description | null {
  if (!isObject(journal)) return null;
  const j = journal;
  const elapsed = num(j.elapsedSec);
  const written = num(j.writtenSec);
  const lost = num(j.lostSec);
  const lagMax = num(j.resumeLagMaxSec);
  const lagTotal = num(j.resumeLagTotalSec);
  const outOfTime = finite(j.outOfTimeAt) && j.outOfTimeAt > 0;
  const missing = missingSec(written, elapsed);
  if (!outOfTime && !worthDescribing(missing, lost, lagMax, lagTotal)) return null;
  const figure = lostFigure(lost, lagMax, lagTotal);
  const calls = positive(j.callsSeen);
  const interruptions = positive(j.interruptions);
  const said = parts(
    "adopted off the disk, from the journal",
    outOfTime ? "slept mid-freeze" : "",
    interruptions > 0 ? counted(interruptions, "interruption") : "",
    calls > 0 ? counted(calls, "call") : "",
    resumeWording(lagTotal, lagMax),
    restartsWording(j.restartAttempts, j.restartsRecovered),
    routeWording(j.route),
    cannotStartWording(j.cannotStartTailSec),
  );
  let why = `lost ${figure}s${outOfTime ? "+" : ""}`;
  if (elapsed !== null) why += ` of a meeting ${Math.round(elapsed)}s in`;
  why += ` — ${said.join(", ")}`;
  const props: Properties = { recording: name, lost_sec: figure, missing_sec: missing };
  if (outOfTime) {
    const lastWrite = finite(j.at) ? j.at : now;
    props.lost_until_opened_sec = round(figure + Math.max(0, now - lastWrite) / 1000, 1);
  }
  return { why, props };
}

/** What a wrist recorder's recording lost. */
export function describeWatchLoss(summary: unknown): Description | null {
  const s = isObject(summary) ? summary : {};
  const file = num(s.fileDurationSec);
  const wall = num(s.wallClockSec);
  const cover = coverage(file, wall);
  const missing = missingSec(file, wall);
  const lost = num(s.lostSec);
  if (!worthDescribing(missing, lost)) return null;
  const interruptions = positive(s.interruptions);
  const stalls = positive(s.stalls);
  const said = parts(
    s.adopted === true ? "adopted from disk, nothing was measured" : "",
    interruptions > 0 ? counted(interruptions, "interruption") : "",
    stalls > 0 ? counted(stalls, "stall") : "",
    restartsWording(s.restartAttempts, s.restartsRecovered),
    s.deadAtStop === true ? "the recorder was dead at stop" : "",
    s.cleanStop === false ? "no clean stop" : "",
    typeof s.model === "string" ? s.model : "",
  );
  let why = `the watch lost ${lostFigure(missing, lost)}s`;
  if (wall !== null) why += ` of a ${Math.round(wall)}s recording`;
  if (cover !== null) why += ` — ${Math.round(cover * 100)}% written`;
  if (said.length > 0) why += ` — ${said.join(", ")}`;
  return { why, props: { missing_sec: missing, lost_sec: lost } };
}

// ---- the "recording_stopped" properties ----

export const ROUTE_KINDS = [
  "builtin", "speaker", "receiver", "wired", "headphones", "headset", "bluetooth", "usb", "hdmi", "airplay", "carplay", "virtual",
] as const;

/** Each comma-separated kind kept when known, else "other"; duplicates removed. */
export function normaliseRoute(route: unknown): string | null {
  if (typeof route !== "string" || route.trim() === "") return null;
  const kinds: string[] = [];
  for (const part of route.split(",")) {
    const kind = part.trim().toLowerCase();
    if (kind === "") continue;
    const known = (ROUTE_KINDS as readonly string[]).includes(kind) ? kind : "other";
    if (!kinds.includes(known)) kinds.push(known);
  }
  return kinds.length > 0 ? kinds.join(",") : null;
}

const RENAMED: Record<string, string> = {
  reuses: "session_reused",
  reuseFailures: "session_reuse_failed",
  os: "os_version",
  microphone: "mic_captured",
  system: "system_captured",
  stored: "store_held",
};

/** Measurements that are flags: anything but a boolean there is no answer. */
const FLAGS = new Set(["microphone", "system", "sysHeard", "stored", "isMac", "stallPlaying"]);

function typed(key: string, value: unknown): string | number | boolean | null {
  if (key === "route") return normaliseRoute(value);
  if (FLAGS.has(key)) return typeof value === "boolean" ? value : null;
  if (/battery|Pct$/i.test(key)) return finite(value) && value >= 0 && value <= 100 ? round(value, 1) : null;
  if (/clock/i.test(key) && /(min|max)/i.test(key)) return finite(value) ? round(value, 2) : null;
  if (finite(value)) return value;
  if (typeof value === "string") return value !== "" ? value : null;
  if (typeof value === "boolean") return value;
  return null;
}

export interface StopExtra {
  stoppedBy?: string | null;
  row?: string | null;
  notesChars?: number | null;
  noteLinesTimed?: number | null;
  leftScreen?: number | null;
  offScreenSec?: number | null;
}

/** The properties of "recording_stopped", typed: nothing but finite numbers, non-empty texts and booleans. */
export function recordingShape(summary: unknown, extra: StopExtra = {}): Properties {
  const s = isObject(summary) ? summary : {};
  const file = num(s.fileDurationSec);
  const wall = num(s.wallClockSec);
  const cover = coverage(file, wall);
  const out: Properties = {};
  const client = isObject(s.client) ? s.client : {};
  for (const [key, value] of Object.entries(client)) {
    if (Array.isArray(value) || isObject(value)) continue;
    out[RENAMED[key] ?? snakeCase(key)] = typed(key, value);
  }
  const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
  Object.assign(out, {
    wall_clock_sec: wall === null ? null : Math.round(wall),
    file_duration_sec: file === null ? null : Math.round(file),
    coverage: cover,
    truncated: isTruncated(cover),
    interruptions: num(s.interruptions),
    stopped_by: text(extra.stoppedBy),
    row: text(extra.row),
    pauses: num(s.pauses),
    paused_sec: finite(s.pausedSec) ? Math.round(s.pausedSec) : null,
    lost_sec: finite(s.lostSec) ? round(s.lostSec, 1) : null,
    notes_chars: num(extra.notesChars),
    note_lines_timed: num(extra.noteLinesTimed),
    left_screen: num(extra.leftScreen),
    off_screen_sec: finite(extra.offScreenSec) ? Math.round(extra.offScreenSec) : null,
  });
  return out;
}

// ---- small decisions of the recording screen ----

export interface CutOffState {
  meetingId?: unknown;
  writtenSec?: unknown;
  [field: string]: unknown;
}

/** The recording cut off at the last exit to continue: one with a meeting id, audio written, and unclaimed. */
export function cutOffToContinue<T extends CutOffState>(state: T | null | undefined, isClaimed: (meetingId: string) => boolean): T | null {
  if (!state || typeof state.meetingId !== "string" || state.meetingId === "") return null;
  if (!finite(state.writtenSec) || state.writtenSec <= 0) return null;
  return isClaimed(state.meetingId) ? null : state;
}

export function recordingRowState(
  confirmedId: string | null | undefined,
  mintedId: string | null | undefined,
  failed: boolean,
  adopted: boolean,
): { id: string | null; row: "ready" | "adopted" | "failed" | "pending" } {
  const id = confirmedId || mintedId || null;
  const row = confirmedId ? "ready" : adopted ? "adopted" : failed ? "failed" : "pending";
  return { id, row };
}

/** Whether a discarded recording's audio may go: only a known duration under the threshold. */
export function discardDropsAudio(_reason: string, fileSec: unknown, thresholdSec: number): boolean {
  return finite(fileSec) && fileSec < thresholdSec;
}

/** Whether a recording that never really started may be dropped without queueing it. */
export function mayDropUnstarted(_reason: string, fileSec: unknown, how: { sweeps: boolean; captureStarted: boolean }): boolean {
  if (!how.sweeps || !how.captureStarted) return true;
  return finite(fileSec);
}
