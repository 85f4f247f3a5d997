// The box of a meeting that another of the user's devices is still recording: when it last heard
// sound and was last in touch, and the answer that tells that device to stop or to keep going.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { timeOfDay } from "../../trigger-key/times";

type Json = Record<string, unknown>;

/** A device out of touch this long may be asleep or offline. */
export const QUIET_AFTER_MS = 4 * 60_000;

export type RemoteState = "quiet" | "asked" | "kept" | "live";

export interface RemoteMeeting {
  id: string;
  startedAt?: unknown;
  live?: unknown;
}

export interface RemoteSurroundings {
  now(): number;
  answer(id: string, kind: "stop" | "keep"): Promise<unknown>;
  status(error: unknown): number | null;
  track(event: string, properties: Record<string, unknown>): void;
  reportFailure(kind: string, error: unknown, properties: Record<string, unknown>): void;
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

/** A time as the server gives it (ISO text or milliseconds), or null. */
function ms(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value !== "") {
    const parsed = Date.parse(value);
    return Number.isFinite(parsed) ? parsed : null;
  }
  return null;
}

const answerKind = (live: Json): string | null => (isObject(live.answer) && typeof live.answer.kind === "string" ? live.answer.kind : null);

/** Where the remote recording stands: out of touch, asked to stop, kept, or live. */
export function remoteState(live: Json, now: number): RemoteState {
  const touched = ms(live.touchedAt);
  if (touched === null || now - touched > QUIET_AFTER_MS) return "quiet";
  const kind = answerKind(live);
  if (kind === "stop") return "asked";
  const until = ms(live.keepUntil);
  if (kind === "keep" && until !== null && until > now) return "kept";
  return "live";
}

/** Hours, two-digit minutes and two-digit seconds, separated by colons. */
export function elapsedText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${Math.floor(whole / 3600)}:${two(Math.floor((whole % 3600) / 60))}:${two(whole % 60)}`;
}

function touchText(touched: number | null, now: number): string {
  if (touched === null) return "";
  const minutes = Math.floor((now - touched) / 60_000);
  return `${timeOfDay(touched)} · ${minutes < 1 ? t("liveJustNow") : interpolate(t("liveMinAgo"), { n: String(minutes) })}`;
}

/** The box for a meeting recording elsewhere, or null when the meeting says nothing of it. */
export function remoteBox(meeting: RemoteMeeting, refresh: () => void, around: RemoteSurroundings): HTMLElement | null {
  if (!isObject(meeting.live)) return null;
  const live = meeting.live;
  const now = around.now();
  const state = remoteState(live, now);
  const device = typeof live.device === "string" ? live.device : "";
  const node = el("div", "remote-box");
  node.dataset.state = state;
  node.append(el("div", "remote-title", t(device === "pc" ? "liveOnPc" : device === "phone" ? "liveOnPhone" : "liveOnOther")));
  const started = ms(meeting.startedAt);
  if (started !== null) node.append(el("div", "remote-clock", elapsedText((now - started) / 1000)));
  const heard = ms(live.heardAt);
  const touched = ms(live.touchedAt);
  const facts = node.appendChild(el("dl", "remote-facts"));
  facts.append(el("dt", "", t("liveHeard")), el("dd", "", heard === null ? "" : timeOfDay(heard)));
  facts.append(el("dt", "", t("liveTouch")), el("dd", "", touchText(touched, now)));
  const says =
    state === "quiet" ? interpolate(t("liveQuiet"), { time: touched === null ? "" : timeOfDay(touched) })
    : state === "asked" ? t("liveSent")
    : state === "kept" ? interpolate(t("liveKept"), { time: timeOfDay(ms(live.keepUntil) ?? now) })
    : t("liveMayBeOver");
  node.append(el("p", "remote-says", says));
  if (state === "asked") {
    const wait = node.appendChild(el("div", "waitbox"));
    const spin = wait.appendChild(el("span", "spinner"));
    spin.setAttribute("aria-hidden", "true");
    wait.append(el("span", "wait-word", t("liveWaiting")));
    return node;
  }
  // A stop already answered (a device out of touch since) is not asked again.
  if (answerKind(live) === "stop") return node;
  const buttons = node.appendChild(el("div", "remote-buttons"));
  let failedLine: HTMLElement | null = null;
  const press = (kind: "stop" | "keep", button: HTMLButtonElement): void => {
    button.disabled = true;
    around.track("remote_answer_pressed", { kind, device: device || null, state });
    around.answer(meeting.id, kind).then(
      () => refresh(),
      (error: unknown) => {
        if (around.status(error) === 409) {
          refresh();
          return;
        }
        button.disabled = false;
        around.reportFailure("remote_answer", error, { recording_id: meeting.id, kind });
        failedLine ??= node.appendChild(el("p", "bad remote-failed", t("liveFailed")));
      },
    );
  };
  const stop = buttons.appendChild(el("button", "btn danger remote-stop", t("stillStop")));
  stop.type = "button";
  stop.addEventListener("click", () => press("stop", stop));
  if (state !== "kept") {
    const keep = buttons.appendChild(el("button", "btn remote-keep", t("stillKeep")));
    keep.type = "button";
    keep.addEventListener("click", () => press("keep", keep));
  }
  return node;
}
