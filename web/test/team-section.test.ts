// The settings' team section over real HTTP to the fake account server: the status line and the
// roster for admins, the role change with its last-admin refusal, the invitation actions, the
// company settings and their last-change line, bringing the personal meetings in, and how the
// section's failures are reported.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { refreshAccountState } from "../main/account/index";
import { lastChangeLine, type SettingChange } from "../main/team/company";
import { teamSection } from "../main/team/section";
import type { Account } from "./harness/account-model";
import type { Org } from "./harness/places-model";
import { choice, closeBed, confirmButton, placesBed, sheetError, sheetText, until, type PlacesBed } from "./fixtures/places";

let bed: PlacesBed;
let bea: Account;
let org: Org;

beforeEach(async () => {
  bed = await placesBed();
  ({ account: bea } = bed.server.model.addAccount({ name: "Bea Stone", email: "bea@acme.test" }));
  const { account: nameless } = bed.server.model.addAccount({ id: "usr_0123456789ab", name: "", email: "" });
  org = bed.server.model.places.addOrg("Acme", bed.me, [bea, nameless]);
  org.members[1]!.invitedAs = "b.stone@old.test";
  org.invites.push({ id: "inv1", email: "cy@acme.test", link: "https://vesk.test/join/abc" }, { id: "inv2", email: "dee@acme.test", mailFailed: true });
});

afterEach(() => closeBed(bed));

async function shown(): Promise<HTMLElement> {
  await refreshAccountState();
  const made = bed.mount(teamSection({ say: bed.say, companyAccount: () => false }));
  await until(() => made.node.querySelector('.tm-box[data-group="member"]') !== null && made.node.querySelector(".tm-company [data-setting]") !== null);
  return made.node;
}

const rowNames = (node: Element, group: string) =>
  [...node.querySelectorAll(`.tm-box[data-group="${group}"] .tm-row`)].map((r) => [...r.querySelectorAll(".set-name, .set-hint, .tm-badge")].map((n) => n.textContent).join(" | "));

describe("the roster", () => {
  it("an admin sees the status line, the Team group with the user first and the Invited group", async () => {
    const node = await shown();
    expect(node.querySelector(".tm-says")?.textContent).toBe("You are an admin of «Acme».");
    expect([...node.querySelectorAll(".set-cap")].map((c) => c.textContent)).toEqual(["Team", "Invited", "Company settings"]);
    expect(rowNames(node, "member")).toEqual([
      "Pat Person | pat@vesk.local | admin",
      "Bea Stone | bea@acme.test | Joined from an invitation to b.stone@old.test",
      "usr_0123",
    ]);
    expect(rowNames(node, "invited")).toEqual(["cy@acme.test", "dee@acme.test | the email didn’t arrive — copy the invitation instead"]);
    // No more-button on the user's own row.
    expect(node.querySelector(`[data-user="${bed.me.id}"] .set-more`)).toBeNull();
    expect(node.querySelector(`[data-user="${bea.id}"] .set-more`)?.getAttribute("aria-label")).toBe("More for Bea Stone");
  });

  it("a member sees only the line, and no roster is asked for", async () => {
    org.members[0]!.role = "member";
    org.members[1]!.role = "owner";
    await refreshAccountState();
    const made = bed.mount(teamSection({ say: bed.say, companyAccount: () => false }));
    await until(() => made.node.querySelector(".tm-says") !== null);
    expect(made.node.querySelector(".tm-says")?.textContent).toBe("You are in the «Acme» team. Only its admins invite new people.");
    expect(made.node.querySelector(".tm-box")).toBeNull();
    expect(bed.server.calls("GET /v1/orgs/invites")).toHaveLength(0);
    expect(bed.server.calls("GET /v1/orgs/settings")).toHaveLength(0);
  });

  it("Make admin asks, puts the role and says so beside the team; the roster draws the badge", async () => {
    const node = await shown();
    node.querySelector<HTMLButtonElement>(`[data-user="${bea.id}"] .set-more`)!.click();
    choice("Make admin").click();
    expect(sheetText()).toContain("Make Bea Stone an admin of «Acme»?");
    confirmButton().click();
    await until(() => bed.said.some((s) => s.text === "Bea Stone is an admin now."));
    const sent = bed.server.calls("PUT /v1/orgs/members/:id/role")[0]!;
    expect([sent.path, sent.query, sent.json]).toEqual([`/v1/orgs/members/${bea.id}/role`, `?org=${org.id}`, { role: "owner" }]);
    expect(bed.named("team_admin_made")).toEqual([{ from: "settings", members: 3, admins: 2 }]);
    expect(bed.said.at(-1)!.anchor?.matches('.tm-box[data-group="member"]')).toBe(true);
    await until(() => rowNames(node, "member")[1]!.endsWith("| admin"));
  });

  it.each([
    { what: "a 409: the last-admin words, calm and unreported", status: 409, error: "A team needs at least one admin — make somebody else one first.", reports: [] },
    { what: "a 403: the server's words, reported as refused 403", status: 403, error: "only an admin can do that", reports: ["refused 403"] },
  ])("a role change answered with $what", async ({ status, error, reports }) => {
    org.members[1]!.role = "owner";
    const node = await shown();
    bed.server.fault("PUT /v1/orgs/members/:id/role", { status, json: { error: status === 409 ? "a team needs an admin" : error, code: "refused" } });
    node.querySelector<HTMLButtonElement>(`[data-user="${bea.id}"] .set-more`)!.click();
    choice("Remove as admin").click();
    expect(sheetText()).toContain("Remove Bea Stone as an admin?");
    confirmButton().click();
    await until(() => sheetError() !== "");
    expect(sheetError()).toBe(error);
    expect(bed.reported("team_unadmin")).toEqual(reports);
    expect(bed.named("team_admin_removed")).toEqual([]);
  });
});

describe("the invitations", () => {
  it.each([
    { id: "inv1", says: "Sent again to cy@acme.test.", bad: false },
    { id: "inv2", says: "The email to dee@acme.test did not go. Copy the invitation and send it yourself.", bad: true },
  ])("resending $id says what the letter did", async ({ id, says, bad }) => {
    const node = await shown();
    node.querySelector<HTMLButtonElement>(`[data-invite="${id}"] .set-more`)!.click();
    choice("Send the invitation again").click();
    await until(() => bed.said.some((s) => s.text === says));
    expect(bed.said.at(-1)).toMatchObject({ bad });
    expect(bed.said.at(-1)!.anchor?.matches('.tm-box[data-group="invited"]')).toBe(true);
    expect(bed.server.calls("POST /v1/orgs/invites/:id/resend").map((r) => r.path)).toEqual([`/v1/orgs/invites/${id}/resend`]);
  });

  it("a refused resend is reported by its status and says it did not work", async () => {
    const node = await shown();
    bed.server.fault("POST /v1/orgs/invites/:id/resend", { status: 429, json: { error: "slow down, cy@acme.test", code: "busy" } });
    node.querySelector<HTMLButtonElement>('[data-invite="inv1"] .set-more')!.click();
    choice("Send the invitation again").click();
    await until(() => bed.said.some((s) => s.text === "That did not work. Try again."));
    expect(bed.reported("team_resend")).toEqual(["refused 429"]);
  });

  it("withdrawing asks with the disclosure first, deletes it and draws the roster without it", async () => {
    const node = await shown();
    node.querySelector<HTMLButtonElement>('[data-invite="inv2"] .set-more')!.click();
    choice("Withdraw the invitation").click();
    expect(sheetText()).toContain("Withdraw the invitation to dee@acme.test?");
    expect(sheetText()).toContain("That address stops opening «Acme».");
    confirmButton().click();
    await until(() => node.querySelector('[data-invite="inv2"]') === null);
    expect(bed.named("invitation_revoked")).toEqual([{ from: "settings" }]);
    expect(org.invites.map((i) => i.id)).toEqual(["inv1"]);
  });
});

describe("the company settings", () => {
  const change = (key: string, by: string | null, at: string): SettingChange => ({ key, by, byName: "Bea Stone", to: { state: "locked", value: true }, at });

  it.each([
    { what: "by a member still in the team", changes: [change("improve", "b", "2026-03-01T09:00:00Z")], line: /^Last change: Bea Stone — «Improving Vesk»: Always on, / },
    { what: "by someone gone", changes: [change("aloud", "gone", "2026-03-01T09:00:00Z")], line: /^Last change: a former admin — «Recording announcement»: Always on, / },
    { what: "newest about an unknown setting: hidden", changes: [change("improve", "b", "2026-03-01T09:00:00Z"), change("billing", "b", "2026-03-02T09:00:00Z")], line: null },
    { what: "none", changes: [], line: null },
  ])("the last-change line: $what", ({ changes, line }) => {
    const shown = lastChangeLine(changes, ["a", "b"]);
    if (line === null) expect(shown).toBeNull();
    else expect(shown).toMatch(line);
  });

  it("one row per setting; a pick puts the state and value and redraws the last change", async () => {
    org.changes.push({ key: "billing", by: bea.id, byName: "Bea Stone", to: { state: "open", value: true }, at: new Date().toISOString() });
    const node = await shown();
    expect([...node.querySelectorAll(".tm-company [data-setting]")].map((r) => (r as HTMLElement).dataset.setting)).toEqual([
      "company-improve",
      "company-aloud",
      "company-assistants",
      "company-voices",
    ]);
    expect(node.querySelector<HTMLElement>(".tm-last")!.hidden).toBe(true);
    const row = node.querySelector<HTMLElement>('[data-setting="company-voices"]')!;
    row.querySelector<HTMLButtonElement>(".set-row")!.click();
    expect([...row.querySelectorAll(".set-option")].map((o) => o.textContent)).toEqual(["Each person chooses", "Starts on", "Starts off", "Always on", "Always off"]);
    [...row.querySelectorAll<HTMLButtonElement>(".set-option")][4]!.click();
    await until(() => node.querySelector<HTMLElement>(".tm-last")!.hidden === false);
    expect(bed.server.calls("PUT /v1/orgs/settings/:key").map((r) => [r.path, r.query, r.json])).toEqual([[`/v1/orgs/settings/voices`, `?org=${org.id}`, { state: "locked", value: false }]]);
    expect(bed.named("company_setting_set")).toEqual([{ setting: "voices", state: "locked", value: false, from: "settings" }]);
    expect(node.querySelector(".tm-last")!.textContent).toMatch(/^Last change: Pat Person — «Own-voice recognition»: Always off, /);
    expect(row.querySelector(".set-value")?.textContent).toBe("Always off");
  });
});

describe("bringing the personal meetings in", () => {
  it("asks with the count, posts it, forgets the offer and says how many moved", async () => {
    bed.server.model.places.bring.set(bed.me.id, 3);
    const node = await shown();
    const row = node.querySelector<HTMLElement>(".tm-bring")!;
    expect(row.textContent).toContain("Bring my personal meetings (3)");
    row.click();
    expect(sheetText()).toContain("Move your personal meetings into Acme? (3)");
    expect(confirmButton().textContent).toBe("Move the meetings (3)");
    confirmButton().click();
    await until(() => bed.said.some((s) => s.text === "Meetings moved into “Whole team”: 3."));
    expect(bed.server.calls("POST /v1/orgs/me/bring-meetings").map((r) => r.json)).toEqual([{ count: 3 }]);
    expect(bed.named("bring_meetings_done")).toEqual([{ count: 3, moved: 3, lifted: 0 }]);
    await until(() => node.querySelector(".tm-bring") === null);
  });

  it("a count that moved on meanwhile (409) says so in the sheet and reloads the section", async () => {
    bed.server.model.places.bring.set(bed.me.id, 3);
    const node = await shown();
    bed.server.model.places.bring.set(bed.me.id, 4);
    node.querySelector<HTMLElement>(".tm-bring")!.click();
    confirmButton().click();
    await until(() => sheetError() === "They were not moved. Try again in a moment.");
    expect(bed.reported("bring_meetings")).toEqual(["refused 409"]);
    await until(() => node.querySelector(".tm-bring")?.textContent?.includes("(4)") === true);
  });
});

describe("loading", () => {
  it("a failed load shows the failure row; its retry draws the team", async () => {
    bed.server.fault("GET /v1/orgs/me", { status: 500, json: { error: "down" } });
    await refreshAccountState();
    const made = bed.mount(teamSection({ say: bed.say, companyAccount: () => false }));
    await until(() => made.node.querySelector(".load-failed") !== null);
    expect(made.node.querySelector(".load-failed")?.textContent).toContain("This did not load.");
    expect(bed.reported("team")).toEqual(["down"]);
    made.node.querySelector<HTMLButtonElement>(".load-failed button")!.click();
    await until(() => made.node.querySelector('.tm-box[data-group="member"]') !== null);
  });
});
