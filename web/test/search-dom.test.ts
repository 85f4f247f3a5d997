// Hit marks and the search field in a DOM: highlighting and clearing, the time of a hit,
// snippets and titles, the field's layout, debounce, keys, counter and busy state.
// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  clearHits,
  highlightHits,
  highlightTitle,
  hitTime,
  markedSnippet,
  searchButton,
  searchField,
} from "../main/search/index";

function html(markup: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = markup;
  return root;
}

function countNodes(root: Node): number {
  let n = 0;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ALL);
  while (walker.nextNode()) n++;
  return n;
}

/** The parts of a fragment: plain text as itself, a hit as [text]. */
function parts(node: Node): string[] {
  return [...node.childNodes].map((child) =>
    child.nodeType === Node.TEXT_NODE ? (child as Text).data : `[${child.textContent}]`,
  );
}

describe("highlightHits and clearHits", () => {
  it("marks every match in document order and leaves data-chrome subtrees alone", () => {
    const root = html(
      '<p>Budget talks: <b>budgets</b> agreed</p><div data-chrome><button>Budget</button><span>budget</span></div><p>the budget</p>',
    );
    const marks = highlightHits(root, ["budget"]);
    expect(marks.map((m) => m.textContent)).toEqual(["Budget", "budgets", "budget"]);
    expect(marks.every((m) => m.tagName === "MARK" && m.className === "hit")).toBe(true);
    expect(root.querySelector("[data-chrome]")!.querySelectorAll("mark")).toHaveLength(0);
    // Document order: each mark follows the one before it.
    for (let i = 1; i < marks.length; i++) {
      expect(marks[i - 1]!.compareDocumentPosition(marks[i]!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    expect(root.firstElementChild!.innerHTML).toBe(
      '<mark class="hit">Budget</mark> talks: <b><mark class="hit">budgets</mark></b> agreed',
    );
  });

  it("a root inside page furniture gives no marks", () => {
    const chrome = html('<div data-chrome><p id="in">budget</p></div>');
    expect(highlightHits(chrome.querySelector("#in")!, ["budget"])).toEqual([]);
  });

  it("clearHits restores the text and the node count", () => {
    const root = html("<p>a budget, the budgets and <i>budget</i> again</p><ul><li>no hit</li></ul>");
    const before = { text: root.textContent, nodes: countNodes(root), markup: root.innerHTML };
    const marks = highlightHits(root, ["budget", "again"]);
    expect(marks).toHaveLength(4);
    expect(countNodes(root)).toBeGreaterThan(before.nodes);
    clearHits(root);
    expect(root.querySelectorAll("mark")).toHaveLength(0);
    expect(root.textContent).toBe(before.text);
    expect(countNodes(root)).toBe(before.nodes);
    expect(root.innerHTML).toBe(before.markup);
  });

  it("no terms mark nothing, and markup in the text stays text", () => {
    const root = html("<p>&lt;b&gt;budget&lt;/b&gt;</p>");
    expect(highlightHits(root, [])).toEqual([]);
    const [mark] = highlightHits(root, ["b"]);
    expect(mark!.textContent).toBe("b");
    expect(root.querySelectorAll("b")).toHaveLength(0);
  });
});

describe("hitTime", () => {
  const root = html(
    '<p data-at="12.5"><span><mark id="a">x</mark></span></p>' +
      '<li><span data-at="oops">y</span><span data-at="30">z</span> <mark id="b">w</mark></li>' +
      '<div><mark id="c">v</mark></div>' +
      '<p data-at="40"><span data-at="41"><mark id="e">t</mark></span></p>',
  );
  it("is null without an enclosing paragraph, item or block", () => {
    const section = document.createElement("section");
    section.innerHTML = '<span data-at="5"></span><mark>u</mark>';
    expect(hitTime(section.querySelector("mark")!)).toBe(null);
  });

  it.each([
    ["a", 12.5], // on an ancestor
    ["b", 30], // the first readable one in the enclosing list item
    ["c", null], // a block without any
    ["e", 41], // the nearest wins
  ])("#%s → %s", (id, seconds) => {
    expect(hitTime(root.querySelector(`#${id}`)!)).toBe(seconds);
  });
});

describe("markedSnippet and highlightTitle", () => {
  it.each([
    ["plain only", ["plain only"]],
    ["before \u0002hit\u0003 after", ["before ", "[hit]", " after"]],
    ["\u0002one\u0003 and \u0002two\u0003", ["[one]", " and ", "[two]"]],
    ["open \u0002without end", ["open ", "without end"]],
    ["<b>not markup</b> \u0002<i>\u0003", ["<b>not markup</b> ", "[<i>]"]],
    ["", []],
  ])("%j", (snippet, expected) => {
    const fragment = markedSnippet(snippet);
    expect(parts(fragment)).toEqual(expected);
    expect(fragment.querySelectorAll("b, i")).toHaveLength(0);
  });

  it("highlights the title's matches", () => {
    expect(parts(highlightTitle("Weekly budget review", ["budg", "rev"]))).toEqual([
      "Weekly ",
      "[budget]",
      " ",
      "[review]",
    ]);
    expect(parts(highlightTitle("No match here", ["zz"]))).toEqual(["No match here"]);
  });
});

describe("searchField", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  function type(input: HTMLInputElement, value: string): void {
    input.value = value;
    input.dispatchEvent(new Event("input"));
  }

  function key(input: HTMLInputElement, name: string, shiftKey = false): KeyboardEvent {
    const event = new KeyboardEvent("keydown", { key: name, shiftKey, cancelable: true });
    input.dispatchEvent(event);
    return event;
  }

  it("lays out the glass, the input and the cancel button; stepping adds the hit group", () => {
    const plain = searchField({ placeholder: "Search meetings…", onInput: () => {}, onClose: () => {} });
    expect(plain.node.className).toBe("search");
    expect([...plain.node.children].map((c) => c.getAttribute("class"))).toEqual([
      expect.stringContaining("search-glass"),
      "search-in",
      "search-close",
    ]);
    const glass = plain.node.querySelector("svg")!;
    expect(glass.getAttribute("width")).toBe("18");
    const input = plain.input;
    expect(input.type).toBe("search");
    expect(input.placeholder).toBe("Search meetings…");
    expect(input.getAttribute("autocomplete")).toBe("off");
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(input.getAttribute("autocapitalize")).toBe("off");
    expect(input.getAttribute("autocorrect")).toBe("off");
    expect(input.getAttribute("enterkeyhint")).toBe("search");
    expect(plain.node.querySelector(".search-close")!.textContent).toBe("Cancel");

    const stepping = searchField({ placeholder: "", onInput: () => {}, onClose: () => {}, onStep: () => {} });
    expect(stepping.input.getAttribute("enterkeyhint")).toBe("next");
    const nav = stepping.node.querySelector(".hit-nav")!;
    expect(nav.firstElementChild!.className).toBe("hit-count");
    expect([...nav.querySelectorAll(".hit-step")].map((b) => [b.textContent, b.getAttribute("aria-label")])).toEqual([
      ["‹", "Previous match"],
      ["›", "Next match"],
    ]);
  });

  it("calls onInput with the whole text at once without a delay", () => {
    const seen: string[] = [];
    const field = searchField({ placeholder: "", onInput: (text) => seen.push(text), onClose: () => {} });
    type(field.input, "a");
    type(field.input, "ab ");
    expect(seen).toEqual(["a", "ab "]);
  });

  it("debounces: each change restarts the timer; a close drops the pending call", () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    let closed = 0;
    const field = searchField({
      placeholder: "",
      debounceMs: 250,
      onInput: (text) => seen.push(text),
      onClose: () => closed++,
    });
    type(field.input, "bu");
    vi.advanceTimersByTime(200);
    type(field.input, "budget");
    vi.advanceTimersByTime(249);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["budget"]);

    type(field.input, "budgets");
    key(field.input, "Escape");
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(["budget"]);
    expect(closed).toBe(1);
    (field.node.querySelector(".search-close") as HTMLButtonElement).click();
    expect(closed).toBe(2);
  });

  it("steps with Enter, Shift+Enter and the two buttons", () => {
    const steps: number[] = [];
    const field = searchField({ placeholder: "", onInput: () => {}, onClose: () => {}, onStep: (d) => steps.push(d) });
    expect(key(field.input, "Enter").defaultPrevented).toBe(true);
    key(field.input, "Enter", true);
    const [back, forward] = field.node.querySelectorAll<HTMLButtonElement>(".hit-step");
    back!.click();
    forward!.click();
    expect(steps).toEqual([1, -1, -1, 1]);

    const plain = searchField({ placeholder: "", onInput: () => {}, onClose: () => {} });
    expect(key(plain.input, "Enter").defaultPrevented).toBe(false);
  });

  it("counts hits and shows busy", () => {
    const field = searchField({ placeholder: "", onInput: () => {}, onClose: () => {}, onStep: () => {} });
    const count = field.node.querySelector(".hit-count")!;
    field.setCount(2, 12);
    expect(count.textContent).toBe("3/12");
    field.setCount(0, 0);
    expect(count.textContent).toBe("");
    field.input.value = "  ";
    field.setCount(0, 0);
    expect(count.textContent).toBe("");
    field.input.value = "zz";
    field.setCount(0, 0);
    expect(count.textContent).toBe("0");
    field.busy(true);
    expect(field.node.classList.contains("busy")).toBe(true);
    field.busy(false);
    expect(field.node.classList.contains("busy")).toBe(false);
  });

  it("focus puts the caret in the input", () => {
    const field = searchField({ placeholder: "", onInput: () => {}, onClose: () => {} });
    document.body.append(field.node);
    field.focus();
    expect(document.activeElement).toBe(field.input);
    field.node.remove();
  });
});

describe("searchButton", () => {
  it("is an icon button with the 20 px magnifier and the search label", () => {
    let pressed = 0;
    const button = searchButton(() => pressed++);
    expect(button.className).toBe("icon-btn search-btn");
    expect(button.type).toBe("button");
    expect(button.getAttribute("aria-label")).toBe("Search");
    expect(button.querySelector("svg")!.getAttribute("width")).toBe("20");
    button.click();
    expect(pressed).toBe(1);
  });
});
