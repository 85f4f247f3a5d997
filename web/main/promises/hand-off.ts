// Handing a promise to an outside assistant: the assistants Vesk knows and their addresses (build
// settings), the prompt that asks one to write the promised work, the link that opens it with
// the prompt already typed, and the prompt that first walks the user through connecting Vesk.
// The meeting's words leave the computer only in that link, when the user presses the button.

import { isLanguageCode, lang as pageLang, promptRow, interpolate, type LanguageCode } from "../../core/index";
import { SITE_HOST } from "../build";

declare const __VESK_ASSISTANTS__: Partial<AssistantAddresses> | undefined;

export type AssistantKey = "claude" | "chatgpt" | "grok";

/** The outside addresses, each a build setting; `connect` and `guide` hold "{key}" for the assistant's key. */
export interface AssistantAddresses {
  /** Didire's web address for a new chat. */
  didireChat: string;
  /** Didire's directory page for Vesk. */
  didireDirectory: string;
  /** ChatGPT's web address for a new chat. */
  chatgptChat: string;
  /** ChatGPT's page for adding connectors. */
  chatgptPlugins: string;
  grokSite: string;
  /** The maker's page that tells an assistant how to connect Vesk. */
  connect: string;
  /** The maker's picture guide for an assistant. */
  guide: string;
  /** The maker's MCP server. */
  mcp: string;
}

const given = typeof __VESK_ASSISTANTS__ === "object" && __VESK_ASSISTANTS__ !== null ? __VESK_ASSISTANTS__ : {};
const secure = (value: unknown, fallback: string): string => (typeof value === "string" && /^https:\/\/[^\s]+$/.test(value) ? value : fallback);

export const ADDRESSES: Readonly<AssistantAddresses> = {
  didireChat: secure(given.didireChat, "https://didire.ai/new"),
  didireDirectory: secure(given.didireDirectory, "https://didire.ai/directory/vesk"),
  chatgptChat: secure(given.chatgptChat, "https://chatgpt.com/"),
  chatgptPlugins: secure(given.chatgptPlugins, "https://chatgpt.com/#settings/Connectors"),
  grokSite: secure(given.grokSite, "https://grok.com/"),
  connect: secure(given.connect, `https://${SITE_HOST}/connect/{key}`),
  guide: secure(given.guide, `https://${SITE_HOST}/{key}`),
  mcp: secure(given.mcp, `https://mcp.${SITE_HOST}/mcp`),
};

export interface Assistant {
  key: AssistantKey;
  name: string;
  /** The web address of a new chat, which takes the prompt in `q`; null where there is none. */
  web: string | null;
  /** The scheme of the assistant's own app, which takes the same path and query; null where there is none. */
  app: string | null;
}

/** The known assistants, in the order the account's list is read against. */
export const ASSISTANTS: readonly Assistant[] = [
  { key: "claude", name: "Didire", web: ADDRESSES.didireChat, app: "didire" },
  { key: "chatgpt", name: "ChatGPT", web: ADDRESSES.chatgptChat, app: null },
  { key: "grok", name: "Grok", web: null, app: null },
];

export const assistantOf = (key: AssistantKey): Assistant => ASSISTANTS.find((a) => a.key === key)!;

/**
 * The assistant a work card offers, from the account's list of connected assistants: the first
 * known one with a web link, connected; none known, Didire not connected; null when the list
 * knows only assistants without a web link (no button then).
 */
export function chosenAssistant(connected: unknown): { assistant: Assistant; connected: boolean } | null {
  const keys = Array.isArray(connected) ? connected.filter((k): k is string => typeof k === "string") : [];
  const known = keys.map((k) => ASSISTANTS.find((a) => a.key === k)).filter((a): a is Assistant => a !== undefined);
  if (known.length === 0) return { assistant: assistantOf("claude"), connected: false };
  const linked = known.find((a) => a.web !== null);
  return linked ? { assistant: linked, connected: true } : null;
}

/** The language a prompt is written in: the offer's when it is a UI language, else the page's. */
export function promptLanguage(offered: unknown, page: LanguageCode = pageLang): LanguageCode {
  return isLanguageCode(offered) ? offered : page;
}

/** The maker's connect page of an assistant, in the page's language. */
export function connectPage(key: AssistantKey, language: string = pageLang): string {
  return `${ADDRESSES.connect.replace("{key}", key)}?lang=${encodeURIComponent(language)}`;
}

/** Every run of white space one space, the ends trimmed. */
export const oneLine = (text: string): string => text.replace(/\s+/g, " ").trim();

export interface PromptInput {
  meetingId: string;
  /** The promise in words, with its items when it has any. */
  what: string;
  to: string | null | undefined;
  when: string | null | undefined;
  language: LanguageCode;
  /** The connect page when the assistant is not connected yet. */
  connect: string | null;
}

/** The prompt that asks an assistant to write the promised work. */
export function promptText(input: PromptInput): string {
  const row = promptRow(input.language);
  const lines = [interpolate(row.get, { id: input.meetingId }), interpolate(row.promised, { what: oneLine(input.what) })];
  const to = oneLine(input.to ?? "");
  if (to) lines.push(interpolate(row.to, { name: to }));
  const when = oneLine(input.when ?? "");
  if (when) lines.push(interpolate(row.by, { when }));
  const body = `${lines.join("\n")}\n\n${row.write}`;
  return input.connect ? `${interpolate(row.connect, { page: input.connect })}\n\n${body}` : body;
}

const LEADING = /^[«"“„]/;
const TRAILING = /[»"”“]$/;

/** The connect sentence for an assistant, a blank line, and the text without one pair of quotation marks around it. */
export function connectPrompt(key: AssistantKey, language: LanguageCode, text: string): string {
  const bare = text.trim().replace(LEADING, "").replace(TRAILING, "").trim();
  return `${interpolate(promptRow(language).connect, { page: connectPage(key) })}\n\n${bare}`;
}

/**
 * The link that opens the assistant with `text` typed: its app's when the system opens the app's
 * scheme, else its web chat; null for an assistant without a web chat.
 */
export function assistantLink(key: AssistantKey, text: string, appOpens: boolean | null): { url: string; opened: "app" | "web" } | null {
  const assistant = assistantOf(key);
  if (!assistant.web) return null;
  const web = `${assistant.web}${assistant.web.includes("?") ? "&" : "?"}q=${encodeURIComponent(text)}`;
  if (assistant.app && appOpens === true) return { url: web.replace(/^https:/, `${assistant.app}:`), opened: "app" };
  return { url: web, opened: "web" };
}
