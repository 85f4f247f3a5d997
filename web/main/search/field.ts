// The search field (glass, input, optional hit stepping, cancel) and the header's search button.

import { t } from "../../core/index";
import { icon, searchIcon } from "../../trigger-key/index";
import { el } from "../../trigger-key/dom";

export interface SearchFieldOptions {
  placeholder: string;
  /** Wait this long after the last change before `onInput`; 0 calls it at once. */
  debounceMs?: number;
  onInput: (text: string) => void;
  onClose: () => void;
  /** Given when the field steps through hits: −1 back, +1 forward. */
  onStep?: (step: -1 | 1) => void;
  /** The debounce's timers; the page's own unless a test hands in a fake clock's. */
  timers?: FieldTimers;
}

export interface FieldTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const pageTimers: FieldTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export interface SearchField {
  node: HTMLDivElement;
  input: HTMLInputElement;
  focus(): void;
  /** Shows "i + 1/total", or "0" for typed text without hits, or nothing. */
  setCount(index: number, total: number): void;
  busy(on: boolean): void;
}

export function searchField(options: SearchFieldOptions): SearchField {
  const { placeholder, debounceMs = 0, onInput, onClose, onStep, timers = pageTimers } = options;
  const node = el("div", "search");
  const glass = icon("search", 18);
  glass.classList.add("search-glass");

  const input = el("input", "search-in");
  input.type = "search";
  input.placeholder = placeholder;
  input.autocomplete = "off";
  input.setAttribute("spellcheck", "false");
  input.setAttribute("autocapitalize", "off");
  input.setAttribute("autocorrect", "off");
  input.setAttribute("enterkeyhint", onStep ? "next" : "search");
  node.append(glass, input);

  let counter: HTMLElement | null = null;
  if (onStep) {
    const nav = el("div", "hit-nav");
    counter = el("span", "hit-count");
    const back = stepButton("‹", t("prevHit"), () => onStep(-1));
    const forward = stepButton("›", t("nextHit"), () => onStep(1));
    nav.append(counter, back, forward);
    node.append(nav);
  }

  let timer: unknown = null;
  const cancelPending = (): void => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  // A typed change still waiting out its delay is not sent once the field closes.
  const close = (): void => {
    cancelPending();
    onClose();
  };

  const closeButton = el("button", "search-close", t("cancel"));
  closeButton.type = "button";
  closeButton.addEventListener("click", close);
  node.append(closeButton);

  input.addEventListener("input", () => {
    cancelPending();
    if (debounceMs <= 0) {
      onInput(input.value);
      return;
    }
    timer = timers.setTimeout(() => {
      timer = null;
      onInput(input.value);
    }, debounceMs);
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "Enter" && onStep) {
      event.preventDefault();
      onStep(event.shiftKey ? -1 : 1);
    }
  });

  return {
    node,
    input,
    focus: () => input.focus(),
    setCount(index, total) {
      if (!counter) return;
      if (total > 0) counter.textContent = `${index + 1}/${total}`;
      else counter.textContent = input.value.trim() !== "" ? "0" : "";
    },
    busy: (on) => {
      node.classList.toggle("busy", on);
    },
  };
}

function stepButton(text: string, label: string, action: () => void): HTMLButtonElement {
  const button = el("button", "hit-step", text);
  button.type = "button";
  button.setAttribute("aria-label", label);
  button.addEventListener("click", action);
  return button;
}

/** The header's magnifier button that opens a search. */
export function searchButton(action: () => void): HTMLButtonElement {
  const button = el("button", "icon-btn search-btn");
  button.type = "button";
  button.setAttribute("aria-label", t("search"));
  button.append(searchIcon());
  button.addEventListener("click", action);
  return button;
}
