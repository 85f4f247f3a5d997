// The desktop's dictation settings section: the dictation switch, the shortcuts (the Ctrl+Win
// chord and any mouse buttons, each chosen by pressing it, and the tick sound), laid out around
// the doors and the clean-up switch the settings page hands in, and the styles section.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { isMouseCode, readTick, readTriggers, writeTick, writeTriggers, type Triggers } from "../../trigger-key/index";
import type { Properties } from "../analytics";
import { label, switchRow } from "../kit/index";
import type { StylesSection, StylesSectionOptions } from "./styles-section";

type Say = (text: string, bad?: boolean) => void;

/** The keyboard trigger on this platform, as the section names it and as analytics do. */
export const CHORD_LABEL = "Ctrl + Win";
const CHORD_ID = "ctrl-win";
export const TICK_REFUSED = "localStorage would not hold the dictation tick";
export const KEYS_REFUSED = "localStorage would not hold the dictation triggers";
export const CHOSEN_EVENT = "dictate-trigger-chosen";

export interface HostSurroundings {
  /** The account's status allows dictation at all. */
  allowed(): boolean;
  /** Dictation is available: allowed, and the user has it switched on. */
  available(): boolean;
  watchAvailability(listener: () => void): () => void;
  /** PUT of the user's dictation switch; answers the server's `dictationOn`. */
  setDictation(on: boolean): Promise<unknown>;
  /** Keeps the user's dictation switch (it drives the availability). */
  keepOn(on: boolean): void;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  applyTriggers(): Promise<void>;
  applyTick(): Promise<void>;
  /** Sends the dictation report of this computer's settings. */
  reportNow(): Promise<void>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  styles(say: Say, options: StylesSectionOptions): StylesSection;
  /** The "Watch how" row that opens the dictation video; none where the platform has no cut. */
  watchHow?(): HTMLElement | null;
}

export interface HostParts {
  doors: Node;
  cleanup: Node;
}

export interface HostSection {
  node: HTMLElement;
  reload(): void;
  stop(): void;
}

/** A trigger: the chord, or a mouse button code. */
type Trigger = "fn" | number;

const chipName = (trigger: Trigger) => (trigger === "fn" ? CHORD_LABEL : interpolate(t("dictMouseChip"), { n: String(trigger) }));

/** What the back end reports as chosen: "fn", or a mouse code as decimal text. */
function chosenTrigger(payload: unknown): Trigger | null {
  if (payload === "fn") return "fn";
  const n = typeof payload === "number" ? payload : typeof payload === "string" && /^\d+$/.test(payload) ? Number(payload) : Number.NaN;
  return isMouseCode(n) ? n : null;
}

function glyphed(glyph: "audio-lines" | "mic", title: string): { node: HTMLElement; body: HTMLElement } {
  const node = el("section", "set-section");
  const head = node.appendChild(el("div", "set-head"));
  head.append(icon(glyph, 18), el("h3", "set-title", title));
  const body = node.appendChild(el("div", "set-body"));
  return { node, body };
}

export function hostDictation(around: HostSurroundings, say: Say, parts: HostParts): HostSection {
  const node = el("div", "dict-host");
  const place = glyphed("audio-lines", t("dictPlace"));
  const keys = glyphed("mic", t("dictKeys"));
  const permissions = el("div", "set-group dict-perms");
  permissions.hidden = true;
  const styles = around.styles(say, {
    keyHint: interpolate(t("dstKeyHint"), { key: CHORD_LABEL }),
    hidden: () => !around.available(),
  });

  /** The page asked the back end for the next trigger pressed; `unlisten` once it listens. */
  let choosing: { unlisten: (() => void) | null } | null = null;

  function stopChoosing(): void {
    const was = choosing;
    if (!was) return;
    choosing = null;
    was.unlisten?.();
    around.invoke("dictate_choose", { on: false }).catch(() => {});
  }

  async function store(next: Triggers, change: "added" | "removed", trigger: Trigger): Promise<void> {
    if (!writeTriggers(next)) {
      around.reportFailure("settings_dictate_keys", new Error(KEYS_REFUSED), { surface_screen: "settings" });
      say(t("settingsFailed"), true);
      return;
    }
    await around.applyTriggers();
    void around.reportNow();
    around.track(change === "added" ? "dictation_trigger_added" : "dictation_trigger_removed", {
      trigger: trigger === "fn" ? CHORD_ID : "mouse",
      button: trigger === "fn" ? null : trigger,
      fn: next.fn,
      mice: next.mice.length,
    });
  }

  function chosen(mine: NonNullable<typeof choosing>, payload: unknown): void {
    if (choosing !== mine) return;
    stopChoosing();
    const trigger = chosenTrigger(payload);
    const now = readTriggers();
    const fresh = trigger === "fn" ? !now.fn : trigger !== null && !now.mice.includes(trigger);
    if (trigger !== null && fresh) {
      const next = trigger === "fn" ? { ...now, fn: true } : { ...now, mice: [...now.mice, trigger] };
      void store(next, "added", trigger).then(drawKeys);
    }
    drawKeys();
  }

  async function choose(): Promise<void> {
    const mine: NonNullable<typeof choosing> = { unlisten: null };
    stopChoosing();
    choosing = mine;
    drawKeys();
    const failed = (error: unknown) => {
      if (choosing !== mine) return;
      stopChoosing();
      around.reportFailure("settings_dictate_choose", error, { surface_screen: "settings" });
      say(t("settingsFailed"), true);
      drawKeys();
    };
    let unlisten: () => void;
    try {
      unlisten = await around.listen(CHOSEN_EVENT, (payload) => chosen(mine, payload));
    } catch (error) {
      failed(error);
      return;
    }
    // Cancelled while the listener was being put in place: the back end is never asked.
    if (choosing !== mine) {
      unlisten();
      return;
    }
    mine.unlisten = unlisten;
    try {
      await around.invoke("dictate_choose", { on: true });
    } catch (error) {
      failed(error);
    }
  }

  function triggersRow(): HTMLElement {
    const box = el("div", "dict-keys");
    if (choosing) {
      box.append(el("span", "dict-key-waiting", interpolate(t("dictKeyWaiting"), { key: CHORD_LABEL })));
      const cancel = box.appendChild(el("button", "btn", t("dictCancel")));
      cancel.type = "button";
      cancel.addEventListener("click", () => {
        stopChoosing();
        drawKeys();
      });
    } else {
      const now = readTriggers();
      const all: Trigger[] = [...(now.fn ? ["fn" as const] : []), ...now.mice];
      for (const trigger of all) {
        const chip = box.appendChild(el("span", "dict-chip"));
        chip.append(el("span", "key-cap", chipName(trigger)));
        if (all.length > 1) {
          const remove = chip.appendChild(el("button", "dict-chip-x"));
          remove.type = "button";
          remove.setAttribute("aria-label", interpolate(t("dictRemoveKey"), { key: chipName(trigger) }));
          remove.append(icon("x", 14));
          remove.addEventListener("click", () => {
            const current = readTriggers();
            const next = trigger === "fn" ? { ...current, fn: false } : { ...current, mice: current.mice.filter((m) => m !== trigger) };
            void store(next, "removed", trigger).then(drawKeys);
          });
        }
      }
      const add = box.appendChild(el("button", "dict-chip-add"));
      add.type = "button";
      add.setAttribute("aria-label", t("dictAddKey"));
      add.title = t("dictAddKey");
      add.append(icon("plus", 16));
      add.addEventListener("click", () => void choose());
    }
    const row = label(t("dictHold"), t("dictHoldHint"), box, true);
    row.dataset.setting = "dictate-keys";
    return row;
  }

  function tickRow(): HTMLElement {
    const row = switchRow({
      setting: "dictate-tick",
      label: interpolate(t("dictTick"), { key: CHORD_LABEL }),
      hint: interpolate(t("dictTickHint"), { key: CHORD_LABEL }),
      wraps: true,
      on: () => readTick(),
      set: async (on) => {
        if (!writeTick(on)) throw new Error(TICK_REFUSED);
        await around.applyTick();
        void around.reportNow();
        around.track("setting_changed", { setting: "dictate_tick", on });
      },
      say: (text, bad) => say(text, bad),
    });
    row.dataset.setting = "dictate-tick";
    return row;
  }

  function drawKeys(): void {
    const rows: HTMLElement[] = [];
    if (around.available()) {
      rows.push(triggersRow());
      if (readTriggers().fn) rows.push(tickRow());
    }
    keys.body.replaceChildren(...rows);
    keys.node.hidden = rows.length === 0;
  }

  function switchOf(): HTMLElement {
    const row = switchRow({
      setting: "dictation",
      label: t("dictOn"),
      hint: interpolate(t("dictOnHint"), { key: CHORD_LABEL }),
      wraps: true,
      on: () => around.available(),
      set: async (on) => {
        const answer = await around.setDictation(on);
        around.keepOn(typeof answer === "boolean" ? answer : on);
        around.track("setting_changed", { setting: "dictation", on });
      },
      say: (text, bad) => say(text, bad),
    });
    row.dataset.setting = "dictation";
    return row;
  }

  function draw(): void {
    stopChoosing();
    if (!around.allowed()) {
      node.replaceChildren();
      return;
    }
    // The video of how dictating goes sits with the switch it explains.
    const watchHow = around.watchHow?.() ?? null;
    place.body.replaceChildren(switchOf(), ...(watchHow ? [watchHow] : []));
    drawKeys();
    styles.redraw();
    node.replaceChildren(place.node, parts.doors, keys.node, permissions, parts.cleanup, styles.node);
  }

  // Only the availability redraws: a redraw ends a trigger being chosen and closes an open
  // style, so the arming's permission reports after every arm must not cause one.
  const unwatch = [around.watchAvailability(draw)];
  draw();
  return {
    node,
    reload: draw,
    stop() {
      stopChoosing();
      for (const stop of unwatch) stop();
      styles.stop();
    },
  };
}
