// The support-mode strip against the fake account server over real HTTP, with its retries on
// a fake clock: shown first in the page for a support visit, an older answer void after an
// account switch, a failed check reported once and retried at 2, 4, 8, 16, 30, 30 s, and End.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { SessionStore } from "../main/session";
import { startSupportWatcher } from "../main/shared/support";
import { FakeAccountServer } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";

const server = new FakeAccountServer();
const ANA = "vesk_tok_support_ana_0123456789ab";
const BEN = "vesk_tok_support_ben_0123456789ab";
let store: SessionStore;
let clock: FakeTimers;
let reports: string[];
let cleared: number;
let closed: number;
let reloads: number;
let pending: boolean;
let stop: () => void;

beforeAll(async () => {
  await server.start();
  server.route("GET /v1/me", (r) => {
    const ana = r.headers.authorization === `Bearer ${ANA}`;
    return { json: { support: ana, user: ana ? { name: "Ana", email: "ana@vesk.local" } : { name: "", email: "ben@vesk.local" } } };
  });
});

afterAll(async () => {
  await server.stop();
});

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = "<main id='app'></main>";
  document.documentElement.className = "";
  server.requests.splice(0);
  server.release();
  store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  configureClient({ apiBase: () => server.url, session: store, lang: () => "en", storage: () => localStorage, sleep: async () => {} });
  clock = new FakeTimers();
  reports = [];
  cleared = closed = reloads = 0;
  pending = false;
});

afterEach(() => stop?.());

function start(): void {
  stop = startSupportWatcher({
    session: store,
    me: () => apiRequest("/v1/me"),
    endSupport: () => apiRequest("/v1/support/end", { method: "POST" }),
    clearSession: () => cleared++,
    uploadPending: () => pending,
    reportFailure: (kind) => reports.push(kind),
    closeWindow: () => closed++,
    reload: () => reloads++,
    timers: { setTimeout: clock.setTimeout, clearTimeout: clock.clearTimeout, now: clock.now },
  });
}

const strip = () => document.querySelector<HTMLElement>(".support-strip");

async function until(done: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(done()).toBe(true);
}

describe("support strip", () => {
  it("shows first in the page for a support visit, asks before leaving with an upload pending, and End signs out and reloads", async () => {
    server.route("POST /v1/support/end", { json: { ended: true } });
    store.adoptSession({ token: ANA, user: { id: "ana" } });
    start();
    await until(() => strip() !== null);
    expect(document.body.firstElementChild).toBe(strip());
    expect(strip()!.getAttribute("role")).toBe("status");
    expect(strip()!.querySelector(".support-who")!.textContent).toBe("In Ana’s account");
    expect(document.documentElement.classList.contains("support-on")).toBe(true);

    const leave = () => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(leave()).toBe(false);
    pending = true;
    expect(leave()).toBe(true);

    strip()!.querySelector<HTMLButtonElement>(".support-end")!.click();
    expect(strip()!.querySelector<HTMLButtonElement>(".support-end")!.disabled).toBe(true);
    await until(() => cleared === 1);
    expect([strip(), closed, reloads]).toEqual([null, 1, 0]);
    expect(document.documentElement.classList.contains("support-on")).toBe(false);
    expect(leave()).toBe(false);
    clock.advance(299);
    expect(reloads).toBe(0);
    clock.advance(1);
    expect(reloads).toBe(1);
  });

  it("a failed End keeps the strip with its text and the button back", async () => {
    server.fault("POST /v1/support/end", { status: 500, json: { error: "no" } });
    server.route("POST /v1/support/end", { json: {} });
    store.adoptSession({ token: ANA, user: { id: "ana" } });
    start();
    await until(() => strip() !== null);
    strip()!.querySelector<HTMLButtonElement>(".support-end")!.click();
    await until(() => reports.includes("support_end"));
    expect(strip()!.querySelector(".support-failed")!.textContent).toBe("You’re still in the account. Try again.");
    expect(strip()!.querySelector<HTMLButtonElement>(".support-end")!.disabled).toBe(false);
    expect(cleared).toBe(0);
  });

  it("an answer for the account before a switch is void", async () => {
    store.adoptSession({ token: ANA, user: { id: "ana" } });
    server.fault("GET /v1/me", { hang: true });
    start();
    await until(() => server.calls("GET /v1/me").length === 1);
    store.switchSession({ token: BEN, user: { id: "ben" } });
    await until(() => server.calls("GET /v1/me").length === 2);
    server.release();
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(strip()).toBeNull();
  });

  it("a failed check is reported once and retried at 2, 4, 8, 16, 30 and 30 s; signing out stops it", async () => {
    server.fault("GET /v1/me", { status: 500, json: { error: "down" } }, "always");
    store.adoptSession({ token: ANA, user: { id: "ana" } });
    start();
    const waits: number[] = [];
    for (let call = 1; call <= 6; call++) {
      await until(() => clock.pendingTimeouts().length === 1);
      const [wait] = clock.pendingTimeouts();
      waits.push(wait!);
      clock.advance(wait!);
      await until(() => server.calls("GET /v1/me").length === call + 1);
    }
    expect(waits).toEqual([2000, 4000, 8000, 16000, 30000, 30000]);
    expect(reports).toEqual(["support_banner"]);
    await until(() => clock.pendingTimeouts().length === 1);
    store.signOut();
    expect(clock.pendingTimeouts()).toEqual([]);
  });
});
