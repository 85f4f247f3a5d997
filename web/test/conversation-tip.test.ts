// The conversation tip after a paste: when it is due, its example from the user's meetings
// (cached for ten minutes), the second's wait before it is sent, and the pill's answers.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { DISCOVER_PREFIX } from "../main/conversation/discovery";
import { ConversationTip, type TipSurroundings } from "../main/conversation/tip";
import { FakeTimers } from "./fixtures/timers";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const MEETINGS = [{ id: "m1", status: "done", startedAt: "2026-03-03T09:00:00Z", title: "Pricing", speakers: [{ name: "Jon Berg" }] }];

let clock: FakeTimers;
let state: { user: string | null; key: string | null; known: boolean; used: boolean; running: boolean };
let loads: number;
let emits: { event: string; payload: unknown }[];
let tracked: { event: string; properties: Record<string, unknown> }[];
let tip: ConversationTip;

beforeEach(() => {
  localStorage.clear();
  clock = new FakeTimers();
  state = { user: "u-1", key: "Ctrl + Win", known: true, used: false, running: false };
  loads = 0;
  emits = [];
  tracked = [];
  const around: TipSurroundings = {
    userId: () => state.user,
    user: () => ({ name: "Mira Kovac", email: "mira@vesk.local" }),
    heyKey: () => state.key,
    accountKnown: () => state.known,
    usedConversation: () => state.used,
    conversationRunning: () => state.running,
    meetings: async () => {
      loads++;
      return MEETINGS;
    },
    emit: async (event, payload) => void emits.push({ event, payload }),
    track: (event, properties) => void tracked.push({ event, properties }),
    reportFailure: () => {},
    now: clock.now,
    setTimeout: clock.setTimeout,
  };
  tip = new ConversationTip(around);
});

const record = () => JSON.parse(localStorage.getItem(`${DISCOVER_PREFIX}u-1`) ?? "{}") as Record<string, unknown>;

describe("the tip after a paste", () => {
  it("sends the example and the key a second after the paste", async () => {
    tip.afterPaste();
    await flush();
    clock.advance(999);
    expect(emits).toEqual([]);
    clock.advance(1);
    expect(emits).toEqual([{ event: "vesk://pill-tip", payload: { say: "hey Vesk, what did we decide with Jon about “Pricing”?", key: "Ctrl + Win" } }]);
  });

  it.each([
    ["no key", () => (state.key = null)],
    ["the account state unknown", () => (state.known = false)],
    ["the conversation already used", () => (state.used = true)],
    ["a conversation running", () => (state.running = true)],
  ])("sends nothing with %s, before or during the wait", async (_, change) => {
    change();
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    expect(emits).toEqual([]);
    localStorage.clear();
    Object.assign(state, { key: "Ctrl + Win", known: true, used: false, running: false });
    tip.afterPaste();
    await flush();
    change();
    clock.advance(1000);
    expect(emits).toEqual([]);
  });

  it("keeps the example ten minutes per user, and shows at most once a day", async () => {
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    tip.shown();
    expect(record()).toMatchObject({ shown: 1, sinceTip: 0 });
    expect(tracked).toEqual([{ event: "hey_tip_shown", properties: { count: 1, topic: true, already_done: false } }]);
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    expect(emits.length).toBe(1);
    expect(record().sinceTip).toBe(1);
    clock.advance(24 * 3600_000);
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    expect(emits.length).toBe(2);
    expect(loads).toBe(2);
  });

  it("a dismissal closes the tip for good", async () => {
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    tip.gone("x");
    expect(record().gone).toBe("x");
    expect(tracked.at(-1)).toEqual({ event: "hey_tip_gone", properties: { why: "x", count: 0 } });
    tip.gone(undefined);
    expect(tracked.at(-1)!.properties.why).toBe("unknown");
    clock.advance(48 * 3600_000);
    tip.afterPaste();
    await flush();
    clock.advance(1000);
    expect(emits.length).toBe(1);
  });
});
