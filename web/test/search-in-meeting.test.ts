// The search inside one meeting in a DOM: hits numbered across summary, transcript and notes,
// stepping with wrap-around, a hit in a tab not drawn (goToTab, then the scroll once refreshed),
// the pending seek kept while the player cannot move, and close and stop.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { inMeetingSearch, type DrawnTab, type InMeetingSearch, type MeetingTab, type TabCounts } from "../main/search/index";
import { loadStemmers } from "../main/search/stem";

// A search waits for the stemmers' chunk, which opening it starts to load; here it is there first.
await loadStemmers();

let roots: Record<MeetingTab, HTMLElement>;
let raw: Record<MeetingTab, string>;
let drawn: MeetingTab[];
let counts: TabCounts[];
let wentTo: MeetingTab[];
let seeks: number[];
let seekAnswer: boolean;
let scrolled: Element[];
let events: [string, Record<string, unknown>][];
let search: InMeetingSearch;

function html(markup: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = markup;
  document.body.append(root);
  return root;
}

beforeEach(() => {
  document.body.replaceChildren();
  roots = {
    summary: html("<p>The budget is set. Budgets grow.</p>"),
    text: html(
      '<ul><li data-at="12.5"><span data-chrome>Speaker 1</span> a budget talk</li><li data-at="40">nothing</li><li data-at="61">more budget</li></ul>',
    ),
    notes: html("<p>budget notes</p>"),
  };
  // The transcript's raw text holds one hit more than its drawn form shows.
  raw = { summary: "The budget is set. Budgets grow.", text: "a budget talk. budget. more budget", notes: "budget notes" };
  drawn = ["summary", "text", "notes"];
  counts = [];
  wentTo = [];
  seeks = [];
  seekAnswer = true;
  scrolled = [];
  events = [];
  Element.prototype.scrollIntoView = function (this: Element) {
    scrolled.push(this);
  };
  search = inMeetingSearch(
    {
      drawn: () => drawn.map((tab): DrawnTab => ({ tab, root: roots[tab] })),
      textOf: (tab) => raw[tab],
      goToTab: (tab) => wentTo.push(tab),
      seek: (seconds) => {
        seeks.push(seconds);
        return seekAnswer;
      },
      onCounts: (c) => counts.push(c),
    },
    { track: (event, properties) => events.push([event, properties]) },
  );
  document.body.append(search.node);
});

afterEach(() => {
  delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
});

const on = () => [...document.querySelectorAll("mark.hit.on")];
const counter = () => search.node.querySelector(".hit-count")!.textContent;
const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const stepButton = (i: number) => search.node.querySelectorAll<HTMLButtonElement>(".hit-step")[i]!.click();
const back = () => stepButton(0);
const forward = () => stepButton(1);

describe("inMeetingSearch", () => {
  it("numbers hits across the tabs, takes the drawn count where it differs, and steps with wrap-around", () => {
    search.open("budget");
    expect(search.node.querySelector<HTMLInputElement>("input.search-in")!.placeholder).toBe("Search this meeting…");
    expect(counts[0]).toEqual({ summary: 2, text: 3, notes: 1 });
    expect(search.counts()).toEqual({ summary: 2, text: 2, notes: 1 });
    expect(counts.at(-1)).toEqual({ summary: 2, text: 2, notes: 1 });
    expect(roots.text.querySelector("[data-chrome] mark")).toBeNull();
    expect(named("search_opened")).toEqual([{ scope: "meeting" }]);
    expect(named("search_performed")).toEqual([{ scope: "meeting", words: 1, chars: 6, results: 5, broadened: false }]);

    // The search lands on the first hit; stepping back from it goes to the last.
    expect(on().map((m) => m.textContent)).toEqual(["budget"]);
    expect(roots.summary.contains(on()[0]!)).toBe(true);
    expect(counter()).toBe("1/5");
    back();
    expect(counter()).toBe("5/5");
    expect(roots.notes.contains(on()[0]!)).toBe(true);
    forward();
    expect(counter()).toBe("1/5");
    for (let i = 0; i < 4; i++) forward();
    expect(counter()).toBe("5/5");
    forward();
    expect(counter()).toBe("1/5");
    expect(on()).toHaveLength(1);
    expect(named("search_hit_stepped")).toEqual([{ scope: "meeting" }]);
  });

  it("a hit in a tab not drawn asks for the tab, then scrolls to it once refreshed; a seek refused stays pending", () => {
    drawn = ["summary"];
    raw.summary = "no hits here";
    roots.summary.innerHTML = "<p>no hits here</p>";
    seekAnswer = false;
    search.open("budget");
    expect(wentTo).toEqual(["text"]);
    expect(scrolled).toEqual([]);

    drawn = ["text"];
    search.refresh();
    const first = roots.text.querySelector("mark.hit")!;
    expect(scrolled).toEqual([first]);
    expect(first.classList.contains("on")).toBe(true);
    expect(seeks).toEqual([12.5]);

    // The player could not move yet: the next refresh scrolls no more but seeks again.
    seekAnswer = true;
    search.refresh();
    expect(scrolled).toHaveLength(1);
    expect(seeks).toEqual([12.5, 12.5]);
    expect(named("search_hit_seeked")).toEqual([{ tab: "text" }]);
    search.refresh();
    expect(seeks).toHaveLength(2);

    // Another control moved the player: the pending seek of the next hit is given up.
    seekAnswer = false;
    forward();
    expect(seeks).toEqual([12.5, 12.5, 61]);
    search.overruled();
    search.refresh();
    expect(seeks).toHaveLength(3);
    expect(named("search_hit_seeked")).toHaveLength(1);
  });

  it("a hit without a time clears its seek and asks nothing of the player", () => {
    search.open("notes");
    expect(search.counts()).toEqual({ summary: 0, text: 0, notes: 1 });
    expect(seeks).toEqual([]);
    search.refresh();
    expect(seeks).toEqual([]);
  });

  it("text without terms shows 0 and no marks; close restores the text and tells zero counts; stop leaves the page", () => {
    const before = roots.summary.innerHTML;
    search.open("?!");
    expect(counter()).toBe("0");
    expect(document.querySelectorAll("mark.hit")).toHaveLength(0);
    expect(named("search_performed")).toEqual([]);

    const input = search.node.querySelector<HTMLInputElement>("input.search-in")!;
    input.value = "budget";
    input.dispatchEvent(new Event("input"));
    expect(document.querySelectorAll("mark.hit")).toHaveLength(5);
    search.close();
    expect(search.isActive()).toBe(false);
    expect(search.node.querySelector(".search")).toBeNull();
    expect(document.querySelectorAll("mark.hit")).toHaveLength(0);
    expect(roots.summary.innerHTML).toBe(before);
    expect(roots.summary.firstElementChild!.childNodes).toHaveLength(1);
    expect(counts.at(-1)).toEqual({ summary: 0, text: 0, notes: 0 });

    search.open("budget");
    search.stop();
    expect(document.querySelectorAll("mark.hit")).toHaveLength(5);
    expect(search.counts()).toEqual({ summary: 0, text: 0, notes: 0 });
  });
});
