// The back button: "‹ " and the name of where it leads, and the titles of meetings seen this
// run that it names.

import { t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";

/** Where the back button leads: a screen's address, with a person's name when it is one. */
export interface Origin {
  screen: string;
  id?: string;
  name?: string;
  door?: string;
  from?: unknown;
}

/** The moves of the page's navigator the button makes. */
export interface BackNavigation {
  toList(): unknown;
  toDetail(id: string): unknown;
  toProfile(options?: { door?: string; from?: unknown }): unknown;
  toPeople(): unknown;
  toPerson(id: string): unknown;
  toAssistant(): unknown;
  toAsk(options?: { conversation?: string; via?: string }): unknown;
}

const titles = new Map<string, string>();
const titleListeners = new Set<(id: string, title: string | null) => void>();

export function rememberMeetingTitle(id: string, title: string | null | undefined): void {
  const was = titles.get(id) ?? null;
  if (typeof title === "string" && title.trim() !== "") titles.set(id, title);
  else titles.delete(id);
  const now = titles.get(id) ?? null;
  if (now !== was) for (const listener of titleListeners) listener(id, now);
}

/** Told each time a meeting's remembered title changes (it arrives after the meeting's screen opens). */
export function onMeetingTitle(listener: (id: string, title: string | null) => void): () => void {
  titleListeners.add(listener);
  return () => void titleListeners.delete(listener);
}

export function meetingTitle(id: string): string | null {
  return titles.get(id) ?? null;
}

const LABELS: Readonly<Record<string, StringKey>> = {
  people: "people",
  assistant: "askTitle",
  ask: "chatTitle",
  profile: "profile",
  spaces: "wsmPlace",
  dictation: "dictPlace",
};

/** The name the back button gives its origin. */
export function backLabel(origin: Origin | null | undefined): string {
  if (!origin) return t("meetings");
  if (origin.screen === "person") return origin.name?.trim() ? origin.name : t("people");
  if (origin.screen === "meeting") return (origin.id ? meetingTitle(origin.id) : null) ?? t("meetings");
  const key = Object.hasOwn(LABELS, origin.screen) ? LABELS[origin.screen] : undefined;
  return t(key ?? "meetings");
}

/** Goes back to the origin as the button does when the screen gives no action of its own. */
export function goBack(nav: BackNavigation, origin: Origin | null | undefined): void {
  const to = origin?.screen;
  const id = origin?.id;
  if (to === "profile") void nav.toProfile({ from: origin?.from });
  else if (to === "spaces") void nav.toProfile({ door: "spaces" });
  else if (to === "dictation") void nav.toProfile({ door: "dictation" });
  else if (to === "person" && id) void nav.toPerson(id);
  else if (to === "people") void nav.toPeople();
  else if (to === "assistant") void nav.toAssistant();
  else if (to === "ask") void nav.toAsk(id ? { conversation: id, via: "history" } : { via: "history" });
  else if (to === "meeting" && id) void nav.toDetail(id);
  else void nav.toList();
}

export function backButton(nav: BackNavigation, origin: Origin | null | undefined, onPress?: () => void): HTMLButtonElement {
  // The label is text, never markup: a meeting's title or a person's name comes from the server.
  const button = el("button", "back", `‹ ${backLabel(origin)}`);
  button.type = "button";
  button.addEventListener("click", () => (onPress ? onPress() : goBack(nav, origin)));
  return button;
}
