// The Ask conversation over the fake account server: streamed answers, recovery after a dropped
// connection, the proposed change's card, the hint's turn and the notice.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { askHooks, resetAskHooks } from "../main/ask/hooks";
import { conversation, configureConversations, type ConversationView } from "../main/ask/conversation";
import { cardWords, noticeTexts, NOTICE_LANGUAGES, streamingText } from "../main/ask/words";
import { openConversationId } from "../main/ask/context";
import { LANGUAGE_CODES } from "../core/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

const NDJSON = { "content-type": "application/x-ndjson" };
const line = (value: unknown) => `${JSON.stringify(value)}\n`;
const ID = "0b7f2c4e-9a1d-4c3b-8e5f-6a7b8c9d0e1f";

let server: FakeAccountServer;
let events: { event: string; props: Record<string, unknown> }[];
let reports: string[];
let notices: { id: string; title: string; body: string }[];
let views: ConversationView[];

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 4000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
}
const named = (event: string) => events.filter((e) => e.event === event).map((e) => e.props);

function open(options: Parameters<typeof conversation>[0]): ConversationView {
  const view = conversation(options);
  document.body.append(view.node);
  views.push(view);
  return view;
}

const q = (view: ConversationView, selector: string) => [...view.node.querySelectorAll(selector)].map((n) => n.textContent ?? "");

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  const session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  session.adoptSession({ token: "tok_u1_0123456789", user: { id: "u1", name: "Mira Kovac" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  events = [];
  reports = [];
  notices = [];
  views = [];
  resetAskHooks();
  askHooks.assistantConnected = () => false;
  configureConversations({
    request: (path, init, kind) => apiRequest(path, init, kind ?? "json"),
    track: (event, props = {}) => void events.push({ event, props }),
    reportFailure: (kind) => {
      reports.push(kind);
      return "r";
    },
    storage: () => localStorage,
    place: () => ({ surface: "windows", build: "b7" }),
    lang: () => "en",
    askNotice: (id, n) => {
      notices.push({ id, ...n });
      return Promise.resolve(true);
    },
    frame: (run) => void setTimeout(run, 0),
    newId: () => ID,
    composer: null,
  });
});

afterEach(async () => {
  for (const v of views) v.stop();
  document.body.replaceChildren();
  await server.stop();
});

describe("asking", () => {
  it("streams the steps and the text, then shows the answer with its sources and follow-ups", async () => {
    server.route("POST /v1/ask", {
      headers: NDJSON,
      pieces: [
        { bytes: line({ type: "step", step: "search" }), pauseMs: 150 },
        { bytes: line({ type: "text", text: "You agreed to **ship" }), pauseMs: 150 },
        { bytes: line({ type: "text", text: "** on Friday.\n→ Who" }), pauseMs: 150 },
        {
          bytes: line({
            type: "done",
            conversationId: ID,
            title: "Shipping",
            turn: {
              at: "t1",
              question: "What did we decide?",
              answer: "You agreed to **ship** on Friday.",
              sources: [{ id: "m1", title: "Weekly", startedAt: "2026-03-02T09:00:00Z" }, { gone: true }],
              follow: ["Who takes it?"],
            },
          }),
        },
      ],
    });
    const told: [string, string | null][] = [];
    const view = open({ via: "list", question: "What did we decide?", onConversation: (id, title) => told.push([id, title]) });
    await until(() => q(view, ".chat-step").includes("Searching your meetings…"), "the step words");
    await until(() => q(view, ".pending .chat-text").some((s) => s.startsWith("You agreed to ship")), "the streamed text");
    // Half a bold part shows no marks.
    expect(view.node.querySelector(".pending .chat-text")!.innerHTML).not.toContain("**");
    await until(() => q(view, ".chat-sources-head").length === 1, "the sources");
    expect(q(view, ".chat-q")).toEqual(["What did we decide?"]);
    expect(view.node.querySelector(".chat-a strong")?.textContent).toBe("ship");
    expect(q(view, ".chat-source")).toEqual([expect.stringContaining("Weekly"), "2. This meeting is gone"]);
    expect(q(view, ".chat-follow")).toEqual(["Who takes it?"]);
    expect(view.node.querySelector(".chat-error")).toBeNull();
    const sent = server.requests.find((r) => r.path === "/v1/ask")!.json;
    expect(sent).toEqual({
      question: "What did we decide?",
      conversationId: ID,
      fresh: true,
      notify: true,
      surface: "windows",
      build: "b7",
      screen: "ask",
      stream: true,
    });
    expect(told).toEqual([[ID, "Shipping"]]);
    expect(notices).toEqual([{ id: ID, title: "Vesk", body: "Vesk answered your question." }]);
    expect(named("chat_asked")).toEqual([{ via: "list", chip: false, looking: false, turn: 1, dictated: false }]);
    expect(openConversationId()).toBe(ID);
    expect(view.conversationId()).toBe(ID);
  });

  it("shows a question the server did answer when the connection dropped after it", async () => {
    server.fault("POST /v1/ask", { drop: true });
    server.route("GET /v1/ask/:id", {
      json: { id: ID, title: "T", turns: [{ at: "t1", question: "What did we decide?", answer: "Friday.", looking: null }] },
    });
    const view = open({ via: "list" });
    await until(() => view.node.querySelector(".chat-input") !== null);
    const input = view.node.querySelector<HTMLTextAreaElement>(".chat-input")!;
    input.value = "  What did we decide? ";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await until(() => q(view, ".chat-text").includes("Friday."), "the found answer");
    expect(view.node.querySelector(".chat-error")).toBeNull();
    expect(notices.length).toBe(1);
    expect(named("chat_unsent")).toEqual([]);
    expect(server.requests.filter((r) => r.method === "GET" && r.path === `/v1/ask/${ID}`).length).toBe(1);
  });

  it("shows the failure with a retry, and puts the question back, when the re-read finds nothing", async () => {
    server.fault("POST /v1/ask", { drop: true });
    server.route("GET /v1/ask/:id", { json: { id: ID, turns: [] } });
    const view = open({ via: "panel", question: "Who owns it?" });
    await until(() => view.node.querySelector(".chat-error") !== null, "the error box");
    expect(q(view, ".chat-error .bad")).toEqual(["No connection. Ask again when the internet is back."]);
    expect(q(view, ".chat-error button")).toEqual(["Try again"]);
    expect(view.node.querySelector<HTMLTextAreaElement>(".chat-input")!.value).toBe("Who owns it?");
    expect(named("chat_unsent")).toEqual([expect.objectContaining({ via: "panel", kind: "ask", found: false })]);
    expect(reports).toEqual([]);
  });

  it("words a coded refusal, with no retry for a gone meeting and no re-read", async () => {
    server.route("POST /v1/ask", { status: 410, json: { error: "gone", code: "ask_meeting_gone" } });
    const view = open({ via: "list", question: "And then?" });
    await until(() => view.node.querySelector(".chat-error") !== null, "the error box");
    expect(q(view, ".chat-error .bad")[0]).toMatch(/^This conversation read a meeting that is gone/);
    expect(q(view, ".chat-error button")).toEqual([]);
    expect(server.requests.some((r) => r.method === "GET")).toBe(false);
    expect(reports).toEqual([]);
  });
});

describe("a proposed change", () => {
  it("shows Weekly first and then 3, leaving the id out", () => {
    expect(cardWords({ recordingId: ID, title: "Weekly", count: 3 })).toEqual(["Weekly", "3"]);
    expect(cardWords({ a: "1", b: 2, c: true, d: "", e: ID, f: "x", g: "y", h: "z", toolName: "t", tool: "q", tokens: 4, ids: ["a"] })).toEqual([
      "1",
      "2",
      "true",
      "x",
      "y",
      "z",
    ]);
  });

  it("draws the card, answers it, and counts a re-read with a changed decision as answered", async () => {
    const turn = { at: "t1", question: "Delete the weekly?", answer: "Shall I?", card: { kind: "destroy", words: { recordingId: ID, title: "Weekly", count: 3 } } };
    server.route("GET /v1/ask/:id", { json: { id: ID, turns: [turn] } });
    const view = open({ via: "history", conversationId: ID });
    await until(() => view.node.querySelector(".chat-card") !== null, "the card");
    expect(q(view, ".chat-card-kind")).toEqual(["Delete"]);
    expect(q(view, ".chat-card-what")).toEqual(["Weekly"]);
    expect(q(view, ".chat-card-more")).toEqual(["3"]);
    expect(q(view, ".chat-card .btn")).toEqual(["Cancel", "Delete"]);
    server.fault("POST /v1/ask/:id/answer", { drop: true });
    server.route("GET /v1/ask/:id", { json: { id: ID, turns: [{ ...turn, decided: { yes: true } }] } });
    view.node.querySelector<HTMLButtonElement>(".chat-card .btn.danger")!.click();
    await until(() => q(view, ".chat-decided").includes("Done."), "the decision");
    expect(view.node.querySelector(".chat-error")).toBeNull();
    expect(named("chat_card_answered")).toEqual([{ yes: true, via: "history" }]);
    expect(server.requests.find((r) => r.path === `/v1/ask/${ID}/answer`)!.json).toMatchObject({ yes: true, notify: true, stream: true });
  });
});

describe("the outside-assistant hint", () => {
  it("shows on new conversations 1, 4 and 7, not 6", () => {
    const shown: number[] = [];
    for (let n = 1; n <= 7; n++) {
      const view = open({ via: "list" });
      if (view.node.querySelector(".chat-hint")) shown.push(n);
      view.stop();
    }
    expect(shown).toEqual([1, 4, 7]);
    expect(localStorage.getItem("vesk.chat.opens")).toBe("7");
    expect(named("chat_hint_shown").length).toBe(3);
  });

  it("stays away once dropped, with an assistant connected, and for a given conversation", () => {
    askHooks.assistantConnected = () => true;
    expect(open({ via: "list" }).node.querySelector(".chat-hint")).toBeNull();
    askHooks.assistantConnected = () => false;
    localStorage.setItem("vesk.chat.opens", "3");
    const view = open({ via: "list" });
    view.node.querySelector<HTMLButtonElement>(".chat-hint-drop")!.click();
    expect([localStorage.getItem("vesk.chat.hintGone"), view.node.querySelector(".chat-hint")]).toEqual(["1", null]);
    localStorage.setItem("vesk.chat.opens", "6");
    expect(open({ via: "list" }).node.querySelector(".chat-hint")).toBeNull();
  });
});

describe("words", () => {
  it.each([
    ["Done.\n\n", "Done."],
    ["Done.\n→ Next question\n-> Another", "Done."],
    ["A **bold** and **half", "A **bold** and half"],
    ["**a** b", "**a** b"],
  ])("shows %j while streaming as %j", (text, shown) => {
    expect(streamingText(text)).toBe(shown);
  });

  it("has a notice pair for every UI language, titled Веск in Bulgarian", () => {
    expect([...NOTICE_LANGUAGES].sort()).toEqual([...LANGUAGE_CODES].sort());
    expect(noticeTexts("bg", "done").title).toBe("Веск");
    expect(noticeTexts("de", "failed")).toEqual({ title: "Vesk", body: "Bei Ihrer Frage ist etwas schiefgelaufen." });
  });
});
