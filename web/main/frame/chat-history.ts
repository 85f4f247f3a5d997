// The side panel's list of past conversations: searchable, grouped by day, each row renamed or
// deleted in place. Failures read as the conversation's own error words.

import { t } from "../../core/index";
import { dayWord, daysBetween, el, speakerName, splitSpeakers, timeOfDay } from "../../trigger-key/index";
import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { askErrorCode, askErrorWords } from "../ask/stream";
import { isNetworkFailure, netFields, reportFailure as pageReport } from "../reports";
import { pageTimers, type Timers } from "../shared/timers";

export const SEARCH_QUIET_MS = 250;
export const TITLE_MAX = 120;
export const SWIPE_DECIDE_PX = 10;
export const SWIPE_OPEN_PX = 176;

export interface Conversation {
  id: string;
  title?: string | null;
  updatedAt?: string | number | null;
  preview?: string | null;
  looking?: { id?: string | null; title?: string | null } | null;
  questions?: number | null;
}

export interface HistorySurroundings {
  request(path: string, init?: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  timers: Timers;
  /** The chat's entry points (the meeting screen's sections) read again after a rename. */
  refreshed(): void;
}

const pageAround = (): HistorySurroundings => ({
  request: (path, init) => apiRequest(path, init),
  track: pageTrack,
  reportFailure: pageReport,
  timers: pageTimers,
  refreshed: () => {},
});

export interface ChatHistory {
  node: HTMLElement;
  stop(): void;
  focus(): void;
}

function localDay(time: string | number | null | undefined): { key: string; ms: number } | null {
  if (time === null || time === undefined) return null;
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return null;
  return { key: `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`, ms: date.getTime() };
}

/** The conversations in days, newest day first and newest first within a day. */
export function groupConversations(items: readonly Conversation[]): Array<{ key: string; items: Conversation[] }> {
  const sorted = [...items].sort((a, b) => (localDay(b.updatedAt)?.ms ?? 0) - (localDay(a.updatedAt)?.ms ?? 0));
  const days: Array<{ key: string; items: Conversation[] }> = [];
  for (const item of sorted) {
    const key = localDay(item.updatedAt)?.key ?? "";
    const last = days[days.length - 1];
    if (last && last.key === key) last.items.push(item);
    else days.push({ key, items: [item] });
  }
  return days;
}

function previewText(text: string): string {
  return splitSpeakers(text)
    .map((piece) => (typeof piece === "string" ? piece : speakerName(piece.label)))
    .join("");
}

export function chatHistory(open: (conversation: Conversation) => void, given: Partial<HistorySurroundings> = {}): ChatHistory {
  const around: HistorySurroundings = { ...pageAround(), ...given };
  const node = el("div", "chat-history");
  const search = node.appendChild(el("input", "chat-search"));
  search.type = "search";
  search.placeholder = t("chatSearch");
  search.setAttribute("aria-label", t("chatSearch"));
  const list = node.appendChild(el("div", "chat-history-list"));
  let loads = 0;
  let quiet: unknown = null;
  let stopped = false;

  function failed(error: unknown, kind: "history" | "rename" | "delete"): string {
    if (isNetworkFailure(error)) around.track("chat_unsent", { ...netFields(error), kind });
    else if (askErrorCode(error) === null) around.reportFailure(`chat_${kind}`, error);
    return askErrorWords(error);
  }

  async function load(): Promise<void> {
    const mine = ++loads;
    const query = search.value.trim();
    const path = `/v1/ask?limit=30${query ? `&q=${encodeURIComponent(query)}` : ""}`;
    let items: Conversation[];
    try {
      const answer = (await around.request(path)) as { conversations?: unknown } | null;
      const given = Array.isArray(answer?.conversations) ? answer.conversations : [];
      items = given.filter((c): c is Conversation => typeof c === "object" && c !== null && typeof (c as Conversation).id === "string");
    } catch (error) {
      if (mine !== loads || stopped) return;
      list.replaceChildren(el("p", "chat-history-error", failed(error, "history")));
      return;
    }
    if (mine !== loads || stopped) return;
    draw(items, query !== "");
  }

  function draw(items: Conversation[], searching: boolean): void {
    if (items.length === 0) {
      list.replaceChildren(el("p", "chat-history-empty", t(searching ? "chatNoneFound" : "chatNoneYet")));
      return;
    }
    const now = around.timers.now();
    const parts: HTMLElement[] = [];
    for (const day of groupConversations(items)) {
      const first = day.items[0]!;
      parts.push(el("h3", "chat-day", first.updatedAt == null ? "" : dayWord(first.updatedAt, now)));
      for (const item of day.items) parts.push(row(item, now));
    }
    list.replaceChildren(...parts);
  }

  function row(item: Conversation, now: number): HTMLElement {
    const holder = el("div", "chat-row");
    holder.dataset.id = item.id;
    const content = holder.appendChild(el("button", "chat-row-main"));
    content.type = "button";
    const title = content.appendChild(el("span", "chat-row-title", item.title?.trim() || t("untitled")));
    const when = item.updatedAt == null ? "" : daysBetween(item.updatedAt, now) === 0 ? timeOfDay(item.updatedAt) : dayWord(item.updatedAt, now);
    content.append(el("span", "chat-row-when", when));
    if (item.preview) content.append(el("span", "chat-row-preview", previewText(item.preview)));
    if (item.looking) content.append(el("span", "chat-row-tag", item.looking.title?.trim() || t("untitled")));
    const actions = holder.appendChild(el("div", "chat-row-actions"));
    const rename = actions.appendChild(el("button", "chat-rename", t("chatRename")));
    rename.type = "button";
    const forget = actions.appendChild(el("button", "chat-forget", t("chatForget")));
    forget.type = "button";
    let swiped = false;
    content.addEventListener("click", () => {
      if (swiped) return;
      open(item);
    });
    rename.addEventListener("click", () => renameForm(item, holder, title, rename));
    let sure = false;
    forget.addEventListener("click", async () => {
      if (!sure) {
        sure = true;
        forget.textContent = t("chatForgetSure");
        forget.classList.add("sure");
        return;
      }
      forget.disabled = true;
      try {
        await around.request(`/v1/ask/${encodeURIComponent(item.id)}`, { method: "DELETE" });
      } catch (error) {
        if (stopped) return;
        forget.disabled = false;
        forget.textContent = failed(error, "delete");
        return;
      }
      around.track("chat_deleted", { questions: item.questions ?? null });
      holder.remove();
      void load();
    });
    touchSwipe(holder, content, (open) => (swiped = open));
    return holder;
  }

  function renameForm(item: Conversation, holder: HTMLElement, title: HTMLElement, button: HTMLButtonElement): void {
    const was = title.textContent ?? "";
    const form = el("form", "chat-rename-form");
    const field = form.appendChild(el("input", "chat-rename-field"));
    field.maxLength = TITLE_MAX;
    field.value = item.title?.trim() ?? "";
    const save = form.appendChild(el("button", "chat-rename-save", t("chatRenameSave")));
    save.type = "submit";
    const shown = [...holder.children] as HTMLElement[];
    for (const child of shown) child.hidden = true;
    holder.append(form);
    field.focus();
    field.select();
    const close = (): void => {
      form.remove();
      for (const child of shown) child.hidden = false;
    };
    field.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        close();
      }
    });
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const next = field.value.trim().slice(0, TITLE_MAX);
      if (next === "" || next === (item.title?.trim() ?? "")) return close();
      save.disabled = true;
      let answer: { title?: unknown } | null;
      try {
        answer = (await around.request(`/v1/ask/${encodeURIComponent(item.id)}`, {
          method: "PATCH",
          body: JSON.stringify({ title: next }),
          headers: { "content-type": "application/json" },
        })) as { title?: unknown } | null;
      } catch (error) {
        if (stopped) return;
        close();
        button.textContent = failed(error, "rename");
        return;
      }
      const titled = typeof answer?.title === "string" && answer.title !== "" ? answer.title : next;
      item.title = titled;
      title.textContent = titled || was;
      close();
      around.track("chat_renamed");
      around.refreshed();
    });
  }

  search.addEventListener("input", () => {
    if (quiet !== null) around.timers.clearTimeout(quiet);
    quiet = around.timers.setTimeout(() => {
      quiet = null;
      void load();
    }, SEARCH_QUIET_MS);
  });

  around.track("chat_history_viewed");
  void load();
  return {
    node,
    stop() {
      stopped = true;
      if (quiet !== null) around.timers.clearTimeout(quiet);
    },
    focus: () => search.focus(),
  };
}

/** A row slid sideways by touch to show its actions: decided after 10 px, at most 176 px. */
function touchSwipe(row: HTMLElement, content: HTMLElement, opened: (open: boolean) => void): void {
  let startX = 0;
  let startY = 0;
  let base = 0;
  let moving: "side" | "down" | null = null;
  let offset = 0;
  const place = (x: number): void => {
    offset = Math.max(-SWIPE_OPEN_PX, Math.min(0, x));
    content.style.transform = offset === 0 ? "" : `translateX(${offset}px)`;
  };
  row.addEventListener("touchstart", (event) => {
    const touch = event.touches[0];
    if (!touch) return;
    startX = touch.clientX;
    startY = touch.clientY;
    base = offset;
    moving = null;
  }, { passive: true });
  row.addEventListener("touchmove", (event) => {
    const touch = event.touches[0];
    if (!touch) return;
    const dx = touch.clientX - startX;
    const dy = touch.clientY - startY;
    if (moving === null) {
      if (Math.max(Math.abs(dx), Math.abs(dy)) < SWIPE_DECIDE_PX) return;
      moving = Math.abs(dx) > Math.abs(dy) ? "side" : "down";
    }
    if (moving === "side") place(base + dx);
  }, { passive: true });
  row.addEventListener("touchend", () => {
    if (moving !== "side") return;
    const keep = -offset > SWIPE_OPEN_PX / 2;
    place(keep ? -SWIPE_OPEN_PX : 0);
    opened(keep);
    row.classList.toggle("swiped", keep);
  });
}
