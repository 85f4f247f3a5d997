// The settings sections of the dictation store, the reminders and the rows beside them, handed to
// the settings screen by place, and the notification explainer offered when the list opens.

import { track } from "./analytics";
import { refreshAccountState, reminder, requestFailed } from "./account/index";
import { firstListVisitWaits } from "./calendar/index";
import { dictationSettings, dictationTotal } from "./dictation-settings";
import { cleanupSwitch, dictationDoors, wordsPage, type Place, type PlacesSurroundings } from "./dictation/places";
import { setNotesNudge, setTodoDest } from "./endpoints";
import { aSheetIsOpen, openSheet, stopWhenGone, type StateSay } from "./kit/index";
import { labelsPlace } from "./labels/settings";
import { apiKeysSection } from "./settings/api-keys";
import { devicesSection } from "./settings/devices";
import { linksSection } from "./settings/links";
import { privacySections } from "./settings/privacy";
import { spacesPlace } from "./spaces/settings";
import { blockedSection } from "./team/blocking";
import { teamSection } from "./team/section";
import { navigator } from "./nav";
import { Notices, type NoticeRecorder } from "./notices";
import { platform } from "./platform/index";
import { aloudSection, pageRecordingPlace, recordingLimitSection } from "./record/recording-place";
import { remindersSection, type Alarms } from "./reminders";
import { reportFailure } from "./reports";
import { registerSettingsSection, type ScreenOptions } from "./screens";
import { session } from "./session";
import { fillStartSlot, slots, type Address } from "./slots";
import { pageStorage } from "./storage";
import { hookSettingsCard } from "./summary-hook/settings";
import { notesNudgeRow, resetSummaryRows, todoDestRow, type SummaryRowsSurroundings } from "./summary-rows";

const WIDE_PX = 900;

type Say = (text: string, bad?: boolean, anchor?: Element | null) => void;

/** What forgets the promise offers loaded per meeting; the promises' owner fills it in. */
let forgetOffers: () => void = () => {};
export function setForgetPromiseOffers(forget: () => void): void {
  forgetOffers = forget;
}

export const notices = new Notices({
  recorder: () => platform().recorder as NoticeRecorder,
  surface: () => platform().surface,
  storage: pageStorage,
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
  openSheet: (options) => openSheet(options),
});

function wide(options: ScreenOptions): boolean {
  if (typeof options.wide === "boolean") return options.wide;
  return typeof window !== "undefined" && window.innerWidth >= WIDE_PX;
}

export function pagePlacesSurroundings(options: ScreenOptions): PlacesSurroundings {
  return {
    store: dictationSettings,
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
    countDictations: () => {
      const count = platform().dictationCount;
      return typeof count === "function" ? count() : dictationTotal();
    },
    offersHistory: () => typeof platform().hostDictations === "function",
    wide: () => wide(options),
    openWords: () => void navigator()?.toProfile({ door: "dictation", dict: "words" }),
    openHistory: () => void navigator()?.toProfile({ door: "dictation", dict: "history" }),
  };
}

const summaryAround: SummaryRowsSurroundings = {
  refresh: () => refreshAccountState(),
  setNotesNudge: (on) => setNotesNudge(on, "settings"),
  setTodoDest: (dest) => setTodoDest(dest),
  forgetPromiseOffers: () => forgetOffers(),
  requestFailed: (kind, error, properties) => requestFailed(kind, error, properties),
};

/** A section with the line its short messages go to, stopped when it leaves the page. */
function spoken(make: (say: Say) => { node: Node; stop?: () => void }): HTMLElement {
  const holder = document.createElement("div");
  holder.className = "set-holder";
  const line = document.createElement("p");
  line.className = "set-say";
  line.hidden = true;
  const say: Say = (text, bad = false, anchor = null) => {
    line.textContent = text;
    line.classList.toggle("bad", bad);
    line.hidden = text === "";
    // A message about one element of the section follows that element; any other ends the section.
    if (anchor && holder.contains(anchor)) anchor.after(line);
    else if (line.parentNode !== holder || line.nextSibling !== null) holder.append(line);
  };
  const made = make(say);
  holder.append(made.node, line);
  if (made.stop) stopWhenGone(holder, made.stop);
  return holder;
}

function together(...places: Place[]): { node: Node; stop: () => void } {
  const node = document.createDocumentFragment();
  node.append(...places.map((p) => p.node));
  return { node, stop: () => places.forEach((p) => p.stop()) };
}

/** The dictation place: the words page when asked for, else the doors and the clean-up switch. */
export function dictationPlace(options: ScreenOptions): HTMLElement {
  return spoken((say) => {
    const around = pagePlacesSurroundings(options);
    if (options.dict === "words") return wordsPage(around, say);
    if (options.dict === "history") {
      // The history is the platform's own screen; without one the sub-page stays empty.
      const history = platform().hostDictations?.(say) as { node?: unknown; stop?: () => void } | null | undefined;
      return history && history.node instanceof Node ? { node: history.node, stop: history.stop } : { node: document.createDocumentFragment() };
    }
    const doors = dictationDoors(around);
    const cleanup = cleanupSwitch(around, say);
    const host = platform().hostDictation;
    if (typeof host === "function") {
      const section = host(say, { doors: doors.node, cleanup: cleanup.node }) as { node?: unknown; stop?: () => void } | null;
      if (section && section.node instanceof Node) {
        return { node: section.node, stop: () => (section.stop?.(), doors.stop(), cleanup.stop()) };
      }
    }
    return together(doors, cleanup);
  });
}

let installed = false;

export function installSettingsPlaces(): void {
  if (installed) return;
  installed = true;
  installAccountPlaces();
  session.onAccountReset(() => resetSummaryRows());

  registerSettingsSection("dictation", (options) => dictationPlace(options));
  registerSettingsSection("reminders", () =>
    spoken((say) => {
      const row = notices.row(say);
      const alarms = (platform().meetingOffers as { alarms?: Alarms }).alarms ?? null;
      const part = remindersSection(
        {
          reminder: () => reminder.get(),
          change: (value) => reminder.change(value),
          watch: (watcher) => reminder.watch(() => watcher()),
          alarms: () => alarms,
          track: (event, properties) => track(event, properties),
          requestFailed: (kind, error, properties) => requestFailed(kind, error, properties),
        },
        say,
        row,
        say,
      );
      const nudge = notesNudgeRow(summaryAround, say);
      const node = document.createDocumentFragment();
      node.append(part.node, part.whoNode, nudge.node);
      void refreshAccountState();
      return { node, stop: () => (part.stop(), nudge.stop()) };
    }),
  );
  // The summary hook's card, between the public links and the to-do destination.
  registerSettingsSection("shared", () => spoken((say) => hookSettingsCard(say)));
  registerSettingsSection("shared", () => spoken((say) => todoDestRow(summaryAround, say)));

  // The recording place: the announcement where the platform can speak, then the recording limit.
  registerSettingsSection("recording", () => {
    if (pageRecordingPlace.speaker() === null) return document.createDocumentFragment();
    return spoken((say) => {
      const made = aloudSection(say);
      void made.reload();
      return made;
    });
  });
  registerSettingsSection("recording", () => spoken((say) => recordingLimitSection(say)));

  // When the list opens, the notification explainer, unless another sheet has the floor or the
  // first steps still wait for a first recording (or one runs).
  const listBefore = slots.listOpened;
  fillStartSlot("listOpened", () => {
    listBefore();
    void notices.offerExplainer(async () => (await firstListVisitWaits()) || aSheetIsOpen());
  });
}

// ---- the team, spaces, labels, devices, API keys, public links and privacy places ----

type Stoppable = { node: HTMLElement; stop(): void };

/** The screen's state line a section is handed, or one that says nothing. */
const stateSay = (options: ScreenOptions): StateSay => (typeof options.say === "function" ? (options.say as StateSay) : () => {});

/** A section whose watchers and timers stop once it has left the page. */
function stoppedWhenGone(made: Stoppable): HTMLElement {
  stopWhenGone(made.node, () => made.stop());
  return made.node;
}

/** Registered before the places' other sections, which come after these on their pages. */
function installAccountPlaces(): void {
  registerSettingsSection("team", (options) =>
    stoppedWhenGone(
      teamSection({
        say: stateSay(options),
        companyAccount: () => session.accounts()?.accounts.find((a) => a.current === true)?.kind === "company",
      }),
    ),
  );
  registerSettingsSection("spaces", (options) =>
    stoppedWhenGone(
      spacesPlace({
        say: stateSay(options),
        space: typeof options.space === "string" && options.space !== "" ? options.space : null,
        panel: options.panel === true,
        open: (space) => void navigator()?.toProfile({ door: "spaces", ...(space ? { space } : {}), ...(options.from ? { from: options.from as Address } : {}) }),
      }),
    ),
  );
  registerSettingsSection("labels", () => stoppedWhenGone(labelsPlace()));
  registerSettingsSection("devices", (options) => stoppedWhenGone(devicesSection(stateSay(options))));
  registerSettingsSection("apikeys", (options) => stoppedWhenGone(apiKeysSection(stateSay(options))));
  registerSettingsSection("shared", () => stoppedWhenGone(linksSection()));
  registerSettingsSection("privacy", (options) => stoppedWhenGone(privacySections(stateSay(options))));
  registerSettingsSection("privacy", () => blockedSection().node);
}
