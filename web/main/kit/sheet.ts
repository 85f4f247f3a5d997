// The confirmation sheet: a modal dialog that asks, explains, takes a word, a note or a
// picture, and runs an action. One is open at a time.

import { t } from "../../core/index";
import { isConfirmOpen } from "../../trigger-key/armed";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import { isDeskMode, markPointerStill, returnFocus, trapTab } from "./focus";
import { deskMenuOpen, openDeskMenu } from "./menu";

/** A closing sheet is taken out after its transition, or after this long at the latest. */
export const SHEET_CLOSE_MS = 400;

export type DetailPart = string | { before?: string; figure: string; after?: string };

export interface SheetChoice {
  label: string;
  danger?: boolean;
  cls?: string;
  icon?: IconName;
  run: () => unknown;
}

export interface SheetInput {
  /** Present for a one-line word field: whether the word may be confirmed. */
  accepts?: (value: string) => boolean;
  label?: string;
  placeholder?: string;
  value?: string;
  grow?: boolean;
  maxLength?: number;
}

export interface SheetAttach {
  label: string;
  accept?: string;
  remove: string;
  read: (file: File) => Promise<{ previewUrl: string; blob: Blob }>;
}

export interface SheetOptions {
  question: string;
  detail?: DetailPart | DetailPart[];
  refused?: string;
  discloses?: string;
  disclosesFirst?: boolean;
  stakes?: string;
  stakesFirst?: boolean;
  errand?: string;
  door?: Element;
  input?: SheetInput;
  error?: string;
  attach?: SheetAttach;
  choices?: SheetChoice[];
  anchor?: HTMLElement;
  tone?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  onConfirm?: (value: string, blob: Blob | null) => Promise<unknown> | unknown;
  onCancel?: () => void;
  /** Runs once the sheet has closed after a confirm that succeeded. */
  afterConfirm?: () => void;
}

/** An error whose message is shown in the sheet's calm style rather than the alarm style. */
export class CalmError extends Error {
  readonly calm = true;
}

const isCalm = (error: unknown): boolean => typeof error === "object" && error !== null && (error as { calm?: unknown }).calm === true;

interface OpenSheet {
  close: (cancelled: boolean) => void;
  busy: () => boolean;
}

let current: OpenSheet | null = null;

/** Whether a sheet, a desk menu or the pages' own confirm pop is open. */
export function aSheetIsOpen(): boolean {
  return current !== null || deskMenuOpen() || isConfirmOpen();
}

/** Whether the open sheet's action is running. */
export function sheetBusy(): boolean {
  return current?.busy() ?? false;
}

/** Closes the open sheet as cancelled, whatever it is doing. */
export function closeSheet(): void {
  current?.close(true);
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

function randomSuffix(): string {
  const bytes = new Uint8Array(6);
  if (typeof crypto !== "undefined" && typeof crypto.getRandomValues === "function") crypto.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return [...bytes].map((b) => BASE36[b % 36]).join("");
}

/** Rows of a growing note: each line counts its 30-character runs, at least one. */
export function noteRows(text: string): number {
  const lines = text.split("\n").reduce((sum, line) => sum + Math.max(1, Math.ceil(line.length / 30)), 0);
  return Math.min(14, lines + 2);
}

function detailNode(part: DetailPart): HTMLElement {
  const line = el("p", "sheet-detail");
  if (typeof part === "string") line.textContent = part;
  else line.append(part.before ?? "", el("strong", "sheet-figure", part.figure), part.after ?? "");
  return line;
}

function confirmClass(tone: string | undefined): string {
  if (tone === undefined || tone === "danger") return "sheet-btn danger";
  if (tone === "waive") return "sheet-btn waive";
  return "sheet-btn plain";
}

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, 0);
}

export function openSheet(options: SheetOptions): void {
  if (current?.busy()) return;
  const desk = isDeskMode();
  if (options.choices?.length && options.anchor && desk) {
    current?.close(true);
    let chosen = false;
    openDeskMenu(
      options.anchor,
      options.choices.map((c) => ({ label: c.label, danger: c.danger, run: () => ((chosen = true), c.run()) })),
      (cancelled) => {
        if (cancelled && !chosen) options.onCancel?.();
      },
    );
    return;
  }
  current?.close(true);

  const before = document.activeElement;
  const back = el("div", desk ? "sheet-back desk" : "sheet-back");
  const dialog = back.appendChild(el("div", "sheet"));
  dialog.setAttribute("role", "alertdialog");
  dialog.setAttribute("aria-modal", "true");
  const ask = el("h2", "sheet-ask", options.question);
  ask.id = `sheet-ask-${randomSuffix()}`;
  dialog.setAttribute("aria-labelledby", ask.id);

  const choices = options.choices ?? [];
  const menuSheet = choices.length > 0 && !desk;
  if (menuSheet) {
    dialog.classList.add("menu-sheet");
    dialog.append(el("div", "sheet-grab"));
  }
  dialog.append(ask);
  if (options.refused) {
    const refusal = dialog.appendChild(el("p", "sheet-refused", options.refused));
    refusal.id = `${ask.id}-why`;
    dialog.setAttribute("aria-describedby", refusal.id);
  }
  const disclose = () => options.discloses && dialog.append(el("p", "sheet-discloses", options.discloses));
  const stakes = () => options.stakes && dialog.append(el("p", "sheet-stakes", options.stakes));
  if (options.disclosesFirst) disclose();
  if (options.stakesFirst) stakes();
  const details = options.detail === undefined ? [] : Array.isArray(options.detail) ? options.detail : [options.detail];
  for (const part of details) dialog.append(detailNode(part));
  if (!options.stakesFirst) stakes();
  if (options.errand) dialog.append(el("p", "sheet-errand", options.errand));
  if (options.door) dialog.append(options.door);
  if (!options.disclosesFirst) disclose();

  // The input: a one-line word with its label above, or a note.
  let field: HTMLInputElement | HTMLTextAreaElement | null = null;
  const input = options.input;
  if (input) {
    if (input.accepts) {
      const wrap = dialog.appendChild(el("label", "sheet-field"));
      if (input.label) wrap.append(el("span", "sheet-label", input.label));
      const one = wrap.appendChild(el("input", "sheet-input"));
      one.type = "text";
      field = one;
    } else {
      const note = dialog.appendChild(el("textarea", "sheet-note"));
      if (input.label) note.setAttribute("aria-label", input.label);
      field = note;
    }
    if (input.placeholder) field.placeholder = input.placeholder;
    if (input.maxLength) field.maxLength = input.maxLength;
    field.value = input.value ?? "";
  }
  const errorLine = dialog.appendChild(el("p", "sheet-error"));
  errorLine.setAttribute("role", "alert");
  const showError = (text: string | null, calm = false) => {
    errorLine.textContent = text ?? "";
    errorLine.hidden = !text;
    errorLine.classList.toggle("calm", calm);
  };
  showError(options.error ?? null);

  // The attachment: a hidden picker, a preview with a remove button.
  let blob: Blob | null = null;
  let previewUrl: string | null = null;
  let reading = false;
  const attach = options.attach;
  if (attach) {
    const box = dialog.appendChild(el("div", "sheet-attach"));
    const picker = box.appendChild(el("input"));
    picker.type = "file";
    picker.hidden = true;
    if (attach.accept) picker.accept = attach.accept;
    const pick = box.appendChild(el("button", "sheet-attach-btn", attach.label));
    pick.type = "button";
    const preview = box.appendChild(el("div", "sheet-preview"));
    preview.hidden = true;
    const drop = () => {
      if (previewUrl) URL.revokeObjectURL(previewUrl);
      previewUrl = null;
      blob = null;
      preview.replaceChildren();
      preview.hidden = true;
      pick.hidden = false;
    };
    pick.addEventListener("click", () => picker.click());
    picker.addEventListener("change", () => {
      const file = picker.files?.[0];
      picker.value = "";
      if (!file) return;
      reading = true;
      redraw();
      attach.read(file).then(
        (read) => {
          drop();
          previewUrl = read.previewUrl;
          blob = read.blob;
          const img = preview.appendChild(el("img", "sheet-shot"));
          img.src = read.previewUrl;
          img.alt = "";
          const remove = preview.appendChild(el("button", "sheet-remove", attach.remove));
          remove.type = "button";
          remove.addEventListener("click", () => {
            drop();
            redraw();
          });
          preview.hidden = false;
          pick.hidden = true;
        },
        (error: unknown) => showError(error instanceof Error ? error.message : String(error)),
      ).finally(() => {
        reading = false;
        redraw();
      });
    });
  }

  // Choices: outside desk mode a menu sheet, the plain ones before the dangerous ones.
  if (choices.length) {
    const list = dialog.appendChild(el("div", "sheet-choices"));
    const ordered = menuSheet ? [...choices.filter((c) => !c.danger), ...choices.filter((c) => c.danger)] : choices;
    for (const choice of ordered) {
      const button = list.appendChild(el("button", ["sheet-choice", choice.danger ? "danger" : "", choice.cls ?? ""].filter(Boolean).join(" ")));
      button.type = "button";
      if (choice.icon) button.append(icon(choice.icon));
      button.append(el("span", "", choice.label));
      button.addEventListener("click", () => {
        close(false);
        choice.run();
      });
    }
  }

  const buttons = dialog.appendChild(el("div", desk ? "sheet-btns desk" : "sheet-btns"));
  const cancelText = options.cancelLabel ?? t("cancel");
  let cancel: HTMLButtonElement;
  if (menuSheet) {
    cancel = el("button", "sheet-x", "×");
    cancel.setAttribute("aria-label", cancelText);
    dialog.insertBefore(cancel, ask);
  } else {
    cancel = buttons.appendChild(el("button", "sheet-btn cancel", cancelText));
  }
  cancel.type = "button";
  let confirm: HTMLButtonElement | null = null;
  if (!choices.length && options.onConfirm) {
    confirm = buttons.appendChild(el("button", confirmClass(options.tone), options.confirmLabel ?? t("delete")));
    confirm.type = "button";
  }
  if (!buttons.firstChild) buttons.remove();

  let running = false;
  let closed = false;
  const accepted = () => {
    if (!input || !field) return true;
    if (input.accepts) return input.accepts(field.value.trim());
    return field.value.trim() !== "";
  };
  function redraw(): void {
    if (confirm) confirm.disabled = running || reading || !accepted();
    cancel.disabled = running;
    if (field) field.disabled = running;
    dialog.classList.toggle("busy", running);
    if (field instanceof HTMLTextAreaElement && input?.grow) field.rows = noteRows(field.value);
  }
  field?.addEventListener("input", redraw);

  function close(cancelled: boolean): void {
    if (closed) return;
    closed = true;
    if (current === sheet) current = null;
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
    if (previewUrl) URL.revokeObjectURL(previewUrl);
    previewUrl = null;
    returnFocus(back, before);
    if (cancelled) options.onCancel?.();
  }

  async function run(): Promise<void> {
    if (!confirm || confirm.disabled || running) return;
    running = true;
    showError(null);
    redraw();
    try {
      await options.onConfirm?.(field ? field.value.trim() : "", blob);
      running = false;
      close(false);
      options.afterConfirm?.();
    } catch (error) {
      running = false;
      if (closed) return;
      showError(error instanceof Error ? error.message : String(error), isCalm(error));
      redraw();
    }
  }

  const key = (event: KeyboardEvent) => {
    if (closed) return;
    if (event.key === "Escape") {
      event.preventDefault();
      if (!running) close(true);
      return;
    }
    if (event.key === "Tab") trapTab(dialog, event);
    else if (event.key === "Enter" && field instanceof HTMLInputElement && event.target === field) {
      event.preventDefault();
      void run();
    }
  };

  back.addEventListener("click", (event) => {
    if (event.target === back && !running) close(true);
  });
  cancel.addEventListener("click", () => !running && close(true));
  confirm?.addEventListener("click", () => void run());
  document.addEventListener("keydown", key, true);

  const sheet: OpenSheet = { close, busy: () => running };
  current = sheet;
  redraw();
  document.body.append(back);
  markPointerStill();
  nextFrame(() => {
    if (closed) return;
    back.classList.add("on");
    if (field) {
      field.focus();
      const end = field.value.length;
      field.setSelectionRange(end, end);
      if (field instanceof HTMLTextAreaElement && input?.grow) field.scrollTop = field.scrollHeight;
    } else {
      cancel.focus();
    }
  });
}
