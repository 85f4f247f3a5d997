// The search over all meetings against the fake account server over real HTTP: local title
// rows first, the server's answer in their place, late answers dropped after retyping or a
// scope change, a failure under the local rows, the org scope in the query, meetings deleted
// on this device left out, and the usage events. The debounce runs on a fake clock.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { search as searchEndpoint, setCatalogueHook } from "../main/endpoints";
import { meetingSearch, meetingWhen, type MeetingItem, type MeetingSearch, type SearchScope } from "../main/search/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer, type Reply } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";
import { loadStemmers } from "../main/search/stem";

// A search waits for the stemmers' chunk, which opening it starts to load; here it is there first.
await loadStemmers();

const server = new FakeAccountServer();
let answer: Reply;
let clock: FakeTimers;
let events: [string, Record<string, unknown>][];
let failures: [string, Record<string, unknown>][];
let picks: [string, string][];
let closed: number;
let scope: SearchScope;
let deleted: Set<string>;
let head: HTMLElement;
let body: HTMLElement;
let search: MeetingSearch;
let answered: number;

const ITEMS: MeetingItem[] = [
  { id: "m1", title: "Budget review", startedAt: "2026-03-02T09:00:00Z", durationSec: 1800 },
  { id: "m2", title: "Weekly planning", startedAt: "2026-03-03T09:00:00Z", durationSec: 600 },
  { id: "m3", title: "Budgets for spring", startedAt: "2026-03-04T09:00:00Z", durationSec: 2400 },
];

const result = (id: string, title: string | null, hits: { field: string; text: string }[] = []) => ({
  id, title, startedAt: "2026-03-01T10:00:00Z", durationSec: 300, hits,
});

beforeAll(async () => {
  await server.start();
  server.route("GET /v1/search", () => answer);
});

afterAll(async () => {
  await server.stop();
});

beforeEach(() => {
  server.requests.splice(0);
  server.release();
  localStorage.clear();
  answer = { json: { results: [], broadened: false } };
  clock = new FakeTimers();
  events = [];
  failures = [];
  picks = [];
  closed = 0;
  scope = "mine";
  deleted = new Set();
  answered = 0;
  const store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  store.adoptSession({ token: "vesk_tok_search_0123456789abcdef", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, lang: () => "en", storage: () => localStorage, sleep: async () => {} });
  setCatalogueHook("deletedHere", (id) => deleted.has(id));
  document.body.innerHTML = '<header id="head"><h1>Meetings</h1><button class="icon-btn">+</button></header><div id="list"></div>';
  head = document.getElementById("head")!;
  body = document.getElementById("list")!;
  search = meetingSearch(
    {
      head,
      body,
      items: () => ITEMS,
      scope: () => scope,
      onOpen: () => {},
      onClose: () => closed++,
      onPick: (id, q) => picks.push([id, q]),
    },
    {
      // The catalogue's own call, counted as each answer (or failure) reaches the page.
      search: (q, s) => {
        const sent = searchEndpoint(q, 12, s === "org" ? "org" : null);
        void sent.then(() => answered++, () => answered++);
        return sent;
      },
      track: (event, properties) => events.push([event, properties]),
      reportFailure: (kind, _error, properties) => failures.push([kind, properties]),
      now: clock.now,
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
    },
  );
});

const input = () => head.querySelector<HTMLInputElement>("input.search-in")!;

/** Types the whole text and lets the debounce pass. */
function type(text: string): void {
  input().value = text;
  input().dispatchEvent(new Event("input"));
  clock.advance(250);
}

const rows = () => [...body.querySelectorAll<HTMLButtonElement>("button.row")].map((r) => r.querySelector(".row-title")!.textContent);
const busy = () => head.querySelector(".search")!.classList.contains("busy");
const searches = () => server.calls("GET /v1/search");
const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

/** Waits until `n` answers reached the page, and the page took the last of them. */
async function settled(n = 1): Promise<void> {
  await until(() => answered >= n);
  await Promise.resolve();
}

describe("meetingSearch", () => {
  it("opens over the hidden header with the prompt; punctuation alone shows the prompt and sends nothing", () => {
    search.open();
    expect([...head.children].filter((c) => !(c as HTMLElement).hidden).map((c) => c.className)).toEqual(["search"]);
    expect(document.activeElement).toBe(input());
    expect(input().placeholder).toBe("Search meetings…");
    expect(body.textContent).toBe("What are you looking for?Searches titles, notes, transcripts and summaries.");
    expect(named("search_opened")).toEqual([{ scope: "global" }]);

    type("?!");
    expect(body.querySelector(".search-state-title")?.textContent).toBe("What are you looking for?");
    expect(busy()).toBe(false);
    expect(searches()).toHaveLength(0);
  });

  it("shows the local title rows at once, busy, then the server's rows with snippets and the broadened note", async () => {
    answer = {
      json: {
        broadened: true,
        results: [
          result("s1", "Spring budget", [
            { field: "summary", text: "the \u0002budget\u0003 was agreed" },
            { field: "transcript", text: "our \u0002budgets\u0003" },
            { field: "notes", text: "a third snippet" },
          ]),
          result("s2", null),
        ],
      },
    };
    search.open();
    type("  budget <b>  ");
    expect(rows()).toEqual(["Budget review", "Budgets for spring"]);
    expect([...body.querySelectorAll("mark.hit")].map((m) => m.textContent)).toEqual(["Budget", "Budgets"]);
    expect(busy()).toBe(true);
    await settled();

    expect(searches()[0]!.queryPairs).toEqual([["q", "budget <b>"], ["limit", "12"]]);
    expect(body.querySelector(".search-note")?.textContent).toBe("No meeting has every word. These have one of them.");
    expect(rows()).toEqual(["Spring budget", "Untitled"]);
    const snippets = [...body.querySelectorAll(".row-snippet")];
    expect(snippets.map((s) => s.textContent)).toEqual(["Summary the budget was agreed", "Transcript our budgets"]);
    expect(snippets[0]!.querySelector("mark.hit")?.textContent).toBe("budget");
    // Built from text and marks only: the typed markup stays text.
    expect(body.querySelector("b")).toBeNull();
    expect(named("search_performed")).toEqual([
      { scope: "global", words: 2, chars: "budget <b>".length, results: 2, broadened: true, ms: 0 },
    ]);
  });

  it("says nothing was found when the server has no results", async () => {
    search.open();
    type("planning");
    expect(rows()).toEqual(["Weekly planning"]);
    await settled();
    expect(body.querySelector(".search-state-title")?.textContent).toBe("Nothing found");
    expect(body.querySelector(".search-state-hint")?.textContent).toBe("Try a different word, or fewer of them.");
  });

  it("drops a late answer after retyping", async () => {
    answer = { json: { results: [result("old", "Old answer")] } };
    server.fault("GET /v1/search", { hang: true });
    search.open();
    type("old");
    await until(() => searches().length === 1);
    answer = { json: { results: [result("new", "New answer")] } };
    type("new");
    await settled();
    expect(rows()).toEqual(["New answer"]);
    answer = { json: { results: [result("old", "Old answer")] } };
    server.release();
    await settled(2);
    expect(rows()).toEqual(["New answer"]);
    expect(named("search_performed")).toHaveLength(1);
  });

  it("drops an answer that arrives after the scope changed, and asks with scope=org only for the org", async () => {
    server.fault("GET /v1/search", { hang: true });
    answer = { json: { results: [result("s1", "From my meetings")] } };
    search.open();
    type("budget");
    await until(() => searches().length === 1);
    scope = "org";
    server.release();
    await settled();
    expect(rows()).toEqual(["Budget review", "Budgets for spring"]);
    expect(named("search_performed")).toHaveLength(0);

    type("budgets");
    await settled(2);
    expect(searches().map((r) => r.queryPairs)).toEqual([
      [["q", "budget"], ["limit", "12"]],
      [["q", "budgets"], ["limit", "12"], ["scope", "org"]],
    ]);
    expect(rows()).toEqual(["From my meetings"]);
  });

  it("keeps the local rows on a failure, with the error box under them and one report", async () => {
    server.fault("GET /v1/search", { status: 400, json: { error: "bad query", code: "bad_request" } });
    search.open();
    type("budget");
    await settled();
    expect(rows()).toEqual(["Budget review", "Budgets for spring"]);
    expect(body.lastElementChild?.className).toBe("error-box");
    expect(body.lastElementChild?.textContent).toBe("The search did not go through. Above is what is on this device.");
    expect(failures).toEqual([["search", { scope: "mine", words: 1, chars: 6 }]]);
    expect(named("search_performed")).toHaveLength(0);
  });

  it("leaves out results of meetings deleted on this device", async () => {
    deleted.add("gone");
    answer = { json: { results: [result("gone", "Deleted here"), result("kept", "Still here")] } };
    search.open();
    type("here");
    await settled();
    expect(rows()).toEqual(["Still here"]);
    expect(named("search_performed")[0]).toMatchObject({ results: 1 });
  });

  it("picking a row sends the result event and the trimmed query; closing after it sends no abandonment", async () => {
    search.open();
    type(" budget ");
    body.querySelector<HTMLButtonElement>("button.row")!.click();
    expect(picks).toEqual([["m1", "budget"]]);
    expect(named("search_result_opened")).toEqual([{ chars: 8 }]);
    search.close();
    expect(named("search_abandoned")).toEqual([]);
    expect(closed).toBe(1);
    await settled();
  });

  it("closing without a pick sends the abandonment, shows the header again and drops the answer on its way", async () => {
    server.fault("GET /v1/search", { hang: true });
    answer = { json: { results: [result("s1", "Late")] } };
    head.querySelector("button")!.hidden = true;
    search.open();
    type("budget ");
    await until(() => searches().length === 1);
    input().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(named("search_abandoned")).toEqual([{ scope: "global", chars: 6 }]);
    expect(search.isActive()).toBe(false);
    expect(head.querySelector(".search")).toBeNull();
    expect([...head.children].map((c) => (c as HTMLElement).hidden)).toEqual([false, true]);
    body.replaceChildren();
    server.release();
    await settled();
    expect(body.childNodes).toHaveLength(0);
    expect(closed).toBe(1);
  });
});

async function until(done: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(done()).toBe(true);
}

describe("meetingWhen", () => {
  it.each([
    ["this year: day and month, then minutes", "2026-03-02T12:00:00", 1800, "2 Mar · 30 min"],
    ["another year carries the year", "2025-11-20T12:00:00", 90, "20 Nov 2025 · 2 min"],
    ["under half a minute still reads 1 min", "2026-03-02T12:00:00", 20, "2 Mar · 1 min"],
    ["no length: the date alone", "2026-03-02T12:00:00", 0, "2 Mar"],
    ["an unreadable start: the length alone", "soon", 600, "10 min"],
  ])("%s", (_name, startedAt, durationSec, shown) => {
    expect(meetingWhen(startedAt, durationSec, new Date("2026-06-01T12:00:00"))).toBe(shown);
  });
});
