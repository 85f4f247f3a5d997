// The settings section "Ways to sign in": the identities the account can sign in with, each
// removable while another remains, and an Add button for every provider not linked yet, which
// runs the link door and reads its outcome from the query the door came home with.
//
// The returned query is the server's word about the link; one that names an account other than
// the current one or the one the user signed in with belongs to another sign-in and is ignored.

import { interpolate, t } from "../core/index";
import { el } from "../trigger-key/dom";
import { dayWord } from "../trigger-key/times";
import { track as pageTrack, type Properties } from "./analytics";
import { isObject, type Json } from "./account/around";
import { whileShown } from "./account-menu";
import { ApiError } from "./api-error";
import { doorMessage, doorMs, doorName, isDismissal, isPromptDeclined } from "./doors";
import { claimIdentity, listIdentities, removeIdentity } from "./endpoints";
import { addButton, loadState, plainButton, refusalLine, section } from "./kit/rows";
import { openSheet } from "./kit/sheet";
import { platform } from "./platform/index";
import { failureText, reportFailure as pageReport } from "./reports";
import { session as pageSession, type SessionStore } from "./session";

export const LINK_SAID_NOTHING = "the link came home saying nothing";

const KNOWN_DOORS = new Set(["apple", "google", "microsoft"]);

export interface Identity {
  id: string;
  provider: string;
  email?: string | null;
  created_at?: string | null;
}

export type Say = (text: string, bad: boolean) => void;

/** What the section reaches outside itself; tests hand in their own door and store. */
export interface WaysInSurroundings {
  session: Pick<SessionStore, "currentUser" | "accounts">;
  /** The sign-in providers this platform offers. */
  providers(): readonly string[];
  /** Runs the link door; absent when the platform cannot link identities. */
  linkIdentity: ((provider: string) => Promise<Record<string, string>>) | null;
  /** Confirms a removal (the settings sheet); resolves true when confirmed. */
  confirm(question: string): Promise<boolean>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const around: WaysInSurroundings = {
  session: pageSession,
  providers: () => platform().signInProviders,
  linkIdentity: (provider) => platform().linkIdentity(provider),
  confirm: (question) =>
    new Promise((resolve) => {
      openSheet({ question, confirmLabel: t("removeDoor"), tone: "danger", onConfirm: () => resolve(true), onCancel: () => resolve(false) });
    }),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function configureWaysIn(given: Partial<WaysInSurroundings>): void {
  Object.assign(around, given);
}

/** A link's outcome as its return says it. */
export type LinkOutcome = { linked: string } | { error: string; code: string | null } | { ignored: true };

/** Reads the door's returned query: a claim code is exchanged, a word of the server is taken as it is. */
export async function linkOutcome(query: Record<string, string>): Promise<LinkOutcome> {
  const account = query.link_account;
  if (account) {
    const current = around.session.currentUser()?.id;
    const signin = around.session.accounts()?.signin?.id;
    if (account !== current && account !== signin) return { ignored: true };
  }
  if (query.link_claim) {
    try {
      const linked = await claimIdentity(query.link_claim);
      return { linked: typeof linked === "string" ? linked : "" };
    } catch (error) {
      const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : null;
      return { error: failureText(error), code: detail && typeof detail.code === "string" ? detail.code : null };
    }
  }
  if (query.linked) return { linked: query.linked };
  if (query.link_error) return { error: query.link_error, code: query.link_error_code || null };
  return { error: query.error_description || query.error || LINK_SAID_NOTHING, code: null };
}

function identitiesOf(value: unknown): Identity[] {
  if (!Array.isArray(value)) throw new Error("the server did not answer with a list of identities");
  return value.filter((i): i is Identity => isObject(i) && typeof (i as Json).id === "string" && typeof (i as Json).provider === "string");
}

function msToMidnight(now: number): number {
  const next = new Date(now);
  next.setHours(24, 0, 0, 0);
  return Math.max(1000, next.getTime() - now);
}

/** The section; `say` speaks the outcomes (its own line when none is given). */
export function signInMethodsSection(
  say?: Say,
  load: () => Promise<unknown> = () => listIdentities(),
): { node: HTMLElement; reload: () => Promise<void>; stop: () => void } {
  const { node, head, body } = section("key-round", t("signInMethods"));
  node.classList.add("ways-in");
  const state = loadState(node, "doors");
  const line = el("p", "set-say");
  line.setAttribute("role", "status");
  const speak: Say =
    say ??
    ((text, bad) => {
      line.textContent = text;
      line.classList.toggle("bad", bad);
    });
  const rows = el("div", "ways-rows");
  const adds = el("div", "ways-add");
  const refusal = refusalLine();
  body.append(el("p", "set-hint", t("loadingDoors")));

  let identities: Identity[] | null = null;
  let loads = 0;
  let listedOnce = false;
  let stopped = false;
  let dayTimer: unknown = null;
  /** A line to show under a row once the reload after a refusal has drawn it. */
  let under: { provider: string; text: string } | null = null;
  /** The refusal under the Add buttons, until the next action. */
  let addRefused: string | null = null;

  function draw(): void {
    if (!identities) return;
    const shown = identities.filter((i) => i.provider !== "admin");
    const removable = shown.length > 1;
    rows.replaceChildren();
    for (const identity of shown) {
      const row = el("div", "set-row way-in");
      row.dataset.provider = identity.provider;
      const words = row.appendChild(el("div", "set-words"));
      words.append(el("span", "set-name", doorName(identity.provider)));
      const when = identity.email || (identity.created_at ? dayWord(identity.created_at, new Date(around.now())) : "");
      if (when) words.append(el("span", "set-hint", when));
      if (removable) row.append(plainButton(t("removeDoor"), () => remove(identity)));
      rows.append(row);
      if (under && under.provider === identity.provider) {
        const said = el("p", "set-say bad", under.text);
        said.setAttribute("role", "alert");
        rows.append(said);
      }
    }
    under = null;
    adds.replaceChildren();
    if (around.linkIdentity) {
      const linked = new Set(shown.map((i) => i.provider));
      const missing = around.providers().filter((p) => !linked.has(p));
      if (missing.length && shown.length) adds.append(el("p", "set-hint", t("signInMethodsHint")));
      const group = el("div", "btn-group");
      for (const provider of missing) group.append(addButton(`${t("addDoor")} ${doorName(provider)}`, () => add(provider)));
      if (missing.length) adds.append(group);
      if (addRefused) {
        const said = el("p", "set-say bad ways-refused", addRefused);
        said.setAttribute("role", "alert");
        adds.append(said);
      }
    }
    body.replaceChildren(rows, adds, line);
  }

  function armDayTurn(): void {
    if (dayTimer !== null) around.clearTimeout(dayTimer);
    dayTimer = around.setTimeout(() => {
      dayTimer = null;
      if (stopped) return;
      draw();
      armDayTurn();
    }, msToMidnight(around.now()));
  }

  async function reload(): Promise<void> {
    const mine = ++loads;
    let answer: unknown;
    try {
      answer = await load();
      const list = identitiesOf(answer);
      if (mine !== loads || stopped) return;
      identities = list;
    } catch (error) {
      if (mine !== loads || stopped) return;
      state.failed(error, () => void reload());
      return;
    }
    state.ok();
    // A failed load's error box stood in the section's place.
    if (!node.contains(body)) node.replaceChildren(head, body);
    if (!listedOnce) {
      listedOnce = true;
      const providers = identities.map((i) => i.provider).sort().join(",");
      around.track("identities_listed", { count: identities.length, providers });
    }
    draw();
  }

  async function remove(identity: Identity): Promise<void> {
    addRefused = null;
    refusal.hide();
    const provider = identity.provider;
    if (!(await around.confirm(t("removeDoorAsk")))) return;
    try {
      await removeIdentity(identity.id);
    } catch (error) {
      const status = error instanceof ApiError ? error.status : 0;
      if (status === 409) {
        around.track("identity_unlink_refused", { provider });
        under = { provider, text: t("doorLastWayIn") };
        await reload();
        return;
      }
      if (status === 404) {
        around.track("identity_unlink_gone", { provider });
        await reload();
        return;
      }
      around.reportFailure("identity_unlink", error, { provider });
      speak(t("doorRemoveFailed"), true);
      return;
    }
    around.track("identity_unlinked", { provider });
    speak(`${t("removedDoor")} ${doorName(provider)}`, false);
    await reload();
  }

  function errorOutcome(provider: string, error: string, code: string | null): void {
    const elsewhere = code ? /^linked_elsewhere:(.+)$/.exec(code) : null;
    if (elsewhere && KNOWN_DOORS.has(elsewhere[1]!)) {
      around.track("identity_link_refused", { via: "return", provider, code });
      addRefused = interpolate(t("doorOnAnotherAccount"), { door: doorName(elsewhere[1]!) });
      draw();
      return;
    }
    around.reportFailure("identity_link", new Error(error), { provider, code });
    const worded = code ? doorMessage(code, "signin") : null;
    const fixed = worded && worded.message && worded.message !== code && worded.detail === null ? worded.message : null;
    speak(fixed ?? t("doorAddFailed"), true);
  }

  async function add(provider: string): Promise<void> {
    const link = around.linkIdentity;
    if (!link) return;
    addRefused = null;
    speak("", false);
    draw();
    around.track("identity_link_started", { provider });
    let query: Record<string, string>;
    try {
      query = await link(provider);
    } catch (error) {
      const text = failureText(error);
      if (isDismissal(text)) {
        const ms = doorMs(text);
        around.track("identity_link_dismissed", { provider, promptDeclined: isPromptDeclined(text), ...(ms === null ? {} : { ms }) });
        return;
      }
      errorOutcome(provider, text, text.split("|", 1)[0] ?? null);
      return;
    }
    const outcome = await linkOutcome(query);
    if (stopped || "ignored" in outcome) return;
    if ("error" in outcome) {
      errorOutcome(provider, outcome.error, outcome.code);
      return;
    }
    around.track("identity_linked", { provider, via: query.link_claim ? "claim" : "return", linked: outcome.linked || provider });
    speak(`${t("linked")} ${doorName(outcome.linked || provider)}`, false);
    await reload();
  }

  armDayTurn();
  void reload();
  return {
    node,
    reload,
    stop() {
      stopped = true;
      if (dayTimer !== null) around.clearTimeout(dayTimer);
      dayTimer = null;
    },
  };
}

/** For the settings page "signin": the section, stopped once it leaves the page. */
export function waysInSettings(): HTMLElement {
  const part = signInMethodsSection();
  whileShown(part.node, [part.stop]);
  return part.node;
}
