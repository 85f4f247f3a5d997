// Dictation preferences shared by the main page and the pill through browser storage, their
// announcements to the back end, and the label of the keyboard trigger.

import { isLanguageCode, lang, type LanguageCode } from "../core/index";
import { emit } from "../event/index";

export const DICTATION_LANG_KEY = "vesk.dictation.lang";
export const DICTATION_MIC_KEY = "vesk.dictation.mic";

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
