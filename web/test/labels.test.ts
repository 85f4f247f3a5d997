// Labels over real HTTP to the fake account server: the store's generations and shared loads,
// the form's saves and its answers to 412 and 409, the proposal sheet and the meeting strip.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { applyAccountAnswer, configureAccount, summaryValues, labelFilter, resetAccountState, resetListFilter, setLabelFilter, workspaceFilter } from "../main/account/index";
import { loadSpaces, resetSpaces } from "../main/spaces/index";
import { configureClient } from "../main/api";
import {
  answerProposal,
  autoLabels,
  deleteLabel,
  deletePlan,
  setAutoLabels,
  unlabelMeeting,
  forgetShownProposals,
  labelForm,
  labelHeader,
  railLabels,
  showPicker,
  labelMeeting,
  labels,
  labelsLoaded,
  loadLabels,
  meetingLabelPills,
  meetingProposalStrip,
  offerProposal,
  resetLabels,
  watchLabels,
} from "../main/labels/index";
import { SessionStore } from "../main/session";
import type { RecordedRequest } from "./harness/account-server";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_labels_0123456789abcdef";

let server: FakeAccountServer;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];

const label = (id: string, fields: Record<string, unknown> = {}) => ({ id, name: `Label ${id}`, description: `About ${id}`, colour: "teal", meetings: 2, mayChange: true, ...fields });
const topics = [
  { name: "Hiring", colour: "green", description: "Interviews", meetings: 4 },
  { name: "Budget", colour: "pink", description: "Money", meetings: 1 },
  { name: "Launch", colour: "violet", description: "The release", meetings: 6 },
];

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}
const tick = () => new Promise((r) => setTimeout(r, 20));
const body = (r: RecordedRequest | undefined) => r?.json;
const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector);
const error = () => q(".lbl-form .lbl-error");

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  configureAccount({
    session: store,
    storage: () => localStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, e, properties) => (reports.push([kind, String(e), properties]), String(e)),
    surface: () => "windows",
  });
  resetAccountState();
  resetListFilter();
  resetLabels();
  forgetShownProposals();
});

afterEach(async () => {
  await server.stop();
  document.body.replaceChildren();
});

describe("the store", () => {
  it("concurrent loads share one request; listeners hear each load", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1"), { id: "" }, label("l2", { colour: "mauve" })], auto: true, proposal: null } });
    let told = 0;
    const stop = watchLabels(() => told++);
    await Promise.all([loadLabels(), loadLabels(), loadLabels(true)]);
    await loadLabels();
    stop();
    expect(server.calls("GET /v1/labels")).toHaveLength(1);
    expect(labels().map((l) => [l.id, l.colour])).toEqual([["l1", "teal"], ["l2", "blue"]]);
    expect(told).toBe(1);
    // The settings door of the labels shows the count.
    expect(summaryValues().labels).toBe("2 labels");
  });

  it("an answer asked before the sign-out is dropped", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("old")], auto: false, proposal: null } });
    server.fault("GET /v1/labels", { hang: true });
    const late = loadLabels();
    await until(() => server.calls("GET /v1/labels").length === 1);
    resetLabels();
    server.release();
    await late;
    expect([labels(), labelsLoaded()]).toEqual([[], false]);
  });

  it("a filter on a label deleted elsewhere is cleared once the labels reload", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1"), label("l2")] } });
    await loadLabels();
    setLabelFilter("l2");
    server.route("GET /v1/labels", { json: { labels: [label("l1")] } });
    await loadLabels(true);
    expect(labelFilter()).toBeNull();
  });

  it("labelling a meeting answers its labels and reloads the list behind it", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1")] } });
    server.route("POST /v1/recordings/:id/labels", { json: { labelIds: ["l1"] } });
    await loadLabels();
    expect(await labelMeeting("m1", "l1")).toEqual(["l1"]);
    expect(body(server.calls("POST /v1/recordings/:id/labels")[0])).toEqual({ label: "l1", surface: "windows" });
    await until(() => server.calls("GET /v1/labels").length === 2);
  });

  it("the other calls: delete plan, delete, unlabel and the automatic sorting", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1")], auto: false } });
    server.route("GET /v1/labels/:id/delete-plan", { json: { team: true } });
    server.route("DELETE /v1/labels/:id", { status: 204 });
    server.route("DELETE /v1/recordings/:id/labels/:label", { json: {} });
    server.route("PUT /v1/label-settings", { json: { auto: true } });
    await loadLabels();
    expect(await deletePlan("l1")).toEqual({ meetings: 0, team: true });
    await deleteLabel("l1");
    expect(server.calls("GET /v1/labels")).toHaveLength(2);
    expect(await unlabelMeeting("m1", "l1")).toEqual([]);
    expect(server.calls("DELETE /v1/recordings/:id/labels/:label")[0]!.query).toBe("?surface=windows");
    expect([await setAutoLabels(true), autoLabels()]).toEqual([true, true]);
    expect(server.calls("PUT /v1/label-settings")[0]!.json).toEqual({ auto: true });
  });

  it("a row's pills leave out the label the list is filtered by", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1"), label("l2", { name: "<b>x</b>" })] } });
    await loadLabels();
    setLabelFilter("l1");
    const row = meetingLabelPills(["l2", "l1", "unknown"])!;
    expect(row.className).toBe("row-labels");
    expect([...row.querySelectorAll(".label-pill")].map((p) => [p.textContent, (p as HTMLElement).dataset.colour])).toEqual([["<b>x</b>", "teal"]]);
    expect(row.querySelector("b")).toBeNull();
    expect(meetingLabelPills(["l1"])).toBeNull();
  });
});

describe("the label form", () => {
  beforeEach(async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1")] } });
    await loadLabels();
  });

  const fill = (name: string | null, description: string | null) => {
    if (name !== null) q<HTMLInputElement>(".lbl-name")!.value = name;
    if (description !== null) q<HTMLTextAreaElement>(".lbl-for")!.value = description;
  };
  const save = () => q<HTMLFormElement>(".lbl-form")!.requestSubmit();

  it("a new label starts blue with five swatches, caps its name and sends the trimmed fields", async () => {
    server.route("POST /v1/labels", (r) => ({ json: { label: { id: "l9", ...(r.json as object), meetings: 0 } } }));
    let done: string | null = null;
    labelForm({ name: "Hiring", onDone: (l) => (done = l.id) });
    expect(q(".lbl-sheet.lbl-form-sheet")?.getAttribute("aria-label")).toBe("New label");
    expect([...document.querySelectorAll<HTMLElement>(".lbl-swatch")].map((s) => [s.dataset.colour, s.getAttribute("aria-label"), s.getAttribute("aria-checked")])).toEqual([
      ["blue", "Blue", "true"],
      ["teal", "Teal", "false"],
      ["violet", "Violet", "false"],
      ["green", "Green", "false"],
      ["pink", "Pink", "false"],
    ]);
    expect(q<HTMLInputElement>(".lbl-name")!.maxLength).toBe(40);
    q<HTMLButtonElement>('.lbl-swatch[data-colour="green"]')!.click();
    expect(q(".lbl-looks .label-pill")!.dataset.colour).toBe("green");
    fill("  Hiring  ", " Interviews and who we meet. ");
    save();
    await until(() => done !== null);
    expect(done).toBe("l9");
    expect(body(server.calls("POST /v1/labels")[0])).toEqual({ name: "Hiring", description: "Interviews and who we meet.", colour: "green", surface: "windows" });
    expect(server.calls("GET /v1/labels")).toHaveLength(2);
  });

  it.each([
    { name: "", description: "For", says: "Give the label a name.", focus: "lbl-name" },
    { name: "Name", description: "   ", says: "Say what it is for — one or two sentences.", focus: "lbl-for" },
  ])("a blank field keeps the sheet open: $says", async ({ name, description, says, focus }) => {
    labelForm();
    fill(name, description);
    save();
    await tick();
    expect(error()!.textContent).toBe(says);
    expect((document.activeElement as HTMLElement).className).toBe(focus);
    expect(server.calls("POST /v1/labels")).toHaveLength(0);
    expect(q(".lbl-sheet")).not.toBeNull();
  });

  it("an unchanged save sends an empty change; a changed one only its fields", async () => {
    server.route("PATCH /v1/labels/:id", (r) => ({ json: { label: label(r.params.id!) } }));
    const [l1] = labels();
    labelForm({ label: l1 });
    save();
    await until(() => server.calls("PATCH /v1/labels/:id").length === 1);
    expect(body(server.calls("PATCH /v1/labels/:id")[0])).toEqual({});
    await until(() => q(".lbl-sheet") === null || !q(".lbl-form"));
    labelForm({ label: { ...l1!, description: "" } });
    fill("Label l1", "New words");
    save();
    await until(() => server.calls("PATCH /v1/labels/:id").length === 2);
    expect(body(server.calls("PATCH /v1/labels/:id")[1])).toEqual({ description: "New words" });
  });

  it("412: the form is refilled with the label as the server has it now", async () => {
    server.route("PATCH /v1/labels/:id", { status: 412, json: { error: "changed", code: "changed" } });
    const [l1] = labels();
    labelForm({ label: l1 });
    server.route("GET /v1/labels", { json: { labels: [label("l1", { name: "Renamed", description: "Their words", colour: "pink" })] } });
    fill("Mine", null);
    save();
    await until(() => error()?.textContent === "Somebody just changed this label. Here it is now — make your change again.");
    expect([q<HTMLInputElement>(".lbl-name")!.value, q<HTMLTextAreaElement>(".lbl-for")!.value]).toEqual(["Renamed", "Their words"]);
    expect(q('.lbl-swatch[aria-checked="true"]')!.dataset.colour).toBe("pink");
    expect(q<HTMLButtonElement>(".lbl-save")!.disabled).toBe(false);
  });

  it("412 with the label gone closes the sheet; a failed reload says so", async () => {
    server.route("PATCH /v1/labels/:id", { status: 412, json: { error: "changed" } });
    const [l1] = labels();
    const sheet = labelForm({ label: l1 });
    server.fault("GET /v1/labels", { status: 500, json: { error: "down" } });
    save();
    await until(() => error()?.textContent === "That did not work. Check the connection and try again.");
    server.route("GET /v1/labels", { json: { labels: [] } });
    save();
    await until(() => !sheet.isOpen());
  });

  it.each([
    { status: 409, says: "There is already a label with that name.", reported: [] },
    { status: 500, says: "That did not work. Check the connection and try again.", reported: [{ change: false }] },
  ])("status $status", async ({ status, says, reported }) => {
    server.route("POST /v1/labels", { status, json: { error: "no" } });
    labelForm();
    fill("Name", "For");
    save();
    await until(() => error()?.textContent === says);
    expect(reports.filter(([k]) => k === "label_save").map(([, , p]) => p)).toEqual(reported);
  });
});

describe("proposals", () => {
  const proposal = { id: "pr1", kind: "weekly", topics };

  it("is shown once per run, with every topic ticked; topics 2 and 0 are sent as [0, 2]", async () => {
    server.route("GET /v1/labels", { json: { labels: [], proposal } });
    server.route("POST /v1/label-proposals/:id", { json: { labels: [label("n1"), label("n2")] } });
    expect(offerProposal()).toBeNull();
    await loadLabels();
    const sheet = offerProposal()!;
    expect(offerProposal()).toBeNull();
    expect(events.filter(([e]) => e === "label_proposal_shown").map(([, p]) => p)).toEqual([{ kind: "weekly", topics: 3 }]);
    const boxes = [...document.querySelectorAll<HTMLInputElement>(".lbl-topic-box")];
    expect(boxes.map((b) => b.checked)).toEqual([true, true, true]);
    const button = q<HTMLButtonElement>(".lbl-suggest .lbl-save")!;
    expect(button.textContent).toBe("Save 3 labels");
    for (const b of boxes) b.click();
    expect(button.disabled).toBe(true);
    boxes[2]!.click();
    expect(button.textContent).toBe("Save the label");
    boxes[0]!.click();
    button.click();
    await until(() => !sheet.isOpen());
    expect(body(server.calls("POST /v1/label-proposals/:id")[0])).toEqual({ answer: "save", topics: [0, 2] });
  });

  it("\"No, thanks\" declines and closes", async () => {
    server.route("GET /v1/labels", { json: { labels: [], proposal } });
    server.route("POST /v1/label-proposals/:id", { json: { labels: [] } });
    await loadLabels();
    const sheet = offerProposal()!;
    q<HTMLButtonElement>(".lbl-suggest .lbl-no")!.click();
    expect(sheet.isOpen()).toBe(false);
    await until(() => server.calls("POST /v1/label-proposals/:id").length === 1);
    expect(body(server.calls("POST /v1/label-proposals/:id")[0])).toEqual({ answer: "decline" });
  });

  it("answering forgets the pending proposal", async () => {
    server.route("GET /v1/labels", { json: { labels: [], proposal } });
    server.route("POST /v1/label-proposals/:id", () => {
      server.route("GET /v1/labels", { json: { labels: [] } });
      return { json: { labels: [] } };
    });
    await loadLabels();
    await answerProposal("pr1", "later");
    forgetShownProposals();
    expect(offerProposal()).toBeNull();
  });

  it("the meeting strip asks once, words the topic and hands over the labels made", async () => {
    server.route("GET /v1/recordings/:id/label-proposal", { json: { proposal: { id: "pm", kind: "meeting", topics: [topics[0]] } } });
    server.route("POST /v1/label-proposals/:id", { json: { labels: [label("made")] } });
    server.route("GET /v1/labels", { json: { labels: [label("made")] } });
    const made: string[] = [];
    const strip = meetingProposalStrip("m1", (id) => made.push(id));
    expect(strip.node.hidden).toBe(true);
    await Promise.all([strip.load(), strip.load()]);
    expect(server.calls("GET /v1/recordings/:id/label-proposal")).toHaveLength(1);
    expect(strip.node.querySelector(".lbl-strip-words")!.textContent).toBe("Vesk suggests a new label «Hiring» — 3 more meetings this month are about it.");
    strip.node.querySelector<HTMLButtonElement>(".lbl-strip-yes")!.click();
    await until(() => made.length === 1);
    expect([made, strip.node.hidden]).toEqual([["made"], true]);
    expect(events.filter(([e]) => e === "label_proposal_shown").map(([, p]) => p)).toEqual([{ kind: "meeting", topics: 1 }]);
  });
});

describe("the list's parts", () => {
  function screenHead(): { head: HTMLElement; title: HTMLElement } {
    const head = document.body.appendChild(document.createElement("header"));
    const title = head.appendChild(document.createElement("h1"));
    title.textContent = "Meetings";
    return { head, title };
  }

  it("the header turns the title into the filtered label's and back; Show picks a label or a space", async () => {
    applyAccountAnswer({ team: { id: "team1", name: "Acme", role: "member" } });
    resetSpaces();
    server.route("GET /v1/labels", { json: { labels: [label("l1", { name: "Hiring", description: "Interviews.", meetings: 1 })] } });
    server.route("GET /v1/workspaces", { json: { workspaces: [{ id: "s1", kind: "shared", name: "Board", people: [{ userId: "u1" }, { userId: "u2", name: "Ann" }], meetings: 0 }] } });
    const { head, title } = screenHead();
    const header = labelHeader({ title: () => title });
    head.append(header.node);
    await loadSpaces();
    await until(() => labelsLoaded());
    const dots = header.node.querySelector<HTMLButtonElement>(".lbl-dots")!;
    expect(dots.getAttribute("aria-label")).toBe("Sort by label");

    dots.click();
    q<HTMLButtonElement>('.lbl-show .lbl-option[data-label="l1"]')!.click();
    expect(labelFilter()).toBe("l1");
    expect(events.at(-1)).toEqual(["meetings_label_picked", { from: "sheet", labels: 1 }]);
    expect([title.textContent, title.dataset.labelColour, "scoped" in title.dataset]).toEqual(["Hiring", "teal", true]);
    expect(header.node.querySelector(".lbl-count")!.textContent).toBe("1 meeting · Interviews.");
    expect(header.node.querySelector(".lbl-wide-count")!.textContent).toBe("1 meeting · a label for the whole team · you see only the meetings you can read");
    expect(dots.getAttribute("aria-label")).toBe("Change label");
    expect(header.emptyWords()).toBe("No meetings labelled “Hiring”.");

    showPicker();
    q<HTMLButtonElement>('.lbl-show .ws-option[data-space="s1"]')!.click();
    expect([labelFilter(), workspaceFilter()]).toEqual([null, "s1"]);
    expect(events.at(-1)).toEqual(["meetings_workspace_picked", { kind: "shared", from: "sheet", spaces: 1 }]);
    expect(title.textContent).toBe("Board");
    expect(header.node.querySelector(".ws-readers")!.textContent).toBe("These meetings are seen by: you and Ann.");
    expect(header.emptyWords()).toBe("No meetings in “Board”.");

    header.node.querySelector<HTMLButtonElement>(".lbl-back")!.click();
    expect([title.textContent, workspaceFilter(), "scoped" in title.dataset]).toEqual(["Meetings", null, false]);
    header.empty(true);
    expect(dots.hidden).toBe(true);
    header.stop();
  });

  it("the list's header offers the waiting proposal once its labels are in, never while the search hides the head", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1")], proposal: { id: "pr1", kind: "weekly", topics } } });
    const { head, title } = screenHead();
    const slot = head.appendChild(document.createElement("div"));
    // The search holds the head's pieces hidden while it is open.
    slot.hidden = true;
    const header = labelHeader({ title: () => title });
    slot.append(header.node);
    await until(() => labelsLoaded());
    await tick();
    expect(q(".lbl-suggest")).toBeNull();
    slot.hidden = false;
    await loadLabels(true);
    await until(() => q(".lbl-suggest") !== null);
    expect(q(".lbl-suggest h2")!.textContent).toBe("We sorted your meetings");
    await loadLabels(true);
    expect([document.querySelectorAll(".lbl-suggest").length, events.filter(([e]) => e === "label_proposal_shown").length]).toEqual([1, 1]);
    header.stop();
  });

  it("the rail shows once loaded, marks the current label and picks from the rail", async () => {
    server.route("GET /v1/labels", { json: { labels: [label("l1"), label("l2")] } });
    const rail = document.body.appendChild(railLabels());
    expect(rail.hidden).toBe(true);
    await until(() => !rail.hidden);
    rail.querySelector<HTMLButtonElement>('[data-label="l2"]')!.click();
    expect(events.at(-1)).toEqual(["meetings_label_picked", { from: "rail", labels: 2 }]);
    expect(rail.querySelector('[data-label="l2"]')!.classList.contains("on")).toBe(true);
    expect(rail.querySelector(".lbl-new")!.textContent).toBe("+ New label");
  });
});
