// The recording screen: starts the capture (or attaches to one that runs), polls its status,
// shows the time, the meter and what the capture hears, takes notes, creates the meeting's row
// at once, and at the stop hands the file and the notes to the upload queue.

import type { StringKey } from "../../core/index";
import { dayAndTime } from "../../trigger-key/times";
import type { InviteOf } from "../offers/events";
import {
  recordingShape,
  describeHalfDied,
  describeLoss,
  describeStall,
  discardDropsAudio,
  mayDropUnstarted,
  recordingRowState,
  mergeTimeline,
  type Capture,
  type TimelineLine,
} from "../queue/index";
import type { RecordingState } from "../shared/recording-state";
import type { Timers } from "../shared/timers";
import { isCancelledStart } from "./guard";
import { InviteSaver, type InviteCause, type InviteChoice } from "./invite";
import { captureHealth, clockText, refusalLine, SilenceWatch, autoTitle, type AttachRecord, type RefusalClass } from "./rules";
import { captureNotes, el, openMicDoor, recordDock } from "./dock";
import { watchNotesSpacing } from "./spacing";

type Json = Record<string, unknown>;
type Properties = Record<string, string | number | boolean | null>;

export const POLL_MS = 250;
export const NOTES_SAVE_MS = 1500;
export const STOP_SLOW_MS = 10_000;
/** Written seconds from which a recording is kept rather than thrown away. */
export const KEEP_SEC = 10;
const METER_FLOOR = 0.12;

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export interface RecordNav {
  toList(): unknown;
  toRecord(): unknown;
  toDetail(id: string): unknown;
}

export interface RecordHost {
  showing(node: Node): boolean;
  ended(): void;
  reopen(): void;
}

export interface Recorder {
  start(meetingId?: string | null): Promise<void>;
  status(): Promise<unknown>;
  pause(): Promise<unknown>;
  resume(): Promise<unknown>;
  stop(): Promise<unknown>;
  orphans?: unknown;
  openMicSettings?: () => Promise<unknown>;
}

/** A recording that died and is being continued, as the router decided. */
export interface CarriedRecording {
  writtenSec: number;
  diedAt: number;
  blame: string | null;
  pieces: number;
  /** Settles the router's carried-recording gate. */
  settle?(): void;
}

export interface RecordInputs {
  nav: RecordNav;
  recorder: Recorder;
  host: RecordHost;
  attach?: AttachRecord | null;
  carried?: CarriedRecording | null;
}

/** The pieces other features build into the screen; each is optional until it exists. */
export interface RecordParts {
  /** Builds the still-recording prompts; their card goes in the dock wrapper, just before `bar`. */
  still?: (inputs: StillInputs) => StillPart;
  /** Builds the spoken recording notice; its card goes before `before`. */
  notice?: (inputs: { id(): string; node: HTMLElement; before: Element }) => NoticePart;
  /** Builds the recording-devices menu in the dock wrapper; it speaks through the state line. */
  devices?: (say: (text: string, bad?: boolean) => void) => { node: Node; using(devices: unknown, level: unknown): void; stop(): void } | null;
  /** Builds the add control and the files row, in the notes' tools row; they speak through the state line. */
  tools?: (recording: { meetingId(): string; say(text: string, bad?: boolean): void }) => {
    node: Node;
    hasFiles(): boolean;
    onChange?(run: () => void): void;
    stop(): void;
  };
  /** The audience chooser, after the start line; it sets the keep-private mark. */
  audience?: { node: Node; rowKnown(id: string): void; stop(): void; keepPrivate(): boolean };
}

export interface StillInputs {
  wrap: HTMLElement;
  bar: Node;
  meetingId(): string;
  eventEndsAt(): string | null;
  stop(cause: "auto_cap" | "auto_silence" | "still_answer"): void;
}

export interface StillPart {
  tick(status: unknown, sec: number, live: boolean): void;
  keepFromAfar(sec: number): boolean;
  end(): void;
}

export interface NoticePart {
  tick(writtenSec: number, live: boolean, level: unknown): void;
  drop(why: "stopped" | "left"): void;
  stop(): void;
}

/** The calendar events the invite row offers, and the sheet it picks from. */
export interface InviteSource {
  /** An event the user just picked to record, once. */
  takeChosen(): InviteOf | null;
  /** The events around now, and the one matching the start time. */
  around(startedAt: number): Promise<{ events: InviteOf[]; match: InviteOf | null }>;
  remember(key: string | null, recordingId: string): void;
  /** Opens the picking sheet; calls `picked` with an event or null for "No invite". */
  pick(events: InviteOf[], current: InviteOf | null, picked: (choice: InviteOf | null) => void): void;
}

export interface RecordSurroundings {
  timers: Timers;
  say(key: StringKey): string;
  lang: string;
  surface: string;
  newId(): string;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  flush(): void;
  failureText(error: unknown): string;
  isOffline(error: unknown): boolean;
  netFields(error: unknown): { reason: string; net_kind: string | null };
  /** An account-server request with the given token. */
  request(path: string, init: RequestInit, token: string): Promise<unknown>;
  ownerToken(id: string): string;
  status(error: unknown): number | null;
  session: { currentUser(): { id: string } | null; ownerOf(key: string): string | null; rememberOwner(key: string, accountId: string): void };
  queue: {
    enqueueRecording(id: string, capture: Capture, notes: { text: string; lines: TimelineLine[]; draftKey: string }, keepPrivate: boolean, owner: string | null, startedAt: string): void;
    rememberRefused(name: string): void;
  };
  notes: { saveDraft(id: string, text: string, lines: readonly TimelineLine[]): void; readDraft(id: string): { text: string; timeline: TimelineLine[] } | null; remove(ids: Iterable<string>): void };
  live: {
    start(id: string): void;
    stop(): void;
    abandon(id: string): Promise<void>;
    onInstruction(handler: ((id: string, instruction: { kind: "stop" | "keep"; at: string }) => boolean) | null): void;
  };
  discard(audio: string): Promise<unknown>;
  callApp(): string | null;
  offer(): { offer: string; how: string };
  state: { publish(value: RecordingState | null): void };
  pressRefused(event: MouseEvent, control: string): boolean;
  onOnline(run: () => void): () => void;
  invites?: InviteSource | null;
  parts?: RecordParts;
  document: Document;
}

export interface RecordScreen {
  name: "record";
  node: HTMLElement;
  stop(): void;
  meetingId: string;
}

const baseName = (path: string): string => (path.split(/[\\/]/).pop() ?? path).replace(/\.[^.]*$/, "");

export function recordScreen(inputs: RecordInputs, around: RecordSurroundings): RecordScreen {
  const { nav, recorder, host } = inputs;
  const attach = inputs.attach ?? null;
  const carried = attach ? null : (inputs.carried ?? null);
  const { timers, say } = around;
  const doc = around.document;
  const parts = around.parts ?? {};

  // ---- state ----
  const meetingId = attach?.meetingId ?? around.newId();
  const attachedToMeeting = attach?.meetingId !== undefined;
  const owner = around.session.ownerOf(meetingId) ?? around.session.currentUser()?.id ?? null;
  if (owner) around.session.rememberOwner(meetingId, owner);
  const startedAt = attach?.startedAt ?? (carried ? carried.diedAt - carried.writtenSec * 1000 : timers.now());
  let confirmedId: string | null = null;
  let createFailed = false;
  let started = false;
  let captureStarted = false;
  let stopping = false;
  let polling = false;
  let paused = false;
  let stalled = false;
  let recovering = true;
  let elapsedSec = 0;
  let writtenSec = attach?.writtenSec ?? carried?.writtenSec ?? 0;
  let pauses = 0;
  let kept = false;
  let startFailed = false;
  let stopFailed = false;
  let discarded = false;
  let stoppedBy = "button";
  let pauseBy = "external";
  let pauseCalling = false;
  let pausedAt: number | null = null;
  let eventKey: string | null = null;
  let notesText = "";
  let timeline: TimelineLine[] = [];
  let awayCount = 0;
  let awaySec = 0;
  let awaySince: number | null = null;
  let stopAt: number | null = null;
  let pollTimer: unknown = null;
  let notesTimer: unknown = null;
  let ended = false;
  let silentNow = false;
  const silence = new SilenceWatch();
  let noticeDropped = false;
  const dropNotice = () => {
    if (noticeDropped) return;
    noticeDropped = true;
    notice?.drop("stopped");
  };

  // ---- layout ----
  const section = el(doc, "section", "screen record");
  section.dataset.screen = "record";
  const bar = section.appendChild(el(doc, "div", "bar"));
  const back = bar.appendChild(el(doc, "button", "back"));
  back.type = "button";
  // As every back button: "‹ " and the name of where it leads.
  back.textContent = `‹ ${say("meetings")}`;
  back.addEventListener("click", () => void nav.toList());
  const inviteRow = section.appendChild(el(doc, "div", "record-invite"));
  inviteRow.hidden = true;
  const when = section.appendChild(el(doc, "div", "record-when", dayAndTime(startedAt, timers.now())));
  if (parts.audience) when.after(parts.audience.node);
  const captured = captureNotes(doc, say);
  section.append(captured.note, captured.deviceNote);
  const note = captured.note;
  const notesBox = section.appendChild(el(doc, "div", "notes-box"));
  const notes = notesBox.appendChild(el(doc, "textarea", "notes"));
  notes.placeholder = say("notesPlaceholder");
  const tools = notesBox.appendChild(el(doc, "div", "notes-tools"));
  // The files go to the meeting's row under the id the server confirmed.
  const files = parts.tools?.({ meetingId: () => confirmedId ?? meetingId, say: (text, bad) => sayState(text, bad === true) }) ?? null;
  if (files) {
    tools.append(files.node);
    const mark = () => tools.classList.toggle("has-files", files.hasFiles());
    files.onChange?.(mark);
    mark();
  }
  const { dockWrap, micDoor, dock, hold, meter, time, right, meterValue: setMeterValue, sayState } = recordDock(doc, say, say("cancel"));
  section.append(dockWrap);

  const showTime = (sec: number) => {
    time.textContent = clockText(sec);
  };
  const showHold = () => {
    hold.textContent = paused ? "▶" : "❚❚";
    const label = say(paused ? "resumeRecording" : "pauseRecording");
    hold.setAttribute("aria-label", label);
    hold.title = label;
    dock.classList.toggle("held", paused);
  };
  showHold();
  showTime(writtenSec);
  const devicesMenu = parts.devices?.((text, bad) => sayState(text, bad === true)) ?? null;
  if (devicesMenu) dockWrap.insertBefore(devicesMenu.node, dock);
  // The still-recording prompts ask above the devices menu and the dock; the spoken notice's card
  // comes before the notes.
  const still = parts.still?.({
    wrap: dockWrap,
    bar: devicesMenu?.node ?? dock,
    meetingId: () => rowId(),
    eventEndsAt: () => saver.current()?.invite.endsAt ?? null,
    stop: (cause) => {
      if (!started || stopping) return;
      stoppedBy = cause;
      void stopAndKeep();
    },
  }) ?? null;
  const notice = parts.notice?.({ id: () => meetingId, node: section, before: note }) ?? null;
  const recordingSec = () => Math.min(writtenSec, elapsedSec);

  // ---- the published recording state ----
  function publish(): void {
    if (ended) return;
    around.state.publish({
      writtenSec: Math.floor(writtenSec),
      state: stopping ? "stopping" : stalled ? "stalled" : paused ? "paused" : "recording",
      meetingId,
      eventKey,
      held: paused,
      allDay: false,
      hold: () => void pressHold("pill"),
      stop: () => {
        if (!started || stopping) return;
        stoppedBy = "pill";
        void stopAndKeep();
      },
    });
  }

  // ---- the row ----
  const rowId = (): string => confirmedId ?? meetingId;
  const rowPath = (id: string) => `/v1/recordings/${encodeURIComponent(id)}`;
  const send = (path: string, init: RequestInit) => around.request(path, init, around.ownerToken(meetingId));
  const json = (method: string, body: unknown): RequestInit => ({ method, headers: { "content-type": "application/json" }, body: JSON.stringify(body) });

  publish();
  let title: string | null = null;
  if (!attachedToMeeting) {
    try {
      title = autoTitle(around.callApp(), around.lang, say);
    } catch (error) {
      around.reportFailure("call_name", error);
      title = null;
    }
  }

  let createPromise: Promise<string | null>;
  if (attachedToMeeting && !attach!.unfiled) {
    createPromise = Promise.resolve(meetingId);
  } else {
    const body: Json = { id: meetingId, startedAt: new Date(startedAt).toISOString(), notes: "" };
    if (title) body.autoTitle = title;
    body.surface = around.surface;
    createPromise = send("/v1/recordings", json("POST", body)).then(
      (answer) => {
        confirmedId = isObject(answer) && typeof answer.id === "string" && answer.id !== "" ? answer.id : meetingId;
        return confirmedId;
      },
      (error: unknown) => {
        createFailed = true;
        if (!discarded) around.reportFailure("meeting_create", error, { surface_screen: "record" });
        around.track("meeting_create_rejected", { discarded });
        return null;
      },
    );
  }
  const knownRowId = async (): Promise<string> => confirmedId ?? (await createPromise) ?? meetingId;

  async function markRecording(): Promise<void> {
    const id = await knownRowId();
    if (discarded) return;
    try {
      await send(`${rowPath(id)}/recording`, { method: "POST" });
    } catch (error) {
      if (around.isOffline(error)) {
        around.track("meeting_mark_unsent", { recording_id: id, create_failed: createFailed, ...around.netFields(error) });
      } else if (createFailed && around.status(error) === 404) {
        around.track("meeting_mark_no_row", { recording_id: id, discarded, create_failed: createFailed, status: 404 });
      } else {
        around.reportFailure("meeting_mark", error, { recording_id: id, create_failed: createFailed, status: around.status(error) });
      }
    }
  }

  async function deleteRows(): Promise<void> {
    const ids = new Set([meetingId, ...(confirmedId ? [confirmedId] : [])]);
    for (const id of ids) {
      try {
        await send(rowPath(id), { method: "DELETE" });
      } catch (error) {
        const status = around.status(error);
        if (status === 404 || status === 410) continue;
        around.reportFailure("discard_row", error, { status });
      }
    }
  }

  // ---- notes ----
  if (attachedToMeeting) {
    const draft = around.notes.readDraft(meetingId);
    if (draft) {
      notesText = draft.text;
      timeline = draft.timeline;
      notes.value = notesText;
    }
  }

  async function saveNotes(): Promise<void> {
    const id = await knownRowId();
    if (discarded) return;
    await send(rowPath(id), json("PATCH", { notes: notesText, notesTimeline: timeline }));
  }

  notes.addEventListener("input", () => {
    notesText = notes.value;
    timeline = mergeTimeline(timeline, notesText, started ? Math.floor(elapsedSec) : (null as unknown as number));
    around.notes.saveDraft(meetingId, notesText, timeline);
    if (notesTimer !== null) timers.clearTimeout(notesTimer);
    notesTimer = timers.setTimeout(() => {
      notesTimer = null;
      const chars = notesText.length;
      saveNotes().then(
        () => around.track("recording_notes_saved", { chars }),
        () => {
          // The draft is kept locally and goes with the queued recording; a failed save waits for the stop.
        },
      );
    }, NOTES_SAVE_MS);
  });

  // ---- the invite row ----
  const invites = around.invites ?? null;
  const saver = new InviteSaver({
    attachedToMeeting,
    discarded: () => discarded,
    rowId: knownRowId,
    patch: (id, body) => send(rowPath(id), json("PATCH", body)),
    publishKey: (key) => {
      eventKey = key;
      publish();
    },
    remember: (key) => invites?.remember(key, meetingId),
    isOffline: around.isOffline,
    netFields: around.netFields,
    track: around.track,
    reportFailure: around.reportFailure,
  });
  let inviteEvents: InviteOf[] = [];
  let guessed: InviteOf | null = null;

  function drawInvite(): void {
    const choice = saver.current();
    inviteRow.replaceChildren();
    inviteRow.hidden = choice === null && inviteEvents.length === 0;
    if (inviteRow.hidden) return;
    const button = inviteRow.appendChild(el(doc, "button", "record-invite-btn"));
    button.type = "button";
    button.setAttribute("aria-label", say("inviteChange"));
    button.textContent = `${choice ? choice.invite.title || say("inviteUntitled") : say("inviteNone")} ›`;
    button.addEventListener("click", () => {
      invites?.pick(inviteEvents, saver.current()?.invite ?? null, (picked) => pickInvite(picked));
    });
  }

  /** A pick of the sheet: the current choice again is ignored, but picking the guess again confirms it. */
  function pickInvite(picked: InviteOf | null): void {
    const current = saver.current();
    const same = (current?.invite.key ?? null) === (picked?.key ?? null);
    if (same && !(current && current.by === "auto")) return;
    choose(picked ? { invite: picked, by: "person" } : null, "user");
  }

  function choose(choice: InviteChoice | null, cause: InviteCause): void {
    void saver.choose(choice, cause);
    drawInvite();
  }

  async function startInviteRow(): Promise<void> {
    if (!invites) return;
    let fromList: InviteOf | null = null;
    try {
      if (!attachedToMeeting) fromList = invites.takeChosen();
      if (fromList) choose({ invite: fromList, by: "person" }, "list");
    } catch (error) {
      around.reportFailure("invite_row_start", error, { surface_screen: "record" });
      return;
    }
    let found: { events: InviteOf[]; match: InviteOf | null };
    try {
      found = await invites.around(startedAt);
    } catch (error) {
      around.reportFailure("invite_row", error, { screen: "record" });
      return;
    }
    if (ended) return;
    inviteEvents = found.events;
    guessed = found.match;
    const earlier = saver.current() !== null;
    if (!earlier && guessed) choose({ invite: guessed, by: "auto" }, "auto");
    const choice = saver.current();
    around.track("invite_guess", {
      screen: "record",
      matched: guessed !== null,
      in_window: inviteEvents.length,
      candidates: choice ? choice.invite.invite.attendees.length : null,
      titled: choice ? choice.invite.title !== "" : false,
      has_agenda: choice ? choice.invite.invite.agenda !== null : false,
      used: fromList ? "list" : choice ? "guess" : "none",
    });
    drawInvite();
  }
  const stopOnline = around.onOnline(() => void saver.repeat("online"));

  // ---- remote answers ----
  around.live.onInstruction((id, instruction) => {
    if (id !== meetingId && id !== confirmedId) return false;
    if (stopping) return true;
    if (instruction.kind === "keep") {
      return still?.keepFromAfar(recordingSec()) ?? true;
    }
    if (!kept) return false;
    stoppedBy = "remote";
    void stopAndKeep();
    return true;
  });

  // ---- the poll ----
  function accountVisibility(): void {
    const shown = host.showing(section);
    const now = timers.now();
    if (shown && awaySince !== null) {
      awaySec += (now - awaySince) / 1000;
      awaySince = null;
    } else if (!shown && awaySince === null) {
      awayCount++;
      awaySince = now;
    }
  }

  function startPolling(): void {
    if (polling) return;
    polling = true;
    void pollRound();
  }

  function stopPolling(): void {
    polling = false;
    if (pollTimer !== null) timers.clearTimeout(pollTimer);
    pollTimer = null;
  }

  async function pollRound(): Promise<void> {
    if (!polling) return;
    try {
      await oneRound();
    } catch {
      // A failed round is ignored; the next one comes all the same.
    }
    if (polling) pollTimer = timers.setTimeout(() => void pollRound(), POLL_MS);
  }

  async function oneRound(): Promise<void> {
    accountVisibility();
    const status = await recorder.status();
    if (!polling) return;
    const s: Json = isObject(status) ? status : {};
    if (finite(s.elapsedSec)) elapsedSec = s.elapsedSec;
    if (s.recording !== true && s.pendingStop === true && !stopping) {
      stoppedBy = s.stoppedBy === "limit" ? "auto_cap" : s.stoppedBy === "remote" ? "remote" : "lock_screen";
      void stopAndKeep();
      return;
    }
    writtenSec = finite(s.writtenSec) ? s.writtenSec : elapsedSec;
    showTime(writtenSec);
    const live = s.paused !== true && s.stalled !== true;
    if (isObject(s.sources)) {
      const health = captureHealth(s.sources, s.devices, around.surface, say);
      captured.health(health);
      silentNow = health?.silent !== null && health?.silent !== undefined;
      if (live) {
        const event = silence.round(health, s.sources, s.devices, Math.round(elapsedSec));
        if (event) around.track(event[0], event[1] as Properties);
      }
    }
    captured.devices(s.devices);
    devicesMenu?.using(s.devices, s.micLevel);
    if (s.paused !== true) {
      const level = finite(s.level) ? s.level : 0;
      meter.style.setProperty("--lvl", String(silentNow ? 0 : Math.max(METER_FLOOR, Math.min(1, level))));
    }
    const heard = finite(s.micLevel) ? s.micLevel : finite(s.level) ? s.level : 0;
    setMeterValue(s.paused === true ? "0" : String(Math.round(Math.min(1, Math.max(0, heard)) * 100)));
    applyHold(s.paused === true, s.stalled === true, s.recovering !== false);
    still?.tick(status, recordingSec(), live);
    if (!kept && writtenSec >= KEEP_SEC) {
      kept = true;
      if (!stopping) right.textContent = say("stop");
    }
    publish();
    notice?.tick(writtenSec, live, s.level);
  }

  // ---- pause and stall ----
  function applyHold(nowPaused: boolean, nowStalled: boolean, nowRecovering: boolean): void {
    if (nowPaused === paused && nowStalled === stalled && nowRecovering === recovering) return;
    const pausing = nowPaused && !paused;
    const resuming = !nowPaused && paused;
    const newStall = nowStalled && !stalled;
    const stallEnded = !nowStalled && stalled;
    const counted = pausing && !stalled;
    const by = pauseBy;
    paused = nowPaused;
    stalled = nowStalled;
    recovering = nowRecovering;
    if (counted) pauses++;
    if (pausing) {
      pausedAt = timers.now();
      around.track("recording_paused", { at_sec: Math.round(elapsedSec), pauses, by, stalled: nowStalled });
    }
    if (resuming) {
      around.track("recording_resumed", { paused_sec: pausedAt === null ? null : Math.round((timers.now() - pausedAt) / 1000), by });
      pausedAt = null;
    }
    if (newStall) around.track("recording_stalled", { at_sec: Math.round(elapsedSec), written_sec: Math.round(writtenSec), by });
    if (pausing || resuming || newStall) pauseBy = "external";
    showHold();
    if (stalled) sayState(say(!recovering ? "captureStuck" : paused ? "captureStalledHeld" : "captureStalled"), true);
    else if (stallEnded) sayState("");
    if (pausing) {
      meter.style.setProperty("--lvl", "0");
      setMeterValue("0");
    }
    publish();
  }

  async function pressHold(cause: "button" | "pill", event?: MouseEvent): Promise<void> {
    if (stopping || !started || pauseCalling) return;
    if (event && !paused && around.pressRefused(event, "pause")) return;
    pauseCalling = true;
    hold.disabled = true;
    pauseBy = cause;
    const wanted = paused ? "resume" : "pause";
    try {
      await (wanted === "pause" ? recorder.pause() : recorder.resume());
      sayState("");
      applyHold(wanted === "pause", stalled, recovering);
    } catch (error) {
      pauseBy = "external";
      around.reportFailure("record_pause", error, { wanted, from: cause });
      sayState(around.failureText(error), true);
    } finally {
      pauseCalling = false;
      if (!stopping) hold.disabled = false;
    }
  }
  hold.addEventListener("click", (event) => void pressHold("button", event));

  // ---- the right-hand button ----
  right.addEventListener("click", (event) => {
    if (startFailed) {
      void nav.toRecord();
      return;
    }
    if (around.pressRefused(event, kept || stopFailed ? "stop" : "discard")) return;
    if (stopFailed) {
      stopping = false;
      stopFailed = false;
      void stopAndKeep();
    } else if (kept) void stopAndKeep();
    else void discard("too_short");
  });

  // ---- stopping ----
  async function stopWithWatchdog(by: "finish" | "discard"): Promise<unknown> {
    const timer = timers.setTimeout(() => {
      around.reportFailure("record_stop_slow", new Error(`the recorder's stop has not answered in ${STOP_SLOW_MS / 1000}s`), {
        by,
        written: Math.round(writtenSec),
        elapsed: Math.round(elapsedSec),
      });
    }, STOP_SLOW_MS);
    try {
      return await recorder.stop();
    } finally {
      timers.clearTimeout(timer);
    }
  }

  const noteStop = () => {
    stopAt = timers.now();
  };

  function offScreenSec(): number {
    const until = stopAt ?? timers.now();
    return awaySec + (awaySince !== null ? Math.max(0, until - awaySince) / 1000 : 0);
  }

  function queueFacts(id: string, facts: unknown): void {
    const keepPrivate = parts.audience?.keepPrivate() ?? false;
    around.queue.enqueueRecording(id, facts as Capture, { text: notesText, lines: timeline, draftKey: meetingId }, keepPrivate, owner, new Date(startedAt).toISOString());
  }

  async function stopAndKeep(): Promise<void> {
    if (stopping) return;
    stopping = true;
    still?.end();
    around.live.onInstruction(null);
    noteStop();
    stopPolling();
    dropNotice();
    hold.disabled = true;
    right.disabled = true;
    dock.classList.add("busy");
    dock.classList.remove("held", "dead");
    time.textContent = say("stopping");
    publish();
    around.live.stop();

    const { row } = recordingRowState(confirmedId, meetingId, createFailed, attachedToMeeting && !attach!.unfiled);
    let facts: unknown;
    try {
      facts = await stopWithWatchdog("finish");
    } catch (error) {
      around.reportFailure("record_stop", error, { surface_screen: "record", row });
      sayState(around.failureText(error), true);
      stopFailed = true;
      showTime(writtenSec);
      dock.classList.add("dead");
      dock.classList.remove("busy");
      right.textContent = say("retry");
      right.disabled = false;
      return;
    }
    started = false;
    const wasShowing = host.showing(section);
    end();

    const state = recordingRowState(confirmedId, meetingId, createFailed, attachedToMeeting && !attach!.unfiled);
    const id = state.id ?? meetingId;
    queueFacts(id, facts);
    if (notesTimer !== null) timers.clearTimeout(notesTimer);
    notesTimer = null;
    if (notesText.trim() !== "") {
      saveNotes().catch((error: unknown) => {
        if (!discarded) around.reportFailure("notes_save", error, { chars: notesText.length });
      });
    }
    if (saver.isPending()) void saver.repeat("retry");
    const extra = {
      stoppedBy,
      row: state.row,
      notesChars: notesText.length,
      noteLinesTimed: timeline.filter((l) => l.at !== null && l.text.trim() !== "").length,
      leftScreen: awayCount,
      offScreenSec: offScreenSec(),
    };
    const shape = recordingShape(facts, extra);
    around.track("recording_stopped", shape);
    const loss = [
      ["capture_lost", describeLoss(facts, id)],
      ["capture_stalled", describeStall(facts)],
      ["capture_half_died", describeHalfDied(facts)],
    ] as const;
    const first = loss.find(([, d]) => d !== null);
    if (first) around.reportFailure(first[0], new Error(first[1]!.why), { ...shape, ...first[1]!.props });
    around.flush();
    if (wasShowing) void nav.toDetail(id);
  }

  async function discard(reason: string): Promise<void> {
    if (stopping || startFailed) return;
    stopping = true;
    noteStop();
    stopPolling();
    dropNotice();
    if (notesTimer !== null) timers.clearTimeout(notesTimer);
    notesTimer = null;
    around.live.stop();
    hold.disabled = true;
    right.disabled = true;
    dock.classList.add("busy");
    publish();

    let facts: Json | null = null;
    try {
      const answer = await stopWithWatchdog("discard");
      facts = isObject(answer) ? answer : null;
    } catch {
      facts = null;
    }
    const wasShowing = host.showing(section);
    end();
    const fileSec = facts && finite(facts.fileDurationSec) ? facts.fileDurationSec : null;
    const tooShort = discardDropsAudio(reason, fileSec, KEEP_SEC);
    around.track("recording_discarded", {
      reason,
      wall_clock_sec: facts && finite(facts.wallClockSec) ? facts.wallClockSec : null,
      pauses: facts && finite(facts.pauses) ? facts.pauses : pauses,
      notes_chars: notesText.length,
      kept: tooShort ? 0 : 1,
    });
    if (facts && !tooShort) {
      around.reportFailure("discard_refused", new Error("the recording reached 10 s of file and is kept"), {
        file_duration_sec: fileSec,
        keeping: true,
        written: Math.round(writtenSec),
      });
      queueFacts(rowId(), facts);
      if (wasShowing) void nav.toList();
      return;
    }
    if (facts) {
      const audio = typeof facts.audio === "string" ? facts.audio : "";
      if (audio) around.queue.rememberRefused(baseName(audio));
      around.queue.rememberRefused(meetingId);
      await around.live.abandon(meetingId).catch(() => {});
      if (audio) {
        await around.discard(audio).catch((error: unknown) => around.reportFailure("discard_on_cancel", error));
      }
    } else if (!mayDropUnstarted(reason, fileSec, { sweeps: recorder.orphans !== undefined, captureStarted })) {
      around.reportFailure("discard_unmeasured", new Error("the stop gave no facts; the sweep keeps the file"), {
        why: reason,
        keeping: true,
        written: Math.round(writtenSec),
      });
      if (wasShowing) void nav.toList();
      return;
    }
    discarded = true;
    await deleteRows();
    around.notes.remove([meetingId]);
    if (wasShowing) void nav.toList();
  }

  // ---- start or attach ----
  function afterStart(): void {
    started = true;
    captureStarted = true;
    startPolling();
    void markRecording();
    try {
      around.live.start(meetingId);
    } catch (error) {
      around.reportFailure("live_upload_start", error);
    }
  }

  async function failStart(error: unknown): Promise<void> {
    const { refusal, line } = refusalLine(around.failureText(error), say);
    const permission: RefusalClass[] = ["denied", "deniedAndroid", "dismissed", "blocked"];
    around.reportFailure(permission.includes(refusal) ? "record_permission" : "record_start", error, { refusal });
    sayState(line, true);
    if ((refusal === "denied" || refusal === "deniedAndroid") && recorder.openMicSettings) {
      micDoor.hidden = false;
      dock.classList.add("denied");
    }
    startFailed = true;
    dock.classList.add("dead");
    right.textContent = say("retry");
    hold.hidden = true;
    time.textContent = clockText(0);
    if (!attachedToMeeting && mayDropUnstarted(refusal, null, { sweeps: recorder.orphans !== undefined, captureStarted })) {
      discarded = true;
      void deleteRows();
      around.notes.remove([meetingId]);
    }
    // The screen is over, but its node stays on show with the refusal and the retry button.
    endQuietly();
    if (refusal === "busy") host.reopen();
  }

  openMicDoor(micDoor, recorder.openMicSettings, around, () => sayState(say("noticesNoSettings"), true));

  async function begin(): Promise<void> {
    if (attach) {
      started = true;
      captureStarted = true;
      writtenSec = attach.writtenSec;
      showTime(writtenSec);
      if (writtenSec >= KEEP_SEC || attach.pendingStop) {
        kept = true;
        right.textContent = say("stop");
      }
      around.track("recording_attached", {
        at_sec: Math.round((timers.now() - attach.startedAt) / 1000),
        named: attachedToMeeting,
        notes_chars: notesText.length,
      });
      startPolling();
      void markRecording();
      try {
        around.live.start(meetingId);
      } catch (error) {
        around.reportFailure("live_upload_start", error);
      }
      return;
    }
    if (carried) {
      writtenSec = carried.writtenSec;
      showTime(writtenSec);
      if (writtenSec >= KEEP_SEC) {
        kept = true;
        right.textContent = say("stop");
      }
    }
    let offer = { offer: "none", how: "card" };
    try {
      await recorder.start(meetingId);
    } catch (error) {
      carried?.settle?.();
      if (isCancelledStart(error)) {
        if ((error as Error).message.includes("opened was closed")) captureStarted = true;
        return;
      }
      await failStart(error);
      return;
    }
    carried?.settle?.();
    if (carried) {
      around.track("recording_carried_on", {
        already_sec: Math.round(carried.writtenSec),
        gap_sec: Math.round((timers.now() - carried.diedAt) / 1000),
        blame: carried.blame,
        pieces: carried.pieces,
        notes_chars: notesText.length,
      });
    } else {
      try {
        offer = around.offer();
      } catch (error) {
        around.reportFailure("nudge_started", error);
      }
      around.track("recording_started", { offer: offer.offer, how: offer.how, named: title });
    }
    afterStart();
  }

  // ---- the notes box's spacing ----
  const stopSpacing = watchNotesSpacing(doc, dockWrap, notesBox);

  // ---- the end ----
  function cleanUp(): void {
    stopOnline();
    stopPolling();
    if (notesTimer !== null) timers.clearTimeout(notesTimer);
    notesTimer = null;
    devicesMenu?.stop();
    if (!noticeDropped) notice?.drop("left");
    notice?.stop();
    still?.end();
    files?.stop();
    parts.audience?.stop();
    stopSpacing();
    around.live.onInstruction(null);
  }

  // The screen ends once: the published state is withdrawn, it is cleaned up and the host forgets it.
  function endQuietly(): void {
    if (ended) return;
    around.state.publish(null);
    ended = true;
    cleanUp();
    host.ended();
  }

  function end(): void {
    endQuietly();
  }

  void startInviteRow();
  void createPromise.then((id) => {
    if (id && parts.audience) parts.audience.rowKnown(id);
  });
  void begin();

  return {
    name: "record",
    node: section,
    meetingId,
    stop: () => {
      if (!ended) cleanUp();
    },
  };
}
