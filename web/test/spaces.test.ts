// Spaces over real HTTP to the fake account server: who sees a meeting in words, the rows' tags,
// the list cache and the page list, the audience card's chooser and the per-meeting order of
// its changes.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyAccountAnswer, configureAccount, resetAccountState, resetListFilter, setWorkspaceFilter, summaryValues, workspaceFilter } from "../main/account/index";
import { configureClient } from "../main/api";
import { SessionStore } from "../main/session";
import {
  addMeetingToSpace,
  addSpaceMember,
  removeSpaceMember,
  watchSpaceChanges,
  audienceCard,
  audienceSentence,
  loadSpaces,
  removeMeetingFromSpace,
  resetSpaces,
  spaceTag,
  spaces,
  teamChanged,
  type Space,
} from "../main/spaces/index";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_spaces_0123456789abcdef";
const ME = "u_me";

let server: FakeAccountServer;
let store: SessionStore;
let reports: [string, string, Record<string, unknown> | undefined][];

const person = (userId: string, name = userId.toUpperCase(), email = `${userId}@acme.test`) => ({ userId, name, email });
const shared = (id: string, people: ReturnType<typeof person>[], alsoSee: ReturnType<typeof person>[] = [], name = `Space ${id}`): Space => ({
  id,
  kind: "shared",
  name,
  people: [person(ME, "Me"), ...people],
  alsoSee,
  meetings: 3,
});
const personal: Space = { id: "p1", kind: "personal", name: "", people: [person(ME, "Me")], alsoSee: [], meetings: 4 };
const team: Space = { id: "t1", kind: "team", name: "", people: [person(ME), person("a"), person("b")], alsoSee: [], meetings: 9 };

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  reports = [];
  store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: ME } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  configureAccount({
    session: store,
    storage: () => localStorage,
    track: () => {},
    reportFailure: (kind, error, properties) => (reports.push([kind, String(error), properties]), String(error)),
    surface: () => "windows",
  });
  resetAccountState();
  resetListFilter();
  resetSpaces();
  applyAccountAnswer({ team: { id: "team1", name: "Acme", role: "member" } });
});

afterEach(async () => {
  await server.stop();
  document.body.replaceChildren();
});

describe("who sees a meeting", () => {
  const five = ["a", "b", "c", "d", "e"].map((id) => person(id, ` ${id.toUpperCase()} `));
  it.each<{ what: string; given: Space | Space[]; mode: "head" | "card" | "option"; org?: string | null; says: string }>([
    { what: "a shared space with five others", given: shared("s1", five), mode: "card", says: "Seen by: you, A, B, C and 2 more." },
    { what: "one other member by e-mail, and nameless", given: shared("s1", [person("x", "  ", "x@acme.test"), person("y", "", "")]), mode: "card", says: "Seen by: you, x@acme.test and ?." },
    { what: "admins, with the team's name", given: shared("s1", [person("a")], [person("adm")]), mode: "head", says: "These meetings are seen by: you, A and the admins of «Acme»." },
    { what: "admins in an option", given: shared("s1", [person("a")], [person("adm")]), mode: "option", says: "You, A and the admins." },
    { what: "admins without the team's name", given: shared("s1", [person("a")], [person("adm")]), mode: "card", org: null, says: "Seen by: you, A and the admins." },
    { what: "the user alone in a shared space", given: shared("s1", []), mode: "option", says: "You." },
    { what: "the team space", given: team, mode: "card", says: "Seen by: all 3 at «Acme»." },
    { what: "a team space beside a shared one decides", given: [shared("s1", [person("a")]), team], mode: "head", says: "These meetings are seen by: all 3 at «Acme»." },
    {
      what: "two shared spaces merged",
      given: [shared("s1", [person("a")], [person("adm")]), shared("s2", [person("a"), person("b")], [person("adm")])],
      mode: "card",
      says: "Seen by: you, A, B and the admins of «Acme».",
    },
    {
      what: "merged admins that are members already",
      given: [shared("s1", [person("a")], [person("b")]), shared("s2", [person("b")])],
      mode: "card",
      says: "Seen by: you, A and B.",
    },
    { what: "the private space in the header", given: personal, mode: "head", says: "Only you. Not even the admins see them." },
    { what: "the private space on the card", given: personal, mode: "card", says: "Only you. Not even the admins see it." },
    { what: "private beside nothing shared: the first decides", given: [personal], mode: "option", says: "Only you. Not even the admins see it." },
  ])("$what ($mode)", ({ given, mode, org, says }) => {
    expect(audienceSentence(given, mode, { me: ME, org: org === undefined ? "Acme" : org })).toBe(says);
  });
});

describe("the list and the tags", () => {
  it("one request per account and team; a failed one is forgotten; a change clears the cache", async () => {
    server.fault("GET /v1/workspaces", { status: 500, json: { error: "down" } });
    server.route("GET /v1/workspaces", { json: { workspaces: [personal, shared("s1", [person("a")])] } });
    await expect(loadSpaces()).rejects.toBeTruthy();
    await Promise.all([loadSpaces(), loadSpaces()]);
    await loadSpaces();
    expect(server.calls("GET /v1/workspaces")).toHaveLength(2);
    expect(spaces().map((s) => s.id)).toEqual(["p1", "s1"]);
    expect(summaryValues().spaces).toBe("2 spaces");

    server.route("POST /v1/recordings/:id/workspaces", { json: { workspaces: ["p1", "s1"] } });
    await addMeetingToSpace("m1", "s1");
    await loadSpaces();
    expect(server.calls("GET /v1/workspaces")).toHaveLength(3);
  });

  it("leaving the team empties the list and drops an answer that was on its way", async () => {
    server.route("GET /v1/workspaces", { json: { workspaces: [personal] } });
    await loadSpaces();
    server.fault("GET /v1/workspaces", { hang: true });
    const late = loadSpaces(true);
    await until(() => server.calls("GET /v1/workspaces").length === 2);
    applyAccountAnswer({ team: null });
    teamChanged();
    server.release();
    await late;
    expect(spaces()).toEqual([]);
    expect(spaceTag(["p1"])).toBeNull();
    expect(audienceCard({ id: "m1", workspaceIds: ["p1"] })).toBeNull();
  });

  it.each([
    { ids: ["s1", "gone"], text: "Space s1 +1" },
    { ids: ["s1", "p1"], text: "Space s1 · Private" },
    { ids: ["gone"], text: "In a workspace you are no longer in" },
    { ids: ["gone", "gone2"], text: "In 2 workspaces you are no longer in" },
  ])("a row in $ids is tagged $text", async ({ ids, text }) => {
    server.route("GET /v1/workspaces", { json: { workspaces: [shared("s1", []), personal] } });
    await loadSpaces();
    const tag = spaceTag(ids)!;
    expect(tag.className).toBe("ws-tag");
    expect(tag.querySelector("svg")?.getAttribute("width")).toBe("12");
    expect(tag.textContent).toBe(text);
  });

  it("the space the list is filtered by is left out of the tag; the filter goes with its space", async () => {
    server.route("GET /v1/workspaces", { json: { workspaces: [shared("s1", []), personal] } });
    await loadSpaces();
    setWorkspaceFilter("s1");
    expect(spaceTag(["s1", "p1"])!.textContent).toBe("Private");
    expect(spaceTag(["s1"])).toBeNull();
    server.route("GET /v1/workspaces", { json: { workspaces: [personal] } });
    await loadSpaces(true);
    expect(workspaceFilter()).toBeNull();
  });

  it("a row before the list is loaded asks for one load and redraws when it lands", async () => {
    server.route("GET /v1/workspaces", { json: { workspaces: [shared("s1", [])] } });
    let redrawn = 0;
    expect(spaceTag(["s1"], () => redrawn++)).toBeNull();
    expect(spaceTag(["s1"], () => redrawn++)).toBeNull();
    await until(() => redrawn === 2);
    expect(server.calls("GET /v1/workspaces")).toHaveLength(1);
    expect(spaceTag(["s1"])!.textContent).toBe("Space s1");
  });

  it("a space name from the server stays text", async () => {
    server.route("GET /v1/workspaces", { json: { workspaces: [shared("s1", [], [], "<img src=x onerror=alert(1)>")] } });
    await loadSpaces();
    const tag = spaceTag(["s1"])!;
    expect(tag.querySelector("img")).toBeNull();
    expect(tag.textContent).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("the audience card", () => {
  beforeEach(() => {
    // The narrow window: the chooser is a sheet.
    window.matchMedia = ((query: string) => ({ matches: false, media: query, addEventListener() {}, removeEventListener() {} })) as never;
    server.route("GET /v1/workspaces", { json: { workspaces: [personal, shared("s1", [person("a")])] } });
  });

  async function openCard(ids: string[], options = {}) {
    const card = audienceCard({ id: "m1", mine: true, workspaceIds: ids }, options)!;
    document.body.append(card.node);
    await until(() => !card.asking());
    return card;
  }

  it("shows the spaces and the sentence; unticking the only private space sends nothing", async () => {
    const card = await openCard(["p1"]);
    expect(card.shows()).toBe("p1");
    expect(card.node.hidden).toBe(false);
    expect(card.node.getAttribute("aria-label")).toBe("Which workspaces this meeting is in");
    expect(card.node.textContent).toContain("Only you. Not even the admins see it.");
    card.node.querySelector<HTMLButtonElement>(".ws-change")!.click();
    await until(() => card.picking());
    const before = server.requests.length;
    document.querySelector<HTMLButtonElement>('.ws-choice[data-space="p1"]')!.click();
    await new Promise((r) => setTimeout(r, 30));
    expect(server.requests.length).toBe(before);
    expect(document.querySelector(".lbl-sheet .ws-choice.radio")).not.toBeNull();
  });

  it("ticking a shared space adds it; the answer becomes the meeting's spaces", async () => {
    server.route("POST /v1/recordings/:id/workspaces", (r) => ({ json: { workspaces: ["p1", (r.json as { workspace: string }).workspace] } }));
    const placed: string[][] = [];
    const card = await openCard(["p1"], { onPlaced: (ids: string[]) => placed.push(ids) });
    card.node.querySelector<HTMLButtonElement>(".ws-change")!.click();
    await until(() => card.picking());
    document.querySelector<HTMLButtonElement>('.ws-choice[data-space="s1"]')!.click();
    await until(() => placed.length === 1);
    expect(server.calls("POST /v1/recordings/:id/workspaces")[0]!.json).toEqual({ workspace: "s1" });
    expect(card.shows()).toBe("p1|s1");
    expect(card.node.querySelector(".ws-card-says")!.textContent).toBe("Seen by: you and A.");
  });

  it("a refused change shows the failure and reports it unless quiet", async () => {
    server.route("DELETE /v1/recordings/:id/workspaces/:space", { status: 500, json: { error: "no" } });
    const card = await openCard(["p1", "s1"]);
    card.node.querySelector<HTMLButtonElement>(".ws-change")!.click();
    await until(() => card.picking());
    document.querySelector<HTMLButtonElement>('.ws-choice[data-space="s1"]')!.click();
    await until(() => card.node.querySelector(".ws-card-failed") !== null);
    expect(card.node.querySelector(".ws-card-failed")!.textContent).toBe("That did not work. Try again.");
    expect(reports.filter(([k]) => k === "space_place").map(([, , p]) => p)).toEqual([{ when: "after", kind: "shared", adding: false }]);
  });

  it("a new workspace is made and the meeting put into it; its name is capped at 60", async () => {
    server.route("POST /v1/workspaces", (r) => ({ json: { workspace: { id: "s9", kind: "shared", name: (r.json as { name: string }).name, people: [person(ME)] } } }));
    server.route("POST /v1/recordings/:id/workspaces", (r) => ({ json: { workspaces: ["p1", (r.json as { workspace: string }).workspace] } }));
    const card = await openCard(["p1"]);
    card.node.querySelector<HTMLButtonElement>(".ws-change")!.click();
    await until(() => card.picking());
    document.querySelector<HTMLButtonElement>(".ws-new-btn")!.click();
    const name = document.querySelector<HTMLInputElement>(".ws-new-name")!;
    expect(name.maxLength).toBe(60);
    name.value = "Board";
    name.form!.requestSubmit();
    await until(() => card.shows() === "p1|s9");
    expect(server.calls("POST /v1/workspaces")[0]!.json).toEqual({ name: "Board" });
  });

  it("changes of one meeting's spaces go one after another", async () => {
    server.fault("POST /v1/recordings/:id/workspaces", { hang: true });
    server.route("POST /v1/recordings/:id/workspaces", { json: { workspaces: ["p1", "s1"] } });
    server.route("DELETE /v1/recordings/:id/workspaces/:space", { json: { workspaces: ["p1"] } });
    const first = addMeetingToSpace("m1", "s1");
    const second = removeMeetingFromSpace("m1", "s1");
    await until(() => server.calls("POST /v1/recordings/:id/workspaces").length === 1);
    await new Promise((r) => setTimeout(r, 30));
    expect(server.calls("DELETE /v1/recordings/:id/workspaces/:space")).toHaveLength(0);
    server.release();
    expect(await first).toEqual(["p1", "s1"]);
    expect(await second).toEqual(["p1"]);
  });

  it("is not offered on another's meeting, a linked one or a past share", () => {
    for (const meeting of [
      { id: "m", mine: false, workspaceIds: ["p1"] },
      { id: "m", link: { token: "x" }, workspaceIds: ["p1"] },
      { id: "m", share: "past", workspaceIds: ["p1"] },
      { id: "m", workspaceIds: [] },
    ]) {
      expect(audienceCard(meeting)).toBeNull();
    }
  });
});

describe("members and the wide chooser", () => {
  it("adding and removing a member sends the calls, clears the cache and tells the watchers", async () => {
    server.route("GET /v1/workspaces", { json: { workspaces: [personal] } });
    server.route("POST /v1/workspaces/:id/people", { json: { workspace: shared("s1", [person("a")]) } });
    server.route("DELETE /v1/workspaces/:id/people/:user", { status: 204 });
    await loadSpaces();
    let told = 0;
    const stop = watchSpaceChanges(() => told++);
    expect((await addSpaceMember("s1", "a"))?.people.map((p) => p.userId)).toEqual([ME, "a"]);
    await removeSpaceMember("s1", "a/b");
    stop();
    expect(server.calls("POST /v1/workspaces/:id/people")[0]!.json).toEqual({ userId: "a" });
    expect(server.calls("DELETE /v1/workspaces/:id/people/:user")[0]!.path).toBe("/v1/workspaces/s1/people/a%2Fb");
    expect(told).toBe(2);
    await loadSpaces();
    expect(server.calls("GET /v1/workspaces")).toHaveLength(2);
  });

  it("on a wide window the chooser drops down under the card and Escape closes it", async () => {
    window.matchMedia = ((query: string) => ({ matches: query === "(min-width: 900px)", media: query, addEventListener() {}, removeEventListener() {} })) as never;
    server.route("GET /v1/workspaces", { json: { workspaces: [personal, shared("s1", [])] } });
    const card = audienceCard({ id: "m1", workspaceIds: ["p1"] }, { scope: "recording" })!;
    document.body.append(card.node);
    await until(() => !card.asking());
    expect(card.node.querySelector(".ws-card-scope")!.textContent).toBe("For this meeting and the ones after it in the recording.");
    card.node.querySelector<HTMLButtonElement>(".ws-change")!.click();
    await until(() => card.picking());
    expect(card.node.nextElementSibling?.className).toBe("ws-drop");
    expect(document.querySelector(".lbl-sheet")).toBeNull();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect([card.picking(), document.querySelector(".ws-drop")]).toEqual([false, null]);
  });

  it("a list that cannot be read is reported once per meeting, and not at all when quiet", async () => {
    server.route("GET /v1/workspaces", { status: 500, json: { error: "down" } });
    for (let i = 0; i < 2; i++) {
      const card = audienceCard({ id: "m7", workspaceIds: ["p1"] })!;
      await until(() => !card.asking());
    }
    const quiet = audienceCard({ id: "m8", workspaceIds: ["p1"] }, { quiet: () => true })!;
    await until(() => !quiet.asking());
    expect(reports.filter(([k]) => k === "space_list")).toHaveLength(1);
  });
});
