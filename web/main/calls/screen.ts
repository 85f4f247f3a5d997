// The call screen: one full-window dialog that places a call (through the in-app provider when
// the user talks in the app), follows it by polling the server one request at a time, words
// each status, and ends or retries it.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { avatar } from "../../trigger-key/people";
import { callState, endCall, startCall } from "../endpoints";
import { returnFocus, trapTab } from "../kit/focus";
import { callsAround, messageOf, report, send, type CallNav, type CallsProvider } from "./around";
import { formatNumber, isFinal } from "./numbers";

export const POLL_MS = 1_500;
const CLOCK_MS = 1_000;

export type RingMode = "app" | "phone";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export interface StateWords {
  state: string;
  hint: string;
  /** The hint stands out while the user's phone or the other side rings in phone mode. */
  loud: boolean;
}

/** What the state line and the hint say for a status. `app`: the in-app provider carries the call. */
export function stateWords(status: string, o: { app: boolean; muted: boolean; name: string; error: string }): StateWords {
  const named = (key: StringKey) => interpolate(t(key), { name: o.name });
  switch (status) {
    case "ringing_you":
      return o.app ? { state: t("callConnecting"), hint: "", loud: false } : { state: t("callRingingYou"), hint: named("callRingingYouHint"), loud: true };
    case "ringing_them":
      return { state: named("callRingingThem"), hint: o.app ? "" : t("callRingingThemHint"), loud: !o.app };
    case "connected":
      return { state: o.muted ? named("callMuted") : "", hint: t(o.app ? "callAppTalkHint" : "callTalkHint"), loud: false };
    case "ringing":
      return { state: t("callConnecting"), hint: "", loud: false };
    case "missed":
      return { state: named("callMissed"), hint: "", loud: false };
    case "unanswered":
      return { state: named("callUnanswered"), hint: "", loud: false };
    case "cancelled":
    case "forwarded":
    case "declined":
      return { state: t("callCancelled"), hint: "", loud: false };
    case "failed":
      return { state: interpolate(t("callFailed"), { why: o.error }), hint: "", loud: false };
    default:
      return { state: isFinal(status) ? t("callEndedFiling") : "", hint: "", loud: false };
  }
}

/** The ms time of a server time (ISO text or ms), or null. */
function timeOf(value: unknown): number | null {
  const at = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(at) ? at : null;
}

function clockText(ms: number): string {
  const sec = Math.max(0, Math.floor(ms / 1000));
  const mm = String(Math.floor(sec / 60)).padStart(2, "0");
  const ss = String(sec % 60).padStart(2, "0");
  return `${mm}:${ss}`;
}

const AGAIN_AFTER = ["missed", "unanswered", "failed"];

export interface CallScreen {
  node: HTMLElement;
  close(): void;
  /** The call as last shown. */
  call(): Json | null;
}

let current: CallScreen | null = null;

export function callScreenOpen(): boolean {
  return current !== null;
}

export function closeCallScreen(): void {
  current?.close();
}

interface Opening {
  number: string;
  name: string;
  nav: CallNav;
  ring: RingMode | null;
  /** An answered incoming in-app call: no placing, the call is already connected. */
  answered?: { id: string };
}

function build(opening: Opening): CallScreen {
  current?.close();
  const around = callsAround;
  const timers = around.timers;
  const before = typeof document === "undefined" ? null : document.activeElement;

  let call: Json | null = null;
  let provider: CallsProvider | null = null;
  let fellBack = false;
  let muted = false;
  let keypadOpen = false;
  let tones = "";
  let closed = false;
  let pollTimer: unknown = null;
  let clockTimer: unknown = null;
  // A call that cannot be followed is reported once, not every poll.
  let followReported = false;

  const number = opening.number;
  const shownName = () => text(call?.name) || opening.name;
  const title = () => shownName() || formatNumber(number);

  const node = el("div", "call-screen");
  node.setAttribute("role", "dialog");
  node.setAttribute("aria-modal", "true");
  node.setAttribute("aria-label", title());
  const back = node.appendChild(el("button", "icon-btn call-back"));
  back.type = "button";
  back.setAttribute("aria-label", t("meetings"));
  back.append(el("span", "", "‹"));
  const face = node.appendChild(el("div", "call-face"));
  const nameLine = node.appendChild(el("h2", "call-name"));
  const numberLine = node.appendChild(el("p", "call-number"));
  const clock = node.appendChild(el("p", "call-clock"));
  const stateLine = node.appendChild(el("p", "call-state"));
  stateLine.setAttribute("role", "status");
  const liveBlock = node.appendChild(el("div", "call-live"));
  liveBlock.append(el("span", "call-rec", t("callRecording")));
  const pair = liveBlock.appendChild(el("span", "call-pair"));
  const hint = node.appendChild(el("p", "call-hint"));
  const fromLine = node.appendChild(el("p", "call-from"));
  const lapsed = node.appendChild(el("p", "call-lapsed", t("ownLapsed")));
  const controls = node.appendChild(el("div", "call-controls"));
  const buttons = node.appendChild(el("div", "call-buttons"));
  const again = buttons.appendChild(el("button", "btn call-again", t("callAgain")));
  again.type = "button";
  const end = buttons.appendChild(el("button", "btn danger call-end"));
  end.type = "button";

  const status = () => text(call?.status);
  const live = () => call !== null && !isFinal(status());

  function drawControls(): void {
    controls.replaceChildren();
    const shown = provider !== null && status() === "connected";
    controls.hidden = !shown;
    if (!shown || !provider) return;
    const carrier = provider;
    const mute = controls.appendChild(el("button", "btn call-mute"));
    mute.type = "button";
    mute.setAttribute("aria-pressed", muted ? "true" : "false");
    mute.append(icon(muted ? "mic-off" : "mic", 20), el("span", "", t(muted ? "callUnmute" : "callMute")));
    mute.addEventListener("click", () => {
      muted = !muted;
      carrier.mute(muted);
      draw();
    });
    if (typeof carrier.dtmf !== "function") return;
    const toggle = controls.appendChild(el("button", "btn call-keypad-toggle", t(keypadOpen ? "callKeypadHide" : "callKeypad")));
    toggle.type = "button";
    toggle.setAttribute("aria-expanded", keypadOpen ? "true" : "false");
    toggle.addEventListener("click", () => {
      keypadOpen = !keypadOpen;
      drawControls();
    });
    if (!keypadOpen) return;
    const typed = controls.appendChild(el("p", "call-tones", tones));
    typed.setAttribute("aria-live", "polite");
    const keys = controls.appendChild(el("div", "call-tone-keys"));
    for (const key of ["1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"]) {
      const button = keys.appendChild(el("button", "key", key));
      button.type = "button";
      button.addEventListener("click", () => {
        carrier.dtmf(key);
        tones += key;
        typed.textContent = tones;
      });
    }
  }

  function draw(): void {
    if (closed) return;
    const s = status();
    const name = shownName();
    node.setAttribute("aria-label", title());
    face.replaceChildren(name ? avatar(name, null, 88) : icon("phone", 40));
    nameLine.textContent = title();
    numberLine.textContent = name ? formatNumber(number) : "";
    numberLine.hidden = !name;
    const words = call === null ? { state: "", hint: "", loud: false } : stateWords(s, { app: provider !== null, muted, name: title(), error: text(call.error) });
    stateLine.textContent = words.state;
    const hintText = [fellBack ? t("callMicFellBack") : "", words.hint].filter((w) => w !== "").join(" ");
    hint.textContent = hintText;
    hint.hidden = hintText === "";
    hint.classList.toggle("loud", words.loud);
    liveBlock.hidden = s !== "connected";
    pair.replaceChildren(el("span", "", t("callYou")), el("span", "", title()));
    const from = text(call?.from);
    const fromKey = call?.shows === "own" ? "ownFromOwn" : "ownFromVesk";
    fromLine.textContent = from ? interpolate(t(fromKey), { number: formatNumber(from) }) : "";
    fromLine.hidden = !from || !live();
    lapsed.hidden = !(call?.fellBack === "lapsed" && live());
    again.hidden = !(call !== null && AGAIN_AFTER.includes(s));
    end.textContent = t(call !== null && !live() ? "callClose" : s === "connected" ? "callEnd" : "callCancel");
    back.hidden = provider !== null && live();
    drawClock();
    drawControls();
  }

  function drawClock(): void {
    const at = timeOf(call?.connectedAt);
    const ticking = status() === "connected" && at !== null;
    clock.hidden = at === null;
    if (at !== null) clock.textContent = clockText(timers.now() - at);
    if (ticking && clockTimer === null) {
      clockTimer = timers.setTimeout(() => {
        clockTimer = null;
        drawClock();
      }, CLOCK_MS);
    }
    if (!ticking && clockTimer !== null) {
      timers.clearTimeout(clockTimer);
      clockTimer = null;
    }
  }

  function schedulePoll(): void {
    if (closed || pollTimer !== null || !live()) return;
    pollTimer = timers.setTimeout(() => void poll(), POLL_MS);
  }

  async function poll(): Promise<void> {
    const id = text(call?.id);
    try {
      const answer = await callState(id);
      if (closed) return;
      if (isObject(answer)) {
        const was = status();
        call = { ...call, ...answer };
        if (status() !== was) send("call_screen", { action: "state", status: status(), call_id: id });
        draw();
      }
    } catch (error) {
      if (!followReported) report("call_follow", error, { call_id: id });
      followReported = true;
    }
    pollTimer = null;
    schedulePoll();
  }

  async function place(): Promise<void> {
    let carrier: CallsProvider | null = opening.ring === "app" ? around.provider() : null;
    if (carrier) {
      let ready = false;
      try {
        ready = await carrier.ready({ to: number, name: opening.name });
      } catch {
        ready = false;
      }
      if (!ready) {
        carrier = null;
        fellBack = true;
      }
      if (closed) {
        carrier?.hangUp();
        return;
      }
    }
    const ring = opening.ring === null ? undefined : carrier ? "app" : "phone";
    let answer: unknown;
    try {
      answer = await startCall(number, opening.name, ring);
      if (!isObject(answer) || typeof answer.id !== "string") throw new Error("the server answered with no call");
    } catch (error) {
      report("call_place", error);
      carrier?.hangUp();
      if (closed) return;
      call = { id: "", status: "failed", error: messageOf(error), to: number, name: opening.name };
      draw();
      return;
    }
    const placed = answer as Json & { id: string };
    if (carrier && (placed.ring !== "app" || isFinal(placed.status))) {
      carrier.hangUp();
      carrier = null;
    } else if (carrier) {
      carrier.placed(placed.id);
    }
    if (closed) {
      carrier?.hangUp();
      try {
        await endCall(placed.id);
      } catch (error) {
        report("call_hangup", error, { call_id: placed.id });
      }
      return;
    }
    provider = carrier;
    call = placed;
    send("call_app", { action: "placed", ring: ring ?? "legacy", fell_back: fellBack, call_id: placed.id, status: text(placed.status) });
    draw();
    schedulePoll();
  }

  async function hangUp(): Promise<void> {
    const id = text(call?.id);
    provider?.hangUp();
    if (id === "") return;
    end.disabled = true;
    try {
      const answer = await endCall(id);
      if (closed) return;
      if (isObject(answer)) call = { ...call, ...answer };
    } catch (error) {
      report("call_hangup", error, { call_id: id });
    } finally {
      end.disabled = false;
    }
    draw();
    schedulePoll();
  }

  function close(): void {
    if (closed) return;
    closed = true;
    if (current === screen) current = null;
    for (const timer of [pollTimer, clockTimer]) if (timer !== null) timers.clearTimeout(timer);
    pollTimer = null;
    clockTimer = null;
    document.removeEventListener("keydown", key, true);
    node.remove();
    returnFocus(node, before);
  }

  const key = (event: KeyboardEvent) => {
    if (event.key === "Tab") trapTab(node, event);
  };

  back.addEventListener("click", () => {
    close();
    void opening.nav.toList();
  });
  end.addEventListener("click", () => {
    if (call !== null && !live()) {
      close();
      void opening.nav.toList();
      return;
    }
    void hangUp();
  });
  again.addEventListener("click", () => void placeCall(number, opening.name, opening.nav, opening.ring));

  const screen: CallScreen = { node, close, call: () => call };
  current = screen;
  document.addEventListener("keydown", key, true);
  document.body.append(node);

  if (opening.answered) {
    provider = around.provider();
    call = { id: opening.answered.id, status: "connected", connectedAt: timers.now(), to: number, name: opening.name };
    draw();
    schedulePoll();
  } else {
    draw();
    void place();
  }
  end.focus();
  return screen;
}

/** Opens the call screen for a new call; `ring` is the ring mode chosen in the phone settings, or none. */
export function placeCall(number: string, name: string, nav: CallNav, ring: RingMode | null = null): CallScreen {
  return build({ number, name, nav, ring });
}

/** Opens the call screen for an incoming in-app call that was just answered. */
export function showAnsweredCall(callId: string, number: string, name: string, nav: CallNav): CallScreen {
  return build({ number, name, nav, ring: "app", answered: { id: callId } });
}
