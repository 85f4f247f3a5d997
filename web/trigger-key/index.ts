// Dictation preferences shared by the main page and the pill through browser storage, their
// announcements to the back end, and the label of the keyboard trigger.

import { isLanguageCode, lang, type LanguageCode } from "../core/index";
import { emit } from "../event/index";

export const DICTATION_LANG_KEY = "vesk.dictation.lang";
export const DICTATION_MIC_KEY = "vesk.dictation.mic";
export const DICTATION_STYLE_KEY = "vesk.dictation.style";
export const DICTATION_STYLES_KEY = "vesk.dictation.styles";

export type DictationLanguage = LanguageCode | "auto";

function read(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) globalThis.localStorage?.removeItem(key);
    else globalThis.localStorage?.setItem(key, value);
  } catch {
    // A storage that refuses leaves the old choice in force; nothing else depends on it.
  }
}

export function readDictationLanguage(): DictationLanguage {
  const stored = read(DICTATION_LANG_KEY);
  if (stored === "auto" || isLanguageCode(stored)) return stored;
  return lang;
}

export function writeDictationLanguage(code: DictationLanguage): void {
  write(DICTATION_LANG_KEY, code);
}

/** The chosen microphone's name, or null for the system default. */
export function readDictationMic(): string | null {
  const stored = read(DICTATION_MIC_KEY);
  return stored ? stored : null;
}

export function writeDictationMic(name: string | null): void {
  write(DICTATION_MIC_KEY, name);
}

export interface DictationStyle {
  id: string;
  name: string;
  /** A description, cut to 120 characters by the main page. */
  about: string;
  /** One of the system's styles rather than the user's own. */
  builtIn: boolean;
}

/** The account's styles as last loaded, kept for the pill. */
export interface StyleList {
  account: string;
  defaultStyle: string;
  list: DictationStyle[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The cached style list; null when there is none, it is unreadable, or it is another account's. */
export function readStyles(account?: string): StyleList | null {
  const stored = read(DICTATION_STYLES_KEY);
  if (stored === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  const { list, defaultStyle, account: owner } = value;
  if (!Array.isArray(list) || list.length === 0) return null;
  if (typeof defaultStyle !== "string" || typeof owner !== "string") return null;
  if (account !== undefined && owner !== account) return null;
  return value as unknown as StyleList;
}

export function writeStyles(styles: StyleList | null): void {
  write(DICTATION_STYLES_KEY, styles === null ? null : JSON.stringify(styles));
}

function styleOf(styles: StyleList, id: string): DictationStyle | undefined {
  // The cached list is read back from storage, so an entry may be anything.
  return styles.list.find((style) => isRecord(style) && style.id === id);
}

/** The id of the chosen style: the stored one while the list still holds it, else the default. */
export function chosenStyle(styles: StyleList | null): string | null {
  if (styles === null) return null;
  const stored = read(DICTATION_STYLE_KEY);
  if (stored !== null && styleOf(styles, stored)) return stored;
  return styles.defaultStyle;
}

export function writeChosenStyle(id: string): void {
  write(DICTATION_STYLE_KEY, id);
}

/** How analytics name a style: a built-in style by its id, the user's own as "own". */
export function styleKind(styles: StyleList | null, id: string): string {
  const style = styles === null ? undefined : styleOf(styles, id);
  if (!style) return "unknown";
  return style.builtIn ? style.id : "own";
}

export function announceLanguage(code: DictationLanguage): Promise<void> {
  return emit("vesk://pill-language", { code });
}

export function announceMic(name: string | null): Promise<void> {
  return emit("vesk://pill-mic", { name });
}

/** Announces the stored language and microphone together. */
export async function announceBoth(): Promise<void> {
  await Promise.all([announceLanguage(readDictationLanguage()), announceMic(readDictationMic())]);
}

function onWindows(): boolean {
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  return (nav?.userAgent ?? "").includes("Windows");
}

export function triggerLabel(): string {
  return onWindows() ? "Ctrl + Win" : "fn";
}

export function triggerId(): string {
  return onWindows() ? "ctrl-win" : "fn";
}

export * from "./elements";
export * from "./markup";
export * from "./times";
export * from "./people";
export * from "./armed";
export * from "./pull";
export * from "./rows";
export * from "./triggers";
