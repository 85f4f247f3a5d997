// The ask screen: the conversation about the meetings on a screen of its own, with the list of
// past conversations and a new one. On wide windows the side panel hosts the conversation instead.

import { t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import { chatHistory, type HistorySurroundings } from "../frame/chat-history";
import type { Screen } from "../screens";
import { backButton, type BackNavigation, type Origin } from "../shared/back";
import { conversation, type AskNavigation, type ConversationView } from "./conversation";
import { keepAskScreen, type OpenAsk } from "./open-screen";

export interface AskScreenOptions {
  via: string;
  conversationId?: string | null;
  looking?: { id: string; title: string | null } | null;
  question?: string;
  history?: boolean;
  spoken?: boolean;
  /** The conversation was taken over from the side panel, not asked for. */
  tookOver?: boolean;
  from?: Origin | null;
}

export interface AskScreenParts {
  /** Makes the chat (tests hand in their own). */
  chat?: typeof conversation;
  history?: Partial<HistorySurroundings>;
}

export function askScreen(nav: BackNavigation & AskNavigation, options: AskScreenOptions, parts: AskScreenParts = {}): Screen {
  const makeChat = parts.chat ?? conversation;
  const node = el("section", "screen chat-screen");
  node.dataset.screen = "ask";
  const bar = node.appendChild(el("div", "bar chat-bar"));
  bar.append(backButton(nav, options.from ?? null));
  const historyButton = bar.appendChild(el("button", "icon-btn chat-history-open"));
  historyButton.type = "button";
  historyButton.title = t("chatHistoryOpen");
  historyButton.setAttribute("aria-label", t("chatHistoryOpen"));
  historyButton.append(icon("clock", 18));
  const fresh = bar.appendChild(el("button", "icon-btn chat-new"));
  fresh.type = "button";
  fresh.title = t("chatNew");
  fresh.setAttribute("aria-label", t("chatNew"));
  fresh.append(icon("plus", 18));
  const title = node.appendChild(el("h1", "chat-title"));
  const frame = node.appendChild(el("div", "chat-frame"));

  let conversationId = options.conversationId ?? null;
  let chat: ConversationView | null = null;
  let list: ReturnType<typeof chatHistory> | null = null;

  function stopShown(): void {
    chat?.stop();
    chat = null;
    list?.stop();
    list = null;
  }

  function showConversation(via: string, question?: string): ConversationView {
    stopShown();
    title.textContent = t("chatTitle");
    historyButton.hidden = false;
    const looking = options.looking ?? null;
    const view = makeChat({
      nav,
      via,
      conversationId,
      looking,
      question,
      suggest: "list",
      ...(looking ? { placeholder: "chatAskHere" as const } : {}),
      origin: { screen: "ask", ...(conversationId ? { id: conversationId } : {}) },
      onConversation: (id) => (conversationId = id),
    });
    chat = view;
    frame.replaceChildren(view.node);
    return view;
  }

  function showHistory(): void {
    stopShown();
    title.textContent = t("chatHistory");
    historyButton.hidden = true;
    list = chatHistory((c) => {
      conversationId = c.id;
      showConversation("history").focus();
    }, parts.history);
    frame.replaceChildren(list.node);
    list.focus();
  }

  historyButton.addEventListener("click", () => showHistory());
  fresh.addEventListener("click", () => {
    conversationId = null;
    showConversation(options.via).focus();
  });

  const open: OpenAsk = {
    conversationId: () => chat?.conversationId() ?? conversationId,
    focus: () => chat?.focus(),
  };
  keepAskScreen(open);

  if (options.history) showHistory();
  else showConversation(options.via, options.question);
  const plain = !options.history && !options.question && (!options.conversationId || options.tookOver === true) && !options.spoken;

  return {
    name: "ask",
    node,
    // Once mounted, the input takes the focus unless the request brought its own start.
    focus: () => {
      if (plain) chat?.focus();
    },
    stop() {
      stopShown();
      keepAskScreen(null, open);
    },
  };
}
