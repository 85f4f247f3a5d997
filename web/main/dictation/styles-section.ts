// The styles section of the dictation settings: the built-in styles and the user's own, one open
// at a time, the editor of an own style, the add row, making a style the default and deleting
// one. Every write goes through the dictation settings store.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import type { DictationSettings, PRO_NEEDED } from "../dictation-settings";
import type { SheetOptions } from "../kit/index";
import { buttonGroup, confirmingButton, goButton, plainButton } from "../kit/index";
import {
  CLEAN,
  INSTRUCTIONS_MAX,
  NAME_MAX,
  defaultStyleOf,
  description,
  displayName,
  stylesOf,
  validStyle,
  type Style,
} from "./styles";

type Say = (text: string, bad?: boolean) => void;

export interface StylesSectionSurroundings {
  store: {
    read(): DictationSettings | null;
    subscribe(listener: () => void): () => void;
    ensure(): void;
    save(patch: Record<string, unknown>, say: Say): Promise<boolean>;
    saveWith(call: () => Promise<unknown>, what: string, say: Say): Promise<boolean | typeof PRO_NEEDED>;
  };
  addStyle(name: string, instructions: string): Promise<unknown>;
  changeStyle(id: string, change: Record<string, unknown>): Promise<unknown>;
  deleteStyle(id: string): Promise<unknown>;
  openSheet(options: SheetOptions): void;
}

export interface StylesSectionOptions {
  /** The line on the key that moves to the next style. */
  keyHint: string;
  /** Whether the section is hidden (dictation not available). */
  hidden(): boolean;
}

export interface StylesSection {
  node: HTMLElement;
  redraw(): void;
  stop(): void;
}

/** What is open: a style by id, the new style's editor, or nothing. */
type Open = { id: string } | { adding: true } | null;

const NEW = "\u0000new";

export function stylesSection(around: StylesSectionSurroundings, say: Say, options: StylesSectionOptions): StylesSection {
  const node = el("section", "set-section dst-section");
  const head = node.appendChild(el("div", "set-head"));
  head.append(icon("sliders-horizontal", 18), el("h3", "set-title", t("dstTitle")));
  const body = node.appendChild(el("div", "set-body"));

  let open: Open = null;
  // The open editor, kept across the store's redraws so what is being typed survives them.
  let editor: { key: string; node: HTMLElement } | null = null;
  let busy = false;

  const keyOf = (o: Open) => (o === null ? null : "id" in o ? o.id : NEW);
  const toggle = (next: Open) => {
    open = keyOf(open) === keyOf(next) ? null : next;
    draw();
  };
  const close = () => {
    open = null;
    draw();
  };

  /** A write: one at a time; true when the server took it. */
  const write = async (send: () => Promise<boolean | typeof PRO_NEEDED>, sayTo: Say = say): Promise<boolean> => {
    if (busy) return false;
    busy = true;
    try {
      const done = await send();
      // A feature the account lacks is no fault of the page: it is said, not reported.
      if (done === "pro_needed") sayTo(t("settingsFailed"), true);
      return done === true;
    } finally {
      busy = false;
    }
  };

  const makeDefault = (style: Style) =>
    goButton(t("dstMakeDefault"), async () => {
      if (await write(() => around.store.save({ defaultStyle: style.id }, say))) close();
    });

  function askDelete(style: Style, isDefault: boolean): void {
    around.openSheet({
      question: interpolate(t("dstDeleteAsk"), { name: displayName(style) }),
      detail: description(style),
      ...(isDefault ? { stakes: t("dstDeleteSay") } : {}),
      confirmLabel: t("dstDelete"),
      tone: "danger",
      onConfirm: async () => {
        // The sheet says the failure itself and stays open.
        const quiet: Say = () => {};
        if (!(await write(() => around.store.saveWith(() => around.deleteStyle(style.id), "deleteStyle", quiet), quiet))) {
          throw new Error(t("settingsFailed"));
        }
      },
      afterConfirm: () => {
        if (open !== null && "id" in open && open.id === style.id) close();
      },
    });
  }

  function editorOf(style: Style | null, isDefault: boolean): HTMLElement {
    const form = el("form", "dst-editor");
    const shownName = style ? displayName(style) : t("dstNewName");
    const nameField = el("input", "dict-input dst-name");
    nameField.type = "text";
    nameField.placeholder = t("dstName");
    nameField.setAttribute("aria-label", t("dstName"));
    nameField.maxLength = NAME_MAX;
    nameField.value = shownName;
    const cleanStyle = stylesOf(around.store.read()).find((s) => s.id === CLEAN && s.builtIn);
    const instructions = el("textarea", "dict-input dst-instructions");
    instructions.rows = 8;
    instructions.maxLength = INSTRUCTIONS_MAX;
    instructions.setAttribute("aria-label", t("dstInstructions"));
    instructions.value = style ? style.instructions : (cleanStyle?.instructions ?? "");
    form.append(nameField, el("p", "dict-hint dst-instructions-hint", t("dstInstructionsHint")), instructions);
    const buttons: HTMLElement[] = [];
    if (style) {
      buttons.push(confirmingButton(t("dstDelete"), () => askDelete(style, isDefault)));
      if (!isDefault) buttons.push(makeDefault(style));
    }
    const save = el("button", "btn go", t("dictSave"));
    save.type = "submit";
    buttons.push(save);
    form.append(buttonGroup(...buttons));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (busy) return;
      const name = nameField.value.trim();
      const text = instructions.value.trim();
      if (!validStyle(name, text)) {
        say(t("dstBad"), true);
        return;
      }
      const send = () =>
        style
          ? // A style that keeps its built-in name keeps it while the field still shows that name.
            around.store.saveWith(
              () => around.changeStyle(style.id, style.name === null && name === shownName ? { instructions: text } : { name, instructions: text }),
              "changeStyle",
              say,
            )
          : around.store.saveWith(() => around.addStyle(name, text), "addStyle", say);
      if (await write(send)) close();
    });
    return form;
  }

  function styleRow(style: Style, defaultId: string | null): HTMLElement {
    const isDefault = style.id === defaultId;
    const row = el("div", isDefault ? "dst-style dst-is-default" : "dst-style");
    row.dataset.setting = "dictation-style";
    row.dataset.style = style.id;
    const isOpen = open !== null && "id" in open && open.id === style.id;
    const press = row.appendChild(el("button", "set-row dst-press"));
    press.type = "button";
    press.setAttribute("aria-expanded", isOpen ? "true" : "false");
    const words = press.appendChild(el("span", "set-words"));
    words.append(el("span", "set-name", displayName(style)));
    if (!isOpen) words.append(el("span", "set-hint", description(style)));
    press.append(el("span", "set-value", isDefault ? t("dstDefault") : ""));
    press.addEventListener("click", () => toggle({ id: style.id }));
    if (!isOpen) return row;
    if (style.builtIn) {
      const about = row.appendChild(el("div", "dst-open"));
      about.append(el("p", "dict-hint", description(style)));
      if (!isDefault) about.append(buttonGroup(makeDefault(style)));
      return row;
    }
    if (editor === null || editor.key !== style.id) editor = { key: style.id, node: editorOf(style, isDefault) };
    row.append(editor.node);
    return row;
  }

  function addRow(): HTMLElement {
    const row = el("div", "dst-style dst-add");
    row.dataset.setting = "dictation-style-add";
    const adding = open !== null && "adding" in open;
    const press = row.appendChild(el("button", "set-row dst-press"));
    press.type = "button";
    press.setAttribute("aria-expanded", adding ? "true" : "false");
    press.append(icon("plus", 18), el("span", "set-name", t("dstAdd")));
    press.addEventListener("click", () => toggle({ adding: true }));
    if (adding) {
      if (editor === null || editor.key !== NEW) editor = { key: NEW, node: editorOf(null, false) };
      row.append(editor.node);
    }
    return row;
  }

  function draw(): void {
    if (options.hidden()) {
      node.hidden = true;
      body.replaceChildren();
      return;
    }
    node.hidden = false;
    const settings = around.store.read();
    if (settings === null) {
      body.replaceChildren();
      around.store.ensure();
      return;
    }
    const styles = stylesOf(settings);
    const defaultId = defaultStyleOf(settings);
    if (open !== null && "id" in open && !styles.some((s) => s.id === (open as { id: string }).id)) open = null;
    const key = keyOf(open);
    if (editor !== null && editor.key !== key) editor = null;
    body.replaceChildren(
      el("p", "dict-hint", t("dstHint")),
      el("p", "dict-hint dst-key-hint", options.keyHint),
      el("h4", "set-caption", t("dstBuiltIn")),
      ...styles.filter((s) => s.builtIn).map((s) => styleRow(s, defaultId)),
      el("h4", "set-caption", t("dstYours")),
      ...styles.filter((s) => !s.builtIn).map((s) => styleRow(s, defaultId)),
      addRow(),
    );
  }

  const unsubscribe = around.store.subscribe(draw);
  draw();
  return {
    node,
    redraw: close,
    stop: unsubscribe,
  };
}
