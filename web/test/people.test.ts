// The people screens over jsdom, the account-server client speaking real HTTP to the fake
// account server: the name comparison and search order, the list's states, a person gone
// (404), renames that meet a namesake before or after they are sent (409), the merge sheet,
// and the notes for next time with their undo. The notes' undo runs on a fake clock.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { closeSheet } from "../main/kit/index";
import { configurePeople, matchingPeople, peopleScreen, personScreen, UNDO_MS } from "../main/people/index";
import { configureTeamPieces } from "../main/team/around";
import { normaliseName, resetRoster, roster, rosterList, type Person } from "../main/team/people";
import { FakeAccountServer } from "./harness/account-server";
import { settle } from "./harness/in-page";
import type { PeopleModel, PersonRecord } from "./harness/people-model";
import { signedInClient } from "./fixtures/signed-in";
import { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let people: PeopleModel;
let owner: string;
let clock: FakeTimers;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, Record<string, unknown> | undefined][];
let moves: string[];
let stops: (() => void)[];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const reported = (kind: string) => reports.filter(([k]) => k === kind).map(([, p]) => p);
const text = (selector: string, root: ParentNode = document) => root.querySelector(selector)?.textContent ?? null;
const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

const nav = {
  toPerson: (id: string) => void moves.push(`person ${id}`),
  toProfile: (o?: unknown) => void moves.push(`profile ${JSON.stringify(o)}`),
  toDetail: (id: string, o?: unknown) => void moves.push(`meeting ${id} ${JSON.stringify(o)}`),
  toPeople: () => void moves.push("people"),
  toList: () => void moves.push("list"),
  toAssistant: () => {},
  toAsk: () => {},
};

beforeEach(async () => {
  server = new FakeAccountServer().peopleRoutes();
  await server.start();
  const { account, store } = signedInClient(server);
  owner = account.id;
  people = server.people;
  events = [];
  reports = [];
  moves = [];
  stops = [];
  clock = new FakeTimers();
  people.now = () => clock.now();
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const report = (kind: string, error: unknown, properties?: Record<string, unknown>) => {
    reports.push([kind, properties]);
    return error instanceof Error ? error.message : String(error);
  };
  configureTeamPieces({ session: store, track, reportFailure: report });
  configurePeople({ track, reportFailure: report, timers: clock, openExternal: async () => {}, currentUser: () => ({ name: "Me", email: "me@vesk.local" }) });
  resetRoster();
});

afterEach(async () => {
  for (const stop of stops) stop();
  closeSheet();
  document.body.replaceChildren();
  await server.stop();
});

function add(name: string, meetings = 1, fields: Partial<PersonRecord> = {}): PersonRecord {
  const list = Array.from({ length: meetings }, (_, i) => ({ id: `${name}-m${i}`.replace(/\s+/g, "_"), title: `With ${name} ${i}`, startedAt: `2026-02-0${i + 1}T10:00:00Z`, durationSec: 1800 }));
  return people.addPerson(owner, { name, meetings: list, ...fields });
}

function showList() {
  const screen = peopleScreen(nav);
  stops.push(() => screen.stop());
  document.body.append(screen.node);
  return screen;
}

function showPerson(id: string) {
  const screen = personScreen({ id, nav });
  stops.push(() => screen.stop());
  document.body.append(screen.node);
  return screen;
}

const rowNames = () => all(".people-list .person-name").map((n) => n.textContent);
const typeSearch = (value: string) => {
  const input = document.querySelector<HTMLInputElement>(".search-in")!;
  input.value = value;
  input.dispatchEvent(new Event("input"));
};
const sheetText = () => [...document.querySelectorAll(".sheet")].at(-1)?.textContent ?? "";
const confirmSheet = () => [...document.querySelectorAll<HTMLButtonElement>(".sheet-btns button:not(.cancel)")].at(-1)!.click();

describe("names and the search order", () => {
  const roster = (...names: string[]): Person[] =>
    names.map((name, i) => ({ id: `p${i}`, name, meetings: 0, last_at: null, relationship: "", email: "" }));

  it.each([
    { what: "blanks and case", a: "  anna   MARIA ", b: "Anna Maria", same: true },
    { what: "composed and decomposed accents", a: "Ángel", b: "A\u0301ngel", same: true },
    { what: "a 61st character", a: `${"x".repeat(60)}A`, b: `${"x".repeat(60)}B`, same: true },
    { what: "a 60th character", a: `${"x".repeat(59)}A`, b: `${"x".repeat(59)}B`, same: false },
  ])("names differing by $what are one person's: $same", ({ a, b, same }) => {
    expect(normaliseName(a) === normaliseName(b)).toBe(same);
  });

  it("whole names starting with the query come first, then later words, each in roster order, none capped", () => {
    const list = roster("Anna Maria", "Maria Lopez", "Tom", "mario", "Lisa Marie", ...Array.from({ length: 9 }, (_, i) => `Mats ${i}`));
    expect(matchingPeople(list, "ma").map((p) => p.name)).toEqual(["Maria Lopez", "mario", ...Array.from({ length: 9 }, (_, i) => `Mats ${i}`), "Anna Maria", "Lisa Marie"]);
    expect(matchingPeople(list, "  ").length).toBe(list.length);
  });
});

describe("the people list", () => {
  it("shows the cached roster at once, reads it again, narrows by search and tells how the search went", async () => {
    add("Anna Maria", 2, { relationship: "Client" });
    add("Maria Lopez", 1);
    add("Tom", 0);
    await roster();
    people.addPerson(owner, { name: "Mark", meetings: [] });
    showList();
    expect(rowNames()).toEqual(["Anna Maria", "Maria Lopez", "Tom"]);
    expect(text(".person-facts")).toMatch(/^2 meetings · .+ · Client$/);
    await until(() => named("people_listed").length === 1);
    expect(rowNames()).toEqual(["Anna Maria", "Maria Lopez", "Tom", "Mark"]);
    expect(named("people_listed")[0]).toEqual({ count: 4, with_meetings: 2, meetings_total: 3 });

    document.querySelector<HTMLButtonElement>(".people-search")!.click();
    expect(document.querySelector<HTMLInputElement>(".search-in")?.placeholder).toBe("Find a person…");
    expect(document.querySelector<HTMLElement>(".screen-head h1")!.hidden).toBe(true);
    expect(named("search_opened")).toEqual([{ scope: "people", roster: 4 }]);
    typeSearch("ma");
    expect(rowNames()).toEqual(["Maria Lopez", "Mark", "Anna Maria"]);
    typeSearch("zed");
    expect(text(".empty-box h2")).toBe("Nobody by that name");
    expect(text(".empty-box .hint")).toBe("Try another name.");
    document.querySelector<HTMLButtonElement>(".search-close")!.click();
    expect(named("search_abandoned")).toEqual([{ scope: "people", chars: 3, results: 0 }]);
    expect(rowNames()).toHaveLength(4);

    document.querySelector<HTMLButtonElement>(".people-search")!.click();
    typeSearch("tom");
    document.querySelector<HTMLButtonElement>(".person-row")!.click();
    expect(named("search_result_opened")).toEqual([{ scope: "people", chars: 3 }]);
    expect(moves.at(-1)).toMatch(/^person per_/);
  });

  it("an empty roster that failed shows No connection with Retry; an empty one that loaded says so", async () => {
    server.fault("GET /v1/people", { status: 500, json: { error: "down" } });
    showList();
    expect(text(".people-list .muted")).toBe("Loading people…");
    await until(() => text(".errbox .bad") === "No connection");
    expect(reported("people")).toEqual([{ where: "roster" }]);
    expect(named("people_listed")).toEqual([]);
    const retry = document.querySelector<HTMLButtonElement>(".errbox .btn")!;
    expect(retry.textContent).toBe("Retry");
    retry.click();
    expect(retry.disabled).toBe(true);
    expect(named("people_retried")).toEqual([{ reason: "offline" }]);
    await until(() => text(".empty-box h2") === "No people yet");
    expect(text(".empty-box .hint")).toBe("Name a speaker in a meeting and they appear here.");
  });
});

describe("a person's page", () => {
  it("draws the facts, counts merges by the larger count, and opens a meeting with the person as its origin", async () => {
    const ana = add("Ana", 2, { email: "ana@example.com", role: "CTO", organization: "Acme", dossier: "Runs the platform team.", topics: ["Hiring"] });
    people.people.get(ana.id)!.meetings[0]!.note = "Asked about pricing";
    people.people.get(ana.id)!.meetings[1]!.mentions = ["the roadmap"];
    showPerson(ana.id);
    await until(() => named("person_opened").length === 1);
    expect(text(".person-head h1")).toBe("Ana");
    expect(text(".person-work")).toBe("CTO · Acme");
    expect(text(".person-email")).toBe("ana@example.com");
    expect(all(".person-actions button").map((b) => b.textContent)).toEqual(["Rename", "Merge"]);
    expect(text(".person-notes .person-cap")).toBe("Next time");
    expect(text(".note-hint")).toBe("It will appear in the briefing before your next meeting.");
    expect(named("person_opened")[0]).toEqual({ meetings: 2, with_mentions: 1, mentions: 1, with_notes: 1, has_dossier: true, dossier_n: 0, topics: 1, can_unmerge: false });
    expect(text(".person-meeting-note")).toBe("Asked about pricing");
    all(".person-meeting")[1]!.click();
    expect(moves.at(-1)).toBe(`meeting ${ana.meetings[1]!.id} ${JSON.stringify({ from: { screen: "person", id: ana.id } })}`);

    // The roster read earlier counts one meeting, the detail two: the merge texts say two.
    add("Bea", 1);
    await roster(true);
    rosterList().find((p) => p.id === ana.id)!.meetings = 1;
    const head = document.querySelector<HTMLElement>(".person-head")!;
    document.querySelector<HTMLButtonElement>(".person-rename")!.click();
    const field = head.querySelector<HTMLInputElement>(".person-name-field")!;
    expect(field.maxLength).toBe(60);
    field.value = "bea";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    expect(sheetText()).toContain("2 meetings move to Bea.");
  });

  it("a 404 drops the person from the roster and goes back to the list", async () => {
    const gone = add("Gone", 1);
    await roster();
    people.people.delete(gone.id);
    showPerson(gone.id);
    await until(() => moves.includes("people"));
    expect(named("person_gone")).toHaveLength(1);
    expect(rosterList().map((p) => p.id)).not.toContain(gone.id);
  });

  it("merging a picked entry into the person, then splitting them apart again", async () => {
    const ana = add("Ana", 2);
    const anna = add("Ana L.", 3);
    add("Tom", 1);
    showPerson(ana.id);
    await until(() => named("person_opened").length === 1);
    document.querySelector<HTMLButtonElement>(".person-merge")!.click();
    await until(() => all(".merge-pick .person-name").length === 2);
    expect(all(".merge-pick .person-name").map((n) => n.textContent)).toEqual(["Ana L.", "Tom"]);
    all(".merge-pick .person-row")[0]!.click();
    expect(sheetText()).toContain("Is Ana L. the same person as Ana?");
    expect(sheetText()).toContain("3 meetings move to Ana. Ana L. disappears from the list. Comes back with “Split” within 30 days.");
    confirmSheet();
    await until(() => text(".person-state") === "Merged into one person.");
    expect(server.calls("POST /v1/people/:id/merge").map((r) => [r.path, r.json])).toEqual([[`/v1/people/${anna.id}/merge`, { into: ana.id }]]);
    expect(named("person_merge_confirmed")).toEqual([{ meetings: 3, roster_size: 3, same_prefix: true, redirected: false }]);

    await until(() => document.querySelector(".person-split") !== null);
    clock.advance(5 * 3_600_000);
    document.querySelector<HTMLButtonElement>(".person-split")!.click();
    expect(document.querySelector<HTMLButtonElement>(".person-split")!.disabled).toBe(true);
    await until(() => text(".person-state") === "Ana L. is a separate person again.");
    expect(named("person_unmerge_confirmed")).toEqual([{ age_hours: 5, meetings: 3 }]);
    await until(() => named("person_opened").length === 3 && document.querySelector(".person-split") === null);
    expect(people.people.has(anna.id)).toBe(true);
  });

  it("the merge sheet of the only person says there is nobody else", async () => {
    const only = add("Only", 1);
    showPerson(only.id);
    await until(() => named("person_opened").length === 1);
    document.querySelector<HTMLButtonElement>(".person-merge")!.click();
    await until(() => text(".merge-pick .muted") === "There is nobody else to merge with.");
    expect(sheetText()).toContain("Who is the same person?");
    expect(sheetText()).toContain("Only keeps their name.");
  });
});

describe("renaming", () => {
  async function opened(person: PersonRecord) {
    showPerson(person.id);
    await until(() => named("person_opened").length === 1);
    await roster();
  }
  function rename(to: string): void {
    document.querySelector<HTMLButtonElement>(".person-rename")!.click();
    const field = document.querySelector<HTMLInputElement>(".person-name-field")!;
    field.value = to;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
  }
  const patches = () => server.calls("PATCH /v1/people/:id").map((r) => r.json);

  it("another entry's name in other case with extra blanks asks to merge; confirming renames with the merge", async () => {
    const ana = add("Ana", 3);
    const maria = add("Anna Maria", 2);
    await opened(ana);
    rename("  anna   MARIA ");
    expect(sheetText()).toContain("Is Ana the same person as Anna Maria?");
    expect(sheetText()).toContain("Somebody already has that name. 3 meetings move to Anna Maria. Ana disappears from the list. Comes back with “Split” within 30 days.");
    expect(patches()).toEqual([]);
    confirmSheet();
    await until(() => named("person_renamed").length === 1);
    expect(patches()).toEqual([{ name: "anna   MARIA", merge: maria.id }]);
    expect(named("person_renamed")).toEqual([{ merged: true }]);
    await until(() => text(".person-state") === "Merged into one person.");
    await until(() => server.calls("GET /v1/people/:id").at(-1)?.path === `/v1/people/${maria.id}`);
  });

  it("Escape, an empty name and the same name change nothing", async () => {
    const ana = add("Ana", 1);
    await opened(ana);
    for (const typed of ["   ", "Ana"]) rename(typed);
    document.querySelector<HTMLButtonElement>(".person-rename")!.click();
    document.querySelector<HTMLInputElement>(".person-name-field")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(text(".person-head h1")).toBe("Ana");
    expect(patches()).toEqual([]);
  });

  it("a name taken meanwhile (409 to a plain rename) restores the old name and asks about whoever holds it now", async () => {
    const ana = add("Ana", 1);
    await opened(ana);
    const taker = add("Cleo", 4);
    rename("Cleo");
    expect(text(".person-head h1")).toBe("Cleo");
    await until(() => sheetText().includes("Is Ana the same person as Cleo?"));
    expect(text(".person-head h1")).toBe("Ana");
    expect(sheetText()).toContain("Somebody already has that name.");
    confirmSheet();
    await until(() => patches().length === 2);
    expect(patches()[1]).toEqual({ name: "Cleo", merge: taker.id });
  });

  it("a merge refused because the name moved to somebody else says which row holds it now", async () => {
    const ana = add("Ana", 1);
    const bea = add("Bea", 1);
    await opened(ana);
    rename("bea");
    // Before the confirmation goes out, the chosen entry is renamed and another takes the name.
    people.people.get(bea.id)!.name = "Beatrix";
    const other = add("Bea", 2);
    confirmSheet();
    await until(() => sheetText().includes("Nothing was merged"));
    expect(document.querySelector(".sheet-refused")?.textContent).toMatch(/^Nothing was merged — that name now belongs to somebody else: the row with 2 meetings, .+\.$/);
    expect(sheetText()).toContain("Is Ana the same person as Bea?");
    expect(text(".person-head h1")).toBe("Ana");
    confirmSheet();
    await until(() => patches().length === 2);
    expect(patches()[1]).toEqual({ name: "bea", merge: other.id });
  });

  it("a 409 with nobody holding the name says the name was not saved", async () => {
    const ana = add("Ana", 1);
    await opened(ana);
    server.fault("PATCH /v1/people/:id", { status: 409, json: { error: "conflict" } });
    rename("Dora");
    await until(() => text(".person-state") === "The name was not saved. Try again.");
    expect(reported("people")).toContainEqual({ where: "rename" });
    expect(text(".person-head h1")).toBe("Ana");
  });
});

describe("notes for next time", () => {
  async function opened(person: PersonRecord) {
    showPerson(person.id);
    await until(() => named("person_opened").length === 1);
  }
  const field = () => document.querySelector<HTMLTextAreaElement>(".note-field")!;
  const addButton = () => document.querySelector<HTMLButtonElement>(".note-add")!;
  const write = (value: string) => {
    field().value = value;
    field().dispatchEvent(new Event("input"));
  };
  const submit = () => document.querySelector<HTMLFormElement>(".note-form")!.requestSubmit();
  const noteTexts = () => all(".note-row .note-text").map((n) => n.textContent);
  const posted = () => server.calls("POST /v1/notes").map((r) => r.json);

  it("a blank note cannot be sent; a note goes to the top with its people; without an e-mail the hint says why", async () => {
    const ana = add("Ana", 1);
    const bea = add("Bea", 1);
    people.addNote(owner, "Older note", [ana.id, bea.id], "2026-03-01T09:00:00Z");
    await opened(ana);
    expect(text(".note-hint")).toBe("There is no email address for this person, and a note reaches a meeting only through the address on the invite.");
    await until(() => noteTexts().length === 1);
    expect(text(".note-meta")).toMatch(/ · also for Bea$/);
    write("  \n  ");
    expect(addButton().disabled).toBe(true);
    expect(addButton().classList.contains("ghost")).toBe(true);
    submit();
    write("  ask   about\nthe budget ");
    expect(addButton().disabled).toBe(false);
    submit();
    await until(() => noteTexts().length === 2);
    expect(posted()).toEqual([{ text: "ask about the budget", people: [ana.id] }]);
    expect(noteTexts()).toEqual(["ask about the budget", "Older note"]);
    expect(field().value).toBe("");
    expect(named("person_note_added")).toEqual([{ from: "person", chars: 20, open: 1 }]);
  });

  it("removing shows Undo for 8 seconds; Undo posts the same text for the same people again", async () => {
    const ana = add("Ana", 1, { email: "ana@example.com" });
    const bea = add("Bea", 1);
    people.addNote(owner, "Bring the contract", [ana.id, bea.id], new Date(clock.now() - 2 * 3_600_000).toISOString());
    await opened(ana);
    await until(() => noteTexts().length === 1);
    document.querySelector<HTMLButtonElement>(".note-remove")!.click();
    await until(() => text(".note-undo-text") === "Note removed.");
    expect(noteTexts()).toEqual([]);
    expect(people.notes).toEqual([]);
    expect(named("person_note_removed")).toEqual([{ from: "person", age_h: 2 }]);
    document.querySelector<HTMLButtonElement>(".note-undo-btn")!.click();
    await until(() => noteTexts().length === 1);
    expect(posted()).toEqual([{ text: "Bring the contract", people: [ana.id, bea.id] }]);
    expect(named("person_note_restored")).toEqual([{ from: "person" }]);
    expect(document.querySelector(".note-undo")).toBeNull();

    document.querySelector<HTMLButtonElement>(".note-remove")!.click();
    await until(() => document.querySelector(".note-undo") !== null);
    clock.advance(UNDO_MS - 1);
    expect(document.querySelector(".note-undo")).not.toBeNull();
    clock.advance(1);
    expect(document.querySelector(".note-undo")).toBeNull();
  });

  it("a notes answer that lands after a note was added is ignored", async () => {
    // Each notes answer is read whole before the page gets it, so the test knows when it landed.
    let landed = 0;
    configureClient({
      fetch: async (input, init) => {
        const answer = await fetch(input, init);
        if (!input.includes("/v1/notes?")) return answer;
        const body = await answer.text();
        landed++;
        return new Response(body, { status: answer.status, headers: answer.headers });
      },
    });
    const ana = add("Ana", 1);
    people.addNote(owner, "Stale note", [ana.id]);
    server.fault("GET /v1/notes", { hang: true });
    await opened(ana);
    await until(() => server.calls("GET /v1/notes").length === 1);
    write("Fresh note");
    submit();
    await until(() => noteTexts().length === 1);
    server.release();
    await until(() => landed === 1);
    await settle();
    // The held read answered with both notes; the page keeps what it drew itself.
    expect(noteTexts()).toEqual(["Fresh note"]);
  });
});
