// What the sheets of the summary's letters (and the promise letters) share: one sheet of a kind at a time, which takes the
// focus when it opens, the recipients with the field that adds one, and the foot under the letter
// (the error line, the note of what goes, the line of answers left, Cancel and the send).

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { isDeskMode } from "../kit/focus";
import { labelSheet, type LabelSheet } from "../labels/sheet";
import { readLetterOffer } from "../mailbox";
import { addRecipient, type Recipient } from "./address";

/** Where the sheets of one kind open: opening one closes the one open before. */
export class SheetPlace {
  private open: LabelSheet | null = null;

  isOpen(): boolean {
    return this.open !== null;
  }

  close(): void {
    this.open?.close();
  }

  /** Opens the sheet titled `title`; `build` fills it, `closed` runs once it has closed. */
  show(title: string, cls: string, build: (card: HTMLElement, close: () => void) => void, closed: () => void = () => {}): LabelSheet {
    this.open?.close();
    const sheet = labelSheet(
      title,
      (card, close) => {
        build(card, close);
        return () => {
          if (this.open === sheet) this.open = null;
          closed();
        };
      },
      cls,
    );
    this.open = sheet;
    sheet.card.tabIndex = -1;
    sheet.card.focus();
    return sheet;
  }
}

export interface LetterFoot {
  node: HTMLElement;
  send: HTMLButtonElement;
  cancel: HTMLButtonElement;
  /** Shows the words in the error line (calm ones in the calm style); empty hides it. */
  error(words: string, calm?: boolean): void;
}

/** The foot of a letter sheet around the review's line of answers left; `only` says what goes out. */
export function letterFoot(left: HTMLElement, sendClass: string, only: string = t("snOnly")): LetterFoot {
  const line = el("p", "sheet-error");
  line.setAttribute("role", "alert");
  const send = el("button", `btn go ${sendClass}`);
  send.type = "button";
  const cancel = el("button", "btn", t("cancel"));
  cancel.type = "button";
  const buttons = el("div", isDeskMode() ? "sheet-btns desk" : "sheet-btns");
  buttons.append(cancel, send);
  const node = el("div", "sn-foot");
  node.append(line, el("p", "sn-only", only), left, buttons);
  const error = (words: string, calm = false) => {
    line.textContent = words;
    line.hidden = words === "";
    line.classList.toggle("calm", calm);
  };
  error("");
  return { node, send, cancel, error };
}

/** The sender's own addresses in a letter offer: the one the service sends for and the connected mailbox. */
export function ownAddresses(offer: unknown): string[] {
  const route = readLetterOffer(offer);
  return [route.from, route.mailbox?.account ?? ""].filter((a) => a !== "");
}

/**
 * The recipients of a letter sheet: a row with a tick for each, and the field that adds an
 * address (Enter or "Add"); an added address that is refused says why under the field.
 */
export class Recipients {
  /** The rows, under the sheet's "To". */
  readonly rows = el("div", "sn-rows");
  /** The field and its button. */
  readonly adding = el("div", "sn-add");
  /** The refusal of a typed address. */
  readonly error = el("p", "sn-add-error");
  private readonly field = el("input", "sn-add-field");

  /**
   * `own` answers the sender's own addresses (never recipients); `changed` runs after every change
   * of the list; `added` may change the list an address was just added to (`first`: it was empty).
   */
  constructor(
    private list: Recipient[],
    private readonly own: () => string[],
    private readonly changed: () => void,
    placeholder: string = t("snAdd"),
    private readonly added: (list: Recipient[], first: boolean) => Recipient[] = (list) => list,
  ) {
    const field = this.field;
    field.type = "email";
    field.autocomplete = "off";
    field.spellcheck = false;
    field.placeholder = placeholder;
    field.setAttribute("aria-label", placeholder);
    const button = el("button", "btn", t("snAddBtn"));
    button.type = "button";
    this.adding.append(field, button);
    this.error.setAttribute("role", "alert");
    this.error.hidden = true;
    field.addEventListener("input", () => (this.error.hidden = true));
    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      this.addTyped();
    });
    button.addEventListener("click", () => this.addTyped());
    this.draw();
  }

  ticked(): Recipient[] {
    return this.list.filter((r) => r.ticked);
  }

  private addTyped(): void {
    const added = addRecipient(this.list, this.field.value, this.own());
    if ("refused" in added) {
      this.error.textContent = added.refused;
      this.error.hidden = false;
      return;
    }
    this.list = this.added(added.list, this.list.length === 0 && added.list.length === 1);
    this.field.value = "";
    this.error.hidden = true;
    this.draw();
    this.changed();
  }

  private draw(): void {
    this.rows.replaceChildren();
    this.list.forEach((r, i) => {
      const row = this.rows.appendChild(el("label", "sn-row"));
      const box = row.appendChild(el("input"));
      box.type = "checkbox";
      box.checked = r.ticked;
      box.setAttribute("aria-label", `${t("snTick")}: ${r.name ?? r.email}`);
      box.addEventListener("change", () => {
        this.list = this.list.map((x, at) => (at === i ? { ...x, ticked: box.checked } : x));
        this.changed();
      });
      const words = row.appendChild(el("span", "sn-row-words"));
      if (r.name) words.append(el("span", "sn-name", r.name));
      words.append(el("span", "sn-address", r.email));
    });
  }
}
