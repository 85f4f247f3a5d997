// Membership and blocking over real HTTP to the fake account server: what is asked before a
// request, the refusals read as calm words, and the Blocked section of the privacy settings.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureAccount, refreshAccountState, resetAccountState } from "../main/account/index";
import { configureClient } from "../main/api";
import { setCatalogueHook } from "../main/endpoints";
import { closeSheet } from "../main/kit/index";
import { SessionStore } from "../main/session";
import { configureTeamPieces } from "../main/team/around";
import { blockedSection, blockPersonButton, reportMeetingButton } from "../main/team/blocking";
import { companyMembership, refusalOf } from "../main/team/membership";
import { ApiError } from "../main/api-error";
import { defaultVisibility, pastShareBox, setVisibility, sharedWithYouLine, visibilityChoices, visibilityWords } from "../main/team/visibility";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_account_A_0123456789abcdef";

let server: FakeAccountServer;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, Record<string, unknown> | undefined][];
let left: number;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

const sheetQuestion = () => last(".sheet")?.textContent ?? null;
// A closed sheet stays in the page for its closing transition: the newest is the last.
const last = <T extends Element>(selector: string): T | null => [...document.querySelectorAll<T>(selector)].at(-1) ?? null;
const confirm = () => last<HTMLButtonElement>(".sheet-btns button:not(.cancel)")!;
const sheetError = () => last<HTMLElement>(".sheet-error");

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  left = 0;
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const reportFailure = (kind: string, _e: unknown, properties?: Record<string, unknown>) => (reports.push([kind, properties]), kind);
  configureAccount({ session: store, storage: () => localStorage, track, reportFailure });
  configureTeamPieces({ session: store, storage: () => localStorage, track, reportFailure, surface: () => "windows", leftAccount: () => void left++ });
  resetAccountState();
});

afterEach(async () => {
  closeSheet();
  document.body.replaceChildren();
  await server.stop();
});

const MEMBERS = [
  { userId: "u1", name: "Me", email: "me@example.com", role: "owner" },
  { userId: "u2", name: "Bea", email: "bea@example.com", role: "member" },
];

async function inTeam(role: string): Promise<void> {
  server.route("GET /v1/me", { json: { team: { id: "org1", name: "Acme", role } } });
  server.route("GET /v1/orgs/me", { json: { org: { id: "org1", members: MEMBERS } } });
  await refreshAccountState();
}

describe("company membership", () => {
  it("an owner alone cannot leave: refused on the screen with no request", async () => {
    await inTeam("owner");
    const m = companyMembership(() => {}, false, { members: MEMBERS });
    document.body.append(m.people, m.leave);
    m.leave.click();
    expect(document.querySelector(".refusal")?.textContent).toBe("You are the only owner. Make someone else an admin first.");
    expect(named("company_leave_refused")).toEqual([{ role: "owner", where: "screen", why: "only_owner" }]);
    expect(document.querySelector(".sheet")).toBeNull();
    expect(server.calls("DELETE /v1/orgs/members/:id")).toHaveLength(0);
  });

  it("lists colleagues other than the owner; removing one who already left reads companyListStale and refreshes", async () => {
    await inTeam("owner");
    server.route("DELETE /v1/orgs/members/:id", { status: 404, json: { error: "not_member", message: "no such member" } });
    const m = companyMembership(() => {}, true, { members: MEMBERS });
    document.body.append(m.people, m.leave);
    expect([...m.people.querySelectorAll("[data-user]")].map((r) => (r as HTMLElement).dataset.user)).toEqual(["u2"]);
    m.people.querySelector<HTMLButtonElement>("[data-user=u2] button")!.click();
    expect(sheetQuestion()).toContain("Remove Bea from «Acme»?");
    expect(document.body.textContent).toContain("You can invite them again.");
    expect(server.calls("DELETE /v1/orgs/members/:id")).toHaveLength(0);
    const meBefore = server.calls("GET /v1/me").length;
    confirm().click();
    await until(() => sheetError()?.textContent === "The list changed. Look again.");
    expect(sheetError()!.classList.contains("calm")).toBe(true);
    const sent = server.calls("DELETE /v1/orgs/members/:id")[0]!;
    expect([sent.path, sent.query]).toEqual(["/v1/orgs/members/u2", "?org=org1"]);
    expect(named("company_remove_refused")).toEqual([{ role: "owner", why: "stale" }]);
    await until(() => server.calls("GET /v1/me").length > meBefore && server.calls("GET /v1/orgs/me").length > 0);
  });

  it.each([
    ["leave", 409, "only_owner"],
    ["leave", 404, "moved_on"],
    ["leave", 403, null],
    ["remove", 404, "stale"],
    ["remove", 403, "stale"],
    ["remove", 409, null],
  ] as const)("%s answered %i is refused as %s", (change, status, why) => {
    expect(refusalOf(change, new ApiError("refused", status))).toBe(why);
  });

  it.each([
    [409, "You are the only owner. Make someone else an admin first.", "only_owner"],
    [404, "This changed meanwhile. Look again.", "moved_on"],
  ])("leave answered %i reads as a calm error", async (status, words, why) => {
    await inTeam("member");
    server.route("DELETE /v1/orgs/members/:id", { status, json: { error: "no", message: "refused" } });
    const m = companyMembership(() => {}, false, null);
    document.body.append(m.leave);
    m.leave.click();
    expect(document.body.textContent).toContain("Your meetings stay with you.");
    confirm().click();
    await until(() => sheetError()?.textContent === words);
    expect(sheetError()!.classList.contains("calm")).toBe(true);
    expect(server.calls("DELETE /v1/orgs/members/:id")[0]!.path).toBe("/v1/orgs/members/me");
    expect(named("company_leave_refused")).toEqual([{ role: "member", where: "server", why }]);
    expect(left).toBe(0);
  });

  it("a leave that went through moves away from the account; another failure is reported", async () => {
    await inTeam("member");
    server.route("DELETE /v1/orgs/members/:id", { json: {} });
    const m = companyMembership(() => {}, true, null);
    m.leave.click();
    expect(document.body.textContent).toContain("You signed in through another account.");
    confirm().click();
    await until(() => left === 1);
    closeSheet();
    server.route("DELETE /v1/orgs/members/:id", { status: 500, json: { error: "down", message: "server down" } });
    m.leave.click();
    confirm().click();
    await until(() => reports.some(([k]) => k === "company_change"));
    expect(reports.find(([k]) => k === "company_change")![1]).toEqual({ role: "member" });
    expect(sheetError()!.classList.contains("calm")).toBe(false);
  });
});

describe("the Blocked section", () => {
  it("is hidden when nobody is blocked", async () => {
    server.route("GET /v1/blocks", { json: { blocks: [] } });
    const s = blockedSection();
    await s.reload();
    expect(s.node.hidden).toBe(true);
  });

  it("lists the blocked, the e-mail as value beside a name, and asks before the DELETE", async () => {
    const blocks = [
      { userId: "b1", name: "<b>Bob</b>", email: "bob@example.com" },
      { userId: "b2", name: "", email: "eve@example.com" },
    ];
    server.route("GET /v1/blocks", () => ({ json: { blocks } }));
    server.route("DELETE /v1/blocks/:id", () => (blocks.splice(0, 1), { json: {} }));
    const s = blockedSection();
    document.body.append(s.node);
    await s.reload();
    expect(s.node.hidden).toBe(false);
    expect(s.node.querySelector(".set-title")?.textContent).toBe("Blocked");
    const first = s.node.querySelector("[data-user=b1]")!;
    expect(first.querySelector(".set-name")?.textContent).toBe("<b>Bob</b>");
    expect(first.querySelector("b")).toBeNull();
    expect(first.querySelector(".set-value")?.textContent).toBe("bob@example.com");
    expect(s.node.querySelector("[data-user=b2] .set-value")).toBeNull();
    first.querySelector("button")!.click();
    expect(document.body.textContent).toContain("Unblock this person?");
    expect(document.body.textContent).toContain("You will see what they share with you again.");
    expect(server.calls("DELETE /v1/blocks/:id")).toHaveLength(0);
    confirm().click();
    await until(() => s.node.querySelector("[data-user=b1]") === null);
    expect(server.calls("DELETE /v1/blocks/:id")[0]!.path).toBe("/v1/blocks/b1");
    expect(named("person_unblocked")).toEqual([{ surface: "windows" }]);
  });
});

describe("visibility", () => {
  it.each([
    ["member", "own", ["private", "own", "org"]],
    ["owner", "own", ["own", "org"]],
    ["member", "space", ["private", "own", "space", "org"]],
    ["owner", "space", ["own", "space", "org"]],
  ])("a %s's meeting in %s chooses among %j", async (role, visibility, values) => {
    await inTeam(role);
    expect(visibilityChoices({ id: "m1", share: "company", visibility }).map((c) => c.value)).toEqual(values);
  });

  it("offers nothing for someone else's meeting or outside company sharing, and reads the line on a shared one", async () => {
    await inTeam("member");
    expect(visibilityChoices({ id: "m1", share: "company", visibility: "own", mine: false })).toEqual([]);
    expect(visibilityChoices({ id: "m1", share: "past", visibility: "own" })).toEqual([]);
    expect(defaultVisibility()).toBe("private");
    expect(visibilityWords("org")).toBe("Everyone in Acme can see it.");
    expect(sharedWithYouLine({ id: "m1", sharedBy: { userId: "u9", email: "zed@example.com" } })).toBe("Shared by zed@example.com.");
    expect(sharedWithYouLine({ id: "m1" })).toBe("Shared with the team");
  });

  it("the past share box makes the meeting private, and stays with its button back after a failure", async () => {
    await inTeam("member");
    expect(pastShareBox({ id: "m2", share: "past", visibility: "private" }, () => {})).toBeNull();
    server.route("PATCH /v1/recordings/:id", { status: 500, json: { error: "down" } });
    let changed = 0;
    const box = pastShareBox({ id: "m2", share: "past", visibility: "own" }, () => void changed++)!;
    document.body.append(box);
    const take = box.querySelector("button")!;
    expect(take.textContent).toBe("Make it private");
    take.click();
    expect(take.disabled).toBe(true);
    await until(() => !take.disabled);
    expect(box.querySelector(".team-say")?.textContent).toBe("That did not work. Try again.");
    expect(reports.map(([k]) => k)).toContain("withdraw");
    server.route("PATCH /v1/recordings/:id", { json: {} });
    take.click();
    await until(() => changed === 1);
    expect(box.isConnected).toBe(false);
    expect(server.calls("PATCH /v1/recordings/:id").at(-1)!.json).toEqual({ visibility: "private" });
    expect(named("meeting_withdrawn")).toEqual([{ from: "own", when: "after" }]);
  });

  it("two changes go out in order, each after the one before answered", async () => {
    await inTeam("member");
    server.fault("PATCH /v1/recordings/:id", { delayMs: 60 });
    server.route("PATCH /v1/recordings/:id", { json: {} });
    const meeting = { id: "m1", share: "company", visibility: "private" };
    await Promise.all([setVisibility(meeting, "org", "now"), setVisibility(meeting, "own", "now")]);
    expect(server.calls("PATCH /v1/recordings/:id").map((r) => r.json)).toEqual([{ visibility: "org" }, { visibility: "own" }]);
    expect(named("meeting_shared")).toEqual([
      { from: "private", to: "org", role: "member", when: "now" },
      { from: "org", to: "own", role: "member", when: "now" },
    ]);
  });
});

describe("reporting and blocking", () => {
  const shared = { id: "m7", sharedBy: { userId: "u9", name: "Zed", email: "zed@example.com" } };

  it("offers nothing on a meeting nobody shared", () => {
    expect(reportMeetingButton({ id: "m7" })).toBeNull();
    expect(blockPersonButton({ id: "m7" }, () => {})).toBeNull();
  });

  it("reports with a note and the surface; a failure stays in the sheet", async () => {
    setCatalogueHook("surface", () => "windows");
    server.route("POST /v1/recordings/:id/report", { status: 500, json: { error: "down" } });
    reportMeetingButton(shared)!.click();
    expect(named("report_meeting_opened")).toEqual([{ surface: "windows" }]);
    expect(last(".sheet")!.textContent).toContain("Shared by Zed.");
    const note = last<HTMLTextAreaElement>(".sheet textarea")!;
    expect(note.maxLength).toBe(4000);
    note.value = "Not mine";
    note.dispatchEvent(new Event("input"));
    confirm().click();
    await until(() => reports.some(([k]) => k === "report-meeting"));
    expect(reports.find(([k]) => k === "report-meeting")![1]).toEqual({ chars: 8 });
    server.route("POST /v1/recordings/:id/report", { json: {} });
    confirm().click();
    await until(() => named("report_meeting_sent").length === 1);
    expect(server.calls("POST /v1/recordings/:id/report").at(-1)!.json).toEqual({ note: "Not mine", surface: "windows" });
    expect(named("report_meeting_sent")).toEqual([{ chars: 8, surface: "windows" }]);
  });

  it("blocks the sharer after asking", async () => {
    server.route("POST /v1/blocks", { json: { blocked: true } });
    let done = 0;
    const button = blockPersonButton(shared, () => void done++)!;
    expect(button.textContent).toBe("Block Zed");
    button.click();
    expect(last(".sheet")!.textContent).toContain("You will no longer see what they share with you.");
    expect(server.calls("POST /v1/blocks")).toHaveLength(0);
    confirm().click();
    await until(() => done === 1);
    expect(server.calls("POST /v1/blocks")[0]!.json).toEqual({ userId: "u9" });
    expect(named("person_blocked")).toEqual([{ surface: "windows" }]);
  });
});
