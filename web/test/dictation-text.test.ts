// The dictation road's text rules: the wake phrase and its preview, the paste failure's reason
// key, the raw transcript's join to the caret's text, and the key request's per-try limits.
import { describe, expect, it } from "vitest";
import {
  GREETINGS,
  KeyTimedOut,
  SPELLINGS,
  countWords,
  joinedToCaret,
  looksLikeWakePhrase,
  parseWakePhrase,
  reasonCode,
  tryLimit,
  wordsOf,
} from "../main/dictation/index";

describe("wake phrase", () => {
  it("keeps one list of 16 single-word spellings with the Latin and Cyrillic forms", () => {
    expect(SPELLINGS).toHaveLength(16);
    expect(new Set(SPELLINGS).size).toBe(16);
    expect(SPELLINGS).toContain("vesk");
    expect(SPELLINGS).toContain("веск");
    for (const s of [...SPELLINGS, ...GREETINGS]) expect(wordsOf(s)).toEqual([s]);
  });

  it.each([
    ["Hey Vesk.", { spelling: "Hey Vesk", rest: "" }],
    ["hey, vesk — what did we decide", { spelling: "hey, vesk", rest: "what did we decide" }],
    ["  Hej Wesk! ; - put the kettle on ", { spelling: "Hej Wesk", rest: "put the kettle on" }],
    ["Хей, веск, какво има днес?", { spelling: "Хей, веск", rest: "какво има днес?" }],
    ["hey-vesk: call Anna", { spelling: "hey-vesk", rest: "call Anna" }],
    ["Hé vésk", { spelling: "Hé vésk", rest: "" }],
    ["hey vesk2 go", null],
    ["hey there vesk", null],
    ["vesk hey", null],
    ["hey", null],
    ["", null],
  ])("parses %j", (text, expected) => {
    expect(parseWakePhrase(text)).toEqual(expected);
  });

  it.each([
    ["hey ve", true],
    ["hey v", false],
    ["Hey, вес", true],
    ["hey vex", false],
    ["hey ve please", false],
    ["hey vesk", true],
    ["hey vesk and more", true],
    ["ve", false],
  ])("preview %j looks like the phrase: %s", (text, expected) => {
    expect(looksLikeWakePhrase(text)).toBe(expected);
  });

  it("splits words on marks and dashes, lower-cased", () => {
    expect(wordsOf("Hey—VESK, it's 9-ish")).toEqual(["hey", "vesk", "it", "s", "9", "ish"]);
    expect(countWords("  two \n words ")).toBe(2);
    expect(countWords(" \t ")).toBe(0);
  });
});

describe("paste failure reason key", () => {
  it.each([
    ["Slack (Beta) 4.2 refused input", "Slack", "refused_input"],
    ["SLACK window slack-helper went away", "Slack", "window_helper_went_away"],
    ["no text field has the focus", "unknown", "no_text_field_has_the_focus"],
    ["12.5 (timeout) 3", "Word", "unknown"],
    ["", "Code", "unknown"],
    ["the caret moved in Notepad++ (v8.1)", "Notepad++", "the_caret_moved_in"],
    ["a".repeat(59) + " bcd", "x", "a".repeat(59)],
  ])("%j from %j is %j", (why, app, code) => {
    expect(reasonCode(why, app)).toBe(code);
  });
});

describe("the raw transcript joins the caret's text", () => {
  const cases: [string, string, string][] = [];
  for (const before of ["x", "(", " ", "@"]) {
    for (const text of ["a", "1", ","]) {
      const spaced = before === "x" && text !== ",";
      cases.push([before, text, spaced ? ` ${text}` : text]);
    }
  }
  it.each(cases)("after %j, %j is delivered as %j", (before, text, expected) => {
    expect(joinedToCaret(`Dear team${before}`, text)).toBe(expected);
  });

  it.each(["[", "{", "«", "„", "“", '"', "'", "‘", "/", "-", "–", "—", "#", "\n", "\u00a0"])("no space after %j", (mark) => {
    expect(joinedToCaret(`note ${mark}`, "word")).toBe("word");
  });

  it("an empty caret text adds nothing; a letter after a digit gets the space", () => {
    expect(joinedToCaret("", "word")).toBe("word");
    expect(joinedToCaret("item 3", "é")).toBe(" é");
  });
});

describe("key request limits", () => {
  it.each([
    [0, 6500],
    [5499, 6500],
    [7000, 5000],
    [11000, 1000],
    [20000, 1000],
  ])("after %i ms spent a try may take %i ms", (spent, limit) => {
    expect(tryLimit(spent)).toBe(limit);
  });

  it("names the clock only when it ran more than a second past the limit", () => {
    expect(new KeyTimedOut(6500, 7500).message).toBe("no answer to the dictation key in 6500 ms");
    expect(new KeyTimedOut(6500, 7501).message).toBe("no answer to the dictation key in 6500 ms (7501 ms by the clock)");
    expect(new KeyTimedOut(5000, 5000).name).toBe("KeyTimedOut");
  });
});
