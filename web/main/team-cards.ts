// The cards with which a person joins a team: the invitation addressed to the account (from
// the account answer) and the one opened from an invitation link. Joining makes a separate
// work account beside the personal one; the page switches to it when the server names it.
//
// The link's token is the invitation itself, so it is kept only in the page's own storage and
// never goes into a usage event or a report.

import { interpolate, t, type StringKey } from "../core/index";
import { el } from "../trigger-key/dom";
import { icon, type IconName } from "../trigger-key/elements";
import { avatar } from "../trigger-key/people";
import { track as pageTrack, type Properties } from "./analytics";
import { isObject, type Json } from "./account/around";
import { pendingInvitation, refreshTeam, watchTeam } from "./account/state";
import { whileShown } from "./account-menu";
import { refreshAccounts, switchAccount, type SwitchOutcome } from "./accounts";
import { ApiError, narrowRefusal } from "./api-error";
import { acceptInvitation, inviteLink, useInviteLink } from "./endpoints";
import { isNetworkFailure, netFields, reportFailure as pageReport } from "./reports";
import { session as pageSession, type SessionStore } from "./session";
import { pageStorage } from "./storage";
import { adminNotice, teamWelcome } from "./team/notices";

export const JOIN_LINK_KEY = "vesk.join-link";

const LINK_TOKEN = /^[0-9a-f]{32}$/;

export interface TeamNav {
  toList(): Promise<void> | void;
  toSignIn(): Promise<void> | void;
}

export type Say = (text: string, bad: boolean) => void;

/** What the cards reach outside themselves; tests hand in their own. */
export interface TeamSurroundings {
  session: Pick<SessionStore, "currentUser" | "signOut" | "onSignedIn">;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

const around: TeamSurroundings = {
  session: pageSession,
  storage: pageStorage,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
};

export function configureTeamCards(given: Partial<TeamSurroundings>): void {
  Object.assign(around, given);
}

// ---- what this run remembers ----

/** Invitations put aside with "Not now", and those already counted as shown. */
const declined = new Set<string>();
const shown = new Set<string>();
let linkToken: string | null = null;
/** Set when the link card was put aside for this run. */
let linkAside = false;
let look: { key: string; value: Json | null } | null = null;
const linkCounted = new Set<string>();

/** For tests: a fresh run. */
export function resetTeamCards(): void {
  declined.clear();
  shown.clear();
  linkToken = null;
  linkAside = false;
  look = null;
  linkCounted.clear();
}

// ---- reporting ----

/** A refusal is reported by its status alone; offline is counted, not reported. */
function failure(kind: string, error: unknown): void {
  if (isNetworkFailure(error)) {
    around.track(`${kind}_unsent`, { ...netFields(error) });
    return;
  }
  around.reportFailure(kind, narrowRefusal(error));
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// ---- the pieces of a card ----

const FACTS: readonly [IconName, StringKey][] = [
  ["lock", "tbJoinFactOwn"],
  ["folder", "tbJoinFactWork"],
  ["arrow-right-left", "tbJoinFactBoth"],
];

function facts(): HTMLElement {
  const list = el("ul", "team-facts");
  for (const [glyph, key] of FACTS) {
    const item = list.appendChild(el("li", "team-fact"));
    item.append(icon(glyph, 18), el("span", "", t(key)));
  }
  return list;
}

function button(cls: string, label: string): HTMLButtonElement {
  const node = el("button", cls, label);
  node.type = "button";
  return node;
}

function choices(): { box: HTMLElement; accept: HTMLButtonElement; later: HTMLButtonElement } {
  const box = el("div", "btn-group team-choices");
  const accept = box.appendChild(button("btn go", t("tbJoin")));
  const later = box.appendChild(button("btn", t("tbNotNow")));
  return { box, accept, later };
}

function joinedOrg(answer: unknown, fallback: string): { role: string | null; name: string } {
  const org = isObject(answer) && isObject(answer.org) ? answer.org : {};
  return { role: typeof org.role === "string" ? org.role : null, name: text(org.name) || fallback };
}

/** After a join: the accounts reloaded, and the switch to the new account when the answer names it. */
async function afterJoin(answer: unknown): Promise<SwitchOutcome> {
  await refreshAccounts(true);
  const account = isObject(answer) && typeof answer.account === "string" && answer.account !== "" ? answer.account : null;
  return account ? switchAccount(account) : "failed";
}

// ---- the invitation addressed to the account ----

/** The card of the account's pending invitation, unless it was put aside in this run. */
export function invitationCard(nav: TeamNav, close: () => void, say: Say): HTMLElement | null {
  const invitation = pendingInvitation();
  const id = invitation && typeof invitation.id === "string" && invitation.id !== "" ? invitation.id : null;
  if (!invitation || !id || declined.has(id)) return null;
  const org = text(invitation.orgName);
  const from = text(invitation.from);

  const card = el("section", "team-hello");
  card.dataset.invitation = id;
  card.append(avatar(org, null, 48), el("h3", "team-title", interpolate(t("tbJoinTitle"), { org })));
  card.append(el("p", "team-body", from ? interpolate(t("tbJoinBodyFrom"), { from }) : t("tbJoinBody")), facts());
  const { box, accept, later } = choices();
  card.append(box);

  later.addEventListener("click", () => {
    declined.add(id);
    around.track("team_join_later");
    close();
  });
  accept.addEventListener("click", () => {
    void (async () => {
      accept.disabled = later.disabled = true;
      let answer: unknown;
      try {
        answer = await acceptInvitation(id);
      } catch (error) {
        failure("team_join", error);
        say(t("tbJoinFailed"), true);
        accept.disabled = later.disabled = false;
        // The server no longer has it: the account answer says what is pending now.
        if (error instanceof ApiError && error.status === 404) void refreshTeam();
        return;
      }
      declined.add(id);
      const joined = joinedOrg(answer, org);
      const opened = await afterJoin(answer);
      around.track("team_joined", { role: joined.role, opened });
      if (opened === "switched") {
        await nav.toList();
        return;
      }
      say(interpolate(t("tbJoinedThere"), { org: joined.name }), false);
      void refreshTeam();
      close();
    })();
  });

  if (!shown.has(id)) {
    shown.add(id);
    around.track("team_join_shown");
  }
  return card;
}

// ---- the invitation link ----

function readStoredToken(): string | null {
  try {
    const raw = around.storage()?.getItem(JOIN_LINK_KEY);
    if (raw === null || raw === undefined) return null;
    const value = JSON.parse(raw) as unknown;
    return typeof value === "string" && LINK_TOKEN.test(value) ? value : null;
  } catch {
    return null;
  }
}

function storedToken(): string | null {
  return linkToken ?? readStoredToken();
}

function forgetToken(): void {
  linkToken = null;
  look = null;
  try {
    around.storage()?.removeItem(JOIN_LINK_KEY);
  } catch {
    // The token in storage is checked against the server the next time; memory has let it go.
  }
}

/** Keeps an opened link's token: 32 hexadecimal characters once lower-cased, else refused. */
export function rememberJoinLink(token: string): boolean {
  const lower = typeof token === "string" ? token.toLowerCase() : "";
  if (!LINK_TOKEN.test(lower)) return false;
  linkToken = lower;
  linkAside = false;
  try {
    const storage = around.storage();
    storage?.setItem(JOIN_LINK_KEY, JSON.stringify(lower));
    if (storage?.getItem(JOIN_LINK_KEY) !== JSON.stringify(lower)) throw new Error("the write did not read back");
  } catch (error) {
    // Memory still holds it for this run.
    around.reportFailure("join_link_store", new Error(`localStorage would not hold the invitation link (${String(error)})`));
  }
  return true;
}

/** The address of `template` with {me} set apart. */
function joinAsLine(me: string): HTMLElement {
  const line = el("p", "team-body join-as");
  const [before, after] = t("liJoinAs").split("{me}");
  line.append(before ?? "", el("span", "join-addr", me), after ?? "");
  return line;
}

function endingCard(state: string, invitation: Json | null, redraw: () => void): HTMLElement {
  const card = el("section", "team-hello join-link-card");
  card.dataset.state = state;
  if (state === "member" && invitation) {
    const org = text(invitation.orgName);
    card.append(avatar(org, null, 48), el("h3", "team-title", interpolate(t("liMemberTitle"), { org })), el("p", "team-body", t("liMemberBody")));
  } else {
    card.append(icon("link", 28), el("h3", "team-title", t("liGoneTitle")), el("p", "team-body", t("liGoneBody")));
  }
  const ok = card.appendChild(button("btn", t("liOk")));
  ok.addEventListener("click", () => {
    forgetToken();
    redraw();
  });
  return card;
}

function openCard(token: string, value: Json, invitation: Json, nav: TeamNav, redraw: () => void, say: Say): HTMLElement {
  const org = text(invitation.orgName);
  const from = text(invitation.from);
  const email = text(value.invitedEmail);
  const me = text(value.joinAs);
  const sameAddress = value.sameAddress === true;
  const card = el("section", "team-hello join-link-card");
  card.dataset.state = "open";
  const title = from ? interpolate(t("liTitle"), { from, email, org }) : interpolate(t("liTitleNoFrom"), { email, org });
  card.append(avatar(org, null, 48), el("h3", "team-title", title));
  if (me) card.append(joinAsLine(me));
  card.append(facts());
  const { box, accept, later } = choices();
  card.append(box);
  const notMe = card.appendChild(button("link-btn join-not-me", `${me ? interpolate(t("liNotMe"), { me }) : t("liNotYou")} ›`));

  later.addEventListener("click", () => {
    linkAside = true;
    around.track("invite_link_later");
    redraw();
  });
  notMe.addEventListener("click", () => {
    around.track("invite_link_not_me");
    // The token stays, so the invited address finds the card once it signs in.
    look = null;
    around.session.signOut();
    void nav.toSignIn();
  });
  accept.addEventListener("click", () => {
    void (async () => {
      accept.disabled = later.disabled = true;
      let answer: unknown;
      try {
        answer = await useInviteLink(token);
      } catch (error) {
        accept.disabled = later.disabled = false;
        const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : null;
        const state = detail && typeof detail.state === "string" ? detail.state : null;
        if (state && state !== "open" && look) {
          look = { key: look.key, value: { ...value, state } };
          redraw();
          return;
        }
        failure("invite_link_join", error);
        say(t("tbJoinFailed"), true);
        return;
      }
      forgetToken();
      const joined = joinedOrg(answer, org);
      const opened = await afterJoin(answer);
      around.track("team_joined", { role: joined.role, opened, via: "link", sameAddress });
      if (opened === "switched") {
        await nav.toList();
        return;
      }
      say(interpolate(t("tbJoinedThere"), { org: joined.name }), false);
      void refreshTeam();
      redraw();
    })();
  });
  return card;
}

/** The card of an opened invitation link, while one is kept, someone is signed in and it was not put aside. */
export function joinLinkCard(nav: TeamNav, redraw: () => void, say: Say): HTMLElement | null {
  const token = storedToken();
  const user = around.session.currentUser();
  if (!token || !user || linkAside) return null;
  const key = `${user.id}:${token}`;
  if (look?.key !== key) {
    const mine = { key, value: null as Json | null };
    look = mine;
    inviteLink(token).then(
      (answer) => {
        if (look !== mine) return;
        mine.value = isObject(answer) ? answer : {};
        redraw();
      },
      (error: unknown) => {
        failure("invite_link_look", error);
        if (storedToken() === token) linkAside = true;
        if (look === mine) look = null;
        redraw();
      },
    );
    return null;
  }
  const value = look.value;
  if (!value) return null;
  const state = text(value.state);
  const invitation = isObject(value.invitation) ? value.invitation : null;
  if (!linkCounted.has(key)) {
    linkCounted.add(key);
    around.track("invite_link_card", { state, sameAddress: value.sameAddress === true });
  }
  if (state === "open" && invitation) return openCard(token, value, invitation, nav, redraw, say);
  return endingCard(state, invitation, redraw);
}

// ---- in the meetings list's aside ----

/**
 * For the meetings list's aside: each build of the list gets a holder with the invitation
 * card, the link card, the team's welcome and admin notice, and the line they speak through; it follows the team state and the
 * session, and stops when the holder leaves the page.
 */
export function teamAside(nav: () => TeamNav | null): () => Node {
  return () => {
    const holder = el("div", "team-cards");
    const cards = holder.appendChild(el("div", "team-cards-box"));
    const line = holder.appendChild(el("p", "team-say"));
    line.setAttribute("role", "status");
    line.hidden = true;
    const say: Say = (words, bad) => {
      line.hidden = words === "";
      line.textContent = words;
      line.classList.toggle("bad", bad);
    };
    const moves: TeamNav = {
      toList: () => nav()?.toList(),
      toSignIn: () => nav()?.toSignIn(),
    };
    // A card closes by not being drawn again: both put their invitation aside first.
    const redraw = (): void => {
      const invitation = invitationCard(moves, redraw, say);
      const link = joinLinkCard(moves, redraw, say);
      const welcome = teamWelcome(redraw);
      const admins = adminNotice(redraw);
      cards.replaceChildren(...[invitation, link, welcome, admins].filter((n): n is HTMLElement => n !== null));
    };
    const stops = [watchTeam(redraw), around.session.onSignedIn(() => redraw())];
    whileShown(holder, stops);
    return holder;
  };
}
