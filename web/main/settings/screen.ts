// The settings screen, in two forms: full-screen (a places list, or one place with a back
// button) and the panel above the current screen on wide windows (a rail with the search and the
// places, and a pane with the open place). Both show a place's page the same way: the sections
// registered for the place, one state line for all of them, and a refresh on pull, focus and
// visibility when a section holds what the server keeps.

import { appearanceLabel, lang, LANGUAGE_CODES, languageName, setLanguage, t, theme, THEME_PREFERENCES, type LanguageCode, type ThemePreference } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { pullToRefresh } from "../../trigger-key/pull";
import { refreshSettingsSummary, summaryValues, watchSettingsSummary } from "../account/summary";
import { avatar } from "../../trigger-key/people";
import { actionRow, choiceRow, confirmingButton, doorRow, section, stripRow } from "../kit/index";
import { aSheetIsOpen, openSheet } from "../kit/index";
import { settingsSectionsOf, type Screen, type ScreenOptions } from "../screens";
import { backLabel, goBack, type Origin } from "../shared/back";
import { calendarOutcome, settingsAround } from "./around";
import { accountDeletion } from "./deletion";
import { legalRows, licencesRow, releaseNotesRow, type Say } from "./legal";
import { lightUp } from "./lightup";
import { visiblePlaces, type Place, type ShownPlace } from "./places";
import { openProblemReport } from "./report";
import { settingsSearch } from "./search";

export const SCREEN_NAME = "profile";

/** The places whose sections hold what the server keeps: these reload on focus and visibility. */
const SERVER_BACKED = new Set(["devices", "shared", "team", "spaces", "labels", "reminders", "dictation"]);

export interface ProfileOptions {
  door?: string;
  from?: Origin;
  via?: string;
  space?: string;
  dict?: string;
  find?: string;
  /** The panel form, opened above the current screen. */
  panel?: boolean;
  /** Closes the panel (the over-screen's own close). */
  close?: () => void;
}

/** Pieces of the places list that other modules hand in (the account switcher). */
export const listPieces: { switcher: (() => Node | null) | null } = { switcher: null };

const shownPlaces = (): Place[] => visiblePlaces(settingsAround.placeFacts());
const titled = (places: readonly Place[]): ShownPlace[] => places.map((p) => ({ page: p.page, title: t(p.title) }));

// ---- the state line ----

interface StateLine {
  say(where: Element): (text: string, bad: boolean, anchor?: Element | null) => void;
  clear(): void;
}

/** One line for every section: placed after the speaking section's anchor, or at its end. */
function stateLine(): StateLine {
  const line = el("p", "set-state");
  line.setAttribute("role", "status");
  line.hidden = true;
  const clear = () => {
    line.textContent = "";
    line.hidden = true;
    line.classList.remove("bad");
  };
  return {
    say: (where) => (text, bad, anchor) => {
      if (!text) {
        clear();
        return;
      }
      line.textContent = text;
      line.classList.toggle("bad", bad);
      line.hidden = false;
      if (anchor && where.contains(anchor)) anchor.after(line);
      else where.append(line);
      if (typeof line.scrollIntoView === "function") line.scrollIntoView({ block: "nearest" });
    },
    clear,
  };
}

// ---- the identity block ----

function identityBlock(): HTMLElement {
  const user = settingsAround.session.currentUser() ?? { id: "" };
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const name = text(user.name);
  const email = text(user.email);
  const node = el("div", "profile-who");
  node.append(avatar(name, email, 44));
  const words = node.appendChild(el("div", "profile-words"));
  if (!name && !email) {
    words.append(el("span", "profile-name", user.id ? `#${user.id.slice(0, 8)}` : t("appleAccount")));
    if (user.id) words.append(el("span", "profile-mail", t("appleAccount")));
  } else {
    words.append(el("span", "profile-name", name || email));
    if (name && email) words.append(el("span", "profile-mail", email));
  }
  return node;
}

// ---- the built-in sections ----

function appSection(say: Say): HTMLElement {
  const around = settingsAround;
  const box = section("sliders-horizontal", t("settingsApp"));
  const language = choiceRow<LanguageCode>({
    setting: "language",
    label: t("language"),
    options: LANGUAGE_CODES,
    nameOf: (code) => languageName(code),
    langOf: (code) => code,
    current: () => lang,
    pick: (code) => {
      if (code === lang) return;
      around.track("language_changed", { from: lang, to: code });
      setLanguage(code);
    },
    say,
  });
  const appearance = stripRow<ThemePreference>({
    setting: "appearance",
    label: t("appearance"),
    options: THEME_PREFERENCES,
    nameOf: (p) => appearanceLabel(p),
    current: () => theme.preference(),
    pick: (p) => {
      const was = theme.preference();
      const from = theme.resolved();
      if (!theme.setPreference(p)) throw new Error("localStorage would not hold the appearance");
      around.track("theme_changed", { from, to: theme.resolved(), was, device: theme.system() });
    },
    say,
  });
  box.body.append(language, appearance);
  return box.node;
}

function aboutSection(say: Say): HTMLElement {
  const box = section("info", t("about"));
  const version = actionRow({ label: t("version"), value: settingsAround.platform().build });
  version.dataset.setting = "version";
  const report = actionRow({ label: t("reportProblem"), open: () => openProblemReport("profile") });
  report.dataset.setting = "report-problem";
  box.body.append(version, releaseNotesRow(say), report, ...legalRows("about", say), licencesRow(say));
  return box.node;
}

function signOutGroup(): HTMLElement {
  const group = el("div", "set-section profile-signout");
  const button = confirmingButton(t("signOut"), () =>
    openSheet({
      question: t("signOutAsk"),
      confirmLabel: t("signOut"),
      onConfirm: () => settingsAround.signOut(),
    }),
  );
  button.dataset.setting = "sign-out";
  group.append(button);
  return group;
}

// ---- a place's page ----

interface Page {
  node: HTMLElement;
  stop(): void;
}

function reportError(kind: string, error: unknown, page: string): void {
  settingsAround.reportFailure(kind, error, { place: page });
}

/** The sections of one place, with the state line and the place's title on the first section. */
function placePage(place: Place, options: ProfileOptions, wide: boolean): Page {
  const node = el("div", "set-page");
  node.dataset.place = place.page;
  const line = stateLine();
  const sayIn = (where: Element): Say => line.say(where);
  const add = (make: (say: Say) => Node | null | undefined) => {
    const holder = el("div", "set-part");
    node.append(holder);
    try {
      const made = make(sayIn(holder));
      if (made) holder.append(made);
      else holder.remove();
    } catch (error) {
      holder.remove();
      reportError("settings_section", error, place.page);
    }
  };
  if (wide && place.page === "app") node.append(identityBlock());
  if (place.page === "app") add((say) => appSection(say));
  // The dictation place's own section builds the platform's dictation section around its doors
  // and the clean-up switch, and its sub-pages (the words, the history): here they only get
  // their title.
  if (place.page === "dictation" && options.dict) {
    node.append(el("h2", "set-subtitle", t(options.dict === "history" ? "dictHistory" : "dictWordsTitle")));
  }
  for (const make of settingsSectionsOf(place.page)) {
    add((say) => {
      const made = make({ ...(options as ScreenOptions), say });
      if (made instanceof HTMLElement) made.dataset.page = place.page;
      return made;
    });
  }
  if (place.page === "about") add((say) => aboutSection(say));
  // The panel has no places list: its App place ends with the sign-out group and the deletion.
  let deletion: { stop(): void } | null = null;
  if (wide && place.page === "app") {
    add(() => signOutGroup());
    add((say) => {
      const made = accountDeletion(say);
      deletion = made;
      return made.node;
    });
  }
  // The place's title stands for its first section's head.
  const firstHead = node.querySelector<HTMLElement>(".set-section .set-title");
  if (firstHead) firstHead.textContent = t(place.title);
  // The other sections stop on their own when they leave the page.
  return { node, stop: () => deletion?.stop() };
}

// ---- the places list ----

interface PlacesList {
  node: HTMLElement;
  stop(): void;
}

function placesList(open: (place: string) => void): PlacesList {
  const around = settingsAround;
  const node = el("div", "set-page set-places");
  node.dataset.place = "";
  const line = stateLine();
  const rows = el("div", "set-section set-doors");
  let drawn = "";
  let doors: { redraw(): void }[] = [];
  const deletion = accountDeletion(line.say(node));

  function build(): void {
    const places = shownPlaces();
    const key = places.map((p) => p.page).join(",");
    if (key === drawn) {
      for (const door of doors) door.redraw();
      return;
    }
    drawn = key;
    const values = () => summaryValues();
    let lastGroup: string | null = null;
    const made = places.map((place) => {
      const door = doorRow({
        glyph: place.glyph,
        label: t(place.title),
        value: () => values()[place.page] || null,
        onTap: () => {
          around.track("settings_place_opened", { place: place.page, answered: Boolean(values()[place.page]) });
          open(place.page);
        },
      });
      door.node.dataset.place = place.page;
      const nodes: Node[] = [];
      if (place.group && place.group !== lastGroup) nodes.push(el("h3", "set-group-head", t(place.group)));
      lastGroup = place.group;
      nodes.push(door.node);
      return { door, nodes };
    });
    doors = made.map((m) => m.door);
    rows.replaceChildren(...made.flatMap((m) => m.nodes));
  }

  node.append(identityBlock());
  const switcher = listPieces.switcher?.();
  if (switcher) node.append(switcher);
  node.append(rows, signOutGroup(), deletion.node);
  build();
  const unwatch = watchSettingsSummary(build);
  void refreshSettingsSummary(undefined, true).catch((error: unknown) => around.reportFailure("settings_summary", error));
  return {
    node,
    stop: () => {
      unwatch();
      deletion.stop();
    },
  };
}

// ---- refresh ----

/** Pull, focus and visibility reload the page; answers the operation that stops listening. */
function refreshing(container: HTMLElement, reload: () => void, serverBacked: () => boolean): () => void {
  const stopPull = pullToRefresh(container, reload);
  const onFocus = () => serverBacked() && reload();
  const onVisible = () => document.visibilityState === "visible" && serverBacked() && reload();
  window.addEventListener("focus", onFocus);
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    stopPull();
    window.removeEventListener("focus", onFocus);
    document.removeEventListener("visibilitychange", onVisible);
  };
}

// ---- the two forms ----

function placeNamed(page: string | undefined, places: readonly Place[]): Place | null {
  return places.find((p) => p.page === page) ?? null;
}

/** The full-screen form: the places list, or one place with a back button. */
function fullScreen(options: ProfileOptions): Screen {
  const around = settingsAround;
  const places = shownPlaces();
  const p = around.platform();
  let door = options.door;
  if (door === "dictation" && !placeNamed("dictation", places)) door = undefined;
  const dict = options.dict === "history" && !p.hostDictations ? undefined : options.dict;
  if (!door && calendarOutcome().waiting() && placeNamed("calendar", places)) door = "calendar";
  const place = placeNamed(door, places);

  const node = el("section", "screen profile");
  node.dataset.screen = "profile";
  if (place) node.dataset.door = place.page;
  const bar = node.appendChild(el("header", "screen-bar"));
  const back = bar.appendChild(el("button", "back"));
  back.type = "button";
  bar.append(el("h1", "screen-title", place ? t(place.title) : t("profile")));
  const body = node.appendChild(el("div", "screen-body"));
  const nav = () => around.nav();
  let backText: string;
  let goingBack: () => void;
  if (place && place.page === "spaces" && options.space) {
    backText = t("wsmPlace");
    goingBack = () => void nav()?.toProfile({ door: "spaces", from: options.from });
  } else if (place && place.page === "dictation" && dict) {
    backText = t("dictPlace");
    goingBack = () => void nav()?.toProfile({ door: "dictation", from: options.from });
  } else if (place) {
    backText = t("profile");
    goingBack = () => void nav()?.toProfile({ from: options.from });
  } else {
    backText = backLabel(options.from);
    goingBack = () => {
      const n = nav();
      if (n) goBack(n, options.from);
    };
  }
  back.textContent = `‹ ${backText}`;
  back.addEventListener("click", () => goingBack());

  let shown: Page | PlacesList | undefined;
  let cancelLight: (() => void) | null = null;
  const holder = el("div", "set-holder");
  // The search sits above the places list; a pick opens the place with the setting lit up.
  const search = place
    ? null
    : settingsSearch({
        places: () => titled(shownPlaces()),
        hide: () => [holder],
        wide: false,
        pick: (result) => {
          const find = result.kind === "setting" ? result.setting : undefined;
          // Sign-out and deletion sit on the places list itself: lit up in place.
          if (find && [...holder.querySelectorAll<HTMLElement>("[data-setting]")].some((n) => n.dataset.setting === find)) {
            cancelLight?.();
            cancelLight = lightUp(holder, find, false);
            return;
          }
          void nav()?.toProfile({ door: result.place, find, from: options.from });
        },
      });
  if (search) body.append(search.field, search.results);
  body.append(holder);
  const draw = () => {
    shown?.stop();
    shown = place ? placePage(place, { ...options, door: place.page, dict }, false) : placesList((page) => void nav()?.toProfile({ door: page, from: options.from }));
    holder.replaceChildren(shown.node);
  };
  draw();
  if (place && options.find) cancelLight = lightUp(body, options.find, false);
  const stopRefresh = refreshing(body, draw, () => !place || SERVER_BACKED.has(place.page));
  return {
    name: SCREEN_NAME,
    node,
    from: options.from as Screen["from"],
    stop: () => {
      search?.stop();
      cancelLight?.();
      stopRefresh();
      shown?.stop();
    },
  };
}

/** The panel form: a rail with the search and the places, and a pane with one place. */
function panel(options: ProfileOptions): Screen {
  const around = settingsAround;
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const node = el("section", "screen profile profile-panel");
  node.dataset.screen = "profile";
  const bar = node.appendChild(el("header", "screen-bar"));
  const closeButton = bar.appendChild(el("button", "panel-x"));
  closeButton.type = "button";
  closeButton.setAttribute("aria-label", t("menuClose"));
  closeButton.append(icon("x", 18));
  bar.append(el("h1", "screen-title", t("profile")));
  const columns = node.appendChild(el("div", "profile-columns"));
  const rail = columns.appendChild(el("nav", "profile-rail"));
  const pane = columns.appendChild(el("div", "profile-pane"));
  const list = el("div", "profile-rail-list");
  let current: string | null = null;
  let page: Page | null = null;
  let cancelLight: (() => void) | null = null;
  let stopped = false;

  const search = settingsSearch({
    places: () => titled(shownPlaces()),
    hide: () => [list, pane],
    wide: true,
    pick: (result) => {
      const setting = result.kind === "setting" ? result.setting : null;
      around.track("settings_place_opened", { place: result.place, wide: true, via: "search" });
      openPlace(result.place, setting);
    },
  });
  rail.append(search.field, search.results, list);

  function drawRail(): void {
    const places = shownPlaces();
    list.replaceChildren();
    let lastGroup: string | null = null;
    let afterUngrouped = false;
    for (const place of places) {
      if (place.group && place.group !== lastGroup) list.append(el("h3", "set-group-head", t(place.group)));
      const row = el("button", "profile-rail-row");
      row.type = "button";
      row.dataset.place = place.page;
      if (place.group && afterUngrouped && place.group !== lastGroup) row.classList.add("after-group");
      if (place.page === current) row.setAttribute("aria-current", "page");
      row.append(icon(place.glyph, 18), el("span", "", t(place.title)));
      row.addEventListener("click", () => {
        if (place.page === current) return;
        around.track("settings_place_opened", { place: place.page, wide: true });
        openPlace(place.page, null);
      });
      list.append(row);
      afterUngrouped = place.group === null;
      lastGroup = place.group;
    }
  }

  function openPlace(name: string, find: string | null): void {
    const places = shownPlaces();
    const place = placeNamed(name, places) ?? places[0];
    if (!place) return;
    cancelLight?.();
    cancelLight = null;
    page?.stop();
    current = place.page;
    node.dataset.door = place.page;
    page = placePage(place, { ...options, door: place.page }, true);
    pane.replaceChildren(page.node);
    drawRail();
    if (find) cancelLight = lightUp(pane, find, true);
  }

  function close(): void {
    options.close?.();
    if (before?.isConnected) before.focus();
  }

  const places = shownPlaces();
  let door: string | undefined = placeNamed(options.door, places)?.page;
  if (!door && calendarOutcome().waiting() && placeNamed("calendar", places)) door = "calendar";
  openPlace(door ?? places[0]?.page ?? "app", options.find ?? null);

  closeButton.addEventListener("click", close);
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || aSheetIsOpen() || !node.isConnected) return;
    event.preventDefault();
    close();
  };
  document.addEventListener("keydown", onKey);
  const unwatchCalendar = calendarOutcome().watch(() => !stopped && openPlace("calendar", null));
  const unwatchSummary = watchSettingsSummary(() => !stopped && drawRail());
  const stopRefresh = refreshing(pane, () => current && openPlace(current, null), () => current !== null && SERVER_BACKED.has(current));
  return {
    name: SCREEN_NAME,
    node,
    from: options.from as Screen["from"],
    stop: () => {
      if (stopped) return;
      stopped = true;
      search.stop();
      cancelLight?.();
      page?.stop();
      unwatchCalendar();
      unwatchSummary();
      stopRefresh();
      document.removeEventListener("keydown", onKey);
    },
  };
}

/** The settings screen the navigator opens: the panel when asked for, else full-screen. */
export function profileScreen(options: ScreenOptions): Screen {
  const given = options as ProfileOptions;
  return given.panel === true ? panel(given) : fullScreen(given);
}
