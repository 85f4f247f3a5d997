// The accounts of one person over real HTTP to the fake account server on 127.0.0.1, with the
// page's session store, account-server client and account state over jsdom's storage: the
// accounts list, the switch and what it guards, team invitations and links, signing out, and
// the ways to sign in.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureAccount, resetAccountState, refreshAccountState } from "../main/account/index";
import { accountsSection, configureAccountMenu, railAccountButton } from "../main/account-menu";
import { configureAccounts, leaveLeftAccount, NO_SWITCH_TOKEN, openForNotification, OWNER_NOT_KEPT, refreshAccounts, resetAccountsRun, SESSION_NOT_KEPT, signOutEverywhere, switchAccount } from "../main/accounts";
import { configureClient } from "../main/api";
import { configureKit } from "../main/kit/index";
import { SessionStore, type User } from "../main/session";
import { configureTeamCards, invitationCard, JOIN_LINK_KEY, joinLinkCard, rememberJoinLink, resetTeamCards } from "../main/team-cards";
import { configureWaysIn, signInMethodsSection } from "../main/ways-in";
import { FakeAccountServer } from "./harness/account-server";
import type { Account } from "./harness/account-model";

let server: FakeAccountServer;
let store: SessionStore;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let running: string | null;
let waiting: Record<string, number>;
/** Storage keys whose writes throw, as a full storage does. */
let refusedKeys: Set<string>;
let me: Account;
let acme: Account;
let myToken: string;

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const reported = (kind: string) => reports.filter(([k]) => k === kind).map(([, e]) => e);

const storage = {
  getItem: (key: string) => localStorage.getItem(key),
  setItem: (key: string, value: string) => {
    if (refusedKeys.has(key)) throw new DOMException("full", "QuotaExceededError");
    localStorage.setItem(key, value);
  },
  removeItem: (key: string) => localStorage.removeItem(key),
};

const track = (event: string, properties?: Record<string, unknown>) => void events.push([event, properties]);
const reportFailure = (kind: string, error: unknown, properties?: Record<string, unknown>) => {
  const text = error instanceof Error ? error.message : String(error);
  reports.push([kind, text, properties]);
  return text;
};

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  running = null;
  waiting = {};
  refusedKeys = new Set();
  ({ account: me, token: myToken } = server.model.addAccount({ name: "Pat Person", email: "pat@vesk.local" }));
  ({ account: acme } = server.model.addAccount({ name: "Pat Person", email: "pat@acme.local" }));
  Object.assign(acme, { kind: "company", company: "Acme" });
  server.model.group(me.id, acme.id);
  store = new SessionStore({ storage: () => storage, identify: () => {}, resetAnalytics: () => {}, track, reportFailure });
  store.adoptSession({ token: myToken, user: me as unknown as User });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track, reportFailure });
  configureAccount({ session: store, storage: () => localStorage, track, reportFailure });
  configureAccounts({ session: store, track, reportFailure, runningMeeting: () => running, waitingOf: (id) => waiting[id] ?? 0 });
  configureTeamCards({ session: store, storage: () => storage, track, reportFailure });
  configureKit({ track, reportFailure });
  resetAccountsRun();
  resetTeamCards();
  resetAccountState();
});

afterEach(async () => {
  server.release();
  await server.stop();
  document.body.replaceChildren();
});

async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}

const bearer = (request: { headers: Record<string, unknown> }) => String(request.headers.authorization).slice("Bearer ".length);

describe("the accounts list", () => {
  it("two calls share one GET; a forced one follows it; the list is kept for the current user", async () => {
    await Promise.all([refreshAccounts(), refreshAccounts()]);
    expect(server.calls("GET /v1/accounts")).toHaveLength(1);
    expect(store.accounts()?.accounts.map((a) => [a.id, a.current])).toEqual([[me.id, true], [acme.id, false]]);
    expect(store.hasSeveralAccounts()).toBe(true);

    await Promise.all([refreshAccounts(), refreshAccounts(true), refreshAccounts(true)]);
    expect(server.calls("GET /v1/accounts")).toHaveLength(3);
  });

  it("an answer that arrives after the user changed is not kept", async () => {
    server.fault("GET /v1/accounts", { hang: true });
    const asked = refreshAccounts();
    await until(() => server.calls("GET /v1/accounts").length === 1);
    const { account: other, token } = server.model.addAccount({ name: "Other", email: "o@vesk.local" });
    store.adoptSession({ token, user: other as unknown as User });
    server.release();
    await asked;
    expect(store.accounts()).toBeNull();
  });

  it("offline is counted as accounts_unsent; a refusal is reported as accounts_list; signed out asks nothing", async () => {
    server.fault("GET /v1/accounts", { drop: true });
    await refreshAccounts();
    expect(named("accounts_unsent")[0]).toMatchObject({ reason: expect.any(String) });
    expect(named("accounts_unsent")[0]).toHaveProperty("net_kind");
    server.fault("GET /v1/accounts", { status: 500, json: { error: "boom" } });
    await refreshAccounts();
    expect(reported("accounts_list")).toEqual(["boom"]);
    store.signOut();
    await refreshAccounts(true);
    expect(server.calls("GET /v1/accounts")).toHaveLength(2);
  });
});

describe("switching account", () => {
  it("storage that will not keep the running meeting's owner fails before asking the server", async () => {
    running = "rec-live";
    refusedKeys.add("vesk.parked-owner");
    expect(await switchAccount(acme.id)).toBe("failed");
    expect(reported("account_switch")).toEqual([OWNER_NOT_KEPT]);
    expect(server.calls("POST /v1/accounts/switch")).toHaveLength(0);
    expect(store.currentUser()?.id).toBe(me.id);
  });

  it("the current account is 'same'; a user who changed during the POST makes it fail", async () => {
    expect(await switchAccount(me.id)).toBe("same");
    server.fault("POST /v1/accounts/switch", { hang: true });
    const asked = switchAccount(acme.id);
    await until(() => server.calls("POST /v1/accounts/switch").length === 1);
    const { account: other, token } = server.model.addAccount({ name: "Other", email: "o@vesk.local" });
    store.adoptSession({ token, user: other as unknown as User });
    server.release();
    expect(await asked).toBe("failed");
    expect(store.currentUser()?.id).toBe(other.id);
  });

  it.each([
    ["an answer without a token", () => server.fault("POST /v1/accounts/switch", { status: 200, json: { user: { id: "x" } } }), NO_SWITCH_TOKEN],
    ["a session storage will not keep", () => refusedKeys.add("vesk.session"), SESSION_NOT_KEPT],
  ])("%s fails with its report and keeps the old session", async (_name, arrange, message) => {
    arrange();
    expect(await switchAccount(acme.id)).toBe("failed");
    expect(reported("account_switch")).toEqual([message]);
    expect(store.currentUser()?.id).toBe(me.id);
    expect(store.tokenOrNull()).toBe(myToken);
  });

  it("a refused switch is reported with how many accounts the list had", async () => {
    await refreshAccounts();
    server.fault("POST /v1/accounts/switch", { status: 403, json: { error: "not yours" } });
    expect(await switchAccount(acme.id)).toBe("failed");
    expect(reports).toEqual([["account_switch", "not yours", { accounts: 2 }]]);
  });

  it("switches: the new token is current, the old kept, the list is the switch's, opened goes out after the one before, and waiting rows are told", async () => {
    running = "rec-live";
    waiting[me.id] = 2;
    server.fault("POST /v1/accounts/opened", { hang: true });
    expect(await switchAccount(acme.id)).toBe("switched");
    const acmeToken = store.tokenOrNull()!;
    expect(store.currentUser()?.id).toBe(acme.id);
    expect(store.accountKey(me.id)).toBe(myToken);
    expect(store.ownerOf("rec-live")).toBe(me.id);
    expect(store.accounts()?.accounts.find((a) => a.current)?.id).toBe(acme.id);
    expect(named("account_switched_holding")).toEqual([{ recording: true, waiting: 2 }]);

    running = null;
    waiting = {};
    expect(await switchAccount(me.id)).toBe("switched");
    await until(() => server.calls("POST /v1/accounts/opened").length === 1);
    await new Promise((r) => setTimeout(r, 50));
    // The second waits for the first.
    expect(server.calls("POST /v1/accounts/opened")).toHaveLength(1);
    server.release();
    await until(() => server.calls("POST /v1/accounts/opened").length === 2);
    expect(server.calls("POST /v1/accounts/opened").map(bearer)).toEqual([acmeToken, store.tokenOrNull()]);
    expect(named("account_switched_holding")).toHaveLength(1);
  });
});

describe("leaving a left account and opening a notification", () => {
  it("a left current account goes back to the sign-in account; one not left stays", async () => {
    expect(await leaveLeftAccount()).toBe("same");
    expect(await switchAccount(acme.id)).toBe("switched");
    server.route("GET /v1/accounts", server.authed((_r, account) => ({
      json: { accounts: [{ id: me.id, kind: "personal" }, { id: account.id, kind: "company", current: true, left: true }], signin: { id: me.id, email: me.email } },
    })));
    expect(await leaveLeftAccount()).toBe("switched");
    expect(store.currentUser()?.id).toBe(me.id);
  });

  it("an item of another account switches first and says so; a failed lookup still opens it", async () => {
    const recording = server.model.addRecording(acme.id);
    const opened: string[] = [];
    await openForNotification(recording.id, () => void opened.push(store.currentUser()!.id));
    expect(opened).toEqual([acme.id]);
    expect(named("notification_switched")).toEqual([{ switched: 1 }]);

    server.fault("GET /v1/accounts/for/:id", { status: 500, json: { error: "down" } });
    await openForNotification(recording.id, () => void opened.push("again"));
    expect(opened).toEqual([acme.id, "again"]);
    expect(reported("notification_account")).toEqual(["down"]);
  });
});

describe("signing out", () => {
  it("deletes only this device's session, signs out here and opens sign-in", async () => {
    const elsewhere = server.model.addSession(me.id, "Phone");
    const mine = server.model.sessionOf(myToken)!.id;
    const toSignIn: number[] = [];
    await signOutEverywhere({ toSignIn: () => void toSignIn.push(1) });
    expect(server.calls("DELETE /v1/sessions/:id").map((r) => r.path)).toEqual([`/v1/sessions/${mine}`]);
    expect(server.model.sessions.filter((s) => s.accountId === me.id).map((s) => s.id)).toEqual([elsewhere.id]);
    expect(store.currentUser()).toBeNull();
    expect(localStorage.getItem("vesk.session")).toBeNull();
    expect(toSignIn).toEqual([1]);
  });

  it("ends the session here even when the server's DELETE fails", async () => {
    server.fault("DELETE /v1/sessions/:id", { status: 500, json: { error: "down" } });
    const toSignIn: number[] = [];
    await signOutEverywhere({ toSignIn: () => void toSignIn.push(1) });
    expect(server.calls("DELETE /v1/sessions/:id")).toHaveLength(1);
    expect(store.currentUser()).toBeNull();
    expect(toSignIn).toEqual([1]);
  });
});

describe("invitation links", () => {
  it.each([
    ["31 hexadecimal characters", "0123456789abcdef0123456789abcde", false, null],
    ["32 with a g", "0123456789abcdef0123456789abcdeg", false, null],
    ["upper case", "0123456789ABCDEF0123456789ABCDEF", true, "0123456789abcdef0123456789abcdef"],
  ])("%s", (_name, token, accepted, stored) => {
    expect(rememberJoinLink(token)).toBe(accepted);
    expect(JSON.parse(localStorage.getItem(JOIN_LINK_KEY) ?? "null")).toBe(stored);
  });

  it("a failed look keeps the token and shows no card for the rest of the run", async () => {
    const token = "aaaabbbbccccddddeeeeffff00001111";
    server.fault("GET /v1/orgs/invite-link/:token", { status: 500, json: { error: "down" } });
    rememberJoinLink(token);
    let redraws = 0;
    const nav = { toList: () => {}, toSignIn: () => {} };
    expect(joinLinkCard(nav, () => redraws++, () => {})).toBeNull();
    await until(() => redraws === 1);
    expect(reported("invite_link_look")).toEqual(["down"]);
    expect(joinLinkCard(nav, () => redraws++, () => {})).toBeNull();
    expect(server.calls("GET /v1/orgs/invite-link/:token")).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem(JOIN_LINK_KEY)!)).toBe(token);
  });

  it("an open link joins, forgets the token and switches to the new account", async () => {
    const token = "aaaabbbbccccddddeeeeffff00002222";
    server.model.invitations.set(token, { id: token, orgName: "Beta", from: "Ann" });
    rememberJoinLink(token);
    let redraws = 0;
    const lists: number[] = [];
    const nav = { toList: () => void lists.push(1), toSignIn: () => {} };
    joinLinkCard(nav, () => redraws++, () => {});
    await until(() => redraws === 1);
    const card = joinLinkCard(nav, () => redraws++, () => {})!;
    expect(card.querySelector("h3")?.textContent).toBe("Ann invited pat@vesk.local to «Beta»");
    expect(card.querySelector(".join-addr")?.textContent).toBe("pat@vesk.local");
    expect(named("invite_link_card")).toEqual([{ state: "open", sameAddress: true }]);
    card.querySelector<HTMLButtonElement>(".btn.go")!.click();
    await until(() => lists.length === 1);
    expect(localStorage.getItem(JOIN_LINK_KEY)).toBeNull();
    expect(named("team_joined")).toEqual([{ role: "member", opened: "switched", via: "link", sameAddress: true }]);
    expect(server.model.accounts.get(store.currentUser()!.id)?.company).toBe("Beta");
  });
});

describe("the invitation card", () => {
  async function pending(invitation: Record<string, unknown>): Promise<void> {
    server.route("GET /v1/me", server.authed((_r, account) => ({ json: { user: account, invitation } })));
    await refreshAccountState();
  }

  function draw(): { card: HTMLElement; said: [string, boolean][]; closed: number[]; lists: number[] } {
    const said: [string, boolean][] = [];
    const closed: number[] = [];
    const lists: number[] = [];
    const card = invitationCard({ toList: () => void lists.push(1), toSignIn: () => {} }, () => void closed.push(1), (text, bad) => void said.push([text, bad]))!;
    document.body.append(card);
    return { card, said, closed, lists };
  }

  it("is counted as shown once; Not now puts it aside for the run", async () => {
    await pending({ id: "inv1", orgName: "Acme", from: "Ann" });
    const { card, closed } = draw();
    expect(card.dataset.invitation).toBe("inv1");
    expect(card.querySelector("h3")?.textContent).toBe("Acme invites you to Vesk");
    expect(card.querySelector(".team-body")?.textContent).toBe("Invited by Ann. You will get a separate work account.");
    draw();
    expect(named("team_join_shown")).toHaveLength(1);
    card.querySelector<HTMLButtonElement>(".btn:not(.go)")!.click();
    expect(closed).toEqual([1]);
    expect(named("team_join_later")).toHaveLength(1);
    expect(invitationCard({ toList: () => {}, toSignIn: () => {} }, () => {}, () => {})).toBeNull();
  });

  it("a 404 on Accept says tbJoinFailed, enables the buttons again and refreshes the team", async () => {
    await pending({ id: "gone", orgName: "Acme" });
    const { card, said } = draw();
    const before = server.calls("GET /v1/me").length;
    const [accept, later] = card.querySelectorAll<HTMLButtonElement>("button");
    accept!.click();
    expect([accept!.disabled, later!.disabled]).toEqual([true, true]);
    await until(() => said.length === 1);
    expect(said).toEqual([["Joining the team did not work. Try again.", true]]);
    expect([accept!.disabled, later!.disabled]).toEqual([false, false]);
    expect(reported("team_join")).toEqual(["refused 404"]);
    await until(() => server.calls("GET /v1/me").length === before + 1);
  });

  it("a join answer without an account never switches and says where the account is", async () => {
    await pending({ id: "inv2", orgName: "Acme" });
    server.route("POST /v1/orgs/invitation/:id", { json: { org: { role: "member", name: "Acme Ltd" } } });
    const { card, said, closed, lists } = draw();
    card.querySelector<HTMLButtonElement>(".btn.go")!.click();
    await until(() => closed.length === 1);
    expect(said).toEqual([["Your Acme Ltd account is ready — you will find it in Settings.", false]]);
    expect(server.calls("POST /v1/accounts/switch")).toHaveLength(0);
    expect(server.calls("GET /v1/accounts")).toHaveLength(1);
    expect(named("team_joined")).toEqual([{ role: "member", opened: "failed" }]);
    expect(lists).toEqual([]);
  });

  it("a join that names the new account switches to it and goes to the meetings list", async () => {
    server.model.invitations.set("inv3", { id: "inv3", orgName: "Gamma" });
    await pending({ id: "inv3", orgName: "Gamma" });
    const { card, lists } = draw();
    card.querySelector<HTMLButtonElement>(".btn.go")!.click();
    await until(() => lists.length === 1);
    expect(server.model.accounts.get(store.currentUser()!.id)?.company).toBe("Gamma");
  });
});

describe("ways to sign in", () => {
  let linked: ((provider: string) => Promise<Record<string, string>>) | null;
  let confirmed: boolean;

  beforeEach(() => {
    linked = null;
    confirmed = true;
    configureWaysIn({
      session: store,
      providers: () => ["apple", "google", "microsoft"],
      linkIdentity: (provider) => linked!(provider),
      confirm: async () => confirmed,
      track,
      reportFailure,
    });
  });

  async function open(): Promise<{ node: HTMLElement; said: [string, boolean][]; stop: () => void }> {
    const said: [string, boolean][] = [];
    const part = signInMethodsSection((text, bad) => void said.push([text, bad]));
    document.body.append(part.node);
    await until(() => part.node.dataset.load === "ok");
    return { node: part.node, said, stop: part.stop };
  }

  const rows = (node: HTMLElement) =>
    [...node.querySelectorAll<HTMLElement>(".way-in")].map((row) => [row.querySelector(".set-name")?.textContent, row.querySelector("button")?.textContent ?? null]);
  const adds = (node: HTMLElement) => [...node.querySelectorAll<HTMLElement>(".btn.add")].map((b) => b.textContent);

  it("one identity has no Remove; the providers not linked get Add; admin is not shown", async () => {
    server.model.addIdentity(me.id, "google", "pat@vesk.local");
    server.model.addIdentity(me.id, "admin");
    const { node, stop } = await open();
    expect(rows(node)).toEqual([["Google", null]]);
    expect(adds(node)).toEqual(["Add Apple", "Add Microsoft"]);
    expect(named("identities_listed")).toEqual([{ count: 2, providers: "admin,google" }]);
    stop();
  });

  it("a 409 on Remove reloads and shows doorLastWayIn under that row", async () => {
    const google = server.model.addIdentity(me.id, "google", "pat@vesk.local");
    server.model.addIdentity(me.id, "apple", "pat@icloud.local");
    server.fault(`DELETE /v1/identities/${google.id}`, { status: 409, json: { error: "last", code: "last_way_in" } });
    const { node, stop } = await open();
    expect(rows(node)).toEqual([["Google", "Remove"], ["Apple", "Remove"]]);
    node.querySelector<HTMLButtonElement>('.way-in[data-provider="google"] button')!.click();
    await until(() => node.querySelector(".way-in + .set-say") !== null);
    const said = node.querySelector('.way-in[data-provider="google"] + .set-say');
    expect(said?.textContent).toBe("This is your only way in. Add another before removing this one.");
    expect(named("identity_unlink_refused")).toEqual([{ provider: "google" }]);
    expect(server.calls("GET /v1/identities")).toHaveLength(2);
    stop();
  });

  it("a removal says what went and reloads", async () => {
    server.model.addIdentity(me.id, "google", "pat@vesk.local");
    server.model.addIdentity(me.id, "apple", "pat@icloud.local");
    const { node, said, stop } = await open();
    node.querySelector<HTMLButtonElement>('.way-in[data-provider="apple"] button')!.click();
    await until(() => rows(node).length === 1);
    expect(said).toEqual([["Removed: Apple", false]]);
    expect(adds(node)).toEqual(["Add Apple", "Add Microsoft"]);
    stop();
  });

  it("a claim code is exchanged and the new way in is listed", async () => {
    server.model.addIdentity(me.id, "google", "pat@vesk.local");
    server.model.claims.set("c-1", "microsoft");
    linked = async () => ({ link_claim: "c-1" });
    const { node, said, stop } = await open();
    [...node.querySelectorAll<HTMLButtonElement>(".btn.add")].find((b) => b.textContent === "Add Microsoft")!.click();
    await until(() => rows(node).length === 2);
    expect(server.calls("POST /v1/identities/claim")[0]!.json).toEqual({ code: "c-1" });
    expect(said.at(-1)).toEqual(["Linked: Microsoft", false]);
    stop();
  });

  it.each([
    [
      "linked elsewhere names the door",
      async () => ({ link_error: "x", link_error_code: "linked_elsewhere:microsoft" }),
      { refused: "That Microsoft account is already on another Vesk account. Sign in with it instead.", said: [] as [string, boolean][], reported: [] as string[], events: ["identity_link_refused"] },
    ],
    [
      "an outcome naming another account is ignored",
      async () => ({ linked: "microsoft", link_account: "usr_someone_else" }),
      { refused: null, said: [], reported: [], events: [] },
    ],
    [
      "a dismissal with a window shown is silent",
      async () => Promise.reject(new Error("canceled|presented=yes ms=420")),
      { refused: null, said: [], reported: [], events: ["identity_link_dismissed"] },
    ],
    [
      "a cancel without a window is reported",
      async () => Promise.reject(new Error("canceled|presented=no")),
      { refused: null, said: [["The sign-in method was not added. Try again.", true]] as [string, boolean][], reported: ["identity_link"], events: [] },
    ],
    [
      "a return that says nothing is reported",
      async () => ({}),
      { refused: null, said: [["The sign-in method was not added. Try again.", true]] as [string, boolean][], reported: ["identity_link"], events: [] },
    ],
  ])("%s", async (_name, link, want) => {
    server.model.addIdentity(me.id, "google", "pat@vesk.local");
    linked = link;
    const { node, said, stop } = await open();
    const calls = server.calls("GET /v1/identities").length;
    [...node.querySelectorAll<HTMLButtonElement>(".btn.add")].find((b) => b.textContent === "Add Microsoft")!.click();
    await new Promise((r) => setTimeout(r, 60));
    expect(node.querySelector(".ways-refused")?.textContent ?? null).toBe(want.refused);
    expect(said.filter(([text]) => text !== "")).toEqual(want.said);
    expect(reports.map(([kind]) => kind)).toEqual(want.reported);
    const after = events.map(([e]) => e).filter((e) => e.startsWith("identity_link") && e !== "identity_link_started");
    expect(after).toEqual(want.events);
    expect(server.calls("GET /v1/identities")).toHaveLength(calls);
    if (want.reported.length) expect(reported("identity_link")[0]).toBe(_name.includes("says nothing") ? "the link came home saying nothing" : "canceled|presented=no");
    stop();
  });
});

describe("the account switcher", () => {
  const moves = () => {
    const went: string[] = [];
    return { went, nav: { toList: () => void went.push("list"), toProfile: () => void went.push("settings"), toSignIn: () => void went.push("signin") } };
  };

  beforeEach(() => {
    configureAccountMenu({ session: store });
  });

  it("with one account the rail button opens Settings and no menu, and the accounts section stays hidden", async () => {
    server.model.groups.clear();
    const { went, nav } = moves();
    const button = railAccountButton(nav);
    const shownFlags: boolean[] = [];
    const part = accountsSection(nav, (shown) => void shownFlags.push(shown));
    document.body.append(button, part);
    await until(() => store.accounts() !== null);
    expect(button.textContent).toContain("Pat Person");
    button.click();
    expect(went).toEqual(["settings"]);
    expect(document.querySelector(".acct-menu")).toBeNull();
    expect([part.hidden, shownFlags.at(-1)]).toEqual([true, false]);
  });

  it("a switch that fails says acctFailed in the section, and a second pick waits for none", async () => {
    const { went, nav } = moves();
    const part = accountsSection(nav);
    document.body.append(part);
    await until(() => part.querySelectorAll(".acct-row").length === 2);
    expect(part.querySelector(".acct-row.current")?.getAttribute("aria-current")).toBe("true");
    expect([...part.querySelectorAll(".acct-row .set-hint")].map((n) => n.textContent)).toEqual(["Team"]);
    server.fault("POST /v1/accounts/switch", { status: 500, json: { error: "down" } });
    const other = part.querySelector<HTMLButtonElement>(`.acct-row[data-account="${acme.id}"]`)!;
    other.click();
    other.click();
    await until(() => part.querySelector(".set-say")?.textContent !== "");
    expect(part.querySelector(".set-say")?.textContent).toBe("The account did not switch. Try again.");
    expect(server.calls("POST /v1/accounts/switch")).toHaveLength(1);
    expect(went).toEqual([]);
  });
});
