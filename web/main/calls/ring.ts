// The incoming-call ring: while an in-app call to the user's service number rings, an overlay
// with the caller, a ring tone every three seconds and, when the page may, a notification.
// A new ring, the call's end or its answer elsewhere takes all three away.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { avatar } from "../../trigger-key/people";
import { callsAround, report, send, type CallNav } from "./around";
import type { CallRecord } from "./line";
import { formatNumber } from "./numbers";
import { showAnsweredCall } from "./screen";

export const RING_EVERY_MS = 3_000;
export const RING_TAG = "vesk-call";
/** One ring: two tones for a second, the gain up in 50 ms, held to 0.95 s, down by 1 s. */
export const RING_TONES_HZ: readonly number[] = [440, 480];
export const RING_GAIN = 0.12;

interface ParamLike {
  setValueAtTime(value: number, at: number): unknown;
  linearRampToValueAtTime(value: number, at: number): unknown;
}
interface NodeLike {
  connect(to: unknown): unknown;
}
interface OscillatorLike extends NodeLike {
  type: string;
  frequency: ParamLike;
  start(at: number): unknown;
  stop(at: number): unknown;
}
interface GainLike extends NodeLike {
  gain: ParamLike;
}
export interface AudioLike {
  currentTime: number;
  destination: unknown;
  createOscillator(): OscillatorLike;
  createGain(): GainLike;
  resume?(): Promise<unknown>;
}
export interface NotificationLike {
  onclick: ((event: unknown) => void) | null;
  close(): void;
}

export interface RingSurroundings {
  /** The page's audio context (made once), or null when the page has none. */
  audio(): AudioLike | null;
  /** The notification permission, or null when the page has no notifications. */
  notificationPermission(): string | null;
  notify(title: string, options: { body: string; tag: string; requireInteraction: boolean }): NotificationLike;
  focusWindow(): void;
}

/** The line's side of a ring, as the calling line offers it. */
export interface RingLine {
  watchIncomingRing(watcher: (record: CallRecord) => void): () => void;
  watchInAppCall(watcher: (record: CallRecord | null, state: string) => void): () => void;
  answerIncoming(): Promise<boolean>;
  declineIncoming(everywhere: boolean): Promise<void>;
}

let pageAudio: AudioLike | null = null;

export function pageRingSurroundings(): RingSurroundings {
  return {
    audio: () => {
      if (pageAudio) return pageAudio;
      const Context = (globalThis as { AudioContext?: new () => AudioLike }).AudioContext;
      if (typeof Context !== "function") return null;
      try {
        pageAudio = new Context();
      } catch {
        return null;
      }
      return pageAudio;
    },
    notificationPermission: () => (typeof Notification === "undefined" ? null : Notification.permission),
    notify: (title, options) => new Notification(title, options) as unknown as NotificationLike,
    focusWindow: () => {
      try {
        window.focus();
      } catch {
        // A window that cannot take the focus still shows the overlay.
      }
    },
  };
}

/** Schedules one ring on the audio context, starting now; answers its oscillators. */
export function ringOnce(audio: AudioLike): OscillatorLike[] {
  const at = audio.currentTime;
  const gain = audio.createGain();
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(RING_GAIN, at + 0.05);
  gain.gain.setValueAtTime(RING_GAIN, at + 0.95);
  gain.gain.linearRampToValueAtTime(0, at + 1);
  gain.connect(audio.destination);
  return RING_TONES_HZ.map((hz) => {
    const tone = audio.createOscillator();
    tone.type = "sine";
    tone.frequency.setValueAtTime(hz, at);
    tone.connect(gain);
    tone.start(at);
    tone.stop(at + 1);
    return tone;
  });
}

/** Follows the line's rings for the life of the page; answers the stop. */
export function installIncomingRing(line: RingLine, nav: () => CallNav | null, env: RingSurroundings = pageRingSurroundings()): () => void {
  const timers = callsAround.timers;
  let shown: { id: string; node: HTMLElement; timer: unknown; notice: NotificationLike | null; tones: OscillatorLike[] } | null = null;

  function remove(): void {
    const ring = shown;
    if (!ring) return;
    shown = null;
    ring.node.remove();
    if (ring.timer !== null) timers.clearTimeout(ring.timer);
    for (const tone of ring.tones) {
      try {
        tone.stop(0);
      } catch {
        // A tone that already ended has nothing left to stop.
      }
    }
    try {
      ring.notice?.close();
    } catch {
      // The notification may be gone already.
    }
  }

  function ringNow(): void {
    const ring = shown;
    if (!ring) return;
    try {
      const audio = env.audio();
      if (audio) {
        void audio.resume?.().catch(() => {});
        ring.tones = ringOnce(audio);
      }
    } catch {
      // Without sound the overlay still rings.
    }
    ring.timer = timers.setTimeout(ringNow, RING_EVERY_MS);
  }

  function show(record: CallRecord): void {
    remove();
    const name = record.name ?? "";
    const number = record.from ?? "";
    const caller = name || formatNumber(number);
    const node = el("div", "call-ring");
    node.setAttribute("role", "alertdialog");
    node.setAttribute("aria-label", `${t("callInTitle")}: ${caller}`);
    node.append(el("p", "call-ring-cap", t("callInTitle")));
    node.append(name ? avatar(name, null, 64) : icon("phone", 40));
    node.append(el("p", "call-ring-name", caller));
    if (name && number) node.append(el("p", "call-ring-number", formatNumber(number)));
    node.append(el("p", "call-ring-note", t("callInRecorded")));
    const buttons = node.appendChild(el("div", "call-ring-buttons"));
    const decline = buttons.appendChild(el("button", "btn danger call-ring-decline", t("callInDecline")));
    decline.type = "button";
    const answer = buttons.appendChild(el("button", "btn go call-ring-answer", t("callInAnswer")));
    answer.type = "button";
    const id = record.id;
    decline.addEventListener("click", () => {
      remove();
      void line.declineIncoming(true);
    });
    answer.addEventListener("click", () => {
      remove();
      void (async () => {
        try {
          if (!(await line.answerIncoming())) return;
          const to = nav();
          if (!to) return;
          await to.toList();
          showAnsweredCall(id, number, name, to);
        } catch (error) {
          report("call_app_answer", error, { call_id: id });
        }
      })();
    });
    document.body.append(node);
    shown = { id, node, timer: null, notice: null, tones: [] };
    answer.focus();
    send("call_app", { action: "ring_shown", call_id: id });
    try {
      if (env.notificationPermission() === "granted") {
        const notice = env.notify(t("callInTitle"), { body: caller, tag: RING_TAG, requireInteraction: true });
        notice.onclick = () => env.focusWindow();
        shown.notice = notice;
      }
    } catch {
      // The overlay rings without a notification.
    }
    ringNow();
  }

  const stops = [
    line.watchIncomingRing((record) => show(record)),
    line.watchInAppCall((record) => {
      if (!shown) return;
      if (record === null || record.id !== shown.id || record.answeredAt !== null) remove();
    }),
  ];
  return () => {
    remove();
    for (const stop of stops) stop();
  };
}
