// The main page's long-lived registrations, attached once the start has chosen the first screen:
// one ordered table, so the order the back end sees is the order written here. Rows whose
// features live elsewhere start empty and are filled by those features' modules in their place.

import { t } from "../core/index";
import type { Properties } from "./analytics";
import type { Navigator } from "./nav";
import type { StartSlots } from "./slots";

export interface RegistrationContext {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens to an event for the life of the page. */
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  /** Listens, then takes what the back end held of that event before the page listened. */
  listenWithReplay(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  nav: Navigator;
  slots: StartSlots;
  signedIn(): boolean;
  surface: string;
  build: string;
  /** Starts the update flow (the direct build only). */
  startUpdates(): Promise<void>;
  /** The acts of the pill that the dictation styles handle; true when one did. */
  styleAct(payload: Record<string, unknown>): boolean;
}

export interface Registration {
  name: string;
  run(context: RegistrationContext): unknown;
}

type Json = Record<string, unknown>;
const objectOf = (payload: unknown): Json =>
  typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Json) : {};

/** The tray's six menu texts, as the tray shows them. */
export function trayWords(): Record<string, string> {
  return {
    open: t("cardOpen"),
    record: t("record"),
    stop: t("stop"),
    updates: t("menuCheckUpdates"),
    report: t("menuReportProblem"),
    quit: t("menuQuit"),
  };
}

/** The problem report, from the tray or a menu: the window first, then the sheet. */
export async function openReport(context: RegistrationContext, where: string): Promise<void> {
  await context.invoke("show_window").catch((error: unknown) => context.reportFailure("report_show", error, { where }));
  if (context.signedIn()) context.slots.problemReport?.(where);
}

/** Settings, from the call card or a menu. */
export async function openSettings(context: RegistrationContext, where: string, options: Json = {}): Promise<void> {
  await context.invoke("show_window").catch((error: unknown) => context.reportFailure("settings_show", error, { where }));
  if (!context.signedIn()) return;
  context.track("settings_opened", { where, ...context.slots.settingsFacts(), surface: context.surface, build: context.build });
  await context.nav.toProfile(options);
}

async function tray(context: RegistrationContext): Promise<void> {
  await context.invoke("tray_words", { words: trayWords() }).catch((error: unknown) => context.reportFailure("tray_words", error));
  await context.listen("vesk://tray", (payload) => {
    if (payload === "record" || payload === "quit-while-recording") void context.nav.toRecord();
    else if (payload === "report") void openReport(context, "tray");
  });
}

const HELPER_EVENTS: Record<string, string> = {
  shown: "permission_helper_shown",
  dragged: "permission_helper_dragged",
  granted: "permission_helper_granted",
};

async function permissionHelper(context: RegistrationContext): Promise<void> {
  await context.listen("vesk://permission-helper", (payload) => {
    const p = objectOf(payload);
    const kind = typeof p.kind === "string" ? p.kind : "";
    const sec = typeof p.sec === "number" && Number.isFinite(p.sec) ? Math.round(p.sec * 10) / 10 : null;
    context.track(HELPER_EVENTS[kind] ?? "permission_helper_closed", {
      which: p.which ?? null,
      sec,
      why: p.why ?? null,
      accepted: p.accepted ?? null,
      dragged: p.dragged ?? null,
      // The helper's events carry the surface as the helper was first written for.
      surface: "macos",
    });
  });
}

async function dictationAfter(context: RegistrationContext): Promise<void> {
  await context.listen("vesk://dictation-after", (payload) => {
    const p = objectOf(payload);
    context.track("dictation_card", { outcome: p.outcome ?? null });
    if (p.error !== undefined && p.error !== null && p.error !== "") context.reportFailure("dictation_card", p.error);
  });
}

async function pillActs(context: RegistrationContext): Promise<void> {
  await context.listen("vesk://pill-act", (payload) => {
    const p = objectOf(payload);
    if (context.styleAct(p)) return;
    if (p.act === "restart_failed") {
      const why = typeof p.why === "string" && p.why ? p.why : "request_restart refused";
      context.reportFailure("pill_restart", new Error(why));
      return;
    }
    if (p.act === "dictations") void context.nav.toProfile({ door: "dictation", dict: "history" });
    context.track("dictation_pill_press", { act: p.act ?? null, lang: p.lang ?? null, mic: p.mic ?? null });
  });
}

async function secondCopy(context: RegistrationContext): Promise<void> {
  await context.listenWithReplay("vesk://second-copy", () => {
    context.track("desktop_second_copy", { surface: context.surface, build: context.build });
  });
}

const empty = () => {};

/** The rows, in the order they are attached. */
export const registrations: Registration[] = [
  { name: "tray", run: tray },
  { name: "call-offers", run: empty },
  { name: "permission-helper", run: permissionHelper },
  { name: "updates", run: (context) => context.startUpdates() },
  { name: "dictation", run: empty },
  { name: "conversation", run: empty },
  { name: "learned-words", run: empty },
  { name: "dictation-after", run: dictationAfter },
  { name: "history-uploader", run: empty },
  { name: "pill", run: empty },
  { name: "pill-acts", run: pillActs },
  { name: "second-copy", run: secondCopy },
];

/** A feature's module fills its row in its place. */
export function fillRegistration(name: string, run: Registration["run"]): void {
  const row = registrations.find((r) => r.name === name);
  if (!row) throw new Error(`no registration row named ${name}`);
  row.run = run;
}

/** Attaches every row in order; a row that fails is reported and the next one still runs. */
export async function register(context: RegistrationContext, rows: readonly Registration[] = registrations): Promise<void> {
  for (const row of rows) {
    try {
      await row.run(context);
    } catch (error) {
      context.reportFailure("registration", error, { row: row.name });
    }
  }
}
