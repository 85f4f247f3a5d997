// The spoken recording notice a recording screen owns: when the recording first hears time pass,
// a card above the notes counts down and the computer says, once per meeting and in the UI
// language, that the meeting is being recorded. The user may skip it for this meeting or switch
// the announcement off for the next ones (after a confirmation that puts the duty to tell the
// people present on them); the outcome is reported once.

import { interpolate, lang as pageLang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { track as pageTrack, type Properties } from "../analytics";
import { aloudClip, loadAloudClip } from "../account/aloud";
import { aloud, markSaid, wasSaid } from "../account/prefs";
import { lockedBy } from "../account/summary";
import { openSheet, sheetBusy, type SheetOptions } from "../kit/index";
import { platform } from "../platform/index";
import type { Clip, SpeakAnswer } from "../platform/speak";
import { reportFailure as pageReport } from "../reports";
import { pageTimers, type Timers } from "../shared/timers";

export const COUNTDOWN_MS = 7_500;
/** The card goes this long after it appeared, whatever happens. */
export const CARD_LIFE_MS = 45_000;
/** Resting, the card goes this long after the sentence was spoken, or this long when it was not. */
export const REST_SPOKEN_MS = 3_000;
export const REST_UNSPOKEN_MS = 15_000;
const BARS = 7;

export type AloudDrop = "stopped" | "left" | "unspoken";

export interface AloudNoticeOptions {
  /** The meeting's id, or the day key of an all-day meeting. */
  id(): string;
  /** The screen. */
  node: HTMLElement;
  /** The card goes just before this element. */
  before: Element;
}

export interface AloudNotice {
  /** Every poll of the screen: the recording seconds, whether it runs, the capture's level. */
  tick(seconds: number, live: boolean, level: unknown): void;
  drop(reason?: AloudDrop): void;
  /** Stops following the preference. */
  stop(): void;
}

/** What the notice reaches outside itself: the page's own modules unless a test hands in its own. */
export interface AloudSurroundings {
  timers: Timers;
  lang(): string;
  on(): boolean;
  watch(watcher: () => void): () => void;
  change(on: boolean): Promise<void>;
  said(id: string): boolean;
  markSaid(id: string): void;
  /** Who locked the announcement for the team, or null. */
  lockedBy(): string | null;
  /** The clip of the UI language; null while it is not loaded, or for a language without one. */
  clip(): Clip | null;
  /** Starts loading the clip, when it is loaded apart from the page; settles once it is there or failed. */
  prepareClip?(): Promise<unknown>;
  /** The platform's speaker, or null when it cannot speak. */
  speaker(): ((clip: Clip) => Promise<SpeakAnswer>) | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  openSheet(options: SheetOptions): void;
  sheetBusy(): boolean;
}

export const pageAloudSurroundings: AloudSurroundings = {
  timers: pageTimers,
  lang: () => pageLang,
  on: () => aloud.get(),
  watch: (watcher) => aloud.watch(() => watcher()),
  change: (on) => aloud.change(on),
  said: (id) => wasSaid(id),
  markSaid: (id) => markSaid(id),
  lockedBy: () => lockedBy("aloud"),
  clip: () => aloudClip(pageLang),
  prepareClip: () => loadAloudClip(pageLang),
  speaker: () => {
    const p = platform();
    return typeof p.speak === "function" ? (clip) => p.speak(clip) : null;
  },
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => void pageReport(kind, error, properties),
  openSheet: (options) => openSheet(options),
  sheetBusy: () => sheetBusy(),
};

/** The sentence as the card and the settings show it. */
export const quotedSentence = (): string => `“${t("aloudSentence")}”`;

const oneDecimal = (n: number): number => Math.round(n * 10) / 10;

export interface DutyHooks {
  /** The announcement was switched off. */
  confirmed?(): void;
  /** Switching it off failed; the failure shows in the sheet. */
  failed?(): void;
  /** The sheet closed, either way. */
  done?(): void;
}

/**
 * Asks before the announcement goes off: the duty to tell the people present passes to the user.
 * Answers false when another sheet is busy and nothing was asked.
 */
export function askToSwitchOff(around: Pick<AloudSurroundings, "change" | "track" | "openSheet" | "sheetBusy">, from: "record" | "settings", hooks: DutyHooks = {}): boolean {
  if (around.sheetBusy()) return false;
  around.openSheet({
    question: t("aloudDutyTitle"),
    detail: t("aloudDutyLaw"),
    discloses: t("aloudDutyConfirm"),
    tone: "waive",
    confirmLabel: t("aloudTurnOff"),
    cancelLabel: t("aloudKeep"),
    onConfirm: async () => {
      try {
        await around.change(false);
      } catch (error) {
        hooks.failed?.();
        throw error;
      }
      around.track("say_aloud_changed", { on: false, from });
      hooks.confirmed?.();
    },
    onCancel: () => {
      around.track("say_aloud_kept", { from });
      hooks.done?.();
    },
    afterConfirm: () => hooks.done?.(),
  });
  return true;
}

type Mode = "quiet" | "soon" | "speaking";

interface Card {
  node: HTMLElement;
  glyph: HTMLElement;
  headText: HTMLElement;
  head: HTMLElement;
  bars: HTMLElement[];
  said: HTMLElement;
  heard: HTMLElement;
  /** The preference checkbox, or the lock's hint. */
  control: HTMLElement;
  check: HTMLButtonElement | null;
  skip: HTMLButtonElement;
  scope: HTMLElement;
}

export function createAloudNotice(options: AloudNoticeOptions, around: AloudSurroundings = pageAloudSurroundings): AloudNotice {
  let card: Card | null = null;
  let made = false;
  let tried = false;
  let clip: Clip | null = null;
  let toggling = false;
  let quietSince: number | null = null;
  let countdownAt: number | null = null;
  let counting = false;
  let outcomeSent = false;
  /** The countdown's time when the announcement was switched off, once known. */
  let offAtSec: number | null = null;
  let spoke = false;
  let speaking = false;
  let skipped = false;
  let mode: Mode = "quiet";
  let lifeTimer: unknown = null;
  let following = true;
  const unwatch = around.watch(() => paintCheck());
  // The clip is wanted at the first second of sound, well after the screen is built.
  void around.prepareClip?.();

  const now = () => around.timers.now();
  const countdownSec = (at: number): number => (countdownAt === null ? 0 : Math.max(0, at - countdownAt) / 1000);
  const canSpeak = () => clip !== null && around.speaker() !== null;

  function outcome(name: string, properties: Properties = {}): void {
    if (outcomeSent) return;
    outcomeSent = true;
    around.track("aloud_outcome", { outcome: name, ...properties });
  }

  // ---- the card ----

  function build(): Card {
    const node = el("section", "aloud-card");
    node.setAttribute("role", "status");
    const head = el("div", "aloud-head");
    const glyph = head.appendChild(el("span", "aloud-glyph"));
    const headText = head.appendChild(el("span", "aloud-head-text"));
    const wave = head.appendChild(el("span", "aloud-wave"));
    wave.setAttribute("aria-hidden", "true");
    const bars = Array.from({ length: BARS }, () => wave.appendChild(el("span", "aloud-bar")));
    const said = el("p", "aloud-said");
    const heard = el("p", "aloud-heard");
    const by = around.lockedBy();
    let control: HTMLElement;
    let check: HTMLButtonElement | null = null;
    if (by !== null) {
      control = el("p", "aloud-locked", interpolate(t("lockedHint"), { org: by }));
    } else {
      check = el("button", "aloud-check");
      check.type = "button";
      check.setAttribute("role", "checkbox");
      check.dataset.setting = "aloud";
      const box = check.appendChild(el("span", "aloud-box"));
      box.append(icon("check", 14));
      check.append(el("span", "aloud-check-text", t("aloudRow")));
      check.addEventListener("click", () => pressCheck());
      control = check;
    }
    const skip = el("button", "aloud-skip", t("aloudSkip"));
    skip.type = "button";
    skip.addEventListener("click", () => pressSkip());
    const scope = el("p", "aloud-heard aloud-scope", t("aloudQuietScope"));
    return { node, glyph, headText, head, bars, said, heard, control, check, skip, scope };
  }

  function paintCheck(): void {
    const check = card?.check;
    if (!check) return;
    const on = around.on();
    check.setAttribute("aria-checked", on ? "true" : "false");
    check.classList.toggle("on", on);
    check.disabled = toggling;
  }

  function paint(): void {
    if (!card) return;
    const c = card;
    c.node.classList.toggle("aloud-counting", mode === "soon" && counting);
    c.glyph.replaceChildren(icon(mode === "quiet" ? "volume-x" : "volume-2", 18));
    c.headText.textContent = t(mode === "quiet" ? "aloudQuietHead" : mode === "soon" ? "aloudSoonHead" : "aloudSaying");
    c.said.textContent = mode === "quiet" ? t("aloudQuietSaid") : quotedSentence();
    c.heard.textContent = t(mode === "quiet" ? "aloudQuietHeard" : mode === "soon" ? "aloudSoonHeard" : "aloudHeard");
    c.heard.className = mode === "quiet" ? "aloud-heard errand" : "aloud-heard";
    const locked = c.check === null;
    const rest: HTMLElement[] = [];
    if (mode === "soon") rest.push(...(locked ? [c.control, c.skip] : [c.skip, c.control]));
    else if (mode === "quiet" && skipped && !locked) rest.push(c.scope, c.control);
    else rest.push(c.control, ...(locked ? [] : [c.scope]));
    c.node.replaceChildren(c.head, c.said, c.heard, ...rest);
    paintCheck();
  }

  function passLevel(value: unknown): void {
    if (!card || !speaking) return;
    const level = typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    const text = level.toFixed(3);
    const { bars } = card;
    for (let i = 0; i < bars.length - 1; i++) bars[i]!.style.setProperty("--h", bars[i + 1]!.style.getPropertyValue("--h"));
    bars[bars.length - 1]!.style.setProperty("--h", text);
    card.node.style.setProperty("--lvl", text);
  }

  function settle(): void {
    if (!card) return;
    card.node.classList.remove("aloud-speaking");
    card.node.classList.add("aloud-settled");
    for (const bar of card.bars) bar.style.removeProperty("--h");
    card.node.style.removeProperty("--lvl");
  }

  function removeCard(): void {
    card?.node.remove();
    card = null;
  }

  // ---- speaking, skipping, the checkbox ----

  function speak(seconds: number): void {
    const speaker = around.speaker();
    if (!card || !clip || !speaker) return;
    const id = options.id();
    const language = around.lang();
    around.markSaid(id);
    spoke = true;
    speaking = true;
    countdownAt = null;
    counting = false;
    mode = "speaking";
    paint();
    card.node.classList.add("aloud-speaking");
    let played: Promise<SpeakAnswer>;
    try {
      played = Promise.resolve(speaker(clip));
    } catch (error) {
      played = Promise.reject(error);
    }
    played
      .then(
        (answer) => {
          const silenced = answer?.silenced === true;
          around.track("spoken_notice", { at_sec: Math.round(seconds), lang: language, silenced });
          outcome("announced", { lang: language, silenced });
        },
        (error: unknown) => {
          around.reportFailure("aloud_speak", error);
          outcome("failed");
          removeCard();
        },
      )
      .finally(() => {
        speaking = false;
        settle();
      });
  }

  function pressSkip(): void {
    if (countdownAt === null || spoke) return;
    outcome("skipped", { at_sec: oneDecimal(countdownSec(now())) });
    around.markSaid(options.id());
    countdownAt = null;
    counting = false;
    skipped = true;
    mode = "quiet";
    paint();
  }

  function pressCheck(): void {
    if (toggling) return;
    if (around.on()) {
      const cut = countdownAt !== null && !spoke ? oneDecimal(countdownSec(now())) : null;
      const asked = askToSwitchOff(around, "record", {
        confirmed: () => {
          if (offAtSec === null) offAtSec = cut;
        },
        failed: () => paintCheck(),
        done: () => {
          toggling = false;
          paintCheck();
        },
      });
      if (asked) toggling = true;
      paintCheck();
      return;
    }
    toggling = true;
    holdCountdown();
    paintCheck();
    around
      .change(true)
      .then(
        () => around.track("say_aloud_changed", { on: true, from: "record" }),
        (error: unknown) => around.reportFailure("aloud_on", error),
      )
      .finally(() => {
        toggling = false;
        paintCheck();
      });
  }

  /** While the preference changes, the countdown waits at its start. */
  function holdCountdown(): void {
    if (!card || spoke || around.said(options.id()) || !canSpeak()) return;
    countdownAt = now();
    counting = false;
    mode = "soon";
    paint();
  }

  // ---- the poll ----

  function step(seconds: number, live: boolean, level: unknown): void {
    const at = now();
    const id = options.id();
    if (card) {
      passLevel(level);
      const should = around.on() && !around.said(id) && canSpeak();
      if (countdownAt !== null && !should && !spoke && !toggling) {
        if (offAtSec === null) offAtSec = oneDecimal(countdownSec(at));
        countdownAt = null;
        counting = false;
        mode = "quiet";
        paint();
      } else if (should || toggling || speaking) {
        quietSince = null;
        card.node.classList.remove("aloud-going");
        if (toggling) {
          if (should) holdCountdown();
        } else if (should && live && seconds > 0 && (countdownAt === null || at - countdownAt >= COUNTDOWN_MS)) {
          speak(seconds);
        } else if (should && countdownAt !== null && !counting) {
          counting = true;
          paint();
        }
      } else {
        if (quietSince === null) quietSince = at;
        if (!spoke) card.node.classList.add("aloud-going");
        if (at - quietSince >= (spoke ? REST_SPOKEN_MS : REST_UNSPOKEN_MS)) {
          drop("unspoken");
          return;
        }
      }
    }
    if (!tried && live && seconds > 0) {
      tried = true;
      if (around.said(id)) return;
      clip = around.clip();
      card = build();
      made = true;
      if (options.before.parentNode) options.before.parentNode.insertBefore(card.node, options.before);
      else options.node.append(card.node);
      lifeTimer = around.timers.setTimeout(() => {
        lifeTimer = null;
        drop("unspoken");
      }, CARD_LIFE_MS);
      if (around.on()) {
        if (canSpeak()) {
          countdownAt = at;
          counting = true;
          mode = "soon";
        } else outcome("no_speaker");
      }
      paint();
    }
  }

  function drop(reason: AloudDrop = "unspoken"): void {
    const at = now();
    if (countdownAt !== null && !spoke) {
      if (reason !== "left") outcome(reason, { at_sec: oneDecimal(countdownSec(at)) });
    } else if (card && !spoke && reason !== "left") {
      if (around.on()) {
        if (!around.said(options.id())) outcome(reason);
      } else outcome("off", offAtSec === null ? {} : { at_sec: offAtSec });
    } else if (!made && reason === "stopped" && !around.said(options.id())) {
      outcome("stopped", { at_sec: 0, before_audio: true });
    }
    if (lifeTimer !== null) around.timers.clearTimeout(lifeTimer);
    lifeTimer = null;
    countdownAt = null;
    counting = false;
    quietSince = null;
    removeCard();
  }

  return {
    tick(seconds, live, level) {
      try {
        step(seconds, live, level);
      } catch (error) {
        around.reportFailure("aloud_say", error);
      }
    },
    drop,
    stop() {
      if (!following) return;
      following = false;
      unwatch();
    },
  };
}
