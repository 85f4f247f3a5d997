// The recording screen as the page builds it: the start guard around the platform's recorder,
// and the screen registered under "record" with the page's own services.

import { lang, t } from "../../core/index";
import { flush, track } from "../analytics";
import { apiRequest, newId } from "../api";
import { ApiError } from "../api-error";
import type { DevicesMenu } from "../devices/index";
import { openSheet } from "../kit/index";
import { currentEvent, forgetEventRecording, inviteOf, noteEventRecording, readUpcomingOrThrow, takeChosenEvent, upcomingEvents, type InviteOf } from "../offers/events";
import { offerForNewRecording } from "../offers/scheduler";
import { platform, type DesktopPlatform } from "../platform/index";
import { abandonLiveUpload, onServerInstruction, startLiveUpload, stopLiveUpload, uploadQueue } from "../queue/index";
import { failureText, isNetworkFailure, netFields, reportFailure } from "../reports";
import { registerScreen } from "../screens";
import { session } from "../session";
import { recordPressRefused } from "../shared/record-guard";
import { recordingState } from "../shared/recording-state";
import { pageTimers } from "../shared/timers";
import { fillStartSlot, type RecordScreenRequest } from "../slots";
import { inCompany, watchTeam } from "../account/state";
import { setDockHook } from "../frame/index";
import { audienceCard } from "../spaces/card";
import { recordFilesTools } from "../attachments/index";
import { createAloudNotice } from "./aloud";
import { audienceChooser } from "./audience";
import { guardRecorder } from "./guard";
import { createStillPrompter } from "./still";
import { recordScreen, type InviteSource, type RecordNav, type RecordParts, type RecordSurroundings } from "./screen";

export * from "./aloud";
export * from "./audience";
export * from "./guard";
export * from "./invite";
export * from "./rules";
export * from "./screen";
export * from "./still";

/** The invite row's events: the calendar's upcoming events and the kit's sheet to pick one. */
export const pageInvites: InviteSource = {
  takeChosen: () => takeChosenEvent(),
  async around(startedAt) {
    await readUpcomingOrThrow();
    const events = upcomingEvents(startedAt).filter((e) => !e.allDay);
    const match = currentEvent(events, startedAt);
    return { events: events.map(inviteOf), match: match ? inviteOf(match) : null };
  },
  remember: (key, recordingId) => (key ? noteEventRecording(key, recordingId) : forgetEventRecording(recordingId)),
  pick(events, current, picked) {
    const row = (e: InviteOf | null) => {
      const label = e ? `${e.title || t("inviteUntitled")} · ${new Date(e.startsAt).toLocaleTimeString(lang, { hour: "2-digit", minute: "2-digit" })}` : t("inviteNone");
      const isCurrent = (e?.key ?? null) === (current?.key ?? null);
      return { label, cls: isCurrent ? "current" : undefined, run: () => picked(e) };
    };
    openSheet({ question: t("invitePick"), choices: [...events.map(row), row(null)], cancelLabel: t("cancel") });
  },
};

/** The platform's recording-devices menu, speaking through the screen's state line, when it offers one. */
export function devicesMenuOf(p: DesktopPlatform): ((say: (text: string, bad?: boolean) => void) => DevicesMenu | null) | undefined {
  const host = p.hostRecordDevices;
  if (!host) return undefined;
  return (say) => {
    const menu = host(say) as DevicesMenu | undefined;
    return menu && typeof menu.using === "function" ? menu : null;
  };
}

/** Calls `run` when the team changes or the browser comes online; answers the means to stop. */
export function onTeamOrOnline(run: () => void): () => void {
  const stopTeam = watchTeam(run);
  window.addEventListener("online", run);
  return () => {
    stopTeam();
    window.removeEventListener("online", run);
  };
}

/** The page's services for the recording screen. */
export function pageRecordSurroundings(p: DesktopPlatform = platform()): RecordSurroundings {
  const parts: RecordParts = {};
  const devices = devicesMenuOf(p);
  if (devices) parts.devices = devices;
  parts.tools = (recording) => recordFilesTools(recording);
  // The desktop recorder has no limit call of its own, so the prompts hold no stop floor.
  parts.still = (inputs) => createStillPrompter({ ...inputs, noCap: false });
  parts.notice = (inputs) => createAloudNotice(inputs);
  parts.audience = audienceChooser({
    inTeam: inCompany,
    read: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`, {}, "json", session.ownerTokenFor(id)),
    card: audienceCard,
    status: (error) => (error instanceof ApiError ? error.status : null),
    isOffline: isNetworkFailure,
    track,
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    onRedraw: onTeamOrOnline,
    document,
  });
  return {
    timers: pageTimers,
    say: t,
    lang,
    surface: p.surface,
    newId,
    track,
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    flush: () => void flush().catch(() => {}),
    failureText,
    isOffline: isNetworkFailure,
    netFields,
    request: (path, init, token) => apiRequest(path, init, "json", token),
    ownerToken: (id) => session.ownerTokenFor(id),
    status: (error) => (error instanceof ApiError ? error.status : null),
    session,
    queue: uploadQueue,
    notes: uploadQueue.notes,
    live: {
      start: startLiveUpload,
      stop: stopLiveUpload,
      abandon: abandonLiveUpload,
      onInstruction: onServerInstruction,
    },
    discard: (audio) => p.discard({ audio }),
    callApp: () => p.callApp(),
    offer: offerForNewRecording,
    state: recordingState,
    pressRefused: recordPressRefused,
    onOnline: (run) => {
      window.addEventListener("online", run);
      return () => window.removeEventListener("online", run);
    },
    invites: pageInvites,
    parts,
    document,
  };
}

let installed = false;

/** Wraps the platform's recorder at page start and registers the screen with the navigator. */
export function installRecordScreen(nav: () => RecordNav | null): void {
  if (installed) return;
  installed = true;
  fillStartSlot("guardRecorder", (given) => {
    given.recorder = guardRecorder(given.recorder);
    return given;
  });
  // The frame's dock pauses and stops through the screen, so its state, counts and stop steps
  // stay the screen's; with no screen to ask, the dock keeps its own ways.
  setDockHook("pause", async () => {
    const held = recordingState.read();
    if (held?.hold) {
      if (!held.held) held.hold();
    } else await platform().recorder.pause();
  });
  setDockHook("resume", async () => {
    const held = recordingState.read();
    if (held?.hold) {
      if (held.held) held.hold();
    } else await platform().recorder.resume();
  });
  setDockHook("stop", () => {
    const held = recordingState.read();
    if (held?.stop) held.stop();
    else void nav()?.toRecord();
  });
  // The meeting being recorded opens as the recording screen, not as a meeting.
  fillStartSlot("recordingMeetingId", () => recordingState.read()?.meetingId ?? null);
  registerScreen("record", (options) => {
    const request = options as unknown as Partial<RecordScreenRequest>;
    const hooks = request.hooks ?? { ended: () => {}, showing: () => true, reopen: () => {} };
    const live = request.live ?? null;
    const attach = live
      ? { ...(live.meetingId ? { meetingId: live.meetingId } : {}), startedAt: live.startedAt, writtenSec: live.writtenSec, pendingStop: live.pendingStop, unfiled: live.unfiled }
      : null;
    const go = (): RecordNav => nav() ?? { toList: () => {}, toRecord: () => {}, toDetail: () => {} };
    return recordScreen(
      {
        nav: { toList: () => go().toList(), toRecord: () => go().toRecord(), toDetail: (id) => go().toDetail(id) },
        recorder: platform().recorder,
        host: hooks,
        attach,
      },
      pageRecordSurroundings(),
    );
  });
}
