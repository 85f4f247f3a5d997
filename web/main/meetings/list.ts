// The meetings list, the home screen: the account's recordings newest day first, kept fresh by
// a chain of one-shot loads whose pace the live channel and the recordings' states decide. The
// running recording sits on top, uploads show their reach on their rows, and each day's empty
// recordings fold away behind one button.

import { captureStatusLabel, dayMonth, interpolate, lang, meetingStatusLabel, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { track as pageTrack, type Properties } from "../analytics";
import { listRecordings } from "../endpoints";
import { isTransportFailure } from "../api-error";
import { noteArrivals as pageNoteArrivals, refreshInterval as pageRefreshInterval, subscribeLive, isChange } from "../live";
import { uploadQueue } from "../queue/index";
import type { UploadState } from "../queue/queue";
import { reportFailure as pageReportFailure } from "../reports";
import { session } from "../session";
import { inCompany, refreshAccountState } from "../account/state";
import { labelFilter, workspaceFilter, watchListFilter, resetListFilter, recordingStatus, watchRecordingStatus } from "../account/small";
import { spaces } from "../spaces/store";
import { labelById } from "../labels/store";
import { reconcileList, dropList, type ListItem } from "../shared/reconcile";
import { reportStaleRecordings } from "../shared/stale";
import { meetingStateWords, type Reach } from "../shared/state-words";
import { pageTimers, type Timers } from "../shared/timers";
import { rowSelection } from "./actions";
import { watchLayout as watchCardLayout } from "../conversation/first-run";
import { meetingSearch, type MeetingItem } from "../search/meeting-search";
import { importMessage, markDuplicate, pickAndImport, type Imported } from "../imports";
import { platform } from "../platform/index";
import { meetingLabelPills } from "../labels/list";
import { swipeRow, rowDeleteButton } from "../kit/index";
import { durationWords, timeOfDay } from "../../trigger-key/times";
import { spaceTag } from "../spaces/audience";
import { pullToRefresh } from "../../trigger-key/pull";
import { speakerSummary } from "../team/speakers";
import { watchAccountState, watchTeam } from "../account/state";

export interface Meeting {
  id: string;
  title?: string | null;
  startedAt?: string;
  durationSec?: number;
  wallClockSec?: number;
  status?: string;
  source?: string;
  memo?: boolean;
  mine?: boolean;
  empty?: boolean;
  lost?: boolean;
  locked?: boolean;
  link?: unknown;
  published?: boolean;
  labelIds?: string[];
  speakers?: unknown;
  voices?: unknown;
  audioBytes?: unknown;
  createdAt?: unknown;
  surface?: unknown;
  [field: string]: unknown;
}

export const FINAL = new Set(["done", "failed", "walled"]);
export const FAILED_RETRY_MS = 10_000;
export const QUIET_MS = 60_000;
const MB = 1_048_576;

export interface ListNavigator {
  toDetail(id: string, options?: Record<string, unknown>): void;
  toRecord(): void;
  toList(): void;
  toProfile(options?: Record<string, unknown>): void;
}

/** The page start's extra block: told when the list reloads, handed each drawn list. */
export interface ExtraBlock {
  node: HTMLElement;
  reloading?(): void;
  drawn?(meetings: readonly Meeting[]): void;
}

export interface ListSurroundings {
  load(query: string): Promise<unknown>;
  timers: Timers;
  userId(): string | null;
  /** True when the account's team keeps a non-empty list of workspaces. */
  teamScope(): boolean;
  workspace(): string | null;
  label(): string | null;
  watchFilter(watcher: () => void): () => void;
  subscribeLive(listener: (kind: string) => void): () => void;
  refreshInterval(busy: boolean): number;
  noteArrivals(key: string, items: readonly Meeting[], via: string): void;
  reportStale(listed: readonly Meeting[]): Promise<number>;
  refreshAccount(): void;
  /** The id of the meeting recording on this computer now, or null. */
  recordingId(): string | null;
  /** The row's space tag (null for none); `redraw` runs once the spaces it needs have loaded. */
  spaceTag(ids: readonly string[], redraw: () => void): HTMLElement | null;
  /** The running recording's capture state (recording, paused, stalled, stopping), or null. */
  recordingPhase(): string | null;
  watchRecording(watcher: () => void): () => void;
  uploadState(id: string): UploadState | null;
  uploadReach(id: string): Reach | null;
  onUploadCount(listener: (count: number) => void): () => void;
  onUploadReach(listener: (id: string) => void): () => void;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties: Properties): void;
  /** Clears an active workspace or label filter (the search covers everything). */
  clearFilter(): void;
  /** Whether this build can bring a file in, and the picker that does it. */
  canImport(): boolean;
  pickAndImport(onStart: () => void): Promise<Imported | null>;
  /** Header pieces other features mount (the label header, the account button …). */
  headerMounts(holder: HTMLElement): void;
  asideMounts(holder: HTMLElement): void;
  /** The greeting cards that want to show (the first one is drawn); asked again on account refreshes. */
  greetingMounts(holder: HTMLElement): void;
  watchAccount(watcher: () => void): () => void;
  watchTeam(watcher: () => void): () => void;
  /** The page became visible again. */
  onVisible(listener: () => void): () => void;
  /** The frame lays the list out split, with room beside it; and tells when its breakpoints change. */
  splitLayout(): boolean;
  watchLayout(watcher: () => void): () => void;
  /** Pull-to-refresh also refreshes the upcoming-meetings aside. */
  refreshUpcoming(): void;
}

/**
 * What features built later hand to the list: the first-run card of an account that never
 * recorded (null while there is none to show), the sample meetings being filled in, and the
 * check of the page's pending imports.
 */
export interface MeetingsListSlots {
  firstRunCard(toRecord: () => void): HTMLElement | null;
  samplesFilling(): boolean;
  watchSamples(watcher: () => void): () => void;
  checkPendingImports(): void;
  /** Keeps the call button in the head's slot right after the search button; answers its stop. */
  callButton(holder: HTMLElement): () => void;
}

const listSlots: MeetingsListSlots = {
  firstRunCard: () => null,
  samplesFilling: () => false,
  watchSamples: () => () => {},
  checkPendingImports: () => {},
  callButton: () => () => {},
};

export function fillMeetingsListSlot<K extends keyof MeetingsListSlots>(name: K, fill: MeetingsListSlots[K]): void {
  listSlots[name] = fill;
}

const LAYOUT_QUERIES = ["(min-width: 900px)", "(min-width: 1240px)", "(min-width: 1640px)"];

function pageSurroundings(): ListSurroundings {
  return {
    // The catalogue's call, which leaves out the meetings deleted on this device during the run:
    // the server may list one again before its deletion has spread.
    load: async (query) => {
      const params = new URLSearchParams(query);
      const scope = params.get("scope") === "org" ? "org" : null;
      return { recordings: await listRecordings({ scope, workspace: params.get("workspace"), label: params.get("label") }) };
    },
    timers: pageTimers,
    userId: () => {
      const id = session.currentUser()?.id;
      return typeof id === "string" ? id : null;
    },
    teamScope: () => inCompany() && spaces().length > 0,
    workspace: workspaceFilter,
    label: labelFilter,
    watchFilter: watchListFilter,
    subscribeLive: (listener) => subscribeLive((kind) => listener(kind)),
    refreshInterval: pageRefreshInterval,
    noteArrivals: (key, items, via) => pageNoteArrivals(key, items as never, via),
    reportStale: (listed) => reportStaleRecordings(listed),
    refreshAccount: () => void refreshAccountState(),
    recordingId: () => {
      const id = (recordingStatus() as { meetingId?: unknown } | null)?.meetingId;
      return typeof id === "string" ? id : null;
    },
    spaceTag: (ids, redraw) => spaceTag(ids, redraw),
    recordingPhase: () => {
      const state = (recordingStatus() as { state?: unknown } | null)?.state;
      return typeof state === "string" ? state : null;
    },
    watchRecording: (watcher) => watchRecordingStatus(() => watcher()),
    uploadState: (id) => uploadQueue.uploadState(id),
    uploadReach: (id) => uploadQueue.uploadProgress(id),
    onUploadCount: (listener) => uploadQueue.onCount(listener),
    onUploadReach: (listener) => uploadQueue.onProgress(listener),
    track: pageTrack,
    reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
    canImport: () => {
      try {
        return typeof (platform() as { importer?: unknown }).importer === "object";
      } catch {
        return false;
      }
    },
    pickAndImport,
    clearFilter: resetListFilter,
    headerMounts: () => {},
    asideMounts: () => {},
    greetingMounts: () => {},
    watchAccount: watchAccountState,
    watchTeam,
    onVisible: (listener) => {
      const seen = () => {
        if (document.visibilityState === "visible") listener();
      };
      document.addEventListener("visibilitychange", seen);
      return () => document.removeEventListener("visibilitychange", seen);
    },
    splitLayout: () => document.querySelector(".split") !== null,
    watchLayout: (watcher) => {
      const offCards = watchCardLayout(watcher);
      if (typeof window.matchMedia !== "function") return offCards;
      const lists = LAYOUT_QUERIES.map((q) => window.matchMedia(q));
      for (const list of lists) list.addEventListener?.("change", watcher);
      return () => {
        offCards();
        for (const list of lists) list.removeEventListener?.("change", watcher);
      };
    },
    refreshUpcoming: () => {},
  };
}

// ---- the page-wide memory: one cached list, and the open folds by day ----

let cache: { key: string; items: Meeting[] } | null = null;
const openFolds = new Set<string>();

/** Forgets the cached list and the open folds (a sign-out, or a test). */
export function resetMeetingsMemory(): void {
  cache = null;
  openFolds.clear();
}

// ---- small pieces other screens use ----

/** The server already holds the meeting's audio. */
export const serverHasAudio = (meeting: { audioBytes?: unknown }): boolean =>
  typeof meeting.audioBytes === "number" && meeting.audioBytes > 0;

export const uploadInProgress = (state: UploadState | null | undefined, serverAudio: boolean): boolean =>
  (state === "uploading" || state === "waiting") && !serverAudio;

/** "{n} of {m} MB": m the total in MB rounded up, n the fraction of m rounded down. */
export function sizeText(reach: Reach): string {
  const total = reach.total ?? 0;
  const fraction = total > 0 ? Math.min(1, Math.max(0, reach.sent / total)) : 0;
  const m = Math.ceil(total / MB);
  return interpolate(t("uploadSize"), { n: String(Math.floor(fraction * m)), m: String(m) });
}

function progressLine(id: string, reach: Reach | null): HTMLElement {
  const line = el("div", "progress-line");
  line.dataset.progress = id;
  fillProgress(line, reach);
  return line;
}

function fillProgress(line: HTMLElement, reach: Reach | null): void {
  const bar = el("div", "progress-bar");
  const fill = bar.appendChild(el("div", "progress-fill"));
  const total = reach?.total ?? 0;
  const fraction = reach && total > 0 ? Math.min(1, Math.max(0, reach.sent / total)) : 0;
  fill.style.width = `${Math.round(fraction * 100)}%`;
  line.replaceChildren(bar);
  if (reach && total > 0) line.append(el("span", "progress-text", sizeText(reach)));
}

function spinner(): HTMLElement {
  const node = el("span", "spinner");
  node.setAttribute("aria-hidden", "true");
  return node;
}

export function errorBox(text: string): HTMLElement {
  const box = el("div", "errbox");
  box.append(el("div", "bad", text));
  return box;
}

/** The meeting screen's upload box; null when there is nothing to say. */
export function uploadStateBox(state: UploadState | null, id: string, serverAudio: boolean, reach: Reach | null = null): HTMLElement | null {
  if (!state || serverAudio) return null;
  if (state === "noaudio") return errorBox(t("uploadNoAudio"));
  if (state === "refused") return errorBox(t("uploadRefused"));
  const box = el("div", "waitbox");
  box.append(reach && (reach.total ?? 0) > 0 ? progressLine(id, reach) : spinner());
  const begun = state !== "waiting" || (reach?.sent ?? 0) > 0;
  box.append(el("span", "wait-word", `${t(begun ? "uploadingAudio" : "uploadWaiting")}…`));
  return box;
}

/** The box of a meeting the server is still working on. */
export function statusWaitBox(status: string): HTMLElement {
  const box = el("div", "waitbox");
  box.append(spinner(), el("span", "wait-word", `${meetingStatusLabel(status)}…`));
  return box;
}

export function lostBox(): HTMLElement {
  const box = el("div", "lostbox");
  box.append(el("div", "lost-title", t("lostTitle")), el("div", "hint", t("lostHint")));
  return box;
}

// ---- days ----

const SOURCES: Record<string, { icon: string; key: StringKey }> = {
  room: { icon: "mic", key: "sourceRoom" },
  call: { icon: "phone", key: "sourceCall" },
  computer: { icon: "laptop", key: "sourceComputer" },
  import: { icon: "file-down", key: "imported" },
};

export function sourceChip(meeting: Meeting): HTMLElement | null {
  const chip = meeting.memo === true ? { icon: "lightbulb", key: "sourceMemo" as StringKey } : SOURCES[String(meeting.source)];
  if (!chip) return null;
  const node = el("span", "source-chip", t(chip.key));
  node.dataset.icon = chip.icon;
  return node;
}

const startOf = (meeting: Meeting): number => (typeof meeting.startedAt === "string" ? Date.parse(meeting.startedAt) : NaN);

/** The local day's ISO key of a start, or "" when the start cannot be read. */
export function dayKey(ms: number): string {
  if (!Number.isFinite(ms)) return "";
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export interface Day {
  key: string;
  full: Meeting[];
  empty: Meeting[];
}

/** The meetings by local day, newest day first and newest first within a day; unreadable starts last. */
export function groupByDay(meetings: readonly Meeting[]): Day[] {
  const sorted = [...meetings].sort((a, b) => {
    const x = startOf(a);
    const y = startOf(b);
    if (!Number.isFinite(x)) return Number.isFinite(y) ? 1 : 0;
    if (!Number.isFinite(y)) return -1;
    return y - x;
  });
  const days: Day[] = [];
  for (const meeting of sorted) {
    const key = dayKey(startOf(meeting));
    let day = days[days.length - 1];
    if (!day || day.key !== key) days.push((day = { key, full: [], empty: [] }));
    (meeting.empty === true ? day.empty : day.full).push(meeting);
  }
  return days;
}

/** The row's date: day and short month, with the year when it is not this one. */
function rowDate(at: Date, today = new Date()): string {
  return dayMonth(at.getDate(), at.getMonth(), at.getFullYear() === today.getFullYear() ? undefined : at.getFullYear());
}

/** The start time with the duration: "10:30 · 45 min". */
export function rowWhen(start: number, durationSec: unknown): string {
  const parts: string[] = [];
  // The same time of day as the meeting screen's and every other screen's.
  if (Number.isFinite(start)) parts.push(timeOfDay(new Date(start)));
  if (typeof durationSec === "number" && Number.isFinite(durationSec) && durationSec > 0) parts.push(durationWords(durationSec));
  return parts.join(" · ");
}

function dayHeading(key: string): string {
  if (key === "") return "—";
  const [y, m, d] = key.split("-").map(Number);
  return new Date(y!, m! - 1, d!).toLocaleDateString(lang, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
}

// ---- the screen ----

export interface MeetingsScreen {
  name: "meetings";
  node: HTMLElement;
  openSearch(): void;
  openFind(): void;
  stop(): void;
}

export interface MeetingsOptions {
  nav: ListNavigator;
  adopted?: number;
  extra?: ExtraBlock | null;
}

const isMeeting = (value: unknown): value is Meeting =>
  typeof value === "object" && value !== null && typeof (value as { id?: unknown }).id === "string";

export function meetingsScreen(options: MeetingsOptions, given: Partial<ListSurroundings> = {}): MeetingsScreen {
  const env: ListSurroundings = { ...pageSurroundings(), ...given };
  const { timers } = env;
  const node = el("section", "screen meetings");
  node.dataset.screen = "meetings";

  const head = node.appendChild(el("header", "screen-head"));
  head.appendChild(el("h1", "", t("meetings")));
  const search = head.appendChild(el("button", "icon-btn list-search"));
  search.type = "button";
  search.setAttribute("aria-label", t("search"));
  search.append(icon("search", 20));
  // The call button sits right after the search button while calls are usable.
  const callSlot = head.appendChild(el("span", "call-slot"));
  const headSlot = head.appendChild(el("div", "screen-head-slot"));
  if (env.canImport()) {
    const importer = head.appendChild(el("button", "btn import-btn", t("importFile")));
    importer.type = "button";
    importer.addEventListener("click", () => {
      importer.disabled = true;
      const say = (text: string, bad = false) => {
        note.textContent = text;
        note.hidden = text === "";
        note.classList.toggle("bad", bad);
      };
      void env.pickAndImport(() => say(t("importing"))).then(
        (made) => {
          importer.disabled = false;
          say("");
          if (!made || dead) return;
          if (made.duplicate) markDuplicate(made.id);
          options.nav.toDetail(made.id);
        },
        (failure) => {
          importer.disabled = false;
          say(t(importMessage(failure)), true);
        },
      );
    });
  }
  const profile = head.appendChild(el("button", "avatar profile-btn", initials()));
  profile.type = "button";
  profile.setAttribute("aria-label", t("profile"));
  profile.addEventListener("click", () => options.nav.toProfile());
  const under = node.appendChild(el("div", "list-under"));
  if ((options.adopted ?? 0) > 0) under.append(el("p", "adopted-line", `${t("adopted")} ${options.adopted}`));
  const note = under.appendChild(el("p", "status-note"));
  note.hidden = true;
  const greeting = under.appendChild(el("div", "greeting-slot"));
  const drawGreeting = (): void => {
    const holder = el("div", "");
    env.greetingMounts(holder);
    greeting.replaceChildren(...[...holder.children].slice(0, 1));
  };
  drawGreeting();
  if (options.extra) node.append(options.extra.node);
  const aside = node.appendChild(el("aside", "screen-aside"));
  const list = node.appendChild(el("div", "meeting-list"));
  const selection = rowSelection({
    meetings: () => items,
    open: (id, o) => options.nav.toDetail(id, o),
    changed: () => draw(),
    deleted: (ids) => {
      items = items.filter((m) => !ids.includes(m.id));
      if (cache) cache = { key: cache.key, items };
      draw();
    },
  });
  node.insertBefore(selection.bar, list);
  env.headerMounts(headSlot);
  env.asideMounts(aside);

  let items: Meeting[] = [];
  let loaded = false;
  let dead = false;
  let seq = 0;
  let timer: unknown = null;
  let listedSent = false;
  let failureReported = false;
  let misses = 0;
  let firstMiss = 0;
  let finals: number | null = null;
  let searching = false;

  function initials(): string {
    const user = session.currentUser() as { name?: unknown; email?: unknown } | null;
    const name = typeof user?.name === "string" && user.name.trim() !== "" ? user.name : typeof user?.email === "string" ? user.email : "";
    return name.split(/[\s@.]+/).filter(Boolean).slice(0, 2).map((w) => w[0]!.toUpperCase()).join("");
  }

  const scope = (): "org" | "mine" => (env.teamScope() ? "org" : "mine");
  const cacheKey = () => JSON.stringify([env.userId(), scope(), env.workspace(), env.label()]);
  const busy = () => env.recordingId() !== null || items.some((m) => !FINAL.has(String(m.status)));

  function query(): string {
    const params = new URLSearchParams();
    if (scope() === "org") {
      params.set("scope", "org");
      const ws = env.workspace();
      if (ws) params.set("workspace", ws);
    }
    const label = env.label();
    if (label) params.set("label", label);
    const text = params.toString();
    return text ? `?${text}` : "";
  }

  function schedule(ms: number): void {
    if (dead) return;
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      void load("poll");
    }, ms);
  }

  async function load(via: "line" | "poll"): Promise<void> {
    if (dead) return;
    if (timer !== null) {
      timers.clearTimeout(timer);
      timer = null;
    }
    const mine = ++seq;
    options.extra?.reloading?.();
    const key = cacheKey();
    const sentScope = scope();
    let answer: unknown;
    try {
      answer = await env.load(query());
    } catch (error) {
      if (dead || mine !== seq) return;
      failed(error, sentScope);
      return;
    }
    if (dead || mine !== seq) return;
    const raw = (answer as { recordings?: unknown } | null)?.recordings;
    const fresh = Array.isArray(raw) ? raw.filter(isMeeting) : [];
    items = fresh;
    cache = { key, items: fresh };
    env.noteArrivals(key, fresh, via);
    loaded = true;
    misses = 0;
    if (!searching) draw();
    if (!listedSent) {
      listedSent = true;
      env.track("meetings_listed", listedFacts(fresh));
    }
    const nowFinal = fresh.filter((m) => FINAL.has(String(m.status))).length;
    if (finals !== null && nowFinal > finals) env.refreshAccount();
    finals = nowFinal;
    schedule(env.refreshInterval(busy()));
    void env.reportStale(fresh).then(
      (closed) => {
        if (closed > 0 && !dead) void load("poll");
      },
      () => {},
    );
  }

  function listedFacts(list: readonly Meeting[]): Properties {
    const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : Array.isArray(v) ? v.length : 0);
    return {
      count: list.length,
      truncated: list.filter((m) => typeof m.durationSec === "number" && typeof m.wallClockSec === "number" && m.durationSec < m.wallClockSec).length,
      failed: list.filter((m) => m.status === "failed").length,
      lost: list.filter((m) => m.lost === true).length,
      empty: list.filter((m) => m.empty === true).length,
      adopted: options.adopted ?? 0,
      with_people: list.filter((m) => num(m.speakers) > 0).length,
      named_voices: list.reduce((sum, m) => sum + num(m.speakers), 0),
      heard_voices: list.reduce((sum, m) => sum + num(m.voices), 0),
    };
  }

  function failed(error: unknown, sentScope: string): void {
    const now = timers.now();
    if (misses === 0) firstMiss = now;
    misses++;
    const shown = list.querySelectorAll("[data-anchor]").length;
    if (isTransportFailure(error)) {
      if ((misses & (misses - 1)) === 0) {
        env.track("meetings_list_unsent", {
          reason: error instanceof Error ? error.message : String(error),
          net: typeof navigator !== "undefined" && navigator.onLine === false ? "offline" : "online",
          scope: sentScope,
          shown,
          tries: misses,
        });
      }
    } else if (!failureReported) {
      failureReported = true;
      env.reportFailure("meetings_list", error, { scope: sentScope, shown });
    }
    const quiet = now - firstMiss < QUIET_MS;
    if (!((loaded && quiet) || searching)) {
      dropList(list);
      list.replaceChildren(errorBox(t("listFailed")));
    }
    schedule(FAILED_RETRY_MS);
  }

  // ---- drawing ----

  /** The running recording's own word, as the recording-state store holds it. */
  const liveWord = (): string => captureStatusLabel(env.recordingPhase() ?? "recording") || captureStatusLabel("recording");

  function draw(): void {
    if (dead) return;
    const running = env.recordingId();
    if (items.length === 0) {
      dropList(list);
      list.replaceChildren(...emptyState(running));
      options.extra?.drawn?.(items);
      placeAside();
      return;
    }
    list.querySelector(":scope > .errbox, :scope > .empty-box")?.remove();
    const rows: ListItem[] = [];
    const live = running ? items.find((m) => m.id === running) : undefined;
    if (live) {
      const section = el("section", "live-section");
      const drawn = row(live, true);
      section.append(el("h2", "day-head", t("liveSection")), drawn.node);
      // The state word is part of what the row was built from: a pause redraws it.
      rows.push({ node: section, from: ["live", live, liveWord()], stop: drawn.stop });
    }
    for (const day of groupByDay(items.filter((m) => m !== live))) {
      rows.push({ node: el("h2", "day-head", dayHeading(day.key)), from: ["day", day.key] });
      for (const meeting of day.full) rows.push({ ...row(meeting, false), from: meeting });
      if (day.empty.length > 0) rows.push(fold(day));
    }
    list.classList.toggle("selecting", selection.picked().length > 0);
    selection.sync(items);
    reconcileList(list, rows);
    options.extra?.drawn?.(items);
    placeAside();
  }

  // The aside (invitations, the offer card, Coming up) sits above the list; under a short empty
  // state; beside a list in the split layout when any of its blocks has something to show.
  function asidePlace(): "above" | "under" | "beside" {
    const blocks = [...aside.children] as HTMLElement[];
    const showing = blocks.some((b) => !b.hidden && (b.childElementCount > 0 || (b.textContent ?? "").trim() !== ""));
    if (items.length === 0) return loaded && list.querySelector(":scope > .empty-box, :scope > .muted") !== null ? "under" : "above";
    return env.splitLayout() && showing ? "beside" : "above";
  }
  function placeAside(): void {
    if (dead) return;
    const place = asidePlace();
    if (aside.dataset.place === place && aside.isConnected) return;
    aside.dataset.place = place;
    node.classList.toggle("aside-beside", place === "beside");
    if (place === "under") list.after(aside);
    else selection.bar.before(aside);
  }

  function emptyState(running: string | null): Node[] {
    if (!loaded) return [];
    if (env.workspace()) {
      const ws = spaces().find((s) => s.id === env.workspace());
      return [el("p", "muted", interpolate(t("wsmEmpty"), { ws: ws ? String((ws as { name?: unknown }).name ?? "") : "" }))];
    }
    const label = env.label();
    if (label) return [el("p", "muted", interpolate(t("lblEmpty"), { name: labelById(label)?.name ?? "" }))];
    if (listSlots.samplesFilling()) return [el("p", "muted", t("loadingSamples"))];
    if (!running) {
      const card = listSlots.firstRunCard(() => options.nav.toRecord());
      if (card) return [card];
    }
    const box = el("div", "empty-box");
    box.append(el("h2", "", t("empty")));
    if (!running) {
      box.append(el("p", "hint", t("emptyHint")));
      const start = box.appendChild(el("button", "btn primary", t("record")));
      start.type = "button";
      start.addEventListener("click", () => options.nav.toRecord());
    }
    return [box];
  }

  function row(meeting: Meeting, live: boolean): { node: HTMLElement; stop?: () => void } {
    const node = el("div", `meeting-row${meeting.empty === true ? " empty" : ""}`);
    node.dataset.anchor = meeting.id;
    node.tabIndex = 0;
    node.setAttribute("role", "button");
    node.addEventListener("click", () => {
      if (selection.picked().length > 0 && meeting.mine !== false) {
        selection.tick(meeting);
        draw();
      } else {
        options.nav.toDetail(meeting.id);
      }
    });
    if (selection.picked().includes(meeting.id)) node.classList.add("picked");
    const name = typeof meeting.title === "string" && meeting.title.trim() !== "" ? meeting.title : t("untitled");
    node.append(el("div", "row-title", name));
    const meta = node.appendChild(el("div", "row-meta"));
    const start = startOf(meeting);
    if (Number.isFinite(start)) meta.append(el("span", "row-date", rowDate(new Date(start))));
    const chip = sourceChip(meeting);
    if (chip) meta.append(chip);
    const when = rowWhen(start, meeting.durationSec);
    if (when) meta.append(el("span", "row-time", when));
    if (meeting.memo !== true) {
      const people = speakerSummary(meeting);
      if (people) meta.append(el("span", "row-people", people));
    }
    // Every space the meeting is in, its private one and the whole team's too, but not the one filtered on.
    const chips = env.spaceTag(Array.isArray(meeting.workspaceIds) ? meeting.workspaceIds.filter((id): id is string => typeof id === "string") : [], () => draw());
    if (chips) meta.append(chips);
    if (live) {
      const state = node.appendChild(el("div", "live-state"));
      state.append(el("span", "live-dot"), el("span", "live-word", liveWord()));
      return { node };
    }
    const upload = env.uploadState(meeting.id);
    const reach = env.uploadReach(meeting.id);
    if (upload === "uploading" || upload === "waiting") node.append(progressLine(meeting.id, reach));
    if (meeting.link || meeting.published === true) node.append(el("span", "tag public", t("publishedMark")));
    const words = meetingStateWords(upload, meeting, reach);
    if (words.wait) node.append(el("span", "row-wait", `${words.wait}…`));
    if (words.said) node.append(el("span", words.said.gone ? "row-state gone" : "row-state bad", words.said.word));
    const pills = meetingLabelPills(meeting.labelIds);
    if (pills) meta.append(pills);
    if (meeting.mine === false) return { node };
    selection.dress(node, meeting);
    const holder = el("div", "swipe-holder");
    holder.dataset.anchor = meeting.id;
    delete node.dataset.anchor;
    holder.append(rowDeleteButton({ id: meeting.id, title: meeting.title ?? null, startedAt: meeting.startedAt ?? null, status: meeting.status ?? null }, (ids) => {
      items = items.filter((m) => !ids.includes(m.id));
      draw();
    }), node);
    return { node: holder, stop: swipeRow(holder, node) };
  }

  function fold(day: Day): ListItem {
    const holder = el("div", "empty-fold");
    holder.dataset.day = day.key;
    const button = holder.appendChild(el("button", "fold-btn"));
    button.type = "button";
    const n = day.empty.length;
    button.append(el("span", "", n === 1 ? t("emptyFoldOne") : interpolate(t("emptyFoldMany"), { n: String(n) })), el("span", "chevron"));
    const inner = holder.appendChild(el("div", "fold-rows"));
    const drawn = day.empty.map((m) => row(m, false));
    inner.append(...drawn.map((d) => d.node));
    const show = () => {
      const open = openFolds.has(day.key);
      button.setAttribute("aria-expanded", String(open));
      inner.hidden = !open;
    };
    show();
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      const open = !openFolds.has(day.key);
      if (open) openFolds.add(day.key);
      else openFolds.delete(day.key);
      for (const other of node.querySelectorAll<HTMLElement>(".empty-fold")) {
        if (other.dataset.day !== day.key) continue;
        other.querySelector(".fold-btn")?.setAttribute("aria-expanded", String(open));
        const rows = other.querySelector<HTMLElement>(".fold-rows");
        if (rows) rows.hidden = !open;
      }
      env.track("empty_fold_toggled", { open, count: n });
    });
    return {
      node: holder,
      from: ["fold", day.key, day.empty, openFolds.has(day.key)],
      stop: () => {
        for (const d of drawn) d.stop?.();
      },
    };
  }

  function redrawProgress(): void {
    for (const line of node.querySelectorAll<HTMLElement>("[data-progress]")) fillProgress(line, env.uploadReach(line.dataset.progress!));
  }

  // ---- the search ----

  // While the search is open the list's polling rests; on close the list redraws and loads.
  const finder = meetingSearch({
    head,
    body: list,
    items: () =>
      items.map((m): MeetingItem => ({ ...m, id: m.id, title: typeof m.title === "string" ? m.title : null, startedAt: m.startedAt ?? "", durationSec: m.durationSec ?? 0 })),
    scope,
    onOpen: () => {
      searching = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      dropList(list);
      env.clearFilter();
      if (options.extra) options.extra.node.hidden = true;
    },
    onClose: () => {
      searching = false;
      if (options.extra) options.extra.node.hidden = false;
      if (dead) return;
      list.replaceChildren();
      draw();
      void load("poll");
    },
    onPick: (id, q) => options.nav.toDetail(id, { query: q }),
  });
  function openSearch(): void {
    if (!finder.isActive()) finder.open();
  }
  search.addEventListener("click", openSearch);

  // ---- listening ----

  let lastCount = -1;
  let running = env.recordingId();
  const refreshAside = (): void => {
    env.refreshUpcoming();
    for (const block of aside.children) block.dispatchEvent(new CustomEvent("list-refresh"));
  };
  const asideWatch = typeof MutationObserver === "function" ? new MutationObserver(() => placeAside()) : null;
  asideWatch?.observe(aside, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden"] });
  const checkImports = (): void => {
    try {
      listSlots.checkPendingImports();
    } catch (error) {
      env.reportFailure("meetings_list", error, { scope: scope(), shown: 0 });
    }
  };
  const stops: Array<() => void> = [
    () => asideWatch?.disconnect(),
    listSlots.callButton(callSlot),
    pullToRefresh(node, () => {
      refreshAside();
      return load("poll");
    }),
    env.watchAccount(() => {
      drawGreeting();
      if (!searching) draw();
    }),
    env.watchTeam(() => {
      // A team that gained or lost its workspaces changes the scope, so the list is another one.
      if (searching || cacheKey() === (cache?.key ?? cacheKey())) return;
      items = [];
      loaded = false;
      draw();
      void load("poll");
    }),
    listSlots.watchSamples(() => {
      if (!searching) draw();
    }),
    env.onVisible(checkImports),
    env.watchLayout(() => placeAside()),
    env.subscribeLive((kind) => {
      if (isChange(kind) && !searching) void load("line");
    }),
    env.watchFilter(() => {
      items = [];
      loaded = false;
      if (searching) return;
      draw();
      void load("poll");
    }),
    env.watchRecording(() => {
      const was = running;
      running = env.recordingId();
      if (was !== null && running === null) void load("poll");
      else draw();
    }),
    env.onUploadCount((count) => {
      if (count === 0 && lastCount !== 0) void load("poll");
      else draw();
      lastCount = count;
    }),
    env.onUploadReach(() => redrawProgress()),
  ];

  const opened = cache?.key === cacheKey() ? cache : null;
  if (opened) {
    items = opened.items;
    loaded = true;
    draw();
  } else placeAside();
  void load("poll");
  checkImports();

  return {
    name: "meetings",
    node,
    openSearch,
    openFind: openSearch,
    stop() {
      if (dead) return;
      dead = true;
      finder.stop();
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
      for (const stop of stops.splice(0)) {
        try {
          stop();
        } catch {
          // One listener failing to leave does not keep the others.
        }
      }
      dropList(list);
    },
  };
}
