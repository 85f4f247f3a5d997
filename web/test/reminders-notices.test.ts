// The reminders section, the notification permission and the two rows beside them, in jsdom:
// the preferences go over real HTTP to the fake account server, the notice commands to the fake
// back end (its Windows answers, or scripted answers of a platform that can ask).
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import {
  REMINDER_KEY,
  configureAccount,
  refreshAccountState,
  reminder,
  requestFailed,
  resetAccountState,
  resetPreferences,
  type Reminder,
} from "../main/account/index";
import { configureClient } from "../main/api";
import { setNotesNudge, setTodoDest } from "../main/endpoints";
import { closeSheet, type SheetOptions } from "../main/kit/index";
import { NOTIFY_SPENT_KEY, Notices, type NoticeRecorder } from "../main/notices";
import { remindersSection, type Alarms } from "../main/reminders";
import { SessionStore } from "../main/session";
import { notesNudgeRow, resetSummaryRows, todoDestRow } from "../main/summary-rows";
import { FakeAccountServer } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { installBackend, settle } from "./harness/in-page";

let server: FakeAccountServer;
let backend: FakeBackend;
let events: { event: string; props: Record<string, unknown> }[];
let reports: { kind: string; text: string; props: Record<string, unknown> }[];
let said: [string, string, boolean | undefined][];
let userId: string;

const named = (name: string) => events.filter((e) => e.event === name).map((e) => e.props);
const track = (event: string, props?: Record<string, unknown>) => void events.push({ event, props: props ?? {} });
const reportFailure = (kind: string, error: unknown, props?: Record<string, unknown>) => {
  const text = error instanceof Error ? error.message : String(error);
  reports.push({ kind, text, props: props ?? {} });
  return text;
};
const sayTo = (line: string) => (text: string, bad?: boolean) => void said.push([line, text, bad]);

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 4000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
}

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  localStorage.clear();
  events = [];
  reports = [];
  said = [];
  const { account, token } = server.model.addAccount({ name: "R", email: "r@vesk.local" });
  userId = account.id;
  const session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  session.adoptSession({ token, user: { id: account.id } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  configureAccount({ session, storage: () => localStorage, track, reportFailure, surface: () => "windows" });
  resetAccountState();
  resetPreferences();
  resetSummaryRows();
  backend = installBackend("main");
});

afterEach(async () => {
  closeSheet();
  server.release();
  await server.stop();
  document.body.replaceChildren();
});

function section(options: { alarms?: Alarms | null; notices?: { node: Node } | null } = {}) {
  const built = remindersSection(
    {
      reminder: () => reminder.get(),
      change: (value) => reminder.change(value),
      watch: (watcher) => reminder.watch(() => watcher()),
      alarms: () => options.alarms ?? null,
      track,
      requestFailed: (kind, error, props) => requestFailed(kind, error, props),
    },
    sayTo("section"),
    options.notices ?? null,
    sayTo("who"),
  );
  document.body.append(built.node, built.whoNode);
  return built;
}

const row = (setting: string) => document.querySelector<HTMLButtonElement>(`[data-setting=${setting}]`);
const value = (setting: string) => row(setting)?.querySelector(".set-value")?.textContent ?? null;
const press = async (setting: string) => {
  const before = server.calls("PUT /v1/me/reminder").length;
  row(setting)!.click();
  expect(row(setting)!.disabled).toBe(true);
  await until(() => server.calls("PUT /v1/me/reminder").length === before + 1 && row(setting) !== null && !row(setting)!.disabled, "the saved change");
};
const store = (r: Reminder | Record<string, unknown>) => {
  localStorage.setItem(REMINDER_KEY, JSON.stringify(r));
  resetPreferences();
};

describe("the reminders section", () => {
  it("How goes from the notification back to none on the desktop, and round again", async () => {
    section();
    expect(value("reminder-how")).toBe("Notification");
    await press("reminder-how");
    expect(value("reminder-how")).toBe("None");
    expect(row("reminder-when")).toBeNull();
    await press("reminder-how");
    expect(value("reminder-how")).toBe("Notification");
    expect(server.calls("PUT /v1/me/reminder").map((r) => r.json)).toEqual([
      { how: "off", leadMin: 5, who: "others" },
      { how: "card", leadMin: 5, who: "others" },
    ]);
    expect(named("reminder_chosen")).toEqual([
      { how: "off", lead: 5, who: "others" },
      { how: "card", lead: 5, who: "others" },
    ]);
  });

  it("When goes 0 → 1 → 5 → 0", async () => {
    store({ how: "card", leadMin: 0, who: "others" });
    section();
    const seen = [value("reminder-when")];
    for (let i = 0; i < 3; i++) {
      await press("reminder-when");
      seen.push(value("reminder-when"));
    }
    expect(seen).toEqual(["At the start", "1 min before", "5 min before", "At the start"]);
    expect(server.calls("PUT /v1/me/reminder").map((r) => (r.json as Reminder).leadMin)).toEqual([1, 5, 0]);
  });

  it("a stored lead of 3 shows as five minutes and keeps the rest of the preference", () => {
    store({ how: "card", leadMin: 3, who: "all" });
    section();
    expect([value("reminder-when"), value("reminder-who")]).toEqual(["5 min before", "All meetings"]);
  });

  it("Which meetings toggles in its own group, with its note, speaking through sayWho", async () => {
    server.fault("PUT /v1/me/reminder", { status: 500, json: { error: "down" } }, { nth: 2 });
    const built = section({ notices: { node: Object.assign(document.createElement("div"), { className: "the-notices" }) } });
    expect(built.node.querySelector(".set-body")!.firstElementChild!.className).toBe("the-notices");
    expect(built.whoNode.className).toBe("set-section set-section-more");
    expect(built.whoNode.querySelector(".set-note")!.textContent).toBe("Also decides which meetings “Coming up” shows.");
    await press("reminder-who");
    expect(value("reminder-who")).toBe("All meetings");
    await press("reminder-who");
    // The refused change: the row shows what the account holds, the failure goes to sayWho.
    await until(() => value("reminder-who") === "All meetings");
    expect(said).toEqual([["who", "Failed", true]]);
    expect(reports.map((r) => [r.kind, r.props])).toEqual([["reminder_set", { surface_screen: "profile" }]]);
  });

  it("redraws when the preference changes elsewhere", async () => {
    section();
    server.route("GET /v1/me", { json: { user: { id: userId }, reminder: { how: "card", leadMin: 1, who: "all" } } });
    await refreshAccountState();
    expect([value("reminder-when"), value("reminder-who")]).toEqual(["1 min before", "All meetings"]);
  });

  it("with alarms that are refused, a chosen alarm falls back to the notification and says why", async () => {
    let asked = 0;
    const alarms: Alarms = {
      status: async () => ({ supported: true, state: "notDetermined" }),
      request: async () => (asked++, { state: "denied" }),
    };
    section({ alarms });
    await until(() => named("alarm_permission").length === 0 && row("reminder-how") !== null);
    await settle();
    await press("reminder-how"); // card → alarm, refused → card
    expect(asked).toBe(1);
    expect(value("reminder-how")).toBe("Notification");
    expect(document.querySelector(".set-note")!.textContent).toBe("Alarms are not allowed. Allow them in the system settings.");
    expect(named("alarm_permission")).toEqual([{ from: "notDetermined", to: "denied" }]);
    expect((server.calls("PUT /v1/me/reminder")[0]!.json as Reminder).how).toBe("card");
  });
});

// ---- notifications ----

let sheets: SheetOptions[];
const recorder = (more: Partial<NoticeRecorder> = {}): NoticeRecorder => ({
  noticeStatus: () => invoke("notice_status"),
  requestNotices: () => invoke("request_notices"),
  ...more,
});
function notices(surface: string, rec: NoticeRecorder = recorder()): Notices {
  sheets = [];
  return new Notices({ recorder: () => rec, surface: () => surface, storage: () => localStorage, track, reportFailure, openSheet: (o) => void sheets.push(o) });
}
const PROMPTABLE = { canPrompt: true, canAlert: false, canBreakFocus: false, status: "notDetermined" };

describe("notification permission", () => {
  it("with the Windows answers the explainer never opens and the row stays empty", async () => {
    const n = notices("windows");
    await n.offerExplainer(() => false);
    expect(sheets).toEqual([]);
    const r = n.row(sayTo("row"));
    await until(() => backend.calls("notice_status").length === 2);
    await settle();
    expect(r.node.childNodes.length).toBe(0);
    expect(named("notify_row_shown")).toEqual([]);
  });

  it("a prompt that changes nothing is remembered, reported with its text, and the row shows the stuck note", async () => {
    backend.answer("notice_status", PROMPTABLE).answer("request_notices", { granted: false, status: "notDetermined" });
    const n = notices("macos");
    await n.offerExplainer(() => false);
    expect(sheets).toHaveLength(1);
    expect([sheets[0]!.question, sheets[0]!.detail, sheets[0]!.confirmLabel, sheets[0]!.cancelLabel, sheets[0]!.tone]).toEqual([
      "Notifications from Vesk",
      "Vesk will tell you when it notices a meeting has started, so you can record it with one click. Nothing else.",
      "Allow notifications",
      "Not now",
      "plain",
    ]);
    await sheets[0]!.onConfirm!("", null);
    expect(localStorage.getItem(NOTIFY_SPENT_KEY)).toBe("notDetermined");
    expect(reports).toEqual([
      { kind: "notify_prompt_ignored", text: "the notification prompt changed nothing; still notDetermined", props: { surface_screen: "list", notify_auth: "notDetermined" } },
    ]);
    expect(named("notify_explainer_accepted")).toEqual([{ notify_auth_before: "notDetermined", notify_auth: "notDetermined", granted: false }]);

    // The next page does not offer it again for that status; the row says why nothing asks.
    const next = notices("macos");
    await next.offerExplainer(() => false);
    expect(sheets).toEqual([]);
    const r = next.row(sayTo("row"));
    await until(() => r.node.querySelector(".set-note") !== null);
    expect(r.node.querySelector(".set-note")!.textContent).toBe("The system did not show the question. Turn notifications on in your device settings.");
    expect(r.node.querySelector("[data-setting=notices] .set-value")!.textContent).toBe("Off");
  });

  it("offers once per page; a priority check that answers true lets a later call offer", async () => {
    backend.answer("notice_status", PROMPTABLE);
    const n = notices("windows");
    await n.offerExplainer(() => true);
    expect(backend.calls("notice_status")).toEqual([]);
    await n.offerExplainer(() => Promise.reject(new Error("no check")));
    await n.offerExplainer(() => false);
    expect(sheets).toHaveLength(1);
    sheets[0]!.onCancel!();
    expect(named("notify_explainer_dismissed")).toEqual([{ notify_auth: "notDetermined" }]);
  });

  it("the row asks when it can, and redraws with the new status", async () => {
    let status = PROMPTABLE;
    backend.answer("notice_status", () => status).answer("request_notices", () => {
      status = { ...PROMPTABLE, canAlert: true, status: "authorized" };
      return { granted: true, status: "authorized" };
    });
    const r = notices("macos").row(sayTo("row"));
    document.body.append(r.node);
    await until(() => r.node.querySelector("[data-setting=notices]") !== null);
    r.node.querySelector<HTMLElement>("[data-setting=notices]")!.click();
    await until(() => r.node.querySelector("[data-setting=notices] .set-value")?.textContent === "Allowed");
    expect(backend.calls("request_notices")).toHaveLength(1);
    expect(named("notify_asked")).toEqual([{ where: "profile", notify_auth_before: "notDetermined", notify_auth: "authorized", granted: true, ignored: false }]);
    expect(named("notify_row_shown")).toEqual([{ notify_auth: "notDetermined", can_prompt: true, can_alert: false, door: "ask" }]);
    expect(localStorage.getItem(NOTIFY_SPENT_KEY)).toBeNull();
  });

  it("where the system settings can open, a spent status leads there; a refusal says so", async () => {
    localStorage.setItem(NOTIFY_SPENT_KEY, "notDetermined");
    backend.answer("notice_status", PROMPTABLE);
    const r = notices("macos", recorder({ openNoticeSettings: async () => false })).row(sayTo("row"));
    await until(() => r.node.querySelector("[data-setting=notices]") !== null);
    r.node.querySelector<HTMLElement>("[data-setting=notices]")!.click();
    await until(() => said.length === 1);
    expect(said).toEqual([["row", "System settings did not open.", true]]);
    expect(named("notify_settings_opened")).toEqual([{ notify_auth: "notDetermined" }]);
  });
});

// ---- the summary offer and the to-do destination ----

const summaryAround = (forgot: string[] = []) => ({
  refresh: () => refreshAccountState(),
  setNotesNudge: (on: boolean) => setNotesNudge(on, "settings"),
  setTodoDest: (dest: null) => setTodoDest(dest),
  forgetPromiseOffers: () => void forgot.push("offers"),
  requestFailed: (kind: string, error: unknown, props?: Record<string, unknown>) => requestFailed(kind, error, props),
});

describe("the summary offer row", () => {
  it.each([
    ["a yes", true, true],
    ["no field", undefined, false],
    ["a word", "yes", false],
  ])("is drawn for %s", async (_name, field, drawn) => {
    server.model.fieldsOf(userId).notesNudge = field;
    const r = notesNudgeRow(summaryAround(), sayTo("row"));
    r.reload();
    await until(() => server.calls("GET /v1/me").length === 1);
    await settle();
    expect(r.node.querySelector("[data-setting=notes-nudge]") !== null).toBe(drawn);
    r.stop();
  });

  it("a switch keeps the answer's value; a read begun before it is not applied", async () => {
    server.model.fieldsOf(userId).notesNudge = true;
    const r = notesNudgeRow(summaryAround(), sayTo("row"));
    document.body.append(r.node);
    await refreshAccountState();
    const on = () => r.node.querySelector("button.switch")!.getAttribute("aria-checked");
    expect(on()).toBe("true");
    server.fault("GET /v1/me", { hang: true });
    const stale = refreshAccountState();
    await until(() => server.calls("GET /v1/me").length === 2);
    r.node.querySelector<HTMLButtonElement>("button.switch")!.click();
    await until(() => server.calls("PUT /v1/me/notes-nudge").length === 1 && on() === "false");
    // The hung read answers with the value from before the switch … and is dropped.
    server.model.fieldsOf(userId).notesNudge = true;
    server.release();
    await stale;
    expect(on()).toBe("false");
    expect(server.calls("PUT /v1/me/notes-nudge")[0]!.json).toEqual({ on: false, via: "settings" });
    r.stop();
  });
});

describe("the to-do destination row", () => {
  it.each([
    ["todo", "Microsoft To Do"],
    ["reminders", "Apple Reminders"],
  ])("names %s, and Ask each time forgets it and the offers", async (dest, name) => {
    server.model.fieldsOf(userId).todoDest = dest;
    const forgot: string[] = [];
    const r = todoDestRow(summaryAround(forgot), sayTo("row"));
    document.body.append(r.node);
    await refreshAccountState();
    const part = r.node.querySelector("[data-setting=todo-dest]")!;
    expect([part.querySelector(".set-title")!.textContent, part.querySelector(".set-row .set-name")!.textContent]).toEqual(["Promised to-dos go to", name]);
    part.querySelector<HTMLButtonElement>("button.btn")!.click();
    await until(() => r.node.childNodes.length === 0);
    expect(server.calls("PUT /v1/me/todo-dest")[0]!.json).toEqual({ dest: null });
    expect(forgot).toEqual(["offers"]);
  });

  it("a refusal says so and is reported", async () => {
    server.model.fieldsOf(userId).todoDest = "todo";
    server.fault("PUT /v1/me/todo-dest", { status: 500, json: { error: "down" } });
    const r = todoDestRow(summaryAround(), sayTo("row"));
    await refreshAccountState();
    r.node.querySelector<HTMLButtonElement>("[data-setting=todo-dest] button.btn")!.click();
    await until(() => said.length === 1);
    expect(said).toEqual([["row", "That didn’t work. Try again.", true]]);
    expect(reports.map((x) => [x.kind, x.props])).toEqual([["todo_dest_set", { destination: "ask" }]]);
    expect(r.node.querySelector("[data-setting=todo-dest] button.btn")!.hasAttribute("disabled")).toBe(false);
  });
});
