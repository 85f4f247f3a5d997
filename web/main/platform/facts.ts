// The shapes the back end's capture answers take on their way to the page: the recording facts
// a stop hands to the upload queue, the normalised day status of all-day listening, the
// recordings found on disk, and the file types the two file pickers fall back on.

type Json = Record<string, unknown>;

export const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const text = (value: unknown): value is string => typeof value === "string";

/** One decimal, as the server's measurements keep them; what is not a number stays as it came. */
function tenth(value: unknown): unknown {
  return finite(value) ? Math.round(value * 10) / 10 : value;
}

// A count of 0 is as empty as a missing text: nothing was lost, there is nothing to say.
function empty(value: unknown): boolean {
  return !value || (Array.isArray(value) && value.length === 0);
}

/** What `client` of the recording facts carries, in the order the server reads it. */
const CLIENT_KEYS = [
  "build", "ua", "source", "microphone", "system", "micBuffers", "sysBuffers",
  "micMeanDb", "micPeakDb", "sysMeanDb", "sysPeakDb", "bytes", "stalls", "restartsRecovered",
  "longestGapSec", "gaps", "gapsAt", "micSec", "sysSec", "micLost", "sysLost", "micLateSec",
  "sysLateSec", "reanchors", "micRate", "positionsCounted", "clocksRefused", "deviceChanges",
  "switches", "switchLostSec", "lastRestartError", "halvesDied", "halvesBack", "sleptSec",
  "sleeps", "stallHeard", "stallPlaying", "backWorstSec", "slowestSoundSec", "micDownSec",
  "sysDownSec", "micReopenSec", "sysReopenSec", "halfBack", "micSpeechDb", "micFloorDb",
  "micSpeechSec", "sysHeard", "micSoundSec", "sysSoundSec", "sysPath", "os", "outputs",
] as const;

const ROUNDED = new Set([
  "micMeanDb", "micPeakDb", "sysMeanDb", "sysPeakDb", "micSpeechDb", "micFloorDb",
  "longestGapSec", "micSec", "sysSec", "micLateSec", "sysLateSec", "switchLostSec", "sleptSec",
]);
const ZERO_WHEN_MISSING = new Set(["micLateSec", "sysLateSec", "reanchors", "micRate", "positionsCounted", "clocksRefused"]);
const NULL_WHEN_MISSING = new Set(["micDownSec", "sysDownSec", "micReopenSec", "sysReopenSec"]);
const LEFT_OUT_WHEN_EMPTY = new Set(["micLost", "sysLost", "sysPath", "os", "outputs"]);

export interface RecordingFacts {
  audio: unknown;
  fileDurationSec: unknown;
  wallClockSec: unknown;
  pausedSec: unknown;
  pauses: unknown;
  sleptSec: unknown;
  lostSec: unknown;
  interruptions: unknown;
  restartAttempts: unknown;
  mime: unknown;
  client: Json;
}

function gapPairs(value: unknown): unknown[] {
  if (!Array.isArray(value)) return [];
  return value.map((pair) => (Array.isArray(pair) ? pair.map(tenth) : pair));
}

/** The recording facts of a stop, from the back end's recording summary. */
export function recordingFacts(summary: unknown, build: string, ua: string): RecordingFacts {
  const s = isObject(summary) ? summary : {};
  const client: Json = {};
  for (const key of CLIENT_KEYS) {
    let value: unknown = key === "build" ? build : key === "ua" ? ua : s[key];
    if (key === "gapsAt") value = gapPairs(value);
    else if (value === undefined || value === null) {
      if (ZERO_WHEN_MISSING.has(key)) value = 0;
      else if (NULL_WHEN_MISSING.has(key)) value = null;
      else if (key === "halfBack") value = "";
    }
    if (ROUNDED.has(key)) value = tenth(value);
    if (LEFT_OUT_WHEN_EMPTY.has(key) && empty(value)) continue;
    if (value !== undefined) client[key] = value;
  }
  return {
    audio: s.path,
    fileDurationSec: s.fileDurationSec,
    wallClockSec: s.wallClockSec,
    pausedSec: s.pausedSec,
    pauses: s.pauses,
    sleptSec: tenth(s.sleptSec),
    lostSec: s.lostSec,
    interruptions: s.stalls,
    restartAttempts: s.restarts,
    mime: s.mime,
    client,
  };
}

// ---- all-day listening ----

const END_REASONS = new Set(["person", "killed", "limit"]);
const LOG_KINDS = new Set(["switch", "outage", "fault"]);
const ZERO_COUNTS = [
  "keptSec", "silentSec", "keptPieces", "silentPieces", "meetingsClosed", "interruptions", "restarts", "holeSec",
] as const;
const SWITCH_KEYS = [
  "count", "unmeasured", "lostSec", "worstLostSec", "overlapSec", "inSpeech", "lostInSpeechSec", "worstLostInSpeechSec",
] as const;
const BATTERY_KEYS = ["drainPct", "drainSec", "chargingSec"] as const;

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(text) : [];
}

function copyWhen(into: Json, from: Json, keys: readonly string[], keep: (value: unknown) => boolean): void {
  for (const key of keys) if (keep(from[key])) into[key] = from[key];
}

function allFinite(value: unknown, keys: readonly string[]): Json | undefined {
  if (!isObject(value) || !keys.every((k) => finite(value[k]))) return undefined;
  return Object.fromEntries(keys.map((k) => [k, value[k]]));
}

function closedMeeting(value: unknown): Json | null {
  if (!isObject(value)) return null;
  const m = value;
  if (!text(m.id) || !text(m.path) || !finite(m.startedAt) || !finite(m.fileDurationSec) || !finite(m.wallClockSec)) {
    return null;
  }
  const out: Json = {
    id: m.id,
    path: m.path,
    startedAt: m.startedAt,
    fileDurationSec: m.fileDurationSec,
    wallClockSec: m.wallClockSec,
    pieces: finite(m.pieces) ? m.pieces : 0,
  };
  if (finite(m.rate)) out.rate = m.rate;
  if (text(m.closedBy)) out.closedBy = m.closedBy;
  if (text(m.route) && m.route !== "") out.route = m.route;
  if (finite(m.closedAt)) out.closedAt = m.closedAt;
  if (Array.isArray(m.spans)) {
    out.spans = m.spans.filter((p) => Array.isArray(p) && finite(p[0]) && finite(p[1])).map((p: unknown[]) => [p[0], p[1]]);
  }
  return out;
}

function logEntry(value: unknown): Json | null {
  if (!isObject(value) || !finite(value.seq) || !finite(value.at) || !text(value.kind) || !LOG_KINDS.has(value.kind)) {
    return null;
  }
  const out: Json = { seq: value.seq, at: value.at, kind: value.kind };
  copyWhen(out, value, ["sec", "shortSec", "lateSec"], finite);
  copyWhen(out, value, ["speech", "measured"], (v) => typeof v === "boolean");
  copyWhen(out, value, ["cause", "back", "text"], text);
  return out;
}

/** The day status as the all-day screen reads it; whatever the back end left out is filled in. */
export function dayStatus(answer: unknown): Json {
  const a = isObject(answer) ? answer : {};
  const out: Json = { running: a.running === true };
  if (a.stopping === true) out.stopping = true;
  copyWhen(out, a, ["startedAt", "stoppedAt"], finite);
  if (text(a.endedBy) && END_REASONS.has(a.endedBy)) out.endedBy = a.endedBy;
  for (const key of ZERO_COUNTS) out[key] = finite(a[key]) ? a[key] : 0;
  out.faults = texts(a.faults);
  copyWhen(out, a, ["batteryStartPct", "batteryPct"], finite);
  if (isObject(a.open) && text(a.open.id) && finite(a.open.startedAt)) {
    out.open = { id: a.open.id, startedAt: a.open.startedAt, pieces: finite(a.open.pieces) ? a.open.pieces : 0 };
  }
  out.closed = Array.isArray(a.closed) ? a.closed.map(closedMeeting).filter((m) => m !== null) : [];
  const switches = allFinite(a.switches, SWITCH_KEYS);
  if (switches) out.switches = switches;
  const battery = allFinite(a.battery, BATTERY_KEYS);
  if (battery) out.battery = battery;
  out.log = Array.isArray(a.log) ? a.log.map(logEntry).filter((e) => e !== null) : [];
  if (finite(a.logSeq)) out.logSeq = a.logSeq;
  copyWhen(out, a, ["logId", "processId"], text);
  if (Array.isArray(a.unjournaled)) out.unjournaled = texts(a.unjournaled);
  if (finite(a.unjournaledCount)) out.unjournaledCount = a.unjournaledCount;
  return out;
}

/** The cheap all-day sample the screen polls. */
export function dayLive(answer: unknown): Json {
  const a = isObject(answer) ? answer : {};
  const out: Json = {
    running: a.running === true,
    level: finite(a.level) ? Math.min(1, Math.max(0, a.level)) : 0,
    writtenSec: finite(a.writtenSec) ? Math.max(0, a.writtenSec) : 0,
  };
  if (finite(a.startedAt)) out.startedAt = a.startedAt;
  out.interrupted = a.interrupted === true;
  return out;
}

/** Recordings found on disk: only those with a duration, the unsealed ones marked unfinished. */
export function orphans(answer: unknown): Json {
  const a = isObject(answer) ? answer : {};
  const files = (Array.isArray(a.files) ? a.files : [])
    .filter((f): f is Json => isObject(f) && finite(f.durationSec) && f.durationSec > 0)
    .map((f) => {
      const file: Json = {
        path: f.path,
        name: f.name,
        bytes: f.bytes,
        modifiedAt: f.modifiedAt,
        durationSec: f.durationSec,
        mime: "audio/ogg",
      };
      if (f.sealed !== true) file.unfinished = true;
      return file;
    });
  const out: Json = { files, inventory: a.inventory };
  if (finite(a.retryInMs) && a.retryInMs !== 0) out.retryInMs = a.retryInMs;
  return out;
}

// ---- file types ----

const AUDIO_TYPES: Record<string, string> = {
  m4a: "audio/mp4", mp4: "audio/mp4", aac: "audio/aac", mp3: "audio/mpeg", wav: "audio/wav",
  flac: "audio/flac", ogg: "audio/ogg", opus: "audio/ogg", webm: "audio/webm",
};

const ATTACHMENT_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp",
  heic: "image/heic", heif: "image/heif", bmp: "image/bmp", tif: "image/tiff", tiff: "image/tiff",
  svg: "image/svg+xml", pdf: "application/pdf", txt: "text/plain", md: "text/markdown", csv: "text/csv",
  rtf: "application/rtf", html: "text/html", json: "application/json", doc: "application/msword",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  xls: "application/vnd.ms-excel",
  xlsx: "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
  ppt: "application/vnd.ms-powerpoint",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  odt: "application/vnd.oasis.opendocument.text", ods: "application/vnd.oasis.opendocument.spreadsheet",
  odp: "application/vnd.oasis.opendocument.presentation", key: "application/vnd.apple.keynote",
  pages: "application/vnd.apple.pages", numbers: "application/vnd.apple.numbers", zip: "application/zip",
  mp3: "audio/mpeg", m4a: "audio/mp4", wav: "audio/wav", mp4: "video/mp4", mov: "video/quicktime",
};

/** The lower-cased text after a file name's last dot; none when that dot begins the name. */
export function extensionOf(name: string): string | null {
  const base = name.split(/[\\/]/).pop() ?? "";
  const dot = base.lastIndexOf(".");
  if (dot <= 0) return null;
  return base.slice(dot + 1).toLowerCase();
}

const typeIn = (table: Record<string, string>, name: string): string | null => {
  const ext = extensionOf(name);
  return ext !== null && Object.hasOwn(table, ext) ? table[ext]! : null;
};

export const audioType = (name: string): string | null => typeIn(AUDIO_TYPES, name);
export const attachmentType = (name: string): string => typeIn(ATTACHMENT_TYPES, name) ?? "application/octet-stream";
