// The support-mode strip: while a support person works inside the user's account, a strip at
// the top of the page says whose account it is and ends the visit.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { apiRequest } from "../api";
import { uploadQueue } from "../queue/index";
import { reportFailure as pageReportFailure } from "../reports";
import { session as pageSession, type SessionStore, type User } from "../session";
import { pageTimers, type Timers } from "./timers";

const FIRST_RETRY_MS = 2000;
const LONGEST_RETRY_MS = 30_000;
const RELOAD_AFTER_MS = 300;

export interface SupportSurroundings {
  doc: Document;
  win: Pick<Window, "addEventListener" | "removeEventListener">;
  session: Pick<SessionStore, "onSignedIn" | "onAccountSwitched" | "currentUser">;
  /** GET /v1/me. */
  me(): Promise<unknown>;
  /** POST /v1/support/end. */
  endSupport(): Promise<unknown>;
  /** Forgets the session on this device. */
  clearSession(): void;
  /** Whether a recording still waits to be uploaded. */
  uploadPending(): boolean;
  reportFailure(kind: string, error: unknown): void;
  closeWindow(): void;
  reload(): void;
  timers: Timers;
}

function pageSurroundings(): SupportSurroundings {
  return {
    doc: document,
    win: window,
    session: pageSession,
    me: () => apiRequest("/v1/me"),
    endSupport: () => apiRequest("/v1/support/end", { method: "POST" }),
    clearSession: () => pageSession.signOut(),
    uploadPending: () => uploadQueue.pendingCount() > 0,
    reportFailure: (kind, error) => void pageReportFailure(kind, error),
    closeWindow: () => window.close(),
    reload: () => window.location.reload(),
    timers: pageTimers,
  };
}

const nameOf = (user: unknown): string => {
  const u = (typeof user === "object" && user !== null ? user : {}) as Partial<User> & { name?: unknown; email?: unknown };
  return typeof u.name === "string" && u.name.trim() !== "" ? u.name : typeof u.email === "string" ? u.email : "";
};

export function startSupportWatcher(surroundings: Partial<SupportSurroundings> = {}): () => void {
  const env: SupportSurroundings = { ...pageSurroundings(), ...surroundings };
  const { doc, timers } = env;
  let strip: { node: HTMLElement; who: HTMLElement; end: HTMLButtonElement; status: HTMLElement } | null = null;
  let ended = false;
  let signedIn = false;
  let generation = 0;
  let reported = false;
  let retry: unknown = null;
  let delay = FIRST_RETRY_MS;

  const cancelRetry = (): void => {
    if (retry !== null) timers.clearTimeout(retry);
    retry = null;
  };

  const leaving = (event: BeforeUnloadEvent): void => {
    if (ended || !env.uploadPending()) return;
    event.preventDefault();
    event.returnValue = "";
  };

  const remove = (): void => {
    if (!strip) return;
    strip.node.remove();
    strip = null;
    doc.documentElement.classList.remove("support-on");
    env.win.removeEventListener("beforeunload", leaving as EventListener);
  };

  const end = (): void => {
    if (!strip) return;
    const shown = strip;
    shown.end.disabled = true;
    shown.status.textContent = "";
    const name = nameOf(env.session.currentUser());
    if (name) shown.who.textContent = interpolate(t("supportYouAre"), { name });
    env.endSupport().then(
      () => {
        ended = true;
        remove();
        env.clearSession();
        env.closeWindow();
        timers.setTimeout(() => env.reload(), RELOAD_AFTER_MS);
      },
      (error: unknown) => {
        env.reportFailure("support_end", error);
        shown.end.disabled = false;
        shown.status.textContent = t("supportEndFailed");
      },
    );
  };

  const show = (name: string): void => {
    const text = interpolate(t("supportYouAre"), { name });
    if (strip) {
      strip.who.textContent = text;
      return;
    }
    const node = el("div", "support-strip");
    node.setAttribute("role", "status");
    const who = el("span", "support-who", text);
    const button = el("button", "support-end", t("supportEnd"));
    button.type = "button";
    button.addEventListener("click", end);
    const status = el("span", "support-failed");
    node.append(who, button, status);
    doc.body.prepend(node);
    doc.documentElement.classList.add("support-on");
    env.win.addEventListener("beforeunload", leaving as EventListener);
    strip = { node, who, end: button, status };
  };

  const check = (): void => {
    cancelRetry();
    const mine = ++generation;
    env.me().then(
      (answer) => {
        if (mine !== generation) return;
        delay = FIRST_RETRY_MS;
        const a = (typeof answer === "object" && answer !== null ? answer : {}) as { support?: unknown; user?: unknown };
        if (a.support === true) show(nameOf(a.user ?? env.session.currentUser()));
        else remove();
      },
      (error: unknown) => {
        if (mine !== generation) return;
        if (!reported) {
          reported = true;
          env.reportFailure("support_banner", error);
        }
        if (!signedIn) return;
        retry = timers.setTimeout(() => {
          retry = null;
          if (signedIn) check();
        }, delay);
        delay = Math.min(delay * 2, LONGEST_RETRY_MS);
      },
    );
  };

  const offSignedIn = env.session.onSignedIn((now) => {
    const was = signedIn;
    signedIn = now;
    if (now && !was) check();
    if (!now) {
      generation++;
      cancelRetry();
      delay = FIRST_RETRY_MS;
      remove();
    }
  });
  const offSwitched = env.session.onAccountSwitched(() => check());

  return () => {
    generation++;
    cancelRetry();
    offSignedIn();
    offSwitched();
    remove();
  };
}
