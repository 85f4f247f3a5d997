// The outside assistants screen and the ask screen in jsdom: the picker and its actions, the
// copies, the connected view after the account changed elsewhere, the company's lock; the ask
// screen's two views; and the router's ask place taking over a conversation between the side
// panel and the screen.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { assistantsScreen, configureAssistants } from "../main/assistants/screen";
import { askOptions } from "../main/assistants/index";
import { askScreen } from "../main/ask/screen";
import { openAskScreen } from "../main/ask/open-screen";
import type { ConversationOptions, ConversationView } from "../main/ask/conversation";
import { createRouter, type NavSurroundings, type Router } from "../main/nav";
import { ADDRESSES } from "../main/promises/hand-off";
import { registerScreen, type Screen } from "../main/screens";
import { memoryKeeper, resetStartSlots, slots } from "../main/slots";

const nav = { toList: () => {}, toDetail: () => {}, toProfile: () => {}, toPeople: () => {}, toPerson: () => {}, toAssistant: () => {}, toAsk: () => {} };

describe("the outside assistants screen", () => {
  let events: [string, unknown][];
  let reports: [string, unknown][];
  let connected: boolean;
  let connectedSoon: boolean;
  let locked: string | null;
  let refreshes: number;
  let opened: string[];
  let openFails: boolean;
  let copied: string[];
  let watchers: (() => void)[];
  let screen: Screen;

  beforeEach(() => {
    events = [];
    reports = [];
    connected = false;
    connectedSoon = false;
    locked = null;
    refreshes = 0;
    opened = [];
    openFails = false;
    copied = [];
    watchers = [];
    configureAssistants({
      connected: () => connected,
      lockedBy: () => locked,
      refresh: async () => {
        refreshes++;
        connected = connectedSoon;
        for (const watcher of watchers) watcher();
      },
      watch: (watcher) => (watchers.push(watcher), () => (watchers = watchers.filter((w) => w !== watcher))),
      openExternal: async (url) => {
        if (openFails) throw new Error("refused");
        opened.push(url);
      },
      copy: async (text) => void copied.push(text),
      track: (event, properties) => void events.push([event, properties]),
      reportFailure: (kind, _error, properties) => void reports.push([kind, properties]),
    });
  });

  afterEach(() => {
    screen?.stop?.();
    document.body.replaceChildren();
  });

  const mount = () => {
    screen = assistantsScreen(nav);
    document.body.append(screen.node);
    return screen.node as HTMLElement;
  };
  const q = (node: HTMLElement, selector: string) => node.querySelector<HTMLElement>(selector);
  const settle = () => new Promise((r) => setImmediate(r));

  it("offers Didire first, switches, opens the chosen page and says when it did not open", async () => {
    const node = mount();
    expect(refreshes).toBe(1);
    expect(q(node, ".ask-title")?.textContent).toBe("Didire and ChatGPT");
    expect(q(node, ".set-note")?.hidden).toBe(true);
    expect([...node.querySelectorAll(".ask-pick")].map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([["Didire", "true"], ["ChatGPT", "false"], ["Grok", "false"]]);
    expect(q(node, ".ask-shots")).toBeNull();
    q(node, ".ask-do")!.click();
    await settle();
    expect(opened).toEqual([ADDRESSES.didireDirectory]);

    [...node.querySelectorAll<HTMLElement>(".ask-pick")][1]!.click();
    expect(q(node, ".ask-pick.on")?.textContent).toBe("ChatGPT");
    expect(node.querySelectorAll(".ask-steps li")).toHaveLength(7);
    q(node, ".ask-do")!.click();
    await settle();
    expect(new URL(opened[1]!).searchParams.get("q")).toBe("What did we decide last week?");
    openFails = true;
    q(node, ".ask-shots")!.click();
    await settle();
    expect(q(node, ".ask-shots-status")?.textContent).toBe("The page did not open. Try again.");
    expect(reports).toEqual([["assistant_shots_open", { assistant: "chatgpt" }]]);
    q(node, ".ask-do")!.click();
    await settle();
    expect(q(node, ".ask-do-status")?.textContent).toBe("The page did not open. Try again.");
    expect(events.filter(([e]) => e !== "assistant_seen")).toEqual([
      ["assistant_pressed", { assistant: "claude", did: "opened" }],
      ["assistant_switched", { to: "chatgpt" }],
      ["assistant_pressed", { assistant: "chatgpt", did: "opened" }],
      ["assistant_shots", { assistant: "chatgpt", did: "failed" }],
      ["assistant_pressed", { assistant: "chatgpt", did: "failed" }],
    ]);
    expect(events.filter(([e]) => e === "assistant_seen").map(([, p]) => p)).toEqual([
      { assistant: "claude", hand_off: true, connected: false },
      { assistant: "chatgpt", hand_off: true, connected: false },
    ]);
  });

  it("copies the address and the questions", async () => {
    const node = mount();
    q(node, ".ask-copy")!.click();
    [...node.querySelectorAll<HTMLElement>(".ask-q-copy")][1]!.click();
    await settle();
    expect(copied).toEqual([ADDRESSES.mcp, "What did I promise to do?"]);
    expect(q(node, ".ask-q-copy")?.getAttribute("aria-label")).toBe("What did we decide last week? — Copy");
    expect(events.filter(([e]) => e.endsWith("copied"))).toEqual([
      ["assistant_copied", { assistant: "claude", did: "copied" }],
      ["assistant_question_copied", { assistant: "claude", connected: false, nth: 2, did: "copied" }],
    ]);
  });

  it("turns connected on the window's focus after connecting elsewhere; a company's lock is noted", async () => {
    locked = "Acme";
    const node = mount();
    expect(q(node, ".set-note")?.textContent).toBe("«Acme» does not allow assistants on company accounts. Your personal account can.");
    expect(q(node, ".ask-lede")).not.toBeNull();
    connectedSoon = true;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(refreshes).toBe(2);
    expect(q(node, ".ask-done")?.textContent).toBe("Vesk is connected.");
    expect(q(node, ".ask-then")?.textContent).toBe("Open your assistant and ask:");
    expect(q(node, ".ask-connect")).toBeNull();
    expect(node.querySelectorAll(".ask-q")).toHaveLength(3);
    screen.stop?.();
    window.dispatchEvent(new Event("focus"));
    expect(refreshes).toBe(2);
  });
});

/** A chat that stands in for the conversation: it remembers how it was opened and settles on an id when asked to. */
function fakeChats() {
  const made: (ConversationOptions & { focused: number; stopped: boolean; settle(id: string): void })[] = [];
  const chat = (options: ConversationOptions): ConversationView => {
    let id = options.conversationId ?? null;
    const record = { ...options, focused: 0, stopped: false, settle: (given: string) => ((id = given), options.onConversation?.(given, null)) };
    made.push(record);
    const node = document.createElement("div");
    node.className = "fake-chat";
    return { node, stop: () => void (record.stopped = true), focus: () => void record.focused++, setLooking: () => {}, retitle: () => {}, conversationId: () => id };
  };
  return { made, chat };
}

describe("the ask screen", () => {
  const history = { request: async () => ({ conversations: [{ id: "c9", title: "Budget", updatedAt: "2026-03-04T10:00:00Z" }] }), track: () => {}, reportFailure: () => {} };

  it("opens on the conversation, switches to the history and back, and starts a new one", async () => {
    const { made, chat } = fakeChats();
    const screen = askScreen({ ...nav }, { via: "list", looking: { id: "m1", title: "Weekly" } }, { chat, history });
    const node = screen.node as HTMLElement;
    document.body.append(node);
    screen.focus?.();
    expect(node.querySelector(".chat-title")?.textContent).toBe("Ask Vesk");
    expect(made[0]).toMatchObject({ via: "list", suggest: "list", placeholder: "chatAskHere", origin: { screen: "ask" }, focused: 1 });
    made[0]!.settle("c1");
    expect(openAskScreen()?.conversationId()).toBe("c1");

    node.querySelector<HTMLElement>(".chat-history-open")!.click();
    expect(node.querySelector(".chat-title")?.textContent).toBe("Conversations");
    expect(node.querySelector<HTMLElement>(".chat-history-open")?.hidden).toBe(true);
    expect(made[0]!.stopped).toBe(true);

    node.querySelector<HTMLElement>(".chat-new")!.click();
    expect(made[1]).toMatchObject({ via: "list", conversationId: null });
    expect(node.querySelector<HTMLElement>(".chat-history-open")?.hidden).toBe(false);
    screen.stop?.();
    expect(openAskScreen()).toBeNull();
  });

  it("opens on the history when asked, and takes no focus for a question brought along", () => {
    const { made, chat } = fakeChats();
    const listed = askScreen({ ...nav }, { via: "history", history: true }, { chat, history });
    expect((listed.node as HTMLElement).querySelector(".chat-title")?.textContent).toBe("Conversations");
    expect(made).toHaveLength(0);
    listed.stop?.();
    const asked = askScreen({ ...nav }, { via: "hey-vesk", question: "What did I promise?" }, { chat, history });
    asked.focus?.();
    expect(made[0]).toMatchObject({ question: "What did I promise?", focused: 0 });
    asked.stop?.();
  });
});

describe("the ask place", () => {
  let router: Router;
  let wide: boolean;
  let placed: Record<string, unknown>[];
  let panelHeld: string | null;
  let chats: ReturnType<typeof fakeChats>;

  beforeEach(() => {
    resetStartSlots();
    const main = document.createElement("main");
    document.body.replaceChildren(main);
    wide = false;
    placed = [];
    panelHeld = null;
    chats = fakeChats();
    const around = {
      track: () => {}, reportFailure: () => {}, screenName: () => {}, recorder: () => ({ status: async () => ({ recording: false }) }), allDayStatus: async () => ({}),
      wakeSpeaker: () => {}, signedIn: () => true, now: () => 0, setTimeout: (run: () => void) => setTimeout(run, 0), clearTimeout: () => {}, windowWidth: () => (wide ? 1400 : 800),
      scrollTop: () => 0, scrollToTop: () => {},
    } satisfies NavSurroundings;
    const frame = {
      main,
      setScreen: () => {},
      askPlace: (options: Record<string, unknown>) => (wide ? (placed.push(options), true) : false),
      takeAsk: () => ((held) => ((panelHeld = null), held))(panelHeld),
    };
    router = createRouter({ frame, keeper: memoryKeeper(), over: { isOpen: () => false, under: () => null, close: () => {} }, slots, around });
    registerScreen("ask", (options) => askScreen({ ...nav }, askOptions(options), { chat: chats.chat, history: { request: async () => ({ conversations: [] }) } }));
    registerScreen("meetings", () => ({ name: "meetings", node: Object.assign(document.createElement("section"), { className: "list" }) }));
  });

  it("on a narrow window takes over the side panel's conversation and focuses the screen", async () => {
    panelHeld = "c7";
    await router.nav.toList();
    await router.nav.toAsk({ via: "list" });
    expect(router.current()?.name).toBe("ask");
    expect(chats.made[0]).toMatchObject({ conversationId: "c7", focused: 1 });
    expect(panelHeld).toBeNull();
  });

  it("on a wide window an open ask screen gives way to the list and its conversation moves to the panel", async () => {
    await router.nav.toAsk({ via: "list" });
    chats.made[0]!.settle("c3");
    wide = true;
    await router.nav.toAsk({ via: "rail" });
    expect(placed).toEqual([{ via: "rail", conversationId: "c3" }]);
    expect(router.current()?.name).toBe("meetings");
    await router.nav.toAsk({ via: "history", history: true });
    expect(placed[1]).toEqual({ via: "history", history: true });
  });
});
