// The still-recording prompts a recording screen owns: every status poll feeds what the capture
// hears to the still-recording watch, and its decisions are carried out here. A question shows
// as a card above the dock and as a system notice, other devices are told that it was asked, an
// answer (here or from another device) withdraws it, and the watch's stop ends the recording.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import type { Properties } from "../analytics";
import { track as pageTrack } from "../analytics";
import { apiRequest } from "../api";
import { requestFailed } from "../account/around";
import { recordingLimitHours, watchRecordingLimit } from "../account/prefs";
import { durationWords, isHeard, StillWatch, type Decision, type Trigger } from "../account/still";
import { platform } from "../platform/index";
import type { Notice } from "../platform/desktop";
import { session } from "../session";

/** An `inCall` answer older than this says nothing about the call. */
export const IN_CALL_FRESH_MS = 90_000;

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Why the prompts stopped the recording. */
export type StillCause = "auto_cap" | "auto_silence" | "still_answer";

export interface StillPrompterOptions {
  /** The dock wrapper the card goes in. */
  wrap: HTMLElement;
  /** The element the card goes just before. */
  bar: Node;
  /** The meeting's id, or "all-day". */
  meetingId(): string;
  /** The end of the chosen calendar event as ISO text, or null. */
  eventEndsAt(): string | null;
  stop(cause: StillCause): void;
  /** No recording limit (the all-day screen). */
  noCap?: boolean;
}

export interface StillPrompter {
  /** One status poll: `seconds` is the recording time, `live` false while paused or stalled. */
  tick(status: unknown, seconds: number, live: boolean): void;
  /** A "keep" answer given on another device; true when handled. */
  keepFromAfar(seconds: number): boolean;
  /** Stops asking and withdraws everything, without stopping the recording. */
  end(): void;
}

/** What the prompts reach outside themselves: the page's own modules unless a test hands in its own. */
export interface StillSurroundings {
  now(): number;
  surface(): string;
  inCall(): { on: boolean; atMs: number } | null;
  stillNotice(notice: Notice | null): Promise<void> | void;
  /** The POST telling the user's other devices, with the meeting owner's token. */
  tellElsewhere(recordingId: string, body: Json): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  /** A failed request, counted or reported as the page's conventions say. */
  requestFailed(kind: string, error: unknown, properties: Json): void;
  limitHours(): number;
  watchLimit(watcher: (hours: number) => void): () => void;
}

export const pageStillSurroundings: StillSurroundings = {
  now: () => Date.now(),
  surface: () => platform().surface,
  inCall: () => platform().inCall(),
  stillNotice: (notice) => platform().stillNotice(notice),
  tellElsewhere: (id, body) =>
    apiRequest(`/v1/recordings/${encodeURIComponent(id)}/still`, { method: "POST", body: JSON.stringify(body) }, "json", session.ownerTokenFor(id)),
  track: (event, properties) => pageTrack(event, properties),
  requestFailed: (kind, error, properties) => requestFailed(kind, error, properties),
  limitHours: () => recordingLimitHours(),
  watchLimit: (watcher) => watchRecordingLimit(watcher),
};

interface Question {
  trigger: Trigger;
  sec: number;
  n: number;
}

const duration = (sec: number): string => durationWords(sec, t("stillH"), t("stillMin"));

/** The card's title and body, and the notice's body, for a question asked at `sec`. */
export function stillTexts(trigger: Trigger, sec: number, capSec: number | null): { title: string; body: string; notice: string } {
  const forText = interpolate(t("stillFor"), { d: duration(sec) });
  const silent = t("stillWhySilent");
  if (trigger === "cap") {
    const body = interpolate(t("stillCapBody"), { d: duration(sec) });
    return { title: t("stillCapSoon"), body, notice: body };
  }
  if (trigger === "call_ended") return { title: t("stillCallEnded"), body: `${forText} ${silent}`, notice: forText };
  if (trigger === "long") {
    const why = capSec === null ? silent : interpolate(t("stillWhyCap"), { h: String(Math.round(capSec / 3600)) });
    return { title: t("stillAsk"), body: `${forText} ${why}`, notice: forText };
  }
  return { title: t("stillAsk"), body: `${forText} ${silent}`, notice: forText };
}

export function createStillPrompter(options: StillPrompterOptions, around: StillSurroundings = pageStillSurroundings): StillPrompter {
  const noCap = options.noCap === true;
  let engine: StillWatch | null = null;
  let card: HTMLElement | null = null;
  let question: Question | null = null;
  let sec = 0;
  let lastSpeech: number | null = null;
  let ended = false;
  let unwatchLimit: (() => void) | null = null;

  const round = (n: number) => Math.round(n);

  function notice(value: Notice | null): void {
    try {
      void Promise.resolve(around.stillNotice(value)).catch(() => {});
    } catch {
      // The notice is a courtesy; the card carries the question all the same.
    }
  }

  function withdraw(): void {
    if (card) {
      notice(null);
      card.remove();
      card = null;
    }
    question = null;
  }

  function finish(cause: StillCause): void {
    if (ended) return;
    ended = true;
    engine?.end();
    unwatchLimit?.();
    unwatchLimit = null;
    options.stop(cause);
  }

  function answer(kind: "keep" | "stop"): void {
    if (ended || !question || !engine) return;
    around.track("still_answered", { answer: kind, trigger: question.trigger, n: question.n, sec: round(sec), after_sec: round(sec - question.sec), where: "card" });
    if (kind === "keep") {
      engine.keep(sec);
      withdraw();
    } else {
      withdraw();
      finish("still_answer");
    }
  }

  function button(cls: string, text: string, run: () => void): HTMLButtonElement {
    const node = el("button", cls, text);
    node.type = "button";
    node.addEventListener("click", run);
    return node;
  }

  function showCard(q: Question): void {
    const texts = stillTexts(q.trigger, q.sec, engine?.capSec() ?? null);
    card?.remove();
    card = el("div", "still-card");
    card.setAttribute("role", "alertdialog");
    card.setAttribute("aria-label", texts.title);
    card.append(el("p", "still-title", texts.title), el("p", "still-why", texts.body));
    const buttons = card.appendChild(el("div", "still-buttons"));
    buttons.append(button("btn ghost", t("stillKeep"), () => answer("keep")));
    if (q.trigger !== "cap") buttons.append(button("btn", t("stillStop"), () => answer("stop")));
    if (options.bar.parentNode === options.wrap) options.wrap.insertBefore(card, options.bar);
    else options.wrap.append(card);
    notice({ title: texts.title, body: texts.notice });
  }

  async function tellElsewhere(trigger: Trigger, quietSec: number): Promise<void> {
    const id = options.meetingId();
    try {
      const reply = await around.tellElsewhere(id, { trigger, surface: around.surface(), quietSec: round(quietSec) });
      const r = isObject(reply) ? reply : {};
      around.track("still_elsewhere", { trigger, sent: finite(r.sent) ? r.sent : null, tried: finite(r.tried) ? r.tried : null });
    } catch (error) {
      around.requestFailed("still_elsewhere", error, { recording_id: id, trigger });
    }
  }

  function carryOut(decision: Decision): void {
    if (!engine) return;
    switch (decision.do) {
      case "none":
        return;
      case "withdraw":
        withdraw();
        return;
      case "ask": {
        question = { trigger: decision.trigger, sec, n: decision.n };
        const properties: Properties = { trigger: decision.trigger, n: decision.n, sec: round(sec), cap_sec: engine.capSec() };
        if (decision.sinceSec !== undefined) properties.after_hangup_sec = round(decision.sinceSec);
        around.track("still_asked", properties);
        showCard(question);
        if (decision.n === 1) void tellElsewhere(decision.trigger, engine.quietSec(sec));
        return;
      }
      case "stop":
        around.track("still_stopped", {
          why: decision.why,
          trigger: decision.trigger,
          sec: round(sec),
          cap_sec: engine.capSec(),
          unanswered_sec: decision.askedSec === null ? null : round(sec - decision.askedSec),
        });
        withdraw();
        finish(decision.why === "cap" ? "auto_cap" : "auto_silence");
    }
  }

  function limitChanged(hours: number): void {
    if (ended || !engine) return;
    engine.setCap(hours);
    if (question?.trigger === "cap" && engine.question()?.trigger !== "cap") withdraw();
  }

  function tick(status: unknown, seconds: number, live: boolean): void {
    if (ended) return;
    if (finite(seconds)) sec = seconds;
    if (!engine) {
      engine = new StillWatch(noCap ? null : around.limitHours(), sec);
      if (!noCap) unwatchLimit = around.watchLimit(limitChanged);
    }
    const s = isObject(status) ? status : {};
    let heardUntil: number | undefined;
    let farUntil: number | undefined;
    let sysWanted = false;
    if (isObject(s.sources)) {
      const sources = s.sources;
      const speech = finite(sources.micSpeechSec) ? sources.micSpeechSec : null;
      const micSpoke = speech !== null && speech > (lastSpeech ?? 0);
      if (speech !== null) lastSpeech = speech;
      sysWanted = sources.sys === true;
      if (sysWanted) farUntil = finite(sources.sysHeardSec) ? sources.sysHeardSec : 0;
      const candidates = [farUntil, micSpoke ? sec : undefined].filter((v): v is number => v !== undefined);
      if (candidates.length > 0) heardUntil = Math.max(...candidates);
    }
    const call = around.inCall();
    const inCall = call && finite(call.atMs) && around.now() - call.atMs <= IN_CALL_FRESH_MS ? call.on === true : null;
    const surface = around.surface();
    const level = finite(s.level) ? s.level : 0;
    const heard = isHeard(surface, level);
    const farHeard = sysWanted && finite(s.micLevel) ? heard && level > s.micLevel : undefined;
    const ends = options.eventEndsAt();
    const endsMs = typeof ends === "string" ? Date.parse(ends) : NaN;
    carryOut(
      engine.read({
        sec,
        nowMs: around.now(),
        heard,
        ...(farHeard === undefined ? {} : { farHeard }),
        ...(heardUntil === undefined ? {} : { heardUntilSec: heardUntil }),
        ...(farUntil === undefined ? {} : { farHeardUntilSec: farUntil }),
        paused: !live,
        eventEndsAtMs: Number.isFinite(endsMs) ? endsMs : null,
        inCall,
      }),
    );
  }

  return {
    tick(status, seconds, live) {
      tick(status, seconds, live);
    },
    keepFromAfar(seconds) {
      if (ended) return true;
      if (!engine) return false;
      if (finite(seconds)) sec = Math.max(sec, seconds);
      around.track("still_answered", {
        answer: "keep",
        trigger: question?.trigger ?? null,
        n: question?.n ?? 0,
        sec: round(sec),
        after_sec: question ? round(sec - question.sec) : null,
        where: "remote",
      });
      engine.keep(sec);
      withdraw();
      return true;
    },
    end() {
      if (ended) return;
      ended = true;
      withdraw();
      engine?.end();
      unwatchLimit?.();
      unwatchLimit = null;
    },
  };
}
