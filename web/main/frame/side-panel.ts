// The side chat panel: the assistant conversation beside the current screen on wide windows,
// with its list of past conversations. It follows the meeting in view and is dropped with the
// account it was opened for.

import { t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import { track as pageTrack, type Properties } from "../analytics";
import { conversation, type AskNavigation, type ConversationView } from "../ask/conversation";
import { chatHistory, type ChatHistory, type HistorySurroundings } from "./chat-history";

export interface Looking {
  id: string;
  title: string | null;
}

export interface PanelOpen {
  via: string;
  conversationId?: string | null;
  question?: string;
  history?: boolean;
  looking?: Looking | null;
  spoken?: boolean;
  from?: unknown;
}

export interface SidePanel {
  open(options: PanelOpen): void;
  close(): void;
  isOpen(): boolean;
  /** The id of the conversation open in the panel, or null. */
  held(): string | null;
  /** The meeting on show changed (or none). */
  inView(meeting: Looking | null): void;
  meetingRenamed(id: string, title: string | null): void;
  /** Sign-out or another user: the panel closes and its chat is dropped. */
  drop(): void;
}

export interface PanelParts {
  /** The frame's side region. */
  region: HTMLElement;
  /** Tells the frame to show or hide the region. */
  shown(on: boolean): void;
  nav?: AskNavigation | null;
  track?: (event: string, properties?: Properties) => void;
  /** Makes the chat (tests hand in their own). */
  chat?: typeof conversation;
  history?: Partial<HistorySurroundings>;
}

export function sidePanel(parts: PanelParts): SidePanel {
  const { region } = parts;
  const track = parts.track ?? pageTrack;
  const makeChat = parts.chat ?? conversation;
  let open = false;
  let chat: ConversationView | null = null;
  let list: ChatHistory | null = null;
  let looking: Looking | null = null;

  const head = el("header", "side-head");
  const mark = el("span", "side-mark");
  mark.append(icon("message-square", 18));
  const title = el("h2", "side-title", t("chatTitle"));
  const historyButton = el("button", "side-history", t("chatHistoryOpen"));
  historyButton.type = "button";
  const fresh = el("button", "side-new");
  fresh.type = "button";
  fresh.title = t("chatNew");
  fresh.setAttribute("aria-label", t("chatNew"));
  fresh.append(icon("plus", 18));
  const closer = el("button", "side-close");
  closer.type = "button";
  closer.title = t("chatClose");
  closer.setAttribute("aria-label", t("chatClose"));
  closer.append(icon("x", 18));
  head.append(mark, title, historyButton, fresh, closer);
  const body = el("div", "side-body");

  function built(): void {
    if (region.firstChild !== head) region.replaceChildren(head, body);
  }

  function stopList(): void {
    list?.stop();
    list = null;
  }

  function showHistory(): void {
    stopList();
    list = chatHistory((c) => {
      panel.open({ via: "history", conversationId: c.id, looking: c.looking?.id ? { id: c.looking.id, title: c.looking.title ?? null } : null });
    }, parts.history);
    title.textContent = t("chatHistory");
    historyButton.hidden = true;
    body.replaceChildren(list.node);
    list.focus();
  }

  function newChat(options: PanelOpen): void {
    stopList();
    chat?.stop();
    const meeting = options.looking ?? looking;
    chat = makeChat({
      nav: parts.nav ?? null,
      via: options.via,
      conversationId: options.conversationId ?? null,
      question: options.question,
      looking: meeting,
      suggest: meeting ? "meeting" : "list",
      origin: options.from,
    });
    showChat();
  }

  function showChat(): void {
    stopList();
    title.textContent = t("chatTitle");
    historyButton.hidden = false;
    if (chat && body.firstChild !== chat.node) body.replaceChildren(chat.node);
  }

  historyButton.addEventListener("click", () => showHistory());
  fresh.addEventListener("click", () => newChat({ via: "panel-new" }));
  closer.addEventListener("click", () => panel.close());

  const panel: SidePanel = {
    open(options) {
      built();
      if (!open) {
        open = true;
        parts.shown(true);
        track("chat_panel_opened", { via: options.via });
      }
      if (options.history) return showHistory();
      if (!chat || options.conversationId || options.question) newChat(options);
      else showChat();
      const plain = !options.question && !options.conversationId && !options.spoken;
      if (plain || !options.question) chat?.focus();
    },
    close() {
      if (!open) return;
      open = false;
      stopList();
      chat?.stop();
      chat = null;
      body.replaceChildren();
      parts.shown(false);
    },
    isOpen: () => open,
    held: () => (open ? (chat?.conversationId() ?? null) : null),
    inView(meeting) {
      const was = looking;
      looking = meeting;
      if (chat && (was?.id !== meeting?.id || was?.title !== meeting?.title)) chat.setLooking(meeting);
    },
    meetingRenamed(id, name) {
      if (looking?.id === id) looking = { id, title: name };
      chat?.retitle(id, name);
    },
    drop() {
      panel.close();
      looking = null;
    },
  };
  return panel;
}
