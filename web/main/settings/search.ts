// The settings search: a field, and while it holds a query the results in place of the rest of
// the screen. A query is counted once, when the typing settles, the field is left or the screen
// stops.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { settingsAround } from "./around";
import { markedStretches, searchSettings, settingsQueryWords, type SearchResult, type ShownPlace } from "./places";

export const SEARCH_SETTLES_MS = 900;
export const AWAY_CLASS = "set-found-away";

export interface SettingsSearchOptions {
  /** The visible places with their titles, asked again at each query. */
  places: () => readonly ShownPlace[];
  /** The elements hidden while results show. */
  hide: () => readonly Element[];
  wide: boolean;
  pick(result: SearchResult): void;
}

export interface SettingsSearch {
  field: HTMLElement;
  results: HTMLElement;
  clear(): void;
  stop(): void;
}

/** The name with its matched stretches in bold. */
export function markedName(name: string, query: string): DocumentFragment {
  const out = document.createDocumentFragment();
  let at = 0;
  for (const [start, end] of markedStretches(name, query)) {
    if (start > at) out.append(name.slice(at, start));
    out.append(el("b", "", name.slice(start, end)));
    at = end;
  }
  if (at < name.length) out.append(name.slice(at));
  return out;
}

export function settingsSearch(options: SettingsSearchOptions): SettingsSearch {
  const around = settingsAround;
  const field = el("div", "search set-search");
  const glass = icon("search", 18);
  glass.classList.add("search-glass");
  const input = el("input", "search-in");
  input.type = "search";
  input.placeholder = t("search");
  input.autocomplete = "off";
  input.setAttribute("spellcheck", "false");
  input.setAttribute("aria-label", t("search"));
  field.append(glass, input);
  const results = el("div", "set-found");
  results.hidden = true;
  results.setAttribute("role", "list");

  let shown: SearchResult[] = [];
  let query = "";
  let away: Element[] = [];
  let fixed: HTMLElement | null = null;
  let settle: unknown = null;
  let stopped = false;
  const counted = new Set<string>();

  function count(): void {
    if (settle !== null) around.clearTimeout(settle);
    settle = null;
    const q = query.trim();
    if (q === "" || counted.has(q)) return;
    counted.add(q);
    around.track("settings_searched", {
      chars: q.length,
      words: settingsQueryWords(q).length,
      results: shown.length,
      found: shown.length > 0,
      wide: options.wide,
    });
  }

  function restore(): void {
    for (const node of away) node.classList.remove(AWAY_CLASS);
    away = [];
    if (fixed) fixed.style.minHeight = "";
    fixed = null;
    results.hidden = true;
    results.replaceChildren();
    shown = [];
  }

  function open(result: SearchResult, position: number): void {
    count();
    const q = query.trim();
    around.track("settings_search_picked", {
      kind: result.kind,
      place: result.place,
      setting: result.kind === "setting" ? result.setting : null,
      position,
      results: shown.length,
      chars: q.length,
      wide: options.wide,
    });
    clear();
    options.pick(result);
  }

  function draw(): void {
    const q = query.trim();
    if (q === "") {
      restore();
      return;
    }
    if (away.length === 0) {
      const holder = results.parentElement;
      if (holder) {
        fixed = holder;
        holder.style.minHeight = `${holder.getBoundingClientRect().height}px`;
      }
      away = [...options.hide()];
      for (const node of away) node.classList.add(AWAY_CLASS);
    }
    shown = searchSettings(q, options.places());
    results.hidden = false;
    if (shown.length === 0) {
      const none = el("p", "set-found-none", interpolate(t("sfNone"), { q }));
      const again = el("button", "btn set-found-clear", t("sfClear"));
      again.type = "button";
      again.addEventListener("click", () => {
        clear();
        input.focus();
      });
      results.replaceChildren(none, again);
      return;
    }
    const head = el("p", "set-found-count", shown.length === 1 ? t("sfOne") : interpolate(t("sfMany"), { n: String(shown.length) }));
    const rows = shown.map((result, at) => {
      const row = el("button", `set-row set-found-row ${result.kind}`);
      row.type = "button";
      row.setAttribute("role", "listitem");
      row.dataset.place = result.place;
      if (result.kind === "setting") row.dataset.found = result.setting;
      const name = el("span", "set-name");
      name.append(markedName(result.name, q));
      row.append(name);
      if (result.kind === "setting") row.append(el("span", "set-hint", result.placeTitle));
      row.addEventListener("click", () => open(result, at));
      return row;
    });
    results.replaceChildren(head, ...rows);
  }

  function clear(): void {
    if (settle !== null) around.clearTimeout(settle);
    settle = null;
    query = "";
    input.value = "";
    restore();
  }

  input.addEventListener("input", () => {
    if (stopped) return;
    query = input.value;
    draw();
    if (settle !== null) around.clearTimeout(settle);
    settle = query.trim() === "" ? null : around.setTimeout(() => count(), SEARCH_SETTLES_MS);
  });
  input.addEventListener("blur", () => count());
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      const first = shown[0];
      if (first) open(first, 0);
    } else if (event.key === "Escape" && input.value !== "") {
      // Escape clears the query first; only an empty field lets it close the screen.
      event.preventDefault();
      event.stopPropagation();
      clear();
    }
  });

  return {
    field,
    results,
    clear,
    stop() {
      if (stopped) return;
      count();
      stopped = true;
      restore();
    },
  };
}
