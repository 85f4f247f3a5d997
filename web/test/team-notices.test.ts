// The team's welcome and admin notice over real HTTP to the fake account server: the welcome
// stays closed for the team it was closed for, and the admins told are marked before the
// request and let go when it fails.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureAccount, refreshAccountState, resetAccountState } from "../main/account/index";
import { configureClient } from "../main/api";
import { SessionStore } from "../main/session";
import { configureTeamPieces } from "../main/team/around";
import { adminNotice, listNames, resetNotices, TEAM_TOLD_KEY, teamWelcome } from "../main/team/notices";
import { FakeAccountServer } from "./harness/account-server";

const TOKEN = "vesk_tok_account_A_0123456789abcdef";

let server: FakeAccountServer;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, Record<string, unknown> | undefined][];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

async function team(value: Record<string, unknown>): Promise<void> {
  server.route("GET /v1/me", { json: { team: value } });
  await refreshAccountState();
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
  const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
  const reportFailure = (kind: string, _e: unknown, properties?: Record<string, unknown>) => (reports.push([kind, properties]), kind);
  configureAccount({ session: store, storage: () => localStorage, track, reportFailure });
  configureTeamPieces({ session: store, storage: () => localStorage, track, reportFailure });
  resetAccountState();
  resetNotices();
});

afterEach(async () => {
  await server.stop();
});

const ADMINS = [
  { userId: "a1", since: 100, name: "Ana" },
  { userId: "a2", since: 200, name: "Ben" },
  { userId: "a3", since: 300, name: "" },
];

describe("the team welcome", () => {
  it.each([
    [{ role: "owner" }, "You own this team. Meetings you record go to the team unless you make them Private."],
    [{ role: "member", admins: [{ name: "Ana" }] }, "Ana added you. Meetings you record go to the team unless you make them Private."],
    [{ role: "member", admins: [{ name: "Ana" }, { name: "Ben" }] }, "Ana and Ben added you. Meetings you record go to the team unless you make them Private."],
    [{ role: "member", admins: [{ name: "Ana" }, { name: "" }] }, "You were added to the team. Meetings you record go to the team unless you make them Private."],
    [{ role: "member" }, "You were added to the team. Meetings you record go to the team unless you make them Private."],
  ])("reads for %j", async (fields, body) => {
    await team({ id: "t1", name: "Acme", ...fields });
    const card = teamWelcome(() => {})!;
    expect(card.querySelector("h3")?.textContent).toBe("You are in a team now");
    expect(card.querySelector(".team-body")?.textContent).toBe(body);
  });

  it("does not come back after Got it for the same team, and comes for another", async () => {
    await team({ id: "t1", name: "Acme", role: "member", members: [1, 2] });
    let done = 0;
    const card = teamWelcome(() => void done++)!;
    expect(named("team_hello_shown")).toEqual([{ role: "member", members: 2 }]);
    card.querySelector("button")!.click();
    expect([done, localStorage.getItem(TEAM_TOLD_KEY)]).toEqual([1, "u1:t1"]);
    expect(named("team_hello_read")).toEqual([{ role: "member", members: 2 }]);
    expect(teamWelcome(() => {})).toBeNull();
    await team({ id: "t2", name: "Other", role: "member" });
    expect(teamWelcome(() => {})).not.toBeNull();
  });

  it("Got it tells the server about a member's new admins, and hides their notice", async () => {
    await team({ id: "t1", name: "Acme", role: "member", newAdmins: ADMINS.slice(0, 1) });
    teamWelcome(() => {})!.querySelector("button")!.click();
    expect(adminNotice(() => {})).toBeNull();
    await expect.poll(() => server.calls("POST /v1/orgs/admins/told").map((r) => r.json)).toEqual([{ admins: [{ userId: "a1", since: 100 }] }]);
  });
});

describe("the admin notice", () => {
  it("names three admins as a list, a missing name reading as admin", async () => {
    expect(listNames(["A", "B", "C"])).toBe("A, B, and C");
    await team({ id: "t1", name: "Acme", role: "member", newAdmins: ADMINS });
    expect(adminNotice(() => {})!.querySelector("h3")?.textContent).toBe("Ana, Ben, and admin are now admins of «Acme»");
    await team({ id: "t1", name: "Acme", role: "member", newAdmins: ADMINS.slice(1, 2) });
    expect(adminNotice(() => {})!.querySelector("h3")?.textContent).toBe("Ben is now an admin of «Acme»");
  });

  it("marks the admins told before the request and lets them go when it fails", async () => {
    await team({ id: "t1", name: "Acme", role: "member", members: 4, newAdmins: ADMINS.slice(0, 2) });
    server.fault("POST /v1/orgs/admins/told", { hang: true });
    let done = 0;
    const card = adminNotice(() => void done++)!;
    expect(named("team_admin_notice_shown")).toEqual([{ admins: 2, members: 4 }]);
    card.querySelector("button")!.click();
    // Asked and not answered: already told here.
    await expect.poll(() => server.calls("POST /v1/orgs/admins/told").length).toBe(1);
    expect(adminNotice(() => {})).toBeNull();
    // No route for it: once released, the request is refused.
    server.release();
    await expect.poll(() => card.querySelector(".team-say")?.textContent).toBe("That did not work. Try again.");
    expect(done).toBe(0);
    expect(reports).toEqual([["team_admin_told", { admins: 2 }]]);
    expect(adminNotice(() => {})).not.toBeNull();
  });

  it("closes once the server took them", async () => {
    server.route("POST /v1/orgs/admins/told", { json: {} });
    await team({ id: "t1", name: "Acme", role: "member", members: 4, newAdmins: ADMINS.slice(0, 1) });
    let done = 0;
    adminNotice(() => void done++)!.querySelector("button")!.click();
    await expect.poll(() => done).toBe(1);
    expect(named("team_admin_notice_read")).toEqual([{ admins: 1, members: 4 }]);
    expect(adminNotice(() => {})).toBeNull();
  });
});
