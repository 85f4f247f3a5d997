// The meeting screen as the page builds it: the page's own services and the pieces of other
// features, the screen registered under "meeting", and the pending notes sent when the page
// comes back.

import { track as pageTrack } from "../analytics";
import { deletedThisRun } from "../account/small";
import { askAboutMeeting, currentFrame } from "../frame/index";
import { ApiError } from "../api-error";
import { duplicateNote } from "../imports";
import { changeRecording, keepOneMeeting, processRecording, recording, remoteAnswer, segments, split } from "../endpoints";
import { aSheetIsOpen, closeSheet, exportFileName, exportMarkdown, takeOutRow, type ExportMeeting } from "../kit/index";
import { labelStrip, openMeetingMenu, titleEditor, type ActionMeeting } from "../meetings/actions";
import { isChange, subscribeLive } from "../live";
import { navigator } from "../nav";
import { platform } from "../platform/index";
import { uploadQueue } from "../queue/index";
import { isNetworkFailure, netFields, reportFailure } from "../reports";
import { registerScreen } from "../screens";
import { session } from "../session";
import { backButton, type Origin } from "../shared/back";
import { pageTimers } from "../shared/timers";
import { audienceCard } from "../spaces/card";
import { pageStorage } from "../storage";
import { blockPersonButton, reportMeetingButton } from "../team/blocking";
import { speakerCast } from "../team/cast";
import { sharedWithYouLine } from "../team/visibility";
import { meetingConversations } from "../ask/entries";
import { el } from "../../trigger-key/dom";
import { installNotesFlush, PendingNotes } from "./notes";
import { meetingParts, summaryCards } from "./parts";
import { PlaybackReports } from "./player";
import { meetingScreen, type MeetingNav, type MeetingSurroundings, type MeetingViews } from "./screen";

export * from "./notices";
export * from "./notes";
export * from "./panel";
export * from "./parts";
export * from "./player";
export * from "./remote";
export * from "./schedule";
export * from "./screen";
export * from "./split";

const statusOf = (error: unknown): number | null => (error instanceof ApiError ? error.status : null);
const report = (kind: string, error: unknown, properties?: Record<string, unknown>): void => void reportFailure(kind, error, properties);

/** The page's pending notes: one store for every meeting screen and the flushes. */
export const pageNotes = new PendingNotes({
  storage: pageStorage,
  now: () => Date.now(),
  currentUser: () => {
    const id = session.currentUser()?.id;
    return typeof id === "string" ? id : null;
  },
  send: (id, notes, lines) => changeRecording(id, { notes, notesTimeline: lines }),
  status: statusOf,
  reportFailure: report,
});

/** The page's playback reports: one "playback" report per audio address for the whole run. */
export const pagePlayback = new PlaybackReports(report);

/** The pieces of other features as the page draws them. */
export const pageViews: MeetingViews = {
  back: (nav, from) => backButton(nav, from),
  title: (meeting, mayEdit, defaultTitle, shown) => titleEditor({ meeting: meeting as ActionMeeting, mayEdit, defaultTitle, shown }),
  labels: (meeting, mayEdit, sent) => labelStrip({ meeting: meeting as ActionMeeting, mayEdit, sent }),
  cast: (options) => speakerCast(options),
  audience: (meeting, field) => audienceCard(meeting as Parameters<typeof audienceCard>[0], { when: "after", field }),
  menu: (anchor, options) => void openMeetingMenu(anchor, { ...options, meeting: options.meeting as ActionMeeting }),
  foot: (meeting, changed) => {
    const shared = meeting as Parameters<typeof sharedWithYouLine>[0];
    const pieces: (HTMLElement | null)[] = [el("p", "detail-shared", sharedWithYouLine(shared)), reportMeetingButton(shared), blockPersonButton(shared, changed)];
    return pieces.filter((n): n is HTMLElement => n !== null);
  },
  ask: (after, meeting) => void askAboutMeeting(after, meeting as Parameters<typeof askAboutMeeting>[1]),
  conversations: (meeting) =>
    meetingConversations(
      { id: meeting.id, title: typeof meeting.title === "string" ? meeting.title : null },
      { openAsk: (o) => void navigator()?.toAsk({ ...o }), openMeeting: (id) => void navigator()?.toDetail(id) },
    ),
  takeOut: (kind, meeting) =>
    takeOutRow({
      text: () => exportMarkdown(meeting() as ExportMeeting, kind),
      status: () => (typeof meeting().status === "string" ? (meeting().status as string) : "unknown"),
      name: () => exportFileName(meeting() as ExportMeeting, kind),
      tab: kind,
    }),
};

/** Whether the frame lays the screen out split, and a watch that hears when that changes. */
const splitLayout: MeetingSurroundings["layout"] = {
  split: () => currentFrame()?.layout().split ?? false,
  watch(changed) {
    const frame = currentFrame()?.node;
    if (!frame || typeof MutationObserver !== "function") return () => {};
    let was = splitLayout.split();
    const observer = new MutationObserver(() => {
      const now = splitLayout.split();
      if (now !== was) {
        was = now;
        changed();
      }
    });
    observer.observe(frame, { attributes: true, attributeFilter: ["class"] });
    return () => observer.disconnect();
  },
};

/** The page's services for the meeting screen. */
export function pageMeetingSurroundings(): MeetingSurroundings {
  return {
    timers: pageTimers,
    load: (id) => recording(id),
    process: (id) => processRecording(id),
    segments: (id) => segments(id),
    answer: (id, kind) => remoteAnswer(id, kind),
    split: (id, at) => split(id, at),
    keepOne: (id) => keepOneMeeting(id),
    track: pageTrack,
    reportFailure: report,
    isOffline: isNetworkFailure,
    netFields,
    status: statusOf,
    deletedHere: (id) => deletedThisRun.has(id),
    queue: {
      uploadState: (id) => uploadQueue.uploadState(id),
      uploadProgress: (id) => uploadQueue.uploadProgress(id),
      heldHere: (id) => uploadQueue.isQueued(id) || uploadQueue.notes.entries().some((e) => e.id === id),
      onCount: (listener) => uploadQueue.onCount(() => listener()),
      onProgress: (listener) => uploadQueue.onProgress(listener),
    },
    live: (listener) => subscribeLive((kind) => listener(kind)),
    isChange,
    layout: splitLayout,
    // An address the server gives from its own root is the account server's.
    audioAddress: (url) => (url.startsWith("/") ? `${platform().apiBase}${url}` : url),
    preparePlayback: () => platform().preparePlayback(),
    playback: pagePlayback,
    notes: pageNotes,
    closeSheets: () => {
      if (aSheetIsOpen()) closeSheet();
    },
    parts: meetingParts,
    cards: summaryCards,
    duplicateNote,
    views: pageViews,
    document,
    window,
  };
}

const pageNav = (): MeetingNav => {
  const nav = navigator();
  const none = () => {};
  return {
    toList: () => nav?.toList() ?? none(),
    toDetail: (id) => nav?.toDetail(id) ?? none(),
    toProfile: (o) => nav?.toProfile(o as Record<string, unknown>) ?? none(),
    toPeople: () => nav?.toPeople() ?? none(),
    toPerson: (id) => nav?.toPerson(id) ?? none(),
    toAssistant: () => nav?.toAssistant() ?? none(),
    toAsk: (o) => nav?.toAsk(o as Record<string, unknown>) ?? none(),
  };
};

let installed = false;

/** Registers the meeting screen with the navigator and sends the pending notes when the page comes back. */
export function installMeetingScreen(): void {
  if (installed) return;
  installed = true;
  registerScreen("meeting", (options) =>
    meetingScreen(
      {
        nav: pageNav(),
        id: typeof options.id === "string" ? options.id : "",
        query: typeof options.query === "string" ? options.query : null,
        from: (options.from as Origin | undefined) ?? null,
        then: typeof options.then === "string" ? options.then : null,
      },
      pageMeetingSurroundings(),
    ),
  );
  installNotesFlush(pageNotes, window, pageTimers);
}
