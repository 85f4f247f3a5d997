// Showing a screen: the current one is stopped and the application root is emptied before the
// new screen's node goes in. Only #app is touched, so the title-bar strip beside it stays.

import { t } from "../core/index";
import { setScreenName } from "./analytics";
import type { Address } from "./slots";

export interface Screen {
  name: string;
  node: Node;
  /** Called when the screen is replaced. */
  stop?: () => void;
  meetingId?: string | null;
  openSearch?: () => void;
  openFind?: () => void;
  /** Called once the screen is on show, for a screen that takes the focus. */
  focus?: () => void;
  from?: Address;
}

let current: Screen | null = null;

export function currentScreen(): Screen | null {
  return current;
}

export function showScreen(root: Element, screen: Screen): void {
  const leaving = current;
  current = screen;
  setScreenName(screen.name);
  if (leaving && leaving !== screen) leaving.stop?.();
  root.replaceChildren(screen.node);
  if (typeof window !== "undefined" && typeof window.scrollTo === "function") {
    try {
      window.scrollTo(0, 0);
    } catch {
      // jsdom and some hosts do not scroll; the screen is shown all the same.
    }
  }
}

function line(className: string, text: string): HTMLElement {
  const el = document.createElement("div");
  el.className = className;
  el.textContent = text;
  return el;
}

/** The screen shown when the page cannot go on: a title and a hint. */
export function fatalScreen(title: string, hint: string): Screen {
  const section = document.createElement("section");
  section.className = "screen";
  const box = document.createElement("div");
  box.className = "errbox";
  box.append(line("bad", title), line("hint", hint));
  section.append(box);
  return { name: "fatal", node: section };
}

/** Stands where the sign-in screen goes until that screen exists. */
export function signInScreen(): Screen {
  const section = document.createElement("section");
  section.className = "screen";
  section.dataset.screen = "signin";
  return { name: "signin", node: section };
}

// ---- the screen registry ----
//
// Every screen the navigator shows comes from here: each screen's own module registers its
// builder under the screen's name. Until a module lands, the provisional screens below stand
// in, so the navigator, the frame and other screens' tests can reach them.

/** What a builder is handed: the navigator's options for that screen. */
export type ScreenOptions = Record<string, unknown>;
export type ScreenBuilder = (options: ScreenOptions) => Screen | Promise<Screen>;

const builders = new Map<string, ScreenBuilder>();

export function registerScreen(name: string, builder: ScreenBuilder): void {
  builders.set(name, builder);
}

export function screenBuilder(name: string): ScreenBuilder {
  return builders.get(name) ?? provisional.get(name) ?? ((options) => placeholder(name, options));
}

/** A screen of `name` that holds nothing yet. */
function placeholder(name: string, _options: ScreenOptions = {}): Screen {
  const section = document.createElement("section");
  section.className = "screen";
  section.dataset.screen = name;
  return { name, node: section };
}

// The meetings list stand-in: a heading, a header slot and an aside slot that cards and
// buttons of other features mount into each time the list is built.
type Mount = () => Node | null;
type ListPlace = "header" | "aside" | "greeting";
const listMounts: Record<ListPlace, Mount[]> = { header: [], aside: [], greeting: [] };

export function mountOnList(where: ListPlace, make: Mount): () => void {
  listMounts[where].push(make);
  return () => {
    const at = listMounts[where].indexOf(make);
    if (at >= 0) listMounts[where].splice(at, 1);
  };
}

/** Builds every piece mounted on the list's header or aside into `holder`. */
export function fillListMounts(where: ListPlace, holder: HTMLElement): void {
  mounted(where, holder);
}

function mounted(where: ListPlace, holder: HTMLElement): void {
  for (const make of listMounts[where]) {
    try {
      const node = make();
      if (node) holder.append(node);
    } catch (error) {
      // One feature's card failing to build leaves the list and the others standing.
      reportError(error);
    }
  }
}

function reportError(error: unknown): void {
  const g = globalThis as { reportError?: (e: unknown) => void };
  if (typeof g.reportError === "function") g.reportError(error);
}

function meetingsScreen(options: ScreenOptions): Screen {
  const screen = placeholder("meetings", options);
  const section = screen.node as HTMLElement;
  const head = document.createElement("header");
  head.className = "screen-head";
  const title = document.createElement("h1");
  title.textContent = t("meetings");
  const slot = document.createElement("div");
  slot.className = "screen-head-slot";
  head.append(title, slot);
  const aside = document.createElement("aside");
  aside.className = "screen-aside";
  section.append(head, aside);
  mounted("header", slot);
  mounted("aside", aside);
  return screen;
}

/** The settings pages, in the order of the settings overview. */
export const SETTINGS_PAGES = [
  "app", "team", "spaces", "labels", "signin", "devices", "apikeys", "calendar",
  "reminders", "recording", "dictation", "permissions", "shared", "privacy", "about",
] as const;

export function isSettingsPage(door: unknown): door is (typeof SETTINGS_PAGES)[number] {
  return typeof door === "string" && (SETTINGS_PAGES as readonly string[]).includes(door);
}

export type SettingsSection = (options: ScreenOptions) => Node;
const settingsSections = new Map<string, SettingsSection[]>();

/** A settings section registers under its page's name; a page may hold several, in the order registered. */
export function registerSettingsSection(page: (typeof SETTINGS_PAGES)[number], make: SettingsSection): void {
  settingsSections.set(page, [...(settingsSections.get(page) ?? []), make]);
}

/** The sections registered for a settings page, in the order registered. */
export function settingsSectionsOf(page: string): readonly SettingsSection[] {
  return settingsSections.get(page) ?? [];
}

const provisional = new Map<string, ScreenBuilder>([
  ["signin", () => signInScreen()],
  ["meetings", meetingsScreen],
]);
