// The meeting screen: one meeting of the account server with its title, facts, summary,
// transcript and player, notes, speakers, labels, sharing and files. It keeps itself current
// while the server still transcribes or summarises, keeps what the user changed against older
// answers, and explains a meeting it cannot load.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { renderMarkup, turns } from "../../trigger-key/markup";
import { dayAndTime, durationWords } from "../../trigger-key/times";
import { fieldState, newestWins, perKeyQueue, perKeyQueueHolds, type FieldState } from "../kit/index";
import { errorBox, lostBox, serverHasAudio, statusWaitBox, uploadInProgress, uploadStateBox } from "../meetings/list";
import type { UploadState } from "../queue/queue";
import { inMeetingSearch, type DrawnTab, type InMeetingSearch, type MeetingTab } from "../search/in-meeting-search";
import { rememberMeetingTitle, type BackNavigation, type Origin } from "../shared/back";
import { coverage, cutShort, effectiveFailure, failureWords, type Reach } from "../shared/state-words";
import type { Timers } from "../shared/timers";
import type { LiveFieldToken } from "../spaces/card";
import type { CastOptions, SpeakerCast } from "../team/cast";
import type { MeetingMenuOptions } from "../meetings/actions";
import type { Speaker } from "../team/speakers";
import { notesEditable, notesEditor, type PendingNotes } from "./notes";
import { audioRemovedNote, recordingNotice, rewriteOf, RewriteWatch } from "./notices";
import { transcriptPanel, type TranscriptPanel } from "./panel";
import type { AddControl, FilesStrip, MeetingParts, MeetingRecord, ShareControls, SummaryCard } from "./parts";
import { audioUrlOf, namesOf, player, readSpeakers, type PlaybackReports, type Player, type PlayerSurroundings } from "./player";
import { remoteBox } from "./remote";
import { isFinal, isPowerOfTwo, LINK_POLL_MS, LINK_WATCH_MS, NAMES_SETTLE_MS, nextLoadMs, retryMs } from "./schedule";
import { splitCard, type SplitMemory } from "./split";

type Json = Record<string, unknown>;
type Properties = Record<string, unknown>;

/** The fields the user edits in place: a load never overwrites one changed after it was asked. */
export const TYPED_FIELDS = ["title", "speakers", "link", "visibility", "workspaceIds", "labelIds"] as const;

export const NOT_A_MEETING = "the server did not answer with a meeting";

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");
const blank = (v: unknown): boolean => text(v).trim() === "";

/** The meeting has words: a transcript text, or a transcript record with segments. */
export function hasTranscript(meeting: { transcript?: unknown }): boolean {
  // The transcript is text; its timed words come from the segments. The side panel and the
  // Transcript tab read the same text, so an answer of another shape has no transcript.
  return typeof meeting.transcript === "string" && meeting.transcript.trim() !== "";
}

/** The user may change the meeting: it is the user's own and not locked. */
export const mayEdit = (meeting: { mine?: unknown; locked?: unknown }): boolean => meeting.mine !== false && meeting.locked !== true;

// ---- what the screen reaches ----

/** The navigator's moves the screen makes (the back button's among them). */
export type MeetingNav = BackNavigation;

export interface MeetingInputs {
  nav: MeetingNav;
  id: string;
  /** Opens the finder with this text on the first load. */
  query?: string | null;
  /** Where the screen came from, for the back button. */
  from?: Origin | null;
  /** "share": the share button is pressed once the meeting is loaded. */
  then?: string | null;
}

export interface TitleView {
  node: HTMLElement;
  showing(): string;
}

export interface LabelsView {
  node: HTMLElement;
  suggestion: HTMLElement | null;
  showing(): string[];
  close(): void;
}

export type MenuOptions = Omit<MeetingMenuOptions, "meeting"> & { meeting: MeetingRecord };

/** The pieces of other features the screen's frame holds; the page hands in its own, tests may swap some. */
export interface MeetingViews {
  back(nav: MeetingNav, from: Origin | null): HTMLElement;
  title(meeting: MeetingRecord, mayEdit: boolean, defaultTitle: string, shown: (title: string) => void): TitleView;
  labels(meeting: MeetingRecord, mayEdit: boolean, sent: (ids: string[], settled: Promise<void>) => void): LabelsView;
  cast(options: CastOptions): SpeakerCast;
  audience(meeting: MeetingRecord, field: LiveFieldToken): { node: HTMLElement; shows(): string; asking(): boolean; picking(): boolean; stop(): void } | null;
  menu(anchor: HTMLElement, options: MenuOptions): void;
  /** The foot of a meeting that is not the user's: who shared it, reporting and blocking. */
  foot(meeting: MeetingRecord, changed: () => void): Node[];
  /** Places (or updates, or removes) the field that asks about the meeting after `after`. */
  ask(after: Element, meeting: MeetingRecord): void;
  conversations(meeting: MeetingRecord): HTMLElement | null;
  takeOut(kind: "summary" | "text", meeting: () => MeetingRecord): HTMLElement;
}

export interface MeetingSurroundings {
  timers: Timers;
  load(id: string): Promise<unknown>;
  process(id: string): Promise<unknown>;
  segments(id: string): Promise<unknown>;
  answer(id: string, kind: "stop" | "keep"): Promise<unknown>;
  split(id: string, at: number[]): Promise<unknown>;
  keepOne(id: string): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  isOffline(error: unknown): boolean;
  netFields(error: unknown): { reason: string; net_kind: string | null };
  status(error: unknown): number | null;
  /** The meeting was deleted on this device during this run. */
  deletedHere(id: string): boolean;
  queue: {
    uploadState(id: string): UploadState | null;
    uploadProgress(id: string): Reach | null;
    /** This device still holds an upload or notes typed for the meeting. */
    heldHere(id: string): boolean;
    onCount(listener: () => void): () => void;
    onProgress(listener: (id: string) => void): () => void;
  };
  /** The live-change channel's announcements. */
  live(listener: (kind: string) => void): () => void;
  isChange(kind: string): boolean;
  layout: { split(): boolean; watch(changed: () => void): () => void };
  audioAddress(url: string): string;
  preparePlayback(): Promise<unknown>;
  playback: PlaybackReports;
  notes: PendingNotes;
  /** Closes the sheet or pop-up that is open, if any. */
  closeSheets(): void;
  parts(): Readonly<MeetingParts>;
  cards(): SummaryCard[];
  /** The note that an import brought nothing new, for a meeting an import answered with; shown once. */
  duplicateNote?(id: string): HTMLElement | null;
  splitMemory?: SplitMemory;
  views: MeetingViews;
  document: Document;
  window: Window;
}

export interface MeetingScreen {
  name: "meeting";
  node: HTMLElement;
  meetingId: string;
  openFind(): void;
  from?: Origin;
  stop(): void;
}

type Tab = MeetingTab;

// ---- the screen ----

export function meetingScreen(inputs: MeetingInputs, around: MeetingSurroundings): MeetingScreen {
  const id = inputs.id;
  const views = around.views;
  const timers = around.timers;
  const openedAt = timers.now();
  const typed: FieldState = fieldState(TYPED_FIELDS);
  const requests = newestWins();
  const rewrites = new RewriteWatch(timers.now, (event, properties) => around.track(event, properties));

  let tab: Tab = "summary";
  let meeting: MeetingRecord | null = null;
  let loadFailed = false;
  let gone = false;
  let failures = 0;
  let errorReported = false;
  let pendingSeek: number | null = null;
  let textPlayer: Player | null = null;
  let textPlayerAudio: string | null = null;
  let watchUntil = 0;
  let stopped = false;
  let timer: unknown = null;
  let namesTimer: unknown = null;
  let asked = false;
  let arrived = false;
  let finalSeen = false;
  let finalAtFirst = false;
  let truncationShown = false;
  let actionsKind: string | null | undefined;
  let resummariseFailed = false;

  // ---- the layout ----
  const node = el("section", "screen meeting-screen");
  node.dataset.screen = "meeting";
  const bar = node.appendChild(el("div", "bar"));
  bar.append(views.back(inputs.nav, inputs.from ?? null));
  const barActions = bar.appendChild(el("div", "bar-actions"));
  const shareSlot = barActions.appendChild(el("div", "detail-share-slot"));
  const find = barActions.appendChild(el("button", "icon-btn detail-find"));
  find.type = "button";
  find.setAttribute("aria-label", t("search"));
  find.title = t("search");
  find.append(icon("search", 18));
  find.addEventListener("click", () => finder.open());
  const menuSlot = barActions.appendChild(el("div", "detail-share-slot"));
  const banner = node.appendChild(el("div", "detail-banner"));
  banner.hidden = true;
  const titleRow = node.appendChild(el("div", "detail-title-row"));
  const duplicate = around.duplicateNote?.(id) ?? null;
  if (duplicate) node.append(duplicate);
  const head = node.appendChild(el("div", "detail-head"));
  const cut = node.appendChild(el("div", "detail-cut"));
  const labelsRow = node.appendChild(el("div", "detail-labels"));
  const split = node.appendChild(el("div", "detail-split"));
  const main = split.appendChild(el("div", "detail-main"));
  const tabRow = main.appendChild(el("div", "tab-row"));
  const tabs = tabRow.appendChild(el("div", "tabs"));
  tabs.setAttribute("role", "tablist");
  const tabActions = tabRow.appendChild(el("div", "tab-actions"));
  const scroll = main.appendChild(el("div", "detail-scroll"));
  const body = el("div", "detail-body");
  body.setAttribute("role", "tabpanel");
  const foot = el("div", "detail-foot-slot");

  // ---- the pieces, made once ----
  let aside: TranscriptPanel | null = null;
  let titleView: TitleView | null = null;
  let titleSignature = "";
  let labelsView: LabelsView | null = null;
  let cast: SpeakerCast | null = null;
  let audience: ReturnType<MeetingViews["audience"]> = null;
  let share: ShareControls | null = null;
  let strip: FilesStrip | null = null;
  let addControl: AddControl | null = null;
  let menuButton: HTMLButtonElement | null = null;
  const openCards = new Set<SummaryCard>();

  const editor = notesEditor({
    pending: around.notes,
    timers,
    editable: (m) => notesEditable(m, around.queue.heldHere(m.id)),
    rewritingLine: (m) => rewrites.line(m),
    track: (event, properties) => around.track(event, properties),
    document: around.document,
  });

  const speakers = (): Speaker[] => readSpeakers(meeting?.speakers);
  const remoteAround = {
    now: timers.now,
    answer: around.answer,
    status: around.status,
    track: (event: string, properties: Properties) => around.track(event, properties),
    reportFailure: (kind: string, error: unknown, properties: Properties) => around.reportFailure(kind, error, properties),
  };
  const playerAround: PlayerSurroundings = {
    timers,
    segments: around.segments,
    audioAddress: around.audioAddress,
    preparePlayback: around.preparePlayback,
    track: (event, properties) => around.track(event, properties),
    reports: around.playback,
    window: around.window,
  };
  const playerOptions = () => ({
    speakers,
    onNames: namesChanged,
    canEdit: meeting !== null && mayEdit(meeting),
    nameSpeaker: (chip: HTMLElement, label: string) => cast?.name(chip, label),
    onDrawn: (root: HTMLElement) => {
      if (meeting) strip?.marks(root, meeting);
      finder.refresh();
    },
  });

  const finder: InMeetingSearch = inMeetingSearch(
    {
      drawn: () => {
        const drawn: DrawnTab[] = [];
        if (meeting && !loadFailed) drawn.push({ tab, root: body });
        if (aside) drawn.push({ tab: "text", root: aside.textRoot() });
        return drawn;
      },
      textOf: (which) => {
        if (!meeting) return "";
        if (which === "summary") return text(meeting.summary);
        if (which === "text") return text(meeting.transcript);
        return text(meeting.notes);
      },
      goToTab: (which) => {
        if (which === "text" && aside) finder.refresh();
        else choose(which, false);
      },
      seek: (seconds) => aside?.seek(seconds) || textPlayer?.seek(seconds) || false,
      onCounts: () => drawTabs(),
    },
    { track: (event, properties) => around.track(event, properties) },
  );
  scroll.append(finder.node, body, foot);

  // ---- loading ----
  const clearTimer = (): void => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const later = (ms: number): void => {
    clearTimer();
    if (!stopped) timer = timers.setTimeout(() => void load(), ms);
  };

  async function load(): Promise<void> {
    clearTimer();
    if (stopped) return;
    const stamp = typed.stamp();
    const n = requests.take();
    if (!asked) {
      asked = true;
      // A change of the link or of who sees the meeting still going out: once it is through, look again.
      for (const key of [`visibility:${id}`, `link:${id}`]) {
        if (perKeyQueueHolds(key)) void perKeyQueue(key, () => {}).then(() => void load());
      }
    }
    let answer: unknown;
    try {
      answer = await around.load(id);
      if (!isObject(answer) || typeof answer.id !== "string") throw new Error(NOT_A_MEETING);
    } catch (error) {
      if (stopped || !requests.keep(n)) return;
      failed(error);
      return;
    }
    if (stopped || !requests.keep(n)) return;
    landed(answer as MeetingRecord, stamp);
  }

  function landed(answer: MeetingRecord, stamp: number): void {
    const server: Json = {};
    for (const name of TYPED_FIELDS) if (name in answer) server[name] = answer[name];
    typed.settle(server, stamp);
    const fresh: MeetingRecord = { ...answer, id: answer.id };
    for (const name of TYPED_FIELDS) {
      const showing = typed.field(name).showing;
      if (showing !== undefined) fresh[name] = showing;
    }
    const first = !arrived;
    meeting = fresh;
    loadFailed = false;
    gone = false;
    failures = 0;
    arrived = true;
    rememberMeetingTitle(id, text(fresh.title).trim() || null);
    counted(fresh, first);
    rewrites.landed(fresh, tab === "summary");

    drawTitle();
    drawHead();
    drawFoot();
    placeAside();
    drawTabs();
    const audio = audioUrlOf(fresh);
    if (tab === "text" && textPlayer && audio === textPlayerAudio) {
      textPlayer.setNames(speakers());
      finder.refresh();
    } else drawBody();

    if (first) {
      if (inputs.query) finder.open(inputs.query);
      if (inputs.then === "share") share?.press();
    }
    const next = nextLoadMs(fresh, timers.now(), watchUntil);
    if (next !== null) later(next);
  }

  function counted(fresh: MeetingRecord, first: boolean): void {
    const final = isFinal(fresh.status);
    if (first) {
      finalAtFirst = final;
      const list = speakers();
      around.track("meeting_opened", {
        status: fresh.status ?? null,
        lost: fresh.lost === true,
        truncated: cutShort(fresh),
        voices: typeof fresh.voices === "number" ? fresh.voices : null,
        named: list.filter((s) => s.name.trim() !== "").length,
      });
    }
    if (final && !finalSeen) {
      finalSeen = true;
      const facts = { waited_ms: timers.now() - openedAt, watched: !finalAtFirst };
      if (fresh.status === "done") around.track("meeting_ready", facts);
      else if (fresh.status === "failed") {
        around.track("meeting_failed_shown", { ...facts, reason: fresh.error ?? null, kind: fresh.failureKind ?? null });
      }
    }
  }

  function failed(error: unknown): void {
    const status = around.status(error);
    const deleted = around.deletedHere(id);
    if (deleted || status === 404 || status === 410) {
      gone = true;
      labelsView?.close();
      labelsView = null;
      labelsRow.replaceChildren();
      around.closeSheets();
      share?.stop();
      share = null;
      shareSlot.replaceChildren();
      menuSlot.replaceChildren();
      menuButton = null;
      removeAside();
    }
    const keep = !gone && ((tab === "text" && textPlayer !== null) || (aside?.hasPlayer() ?? false));
    if (!keep) {
      stopTextPlayer();
      body.replaceChildren();
      loadFailed = true;
      drawTabs();
    }
    drawFoot();
    if (deleted) {
      around.track("meeting_detail_deleted", { status: meeting?.status ?? null, from: inputs.from?.screen ?? null });
      return;
    }
    failures += 1;
    const upload = around.queue.uploadState(id);
    const local = around.queue.heldHere(id);
    if (upload) {
      if (!keep) body.replaceChildren(...[queueBox(upload)].filter((n): n is HTMLElement => n !== null));
    } else {
      if (around.isOffline(error)) {
        if (isPowerOfTwo(failures)) around.track("meeting_detail_unsent", { ...around.netFields(error), tries: failures, local });
      } else if (!errorReported) {
        errorReported = true;
        around.reportFailure("meeting_detail", error, { gone, local });
      }
      if (!keep) body.replaceChildren(errorBox(t("detailFailed")));
    }
    later(retryMs(upload));
  }

  function queueBox(upload: UploadState): HTMLElement | null {
    const box = uploadStateBox(upload, id, meeting ? serverHasAudio(meeting) : false, around.queue.uploadProgress(id));
    if (box) box.dataset.queue = "";
    return box;
  }

  // ---- the head, the title and the foot ----
  function drawTitle(): void {
    if (!meeting) return;
    const m = meeting;
    const date = typeof m.startedAt === "string" ? dayAndTime(m.startedAt, timers.now()) : "";
    const signature = JSON.stringify([m.title ?? null, date, mayEdit(m)]);
    // A title being typed is left alone; the next load after the typing draws it again.
    if (signature === titleSignature || titleRow.querySelector("input")) return;
    titleSignature = signature;
    titleView = views.title(m, mayEdit(m), date || t("untitled"), (title) => {
      const field = typed.field<string>("title");
      const n = field.send(title);
      if (meeting) meeting.title = title;
      rememberMeetingTitle(id, title);
      void perKeyQueue(`title:${id}`, () => {}).then(() => field.land(n, title));
    });
    titleRow.replaceChildren(titleView.node);
  }

  function metaLine(m: MeetingRecord): HTMLElement {
    const parts: string[] = [];
    if (!blank(m.title) && typeof m.startedAt === "string") parts.push(dayAndTime(m.startedAt, timers.now()));
    if (typeof m.durationSec === "number" && m.durationSec > 0) parts.push(durationWords(m.durationSec));
    if (typeof m.interruptions === "number" && m.interruptions > 0) parts.push(`${m.interruptions} ${t("interruptions")}`);
    if (m.memo === true) parts.push(t("sourceMemo"));
    if (m.source === "import") parts.push([t("imported"), text(m.sourceName).trim()].filter((p) => p !== "").join(" "));
    if (m.published === true) parts.push(t("publishedMark"));
    return el("div", "detail-meta", parts.join(" · "));
  }

  function drawHead(): void {
    if (!meeting) return;
    const m = meeting;
    const editable = mayEdit(m);
    const parts = around.parts();
    const files = { mayEdit: editable, reload: () => void load() };
    if (parts.attachments && !strip) {
      strip = parts.attachments.strip(m, files);
      addControl = editable ? parts.attachments.addControl(m, files) : null;
    } else strip?.show(m);
    const spaceIds = (Array.isArray(m.workspaceIds) ? m.workspaceIds.filter((s): s is string => typeof s === "string") : []).sort().join("|");
    // The card keeps its own state while it asks or chooses; a change made elsewhere draws it anew.
    if (audience && audience.shows() !== "" && audience.shows() !== spaceIds && !audience.asking() && !audience.picking()) {
      audience.stop();
      audience = null;
    }
    audience ??= views.audience(m, audienceToken());
    head.replaceChildren(...[metaLine(m), strip?.node, addControl?.node, audience?.node].filter((n): n is HTMLElement => n != null));

    const shareMaker = parts.share;
    if (shareMaker && !share) {
      share = shareMaker(m, {
        mayEdit: editable,
        fields: typed,
        linkChanged: watchLink,
        banner: (shown) => {
          banner.replaceChildren(...(shown ? [shown] : []));
          banner.hidden = shown === null;
        },
        reload: () => void load(),
      });
      shareSlot.replaceChildren(...(share ? [share.node] : []));
    } else share?.update(m);

    if (editable && !menuButton) {
      const b = el("button", "icon-btn detail-more", "⋯");
      b.type = "button";
      b.setAttribute("aria-label", interpolate(t("meetingMore"), { name: text(m.title).trim() || t("untitled") }));
      b.addEventListener("click", () => openMenu(b));
      menuButton = b;
      menuSlot.replaceChildren(b);
    } else if (!editable && menuButton) {
      menuSlot.replaceChildren();
      menuButton = null;
    }

    const notice = recordingNotice(m);
    cut.replaceChildren(...(notice ? [notice] : []));
    if (notice && !truncationShown) {
      truncationShown = true;
      around.track("truncation_shown", { coverage: coverage(m) });
    }

    if (!labelsView) {
      labelsView = views.labels(m, editable, (ids, settled) => {
        const field = typed.field<string[]>("labelIds");
        const n = field.send(ids);
        void settled.then(() => field.land(n, labelsView?.showing() ?? ids));
      });
    }
    if (!cast) {
      cast = views.cast({
        canEdit: editable,
        meetingId: id,
        speakers: speakers(),
        transcript: text(m.transcript),
        invitees: Array.isArray(m.invitees) ? m.invitees.filter((s): s is string => typeof s === "string") : [],
        onNames: namesChanged,
        stillEditable: () => !gone && !stopped,
      });
    } else cast.update(m);
    labelsRow.replaceChildren(...[labelsView.node, labelsView.suggestion, cast.node].filter((n): n is HTMLElement => n !== null));
  }

  function audienceToken(): LiveFieldToken {
    const field = typed.field<string[]>("workspaceIds");
    let n = 0;
    return {
      sent: () => {
        n = field.send(Array.isArray(meeting?.workspaceIds) ? (meeting.workspaceIds as string[]) : []);
      },
      landed: (ids) => {
        field.land(n, ids);
        if (meeting) meeting.workspaceIds = ids;
      },
      failed: () => void field.fail(n),
    };
  }

  function openMenu(anchor: HTMLElement): void {
    if (!meeting) return;
    const m = meeting;
    views.menu(anchor, {
      meeting: m,
      ...(addControl?.open ? { addAttachment: () => addControl?.open?.() } : {}),
      mayDelete: !uploadInProgress(around.queue.uploadState(id), serverHasAudio(m)),
      labelsChanged: (ids) => {
        const field = typed.field<string[]>("labelIds");
        field.land(field.send(ids), ids);
        m.labelIds = ids;
        labelsView?.close();
        labelsView = null;
        drawHead();
      },
      deleted: (ids) => {
        if (ids.includes(id)) inputs.nav.toList();
      },
    });
  }

  function drawFoot(): void {
    if (!meeting) {
      foot.replaceChildren();
      return;
    }
    const pieces = meeting.mine === false ? views.foot(meeting, () => void load()) : [];
    if (pieces.length > 0) {
      const row = el("div", "detail-foot");
      row.append(...pieces);
      foot.replaceChildren(row);
    } else foot.replaceChildren();
    if (!gone) views.ask(foot, meeting);
  }

  // ---- the aside ----
  function placeAside(): void {
    const want = meeting !== null && !gone && around.layout.split() && hasTranscript(meeting);
    if (want && !aside && meeting) {
      const m = meeting;
      aside = transcriptPanel(m, { ...playerOptions(), tabActions: (shown) => (blank(shown.transcript) ? null : views.takeOut("text", () => meeting ?? m)) }, playerAround);
      split.append(aside.node);
      if (tab === "text") {
        tab = "summary";
        stopTextPlayer();
      }
    } else if (want && aside && meeting) aside.update(meeting);
    else if (!want) removeAside();
    split.classList.toggle("with-aside", aside !== null);
  }

  function removeAside(): void {
    aside?.stop();
    aside?.node.remove();
    aside = null;
    split.classList.remove("with-aside");
  }

  // ---- the tabs ----
  const tabList = (): Tab[] => (aside ? ["summary", "notes"] : ["summary", "text", "notes"]);
  const TAB_KEYS = { summary: "summary", text: "text", notes: "notes" } as const;

  function drawTabs(): void {
    drawTabActions();
    if (!meeting || loadFailed) {
      tabs.replaceChildren();
      return;
    }
    if (aside && tab === "text") tab = "summary";
    const counts = finder.isActive() ? finder.counts() : null;
    tabs.replaceChildren(
      ...tabList().map((name) => {
        const b = el("button", name === tab ? "tab on" : "tab", t(TAB_KEYS[name]));
        b.type = "button";
        b.dataset.tab = name;
        b.setAttribute("role", "tab");
        b.setAttribute("aria-selected", String(name === tab));
        b.tabIndex = name === tab ? 0 : -1;
        if (counts) b.append(el("span", "count", String(counts[name])));
        b.addEventListener("click", () => choose(name));
        return b;
      }),
    );
  }

  tabs.addEventListener("keydown", (event) => {
    const list = tabList();
    const at = list.indexOf(tab);
    const to =
      event.key === "ArrowRight" ? list[(at + 1) % list.length]
      : event.key === "ArrowLeft" ? list[(at - 1 + list.length) % list.length]
      : event.key === "Home" ? list[0]
      : event.key === "End" ? list[list.length - 1]
      : undefined;
    if (!to) return;
    event.preventDefault();
    choose(to);
    tabs.querySelector<HTMLElement>(`[data-tab="${to}"]`)?.focus();
  });

  function choose(name: Tab, counted = true): void {
    if (!meeting) return;
    if (name === "text" && aside) name = "summary";
    if (counted) around.track("meeting_tab_viewed", { tab: name, status: meeting.status ?? null });
    tab = name;
    drawTabs();
    drawBody();
  }

  function drawTabActions(): void {
    const kind = meeting && !loadFailed ? (tab === "summary" && !blank(meeting.summary) ? "summary" : tab === "text" && !blank(meeting.transcript) ? "text" : null) : null;
    if (kind === actionsKind) return;
    actionsKind = kind;
    tabActions.replaceChildren(...(kind ? [views.takeOut(kind, () => meeting!)] : []));
  }

  // ---- the body ----
  function stopTextPlayer(): void {
    textPlayer?.stop();
    textPlayer = null;
    textPlayerAudio = null;
  }

  function drawBody(): void {
    if (tab !== "text") stopTextPlayer();
    if (!meeting) {
      body.replaceChildren();
      return;
    }
    if (tab === "summary") drawSummary(meeting);
    else if (tab === "text") drawText(meeting);
    else drawNotes(meeting);
    finder.refresh();
  }

  function drawSummary(m: MeetingRecord): void {
    const parts: Node[] = [];
    const holder = el("div", "split-slot");
    const editable = mayEdit(m);
    splitCard(holder, m, { allowed: editable, refresh: () => void load(), names: namesOf(speakers()), ...(around.splitMemory ? { memory: around.splitMemory } : {}) }, around);
    parts.push(holder);
    const rewriting = rewriteOf(m) !== null;
    const line = rewrites.line(m);
    if (line) parts.push(line);
    const summary = text(m.summary);
    if (summary.trim() !== "") {
      const shown = el("div", "summary-text");
      shown.append(renderMarkup(summary, audioUrlOf(m) ? seekFromSummary : null, namesOf(speakers())));
      parts.push(shown);
    } else parts.push(waitingBody(m));
    if (hasTranscript(m)) {
      const talks = views.conversations(m);
      if (talks) parts.push(talks);
    }
    if (m.status === "done" && summary.trim() !== "" && editable && !rewriting) parts.push(...resummariseButton());
    if (summary.trim() !== "" && !rewriting) {
      for (const card of around.cards()) {
        const slot = el("div", "summary-card-slot");
        openCards.add(card);
        try {
          card.draw(slot, m, editable, () => {
            if (tab === "summary") drawBody();
          });
        } catch (error) {
          // One follow-up failing to draw leaves the summary and the others standing.
          around.reportFailure("summary_card", error);
        }
        parts.push(slot);
      }
    }
    body.replaceChildren(...parts);
  }

  function seekFromSummary(seconds: number): void {
    if (!meeting) return;
    around.track("summary_timestamp_tapped", { status: meeting.status ?? null });
    finder.overruled();
    if (aside?.seek(seconds, "press")) return;
    if (textPlayer?.seek(seconds, "press")) return;
    pendingSeek = seconds;
    choose("text", false);
  }

  function resummariseButton(): Node[] {
    const b = el("button", "btn ghost resummarise", t("resummarise"));
    b.type = "button";
    b.addEventListener("click", () => {
      b.disabled = true;
      b.textContent = t("summarising");
      resummariseFailed = false;
      const named = speakers().filter((s) => s.name.trim() !== "" && s.source !== "auto").length;
      around.track("meeting_resummarised", { trigger: "button", named_speakers: named });
      around.process(id).then(
        () => void load(),
        (error: unknown) => {
          b.disabled = false;
          b.textContent = t("resummarise");
          around.reportFailure("resummarise", error, { status: around.status(error) });
          resummariseFailed = true;
          if (b.isConnected) {
            b.parentElement?.querySelector(":scope > .resummarise-failed")?.remove();
            const box = errorBox(t("resummariseFailed"));
            box.classList.add("resummarise-failed");
            b.after(box);
          }
        },
      );
    });
    if (!resummariseFailed) return [b];
    const box = errorBox(t("resummariseFailed"));
    box.classList.add("resummarise-failed");
    return [b, box];
  }

  function drawText(m: MeetingRecord): void {
    const words = hasTranscript(m);
    const audio = audioUrlOf(m);
    if (words && (audio !== null || m.audioRemoved != null)) {
      stopTextPlayer();
      const start = pendingSeek;
      pendingSeek = null;
      const made = player(m, { ...playerOptions(), startAt: start }, playerAround);
      textPlayer = made;
      textPlayerAudio = audio;
      const note = audioRemovedNote(m);
      body.replaceChildren(...[note, made.node].filter((n): n is HTMLElement => n !== null));
      return;
    }
    stopTextPlayer();
    if (!blank(m.transcript)) {
      const shown = el("div", "player-text");
      shown.append(turns(text(m.transcript), namesOf(speakers())));
      body.replaceChildren(shown);
      strip?.marks(shown, m);
    } else body.replaceChildren(waitingBody(m, "noText"));
  }

  function drawNotes(m: MeetingRecord): void {
    if (editor.holds(m, body)) {
      editor.draw(m);
      return;
    }
    const field = editor.draw(m);
    if (field) body.replaceChildren(field);
    else if (!blank(m.notes)) {
      const shown = el("div", "notes-text");
      for (const line of text(m.notes).split("\n")) shown.append(el("p", "notes-line", line));
      body.replaceChildren(shown);
    } else body.replaceChildren(el("p", "muted", t("noNotes")));
  }

  /** What a tab without its text shows: the work still under way, or, once done, its own empty text. */
  function waitingBody(m: MeetingRecord, empty: "noSummary" | "noText" = "noSummary"): HTMLElement {
    const upload = around.queue.uploadState(id);
    const box = upload ? queueBox(upload) : null;
    if (box) return box;
    if (m.lost === true) return lostBox();
    if (m.status === "failed") return failureBox(m);
    if (m.status === "recording") return remoteBox(m, () => void load(), remoteAround) ?? statusWaitBox("recording");
    if (isFinal(m.status)) return el("p", "muted", t(empty));
    return statusWaitBox(text(m.status) || "created");
  }

  function failureBox(m: MeetingRecord): HTMLElement {
    const words = failureWords(effectiveFailure(m.failureKind, m), aside !== null);
    const box = el("div", "errbox failure-box");
    box.append(el("div", "bad", words?.title ?? t("failedBody")));
    if (words) box.append(el("div", "hint", words.hint));
    if (m.retryable !== false && mayEdit(m)) {
      const retry = box.appendChild(el("button", "btn", t("retry")));
      retry.type = "button";
      retry.addEventListener("click", () => {
        retry.disabled = true;
        around.track("meeting_reprocessed", { reason: m.error ?? null });
        around.process(id).then(
          () => void load(),
          (error: unknown) => {
            around.reportFailure("meeting_retry", error, { status: around.status(error), reason: m.error ?? null });
            void load().finally(() => (retry.disabled = false));
          },
        );
      });
    }
    return box;
  }

  // ---- what changes while the screen is open ----
  function namesChanged(list: Speaker[]): void {
    if (!meeting || stopped) return;
    const field = typed.field<Speaker[]>("speakers");
    field.land(field.send(list), list);
    meeting.speakers = list;
    cast?.setNames(list);
    textPlayer?.setNames(list);
    aside?.setNames(list);
    finder.refresh();
    if (namesTimer !== null) timers.clearTimeout(namesTimer);
    namesTimer = timers.setTimeout(() => {
      namesTimer = null;
      void load();
    }, NAMES_SETTLE_MS);
  }

  function watchLink(): void {
    watchUntil = timers.now() + LINK_WATCH_MS;
    if (timer === null) later(LINK_POLL_MS);
  }

  const unsubscribe = [
    around.queue.onCount(() => void load()),
    around.queue.onProgress((changed) => {
      if (changed !== id) return;
      const shown = body.querySelector<HTMLElement>("[data-queue]");
      const upload = around.queue.uploadState(id);
      const fresh = upload ? queueBox(upload) : null;
      if (shown && fresh) shown.replaceWith(fresh);
    }),
    around.live((kind) => {
      if (around.isChange(kind) && (!meeting || !isFinal(meeting.status))) void load();
    }),
    around.layout.watch(() => {
      if (stopped || !meeting) return;
      placeAside();
      drawTabs();
      drawBody();
    }),
  ];

  drawTabs();
  void load();

  return {
    name: "meeting",
    node,
    meetingId: id,
    openFind: () => finder.open(),
    ...(inputs.from ? { from: inputs.from } : {}),
    stop() {
      if (stopped) return;
      stopped = true;
      clearTimer();
      if (namesTimer !== null) timers.clearTimeout(namesTimer);
      around.closeSheets();
      finder.stop();
      stopTextPlayer();
      removeAside();
      for (const off of unsubscribe) off();
      editor.stop();
      for (const card of openCards) card.close?.();
      share?.stop();
      strip?.stop();
      addControl?.stop();
      audience?.stop();
      labelsView?.close();
    },
  };
}
