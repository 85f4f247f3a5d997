// The side panel's conversation history (search, late answers, rename, delete, failures) and
// the panel's opening rules, on the fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, markTransportFailure } from "../main/api-error";
import type { ConversationOptions, ConversationView } from "../main/ask/conversation";
import { chatHistory, groupConversations, type Conversation, type HistorySurroundings } from "../main/frame/chat-history";
import { sidePanel } from "../main/frame/side-panel";

interface Asked {
  path: string;
  init?: RequestInit;
  answer: (value: unknown) => void;
  fail: (error: unknown) => void;
}

function world() {
  const asked: Asked[] = [];
  const events: Array<[string, unknown]> = [];
  const reports: string[] = [];
  const around: Partial<HistorySurroundings> = {
    request: (path, init) =>
      new Promise((answer, fail) => {
        asked.push({ path, init, answer, fail });
      }),
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind) => void reports.push(kind),
    timers: { setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as never), now: () => Date.now() },
  };
  return { asked, events, reports, around };
}

const offline = (): Error => {
  const error = new TypeError("Failed to fetch");
  markTransportFailure(error);
  return error;
};
const refused = (code: string) => new ApiError("refused", 409, { code });

const NOW = new Date(2026, 11, 16, 15, 0).getTime();
const items: Conversation[] = [
  { id: "c1", title: "Budget", updatedAt: new Date(2026, 11, 15, 9).toISOString(), preview: "speaker_0 said yes", questions: 2 },
  { id: "c2", title: "", updatedAt: new Date(2026, 11, 16, 10, 30).toISOString(), looking: { id: "m1", title: null } },
  { id: "c3", title: "Hiring", updatedAt: new Date(2026, 11, 16, 14, 5).toISOString() },
];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  document.body.replaceChildren();
});
afterEach(() => vi.useRealTimers());

describe("chat history", () => {
  it("groups by day, newest first, with times today, previews named and meeting tags", async () => {
    const w = world();
    const list = chatHistory(() => {}, w.around);
    document.body.append(list.node);
    expect(w.asked[0]!.path).toBe("/v1/ask?limit=30");
    expect(w.events).toEqual([["chat_history_viewed", undefined]]);
    w.asked[0]!.answer({ conversations: items });
    await vi.advanceTimersByTimeAsync(0);
    const rows = [...list.node.querySelectorAll(".chat-row")].map((r) => (r as HTMLElement).dataset.id);
    expect(rows).toEqual(["c3", "c2", "c1"]);
    expect(list.node.querySelectorAll(".chat-day")).toHaveLength(2);
    expect(list.node.querySelector('[data-id="c3"] .chat-row-when')?.textContent).toBe("14:05");
    expect(list.node.querySelector('[data-id="c2"] .chat-row-title')?.textContent).toBe("Untitled");
    expect(list.node.querySelector('[data-id="c2"] .chat-row-tag')?.textContent).toBe("Untitled");
    expect(list.node.querySelector('[data-id="c1"] .chat-row-preview')?.textContent).toBe("Speaker 1 said yes");
    expect(groupConversations([]).length).toBe(0);
  });

  it("typing three letters within 250 ms asks once; an older load's late answer is dropped", async () => {
    const w = world();
    const list = chatHistory(() => {}, w.around);
    const field = list.node.querySelector<HTMLInputElement>(".chat-search")!;
    for (const text of ["b", "bu", "bud"]) {
      field.value = text;
      field.dispatchEvent(new Event("input"));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(w.asked).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(150);
    expect(w.asked.map((a) => a.path)).toEqual(["/v1/ask?limit=30", "/v1/ask?limit=30&q=bud"]);
    w.asked[1]!.answer({ conversations: [] });
    await vi.advanceTimersByTimeAsync(0);
    w.asked[0]!.answer({ conversations: items });
    await vi.advanceTimersByTimeAsync(0);
    expect(list.node.querySelector(".chat-history-empty")?.textContent).toBe("No conversation contains that.");
  });

  it("shows its empty line when there is nothing at all", async () => {
    const w = world();
    const list = chatHistory(() => {}, w.around);
    w.asked[0]!.answer({ conversations: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(list.node.textContent).toContain("No conversations yet. Ask something below.");
  });

  it.each([
    ["a network failure", offline(), "No connection. Ask again when the internet is back.", [["chat_unsent", { kind: "history" }]], []],
    ["ask_busy", refused("ask_busy"), "Vesk is still making the change you agreed to. Ask again in a moment.", [], []],
    ["a server failure without a code", new ApiError("boom", 500, {}), "Vesk could not answer just now. Ask again in a moment.", [], ["chat_history"]],
  ])("a failed load (%s) words it in place of the list", async (_name, error, text, events, reports) => {
    const w = world();
    const list = chatHistory(() => {}, w.around);
    w.asked[0]!.fail(error);
    await vi.advanceTimersByTimeAsync(0);
    expect(list.node.querySelector(".chat-history-error")?.textContent).toBe(text);
    expect(w.events.slice(1)).toMatchObject(events);
    expect(w.reports).toEqual(reports);
  });

  async function loaded() {
    const w = world();
    const opened: string[] = [];
    const list = chatHistory((c) => opened.push(c.id), w.around);
    document.body.append(list.node);
    w.asked[0]!.answer({ conversations: items });
    await vi.advanceTimersByTimeAsync(0);
    const row = (id: string) => list.node.querySelector<HTMLElement>(`[data-id="${id}"]`)!;
    return { w, list, opened, row };
  }

  it("deleting asks first, then deletes, tells, removes the row and reloads", async () => {
    const { w, row } = await loaded();
    const forget = row("c1").querySelector<HTMLButtonElement>(".chat-forget")!;
    forget.click();
    expect(forget.textContent).toBe("Delete for good");
    expect(w.asked).toHaveLength(1);
    forget.click();
    expect(w.asked[1]).toMatchObject({ path: "/v1/ask/c1", init: { method: "DELETE" } });
    w.asked[1]!.answer(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(w.events).toContainEqual(["chat_deleted", { questions: 2 }]);
    expect(row("c1")).toBeNull();
    expect(w.asked[2]!.path).toBe("/v1/ask?limit=30");
  });

  it("a failed delete words it on the button; a network failure is not reported", async () => {
    const { w, row } = await loaded();
    const forget = row("c3").querySelector<HTMLButtonElement>(".chat-forget")!;
    forget.click();
    forget.click();
    w.asked[1]!.fail(offline());
    await vi.advanceTimersByTimeAsync(0);
    expect(forget.textContent).toBe("No connection. Ask again when the internet is back.");
    expect(w.events.at(-1)).toMatchObject(["chat_unsent", { kind: "delete" }]);
    expect(w.reports).toEqual([]);
  });

  it("renames: unchanged or empty just closes; a new title is saved, shown and told", async () => {
    const { w, row, opened } = await loaded();
    const start = () => {
      row("c3").querySelector<HTMLButtonElement>(".chat-rename")!.click();
      return row("c3").querySelector<HTMLInputElement>(".chat-rename-field")!;
    };
    const submit = () => row("c3").querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    let field = start();
    expect(field.maxLength).toBe(120);
    expect(field.value).toBe("Hiring");
    submit();
    expect(row("c3").querySelector("form")).toBeNull();
    field = start();
    field.value = "   ";
    submit();
    field = start();
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(row("c3").querySelector("form")).toBeNull();
    expect(w.asked).toHaveLength(1);
    field = start();
    field.value = "Hiring plan";
    submit();
    expect(w.asked[1]).toMatchObject({ path: "/v1/ask/c3", init: { method: "PATCH", body: JSON.stringify({ title: "Hiring plan" }) } });
    w.asked[1]!.answer({ title: "Hiring plan" });
    await vi.advanceTimersByTimeAsync(0);
    expect(row("c3").querySelector(".chat-row-title")?.textContent).toBe("Hiring plan");
    expect(w.events.at(-1)).toEqual(["chat_renamed", undefined]);
    row("c3").querySelector<HTMLButtonElement>(".chat-row-main")!.click();
    expect(opened).toEqual(["c3"]);
  });

  it("a rename refused with a server code shows the code's words on the rename button, unreported", async () => {
    const { w, row } = await loaded();
    row("c2").querySelector<HTMLButtonElement>(".chat-rename")!.click();
    row("c2").querySelector<HTMLInputElement>(".chat-rename-field")!.value = "New";
    row("c2").querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    w.asked[1]!.fail(refused("ask_busy"));
    await vi.advanceTimersByTimeAsync(0);
    expect(row("c2").querySelector(".chat-rename")?.textContent).toBe("Vesk is still making the change you agreed to. Ask again in a moment.");
    expect(w.reports).toEqual([]);
  });
});

describe("side panel", () => {
  function panel() {
    const made: ConversationOptions[] = [];
    const focused: string[] = [];
    const looks: Array<unknown> = [];
    const events: Array<[string, unknown]> = [];
    const shown: boolean[] = [];
    const region = document.body.appendChild(document.createElement("aside"));
    const w = world();
    const p = sidePanel({
      region,
      shown: (on) => shown.push(on),
      track: (event, properties) => void events.push([event, properties]),
      history: w.around,
      chat: (options): ConversationView => {
        made.push(options);
        const node = document.createElement("div");
        return {
          node,
          stop: () => {},
          focus: () => focused.push(options.via),
          setLooking: (m) => looks.push(m),
          retitle: (id, title) => looks.push({ retitled: id, title }),
          conversationId: () => options.conversationId ?? "new",
        };
      },
    });
    return { p, made, focused, looks, events, shown, region, w };
  }

  it("the first open shows the region and tells; later plain opens focus the open chat", () => {
    const t = panel();
    t.p.inView({ id: "m1", title: "Weekly" });
    t.p.open({ via: "panel" });
    t.p.open({ via: "list" });
    expect(t.shown).toEqual([true]);
    expect(t.events).toEqual([["chat_panel_opened", { via: "panel" }]]);
    expect(t.made).toHaveLength(1);
    expect(t.made[0]).toMatchObject({ via: "panel", looking: { id: "m1", title: "Weekly" }, suggest: "meeting" });
    expect(t.focused).toEqual(["panel", "panel"]);
    expect(t.p.held()).toBe("new");
  });

  it("a conversation or a question starts a new chat; history shows the list", () => {
    const t = panel();
    t.p.open({ via: "panel" });
    t.p.open({ via: "history", conversationId: "c9" });
    t.p.open({ via: "meeting", question: "What was agreed?" });
    expect(t.made.map((m) => [m.via, m.conversationId, m.question, m.suggest])).toEqual([
      ["panel", null, undefined, "list"],
      ["history", "c9", undefined, "list"],
      ["meeting", null, "What was agreed?", "list"],
    ]);
    t.p.open({ via: "panel", history: true });
    expect(t.region.querySelector(".side-title")?.textContent).toBe("Conversations");
    expect(t.region.querySelector<HTMLElement>(".side-history")!.hidden).toBe(true);
    expect(t.region.querySelector(".chat-search")).not.toBeNull();
  });

  it("follows the meeting in view and its renames, and is dropped at sign-out", () => {
    const t = panel();
    t.p.open({ via: "panel" });
    t.p.inView({ id: "m2", title: "Standup" });
    t.p.meetingRenamed("m2", "Daily");
    expect(t.looks).toEqual([{ id: "m2", title: "Standup" }, { retitled: "m2", title: "Daily" }]);
    t.p.drop();
    expect(t.p.isOpen()).toBe(false);
    expect(t.shown).toEqual([true, false]);
    t.p.open({ via: "panel" });
    expect(t.made.at(-1)).toMatchObject({ looking: null, suggest: "list" });
  });
});

describe("ask about this meeting", () => {
  it("shows only for a meeting with words that is neither locked nor walled, and opens the chat about it", async () => {
    const { askHereEntry } = await import("../main/frame/ask-here");
    const holder = document.body.appendChild(document.createElement("div"));
    const after = holder.appendChild(document.createElement("h1"));
    const opened: unknown[] = [];
    const noMic = () => null;
    const meeting = { id: "m1", title: "Weekly", transcript: "speaker_0: hello", status: "done" };
    const node = askHereEntry(after, meeting, (o) => opened.push(o), noMic)!;
    expect(after.nextElementSibling).toBe(node);
    expect(node.textContent).toBe("Ask about this meeting…");
    // A newer version reuses the entry and opens with its title.
    expect(askHereEntry(after, { ...meeting, title: "Weekly sync" }, (o) => opened.push(o), noMic)).toBe(node);
    node.querySelector<HTMLButtonElement>(".ask-here-field")!.click();
    expect(opened).toEqual([{ via: "meeting", looking: { id: "m1", title: "Weekly sync" }, from: { screen: "meeting", id: "m1" } }]);
    for (const version of [{ ...meeting, locked: true }, { ...meeting, status: "walled" }, { ...meeting, transcript: "  " }]) {
      askHereEntry(after, meeting, () => {}, noMic);
      expect(askHereEntry(after, version, () => {}, noMic)).toBeNull();
      expect(holder.querySelector(".ask-here")).toBeNull();
    }
  });
});
