// The desktop's dictation pieces on the page's own singletons, in jsdom over the in-page fake back
// end and the fake account server: the pill's registration row following the availability the
// account answer gives, the pill's acts going to the styles first, and the refresh after a delivery.
// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import { listen } from "../event/index";
import { refreshAccountState } from "../main/account/index";
import { configureClient } from "../main/api";
import { installDictationDesktop } from "../main/dictation-desktop";
import { dictationHooks } from "../main/dictation/hooks";
import { registerNavigator, type Navigator } from "../main/nav";
import type { DesktopPlatform } from "../main/platform/index";
import { register, registrations, type RegistrationContext } from "../main/registrations";
import { listenWithReplay } from "../main/replay";
import { session } from "../main/session";
import { slots } from "../main/slots";
import { DICTATION_STYLES_KEY, readStyles } from "../trigger-key/index";
import { FakeAccountServer } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { installBackend } from "./harness/in-page";
import { until } from "./fixtures/dictation";

let server: FakeAccountServer;
let backend: FakeBackend;
let userId: string;
const events: [string, Record<string, unknown> | undefined][] = [];
const reports: string[] = [];
const moves: unknown[] = [];
const target = { copy: async () => {} } as unknown as DesktopPlatform;

const shown = () => backend.calls("pill_shown").map((c) => c.args);
const toPill = () => backend.calls("plugin:event|emit").filter((c) => c.args.event === "vesk://pill-styles").map((c) => c.args.payload ?? null);

beforeAll(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  localStorage.clear();
  configureClient({ apiBase: () => server.url, sleep: () => Promise.resolve() });
  const made = server.model.addAccount({ name: "Pill Person", email: "pill@vesk.local" });
  userId = made.account.id;
  session.adoptSession({ token: made.token, user: { id: userId } });
  backend = installBackend("main");
  backend.answer("pill_open", null);
  installDictationDesktop(target);
  // The page's navigator and the one the registrations are handed are one object, as at start.
  const nav = { toProfile: async (options: unknown) => void moves.push(options) } as unknown as Navigator;
  registerNavigator(nav);
  const context: RegistrationContext = {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    listenWithReplay: (event, handler) => listenWithReplay(event, handler),
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind) => void reports.push(kind),
    nav,
    slots,
    signedIn: () => true,
    surface: "windows",
    build: "0.2.247-test",
    startUpdates: async () => {},
    styleAct: () => false,
  };
  await register(context, registrations.filter((r) => r.name === "pill" || r.name === "pill-acts"));
});

afterAll(async () => {
  await server.stop();
});

describe("the desktop's dictation pieces", () => {
  it("fill the platform's slots", () => {
    expect([typeof target.hostDictation, typeof target.hostDictations, typeof target.dictationCount]).toEqual(["function", "function", "function"]);
  });

  it("the pill's row shows the pill with the account's styles, and hides it once the account answer says it may not dictate", async () => {
    await until(() => toPill().length === 1, "the list for the pill");
    expect(shown()).toEqual([{ on: true }]);
    await until(() => events.some(([e]) => e === "dictation_pill"), "the pill's count");
    expect(events.filter(([e]) => e === "dictation_pill")).toEqual([["dictation_pill", { asked: true, shown: true, distribution: "direct" }]]);
    expect(readStyles(userId)?.defaultStyle).toBe("clean");

    server.model.fieldsOf(userId).dictation = false;
    await refreshAccountState();
    await until(() => shown().length === 2, "the pill hidden");
    expect(shown()[1]).toEqual({ on: false });
    await until(() => toPill().length === 2, "the list cleared");
    expect(toPill()[1]).toBeNull();
    expect(localStorage.getItem(DICTATION_STYLES_KEY)).toBeNull();

    server.model.fieldsOf(userId).dictation = true;
    await refreshAccountState();
    await until(() => shown().length === 3 && toPill().length === 3, "the pill back");
    expect(reports).toEqual([]);
  });

  it("the pill's style acts are the styles'; its other acts go on as before", async () => {
    events.length = 0;
    backend.emit("vesk://pill-act", { act: "style_pick", from: "clean", to: "tight", where: "pill", toDefault: false });
    backend.emit("vesk://pill-act", { act: "styles_edit" });
    backend.emit("vesk://pill-act", { act: "dictations" });
    await until(() => moves.length === 2, "both settings opened");
    // The style acts are counted by the styles themselves, never as presses of the pill.
    expect(events).toEqual([["dictation_pill_press", { act: "dictations", lang: null, mic: null }]]);
    expect(moves).toEqual([{ door: "dictation" }, { door: "dictation", dict: "history" }]);
    expect(backend.calls("pill_open")).toHaveLength(1);
  });

  it("a delivery asks for the account's styles again", async () => {
    const before = server.calls("GET /v1/me/dictation/settings").length;
    dictationHooks.refreshPillStyles();
    await until(() => server.calls("GET /v1/me/dictation/settings").length === before + 1, "the read");
  });
});
