// The settings' spaces and labels places over real HTTP to the fake account server: the spaces
// list and one space's people with who may be removed, a space that vanished, adding, leaving
// and a new space; the labels note, switch and table, and deleting by the server's plan.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { refreshAccountState } from "../main/account/index";
import { labelsPlace } from "../main/labels/settings";
import { resetLabels } from "../main/labels/store";
import { spacesPlace } from "../main/spaces/settings";
import { resetSpaces } from "../main/spaces/store";
import type { Account } from "./harness/account-model";
import type { Org, Workspace } from "./harness/places-model";
import { choice, closeBed, confirmButton, placesBed, sheetText, until, type PlacesBed } from "./fixtures/places";

let bed: PlacesBed;
let bea: Account;
let cy: Account;
let org: Org;
let sales: Workspace;

beforeEach(async () => {
  bed = await placesBed();
  ({ account: bea } = bed.server.model.addAccount({ name: "Bea Stone", email: "bea@acme.test" }));
  ({ account: cy } = bed.server.model.addAccount({ name: "", email: "cy@acme.test" }));
  org = bed.server.model.places.addOrg("Acme", bed.me, [bea, cy]);
  sales = bed.server.model.places.addSpace(org, "Sales", bea, [bed.me]);
  for (let i = 0; i < 2; i++) bed.server.model.addRecording(bed.me.id, { workspaceIds: [sales.id] });
  bed.server.model.addRecording(bed.me.id, { workspaceIds: [spaceId("team")] });
  resetSpaces();
  resetLabels();
  await refreshAccountState();
});

afterEach(() => closeBed(bed));

const spaceId = (kind: "team" | "personal") => bed.server.model.places.workspaces.find((w) => w.kind === kind && (kind === "team" || w.people[0] === bed.me.id))!.id;

function openSpaces(space: string | null) {
  return bed.mount(spacesPlace({ say: bed.say, space, open: (id) => void bed.moves.push(`open ${id}`) }));
}

describe("the spaces place", () => {
  it("lists each space with its people and meetings, the notes and the New space button", async () => {
    const made = openSpaces(null);
    await until(() => made.node.querySelectorAll("[data-space]").length === 3);
    const rows = [...made.node.querySelectorAll("[data-space]")].map((r) => [r.querySelector(".set-name")!.textContent, r.querySelector(".set-value")!.textContent]);
    expect(rows).toEqual([
      ["Whole team", "3 people · 1 meeting"],
      ["Private", "Only you · 0 meetings"],
      ["Sales", "2 people · 2 meetings"],
    ]);
    expect(made.node.textContent).toContain("New meetings always go to “Private”.");
    expect(made.node.textContent).toContain("The admins (Pat Person) can see every space except “Private”.");
    made.node.querySelector<HTMLButtonElement>(`[data-space="${sales.id}"]`)!.click();
    expect(bed.moves).toEqual([`open ${sales.id}`]);
    expect(bed.named("workspace_opened")).toEqual([{ kind: "shared", people: 2, meetings: 2 }]);
  });

  it.each([
    { what: "the whole-team space: nobody", space: () => spaceId("team"), more: [] as string[], footer: "Everybody in the team is here, and everybody who joins it." },
    { what: "a shared space: not the user, not its maker", space: () => sales.id, more: ["new"], footer: "Add a person" },
  ])("more-buttons in $what", async ({ space, more, footer }) => {
    const id = space();
    if (id === sales.id) bed.server.model.places.workspaces.find((w) => w.id === sales.id)!.people.push(cy.id);
    const made = openSpaces(id);
    await until(() => made.node.querySelector(".wsm-person") !== null);
    expect(made.node.querySelector<HTMLElement>(".set-head")!.hidden).toBe(true);
    const people = [...made.node.querySelectorAll<HTMLElement>(".wsm-person")];
    // The user first, as "You".
    expect(people[0]!.querySelector(".set-name")!.textContent).toBe("You");
    const withMore = people.filter((p) => p.querySelector(".set-more")).map((p) => p.dataset.user);
    expect(withMore).toEqual(more.map(() => cy.id));
    expect(made.node.textContent).toContain(footer);
    if (id === sales.id) expect(people.find((p) => p.dataset.user === bea.id)!.querySelector(".set-hint")!.textContent).toBe("Created the space");
  });

  it("a space id that is no longer there shows the list", async () => {
    const made = openSpaces("ws_gone");
    await until(() => made.node.querySelectorAll("[data-space]").length === 3);
    expect(made.node.querySelector<HTMLElement>(".set-head")!.hidden).toBe(false);
    expect(made.node.querySelector(".wsm-person")).toBeNull();
  });

  it("adds a person from the whole team, and says so; with everybody in, says that instead", async () => {
    const made = openSpaces(sales.id);
    await until(() => made.node.querySelector(".wsm-add") !== null);
    made.node.querySelector<HTMLButtonElement>(".wsm-add")!.click();
    choice("cy@acme.test").click();
    expect(sheetText()).toContain("Add cy@acme.test to “Sales”?");
    confirmButton().click();
    await until(() => bed.said.some((s) => s.text === "cy@acme.test is now in “Sales”."));
    expect(bed.server.calls("POST /v1/workspaces/:id/people").map((r) => r.json)).toEqual([{ userId: cy.id }]);
    await until(() => made.node.querySelector(`.wsm-person[data-user="${cy.id}"]`) !== null);
    made.node.querySelector<HTMLButtonElement>(".wsm-add")!.click();
    expect(bed.said.at(-1)).toMatchObject({ text: "Everybody in the team is already here.", bad: false });
  });

  it("leaving deletes the user's own membership and shows the list with the words", async () => {
    const made = openSpaces(sales.id);
    await until(() => made.node.querySelector(".wsm-leave") !== null);
    // An admin leaves with the plain button and the admin's words.
    expect(made.node.querySelector(".wsm-leave")!.classList.contains("danger")).toBe(false);
    made.node.querySelector<HTMLButtonElement>(".wsm-leave")!.click();
    expect(sheetText()).toContain("As a team admin you still read the meetings in “Sales”");
    confirmButton().click();
    await until(() => bed.said.some((s) => s.text === "You are no longer in “Sales”."));
    expect(bed.server.calls("DELETE /v1/workspaces/:id/people/:user").map((r) => r.path)).toEqual([`/v1/workspaces/${sales.id}/people/${bed.me.id}`]);
    await until(() => made.node.querySelectorAll("[data-space]").length === 2);
  });

  it("a new space is posted by its trimmed name and opened; a refusal stays in the sheet", async () => {
    const made = openSpaces(null);
    await until(() => made.node.querySelector(".wsm-new") !== null);
    made.node.querySelector<HTMLButtonElement>(".wsm-new")!.click();
    const field = document.querySelector<HTMLInputElement>(".sheet-input")!;
    expect(field.maxLength).toBe(60);
    bed.server.fault("POST /v1/workspaces", { status: 403, json: { error: "no" } });
    field.value = "  Board  ";
    field.dispatchEvent(new Event("input"));
    confirmButton().click();
    await until(() => document.querySelector(".sheet-error")?.textContent === "That did not work. Try again.");
    expect(bed.reported("workspace_create")).toEqual(["refused 403"]);
    confirmButton().click();
    await until(() => bed.moves.length === 1);
    const made2 = bed.server.model.places.workspaces.find((w) => w.name === "Board")!;
    expect(bed.moves).toEqual([`open ${made2.id}`]);
  });
});

describe("the labels place", () => {
  const addLabel = (name: string, fields: { description?: string; createdBy?: string } = {}) => {
    const label = { id: `lbl_${name}`, owner: org.id, name, colour: "teal", description: fields.description ?? "", createdBy: fields.createdBy ?? bed.me.id };
    bed.server.model.places.labels.push(label);
    return label;
  };

  it("the team note, the switch, and the table with its makers and descriptions", async () => {
    addLabel("Sofia Airport", { description: "The airport project." });
    addLabel("Levski", { createdBy: bea.id });
    bed.server.model.places.labelAuto.set(org.id, true);
    const made = bed.mount(labelsPlace());
    await until(() => made.node.querySelector(".lbl-table") !== null);
    expect(made.node.querySelector(".lbl-note")!.textContent).toBe(
      "Shared by the whole team, across every workspace. A label sorts meetings — it does not change who reads them.",
    );
    const auto = made.node.querySelector<HTMLElement>('[data-setting="labels-auto"]')!;
    expect(auto.querySelector(".switch")!.getAttribute("aria-checked")).toBe("true");
    expect([...made.node.querySelectorAll("th")].map((h) => h.textContent)).toEqual(["Label and description", "Meetings", "Created by", ""]);
    expect([...made.node.querySelectorAll(".lbl-row")].map((r) => [...r.querySelectorAll(".label-pill, .lbl-for, .lbl-count, .lbl-maker")].map((c) => c.textContent))).toEqual([
      ["Sofia Airport", "The airport project.", "0", "You"],
      ["Levski", "No description.", "0", "Bea Stone"],
    ]);
    auto.querySelector<HTMLButtonElement>(".switch")!.click();
    await until(() => auto.querySelector(".switch")!.getAttribute("aria-checked") === "false");
    expect(bed.server.calls("PUT /v1/label-settings").map((r) => r.json)).toEqual([{ auto: false }]);
  });

  it("delete asks the plan first: none of the user's meetings but a colleague's gives the none text and the stakes", async () => {
    const label = addLabel("Levski");
    bed.server.model.addRecording(bea.id, { labelIds: [label.id] });
    const made = bed.mount(labelsPlace());
    await until(() => made.node.querySelector(".lbl-row .set-more") !== null);
    made.node.querySelector<HTMLButtonElement>(".lbl-row .set-more")!.click();
    choice("Delete").click();
    await until(() => sheetText().includes("Delete the label “Levski”?"));
    expect(sheetText()).toContain("It is on none of the meetings you can open.");
    expect(sheetText()).toContain("It also comes off any colleague’s meeting you cannot open.");
    confirmButton().click();
    await until(() => made.node.querySelector(".lbl-none") !== null);
    expect(made.node.querySelector(".lbl-none")!.textContent).toContain("No labels yet.");
  });

  it("a failed plan asks nothing; a failed list shows the failure row", async () => {
    addLabel("Levski");
    const made = bed.mount(labelsPlace());
    await until(() => made.node.querySelector(".lbl-row .set-more") !== null);
    bed.server.fault("GET /v1/labels/:id/delete-plan", { status: 500, json: { error: "down" } });
    made.node.querySelector<HTMLButtonElement>(".lbl-row .set-more")!.click();
    choice("Delete").click();
    await until(() => bed.reported("label_delete_plan").length === 1);
    expect(document.querySelector(".sheet-btns")).toBeNull();

    bed.server.fault("GET /v1/labels", { status: 503, json: { error: "busy" } }, "always");
    const again = bed.mount(labelsPlace());
    await until(() => again.node.querySelector(".load-failed") !== null);
    expect(bed.reported("labels").length).toBe(1);
  });
});
