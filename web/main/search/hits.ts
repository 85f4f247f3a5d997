// Hit marks in the page: highlighting matches in drawn text, clearing them again, the recording
// time a hit belongs to, and the server's marked snippets and highlighted titles. Everything is
// built from text nodes and mark elements, never from markup.

import { el } from "../../trigger-key/dom";
import { matchRanges, type Range } from "./text";

const SNIPPET_START = "\u0002";
const SNIPPET_END = "\u0003";

function hitMark(text: string): HTMLElement {
  return el("mark", "hit", text);
}

/** The text with each range in a hit mark, as a fragment of text nodes and marks. */
function marked(text: string, ranges: readonly Range[]): { fragment: DocumentFragment; marks: HTMLElement[] } {
  const fragment = document.createDocumentFragment();
  const marks: HTMLElement[] = [];
  let at = 0;
  for (const [start, end] of ranges) {
    if (start > at) fragment.append(document.createTextNode(text.slice(at, start)));
    const mark = hitMark(text.slice(start, end));
    marks.push(mark);
    fragment.append(mark);
    at = end;
  }
  if (at < text.length) fragment.append(document.createTextNode(text.slice(at)));
  return { fragment, marks };
}

/** Text nodes under the root, in document order, leaving out page furniture marked `data-chrome`. */
function searchableText(root: Element): Text[] {
  if (root.closest("[data-chrome]")) return [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (node.nodeType === Node.ELEMENT_NODE) {
        return (node as Element).hasAttribute("data-chrome") ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

/** Wraps every match under the root in a hit mark; the new marks come back in document order. */
export function highlightHits(root: Element, terms: readonly string[]): HTMLElement[] {
  if (terms.length === 0) return [];
  const marks: HTMLElement[] = [];
  for (const node of searchableText(root)) {
    const text = node.data;
    const ranges = matchRanges(text, terms);
    if (ranges.length === 0) continue;
    const built = marked(text, ranges);
    marks.push(...built.marks);
    node.replaceWith(built.fragment);
  }
  return marks;
}

/** Puts the text of every hit mark under the root back, joined with the text around it. */
export function clearHits(root: Element): void {
  for (const mark of [...root.querySelectorAll("mark.hit")]) {
    const text = document.createTextNode(mark.textContent ?? "");
    mark.replaceWith(text);
    const before = text.previousSibling;
    if (before && before.nodeType === Node.TEXT_NODE) {
      text.data = (before as Text).data + text.data;
      before.remove();
    }
    const after = text.nextSibling;
    if (after && after.nodeType === Node.TEXT_NODE) {
      text.data += (after as Text).data;
      after.remove();
    }
  }
}

function secondsAt(element: Element): number | null {
  const value = element.getAttribute("data-at");
  if (value === null || value.trim() === "") return null;
  const seconds = Number(value);
  return Number.isFinite(seconds) && seconds >= 0 ? seconds : null;
}

/**
 * The recording time (seconds) a hit belongs to: the nearest readable `data-at` on the element
 * or an ancestor; failing that, the first one inside the nearest enclosing paragraph, list item
 * or block; else null.
 */
export function hitTime(element: Element): number | null {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const seconds = secondsAt(node);
    if (seconds !== null) return seconds;
  }
  const block = element.closest("li, p, div");
  if (!block) return null;
  for (const carrier of block.querySelectorAll("[data-at]")) {
    const seconds = secondsAt(carrier);
    if (seconds !== null) return seconds;
  }
  return null;
}

/** A server snippet for display: hits run from U+0002 to U+0003, the rest is plain text. */
export function markedSnippet(snippet: string): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const plain = (text: string): void => {
    if (text !== "") fragment.append(document.createTextNode(text));
  };
  const [first = "", ...pieces] = snippet.split(SNIPPET_START);
  plain(first);
  for (const piece of pieces) {
    const end = piece.indexOf(SNIPPET_END);
    if (end === -1) {
      plain(piece);
      continue;
    }
    if (end > 0) fragment.append(hitMark(piece.slice(0, end)));
    plain(piece.slice(end + 1));
  }
  return fragment;
}

/** A title with each match in a hit mark. */
export function highlightTitle(text: string, terms: readonly string[]): DocumentFragment {
  return marked(text, matchRanges(text, terms)).fragment;
}
