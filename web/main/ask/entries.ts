// Where Ask is entered and what hosts it until the ask screen exists: the meetings list's entry,
// the rail button, the conversations about one meeting, and a plain screen holding one
// conversation.

import { t } from "../../core/index";
import { dayWord, el, icon, timeOfDay, daysBetween } from "../../trigger-key/index";
import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { isNetworkFailure, netFields, reportFailure as pageReport } from "../reports";
import { showScreen, type Screen } from "../screens";
import { dictateButton } from "./composer";
import { conversation, configureConversations, type AskNavigation, type ConversationOptions, type ConversationView } from "./conversation";
import { askErrorCode } from "./stream";

/** The navigation Ask opens screens with; the page's navigator hands in `openAsk` when it has an ask screen. */
export interface AskNav extends AskNavigation {
  openAsk?(options: ConversationOptions & { spoken?: boolean }): void;
}

export interface ListItem {
  id: string;
  title?: string | null;
  updatedAt?: string | number | null;
  preview?: string | null;
  looking?: { title?: string | null } | null;
  questions?: number;
}

interface EntrySurroundings {
  request(path: string, init?: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  now(): number;
}

const around: EntrySurroundings = {
  request: (path, init) => apiRequest(path, init),
  track: pageTrack,
  reportFailure: pageReport,
  now: () => Date.now(),
};

export function configureAskEntries(given: Partial<EntrySurroundings>): void {
  Object.assign(around, given);
}

// ---- the stand-in ask screen ----

let shownHere: ConversationView | null = null;

/** Shows a screen holding one conversation (the ask screen's own layout comes with that screen). */
export function toAsk(options: ConversationOptions & { spoken?: boolean }, root: Element | null = document.getElementById("app")): ConversationView | null {
  if (!root) return null;
  const view = conversation(options);
  shownHere = view;
  const section = el("section", "screen ask-screen");
  section.dataset.screen = "ask";
  section.append(el("h1", "screen-title", t("chatTitle")), view.node);
  const screen: Screen = {
    name: "ask",
    node: section,
    stop: () => {
      view.stop();
      if (shownHere === view) shownHere = null;
    },
  };
  showScreen(root, screen);
  view.focus();
  return view;
}

function openAsk(nav: AskNav | null | undefined, options: ConversationOptions & { spoken?: boolean }): void {
  if (nav?.openAsk) nav.openAsk({ nav, ...options });
  else toAsk({ nav, ...options });
}

// ---- the entries ----

/** The meetings list's entry: a box that opens Ask, with a microphone where the page can dictate. */
export function askEntry(nav: AskNav | null): { node: HTMLElement; row: HTMLElement } {
  const node = el("div", "ask-entry");
  const row = node.appendChild(el("div", "ask-entry-row"));
  const box = row.appendChild(el("button", "ask-entry-box"));
  box.type = "button";
  box.append(icon("message-square", 18), el("span", "", t("chatAskList")));
  box.addEventListener("click", () => openAsk(nav, { via: "list", suggest: "list" }));
  const mic = dictateButton("list", () => openAsk(nav, { via: "list", suggest: "list", spoken: true }));
  if (mic) row.append(mic);
  return { node, row };
}

/** The rail's Ask button. */
export function railAsk(nav: AskNav | null): HTMLButtonElement {
  const b = el("button", "rail-btn rail-ask");
  b.type = "button";
  b.title = t("chatTitle");
  b.setAttribute("aria-label", t("chatTitle"));
  b.append(icon("message-square", 20), el("span", "rail-label", t("chatTitle")));
  b.addEventListener("click", () => openAsk(nav, { via: "panel" }));
  return b;
}

// ---- conversations about one meeting ----

interface Section {
  meetingId: string;
  node: HTMLElement;
  reload(): Promise<void>;
}

const sections = new Set<Section>();

function when(time: string | number | null | undefined): string {
  if (time == null) return "";
  return daysBetween(time, around.now()) === 0 ? timeOfDay(time) : dayWord(time, around.now());
}

/** The section listing the conversations that looked at a meeting; hidden while there are none. */
export function meetingConversations(meeting: { id: string; title?: string | null }, nav: AskNav | null): HTMLElement {
  const node = el("section", "meeting-conversations");
  // Left out of the in-page search, as page furniture is.
  node.dataset.chrome = "";
  node.hidden = true;
  let asked = 0;
  const section: Section = {
    meetingId: meeting.id,
    node,
    async reload() {
      const mine = ++asked;
      let items: ListItem[];
      try {
        const query = new URLSearchParams({ limit: "30", meeting: meeting.id });
        const answer = (await around.request(`/v1/ask?${query.toString()}`)) as { conversations?: ListItem[] };
        items = Array.isArray(answer?.conversations) ? answer.conversations : [];
      } catch (error) {
        if (mine !== asked) return;
        if (isNetworkFailure(error)) around.track("chat_unsent", { ...netFields(error), kind: "meeting-list", meeting: meeting.id });
        else if (askErrorCode(error) === null) around.reportFailure("meeting_conversations", error);
        return;
      }
      if (mine !== asked) return;
      node.hidden = items.length === 0;
      const list = el("div", "meeting-conversations-list");
      items.forEach((item, i) => {
        const b = list.appendChild(el("button", "meeting-conversation"));
        b.type = "button";
        b.append(el("span", "mc-title", item.title?.trim() || t("untitled")), el("span", "mc-when", when(item.updatedAt)));
        if (item.preview) b.append(el("span", "mc-preview", item.preview));
        b.addEventListener("click", () => {
          around.track("meeting_conversation_opened", { n: i + 1, of: items.length, questions: item.questions ?? null });
          openAsk(nav, {
            via: "meeting-history",
            conversationId: item.id,
            looking: { id: meeting.id, title: meeting.title ?? null },
            origin: { meeting: meeting.id },
          });
        });
      });
      node.replaceChildren(el("h2", "section-title", t("chatAboutMeeting")), list);
    },
  };
  sections.add(section);
  void section.reload();
  return node;
}

/** Reads again the sections still on the page: all, or those of one meeting. */
export function refreshMeetingConversations(meetingId: string | null = null): void {
  for (const section of [...sections]) {
    if (!section.node.isConnected) {
      sections.delete(section);
      continue;
    }
    if (meetingId === null || section.meetingId === meetingId) void section.reload();
  }
}

// After every ask the sections of the meeting it looked at are read again.
configureConversations({ asked: (meetingId) => refreshMeetingConversations(meetingId) });

