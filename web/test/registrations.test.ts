// The long-lived registrations over the in-page fake back end: the order the back end sees,
// the held second-copy event, and what each attached listener does with its events.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import { listen } from "../event/index";
import type { Navigator } from "../main/nav";
import { openSettings, register, type RegistrationContext } from "../main/registrations";
import { listenWithReplay } from "../main/replay";
import { resetStartSlots, slots } from "../main/slots";
import { FakeBackend } from "./harness/backend";

let backend: FakeBackend;
let events: Array<[string, Record<string, unknown> | undefined]>;
let reports: Array<[string, string]>;
let moves: string[];
let context: RegistrationContext;

function installBackend(): FakeBackend {
  const made = new FakeBackend();
  const transport: { postMessage: (text: string) => void; receive?: ((text: string) => void) | null } = {
    postMessage: (text) => made.receive("main", text),
    receive: null,
  };
  made.attach("main", (text) => queueMicrotask(() => transport.receive?.(text)));
  window.__VESK_IPC__ = transport;
  return made;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

const log = () =>
  backend.invokes
    .filter((i) => i.cmd !== "plugin:event|unlisten")
    .map((i) => (i.cmd === "plugin:event|listen" ? `listen ${String(i.args.event)}` : i.cmd === "early_take" ? `early_take ${String(i.args.event)}` : i.cmd));

beforeEach(() => {
  resetStartSlots();
  backend = installBackend().answer("tray_words", null).answer("show_window", null);
  events = [];
  reports = [];
  moves = [];
  const record = (name: string) => async (...args: unknown[]) => void moves.push(args.length ? `${name} ${JSON.stringify(args[0])}` : name);
  const nav = {
    toRecord: record("toRecord"),
    toProfile: record("toProfile"),
  } as unknown as Navigator;
  context = {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    listenWithReplay: (event, handler) => listenWithReplay(event, handler),
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error) => void reports.push([kind, error instanceof Error ? error.message : String(error)]),
    nav,
    slots,
    signedIn: () => true,
    surface: "windows",
    build: "0.2.247-dbdc0790",
    startUpdates: async () => {
      await listenWithReplay("vesk://check-updates", () => {});
    },
    styleAct: (payload) => payload.act === "style",
  };
});

describe("the registrations' order", () => {
  it("sets the tray's words first and takes the held second copy last", async () => {
    await register(context);
    expect(backend.calls("tray_words")[0]!.args).toEqual({
      words: { open: "Open Vesk", record: "New recording", stop: "Stop", updates: "Check for Updates…", report: "Report a Problem…", quit: "Quit" },
    });
    expect(log()).toEqual([
      "tray_words",
      "listen vesk://tray",
      "listen vesk://permission-helper",
      "listen vesk://check-updates",
      "early_take vesk://check-updates",
      "listen vesk://dictation-after",
      "listen vesk://pill-act",
      "listen vesk://second-copy",
      "early_take vesk://second-copy",
    ]);
  });

  it("a second copy started before the page listened is counted once", async () => {
    backend.emitEarly("vesk://second-copy");
    await register(context);
    await settle();
    expect(events.filter(([e]) => e === "desktop_second_copy")).toEqual([["desktop_second_copy", { surface: "windows", build: "0.2.247-dbdc0790" }]]);
  });

  it("a failing row is reported and the rows after it still attach", async () => {
    backend.fail("tray_words", "tray is gone");
    await register(context);
    expect(reports).toEqual([["tray_words", "tray is gone"]]);
    expect(log().at(-1)).toBe("early_take vesk://second-copy");
  });
});

describe("what the listeners do", () => {
  beforeEach(async () => {
    await register(context);
  });

  it("the tray's record and refused quit open the record screen; its report opens the problem report", async () => {
    const opened: string[] = [];
    slots.problemReport = (where) => void opened.push(where);
    backend.emit("vesk://tray", "record");
    backend.emit("vesk://tray", "quit-while-recording");
    backend.emit("vesk://tray", "stop");
    backend.emit("vesk://tray", "report");
    await settle();
    expect(moves).toEqual(["toRecord", "toRecord"]);
    expect(backend.calls("show_window")).toHaveLength(1);
    expect(opened).toEqual(["tray"]);
  });

  it.each([
    { payload: { kind: "shown", which: "mic", sec: 1.26, why: "start", accepted: null }, event: "permission_helper_shown", sec: 1.3, dragged: null },
    { payload: { kind: "dragged", which: "mic", sec: 4, dragged: true }, event: "permission_helper_dragged", sec: 4, dragged: true },
    { payload: { kind: "granted", which: "sys", sec: 10.04 }, event: "permission_helper_granted", sec: 10, dragged: null },
    { payload: { kind: "replaced", which: "mic" }, event: "permission_helper_closed", sec: null, dragged: null },
  ])("the permission helper's $payload.kind → $event", async ({ payload, event, sec, dragged }) => {
    backend.emit("vesk://permission-helper", payload);
    await settle();
    expect(events.at(-1)).toEqual([event, { which: payload.which, sec, why: payload.why ?? null, accepted: payload.accepted ?? null, dragged, surface: "macos" }]);
  });

  it("a dictation card's outcome is counted and its error reported", async () => {
    backend.emit("vesk://dictation-after", { outcome: "pasted" });
    backend.emit("vesk://dictation-after", { outcome: "failed", error: "paste refused" });
    await settle();
    expect(events.filter(([e]) => e === "dictation_card").map(([, p]) => p)).toEqual([{ outcome: "pasted" }, { outcome: "failed" }]);
    expect(reports).toEqual([["dictation_card", "paste refused"]]);
  });

  it.each([
    { payload: { act: "style", id: "s1" }, moves: [], event: null, report: null },
    { payload: { act: "restart_failed", why: "program file gone" }, moves: [], event: null, report: "program file gone" },
    { payload: { act: "restart_failed" }, moves: [], event: null, report: "request_restart refused" },
    { payload: { act: "dictations", lang: "de", mic: "USB" }, moves: ['toProfile {"door":"dictation","dict":"history"}'], event: { act: "dictations", lang: "de", mic: "USB" }, report: null },
    { payload: { act: "tip" }, moves: [], event: { act: "tip", lang: null, mic: null }, report: null },
  ])("the pill's act $payload.act", async ({ payload, moves: expected, event, report }) => {
    backend.emit("vesk://pill-act", payload);
    await settle();
    expect(moves).toEqual(expected);
    expect(events.filter(([e]) => e === "dictation_pill_press").map(([, p]) => p)).toEqual(event ? [event] : []);
    expect(reports).toEqual(report ? [["pill_restart", report]] : []);
  });
});

describe("settings from outside", () => {
  it("shows the window, counts the opening and opens settings; signed out, only the window", async () => {
    slots.settingsFacts = () => ({ offers: true, mic_device: false, output_device: true });
    await openSettings(context, "card", { door: "recording" });
    expect(events).toEqual([["settings_opened", { where: "card", offers: true, mic_device: false, output_device: true, surface: "windows", build: "0.2.247-dbdc0790" }]]);
    expect(moves).toEqual(['toProfile {"door":"recording"}']);
    context.signedIn = () => false;
    backend.fail("show_window", "no window");
    await openSettings(context, "menu");
    expect(reports).toEqual([["settings_show", "no window"]]);
    expect(moves).toHaveLength(1);
  });
});
