// The session store over local storage behind a steered wrapper (refused writes, a key another
// window changes between two reads), with a real usage analytics and error reports sending to
// the fake account server: loading, installing, switching, refusals, ending and signing out,
// other accounts' keys, recording owners and the kept accounts answer.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { reportFailure, setReportSurroundings, setReportToken } from "../main/reports";
import { setSecretSource } from "../main/secrets";
import { NO_OWNER_KEY, NOT_SIGNED_IN, SessionStore, type AccountsAnswer } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { consoleOf, rig, type ConsoleLine, type Rig } from "./fixtures/analytics";
import { SteeredStorage } from "./fixtures/storage";

const TOKEN_A = "vesk_tok_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_B_0123456789abcdef";
const TOKEN_C = "vesk_tok_C_0123456789abcdef";
const TOKEN_X = "vesk_tok_X_0123456789abcdef";
const TOKENS = [TOKEN_A, TOKEN_B, TOKEN_C, TOKEN_X];
const U1 = { id: "u1", name: "Ann" };
const U2 = { id: "u2", name: "Bo" };
const U9 = { id: "u9" };

const server = new FakeAccountServer();
let storage: SteeredStorage;
let analytics: Rig;
let lines: ConsoleLine[];
let calls: string[];
let store: SessionStore;
/** Requests of the tests before the current one. */
const earlier: typeof server.requests = [];

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  // Over the whole file: nothing the relay or the diagnostics got holds a fixture token.
  const sent = [...earlier, ...server.requests].filter((r) => r.path === "/v1/usage" || r.path === "/v1/diag");
  expect(sent.length).toBeGreaterThan(0);
  for (const request of sent) for (const token of TOKENS) expect(request.body).not.toContain(token);
  await server.stop();
});

beforeEach(() => {
  earlier.push(...server.requests.splice(0));
  localStorage.clear();
  sessionStorage.clear();
  storage = new SteeredStorage(localStorage);
  // The analytics keep their own keys apart, so the session's storage holds only the session's.
  analytics = rig(server.url, { storage: sessionStorage, beacon: true });
  lines = [];
  setReportSurroundings({ analytics: analytics.analytics, console: () => consoleOf(lines), fetch: () => fetch, storage: () => localStorage });
  calls = [];
  store = new SessionStore({
    storage: () => storage,
    identify: (id) => {
      calls.push(`identify ${id}`);
      analytics.analytics.identify(id);
    },
    resetAnalytics: () => {
      calls.push("reset");
      analytics.analytics.reset();
    },
    track: (event, properties) => {
      calls.push(`track ${event}`);
      analytics.analytics.track(event, properties);
    },
    reportFailure: (kind, error, properties) => {
      calls.push(`report ${kind}`);
      return reportFailure(kind, error, properties);
    },
  });
  setReportToken(() => store.tokenOrNull());
  setSecretSource(() => store.heldTokens());
});

afterEach(async () => {
  // What a test's beacons carry lands before the next test looks at the server.
  await analytics.delivered();
});

const sessionOf = (text: string | undefined) => (text === undefined ? undefined : JSON.parse(text));

/** What another window does: writes straight into the shared storage. */
const otherWindow = {
  session: (token: string, user: object) => localStorage.setItem("vesk.session", JSON.stringify({ token, user })),
  signOut: () => localStorage.removeItem("vesk.session"),
};

describe("loading the session", () => {
  type Row = {
    name: string;
    stored?: Record<string, string>;
    memory?: "installed" | "installed, write dropped";
    steer?: (s: SteeredStorage) => void;
    after?: () => void;
    answer: boolean;
    token: string | null;
    user: string | null;
    unverified?: boolean;
    storageAfter: Record<string, unknown>;
  };
  const rows: Row[] = [
    {
      name: "only the old keys: migrated and removed",
      stored: { "vesk.token": TOKEN_A, "vesk.user": JSON.stringify(U1) },
      answer: true,
      token: TOKEN_A,
      user: "u1",
      unverified: true,
      storageAfter: { "vesk.session": { token: TOKEN_A, user: U1, unverified: true } },
    },
    {
      name: "only the old keys, vesk.session refused: taken, the old keys kept",
      stored: { "vesk.token": TOKEN_A, "vesk.user": JSON.stringify(U1) },
      steer: (s) => s.refuse("vesk.session", "drop"),
      answer: true,
      token: TOKEN_A,
      user: "u1",
      unverified: true,
      storageAfter: { "vesk.token": TOKEN_A, "vesk.user": JSON.stringify(U1) },
    },
    {
      name: "old keys changing between the reads three times: unreadable",
      stored: { "vesk.token": TOKEN_A, "vesk.user": JSON.stringify(U1) },
      steer: (s) => s.onRead("vesk.token", (n) => s.backing.setItem("vesk.token", `${TOKEN_A}${n}`)),
      answer: false,
      token: null,
      user: null,
      storageAfter: { "vesk.token": `${TOKEN_A}7`, "vesk.user": JSON.stringify(U1) },
    },
    {
      name: "old keys changing twice, then agreeing: migrated",
      stored: { "vesk.token": TOKEN_A, "vesk.user": JSON.stringify(U1) },
      // The clean-up reads once; each of the first two attempts sees a change between its reads.
      steer: (s) => s.onRead("vesk.token", (n) => n <= 5 && s.backing.setItem("vesk.token", `${TOKEN_A}${n}`)),
      answer: true,
      token: `${TOKEN_A}5`,
      user: "u1",
      unverified: true,
      storageAfter: { "vesk.session": { token: `${TOKEN_A}5`, user: U1, unverified: true } },
    },
    {
      name: "old user that does not parse: unreadable",
      stored: { "vesk.token": TOKEN_A, "vesk.user": "{nope" },
      answer: false,
      token: null,
      user: null,
      storageAfter: { "vesk.token": TOKEN_A, "vesk.user": "{nope" },
    },
    {
      name: "an invalid vesk.session with a session in memory: kept",
      memory: "installed",
      after: () => localStorage.setItem("vesk.session", JSON.stringify({ token: TOKEN_B })),
      answer: true,
      token: TOKEN_A,
      user: "u1",
      storageAfter: { "vesk.session": { token: TOKEN_B } },
    },
    {
      name: "stored signed out after an intact last write: signed out",
      memory: "installed",
      after: otherWindow.signOut,
      answer: false,
      token: null,
      user: null,
      storageAfter: {},
    },
    {
      name: "stored signed out without an intact last write: kept",
      memory: "installed, write dropped",
      answer: true,
      token: TOKEN_A,
      user: "u1",
      storageAfter: {},
    },
    {
      name: "a different stored token: replaced",
      memory: "installed",
      after: () => otherWindow.session(TOKEN_B, U2),
      answer: true,
      token: TOKEN_B,
      user: "u2",
      unverified: false,
      storageAfter: { "vesk.session": { token: TOKEN_B, user: U2 } },
    },
    {
      name: "a token without a user: ended",
      stored: { "vesk.token": TOKEN_A, "vesk.account-keys": JSON.stringify({ u2: TOKEN_B }) },
      answer: false,
      token: null,
      user: null,
      storageAfter: {},
    },
    {
      name: "a stale vesk.user alone: removed",
      stored: { "vesk.user": JSON.stringify(U1), "vesk.calendars": "[]" },
      answer: false,
      token: null,
      user: null,
      storageAfter: {},
    },
    {
      name: "vesk.session beside old keys: the session read, the old keys removed",
      stored: {
        "vesk.session": JSON.stringify({ token: TOKEN_A, user: U1, unverified: true }),
        "vesk.token": TOKEN_C,
        "vesk.user": JSON.stringify(U9),
      },
      answer: true,
      token: TOKEN_A,
      user: "u1",
      unverified: true,
      storageAfter: { "vesk.session": { token: TOKEN_A, user: U1, unverified: true } },
    },
  ];

  it.each(rows)("$name", (row) => {
    for (const [key, value] of Object.entries(row.stored ?? {})) localStorage.setItem(key, value);
    if (row.memory) {
      if (row.memory === "installed, write dropped") storage.refuse("vesk.session", "drop");
      store.adoptSession({ token: TOKEN_A, user: U1 });
      storage.allow("vesk.session");
    }
    row.after?.();
    row.steer?.(storage);
    expect(store.loadSession()).toBe(row.answer);
    expect(store.tokenOrNull()).toBe(row.token);
    expect(store.currentUser()?.id ?? null).toBe(row.user);
    if (row.unverified !== undefined) expect(store.isUnverified()).toBe(row.unverified);
    const after = Object.fromEntries(
      Object.entries(storage.snapshot()).map(([k, v]) => [k, k === "vesk.session" ? sessionOf(v) : v]),
    );
    expect(after).toEqual(row.storageAfter);
  });

  it("never throws over storage that refuses everything", () => {
    storage.broken = true;
    expect(store.loadSession()).toBe(false);
    expect(store.adoptSession({ token: TOKEN_A, user: U1 })).toEqual({ adopted: 0 });
    expect(store.loadSession()).toBe(true);
    expect(store.storeAccountKey("u2", TOKEN_B)).toBe(false);
    expect(store.switchSession({ token: TOKEN_B, user: U2 })).toBe(false);
    store.rememberOwner("r1", "u2");
    expect(store.ownerOf("r1")).toBe("u2");
    store.tokenRefused(TOKEN_A);
    expect(store.tokenOrNull()).toBeNull();
    store.signOut();
    expect(() => store.currentToken()).toThrow(NOT_SIGNED_IN);
  });
});

describe("installing, refusals and ending", () => {
  it("adopts a fresh sign-in: other keys forgotten, identified, stored and read back", () => {
    localStorage.setItem("vesk.account-keys", JSON.stringify({ u2: TOKEN_B }));
    localStorage.setItem("vesk.token", TOKEN_C);
    const seen: boolean[] = [];
    store.onSignedIn((signedIn) => seen.push(signedIn));
    expect(store.adoptSession({ token: TOKEN_A, user: U1, adoptedRecordings: 3 })).toEqual({ adopted: 3 });
    expect(storage.snapshot()).toEqual({ "vesk.session": JSON.stringify({ token: TOKEN_A, user: U1 }) });
    expect(calls).toEqual(["identify u1"]);
    expect(seen).toEqual([false, true]);
    expect(store.currentToken()).toBe(TOKEN_A);
    expect(store.tokenFor()).toBe(TOKEN_A);
    expect(store.tokenFor("u1")).toBe(TOKEN_A);
    expect(store.tokenFor("u2")).toBeNull();
  });

  it("takes the storage-kept flag from the read-back, not from a write that did not throw", () => {
    // A storage that drops the write silently: the later "signed out" in storage is then not
    // believed, because this page's own write never landed.
    storage.refuse("vesk.session", "drop");
    store.adoptSession({ token: TOKEN_A, user: U1 });
    storage.allow("vesk.session");
    expect(store.loadSession()).toBe(true);
    // After a write that did land, the same emptiness is another window's sign-out.
    store.adoptSession({ token: TOKEN_A, user: U1 });
    otherWindow.signOut();
    expect(store.loadSession()).toBe(false);
  });

  it("a 401 for another account's token removes every id holding it and nothing else", () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    localStorage.setItem("vesk.account-keys", JSON.stringify({ u2: TOKEN_B, u3: TOKEN_B, u4: TOKEN_C }));
    let ended = 0;
    store.onSignedOutByServer(() => ended++);
    store.tokenRefused(TOKEN_B);
    expect(JSON.parse(localStorage.getItem("vesk.account-keys")!)).toEqual({ u4: TOKEN_C });
    store.tokenRefused(TOKEN_C);
    expect(localStorage.getItem("vesk.account-keys")).toBeNull();
    expect(store.currentToken()).toBe(TOKEN_A);
    expect(sessionOf(localStorage.getItem("vesk.session")!)).toEqual({ token: TOKEN_A, user: U1 });
    expect(ended).toBe(0);
  });

  it("a 401 for the current token ends the session, calls back, and keeps what another window stored meanwhile", () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    store.storeAccountKey("u3", TOKEN_C);
    let ended = 0;
    store.onSignedOutByServer(() => ended++);
    const seen: boolean[] = [];
    store.onSignedIn((signedIn) => seen.push(signedIn));
    otherWindow.session(TOKEN_X, U9);
    store.tokenRefused(TOKEN_A);
    expect(ended).toBe(1);
    expect(seen).toEqual([true, false]);
    expect(store.tokenOrNull()).toBeNull();
    expect(store.currentUser()).toBeNull();
    expect(sessionOf(localStorage.getItem("vesk.session")!)).toEqual({ token: TOKEN_X, user: U9 });
    expect(JSON.parse(localStorage.getItem("vesk.account-keys")!)).toEqual({ u3: TOKEN_C });
  });

  it("a 401 for the current token with nothing else stored clears the session, the old keys and the other keys", () => {
    localStorage.setItem("vesk.token", TOKEN_A);
    localStorage.setItem("vesk.user", JSON.stringify(U1));
    storage.refuse("vesk.session", "drop");
    expect(store.loadSession()).toBe(true);
    storage.allow("vesk.session");
    localStorage.setItem("vesk.account-keys", JSON.stringify({ u2: TOKEN_B }));
    localStorage.setItem("vesk.calendars", "[]");
    store.tokenRefused(TOKEN_A);
    expect(storage.snapshot()).toEqual({});
  });

  it("ending over an unreadable vesk.session removes it", () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    localStorage.setItem("vesk.session", "{broken");
    store.tokenRefused(TOKEN_A);
    expect(storage.snapshot()).toEqual({});
  });

  it("confirms an unverified user: a different id from the server is a refused token", () => {
    localStorage.setItem("vesk.session", JSON.stringify({ token: TOKEN_A, user: U1, unverified: true }));
    store.loadSession();
    let ended = 0;
    store.onSignedOutByServer(() => ended++);
    store.confirmUser(TOKEN_A, "u1");
    store.confirmUser(TOKEN_B, "u2");
    expect(store.currentToken()).toBe(TOKEN_A);
    store.confirmUser(TOKEN_A, "u2");
    expect(ended).toBe(1);
    expect(store.tokenOrNull()).toBeNull();
    // A verified session is not questioned.
    store.adoptSession({ token: TOKEN_A, user: U1 });
    store.confirmUser(TOKEN_A, "u2");
    expect(store.currentToken()).toBe(TOKEN_A);
  });

  it("signs out: session, old keys and other keys removed, signed_out sent, analytics reset", async () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    store.storeAccountKey("u2", TOKEN_B);
    localStorage.setItem("vesk.token", TOKEN_A);
    localStorage.setItem("vesk.user", JSON.stringify(U1));
    const anon = sessionStorage.getItem("vesk.ph.anon");
    const seen: boolean[] = [];
    store.onSignedIn((signedIn) => seen.push(signedIn));
    store.signOut();
    expect(storage.snapshot()).toEqual({});
    expect(calls).toEqual(["identify u1", "track signed_out", "reset"]);
    expect(seen).toEqual([true, false]);
    expect(() => store.currentToken()).toThrow(NOT_SIGNED_IN);
    expect(sessionStorage.getItem("vesk.ph.anon")).not.toBe(anon);
    await analytics.delivered();
    const sent = server.events().filter((e) => e.event === "signed_out");
    expect(sent.map((e) => e.properties.distinct_id)).toEqual(["u1"]);
  });
});

describe("switching the session", () => {
  beforeEach(() => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    calls.length = 0;
  });

  it("with storage refusing the new vesk.session: the old session back, identified again, its key entry removed, false", () => {
    const told: unknown[] = [];
    store.onAccountSwitched((user) => told.push(user));
    let resets = 0;
    store.onAccountReset(() => resets++);
    storage.refuse("vesk.session");
    expect(store.switchSession({ token: TOKEN_B, user: U2 })).toBe(false);
    expect(store.currentToken()).toBe(TOKEN_A);
    expect(store.currentUser()).toEqual(U1);
    expect(calls).toEqual(["identify u2", "identify u1"]);
    expect(localStorage.getItem("vesk.account-keys")).toBeNull();
    expect(sessionOf(localStorage.getItem("vesk.session")!)).toEqual({ token: TOKEN_A, user: U1 });
    expect([told, resets]).toEqual([[], 0]);
  });

  it("with storage refusing the old account's entry: false and nothing changed", () => {
    storage.refuse("vesk.account-keys", "drop");
    const before = storage.snapshot();
    expect(store.switchSession({ token: TOKEN_B, user: U2 })).toBe(false);
    expect(store.currentToken()).toBe(TOKEN_A);
    expect(storage.snapshot()).toEqual(before);
    expect(calls).toEqual([]);
  });

  it("succeeds: the new account's entry removed, the old one kept, reset steps run (a throwing one stops none), watchers told", () => {
    store.storeAccountKey("u2", TOKEN_B);
    localStorage.setItem("vesk.calendars", "[]");
    const ran: string[] = [];
    store.onAccountReset(() => {
      ran.push("first");
      throw new Error("a store that breaks");
    });
    store.onAccountReset(() => ran.push("second"));
    const told: unknown[] = [];
    store.onAccountSwitched((user) => told.push(user));
    store.onAccountSwitched(() => {
      throw new Error("a watcher that breaks");
    });
    store.onAccountSwitched((user) => told.push(user.id));
    expect(store.switchSession({ token: TOKEN_B, user: U2 })).toBe(true);
    expect(store.currentToken()).toBe(TOKEN_B);
    expect(JSON.parse(localStorage.getItem("vesk.account-keys")!)).toEqual({ u1: TOKEN_A });
    expect(localStorage.getItem("vesk.calendars")).toBeNull();
    expect(ran).toEqual(["first", "second"]);
    expect(told).toEqual([U2, "u2"]);
    expect(store.tokenFor("u1")).toBe(TOKEN_A);
    expect(store.tokenFor("u2")).toBe(TOKEN_B);
  });

  it("needs a session", () => {
    store.signOut();
    expect(() => store.switchSession({ token: TOKEN_B, user: U2 })).toThrow(NOT_SIGNED_IN);
  });
});

describe("recording owners", () => {
  const stored = () => Object.keys(JSON.parse(localStorage.getItem("vesk.parked-owner") ?? "{}") as object);

  it("keeps the newest 400 in storage; a key set again moves to the end; this run's layer wins", () => {
    for (let i = 0; i < 401; i++) store.rememberOwner(`rec-${i}x`, "u1");
    expect(stored()).toHaveLength(400);
    expect(stored()[0]).toBe("rec-1x");
    expect(store.isOwnerStored("rec-0x")).toBe(false);
    expect(store.ownerOf("rec-0x")).toBe("u1");
    store.rememberOwner("rec-1x", "u2");
    expect(stored().at(-1)).toBe("rec-1x");
    expect(stored()[0]).toBe("rec-2x");
    localStorage.setItem("vesk.parked-owner", JSON.stringify({ "rec-1x": "u9", "1700000000000": "u9" }));
    expect(store.ownerOf("rec-1x")).toBe("u2");
    expect(store.ownerOf("1700000000000")).toBe("u9");
    store.rememberOwner("", "u1");
    store.rememberOwner("k", "");
    expect(store.ownerOf("k")).toBeNull();
  });

  it("falls back to the key without a trailing - and digits", () => {
    store.rememberOwner("x", "u2");
    store.rememberOwner("y-3", "u9");
    expect(store.ownerOfBase("x-2")).toBe("u2");
    expect(store.ownerOfBase("x-")).toBeNull();
    expect(store.ownerOfBase("x-2a")).toBeNull();
    expect(store.ownerOfBase("y-3")).toBe("u9");
    expect(store.ownerOfBase("z-1")).toBeNull();
  });

  it("answers the owner's token, or the exact failure; the soft form answers the current token", () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    store.storeAccountKey("u2", TOKEN_B);
    store.rememberOwner("mine", "u1");
    store.rememberOwner("theirs", "u2");
    store.rememberOwner("lost", "u9");
    expect(store.ownerTokenFor("mine")).toBe(TOKEN_A);
    expect(store.ownerTokenFor("unknown")).toBe(TOKEN_A);
    expect(store.ownerTokenFor("theirs")).toBe(TOKEN_B);
    expect(store.ownerTokenFor("theirs-2")).toBe(TOKEN_B);
    expect(() => store.ownerTokenFor("lost")).toThrow(new Error(NO_OWNER_KEY));
    expect(NO_OWNER_KEY).toBe("this device holds no key to the account that recorded it");
    expect(store.ownerTokenForRead("lost")).toBe(TOKEN_A);
    store.signOut();
    expect(() => store.ownerTokenFor("unknown")).toThrow(new Error("not signed in"));
  });
});

describe("the kept accounts answer", () => {
  const answer: AccountsAnswer = {
    accounts: [
      { id: "u1", current: true, left: false, kind: "personal" },
      { id: "u2", current: false, left: false, kind: "company" },
    ],
    signin: { id: "u1" },
  };

  it("counts only while its user is current, and a throwing watcher is reported while the others run", async () => {
    store.adoptSession({ token: TOKEN_A, user: U1 });
    const seen: unknown[] = [];
    store.onAccountsChanged(() => {
      throw new Error(`watcher broke holding ${TOKEN_A}`);
    });
    store.onAccountsChanged((a) => seen.push(a?.accounts.length));
    store.setAccounts("u1", answer);
    expect(store.accounts()).toBe(answer);
    expect(store.hasSeveralAccounts()).toBe(true);
    expect(seen).toEqual([2]);
    expect(calls).toContain("report accounts_watcher");
    store.setAccounts("u1", { accounts: "no" as unknown as [], signin: null });
    expect(store.accounts()).toBe(answer);
    store.storeAccountKey("u1", TOKEN_A);
    expect(store.switchSession({ token: TOKEN_B, user: U2 })).toBe(true);
    expect(store.accounts()).toBeNull();
    expect(store.hasSeveralAccounts()).toBe(false);
    await analytics.analytics.flush();
    const failure = server.events().find((e) => e.event === "accounts_watcher_failed")!;
    // The report names the failure, never the token that was in its text.
    expect(failure.properties.reason).toBe("watcher broke holding [token]");
  });
});
