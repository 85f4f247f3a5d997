// The all-day screen: what the record request opens while all-day listening is offered or runs.
// It starts the day or attaches to the one that runs, shows the written time and the level,
// takes the day's notes, holds the day's files, lets the user choose the workspaces the day's
// meetings go to, says what the capture hears, and stops the day. It has no pause and no
// "Cancel": its button always stops.

import type { StringKey } from "../../core/index";
import { dayAndTime } from "../../trigger-key/times";
import { mergeTimeline, type TimelineLine } from "../queue/index";
import { captureNotes, el, openMicDoor, recordDock } from "../record/dock";
import { captureHealth, clockText } from "../record/rules";
import type { RecordHost, RecordNav } from "../record/screen";
import { watchNotesSpacing } from "../record/spacing";
import type { Timers } from "../shared/timers";
import type { AudienceMeeting, AudienceOptions } from "../spaces/card";
import type { Space } from "../spaces/store";
import { dayKey, dayRefusalLine, DAY_OWNER_KEY, type Place, type Properties } from "./rules";
import type { DayPlaces } from "./store";

type Json = Record<string, unknown>;

export const LIVE_POLL_MS = 250;
export const CAPTURE_POLL_MS = 1000;
const METER_FLOOR = 0.12;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The still-recording prompter as the screen drives it. */
export interface StillPrompter {
  tick(status: unknown, seconds: number, live: boolean): void;
  keepFromAfar(seconds: number): unknown;
  end(): void;
}

export interface StillOptions {
  wrap: HTMLElement;
  bar: HTMLElement;
  meetingId(): string;
  eventEndsAt(): string | null;
  stop(cause: string): void;
  noCap: boolean;
}

/** The spoken recording notice as the screen drives it. */
export interface AloudNotice {
  tick(seconds: number, live: boolean, level: unknown): void;
  drop(reason: "stopped" | "left"): void;
  stop(): void;
}

export interface AloudOptions {
  id(): string;
  node: HTMLElement;
  before: HTMLElement;
}

/** The add control and the files row, built under the day key. */
export interface DayTools {
  node: Node;
  hasFiles(): boolean;
  onChange?(run: () => void): void;
  stop(): void;
}

/** The pieces other features build into the screen; each is optional. */
export interface AllDayParts {
  still?: (options: StillOptions) => StillPrompter;
  aloud?: (options: AloudOptions) => AloudNotice;
  /** The recording-devices menu in the dock wrapper; it speaks through the state line. */
  devices?: (say: (text: string, bad?: boolean) => void) => { node: Node; using(devices: unknown, level: unknown): void; stop(): void } | null;
  /** Built under the day key once the day is known; it speaks through the state line. */
  tools?: (key: string, say: (text: string, bad?: boolean) => void) => DayTools | null;
}

/** What the screen uses of the day's bookkeeping. */
export interface DayKeeping {
  start(from: string): Promise<unknown>;
  stop(): Promise<string[] | null>;
  refresh(): Promise<void>;
  noteLive(day: number, sec: number): void;
  current(): Json | null;
  places(day: number): DayPlaces | null;
  changePlaces(day: number, current: readonly Place[], choice: Place, adding: boolean, personal: Place): Place[];
}

/** The team's workspaces and the audience card that moves the day's meetings between them. */
export interface DayWorkspaces {
  list(): Promise<readonly Space[]>;
  card(meeting: AudienceMeeting, options: AudienceOptions): { node: HTMLElement; stop(): void } | null;
  /** Calls `run` when the team changes or the browser comes online; answers the means to stop. */
  onRedraw(run: () => void): () => void;
}

export interface AllDaySurroundings {
  timers: Timers;
  say(key: StringKey): string;
  surface: string;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  flush(): void;
  failureText(error: unknown): string;
  isOffline(error: unknown): boolean;
  day: DayKeeping;
  /** The platform's cheap sample of the day (`allDay.live`). */
  live(): Promise<unknown>;
  recorder: { status(): Promise<unknown>; openMicSettings?: () => Promise<unknown> };
  splitRecorder(): boolean;
  notes: {
    saveDraft(id: string, text: string, lines: readonly TimelineLine[]): void;
    readDraft(id: string): { text: string; timeline: TimelineLine[] } | null;
  };
  user(): string | null;
  team(): { id: string } | null;
  workspaces?: DayWorkspaces | null;
  parts?: AllDayParts;
  document: Document;
}

export interface AllDayInputs {
  nav: RecordNav;
  host: RecordHost;
}

export interface AllDayScreen {
  name: "record";
  node: HTMLElement;
  stop(): void;
}

export function allDayScreen(inputs: AllDayInputs, around: AllDaySurroundings): AllDayScreen {
  const { nav, host } = inputs;
  const { timers, say } = around;
  const doc = around.document;
  const parts = around.parts ?? {};

  // ---- state ----
  let day: number | null = null;
  let writtenSec = 0;
  let timeline: TimelineLine[] = [];
  let startedHere = false;
  let stopping = false;
  let startFailed = false;
  let ended = false;
  // Left for another screen: the day goes on, but nothing of this screen is built or polled again.
  let left = false;

  // ---- layout ----
  const section = el(doc, "section", "screen record");
  section.dataset.screen = "record";
  section.dataset.split = "";
  const bar = section.appendChild(el(doc, "div", "bar"));
  // As every back button: "‹ " and the name of where it leads.
  const back = bar.appendChild(el(doc, "button", "back", `‹ ${say("meetings")}`));
  back.type = "button";
  back.addEventListener("click", () => void nav.toList());
  const when = section.appendChild(el(doc, "div", "record-when", dayAndTime(timers.now(), timers.now())));
  const chooserPlace = section.appendChild(el(doc, "div", "record-audience"));
  chooserPlace.hidden = true;
  const captured = captureNotes(doc, say);
  const notesBox = section.appendChild(el(doc, "div", "notes-box"));
  const notes = notesBox.appendChild(el(doc, "textarea", "notes"));
  notes.placeholder = say("notesPlaceholder");
  const { dockWrap, micDoor, dock, hold, meter, time, right, meterValue: setMeterValue, sayState } = recordDock(doc, say, say("stop"));
  section.append(dockWrap);
  hold.hidden = true;

  const showTime = (sec: number) => {
    time.textContent = clockText(sec);
  };
  const devicesMenu = parts.devices?.((text, bad) => sayState(text, bad === true)) ?? null;
  if (devicesMenu) {
    notesBox.before(captured.note, captured.deviceNote);
    dockWrap.insertBefore(devicesMenu.node, dock);
  }
  const still = parts.still?.({
    wrap: dockWrap,
    bar: dock,
    meetingId: () => DAY_OWNER_KEY,
    eventEndsAt: () => null,
    stop: (cause) => void stop(cause),
    noCap: true,
  }) ?? null;
  const aloud = parts.aloud?.({ id: () => (day !== null ? dayKey(day) : DAY_OWNER_KEY), node: section, before: notesBox }) ?? null;
  let noticeDropped = false;
  const dropNotice = () => {
    if (noticeDropped) return;
    noticeDropped = true;
    aloud?.drop("stopped");
  };

  // ---- the day ----
  let tools: DayTools | null = null;

  function saveNotes(): void {
    if (day !== null) around.notes.saveDraft(dayKey(day), notes.value, timeline);
  }

  function takeDay(startedAt: number): void {
    if (left || day === startedAt) return;
    const first = day === null;
    day = startedAt;
    if (first) {
      const row = notesBox.appendChild(el(doc, "div", "notes-tools"));
      tools = parts.tools?.(dayKey(startedAt), (text, bad) => sayState(text, bad === true)) ?? null;
      if (tools) {
        const shown = tools;
        row.append(shown.node);
        const mark = () => row.classList.toggle("has-files", shown.hasFiles());
        shown.onChange?.(mark);
        mark();
      }
    }
    when.textContent = dayAndTime(startedAt, timers.now());
    if (notes.value === "") {
      const draft = around.notes.readDraft(dayKey(startedAt));
      if (draft) {
        notes.value = draft.text;
        timeline = draft.timeline;
      }
    } else saveNotes();
    void drawChooser();
  }

  notes.addEventListener("input", () => {
    // Lines are timed from the day's start; before it is known they wait untimed.
    const at = day === null ? null : Math.max(0, Math.round((timers.now() - day) / 100) / 10);
    timeline = mergeTimeline(timeline, notes.value, at as number);
    saveNotes();
  });

  // ---- the workspace chooser ----
  let chooser: { node: HTMLElement; stop(): void } | null = null;
  let loading = false;
  let loadAgain = false;

  function dropChooser(): void {
    chooser?.stop();
    chooser = null;
    chooserPlace.replaceChildren();
    chooserPlace.hidden = true;
  }

  async function drawChooser(): Promise<void> {
    const spaces = around.workspaces;
    if (!spaces || day === null || ended || left) return;
    if (loading) {
      loadAgain = true;
      return;
    }
    const team = around.team();
    const user = around.user();
    if (!team || !user) {
      dropChooser();
      return;
    }
    loading = true;
    const forDay = day;
    try {
      const list = await spaces.list();
      if (ended || left || day !== forDay) return;
      dropChooser();
      const personalSpace = list.find((s) => s.kind === "personal");
      if (!personalSpace) return;
      const personal: Place = { id: personalSpace.id, kind: "personal" };
      const stored = around.day.places(forDay);
      let places: Place[] = stored && stored.org === team.id && stored.owner === user ? stored.places : [personal];
      const kindOf = (id: string) => list.find((s) => s.id === id)?.kind ?? "shared";
      const change = async (id: string, adding: boolean): Promise<string[]> => {
        places = around.day.changePlaces(forDay, places, { id, kind: kindOf(id) }, adding, personal);
        return places.map((p) => p.id);
      };
      chooser = spaces.card(
        { id: dayKey(forDay), mine: true, workspaceIds: places.map((p) => p.id) },
        { when: "during", scope: "recording", place: { add: (id) => change(id, true), remove: (id) => change(id, false) } },
      );
      if (chooser) {
        chooserPlace.append(chooser.node);
        chooserPlace.hidden = false;
      }
    } catch (error) {
      if (!around.isOffline(error)) around.reportFailure("all_day_audience", error);
    } finally {
      loading = false;
      if (loadAgain && !ended) {
        loadAgain = false;
        void drawChooser();
      }
    }
  }
  const stopRedraw = around.workspaces?.onRedraw(() => void drawChooser()) ?? (() => {});

  // ---- the live poll ----
  let liveTimer: unknown = null;
  let polling = false;

  function startLivePoll(): void {
    if (polling || ended || left) return;
    polling = true;
    void liveRound();
  }

  function stopLivePoll(): void {
    polling = false;
    if (liveTimer !== null) timers.clearTimeout(liveTimer);
    liveTimer = null;
  }

  // A poll that keeps failing is reported once per run of failures, not four times a second.
  let liveFailing = false;
  let captureFailing = false;

  async function liveRound(): Promise<void> {
    if (!polling) return;
    try {
      await oneLiveRound();
      liveFailing = false;
    } catch (error) {
      if (!liveFailing) around.reportFailure("all_day_live", error);
      liveFailing = true;
    }
    if (polling) liveTimer = timers.setTimeout(() => void liveRound(), LIVE_POLL_MS);
  }

  async function oneLiveRound(): Promise<void> {
    const answer = await around.live();
    if (!polling) return;
    const s: Json = isObject(answer) ? answer : {};
    if (s.running !== true) {
      if (stopping) return;
      // The day ended elsewhere (its limit, the tray, the dock): its notes are kept for it, unless
      // its end already gave them to its meetings and let the draft go.
      if (day !== null && around.notes.readDraft(dayKey(day)) !== null) saveNotes();
      void around.day.refresh();
      const showing = host.showing(section);
      end();
      if (showing) void nav.toList();
      return;
    }
    if (finite(s.startedAt)) takeDay(s.startedAt);
    writtenSec = finite(s.writtenSec) ? s.writtenSec : 0;
    if (!stopping) showTime(writtenSec);
    if (day !== null) around.day.noteLive(day, writtenSec);
    // The native sample says when it was cut off; without that word the meter counts as live.
    const live = s.interrupted !== true;
    const level = finite(s.level) ? s.level : 0;
    meter.style.setProperty("--lvl", String(Math.max(live ? METER_FLOOR : 0, Math.min(1, level))));
    setMeterValue(String(Math.round(Math.min(1, Math.max(0, level)) * 100)));
    if (stopping) return;
    still?.tick({ recording: true, elapsedSec: writtenSec, writtenSec, level, paused: false, pendingStop: false }, writtenSec, live);
    if (startedHere) aloud?.tick(writtenSec, live, level);
  }

  // ---- the capture notes ----
  let captureTimer: unknown = null;
  let capturePolling = false;
  let silentKey: string | null = null;

  async function captureRound(): Promise<void> {
    if (!capturePolling) return;
    try {
      const status = await around.recorder.status();
      captureFailing = false;
      if (capturePolling) readCapture(status);
    } catch (error) {
      if (!captureFailing) around.reportFailure("day_capture_status", error);
      captureFailing = true;
    }
    if (capturePolling) captureTimer = timers.setTimeout(() => void captureRound(), CAPTURE_POLL_MS);
  }

  function readCapture(status: unknown): void {
    const s: Json = isObject(status) ? status : {};
    if (s.recording !== true || !isObject(s.sources)) return;
    const devices: Json = isObject(s.devices) ? s.devices : {};
    const health = captureHealth(s.sources, s.devices, around.surface, say);
    if (health?.silent) {
      if (health.key !== silentKey) {
        silentKey = health.key;
        around.track("capture_silent", { which: health.key, split: true, mic_device: typeof devices.mic === "string" && devices.mic !== "" ? devices.mic : null });
      }
    } else if (silentKey !== null && health?.hearing) {
      around.track("capture_heard_again", { after: silentKey, split: true });
      silentKey = null;
    }
    captured.health(health);
    // A status without devices keeps the device note as it was.
    if (isObject(s.devices)) captured.devices(s.devices);
    devicesMenu?.using(s.devices, s.micLevel);
  }

  function startCaptureNotes(): void {
    if (!devicesMenu || capturePolling) return;
    capturePolling = true;
    void captureRound();
  }

  function stopCaptureNotes(): void {
    capturePolling = false;
    if (captureTimer !== null) timers.clearTimeout(captureTimer);
    captureTimer = null;
  }

  // ---- attach or start ----
  function failStart(error: unknown): void {
    const { refusal, line } = dayRefusalLine(around.failureText(error), say);
    sayState(line, true);
    if ((refusal === "denied" || refusal === "deniedAndroid") && around.recorder.openMicSettings) {
      micDoor.hidden = false;
      dock.classList.add("denied");
    }
    startFailed = true;
    dock.classList.add("dead");
    showTime(0);
    right.textContent = say("retry");
    // The screen is over, but its node stays on show with the refusal and the retry button.
    end();
  }

  openMicDoor(micDoor, around.recorder.openMicSettings, around, () => sayState(say("noticesNoSettings"), true));

  async function attachOrStart(): Promise<void> {
    let sample: unknown = null;
    try {
      sample = await around.live();
    } catch (error) {
      around.reportFailure("all_day_live", error);
    }
    if (ended) return;
    if (isObject(sample) && sample.running === true && finite(sample.startedAt)) {
      takeDay(sample.startedAt);
      void around.day.refresh();
      startLivePoll();
      return;
    }
    if (!around.splitRecorder()) {
      around.reportFailure("split_attach_lost", new Error("the split recording ended before the screen attached"));
      end();
      timers.setTimeout(() => void nav.toRecord(), 0);
      return;
    }
    try {
      const answer = await around.day.start("record");
      startedHere = true;
      const published = around.day.current() ?? (isObject(answer) ? answer : null);
      if (published && finite(published.startedAt)) takeDay(published.startedAt);
      startLivePoll();
    } catch (error) {
      failStart(error);
    }
  }

  // ---- stop ----
  async function stop(cause: string): Promise<void> {
    if (stopping || ended) return;
    stopping = true;
    right.disabled = true;
    dock.classList.add("busy");
    time.textContent = say("stopping");
    still?.end();
    dropNotice();
    await attaching;
    if (ended) return;
    const undo = (failure: string | null) => {
      stopping = false;
      right.disabled = false;
      dock.classList.remove("busy");
      showTime(writtenSec);
      if (failure !== null) sayState(failure, true);
    };
    saveNotes();
    let ids: string[] | null;
    try {
      ids = await around.day.stop();
    } catch (error) {
      undo(around.failureText(error));
      return;
    }
    if (ids === null) {
      undo(null);
      return;
    }
    around.track("recording_split_stopped", { stopped_by: cause, meetings: ids.length });
    around.flush();
    const showing = host.showing(section);
    end();
    if (!showing) return;
    if (ids.length === 1) void nav.toDetail(ids[0]!);
    else void nav.toList();
  }

  right.addEventListener("click", () => {
    if (startFailed) {
      void (async () => {
        await nav.toList();
        await nav.toRecord();
      })();
      return;
    }
    void stop("button");
  });

  // ---- the end ----
  const stopSpacing = watchNotesSpacing(doc, dockWrap, notesBox);

  function cleanUp(): void {
    stopLivePoll();
    stopCaptureNotes();
    still?.end();
    aloud?.stop();
    tools?.stop();
    stopSpacing();
    stopRedraw();
    dropChooser();
    devicesMenu?.stop();
  }

  function end(): void {
    if (ended) return;
    ended = true;
    cleanUp();
    host.ended();
  }

  startCaptureNotes();
  const attaching = attachOrStart();

  return {
    name: "record",
    node: section,
    stop: () => {
      left = true;
      if (!ended) cleanUp();
    },
  };
}
