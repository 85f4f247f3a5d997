// The settings place "recording": the recording announcement (switched, or locked by the team,
// and heard through "Hear it" while no recording runs) and the limit at which a forgotten
// recording stops.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { refreshAccountState, watchAccountState } from "../account/state";
import { LIMIT_CHOICES, recordingLimitHours, setRecordingLimitHours, watchRecordingLimit } from "../account/prefs";
import { lockedRow } from "../account/summary";
import { isApiError } from "../api-error";
import { loadState, section, stripRow, switchRow } from "../kit/index";
import { settingFailed as pageSettingFailed } from "../reports";
import { recordingState } from "../shared/recording-state";
import { askToSwitchOff, pageAloudSurroundings, quotedSentence, type AloudSurroundings } from "./aloud";

type Say = (text: string, bad?: boolean) => void;

export interface RecordingPlaceSurroundings
  extends Pick<AloudSurroundings, "lang" | "on" | "watch" | "change" | "lockedBy" | "clip" | "prepareClip" | "speaker" | "track" | "reportFailure" | "openSheet" | "sheetBusy"> {
  /** Called when the account's state (and with it the team's locks) changes. */
  watchLocks(watcher: () => void): () => void;
  /** Whether a recording runs now. */
  recording(): boolean;
  watchRecording(watcher: () => void): () => void;
  /** Asks the account state again for the preferences. */
  refresh(): Promise<void>;
  limitHours(): number;
  setLimitHours(hours: number): Promise<void>;
  watchLimit(watcher: () => void): () => void;
  settingFailed(setting: string, error: unknown, say: (text: string, bad: boolean) => void): void;
}

export const pageRecordingPlace: RecordingPlaceSurroundings = {
  lang: () => pageAloudSurroundings.lang(),
  on: () => pageAloudSurroundings.on(),
  watch: (watcher) => pageAloudSurroundings.watch(watcher),
  change: (on) => pageAloudSurroundings.change(on),
  lockedBy: () => pageAloudSurroundings.lockedBy(),
  clip: () => pageAloudSurroundings.clip(),
  prepareClip: () => pageAloudSurroundings.prepareClip?.() ?? Promise.resolve(),
  speaker: () => pageAloudSurroundings.speaker(),
  track: (event, properties) => pageAloudSurroundings.track(event, properties),
  reportFailure: (kind, error, properties) => pageAloudSurroundings.reportFailure(kind, error, properties),
  openSheet: (options) => pageAloudSurroundings.openSheet(options),
  sheetBusy: () => pageAloudSurroundings.sheetBusy(),
  watchLocks: (watcher) => watchAccountState(watcher),
  recording: () => recordingState.read() !== null,
  watchRecording: (watcher) => recordingState.subscribe(() => watcher()),
  refresh: () => refreshAccountState(),
  limitHours: () => recordingLimitHours(),
  setLimitHours: (hours) => setRecordingLimitHours(hours),
  watchLimit: (watcher) => watchRecordingLimit(() => watcher()),
  settingFailed: (setting, error, say) => pageSettingFailed(setting, error, say),
};

export interface PlaceSection {
  node: HTMLElement;
  stop(): void;
}

/** The announcement's section; redrawn when the team's lock changes and when a recording starts or ends. */
export function aloudSection(say: Say, around: RecordingPlaceSurroundings = pageRecordingPlace): PlaceSection & { reload(): Promise<void> } {
  const box = section("mic", t("recordingPlace"));
  const load = loadState(box.body, "aloud");
  void around.prepareClip?.();
  let locked = around.lockedBy();
  let recording = around.recording();

  async function hear(button: HTMLButtonElement): Promise<void> {
    const speaker = around.speaker();
    if (!speaker || button.disabled) return;
    button.disabled = true;
    button.textContent = t("aloudSpeaking");
    try {
      let clip = around.clip();
      if (!clip) {
        await around.prepareClip?.();
        clip = around.clip();
      }
      if (!clip) return;
      await speaker(clip);
      around.track("aloud_previewed", { lang: around.lang() });
    } catch (error) {
      around.reportFailure("aloud_preview", error);
      say(t("sectionFailed"), true);
    } finally {
      button.disabled = false;
      button.textContent = t("aloudHear");
    }
  }

  function preview(): HTMLElement {
    const line = el("div", "set-row aloud-preview");
    line.append(el("span", "aloud-preview-said", quotedSentence()));
    // While a recording runs the speaker is the meeting's: the sentence is not played here.
    if (recording) line.classList.add("set-shut");
    else {
      const button = line.appendChild(el("button", "btn aloud-hear", t("aloudHear")));
      button.type = "button";
      button.addEventListener("click", () => void hear(button));
    }
    return line;
  }

  function choice(): HTMLElement {
    const row = locked === null ? null : lockedRow("aloud", t("lockedOn"));
    if (row) return row;
    const toggle = switchRow({
      setting: "aloud",
      label: t("aloudRow"),
      hint: t("aloudHint"),
      on: () => around.on(),
      set: async (on) => {
        if (!on) {
          // Off only once the user took the duty to tell the people present.
          askToSwitchOff(around, "settings");
          return;
        }
        await around.change(true);
        around.track("say_aloud_changed", { on: true, from: "settings" });
      },
      say: (text, bad) => say(text, bad),
      watch: (redraw) => around.watch(redraw),
    });
    toggle.dataset.setting = "aloud";
    return toggle;
  }

  function draw(): void {
    try {
      box.body.replaceChildren(choice(), preview(), el("p", "set-hint aloud-note", t("aloudDesktopNote")));
      load.ok();
    } catch (error) {
      load.failed(error, draw);
    }
  }

  draw();
  const stopLocks = around.watchLocks(() => {
    const now = around.lockedBy();
    if (now === locked) return;
    locked = now;
    draw();
  });
  const stopRecording = around.watchRecording(() => {
    const now = around.recording();
    if (now === recording) return;
    recording = now;
    draw();
  });
  return {
    node: box.node,
    reload: () => around.refresh(),
    stop: () => {
      stopLocks();
      stopRecording();
    },
  };
}

/** The recording limit's section: "Stopping a forgotten recording" and the strip of hours. */
export function recordingLimitSection(say: Say, around: RecordingPlaceSurroundings = pageRecordingPlace): PlaceSection {
  const box = section("clock", t("rlHead"));
  box.node.dataset.setting = "recording-limit";
  box.body.append(el("p", "set-hint", t("rlHint")));
  const strip = stripRow<number>({
    setting: "recording-limit",
    label: t("rlHead"),
    options: LIMIT_CHOICES,
    nameOf: (hours) => interpolate(t("rlHours"), { n: String(hours) }),
    current: () => around.limitHours(),
    pick: async (hours) => {
      const was = around.limitHours();
      if (hours === was) return;
      try {
        await around.setLimitHours(hours);
        around.track("recording_limit_picked", { hours: around.limitHours(), was });
      } catch (error) {
        // The server's own words when it gave some; the store has put the old limit back.
        const detail: unknown = isApiError(error) ? error.detail : undefined;
        const words = typeof detail === "object" && detail !== null ? (detail as { error?: unknown }).error : undefined;
        around.settingFailed("recording-limit", error, (text, bad) => say(typeof words === "string" && words.trim() !== "" ? words : text, bad));
      }
    },
    say: (text, bad) => say(text, bad),
    watch: (redraw) => around.watchLimit(redraw),
  });
  strip.classList.add("set-strip-stack");
  strip.dataset.setting = "recording-limit";
  box.body.append(strip);
  return { node: box.node, stop: () => {} };
}
