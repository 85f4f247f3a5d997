// The modal sheet the label and space pickers share: a backdrop and a card labelled with its
// title. Escape or a click on the backdrop closes it, Tab stays inside, and the focus goes back
// to where it was.

import { el } from "../../trigger-key/dom";
import { isDeskMode, returnFocus, trapTab } from "../kit/focus";
import { SHEET_CLOSE_MS } from "../kit/sheet";

export interface LabelSheet {
  card: HTMLElement;
  close(): void;
  isOpen(): boolean;
}

/** Fills the card; what it answers runs once the sheet closed. */
export type SheetBuilder = (card: HTMLElement, close: () => void) => (() => void) | void;

export interface LabelSheetOptions {
  /** Asked first on Escape: true when it took the key for something inside the sheet. */
  escape?: () => boolean;
}

let counter = 0;

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, 0);
}

export function labelSheet(title: string, build: SheetBuilder, extra = "", options: LabelSheetOptions = {}): LabelSheet {
  const before = document.activeElement;
  const back = el("div", isDeskMode() ? "sheet-back desk" : "sheet-back");
  const card = back.appendChild(el("div", `sheet-card lbl-sheet${extra ? ` ${extra}` : ""}`));
  card.setAttribute("role", "dialog");
  card.setAttribute("aria-modal", "true");
  card.setAttribute("aria-label", title);
  card.id = `lbl-sheet-${++counter}`;
  let open = true;
  let cleanUp: (() => void) | void;

  const key = (event: KeyboardEvent) => {
    if (!open) return;
    if (event.key === "Escape") {
      event.preventDefault();
      if (!options.escape?.()) close();
    } else if (event.key === "Tab") {
      trapTab(card, event);
    }
  };

  function close(): void {
    if (!open) return;
    open = false;
    document.removeEventListener("keydown", key, true);
    back.classList.remove("on");
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      back.remove();
    };
    back.addEventListener("transitionend", (event) => event.target === back && remove());
    setTimeout(remove, SHEET_CLOSE_MS);
    try {
      cleanUp?.();
    } finally {
      returnFocus(back, before);
    }
  }

  back.addEventListener("click", (event) => event.target === back && close());
  document.addEventListener("keydown", key, true);
  cleanUp = build(card, close);
  document.body.append(back);
  nextFrame(() => open && back.classList.add("on"));
  return { card, close, isOpen: () => open };
}
