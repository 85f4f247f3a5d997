// The settings places built on the dictation settings store: the door card ("Your words" and
// "History"), the words page where words are added, edited, searched and removed, the clean-up
// switch, and the two pieces the dictation history uses to add a misheard word.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import type { Properties } from "../analytics";
import type { DictationSettings } from "../dictation-settings";
import { openSheet, switchRow } from "../kit/index";
import {
  SEARCH_FROM,
  WORDS_MAX,
  WORD_MAX,
  entryOf,
  fixablePieces,
  heardOf,
  matchingWords,
  sameWord,
  textOf,
  validWord,
  wordsOf,
  type Word,
} from "./words";

export type Say = (text: string, bad?: boolean) => void;

export interface PlacesSurroundings {
  store: {
    read(): DictationSettings | null;
    subscribe(listener: () => void): () => void;
    reset(): void;
    save(patch: Record<string, unknown>, say: Say): Promise<boolean>;
  };
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  /** The number of dictations: the platform's own count, or the account's total. */
  countDictations(): Promise<number | null> | number | null;
  /** Whether the settings page offers the dictation history. */
  offersHistory(): boolean;
  wide(): boolean;
  openWords(): void;
  openHistory(): void;
}

export interface Place {
  node: HTMLElement;
  reload(): void;
  stop(): void;
}

const FIRST_WORDS = 6;

function glyphed(glyph: IconName, title: string, hiddenHead = false): { node: HTMLElement; body: HTMLElement } {
  const node = el("section", "set-section");
  const head = node.appendChild(el("div", "set-head"));
  head.append(icon(glyph, 18), el("h3", "set-title", title));
  head.hidden = hiddenHead;
  const body = node.appendChild(el("div", "set-body"));
  return { node, body };
}

function door(setting: string, glyph: IconName, name: string): { node: HTMLButtonElement; hint: HTMLElement; value: HTMLElement } {
  const node = el("button", "set-row door set-door-in");
  node.type = "button";
  node.dataset.setting = setting;
  node.append(icon(glyph, 18));
  const words = node.appendChild(el("span", "set-words"));
  words.append(el("span", "set-name", name));
  const hint = words.appendChild(el("span", "set-hint"));
  hint.hidden = true;
  const value = node.appendChild(el("span", "set-value"));
  node.append(el("span", "set-chevron", "›"));
  return { node, hint, value };
}

/** The first words of the list, each kept on one line. */
function firstWords(words: readonly Word[]): string {
  return words
    .slice(0, FIRST_WORDS)
    .map((w) => textOf(w).replace(/ /g, "\u00a0"))
    .join(", ");
}

/** The door card: "Your words" with its count and first words, and "History" with its count. */
export function dictationDoors(around: PlacesSurroundings): Place {
  const node = el("section", "set-section set-door-card");
  const group = node.appendChild(el("div", "set-body set-group"));
  const words = door("dictation-words", "tag", t("dictWordsTitle"));
  group.append(words.node);
  const drawWords = () => {
    const settings = around.store.read();
    const list = wordsOf(settings);
    words.value.textContent = settings === null ? "" : String(list.length);
    words.hint.hidden = false;
    words.hint.textContent = list.length ? firstWords(list) : t("dictWordsNone");
  };
  words.node.addEventListener("click", () => {
    const settings = around.store.read();
    around.track("settings_place_opened", { place: "dictation_words", wide: around.wide(), count: settings === null ? null : wordsOf(settings).length });
    around.openWords();
  });

  let count: number | null = null;
  let asked = 0;
  const history = around.offersHistory() ? door("dictation-history", "clock", t("dictHistory")) : null;
  if (history) {
    group.append(history.node);
    history.node.addEventListener("click", () => {
      around.track("settings_place_opened", { place: "dictation_history", wide: around.wide(), count });
      around.openHistory();
    });
  }
  const countAgain = async () => {
    if (!history) return;
    const mine = ++asked;
    try {
      const n = await around.countDictations();
      if (mine !== asked) return;
      count = typeof n === "number" && Number.isFinite(n) ? n : null;
      history.value.textContent = count === null ? "" : String(count);
    } catch (error) {
      if (mine === asked) around.reportFailure("dictation_total", error);
    }
  };

  const unsubscribe = around.store.subscribe(drawWords);
  around.store.reset();
  drawWords();
  void countAgain();
  return {
    node,
    reload() {
      around.store.reset();
      void countAgain();
    },
    stop() {
      unsubscribe();
      asked++;
    },
  };
}

/** The clean-up switch, shown while the settings are loaded. */
export function cleanupSwitch(around: PlacesSurroundings, say: Say): Place {
  const { node, body } = glyphed("sparkles", t("dictCleanTitle"));
  const row = switchRow({
    setting: "dictation-cleanup",
    label: t("dictClean"),
    hint: t("dictCleanHint"),
    on: () => around.store.read()?.cleanup === true,
    set: (on) => around.store.save({ cleanup: on }, say),
  });
  row.dataset.setting = "dictation-cleanup";
  body.append(row);
  const redraw = () => {
    node.hidden = around.store.read() === null;
    const button = row.querySelector<HTMLButtonElement>("button.switch");
    const on = around.store.read()?.cleanup === true;
    button?.classList.toggle("on", on);
    button?.setAttribute("aria-checked", on ? "true" : "false");
  };
  const unsubscribe = around.store.subscribe(redraw);
  redraw();
  return { node, reload: () => around.store.reset(), stop: unsubscribe };
}

function field(cls: string, placeholder: string, labelText: string): HTMLInputElement {
  const input = el("input", cls);
  input.type = "text";
  input.placeholder = placeholder;
  input.setAttribute("aria-label", labelText);
  input.maxLength = WORD_MAX;
  return input;
}

/** The search field of a dictation page: the glyph and the input, named by its placeholder. */
export function searchField(text: string): { node: HTMLElement; input: HTMLInputElement } {
  const node = el("div", "chat-search");
  node.append(icon("search", 16));
  const input = node.appendChild(el("input", "chat-search-input"));
  input.type = "search";
  input.placeholder = text;
  input.setAttribute("aria-label", text);
  return { node, input };
}

/** Whether the typed word and heard form may be saved. */
const typedValid = (written: string, heard: string) => validWord(written) && (heard.trim() === "" || validWord(heard));

/** The words page: the add form, the search, and the list newest first. */
export function wordsPage(around: PlacesSurroundings, say: Say): Place {
  const node = el("div", "dict-words");

  const top = glyphed("plus", t("dictWordsTitle"), true);
  node.append(top.node);
  top.body.append(el("p", "dict-hint dict-words-say", t("dictWordsHint")));
  const count = top.body.appendChild(el("p", "dict-count"));
  const form = top.body.appendChild(el("form", "dict-add"));
  const word = form.appendChild(field("dict-input", t("dictWord"), t("dictWord")));
  const heard = form.appendChild(field("dict-input dict-heard", t("dictHeard"), t("dictHeardLabel")));
  const add = form.appendChild(el("button", "btn go", t("dictAdd")));
  add.type = "submit";

  const { node: search, input: query } = searchField(t("dictWordsSearch"));
  node.append(search);

  const missing = node.appendChild(el("p", "dict-hint dict-words-empty"));
  const listSection = node.appendChild(el("section", "set-section"));
  const group = listSection.appendChild(el("div", "set-body set-group"));

  let editing: Word | null = null;
  // The open edit form, kept across redraws so what is being typed survives other changes.
  let editForm: { entry: Word; node: HTMLElement } | null = null;
  let busy = false;

  const save = async (patch: Record<string, unknown>): Promise<boolean> => {
    busy = true;
    try {
      return await around.store.save(patch, say);
    } finally {
      busy = false;
    }
  };

  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (busy || word.value.trim() === "") return;
    if (!typedValid(word.value, heard.value)) {
      say(t("dictWordBad"), true);
      return;
    }
    if (wordsOf(around.store.read()).length >= WORDS_MAX) {
      say(t("dictWordsFull"), true);
      return;
    }
    if (await save({ addWord: entryOf(word.value, heard.value), from: "settings" })) {
      word.value = "";
      heard.value = "";
      word.focus();
    }
  });

  const plainRow = (entry: Word): HTMLElement => {
    const row = el("div", "dict-word");
    row.dataset.setting = "dictation-word";
    const open = row.appendChild(el("button", "dict-word-open"));
    open.type = "button";
    open.append(el("span", "dict-word-name", textOf(entry)));
    if (heardOf(entry)) open.append(el("span", "dict-word-heard", interpolate(t("dictHeardAs"), { heard: heardOf(entry) })));
    open.addEventListener("click", () => {
      editing = entry;
      draw();
    });
    const remove = row.appendChild(el("button", "dict-word-x"));
    remove.type = "button";
    remove.setAttribute("aria-label", interpolate(t("dictRemoveWord"), { word: textOf(entry) }));
    remove.append(icon("x", 16));
    remove.addEventListener("click", () => {
      if (!busy) void save({ removeWord: entry });
    });
    return row;
  };

  const editRow = (entry: Word): HTMLElement => {
    const row = el("form", "dict-word dict-word-edit");
    row.dataset.setting = "dictation-word";
    row.append(el("span", "dict-editing", t("dictEditing")));
    const written = row.appendChild(field("dict-input", t("dictWord"), t("dictWord")));
    written.value = textOf(entry);
    const heardAs = row.appendChild(field("dict-input dict-heard", t("dictHeard"), t("dictHeardLabel")));
    heardAs.value = heardOf(entry);
    const cancel = row.appendChild(el("button", "btn", t("cancel")));
    cancel.type = "button";
    cancel.addEventListener("click", () => {
      editing = null;
      draw();
    });
    const ok = row.appendChild(el("button", "btn go", t("dictSave")));
    ok.type = "submit";
    row.addEventListener("submit", async (event) => {
      event.preventDefault();
      if (busy) return;
      if (!typedValid(written.value, heardAs.value)) {
        say(t("dictWordBad"), true);
        return;
      }
      const next = entryOf(written.value, heardAs.value);
      if (textOf(next) === textOf(entry) && heardOf(next) === heardOf(entry)) {
        editing = null;
        draw();
        return;
      }
      if (await save({ removeWord: entry, addWord: next, from: "settings" })) {
        editing = null;
        draw();
      }
    });
    queueMicrotask(() => written.isConnected && written.focus());
    return row;
  };

  function draw(): void {
    const settings = around.store.read();
    const words = wordsOf(settings);
    count.textContent = settings === null ? "" : interpolate(t("dictWordsCount"), { n: String(words.length), max: String(WORDS_MAX) });
    const typed = query.value;
    search.hidden = !(words.length >= SEARCH_FROM || typed !== "");
    if (editing !== null && !words.some((w) => sameWord(w, editing as Word))) editing = null;
    const shown = matchingWords(words, typed).reverse();
    if (editing === null) editForm = null;
    const formOf = (w: Word): HTMLElement => {
      if (editForm === null || !sameWord(editForm.entry, w)) editForm = { entry: w, node: editRow(w) };
      return editForm.node;
    };
    group.replaceChildren(...shown.map((w) => (editing !== null && sameWord(w, editing) ? formOf(w) : plainRow(w))));
    listSection.hidden = shown.length === 0;
    missing.hidden = !(words.length > 0 && shown.length === 0);
    missing.textContent = missing.hidden ? "" : interpolate(t("dictWordsMiss"), { q: typed.trim() });
  }

  query.addEventListener("input", () => {
    draw();
    // The field stays where it is; the caret goes back to the end of what was typed.
    const end = query.value.length;
    query.focus();
    query.setSelectionRange(end, end);
  });

  const unsubscribe = around.store.subscribe(draw);
  around.store.reset();
  draw();
  return { node, reload: () => around.store.reset(), stop: unsubscribe };
}

// ---- the misheard-word pieces of the dictation history ----

/** A history text with each valid word a button that offers it. */
export function fixableText(text: string, offer: (word: string) => void): DocumentFragment {
  const out = document.createDocumentFragment();
  for (const piece of fixablePieces(text)) {
    if ("text" in piece) {
      out.append(piece.text);
      continue;
    }
    const button = el("button", "dict-fix-word");
    button.type = "button";
    button.append(piece.before, el("span", "dict-fix-ink", piece.word), piece.after);
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      offer(piece.word);
    });
    out.append(button);
  }
  return out;
}

/** The sheet that adds a misheard word to the list; `done` runs once it was added. */
export function openAddWord(around: Pick<PlacesSurroundings, "store">, heard: string, done: () => void, say: Say): void {
  openSheet({
    tone: "plain",
    question: t("dictFixTitle"),
    detail: interpolate(t("dictFixHeard"), { heard }),
    input: { accepts: validWord, label: t("dictFixWritten"), placeholder: t("dictWord"), maxLength: WORD_MAX, value: heard },
    confirmLabel: t("dictAdd"),
    onConfirm: async (value) => {
      const written = value.trim();
      if (!validWord(written) || !validWord(heard)) throw new Error(t("dictWordBad"));
      const entry: Word = written === heard.trim() ? written : { heard: heard.trim(), written };
      // The sheet says the failure itself; the settings line stays quiet.
      if (!(await around.store.save({ addWord: entry, from: "history" }, () => {}))) throw new Error(t("settingsFailed"));
    },
    afterConfirm: () => {
      done();
      say(t("dictFixAdded"));
    },
  });
}
