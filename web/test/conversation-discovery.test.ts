// The conversation's discovery record, the example sentence, and the "hey_modes" loop.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import {
  conversationLearned,
  countDictation,
  DISCOVER_PREFIX,
  exampleSentence,
  exampleWords,
  loadRecord,
  readRecord,
  tipDismissed,
  tipMayShow,
  tipShown,
} from "../main/conversation/discovery";
import { heyModes, heyModesFrame, playLoop, type LoopEnvironment } from "../main/conversation/loop";

const ACCOUNT = "u-1";
const key = DISCOVER_PREFIX + ACCOUNT;
const stored = () => JSON.parse(localStorage.getItem(key)!);

beforeEach(() => localStorage.clear());

describe("discovery record", () => {
  it.each([
    ["a fresh record", {}, "2026-03-04", true],
    ["shown 3 times but never marked gone", { shown: 3, gone: null }, "2026-03-04", false],
    ["already shown today", { shown: 1, day: "2026-03-04" }, "2026-03-04", false],
    ["shown yesterday", { shown: 1, day: "2026-03-03" }, "2026-03-04", true],
    ["dismissed", { gone: "x" }, "2026-03-04", false],
    ["learned", { gone: "learned" }, "2026-03-04", false],
    ["an unknown gone reads as none", { gone: "later" }, "2026-03-04", true],
  ])("%s → tip may show: %s", (_, raw, today, may) => {
    expect(tipMayShow(readRecord(raw), today)).toBe(may);
  });

  it("reads unfit numbers as null (0 for shown) and unreadable storage as the default", () => {
    expect(readRecord({ shown: -1, sinceTip: Infinity, sinceLine: "2", day: 5 })).toEqual({ shown: 0, gone: null, day: null, sinceTip: null, sinceLine: null });
    localStorage.setItem(key, "{not json");
    expect(loadRecord(ACCOUNT)).toEqual({ shown: 0, gone: null, day: null, sinceTip: null, sinceLine: null });
  });

  it("counts dictations only once the tip or the line was shown; the third showing is the last", () => {
    countDictation(ACCOUNT);
    expect(stored()).toMatchObject({ sinceTip: null, sinceLine: null });
    expect(tipShown(ACCOUNT, "2026-03-01")).toBe(1);
    countDictation(ACCOUNT);
    countDictation(ACCOUNT);
    expect(stored()).toMatchObject({ shown: 1, day: "2026-03-01", sinceTip: 2, sinceLine: null, gone: null });
    expect(tipShown(ACCOUNT, "2026-03-02")).toBe(2);
    expect(stored().sinceTip).toBe(0);
    expect(tipShown(ACCOUNT, "2026-03-03")).toBe(3);
    expect(stored().gone).toBe("max");
  });

  it("a dismissal answers the showings; learning keeps an earlier reason and hands over the counters", () => {
    tipShown(ACCOUNT, "2026-03-01");
    expect(tipDismissed(ACCOUNT)).toBe(1);
    expect(conversationLearned(ACCOUNT)).toEqual({ tip_showings: 1, dictations_since_tip: 0, dictations_since_ask_line: null });
    expect(stored().gone).toBe("x");
    localStorage.clear();
    expect(conversationLearned(ACCOUNT)).toEqual({ tip_showings: 0, dictations_since_tip: null, dictations_since_ask_line: null });
    expect(stored().gone).toBe("learned");
  });
});

describe("example sentence", () => {
  const user = { name: "Mira Kovac", email: "mira@example.com" };
  const meeting = (id: string, startedAt: string, speakers: unknown[], extra: Record<string, unknown> = {}) => ({
    id,
    status: "done",
    startedAt,
    title: "Pricing review",
    speakers,
    ...extra,
  });

  it.each([
    [
      "the newest finished meeting's first fitting speaker",
      [meeting("old", "2026-03-01T09:00:00Z", [{ name: "Ana Lee" }]), meeting("new", "2026-03-03T09:00:00Z", [{ name: "Jon Berg" }])],
      { name: "Jon", topic: "Pricing review" },
    ],
    [
      "a speaker with the user's first name is skipped, and an older meeting tried",
      [meeting("new", "2026-03-03T09:00:00Z", [{ name: "mira Other" }]), meeting("old", "2026-03-01T09:00:00Z", [{ name: "Ana Lee" }])],
      { name: "Ana", topic: "Pricing review" },
    ],
    [
      "tentative, e-mail-like and the user's own address are skipped",
      [meeting("m", "2026-03-03T09:00:00Z", [{ name: "Tim", tentative: true }, { name: "x@y.z" }, { name: "MIRA@example.com" }, { name: "Eva" }])],
      { name: "Eva", topic: "Pricing review" },
    ],
    ["a 41-character title gives no topic", [meeting("m", "2026-03-03T09:00:00Z", [{ name: "Eva" }], { title: "x".repeat(41) })], { name: "Eva", topic: null }],
    ["a 40-character title is the topic", [meeting("m", "2026-03-03T09:00:00Z", [{ name: "Eva" }], { title: ` ${"y".repeat(40)} ` })], { name: "Eva", topic: "y".repeat(40) }],
    [
      "unfinished meetings and others' meetings give none",
      [meeting("a", "2026-03-03T09:00:00Z", [{ name: "Eva" }], { status: "transcribing" }), meeting("b", "2026-03-02T09:00:00Z", [{ name: "Eva" }], { mine: false })],
      null,
    ],
  ])("%s", (_, meetings, expected) => {
    expect(exampleSentence(meetings, user)).toEqual(expected);
  });

  it("words the example with and without a topic", () => {
    expect(exampleWords({ name: "Jon", topic: "Pricing" })).toBe("hey Vesk, what did we decide with Jon about “Pricing”?");
    expect(exampleWords({ name: "Jon", topic: null })).toBe("hey Vesk, what did we decide with Jon?");
  });
});

describe("the hey_modes loop", () => {
  const words = { said: "See you on Thursday at ten.", ask: "hey Vesk, what did I promise this week?", answer: "You promised Maria the offer by Friday.", speaking: "Vesk is speaking" };

  it("draws the bar heights of the conversation half at t = 5.5 s", () => {
    const f = heyModesFrame(5.5, words);
    const live = 1; // 5.5 s is inside the live window 5.2 … 6.9 s, past its 0.15 s fade.
    expect(f.live).toBe(live);
    const expected = Array.from({ length: 6 }, (_, i) => 4 + 10 * (0.5 + 0.5 * Math.sin(9 * 5.5 + 1.7 * i)));
    f.bars.forEach((h, i) => expect(h).toBeCloseTo(expected[i]!, 9));
    expect(f.field).toBe("");
    expect(f.asking).toBe(true);
    expect(f.voice).toBe("hey"); // round(0.1538… × 8) = 1 word
    expect(f.open).toBe(true);
  });

  it("types the dictation words and then shows the answer while speaking", () => {
    expect(heyModesFrame(2.0, words).field).toBe("");
    expect(heyModesFrame(3.4, words).field).toBe(words.said);
    const answer = heyModesFrame(8, words);
    expect([answer.voice, answer.asking, answer.speaking, answer.live]).toEqual([words.answer, false, 1, 0]);
    expect(heyModesFrame(4.0, words).open).toBe(false);
  });

  it("with reduced motion shows the last frame, marks no step and counts no watched time", () => {
    const frames: ((ms: number) => void)[] = [];
    const env: LoopEnvironment = {
      frame: (run) => frames.push(run),
      cancelFrame: () => {},
      reducedMotion: () => ({ matches: true, addEventListener() {}, removeEventListener() {} }) as unknown as MediaQueryList,
      visible: () => true,
      onVisibility: () => () => {},
      observe: () => null,
    };
    const steps = document.createElement("ul");
    steps.append(document.createElement("li"), document.createElement("li"));
    const watched: number[] = [];
    const loop = playLoop(heyModes, words, steps, (s) => watched.push(s), env);
    document.body.append(loop.node);
    expect(frames).toEqual([]);
    expect(loop.node.querySelector(".loop-speaking")!.getAttribute("style")).toContain("opacity: 0");
    expect(loop.node.querySelector(".loop-words")!.textContent).toBe(words.answer);
    expect(steps.querySelectorAll(".loop-now").length).toBe(0);
    loop.stop();
    expect(watched).toEqual([]);
    expect(loop.node.getAttribute("aria-hidden")).toBe("true");
    expect(loop.node.dataset.loop).toBe("hey_modes");
  });

  it("runs its clock on animation frames, marks the current step and reports the watched time", () => {
    const frames: ((ms: number) => void)[] = [];
    const env: LoopEnvironment = {
      frame: (run) => frames.push(run),
      cancelFrame: () => {},
      reducedMotion: () => null,
      visible: () => true,
      onVisibility: () => () => {},
      observe: () => null,
    };
    const steps = document.createElement("ul");
    steps.append(document.createElement("li"), document.createElement("li"));
    const watched: number[] = [];
    const loop = playLoop(heyModes, words, steps, (s) => watched.push(s), env);
    document.body.append(loop.node);
    // Frames 0.5 s apart up to 6 s; a frame after a long gap adds at most 1 s.
    for (let ms = 0; ms <= 6000; ms += 500) frames.shift()!(ms);
    expect(steps.children[1]!.classList.contains("loop-now")).toBe(true);
    expect(steps.children[0]!.classList.contains("loop-now")).toBe(false);
    frames.shift()!(60000);
    loop.stop();
    expect(watched).toEqual([7]);
  });
});
