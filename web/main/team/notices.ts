// The team's two notices in the meetings aside: the welcome to a team, and the word to members
// that someone became an admin. Both are closed with "Got it"; the admins told are told to the
// server too, and marked here before it answers so the notice does not come back meanwhile.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { avatar } from "../../trigger-key/people";
import { currentTeam, type Team } from "../account/state";
import { adminsTold } from "../endpoints";
import { accountId, button, teamAround, text } from "./around";

export const TEAM_TOLD_KEY = "vesk.team.told";

interface NewAdmin {
  userId: string;
  since: unknown;
  name: string;
}

/** Admins already told about, by account id + ":" + admin id + "@" + since. */
const told = new Set<string>();
const adminShown = new Set<string>();
const helloShown = new Set<string>();

/** For tests: a fresh run. */
export function resetNotices(): void {
  told.clear();
  adminShown.clear();
  helloShown.clear();
}

const toldKey = (admin: NewAdmin): string => `${accountId()}:${admin.userId}@${String(admin.since)}`;

function memberCount(team: Team): number {
  const members = team.members;
  if (Array.isArray(members)) return members.length;
  return typeof members === "number" && Number.isFinite(members) ? members : 0;
}

function newAdmins(team: Team): NewAdmin[] {
  const list = Array.isArray(team.newAdmins) ? team.newAdmins : [];
  return list
    .filter((a) => typeof a === "object" && a !== null && typeof a.userId === "string" && a.userId !== "")
    .map((a) => ({ userId: a.userId, since: a.since, name: text(a.name) }));
}

const untold = (team: Team): NewAdmin[] => newAdmins(team).filter((a) => !told.has(toldKey(a)));

/** Names joined the way the UI language lists them ("A, B, and C"). */
export function listNames(names: readonly string[]): string {
  try {
    return new Intl.ListFormat(lang, { style: "long", type: "conjunction" }).format(names);
  } catch {
    return names.join(", ");
  }
}

/**
 * Tells the server about these admins; the keys are marked first and let go again when the
 * server did not take them.
 */
async function tell(admins: NewAdmin[], properties: Record<string, unknown>): Promise<boolean> {
  const keys = admins.map(toldKey);
  for (const key of keys) told.add(key);
  try {
    await adminsTold(admins.map((a) => ({ userId: a.userId, since: a.since })));
    return true;
  } catch (error) {
    for (const key of keys) told.delete(key);
    teamAround.reportFailure("team_admin_told", error, { admins: admins.length, ...properties });
    return false;
  }
}

function card(cls: string, title: string, body: string): { node: HTMLElement; ok: HTMLButtonElement; line: HTMLElement } {
  const node = el("section", `team-hello ${cls}`);
  node.append(el("h3", "team-title", title), el("p", "team-body", body));
  const line = node.appendChild(el("p", "team-say bad"));
  line.setAttribute("role", "status");
  line.hidden = true;
  const ok = node.appendChild(button("btn go", t("teamHelloOk")));
  return { node, ok, line };
}

/** The notice about the team's new admins not yet told, or null; `done` redraws without it. */
export function adminNotice(done: () => void): HTMLElement | null {
  const team = currentTeam();
  if (!team) return null;
  const admins = untold(team);
  if (admins.length === 0) return null;
  const members = memberCount(team);
  const who = listNames(admins.map((a) => a.name || t("tmOwner")));
  const title = interpolate(t(admins.length === 1 ? "adminNewTitle" : "adminNewTitleMany"), { who, org: text(team.name) });
  const { node, ok, line } = card("admin-notice", title, t("adminNewSays"));
  ok.addEventListener("click", () => {
    void (async () => {
      ok.disabled = true;
      line.hidden = true;
      if (await tell(admins, {})) {
        teamAround.track("team_admin_notice_read", { admins: admins.length, members });
        done();
        return;
      }
      ok.disabled = false;
      line.textContent = t("shareFailed");
      line.hidden = false;
    })();
  });
  const shownKey = admins.map(toldKey).join(",");
  if (!adminShown.has(shownKey)) {
    adminShown.add(shownKey);
    teamAround.track("team_admin_notice_shown", { admins: admins.length, members });
  }
  return node;
}

function storedTold(): string | null {
  try {
    return teamAround.storage()?.getItem(TEAM_TOLD_KEY) ?? null;
  } catch {
    return null;
  }
}

function helloText(team: Team): string {
  const personal = t("wsPersonal");
  if (team.role === "owner") return interpolate(t("teamHelloOwner"), { personal });
  const admins = Array.isArray(team.admins) ? team.admins.map((a) => text((a as { name?: unknown } | null)?.name)) : [];
  if (admins.length > 1) {
    return admins.every((n) => n !== "")
      ? interpolate(t("teamHelloMemberMany"), { names: listNames(admins), personal })
      : interpolate(t("teamHelloMemberManyUnnamed"), { personal });
  }
  if (admins.length === 1 && admins[0]) return interpolate(t("teamHelloMember"), { name: admins[0], personal });
  return interpolate(t("teamHelloMemberUnnamed"), { personal });
}

/** The welcome to the current team, until "Got it" for this account and team. */
export function teamWelcome(done: () => void): HTMLElement | null {
  const team = currentTeam();
  if (!team) return null;
  const key = `${accountId()}:${team.id}`;
  if (storedTold() === key) return null;
  const role = text(team.role) || "member";
  const members = memberCount(team);
  const { node, ok } = card("team-welcome", t("teamHelloTitle"), helloText(team));
  node.prepend(avatar(text(team.name), null, 48));
  ok.addEventListener("click", () => {
    try {
      teamAround.storage()?.setItem(TEAM_TOLD_KEY, key);
    } catch (error) {
      teamAround.reportFailure("team_told_store", error);
    }
    teamAround.track("team_hello_read", { role, members });
    if (role !== "owner") {
      const admins = untold(team);
      if (admins.length > 0) void tell(admins, { from: "hello" });
    }
    done();
  });
  if (!helloShown.has(key)) {
    helloShown.add(key);
    teamAround.track("team_hello_shown", { role, members });
  }
  return node;
}
