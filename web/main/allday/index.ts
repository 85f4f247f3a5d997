// All-day listening as the page builds it: the one bookkeeping of the page's days, the all-day
// screen the record request opens while a day is offered or runs, and the slots they fill.

import { t } from "../../core/index";
import { currentTeam, splitRecorder } from "../account/state";
import { flush, track } from "../analytics";
import { apiRequest } from "../api";
import { ApiError } from "../api-error";
import { BUILD_ID } from "../build";
import { attachmentQueue, recordFilesTools } from "../attachments/index";
import { createAloudNotice } from "../record/aloud";
import { devicesMenuOf, onTeamOrOnline } from "../record/index";
import { createStillPrompter } from "../record/still";
import type { RecordNav } from "../record/screen";
import { platform, type DesktopPlatform } from "../platform/index";
import { uploadPass, uploadQueue } from "../queue/index";
import { failureText, isNetworkFailure, reportFailure } from "../reports";
import { screenBuilder, type ScreenOptions } from "../screens";
import { session } from "../session";
import { recordingState } from "../shared/recording-state";
import { pageTimers } from "../shared/timers";
import { fillStartSlot, slots } from "../slots";
import { audienceCard } from "../spaces/card";
import { loadSpaces } from "../spaces/store";
import { pageStorage } from "../storage";
import { DayBook, type DayFiles } from "./day";
import { allDayScreen, type AllDayParts, type AllDaySurroundings } from "./screen";

export * from "./day";
export * from "./rules";
export * from "./screen";
export * from "./store";

function pagePlatform(): DesktopPlatform | null {
  try {
    return platform();
  } catch {
    return null;
  }
}

let dayFiles: DayFiles | null = null;

/** The attachment queue's held files, once the attachments are wired. */
export function setDayFiles(files: DayFiles | null): void {
  dayFiles = files;
}

/** The page's bookkeeping of all-day days. */
export const dayBook = new DayBook({
  get allDay() {
    return pagePlatform()?.allDay ?? null;
  },
  storage: pageStorage,
  timers: pageTimers,
  track,
  reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
  isOffline: isNetworkFailure,
  status: (error) => (error instanceof ApiError ? error.status : null),
  request: (path, init, token) => apiRequest(path, init, "json", token),
  session,
  team: currentTeam,
  queue: uploadQueue,
  notes: uploadQueue.notes,
  runPass: () => void uploadPass.runUploadPass(),
  get files() {
    return dayFiles;
  },
  state: recordingState,
  build: BUILD_ID,
  onVisible(run) {
    if (typeof document === "undefined") return;
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") run();
    });
  },
});

const parts: AllDayParts = {};

/** The still-recording prompter, the spoken notice and the files row fill their places here. */
export function fillAllDayPart<K extends keyof AllDayParts>(name: K, make: AllDayParts[K]): void {
  parts[name] = make;
}

/** The page's services for the all-day screen. */
export function pageAllDaySurroundings(p: DesktopPlatform = platform()): AllDaySurroundings {
  const screenParts: AllDayParts = { ...parts };
  const devices = devicesMenuOf(p);
  if (devices) screenParts.devices = devices;
  return {
    timers: pageTimers,
    say: t,
    surface: p.surface,
    track,
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    flush: () => void flush().catch(() => {}),
    failureText,
    isOffline: isNetworkFailure,
    day: dayBook,
    live: () => p.allDay.live(),
    recorder: p.recorder,
    splitRecorder,
    notes: uploadQueue.notes,
    user: () => session.currentUser()?.id ?? null,
    team: currentTeam,
    workspaces: {
      list: () => loadSpaces(),
      card: audienceCard,
      onRedraw: onTeamOrOnline,
    },
    parts: screenParts,
    document,
  };
}

let installed = false;

/** The record request builds the all-day screen when a day is offered or runs; the list watches the day. */
export function installAllDay(nav: () => RecordNav | null): void {
  if (installed) return;
  installed = true;
  const go = (): RecordNav => nav() ?? { toList: () => {}, toRecord: () => {}, toDetail: () => {} };
  const screenNav: RecordNav = { toList: () => go().toList(), toRecord: () => go().toRecord(), toDetail: (id) => go().toDetail(id) };
  const builtBefore = slots.recordScreen;
  fillStartSlot("recordScreen", (request) => {
    if (request.allDay) return allDayScreen({ nav: screenNav, host: request.hooks }, pageAllDaySurroundings());
    return builtBefore ? builtBefore(request) : screenBuilder("record")(request as unknown as ScreenOptions);
  });
  // The day's files wait in the meeting files' queue under the day key until a meeting takes them.
  setDayFiles({
    entries: (id) => attachmentQueue.entries(id),
    rekey: (attachmentId, recordingId, at, heldAt) => attachmentQueue.rekey(attachmentId, recordingId, at, heldAt),
    drain: () => void attachmentQueue.drain(),
  });
  fillAllDayPart("tools", (key, say) => recordFilesTools({ meetingId: () => key, say }));
  fillAllDayPart("still", createStillPrompter);
  fillAllDayPart("aloud", createAloudNotice);
  fillStartSlot("lastAllDay", () => dayBook.lastRuns());
  const listBefore = slots.listOpened;
  fillStartSlot("listOpened", () => {
    listBefore();
    dayBook.watch();
  });
}
