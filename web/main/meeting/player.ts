// The transcript player: the meeting's recording with its controls, and the transcript as timed
// paragraphs whose words light up as the audio plays. Any word, time or paragraph seeks there.
// A press on play that never starts playback is reported once, and so is each address that
// cannot be played.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { skipGlyph } from "../../trigger-key/elements";
import { speakerName, turns } from "../../trigger-key/markup";
import { clock } from "../../trigger-key/times";
import type { Timers } from "../shared/timers";
import type { Speaker } from "../team/speakers";

type Json = Record<string, unknown>;
type Properties = Record<string, unknown>;

export const SKIP_SEC = 15;
export const DEAD_PRESS_MS = 10_000;
/** How many audio addresses the page remembers having reported. */
export const REPORTED_ADDRESSES = 50;
export const SESSION_ASKED = "asked, no answer yet";

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const oneDecimal = (v: number): number | null => (Number.isFinite(v) ? Math.round(v * 10) / 10 : null);

// ---- the transcript's words ----

export interface Word {
  t: string;
  s: number;
}

export interface Segment {
  i: number;
  speaker: string;
  start: number;
  words: Word[];
}

/** The segments answer read strictly: malformed segments and words are left out. */
/**
 * The length the player shows: the media's own while it holds. A browser guesses a length for an
 * answer that gave none, and a guess the playing position has passed is no length: then the
 * meeting's known length, or the position itself when that was passed too.
 */
export function trustedLength(media: number, position: number, known: number): number {
  const at = Number.isFinite(position) && position > 0 ? position : 0;
  if (Number.isFinite(media) && media > 0 && media >= at) return media;
  return Number.isFinite(known) && known >= at && known > 0 ? known : at;
}

export function readSegments(answer: unknown): { segments: Segment[]; speakers: Speaker[] | null } {
  const a = isObject(answer) ? answer : {};
  const segments: Segment[] = [];
  for (const [n, raw] of (Array.isArray(a.segments) ? a.segments : []).entries()) {
    if (!isObject(raw)) continue;
    const words = (Array.isArray(raw.words) ? raw.words : [])
      .filter((w): w is Json => isObject(w) && typeof w.t === "string" && finite(w.s))
      .map((w) => ({ t: w.t as string, s: w.s as number }));
    const start = finite(raw.start) ? raw.start : (words[0]?.s ?? 0);
    segments.push({ i: finite(raw.i) ? raw.i : n, speaker: typeof raw.speaker === "string" ? raw.speaker : "", start, words });
  }
  return { segments, speakers: Array.isArray(a.speakers) ? readSpeakers(a.speakers) : null };
}

/** A speakers list as the server sends it: entries without a text label are left out. */
export function readSpeakers(value: unknown): Speaker[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Json => isObject(s) && typeof s.label === "string")
    .map((s) => ({
      label: s.label as string,
      name: typeof s.name === "string" ? s.name : "",
      ...(typeof s.source === "string" ? { source: s.source } : {}),
      ...(s.tentative === true ? { tentative: true } : {}),
    }));
}

export const namesOf = (speakers: readonly Speaker[]): Record<string, string> => Object.fromEntries(speakers.map((s) => [s.label, s.name]));

/**
 * The word lit at a time: the last of the words (in order) whose start is at or before it, by
 * binary search; -1 before the first word.
 */
export function litWord(starts: readonly number[], time: number): number {
  let low = 0;
  let high = starts.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (starts[mid]! <= time) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  return found;
}

// ---- guarded play and the playback reports ----

/** What the guard reads of a media element. */
export type Playable = Pick<HTMLMediaElement, "play" | "paused" | "readyState" | "networkState" | "error">;

export type PlaybackReport = (error: unknown, kind: "dead-press" | "play" | "media", facts: Properties) => void;

export interface GuardOptions {
  timers: Pick<Timers, "setTimeout" | "clearTimeout">;
  afterMs?: number;
  /** What the platform said when playback was prepared. */
  session?: () => string;
}

/**
 * Plays the element; when the play call neither settles nor fails within the deadline, the
 * report hears of a dead press. Only the first outcome counts. Answers the cancel function.
 */
export function guardedPlay(media: Playable, report: PlaybackReport, options: GuardOptions): () => void {
  const afterMs = options.afterMs ?? DEAD_PRESS_MS;
  const session = (): string => options.session?.() ?? SESSION_ASKED;
  let done = false;
  const timer = options.timers.setTimeout(() => {
    if (done) return;
    done = true;
    report(new Error(`nothing happened in the ${Math.round(afterMs / 1000)}s after the press`), "dead-press", {
      ready_state: media.readyState,
      network_state: media.networkState,
      media_error: media.error?.code ?? null,
      still_paused: media.paused,
      audio_session: session(),
    });
  }, afterMs);
  const finish = (): void => {
    if (done) return;
    done = true;
    options.timers.clearTimeout(timer);
  };
  let started: Promise<void> | undefined;
  try {
    started = media.play();
  } catch (error) {
    started = Promise.reject(error);
  }
  Promise.resolve(started).then(finish, (error: unknown) => {
    if (done) return;
    finish();
    report(error, "play", { audio_session: session() });
  });
  return finish;
}

/** One "playback" report per audio address; the oldest of 50 remembered addresses is forgotten first. */
export class PlaybackReports {
  private readonly reported: string[] = [];

  constructor(private readonly reportFailure: (kind: string, error: unknown, properties: Properties) => void) {}

  report(address: string, kind: string, error: unknown, facts: Properties): void {
    if (this.reported.includes(address)) return;
    this.reported.push(address);
    if (this.reported.length > REPORTED_ADDRESSES) this.reported.shift();
    this.reportFailure("playback", error, { where: kind, ...facts });
  }
}

// ---- the player ----

export interface PlayerMeeting {
  id: string;
  status?: unknown;
  audioUrl?: unknown;
  durationSec?: unknown;
  transcript?: unknown;
}

export interface PlayerOptions {
  /** Told each time the transcript's paragraphs are drawn. */
  onDrawn?(transcript: HTMLElement): void;
  /** The meeting's speakers as the screen holds them now. */
  speakers(): readonly Speaker[];
  onNames?(speakers: Speaker[]): void;
  canEdit: boolean;
  /** A time to seek to (in "auto" mode) once the paragraphs are drawn. */
  startAt?: number | null;
  /** Opens the speaker-naming pop-over beside a chip. */
  nameSpeaker?(chip: HTMLElement, label: string): void;
}

export interface PlayerSurroundings {
  timers: Timers;
  segments(id: string): Promise<unknown>;
  /** The address the audio element loads. */
  audioAddress(url: string): string;
  preparePlayback(): Promise<unknown>;
  track(event: string, properties: Properties): void;
  reports: PlaybackReports;
  window: Window;
}

export type SeekMode = "press" | "auto";

export interface Player {
  node: HTMLElement;
  /** The meeting has audio to play. */
  audible: boolean;
  seek(seconds: number, mode?: SeekMode, part?: "word" | "stamp" | "block"): boolean;
  setNames(speakers: readonly Speaker[]): void;
  playing(): boolean;
  stop(): void;
}

export const audioUrlOf = (meeting: { audioUrl?: unknown }): string | null =>
  typeof meeting.audioUrl === "string" && meeting.audioUrl.trim() !== "" ? meeting.audioUrl : null;

export function player(meeting: PlayerMeeting, options: PlayerOptions, around: PlayerSurroundings): Player {
  const url = audioUrlOf(meeting);
  const address = url ? around.audioAddress(url) : null;
  const audible = address !== null;
  const node = el("div", "player");
  const audio = node.appendChild(el("audio"));
  audio.preload = "metadata";
  const bar = node.appendChild(el("div", "player-bar"));
  bar.hidden = !audible;
  const failed = node.appendChild(el("p", "bad player-failed", t("audioFailed")));
  failed.hidden = true;
  const transcript = node.appendChild(el("div", "player-text"));
  let stopped = false;
  let following = true;
  let dragging = false;
  let seekedSent = false;
  let skippedSent = false;
  let startedSent = false;
  let cancelGuard: (() => void) | null = null;
  let session = SESSION_ASKED;
  let wordNodes: HTMLElement[] = [];
  let starts: number[] = [];
  let lit = -1;
  let hasWords = false;
  const meetingDuration = finite(meeting.durationSec) ? meeting.durationSec : 0;
  const status = typeof meeting.status === "string" ? meeting.status : null;

  if (audible) {
    audio.src = address;
    around.preparePlayback().then(
      (outcome) => (session = typeof outcome === "string" && outcome !== "" ? outcome : "ready"),
      (error: unknown) => (session = error instanceof Error ? error.message : String(error)),
    );
  }

  const report: PlaybackReport = (error, kind, facts) => {
    if (stopped || !address) return;
    around.reports.report(address, kind, error, { recording: meeting.id, ...facts });
  };

  // ---- controls ----
  const control = (cls: string, label: string): HTMLButtonElement => {
    const b = bar.appendChild(el("button", `player-btn ${cls}`));
    b.type = "button";
    b.setAttribute("aria-label", label);
    b.title = label;
    return b;
  };
  const back = control("player-back", interpolate(t("skipBack"), { n: String(SKIP_SEC) }));
  back.append(skipGlyph("back", SKIP_SEC));
  const play = control("player-play", t("play"));
  const forward = control("player-forward", interpolate(t("skipForward"), { n: String(SKIP_SEC) }));
  forward.append(skipGlyph("forward", SKIP_SEC));
  const slider = bar.appendChild(el("input", "player-position"));
  slider.type = "range";
  slider.min = "0";
  slider.step = "0.1";
  slider.setAttribute("aria-label", t("position"));
  const times = bar.appendChild(el("span", "player-times"));
  const elapsed = times.appendChild(el("span", "player-elapsed", clock(0)));
  times.append(el("span", "player-sep", " / "));
  const total = times.appendChild(el("span", "player-total"));

  const mediaDuration = (): number => trustedLength(audio.duration, audio.currentTime, meetingDuration);
  const drawLength = (): void => {
    slider.max = String(mediaDuration());
    // A range without a value stands at its middle: it shows where the audio is.
    if (!dragging) slider.value = String(Number.isFinite(audio.currentTime) ? audio.currentTime : 0);
    total.textContent = clock(mediaDuration());
  };
  const drawPlay = (): void => {
    const paused = audio.paused;
    play.textContent = paused ? "▶" : "❚❚";
    play.setAttribute("aria-label", t(paused ? "play" : "pause"));
    play.title = t(paused ? "play" : "pause");
  };
  drawLength();
  drawPlay();

  const now = (): number => (Number.isFinite(audio.currentTime) ? audio.currentTime : 0);
  const showTime = (seconds: number): void => {
    elapsed.textContent = clock(seconds);
    if (!dragging) slider.value = String(seconds);
  };

  const guarded = (): void => {
    cancelGuard?.();
    cancelGuard = guardedPlay(audio, report, { timers: around.timers, session: () => session });
  };

  play.addEventListener("click", () => {
    if (audio.paused) guarded();
    else audio.pause();
  });
  const skip = (direction: "back" | "forward"): void => {
    const to = Math.max(0, Math.min(mediaDuration() || Number.POSITIVE_INFINITY, now() + (direction === "back" ? -SKIP_SEC : SKIP_SEC)));
    audio.currentTime = to;
    showTime(to);
    highlight(to);
    if (!skippedSent) {
      skippedSent = true;
      around.track("playback_skipped", { direction, seconds: SKIP_SEC, meeting_status: status });
    }
  };
  back.addEventListener("click", () => skip("back"));
  forward.addEventListener("click", () => skip("forward"));
  slider.addEventListener("input", () => {
    dragging = true;
    elapsed.textContent = clock(Number(slider.value));
  });
  slider.addEventListener("change", () => {
    dragging = false;
    const to = Number(slider.value);
    audio.currentTime = to;
    following = true;
    showTime(to);
    highlight(to);
  });

  audio.addEventListener("loadedmetadata", drawLength);
  audio.addEventListener("durationchange", drawLength);
  audio.addEventListener("play", drawPlay);
  audio.addEventListener("pause", drawPlay);
  audio.addEventListener("playing", () => {
    cancelGuard?.();
    cancelGuard = null;
    failed.hidden = true;
    drawPlay();
    if (!startedSent) {
      startedSent = true;
      around.track("playback_started", { duration_sec: oneDecimal(mediaDuration()), has_words: hasWords });
    }
  });
  audio.addEventListener("timeupdate", () => {
    drawLength();
    showTime(now());
    highlight(now());
  });
  audio.addEventListener("error", () => {
    if (stopped || !address) return;
    failed.hidden = false;
    const error = audio.error;
    report(new Error(error?.message || `media error ${error?.code ?? "unknown"}`), "media", {
      media_code: error?.code ?? null,
      media_message: error?.message || null,
      at_sec: oneDecimal(now()),
      duration_sec: oneDecimal(audio.duration),
      known_duration_sec: meetingDuration,
      playing: !audio.paused,
      ready_state: audio.readyState,
      network_state: audio.networkState,
    });
  });

  // A finger or a wheel moving the page takes the transcript away from the audio until the next seek.
  const letGo = (): void => {
    following = false;
  };
  around.window.addEventListener("touchmove", letGo, { passive: true });
  around.window.addEventListener("wheel", letGo, { passive: true });

  // ---- the transcript ----
  function highlight(time: number): void {
    const index = litWord(starts, time);
    if (index === lit) return;
    const before = lit >= 0 ? wordNodes[lit] : undefined;
    const after = index >= 0 ? wordNodes[index] : undefined;
    const paragraphBefore = before?.closest(".seg");
    const paragraphAfter = after?.closest(".seg");
    before?.classList.remove("on");
    after?.classList.add("on");
    if (paragraphBefore !== paragraphAfter) {
      paragraphBefore?.classList.remove("on");
      paragraphAfter?.classList.add("on");
      if (following && paragraphAfter && typeof paragraphAfter.scrollIntoView === "function") {
        paragraphAfter.scrollIntoView({ behavior: "smooth", block: "center" });
      }
    }
    lit = index;
  }

  function seek(seconds: number, mode?: SeekMode, part?: "word" | "stamp" | "block"): boolean {
    const to = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
    following = true;
    if (audible) {
      audio.currentTime = to;
      if (audio.paused) {
        if (mode === "press") guarded();
        else if (mode === "auto") void Promise.resolve(audio.play()).catch(() => {});
      }
    }
    showTime(to);
    highlight(to);
    if (part && !seekedSent) {
      seekedSent = true;
      around.track("playback_word_seeked", { meeting_status: status, part });
    }
    return true;
  }

  const chip = (label: string): HTMLElement => {
    const names = namesOf(options.speakers());
    const b = el("button", "speaker-chip seg-speaker", speakerName(label, names));
    b.type = "button";
    b.dataset.label = label;
    b.dataset.chrome = "";
    if (options.canEdit) {
      b.setAttribute("aria-label", t("nameSpeaker"));
      b.title = t("nameSpeaker");
      b.addEventListener("click", (event) => {
        event.stopPropagation();
        options.nameSpeaker?.(b, label);
      });
    } else b.disabled = true;
    return b;
  };

  function drawSegments(segments: readonly Segment[]): void {
    wordNodes = [];
    starts = [];
    lit = -1;
    hasWords = false;
    let previous: string | null = null;
    const paragraphs = segments.map((segment) => {
      const p = el("p", audible ? "seg seekable" : "seg");
      p.dataset.at = String(segment.start);
      if (segment.speaker !== previous) p.append(chip(segment.speaker));
      previous = segment.speaker;
      const stamp = p.appendChild(el(audible ? "button" : "span", "seg-time", clock(segment.start)));
      stamp.dataset.chrome = "";
      if (stamp instanceof HTMLButtonElement) {
        stamp.type = "button";
        stamp.setAttribute("aria-label", `${t("listenFrom")} ${clock(segment.start)}`);
      }
      for (const word of segment.words) {
        const w = p.appendChild(el("span", "word", word.t));
        w.dataset.at = String(word.s);
        p.append(" ");
        wordNodes.push(w);
        starts.push(word.s);
        hasWords = true;
      }
      return p;
    });
    transcript.replaceChildren(...paragraphs);
    options.onDrawn?.(transcript);
  }

  function drawPlain(): void {
    const text = typeof meeting.transcript === "string" ? meeting.transcript : "";
    if (text.trim() === "") transcript.replaceChildren(el("p", "muted", t("noText")));
    else transcript.replaceChildren(turns(text, namesOf(options.speakers())));
    options.onDrawn?.(transcript);
  }

  if (audible) {
    transcript.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target || target.closest(".speaker-chip")) return;
      const word = target.closest<HTMLElement>(".word");
      const stamp = target.closest<HTMLElement>(".seg-time");
      const paragraph = target.closest<HTMLElement>(".seg");
      if (word) seek(Number(word.dataset.at), "press", "word");
      else if (stamp && paragraph) seek(Number(paragraph.dataset.at), "press", "stamp");
      else if (paragraph) seek(Number(paragraph.dataset.at), "press", "block");
    });
  }

  transcript.replaceChildren(el("p", "muted loading", t("loadingTranscript")));
  around.segments(meeting.id).then(
    (answer) => {
      if (stopped) return;
      const { segments, speakers } = readSegments(answer);
      if (speakers && JSON.stringify(speakers) !== JSON.stringify(options.speakers())) options.onNames?.(speakers);
      if (segments.length === 0) drawPlain();
      else {
        drawSegments(segments);
        if (finite(options.startAt)) seek(options.startAt, "auto");
      }
    },
    () => {
      if (!stopped) drawPlain();
    },
  );

  return {
    node,
    audible,
    seek,
    setNames(speakers) {
      const names = namesOf(speakers);
      for (const c of transcript.querySelectorAll<HTMLElement>(".seg-speaker")) c.textContent = speakerName(c.dataset.label ?? "", names);
    },
    playing: () => audible && !audio.paused,
    stop() {
      if (stopped) return;
      stopped = true;
      cancelGuard?.();
      if (!audio.paused) audio.pause();
      audio.removeAttribute("src");
      audio.load();
      around.window.removeEventListener("touchmove", letGo);
      around.window.removeEventListener("wheel", letGo);
    },
  };
}
