// The minimum-build gate: when the account server no longer accepts this build, a dialog that
// nothing else on the page can be reached past asks the user to update. It never stands in
// the way of a recording: while one runs the dialog is away, and it comes back after.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { track as pageTrack, type Properties } from "../analytics";
import { reportFailure as pageReportFailure } from "../reports";
import { accountServer } from "../server";
import { recordingState, type RecordingStateStore } from "./recording-state";

/** The number of a build: the whole identifier when all digits (0 is none), or the third of "N.N.N-" and 7 to 40 hex digits. */
export function buildNumber(id: string): number | null {
  if (/^[0-9]+$/.test(id)) {
    const n = Number(id);
    return Number.isSafeInteger(n) && n > 0 ? n : null;
  }
  const found = /^[0-9]+\.[0-9]+\.([0-9]+)-[0-9a-f]{7,40}$/.exec(id);
  if (!found) return null;
  const n = Number(found[1]);
  return Number.isSafeInteger(n) ? n : null;
}

/** Where this build is updated from: the store's key and its download page. */
export interface UpdateDoor {
  store: string;
  url: string;
}

export interface Gate {
  door: string;
  minimum: number;
  url: string;
  name: string;
}

/** The gate the minimum-build answer asks for, or null: only a whole number above 0 for this store counts. */
export function gateFrom(answer: unknown, door: UpdateDoor, own: number, name: string): Gate | null {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) return null;
  const minimum = (answer as Record<string, unknown>)[door.store];
  if (typeof minimum !== "number" || !Number.isSafeInteger(minimum) || minimum <= 0) return null;
  return own < minimum ? { door: door.store, minimum, url: door.url, name } : null;
}

/** GET /v1/min-build as a plain request (no bearer); null for any failure or unreadable body. */
export async function fetchMinimumBuilds(base: string = accountServer()): Promise<unknown> {
  try {
    const answer = await fetch(`${base.replace(/\/+$/, "")}/v1/min-build`);
    if (!answer.ok) return null;
    return (await answer.json()) as unknown;
  } catch {
    return null;
  }
}

export interface GateSurroundings {
  doc: Document;
  fetchMinimum(): Promise<unknown>;
  recording: RecordingStateStore;
  openExternal(url: string): Promise<void>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties: Properties): void;
}

export interface MinimumBuildGate {
  /** Asks the server again (at start and whenever the page becomes visible). */
  check(): Promise<void>;
  stop(): void;
}

/**
 * Starts the gate for a build with a number and a platform with an update door; the check runs
 * now and each time the page becomes visible.
 */
export function startMinimumBuildGate(
  door: UpdateDoor,
  own: number,
  name: string,
  surroundings: Partial<GateSurroundings> & Pick<GateSurroundings, "openExternal">,
): MinimumBuildGate {
  const env: GateSurroundings = {
    doc: document,
    fetchMinimum: () => fetchMinimumBuilds(),
    recording: recordingState,
    track: pageTrack,
    reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
    ...surroundings,
  };
  const { doc } = env;
  let gate: Gate | null = null;
  let recordingRuns = env.recording.read() !== null;
  let shown: { node: HTMLElement; inert: HTMLElement[] } | null = null;
  let checks = 0;

  const facts = (g: Gate) => ({ store: g.door, minimum: g.minimum, own });

  const hide = (): void => {
    if (!shown) return;
    shown.node.remove();
    for (const node of shown.inert) node.inert = false;
    shown = null;
  };

  const show = (g: Gate): void => {
    const node = el("div", "update-gate");
    node.setAttribute("role", "alertdialog");
    node.setAttribute("aria-modal", "true");
    const title = el("h2", "update-gate-title", t("updateTitle"));
    title.id = "update-gate-title";
    node.setAttribute("aria-labelledby", title.id);
    const mark = el("div", "update-gate-mark");
    mark.setAttribute("aria-hidden", "true");
    const status = el("p", "update-gate-status");
    status.setAttribute("role", "status");
    const button = el("button", "update-gate-open", interpolate(t("updateStore"), { store: g.name }));
    button.type = "button";
    button.addEventListener("click", () => {
      status.textContent = "";
      env.openExternal(g.url).then(
        () => env.track("update_store_opened", facts(g)),
        (error: unknown) => {
          env.reportFailure("update_store_open", error, { store: g.door });
          status.textContent = t("planOpenFailed");
        },
      );
    });
    // The page behind is inert; Tab must not wander out to the window's own controls either.
    node.addEventListener("keydown", (event) => {
      if (event.key !== "Tab") return;
      event.preventDefault();
      button.focus();
    });
    node.append(mark, title, el("p", "update-gate-why", t("updateWhy")), el("p", "update-gate-safe", t("updateSafe")), button, status);
    const inert = [...doc.body.children].filter((c): c is HTMLElement => c instanceof HTMLElement && !c.inert);
    for (const other of inert) other.inert = true;
    doc.body.append(node);
    shown = { node, inert };
    button.focus();
    env.track("update_required_shown", facts(g));
  };

  const draw = (): void => {
    if (gate && !recordingRuns) {
      if (!shown) show(gate);
    } else {
      hide();
    }
  };

  const unwatch = env.recording.subscribe((state) => {
    recordingRuns = state !== null;
    draw();
  });

  const check = async (): Promise<void> => {
    const mine = ++checks;
    const answer = await env.fetchMinimum();
    if (mine !== checks) return;
    const next = gateFrom(answer, door, own, name);
    if (shown && (next === null || next.minimum !== gate?.minimum)) hide();
    gate = next;
    draw();
  };

  const visible = (): void => {
    if (doc.visibilityState === "visible") void check();
  };
  doc.addEventListener("visibilitychange", visible);
  void check();

  return {
    check,
    stop() {
      checks++;
      unwatch();
      doc.removeEventListener("visibilitychange", visible);
      hide();
    },
  };
}

/** What the router hands the gate of the platform. */
export interface GatePlatform {
  updateFrom?: UpdateDoor | null;
  openExternal(url: string): Promise<void>;
}

/**
 * The router's start of the gate after the first screen: only a platform with an update door
 * and a build with a number is gated; the store's shown name is the web site's.
 */
export function startGateFor(platform: GatePlatform, build: string, siteName: string): MinimumBuildGate | null {
  const own = buildNumber(build);
  if (!platform.updateFrom || own === null) return null;
  return startMinimumBuildGate(platform.updateFrom, own, siteName, { openExternal: (url) => platform.openExternal(url) });
}
