// The record dock: "New recording" while nothing records; with a recording, its state and
// written time, the way back to it, and pause and stop within reach from any screen.

import { t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import { recordingState, type RecordingState, type RecordingStateStore } from "../shared/recording-state";
import { recordPressRefused } from "../shared/record-guard";

/** The recording's written time: "04:07", or "1:04:07" from an hour on. */
export function writtenTime(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const two = (n: number): string => String(n).padStart(2, "0");
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${two(m)}:${two(s % 60)}`;
}

/** What the dock's buttons do; the recording screen hands in its own pause and stop. */
export interface DockControls {
  open(): void;
  pause(): Promise<unknown>;
  resume(): Promise<unknown>;
  stop(): void;
  refused(event: MouseEvent, control: string): boolean;
}

export interface Dock {
  node: HTMLElement;
  stop(): void;
}

function stateWord(state: RecordingState): string {
  if (state.state === "stopping") return t("stopping");
  if (state.held || state.state === "paused") return t("paused");
  return t("liveNow");
}

export function recordDock(controls: DockControls, store: RecordingStateStore = recordingState): Dock {
  const node = el("div", "record-dock");
  let pausing = false;
  let last: RecordingState | null = null;

  function draw(state: RecordingState | null): void {
    last = state;
    node.classList.remove("live", "beating", "stopping", "held");
    if (!state) {
      const go = el("button", "dock-new");
      go.type = "button";
      go.append(icon("mic", 18), el("span", "", t("record")));
      go.addEventListener("click", () => controls.open());
      node.replaceChildren(go);
      return;
    }
    const stopping = state.state === "stopping";
    const held = !stopping && (state.held || state.state === "paused");
    node.classList.add("live");
    if (stopping) node.classList.add("stopping");
    else if (held) node.classList.add("held");
    else node.classList.add("beating");
    const main = el("button", "dock-open");
    main.type = "button";
    const word = el("span", "dock-state", stateWord(state));
    main.append(el("span", "dock-dot"), word);
    if (!stopping && !held) main.append(el("span", "dock-time", writtenTime(state.writtenSec)));
    main.append(el("span", "dock-line", t("openRecording")));
    main.addEventListener("click", () => controls.open());
    const parts: HTMLElement[] = [];
    if (!state.allDay && !stopping) {
      const pause = el("button", "dock-pause", held ? t("resumeRecording") : t("pauseRecording"));
      pause.type = "button";
      pause.disabled = pausing;
      pause.addEventListener("click", (event) => {
        if (pausing) return;
        const resuming = held;
        // Only a pause may be a stray press; resuming is never refused.
        if (!resuming && controls.refused(event, "dock_pause")) return;
        pausing = true;
        pause.disabled = true;
        void (resuming ? controls.resume() : controls.pause())
          .catch(() => {})
          .finally(() => {
            pausing = false;
            draw(last);
          });
      });
      parts.push(pause, main);
      const stop = el("button", "dock-stop", t("stop"));
      stop.type = "button";
      stop.addEventListener("click", (event) => {
        if (controls.refused(event, "dock_stop")) return;
        controls.stop();
      });
      parts.push(stop);
    } else parts.push(main);
    node.replaceChildren(...parts);
  }

  const unsubscribe = store.subscribe(draw);
  return { node, stop: unsubscribe };
}

export const pageRefused = (event: MouseEvent, control: string): boolean => recordPressRefused(event, control);
