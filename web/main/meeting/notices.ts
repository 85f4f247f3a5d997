// What the meeting screen says about an incomplete recording: the cut-short box (a rebuilt
// fragment, a recording shorter than the meeting, short gaps), the note that the audio was
// removed by a keep-the-audio setting, and the line shown while the summary is rewritten, with
// the pace the screen polls at meanwhile.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { clock } from "../../trigger-key/times";
import { coverage } from "../shared/state-words";

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Below this share of the meeting's clock the recording counts as short. */
export const SHORT_BELOW = 0.98;
/** Gaps of at least this many seconds are named one by one in a short recording's box. */
export const LONG_GAP_SEC = 10;
const GAP_TIMES_SHOWN = 5;
const LONG_GAPS_SHOWN = 3;

/** The meeting fields the notices read. */
export interface NoticeMeeting {
  durationSec?: unknown;
  wallClockSec?: unknown;
  announced?: unknown;
  fragment?: unknown;
  gaps?: unknown;
  audioRemoved?: unknown;
  rewriting?: unknown;
}

/** The coverage ratio, and whether the recording is short by it. */
export function shortness(meeting: NoticeMeeting): { ratio: number | null; short: boolean } {
  const ratio = coverage(meeting);
  return { ratio, short: ratio !== null && ratio < SHORT_BELOW && meeting.announced !== true };
}

/** A gap's length: "{n} s" below a minute (at least 1), else its duration text. */
export function gapLength(seconds: number): string {
  if (seconds < 60) return interpolate(t("gapSec"), { n: String(Math.max(1, Math.round(seconds))) });
  return clock(seconds);
}

/** "a, b and c": items joined by ", ", the last after the word for "and". */
export function listWithAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} ${t("gapsAnd")} ${items[items.length - 1]}`;
}

interface Gap {
  atSec: number;
  sec: number;
}

function gapList(gaps: Json): Gap[] {
  if (!Array.isArray(gaps.at)) return [];
  return gaps.at.filter((g): g is Gap => isObject(g) && finite(g.atSec) && finite(g.sec));
}

function box(titleKey: StringKey, lines: string[]): HTMLElement {
  const node = el("div", "notice-box cut-notice");
  node.setAttribute("role", "note");
  node.append(el("div", "notice-title", t(titleKey)));
  for (const line of lines) if (line !== "") node.append(el("p", "notice-line", line));
  return node;
}

function fragmentLines(meeting: NoticeMeeting): string[] {
  const lines: string[] = [];
  if (finite(meeting.durationSec) && meeting.durationSec > 0) lines.push(`${clock(meeting.durationSec)}${t("inTheFile")}`);
  const kind = meeting.fragment;
  lines.push(t(kind === "repaired" ? "fragmentRepaired" : kind === "assembled" ? "fragmentAssembled" : "fragmentUnstitched"));
  return lines;
}

function briefGapLines(meeting: NoticeMeeting, gaps: Json): string[] {
  const wall = finite(meeting.wallClockSec) ? meeting.wallClockSec : 0;
  const file = finite(meeting.durationSec) ? meeting.durationSec : 0;
  const longest = gapLength(finite(gaps.longestSec) ? gaps.longestSec : 0);
  const count = finite(gaps.count) ? gaps.count : gapList(gaps).length;
  const lines = [
    count === 1
      ? interpolate(t("gapsOne"), { longest })
      : interpolate(t("gapsCount"), { n: String(count), total: clock(Math.max(0, Math.round(wall - file))), longest }),
  ];
  const times = gapList(gaps).map((g) => clock(g.atSec));
  if (times.length > 0) {
    const items = times.slice(0, GAP_TIMES_SHOWN);
    if (times.length > GAP_TIMES_SHOWN) items.push(interpolate(t("gapsMore"), { n: String(times.length - GAP_TIMES_SHOWN) }));
    lines.push(interpolate(t("gapsWhere"), { list: listWithAnd(items) }));
  }
  lines.push(t("gapsRest"));
  return lines;
}

function shortLines(meeting: NoticeMeeting, ratio: number): string[] {
  const file = finite(meeting.durationSec) ? meeting.durationSec : 0;
  const wall = finite(meeting.wallClockSec) ? meeting.wallClockSec : 0;
  const lines = [`${clock(file)} ${t("ofExpected")} ${clock(wall)} — ${Math.round(ratio * 100)}%`];
  if (!isObject(meeting.gaps)) {
    lines.push(t("truncatedHint"));
    return lines;
  }
  const long = gapList(meeting.gaps).filter((g) => g.sec >= LONG_GAP_SEC).slice(0, LONG_GAPS_SHOWN);
  if (long.length === 0) lines.push(t("truncatedHintComputer"));
  else {
    const said = long.map((g) => interpolate(t("gapStopped"), { at: clock(g.atSec), len: gapLength(g.sec) }));
    lines.push([...said, t("gapStoppedRest")].join(" "));
  }
  return lines;
}

/** The box that explains an incomplete recording, or null when the recording is whole. */
export function recordingNotice(meeting: NoticeMeeting): HTMLElement | null {
  if (typeof meeting.fragment === "string" && meeting.fragment !== "") return box("truncated", fragmentLines(meeting));
  const { ratio, short } = shortness(meeting);
  if (ratio === null || !short) return null;
  if (isObject(meeting.gaps) && meeting.gaps.brief === true) return box("gapsTitle", briefGapLines(meeting, meeting.gaps));
  return box("truncated", shortLines(meeting, ratio));
}

/** The note that a keep-the-audio setting removed the recording, or null. */
export function audioRemovedNote(meeting: NoticeMeeting): HTMLElement | null {
  const removed = meeting.audioRemoved;
  if (!isObject(removed)) return null;
  let text: string;
  if (!finite(removed.days)) text = t("akRemovedBare");
  else text = interpolate(t(removed.by === "company" ? "akRemovedCompany" : "akRemovedMine"), { n: String(removed.days) });
  return el("p", "notice-line audio-removed", text);
}

// ---- rewriting the summary ----

export const REWRITE_FAST_MS = 5_000;
export const REWRITE_SLOW_MS = 30_000;
/** A rewrite younger than this is polled at the fast pace. */
export const REWRITE_YOUNG_MS = 180_000;

export interface Rewrite {
  since: number | null;
  why: string | null;
}

/** The rewrite under way, or null when the summary is not being rewritten. */
export function rewriteOf(meeting: NoticeMeeting): Rewrite | null {
  const r = meeting.rewriting;
  if (!isObject(r)) return null;
  return { since: finite(r.since) ? r.since : null, why: typeof r.why === "string" ? r.why : null };
}

/** How soon the screen looks again while a rewrite runs: fast while it is young, slow after. */
export function rewritingPace(meeting: NoticeMeeting, now: number): number {
  const rewrite = rewriteOf(meeting);
  if (!rewrite || rewrite.since === null) return REWRITE_SLOW_MS;
  return now - rewrite.since < REWRITE_YOUNG_MS ? REWRITE_FAST_MS : REWRITE_SLOW_MS;
}

/**
 * The status line with its three moving dots, or null when no rewrite runs. The moving dots are
 * the line's one ellipsis: the text's own "…" would stand beside them as six dots.
 */
export function rewritingLine(meeting: NoticeMeeting): HTMLElement | null {
  const rewrite = rewriteOf(meeting);
  if (!rewrite) return null;
  const line = el("div", "rewriting-line");
  line.setAttribute("role", "status");
  const words = t(rewrite.why === "name" ? "summaryRewritingName" : "summaryRewriting");
  line.append(el("span", "", words.replace(/\s*(?:…|\.\.\.)\s*$/u, "")));
  const dots = line.appendChild(el("span", "working-dots"));
  dots.setAttribute("aria-hidden", "true");
  for (let i = 0; i < 3; i++) dots.append(el("span", "dot", "."));
  return line;
}

/**
 * The screen's watch over rewrites: the first showing of each rewrite is counted, and a meeting
 * whose shown rewrite is gone counts as landed.
 */
export class RewriteWatch {
  private readonly shownSince = new Set<number | null>();
  private firstShownAt: number | null = null;
  private shownRewrite: Rewrite | null = null;

  constructor(
    private readonly now: () => number,
    private readonly track: (event: string, properties: Record<string, unknown>) => void,
  ) {}

  /** The line for the meeting, counting the first showing of its rewrite. */
  line(meeting: NoticeMeeting): HTMLElement | null {
    const node = rewritingLine(meeting);
    const rewrite = rewriteOf(meeting);
    if (node && rewrite) this.shown(rewrite);
    return node;
  }

  private shown(rewrite: Rewrite): void {
    if (this.shownSince.has(rewrite.since)) return;
    this.shownSince.add(rewrite.since);
    const now = this.now();
    if (this.firstShownAt === null) this.firstShownAt = now;
    this.shownRewrite = rewrite;
    this.track("summary_rewrite_shown", {
      why: rewrite.why,
      booked_sec_ago: rewrite.since === null ? null : Math.max(0, Math.round((now - rewrite.since) / 1000)),
    });
  }

  /** A newer meeting arrived: when its shown rewrite is over, the landing is counted once. */
  landed(meeting: NoticeMeeting, onSummary: boolean): void {
    if (!this.shownRewrite || rewriteOf(meeting)) return;
    const now = this.now();
    const since = this.shownRewrite.since;
    this.track("summary_rewrite_landed", {
      waited_sec: Math.round((now - (this.firstShownAt ?? now)) / 1000),
      booked_sec: since === null ? null : Math.max(0, Math.round((now - since) / 1000)),
      on_summary: onSummary,
    });
    this.shownRewrite = null;
    this.firstShownAt = null;
  }
}
