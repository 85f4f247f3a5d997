// Row actions over real HTTP to the fake account server: the rename sheet's limits and
// refusal, the title editor's queued renames, and labels on several meetings at once.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureAccount, resetAccountState } from "../main/account/index";
import { configureClient } from "../main/api";
import { actionsAround, labelPicker, labelStrip, renameFromList, setLabelOn, titleEditor, type ActionMeeting } from "../main/meetings/actions";
import { loadLabels, resetLabels } from "../main/labels/index";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_actions_0123456789abcdef";
const realAround = { ...actionsAround };

let server: FakeAccountServer;
let events: [string, Record<string, unknown>][];
let reports: [string, Record<string, unknown>][];

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}
const q = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const buttonOf = (text: string) => [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text);
function type(input: HTMLInputElement, text: string): void {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  configureAccount({ session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e), surface: () => "windows" });
  resetAccountState();
  resetLabels();
  Object.assign(actionsAround, realAround, {
    track: (event: string, properties: Record<string, unknown>) => void events.push([event, properties]),
    reportFailure: (kind: string, _e: unknown, properties: Record<string, unknown>) => void reports.push([kind, properties]),
  });
});

afterEach(async () => {
  Object.assign(actionsAround, realAround);
  await server.stop();
  document.body.replaceChildren();
});

describe("rename from the list", () => {
  it("a name of 100 characters saves its first 80; the same name after trimming cannot be saved", async () => {
    server.route("PATCH /v1/recordings/:id", { json: {} });
    let renamed = "";
    renameFromList({ id: "m1", title: "Weekly", status: "done" }, (title) => (renamed = title));
    const input = q<HTMLInputElement>(".sheet-input")!;
    const save = buttonOf("Save")!;
    type(input, "  Weekly  ");
    expect(save.disabled).toBe(true);
    type(input, "x".repeat(100));
    expect(save.disabled).toBe(false);
    save.click();
    await until(() => renamed !== "");
    expect(server.calls("PATCH /v1/recordings/:id").map((r) => r.json)).toEqual([{ title: "x".repeat(80) }]);
    expect(events.find(([e]) => e === "meeting_renamed")?.[1]).toEqual({ had_title: true, status: "done", chars: 80, from: "list" });
  });

  it("a refusal says so in the sheet and is reported", async () => {
    server.route("PATCH /v1/recordings/:id", { status: 500, json: { error: "boom" } });
    renameFromList({ id: "m1", title: null, status: "done" }, () => {});
    type(q<HTMLInputElement>(".sheet-input")!, "Budget");
    buttonOf("Save")!.click();
    await until(() => q(".sheet-error")?.textContent === "The name was not saved. Try again.");
    expect(reports).toEqual([["rename", { status: 500, from: "list" }]]);
  });
});

describe("the meeting screen's title", () => {
  function edit(editor: ReturnType<typeof titleEditor>, text: string): void {
    editor.node.querySelector<HTMLButtonElement>(".title-btn")!.click();
    const input = editor.node.querySelector<HTMLInputElement>(".title-input")!;
    input.value = text;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
  }

  it("two quick renames reach the server in order; the first failing leaves the second on screen", async () => {
    server.route("PATCH /v1/recordings/:id", { json: {} });
    server.fault("PATCH /v1/recordings/:id", { status: 500, json: { error: "boom" } });
    server.fault("PATCH /v1/recordings/:id", { delayMs: 50 });
    const meeting: ActionMeeting = { id: "m1", title: "Old", status: "done" };
    const editor = titleEditor({ meeting, mayEdit: true, defaultTitle: "Meeting" });
    document.body.append(editor.node);
    expect(editor.node.querySelector(".title-btn")?.getAttribute("aria-label")).toBe("Old — Rename meeting");
    edit(editor, "First");
    edit(editor, "Second");
    await until(() => server.calls("PATCH /v1/recordings/:id").length === 2);
    await until(() => events.some(([e]) => e === "meeting_renamed"));
    expect(server.calls("PATCH /v1/recordings/:id").map((r) => r.json)).toEqual([{ title: "First" }, { title: "Second" }]);
    expect([editor.showing(), editor.node.querySelector(".title-btn")?.textContent]).toEqual(["Second", "Second"]);
    expect(reports).toEqual([["rename", { status: 500 }]]);
  });

  it("a failed rename still on screen brings the confirmed title back; Escape and an unchanged name send nothing", async () => {
    server.route("PATCH /v1/recordings/:id", { status: 500, json: { error: "boom" } });
    const editor = titleEditor({ meeting: { id: "m1", title: "Old" }, mayEdit: true, defaultTitle: "Meeting" });
    document.body.append(editor.node);
    edit(editor, " Old ");
    editor.node.querySelector<HTMLButtonElement>(".title-btn")!.click();
    const input = editor.node.querySelector<HTMLInputElement>(".title-input")!;
    input.value = "Dropped";
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(server.calls("PATCH /v1/recordings/:id")).toHaveLength(0);
    edit(editor, "New");
    await until(() => editor.showing() === "Old");
    expect(editor.node.querySelector<HTMLElement>(".title-error")?.hidden).toBe(false);
  });
});

describe("labels on several meetings", () => {
  const labelled = (ids: string[]) => ({ json: { labelIds: ids } });

  it("the picker over three meetings, one holding A: A unchecked, checking posts to the other two only", async () => {
    server.route("GET /v1/labels", { json: { labels: [{ id: "A", name: "A", colour: "teal" }, { id: "B", name: "Budget", colour: "pink" }] } });
    server.route("POST /v1/recordings/:id/labels", labelled(["A"]));
    await loadLabels();
    const meetings: ActionMeeting[] = [{ id: "m1", labelIds: ["A"] }, { id: "m2", labelIds: [] }, { id: "m3" }];
    const landed: string[] = [];
    labelPicker(meetings, "bulk", (id) => landed.push(id));
    const box = () => q<HTMLInputElement>('.lbl-pick[data-label="A"] input')!;
    expect(box().checked).toBe(false);
    box().checked = true;
    box().dispatchEvent(new Event("change"));
    expect(box().disabled).toBe(true);
    await until(() => landed.length === 2);
    expect(server.calls("POST /v1/recordings/:id/labels").map((r) => [r.path, r.json])).toEqual([
      ["/v1/recordings/m2/labels", { label: "A", surface: "windows" }],
      ["/v1/recordings/m3/labels", { label: "A", surface: "windows" }],
    ]);
    await until(() => box().checked && !box().disabled);
    expect(events.find(([e]) => e === "row_action")?.[1]).toEqual({ action: "label", via: "bulk", count: 3 });
  });

  it("typing a label's name in other letter case offers no create row; other text does", async () => {
    server.route("GET /v1/labels", { json: { labels: [{ id: "A", name: "A", colour: "teal" }] } });
    await loadLabels();
    labelPicker([{ id: "m1" }], "menu", () => {});
    const find = q<HTMLInputElement>(".lbl-find")!;
    expect(q(".lbl-new")?.textContent).toBe("+ New label");
    type(find, "a");
    expect(q(".lbl-new")).toBeNull();
    type(find, "Hiring");
    expect(q(".lbl-new")?.textContent).toBe("+ Create “Hiring” as a new label");
  });

  it("off removes only where present; a failure is reported and the rest still tried", async () => {
    server.route("DELETE /v1/recordings/:id/labels/:label", labelled([]));
    server.fault("DELETE /v1/recordings/:id/labels/:label", { status: 500, json: { error: "boom" } });
    const meetings: ActionMeeting[] = [{ id: "m1", labelIds: ["A"] }, { id: "m2", labelIds: [] }, { id: "m3", labelIds: ["A", "B"] }];
    await setLabelOn(meetings, "A", false, "bulk", () => {});
    expect(server.calls("DELETE /v1/recordings/:id/labels/:label").map((r) => r.path + r.query)).toEqual([
      "/v1/recordings/m1/labels/A?surface=windows",
      "/v1/recordings/m3/labels/A?surface=windows",
    ]);
    expect(reports).toEqual([["label_meeting", { on: false, via: "bulk", count: 3 }]]);
    expect(meetings.map((m) => m.labelIds)).toEqual([["A"], [], []]);
  });
});

describe("the meeting screen's label strip", () => {
  beforeEach(async () => {
    server.route("GET /v1/labels", { json: { labels: [{ id: "A", name: "Alpha", colour: "teal" }, { id: "B", name: "Beta", colour: "pink" }] } });
    await loadLabels();
  });

  it("shows chips with the remove button and the automatic mark; hidden when empty", () => {
    const strip = labelStrip({ meeting: { id: "m1", labelIds: ["B", "A"], veskLabelIds: ["B"] }, mayEdit: true });
    expect([...strip.node.querySelectorAll(".lbl-chip")].map((c) => c.textContent)).toEqual(["Alpha×", "Beta · added by Vesk×"]);
    expect(strip.node.querySelector(".lbl-chip-off")?.getAttribute("aria-label")).toBe("Remove the label Alpha");
    expect(labelStrip({ meeting: { id: "m2" }, mayEdit: true }).node.hidden).toBe(true);
  });

  it("a label saved from the suggestion line joins the strip as added by Vesk, with no request of its own", async () => {
    server.route("GET /v1/recordings/:id/label-proposal", { json: { proposal: { id: "pm", kind: "meeting", topics: [{ name: "Hiring", colour: "green", description: "", meetings: 4 }] } } });
    server.route("POST /v1/label-proposals/:id", () => {
      server.route("GET /v1/labels", { json: { labels: [{ id: "A", name: "Alpha", colour: "teal" }, { id: "H", name: "Hiring", colour: "green" }] } });
      return { json: { labels: [{ id: "H", name: "Hiring", colour: "green" }] } };
    });
    expect(labelStrip({ meeting: { id: "m0" }, mayEdit: false }).suggestion).toBeNull();
    const strip = labelStrip({ meeting: { id: "m1", labelIds: ["A"] }, mayEdit: true });
    document.body.append(strip.node, strip.suggestion!);
    await until(() => strip.suggestion!.querySelector(".lbl-strip-yes") !== null);
    strip.suggestion!.querySelector<HTMLButtonElement>(".lbl-strip-yes")!.click();
    await until(() => strip.node.textContent!.includes("Hiring"));
    expect(strip.showing()).toEqual(["A", "H"]);
    expect([...strip.node.querySelectorAll(".lbl-chip-name")].map((c) => c.textContent)).toEqual(["Alpha", "Hiring · added by Vesk"]);
    expect(server.calls("POST /v1/recordings/:id/labels")).toHaveLength(0);
    strip.close();
    expect([strip.node.hidden, strip.suggestion!.hidden]).toEqual([true, true]);
  });

  it("queued changes: the first failing leaves the second on screen; a failure still on screen rolls back", async () => {
    server.route("POST /v1/recordings/:id/labels", { json: { labelIds: ["A", "B"] } });
    server.fault("POST /v1/recordings/:id/labels", { status: 500, json: { error: "boom" } });
    const strip = labelStrip({ meeting: { id: "m1", labelIds: [] }, mayEdit: true });
    const first = strip.add("A");
    const second = strip.add("B");
    expect(strip.showing()).toEqual(["A", "B"]);
    await Promise.all([first, second]);
    expect(server.calls("POST /v1/recordings/:id/labels").map((r) => (r.json as { label: string }).label)).toEqual(["A", "B"]);
    expect(strip.showing()).toEqual(["A", "B"]);
    server.route("DELETE /v1/recordings/:id/labels/:label", { status: 500, json: { error: "boom" } });
    await strip.remove("A");
    expect(strip.showing()).toEqual(["A", "B"]);
    expect(reports).toEqual([["label_meeting", { on: true }], ["label_meeting", { on: false }]]);
  });
});
