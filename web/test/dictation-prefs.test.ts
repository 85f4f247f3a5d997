// The dictation preferences in browser storage: what each stored value reads as, and storage
// that refuses every read and write.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { lang } from "../core/index";
import {
  chosenStyle,
  readDictationLanguage,
  readDictationMic,
  readStyles,
  styleKind,
  writeChosenStyle,
  writeDictationLanguage,
  writeDictationMic,
  writeStyles,
  type StyleList,
} from "../trigger-key/index";

const styles: StyleList = {
  account: "acc-1",
  defaultStyle: "plain",
  list: [
    { id: "plain", name: "Plain", about: "As said", builtIn: true },
    { id: "mine-7", name: "Mine", about: "Short", builtIn: false },
  ],
};

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("stored dictation preferences", () => {
  it.each([
    ["ru", "ru"],
    ["auto", "auto"],
    ["sr-latn", "sr-latn"],
    ["xx", lang],
    ["", lang],
    ["RU", lang],
  ])("language %j reads as %s", (stored, expected) => {
    localStorage.setItem("vesk.dictation.lang", stored);
    expect(readDictationLanguage()).toBe(expected);
  });

  it("an empty or missing microphone is the system default; none removes the key", () => {
    expect(readDictationMic()).toBeNull();
    localStorage.setItem("vesk.dictation.mic", "");
    expect(readDictationMic()).toBeNull();
    writeDictationMic("USB Mic (2)");
    expect(readDictationMic()).toBe("USB Mic (2)");
    writeDictationMic(null);
    expect(localStorage.getItem("vesk.dictation.mic")).toBeNull();
  });

  it.each([
    ["another account's list, that account asked", JSON.stringify(styles), "acc-2", null],
    ["another account's list, no account asked", JSON.stringify(styles), undefined, styles],
    ["its own account's list", JSON.stringify(styles), "acc-1", styles],
    ["an empty list", JSON.stringify({ ...styles, list: [] }), undefined, null],
    ["a list that is not an array", JSON.stringify({ ...styles, list: { a: 1 } }), undefined, null],
    ["no default style", JSON.stringify({ account: "acc-1", list: styles.list }), undefined, null],
    ["an account that is not a text", JSON.stringify({ ...styles, account: 7 }), undefined, null],
    ["an array", JSON.stringify([styles]), undefined, null],
    ["JSON null", "null", undefined, null],
    ["broken JSON", "{list:", undefined, null],
  ])("styles cache: %s", (_what, stored, account, expected) => {
    localStorage.setItem("vesk.dictation.styles", stored);
    expect(readStyles(account)).toEqual(expected);
  });

  it("writes the style list as JSON and removes it for none", () => {
    writeStyles(styles);
    expect(readStyles("acc-1")).toEqual(styles);
    writeStyles(null);
    expect(localStorage.getItem("vesk.dictation.styles")).toBeNull();
    expect(readStyles()).toBeNull();
  });

  it("the chosen style is the stored one while the list holds it, else the default", () => {
    expect(chosenStyle(null)).toBeNull();
    expect(chosenStyle(styles)).toBe("plain");
    writeChosenStyle("mine-7");
    expect(chosenStyle(styles)).toBe("mine-7");
    writeChosenStyle("deleted-3");
    expect(chosenStyle(styles)).toBe("plain");
  });

  it("a cached list with broken entries still answers", () => {
    localStorage.setItem("vesk.dictation.styles", JSON.stringify({ ...styles, list: [null, 4, styles.list[1]] }));
    const read = readStyles();
    writeChosenStyle("mine-7");
    expect(chosenStyle(read)).toBe("mine-7");
    expect(styleKind(read, "plain")).toBe("unknown");
  });

  it.each([
    ["plain", "plain"],
    ["mine-7", "own"],
    ["gone", "unknown"],
    ["toString", "unknown"],
  ])("style kind of %s is %s", (id, kind) => {
    expect(styleKind(styles, id)).toBe(kind);
  });

  it("style kind without a list is unknown", () => {
    expect(styleKind(null, "plain")).toBe("unknown");
  });
});

describe("storage that refuses", () => {
  it("reads the defaults and drops every write silently", () => {
    const refusing = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
      removeItem: () => {
        throw new Error("SecurityError");
      },
    };
    vi.stubGlobal("localStorage", refusing);
    expect(readDictationLanguage()).toBe(lang);
    expect(readDictationMic()).toBeNull();
    expect(readStyles()).toBeNull();
    expect(chosenStyle(styles)).toBe("plain");
    expect(() => {
      writeDictationLanguage("de");
      writeDictationMic("USB Mic");
      writeDictationMic(null);
      writeStyles(styles);
      writeStyles(null);
      writeChosenStyle("mine-7");
    }).not.toThrow();
  });
});
