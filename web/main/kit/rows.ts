// Rows of the settings screens: sections, doors, switches, strips, choice lists, action rows,
// refusal lines, load states and buttons. Every text goes in as text, never as markup.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import { settingFailed } from "../reports";
import { kitAround } from "./around";
import { newestWins } from "./edits";

type Say = (text: string, bad: boolean) => void;
/** The settings screen's one state line: a message placed after its anchor inside the section. */
export type StateSay = (text: string, bad: boolean, anchor?: Element | null) => void;
type Watch = (redraw: () => void) => (() => void) | void;

export interface Section {
  node: HTMLElement;
  head: HTMLElement;
  body: HTMLElement;
}

export function section(glyph: IconName | null, title: string): Section {
  const node = el("section", "set-section");
  const head = node.appendChild(el("div", "set-head"));
  if (glyph) head.append(icon(glyph, 18));
  head.append(el("h3", "set-title", title));
  const body = node.appendChild(el("div", "set-body"));
  return { node, head, body };
}

export interface DoorRowOptions {
  glyph?: IconName | null;
  label: string;
  value: () => string | Node | null;
  onTap: () => void;
}

/** A row that leads to another page of settings: glyph, name, value and chevron. */
export function doorRow(options: DoorRowOptions): { node: HTMLButtonElement; redraw: () => void } {
  const node = el("button", "set-row door");
  node.type = "button";
  if (options.glyph) node.append(icon(options.glyph, 18));
  node.append(el("span", "set-name", options.label));
  const value = node.appendChild(el("span", "set-value"));
  node.append(el("span", "set-chevron", "›"));
  const redraw = () => {
    const shown = options.value();
    value.replaceChildren(shown ?? "");
  };
  node.addEventListener("click", () => options.onTap());
  redraw();
  return { node, redraw };
}

export interface LoadState {
  ok(): void;
  failed(error: unknown, retry: () => void): void;
}

/** A section's loading: pending, then ok, or an error box with Retry. */
export function loadState(node: HTMLElement, name: string): LoadState {
  node.dataset.load = "pending";
  return {
    ok() {
      node.dataset.load = "ok";
    },
    failed(error, retry) {
      node.dataset.load = "failed";
      kitAround.reportFailure(name, error);
      const box = el("div", "errbox load-failed");
      box.append(el("p", "bad", t("sectionFailed")));
      const again = box.appendChild(el("button", "btn", t("retry")));
      again.type = "button";
      again.addEventListener("click", () => {
        kitAround.track("section_retried", { section: name });
        node.dataset.load = "pending";
        retry();
      });
      node.replaceChildren(box);
    },
  };
}

export interface SectionLoadOptions<T> {
  /** Where the answer is drawn, and the failure row with its retry. */
  node: HTMLElement;
  /** The kind a failed load is reported under. */
  kind: string;
  load(): Promise<T>;
  show(value: T): void;
  /** False once the section left the page: a late answer lands nowhere. */
  live(): boolean;
  /** What the report is given for a failure, and under which kind; the failure itself by default. */
  reported?(error: unknown): { kind: string; error: unknown };
}

/** A section's loads, numbered: only the newest answer is shown, and a failure shows the failure row with a retry. */
export function sectionLoad<T>(options: SectionLoadOptions<T>): () => Promise<void> {
  const loads = newestWins();
  const reload = async (): Promise<void> => {
    const mine = loads.take();
    const failed = (error: unknown): void => {
      const why = options.reported?.(error) ?? { kind: options.kind, error };
      loadState(options.node, why.kind).failed(why.error, () => void reload());
    };
    let value: T;
    try {
      value = await options.load();
    } catch (error) {
      if (options.live() && loads.keep(mine)) failed(error);
      return;
    }
    if (!options.live() || !loads.keep(mine)) return;
    options.node.dataset.load = "ok";
    try {
      options.show(value);
    } catch (error) {
      // An answer the section cannot read fails like one that never came, with its retry.
      failed(error);
    }
  };
  return reload;
}

/** A row's name with its hint below, then the element; `after` follows the row. */
export function label(name: string, hint: string | null | undefined, element: Element, wraps = false, after?: Element | null): HTMLElement {
  const row = el("div", "set-row");
  const words = row.appendChild(el("div", wraps ? "set-words wraps" : "set-words"));
  words.append(el("span", "set-name", name));
  if (hint) words.append(el("span", "set-hint", hint));
  row.append(element);
  if (!after) return row;
  const group = el("div", "set-group");
  group.append(row, after);
  return group;
}

/** The line a row speaks through: under the row, calm or bad. */
function sayLine(row: HTMLElement): Say {
  return (text, bad) => {
    let line = row.querySelector<HTMLElement>(":scope > .set-say");
    if (!line) line = row.appendChild(el("p", "set-say"));
    line.textContent = text;
    line.classList.toggle("bad", bad);
  };
}

function watching(node: HTMLElement, watch: Watch | undefined, redraw: () => void): void {
  if (!watch) return;
  const stop = watch(redraw);
  if (typeof stop !== "function") return;
  // Rows are dropped with their screen; the watcher goes when the row leaves the page.
  const gone = new MutationObserver(() => {
    if (!node.isConnected) {
      gone.disconnect();
      stop();
    }
  });
  queueMicrotask(() => {
    if (node.isConnected) gone.observe(document.body, { childList: true, subtree: true });
  });
}

/** Runs `stop` once the node, having been on the page, has left it (screens put it in after building it). */
export function stopWhenGone(node: Node, stop: () => void): void {
  let shown = false;
  const gone = new MutationObserver(() => {
    if (node.isConnected) shown = true;
    else if (shown) {
      gone.disconnect();
      stop();
    }
  });
  gone.observe(document, { childList: true, subtree: true });
}

/** A row's "more" button: the dots, named for whom or what it is. */
export function moreButton(label: string, run: (button: HTMLButtonElement) => void): HTMLButtonElement {
  const node = el("button", "set-more");
  node.type = "button";
  node.setAttribute("aria-label", label);
  node.append(icon("ellipsis", 18));
  node.addEventListener("click", () => run(node));
  return node;
}

export interface SwitchRowOptions {
  setting: string;
  label: string;
  hint?: string | null;
  wraps?: boolean;
  after?: Element | null;
  on: () => boolean;
  set: (on: boolean) => unknown;
  say?: Say;
  watch?: Watch;
}

export function switchRow(options: SwitchRowOptions): HTMLElement {
  const button = el("button", "switch");
  button.type = "button";
  button.setAttribute("role", "switch");
  button.setAttribute("aria-label", options.label);
  button.append(el("span", "switch-knob"));
  let running = false;
  const redraw = () => {
    const on = options.on();
    button.classList.toggle("on", on);
    button.setAttribute("aria-checked", on ? "true" : "false");
    button.disabled = running;
  };
  const row = label(options.label, options.hint, button, options.wraps, options.after);
  const say = options.say ?? sayLine(row);
  button.addEventListener("click", async () => {
    if (running) return;
    running = true;
    redraw();
    try {
      await options.set(!options.on());
    } catch (error) {
      settingFailed(options.setting, error, say);
    } finally {
      running = false;
      redraw();
    }
  });
  redraw();
  watching(row, options.watch, redraw);
  return row;
}

export interface StripRowOptions<T> {
  setting: string;
  label: string;
  hint?: string | null;
  options: readonly T[];
  nameOf: (value: T) => string;
  glyphOf?: (value: T) => IconName | null;
  current: () => T;
  pick: (value: T) => unknown;
  say?: Say;
  watch?: Watch;
}

/** A segmented strip: a radio group of segments. */
export function stripRow<T>(options: StripRowOptions<T>): HTMLElement {
  const strip = el("div", "strip");
  strip.setAttribute("role", "radiogroup");
  strip.setAttribute("aria-label", options.label);
  const segments = options.options.map((value) => {
    const segment = strip.appendChild(el("button", "strip-seg"));
    segment.type = "button";
    segment.setAttribute("role", "radio");
    const glyph = options.glyphOf?.(value) ?? null;
    if (glyph) {
      segment.append(icon(glyph, 18));
      segment.setAttribute("aria-label", options.nameOf(value));
    } else {
      segment.textContent = options.nameOf(value);
    }
    return { value, segment };
  });
  const redraw = () => {
    const now = options.current();
    for (const { value, segment } of segments) {
      segment.classList.toggle("on", value === now);
      segment.setAttribute("aria-checked", value === now ? "true" : "false");
    }
  };
  const row = label(options.label, options.hint, strip);
  const say = options.say ?? sayLine(row);
  for (const { value, segment } of segments) {
    segment.addEventListener("click", async () => {
      try {
        await options.pick(value);
      } catch (error) {
        settingFailed(options.setting, error, say);
      }
      redraw();
    });
  }
  redraw();
  watching(row, options.watch, redraw);
  return row;
}

export interface ChoiceRowOptions<T> {
  setting: string;
  label: string;
  hint?: string | null;
  wraps?: boolean;
  options: readonly T[];
  nameOf: (value: T) => string;
  langOf?: (value: T) => string | null;
  current: () => T;
  pick: (value: T) => unknown;
  about?: string | null;
  open?: boolean;
  onToggle?: (open: boolean) => void;
  say?: Say;
  watch?: Watch;
}

/** A row with the current value and a chevron that opens a list of the choices. */
export function choiceRow<T>(options: ChoiceRowOptions<T>): HTMLElement {
  const node = el("div", "set-choice");
  const head = node.appendChild(el("button", "set-row"));
  head.type = "button";
  head.setAttribute("aria-expanded", "false");
  const words = head.appendChild(el("span", options.wraps ? "set-words wraps" : "set-words"));
  words.append(el("span", "set-name", options.label));
  if (options.hint) words.append(el("span", "set-hint", options.hint));
  const value = head.appendChild(el("span", "set-value"));
  head.append(el("span", "set-chevron", "›"));
  const say = options.say ?? sayLine(node);
  let group: HTMLElement | null = null;
  let touched = false;
  const redraw = () => {
    const now = options.current();
    value.textContent = options.nameOf(now);
    const lang = options.langOf?.(now);
    if (lang) value.lang = lang;
    else value.removeAttribute("lang");
    group?.querySelectorAll<HTMLElement>("[role=radio]").forEach((radio, i) => {
      const on = options.options[i] === now;
      radio.classList.toggle("on", on);
      radio.setAttribute("aria-checked", on ? "true" : "false");
    });
  };
  const build = (): HTMLElement => {
    const list = el("div", "set-options");
    list.setAttribute("role", "radiogroup");
    list.setAttribute("aria-label", options.label);
    options.options.forEach((choice) => {
      const radio = list.appendChild(el("button", "set-option", options.nameOf(choice)));
      radio.type = "button";
      radio.setAttribute("role", "radio");
      const lang = options.langOf?.(choice);
      if (lang) radio.lang = lang;
      radio.addEventListener("click", async () => {
        let answer: unknown;
        try {
          answer = options.pick(choice);
        } catch (error) {
          settingFailed(options.setting, error, say);
          redraw();
          return;
        }
        if (answer instanceof Promise) {
          list.setAttribute("aria-disabled", "true");
          list.querySelectorAll("button").forEach((b) => (b.disabled = true));
          try {
            await answer;
          } catch (error) {
            settingFailed(options.setting, error, say);
          } finally {
            list.removeAttribute("aria-disabled");
            list.querySelectorAll("button").forEach((b) => (b.disabled = false));
          }
        }
        redraw();
      });
    });
    const box = el("div", "set-options-box");
    box.append(list);
    if (options.about) box.append(el("p", "set-hint", options.about));
    return box;
  };
  const toggle = (open: boolean) => {
    if (open && !group) group = node.appendChild(build());
    if (group) group.hidden = !open;
    head.setAttribute("aria-expanded", open ? "true" : "false");
    node.classList.toggle("open", open);
    redraw();
    options.onToggle?.(open);
    if (open && touched && group) group.scrollIntoView({ block: "nearest", behavior: "smooth" });
  };
  head.addEventListener("pointerdown", (event) => (touched = event.pointerType === "touch"));
  head.addEventListener("click", () => toggle(head.getAttribute("aria-expanded") !== "true"));
  redraw();
  if (options.open) toggle(true);
  watching(node, options.watch, redraw);
  return node;
}

export interface ActionRowOptions {
  label: string;
  hint?: string | null;
  value?: string | null;
  open?: () => void;
  button?: HTMLElement | null;
  second?: HTMLElement | null;
  wraps?: boolean;
}

/** A row that does something: a name, an optional value, and its button or a chevron. */
export function actionRow(options: ActionRowOptions): HTMLElement {
  const right = el("span", "set-right");
  if (options.value) right.append(el("span", "set-value", options.value));
  if (options.button) right.append(options.button);
  if (options.second) right.append(options.second);
  const row = label(options.label, options.hint, right, options.wraps);
  if (options.open && !options.button) {
    right.append(el("span", "set-chevron", "›"));
    row.classList.add("tappable");
    row.setAttribute("role", "button");
    row.tabIndex = 0;
    const open = options.open;
    row.addEventListener("click", () => open());
    row.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        open();
      }
    });
  }
  return row;
}

export interface RefusalLine {
  show(element: Element, text: string): void;
  hide(): void;
}

/** A refusal shown just before the refused element; showing one hides the one before. */
export function refusalLine(beforeHiding?: () => void): RefusalLine {
  let line: HTMLElement | null = null;
  const hide = () => {
    if (!line) return;
    beforeHiding?.();
    line.remove();
    line = null;
  };
  return {
    show(element, text) {
      hide();
      line = el("p", "refusal", text);
      line.setAttribute("role", "alert");
      element.before(line);
      if (typeof line.scrollIntoView === "function") line.scrollIntoView({ block: "nearest" });
    },
    hide,
  };
}

function button(cls: string, text: string, run: () => unknown): HTMLButtonElement {
  const node = el("button", cls, text);
  node.type = "button";
  node.addEventListener("click", () => void run());
  return node;
}

export const plainButton = (text: string, run: () => unknown) => button("btn", text, run);
export const confirmingButton = (text: string, run: () => unknown) => button("btn danger", text, run);
export const goButton = (text: string, run: () => unknown) => button("btn go", text, run);

export function addButton(text: string, run: () => unknown, glyph: IconName = "plus"): HTMLButtonElement {
  const node = button("btn add", "", run);
  node.append(icon(glyph, 16), el("span", "", text));
  return node;
}

export function buttonGroup(...buttons: HTMLElement[]): HTMLElement {
  const group = el("div", "btn-group");
  group.append(...buttons);
  return group;
}
