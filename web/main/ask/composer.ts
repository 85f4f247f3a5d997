// The page's spoken questions and their controls: the microphone button, words, wave and clock
// in the Ask input box, and the microphone button of the meetings list's ask entry.

import { lang, t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import { apiRequest } from "../api";
import { track, type Properties } from "../analytics";
import { reportFailure } from "../reports";
import { askHooks } from "./hooks";
import type { LiveSocket, LiveWords } from "./live";
import { openPageMicrophone, spokenQuestionsWork } from "./mic";
import { SpokenQuestions, type Refusal, type SpokenListener, type SpokenState, type SpokenWords, type StartAnswer } from "./spoken";

export { spokenQuestionsWork };

let spoken: SpokenQuestions | null = null;

function pageSpoken(): SpokenQuestions {
  spoken ??= new SpokenQuestions({
    request: (path, init) => apiRequest(path, init),
    track: (event: string, properties?: Properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
    recording: () => askHooks.recording(),
    openMicrophone: openPageMicrophone,
    openSocket: (url, protocols) => new WebSocket(url, protocols) as unknown as LiveSocket,
    lang: () => lang,
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  });
  return spoken;
}

/** Tests hand in a dictation of their own. */
export function configureSpokenQuestions(given: SpokenQuestions | null): void {
  spoken = given;
}

export const startSpokenQuestion = (via: string, listener: SpokenListener): Promise<StartAnswer> => pageSpoken().start(via, listener);
export const finishSpokenQuestion = (): Promise<void> => pageSpoken().finish();
export const cancelSpokenQuestion = (why = "cancelled"): void => pageSpoken().cancel(why);
export const spokenQuestionState = (): SpokenState => pageSpoken().state;
export const watchSpokenQuestion = (listener: SpokenListener): (() => void) => pageSpoken().watch(listener);
export const unwatchSpokenQuestion = (listener: SpokenListener): void => pageSpoken().unwatch(listener);
/** A meeting recording began: a running spoken question gives way. */
export const recordingStartedForAsk = (): void => pageSpoken().recordingStarted();

const WAVE_BAR_PX = 5;
const WAVE_FEWEST = 12;
const WAVE_UNKNOWN = 60;
const CLOCK_MS = 250;

/** The listening time as m:ss. */
export function listeningClock(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export interface ComposerDictation {
  says: HTMLElement;
  listening(): boolean;
  polishing(): boolean;
  finishThenSend(): void;
  dictated(): boolean;
  sent(): void;
  refresh(): void;
  stop(): void;
}

export type ComposerMaker = (
  box: HTMLElement,
  input: HTMLTextAreaElement,
  onChange: () => void,
  isBusy: () => boolean,
  send: () => void,
) => ComposerDictation | null;

function refusalWords(reason: Refusal): string {
  switch (reason) {
    case "recording":
      return typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches ? t("chatDictateRecordingKeys") : t("chatDictateRecording");
    case "denied":
      return t("chatDictateDenied");
    case "nomic":
      return t("micNoneWindows");
    case "empty":
      return t("chatDictateEmpty");
    case "locked":
      return t("chatErrLocked");
    case "bounded":
      return t("chatDictateBounded");
    default:
      return t("chatDictateFailed");
  }
}

/** The spoken-question controls inside the Ask input box; null where the page cannot dictate. */
export const composerDictation: ComposerMaker = (box, input, onChange, isBusy, send) => {
  if (!spokenQuestionsWork()) return null;
  const mic = el("button", "chat-dictate");
  mic.type = "button";
  const words = el("div", "chat-dictate-words");
  const said = words.appendChild(el("span", "said"));
  const guess = words.appendChild(el("span", "guess"));
  const caret = words.appendChild(el("span", "caret"));
  const wave = el("div", "chat-wave");
  const strip = el("div", "chat-dictate-strip");
  const clockText = strip.appendChild(el("span", "chat-clock", "0:00"));
  const reading = strip.appendChild(el("span", "chat-reading"));
  reading.append(el("span", "spinner"), el("span", "", t("chatReading")));
  const cancel = strip.appendChild(el("button", "chat-dictate-cancel", t("chatDictateCancel")));
  cancel.type = "button";
  const says = el("div", "chat-dictate-says");
  says.hidden = true;
  box.append(mic, words, wave, strip);
  box.after(says);

  let state: SpokenState = pageSpoken().state;
  let heights: number[] = [];
  let ticker: ReturnType<typeof setInterval> | null = null;
  let sendAfter = false;
  let waiting: SpokenWords | null = null;
  let pieces: string[] = [];

  const bars = () => {
    const inner = wave.clientWidth;
    const count = inner > 0 ? Math.max(WAVE_FEWEST, Math.floor(inner / WAVE_BAR_PX)) : WAVE_UNKNOWN;
    heights = Array(count).fill(0.06);
    wave.replaceChildren(...heights.map(() => el("span", "bar")));
    paintWave();
  };
  const paintWave = () => {
    [...wave.children].forEach((bar, i) => ((bar as HTMLElement).style.height = `${Math.round((heights[i] ?? 0.06) * 100)}%`));
  };

  const say = (reason: Refusal | null) => {
    says.replaceChildren();
    says.hidden = reason === null;
    if (reason === null) return;
    if (reason === "recording") says.append(el("span", "red-dot"));
    says.append(el("span", "", refusalWords(reason)));
    if (reason === "recording") input.focus();
  };

  const paint = () => {
    const listening = state.kind === "listening";
    const polishing = state.kind === "reading";
    box.classList.toggle("listening", listening);
    box.classList.toggle("dictating", listening || polishing);
    box.classList.toggle("polishing", polishing);
    mic.hidden = polishing;
    mic.replaceChildren(icon(listening ? "check" : "mic", 18));
    mic.title = t(listening ? "chatDictateStop" : "chatDictate");
    mic.setAttribute("aria-label", mic.title);
    words.hidden = wave.hidden = strip.hidden = !(listening || polishing);
    caret.hidden = !listening;
    clockText.hidden = !listening;
    reading.hidden = !polishing;
    input.readOnly = listening || polishing;
    if (listening && ticker === null) {
      const since = state.kind === "listening" ? state.since : Date.now();
      ticker = setInterval(() => (clockText.textContent = listeningClock(Date.now() - since)), CLOCK_MS);
      clockText.textContent = "0:00";
      bars();
    } else if (!listening && ticker !== null) {
      clearInterval(ticker);
      ticker = null;
    }
    if (state.kind === "idle") {
      said.textContent = "";
      guess.textContent = "";
    }
    onChange();
  };

  const put = (result: SpokenWords) => {
    const text = result.text.trim();
    if (text === "") return;
    input.value = input.value.trim() === "" ? text : `${input.value.replace(/\s+$/, "")} ${text}`;
    pieces.push(text);
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
    input.dispatchEvent(new Event("input"));
    if (sendAfter) {
      sendAfter = false;
      send();
    }
  };

  const listener: SpokenListener = {
    state(next) {
      state = next;
      paint();
    },
    words(result) {
      if (isBusy()) waiting = result;
      else put(result);
    },
    refused(reason) {
      sendAfter = false;
      say(reason);
      onChange();
    },
    live(w: LiveWords) {
      said.textContent = w.said;
      guess.textContent = w.guess === "" ? "" : ` ${w.guess}`;
    },
    level(level) {
      if (heights.length === 0) return;
      heights.shift();
      heights.push(0.06 + 0.94 * level);
      paintWave();
    },
  };

  mic.addEventListener("click", () => {
    say(null);
    if (state.kind === "listening") void pageSpoken().finish();
    else void pageSpoken().start("composer", listener);
  });
  cancel.addEventListener("click", () => pageSpoken().cancel());
  input.addEventListener("input", () => {
    say(null);
    if (pieces.length > 0 && !pieces.some((p) => input.value.includes(p))) pieces = [];
  });
  input.addEventListener("keydown", (e) => {
    if (input.readOnly && e.key !== "Enter" && e.key !== "Escape") e.preventDefault();
  });

  pageSpoken().watch(listener);
  paint();

  return {
    says,
    listening: () => state.kind === "listening",
    polishing: () => state.kind === "reading",
    finishThenSend() {
      if (state.kind !== "listening") return;
      sendAfter = true;
      void pageSpoken().finish();
    },
    dictated: () => pieces.length > 0 && pieces.some((p) => input.value.includes(p)),
    sent() {
      pieces = [];
    },
    refresh() {
      if (waiting && !isBusy()) {
        const result = waiting;
        waiting = null;
        put(result);
      }
    },
    stop() {
      if (ticker !== null) clearInterval(ticker);
      pageSpoken().unwatch(listener);
    },
  };
};

/** A microphone button that starts a spoken question; null where the page cannot dictate. */
export function dictateButton(via: string, onPress: (answer: Promise<StartAnswer>) => void): HTMLButtonElement | null {
  if (!spokenQuestionsWork()) return null;
  const b = el("button", "chat-dictate");
  b.type = "button";
  b.title = t("chatDictate");
  b.setAttribute("aria-label", t("chatDictate"));
  b.append(icon("mic", 18));
  const starter: SpokenListener = { state: () => {}, words: () => {}, refused: () => {} };
  b.addEventListener("click", (event) => {
    event.stopPropagation();
    onPress(pageSpoken().start(via, starter));
  });
  return b;
}
