// The settings' team section: the user's place in the team, and for its admins the roster of
// members and invitations with the actions on each, the company settings and the offer to bring
// the user's personal meetings in. It reads the team, the account state and (for admins) the
// invitations together, draws only when what it shows changed, and reloads when the team does.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { avatar } from "../../trigger-key/people";
import { isObject, type Json } from "../account/around";
import { bringMeetings as bringOffer, currentTeam, forgetBringMeetings, inCompany, refreshAccountState, watchTeam } from "../account/state";
import { ApiError, narrowRefusal } from "../api-error";
import { bringMeetings, listInvites, myOrg, removeInvite, resendInvite, setRole } from "../endpoints";
import { actionRow, CalmError, copyText, moreButton, openSheet, section, sectionLoad, type StateSay } from "../kit/index";
import { isNetworkFailure, netFields } from "../reports";
import { teamAround, text } from "./around";
import { companySettings, type CompanySettings } from "./company";
import { companyMembership, type Colleague } from "./membership";

export interface Member {
  userId: string;
  name: string;
  email: string;
  role: string;
  invitedAs: string;
}

export interface Invite {
  id: string;
  email: string;
  link: string;
  mailFailed: boolean;
}

export interface TeamView {
  org: string;
  orgId: string;
  admin: boolean;
  members: Member[];
  invites: Invite[];
}

export interface TeamSection {
  node: HTMLElement;
  reload(): Promise<void>;
  stop(): void;
}

export function readMembers(org: unknown, me: string): Member[] {
  const list = isObject(org) && Array.isArray(org.members) ? org.members : [];
  const members = list
    .filter(isObject)
    .map((m: Json) => ({ userId: text(m.userId), name: text(m.name).trim(), email: text(m.email), role: text(m.role), invitedAs: text(m.invitedAs) }))
    .filter((m) => m.userId !== "");
  // The user first, then the others in the team's order.
  return [...members.filter((m) => m.userId === me), ...members.filter((m) => m.userId !== me)];
}

function readInvites(list: unknown): Invite[] {
  return (Array.isArray(list) ? list : [])
    .filter(isObject)
    .map((i: Json) => ({ id: text(i.id), email: text(i.email), link: text(i.link), mailFailed: i.mailFailed === true }))
    .filter((i) => i.id !== "");
}

/** A member as the roster names them: the name, else the e-mail, else the start of the user id. */
export const memberName = (m: Pick<Member, "name" | "email" | "userId">): string => m.name || m.email || m.userId.slice(0, 8);

/** A failed change: offline it is counted, anything else reported with a refusal by its status alone. */
function failed(kind: string, error: unknown, properties: Json = {}): void {
  if (isNetworkFailure(error)) teamAround.track(`${kind}_unsent`, { ...netFields(error), ...properties });
  else teamAround.reportFailure(kind, narrowRefusal(error), properties);
}

/** A load that failed, with the kind its report goes under. */
class LoadFailed {
  constructor(
    readonly kind: string,
    readonly error: unknown,
  ) {}
}

const teamKey = (): string => {
  const team = currentTeam();
  return team ? JSON.stringify([team.id, team.role, team.name, team.members ?? null]) : "";
};

export interface TeamSectionOptions {
  say: StateSay;
  /** Whether the account shown is a company account beside the user's own. */
  companyAccount(): boolean;
}

export function teamSection(options: TeamSectionOptions): TeamSection {
  const say = options.say;
  const box = section("users", t("tmMembers"));
  box.node.classList.add("tm-section");
  const holder = box.body.appendChild(el("div", "tm-holder"));
  holder.append(el("p", "set-hint tm-loading", t("teamLoading")));
  let shown = "";
  let view: TeamView | null = null;
  let company: CompanySettings | null = null;
  let stopped = false;
  let ownRefresh = false;
  let seenTeam = teamKey();

  const me = (): string => teamAround.session.currentUser()?.id ?? "";
  const groupBox = (group: string): Element | null => holder.querySelector(`.tm-box[data-group="${group}"]`);

  async function read(): Promise<TeamView | null> {
    const known = currentTeam() !== null;
    const adminBefore = currentTeam()?.role === "owner";
    const invites = (admin: boolean) => (admin ? listInvites().catch((error: unknown) => Promise.reject(new LoadFailed("team_invites", error))) : Promise.resolve([]));
    const detail = () => myOrg().catch((error: unknown) => Promise.reject(new LoadFailed("team", error)));
    ownRefresh = true;
    let org: unknown;
    let invited: unknown;
    try {
      [org, , invited] = await Promise.all([known ? detail() : Promise.resolve(null), refreshAccountState(), invites(adminBefore)]);
    } finally {
      ownRefresh = false;
      seenTeam = teamKey();
    }
    const team = currentTeam();
    if (!team) return null;
    // The account state only now names a team: its detail follows.
    if (!known) org = await detail();
    const given = isObject(org) ? org : {};
    const role = text(given.role) || text(team.role);
    const admin = role === "owner";
    // The account state may only now say the user is an admin: the invitations follow.
    if (admin && !adminBefore) invited = await invites(true);
    return {
      org: text(given.name) || text(team.name),
      orgId: text(given.id) || team.id,
      admin,
      members: readMembers(given, me()),
      invites: admin ? readInvites(invited) : [],
    };
  }

  const reload = sectionLoad({
    node: holder,
    kind: "team",
    load: read,
    live: () => !stopped,
    reported: (error) => {
      // The failure row replaced what was shown: the next answer is drawn whatever it holds.
      shown = "";
      const why = error instanceof LoadFailed ? error : new LoadFailed("team", error);
      return { kind: why.kind, error: narrowRefusal(why.error) };
    },
    show: (next) => {
      const key = JSON.stringify([next, bringCount(), inCompany()]);
      if (key === shown) return;
      shown = key;
      view = next;
      draw();
    },
  });

  // ---- drawing ----

  function draw(): void {
    const now = view;
    if (!now) {
      company?.stop();
      company = null;
      holder.replaceChildren(el("p", "set-hint tm-says", t("doorTeamAlone")));
      return;
    }
    const parts: Node[] = [el("p", "tm-says", interpolate(t(now.admin ? "teamOwnerSays" : "teamMemberSays"), { org: now.org }))];
    const membership = companyMembership((words, bad) => say(words, bad), options.companyAccount(), { members: now.members });
    if (now.admin) {
      parts.push(...group("member", t("tmGroupTeam"), now.members.map((m) => memberRow(now, m, membership.remove))));
      if (now.invites.length) parts.push(...group("invited", t("tmGroupInvited"), now.invites.map((i) => inviteRow(now, i))));
      if (company?.orgId !== now.orgId) {
        company?.stop();
        company = companySettings(now.orgId, now.org, now.members.map((m) => m.userId));
      }
      parts.push(company.node);
    } else {
      company?.stop();
      company = null;
    }
    const bring = bringRow(now);
    if (bring) parts.push(bring);
    if (inCompany()) parts.push(membership.leave);
    holder.replaceChildren(...parts);
  }

  function group(name: string, caption: string, rows: HTMLElement[]): HTMLElement[] {
    const list = el("div", "tm-box");
    list.dataset.group = name;
    list.append(...rows);
    return [el("h4", "set-cap", caption), list];
  }

  function memberRow(now: TeamView, m: Member, remove: (colleague: Colleague) => void): HTMLElement {
    const row = el("div", "set-row tm-row");
    row.dataset.user = m.userId;
    const words = el("div", "set-words");
    const who = memberName(m);
    words.append(el("span", "set-name", who));
    if (m.name && m.email) words.append(el("span", "set-hint", m.email));
    if (m.invitedAs && m.invitedAs.toLowerCase() !== m.email.toLowerCase()) words.append(el("span", "set-hint", interpolate(t("tmInvitedAs"), { email: m.invitedAs })));
    row.append(avatar(m.name, m.email || null, 32), words);
    if (m.role === "owner") row.append(el("span", "tm-badge", t("tmOwner")));
    if (now.admin && m.userId !== me()) {
      const admin = m.role === "owner";
      row.append(
        moreButton(interpolate(t("tmMore"), { who }), (anchor) =>
          openSheet({
            question: who,
            detail: m.email || undefined,
            anchor,
            choices: [
              { label: t(admin ? "tmUnadmin" : "tmMakeAdmin"), run: () => changeRole(now, m, !admin) },
              { label: t("tmRemove"), danger: true, run: () => remove({ userId: m.userId, name: m.name, email: m.email, role: m.role }) },
            ],
          }),
        ),
      );
    }
    return row;
  }

  function changeRole(now: TeamView, m: Member, makeAdmin: boolean): void {
    const who = memberName(m);
    openSheet({
      question: makeAdmin ? interpolate(t("tmAdminAsk"), { who, org: now.org }) : interpolate(t("tmUnadminAsk"), { who }),
      discloses: t(makeAdmin ? "tmAdminDetail" : "tmUnadminDetail"),
      tone: makeAdmin ? "plain" : "reversible",
      confirmLabel: t(makeAdmin ? "tmMakeAdmin" : "tmUnadmin"),
      onConfirm: async () => {
        let answer: unknown;
        try {
          answer = await setRole(m.userId, now.orgId, makeAdmin ? "owner" : "member");
        } catch (error) {
          // The server keeps one admin at least: a known answer, worded, not reported.
          if (error instanceof ApiError && error.status === 409) throw new CalmError(t("tmLastAdmin"));
          failed(makeAdmin ? "team_make_admin" : "team_unadmin", error);
          throw error;
        }
        const admins = isObject(answer) && typeof answer.admins === "number" ? answer.admins : now.members.filter((x) => x.role === "owner").length + (makeAdmin ? 1 : -1);
        teamAround.track(makeAdmin ? "team_admin_made" : "team_admin_removed", { from: "settings", members: now.members.length, admins });
        await reload();
        say(interpolate(t(makeAdmin ? "tmAdminMade" : "tmAdminRemoved"), { who }), false, groupBox("member"));
      },
    });
  }

  function inviteRow(now: TeamView, invite: Invite): HTMLElement {
    const row = el("div", "set-row tm-row");
    row.dataset.invite = invite.id;
    const words = el("div", "set-words");
    words.append(el("span", "set-name", invite.email));
    if (invite.mailFailed) words.append(el("span", "set-hint bad", t("tmMailFailed")));
    const face = el("span", "tm-face");
    face.append(icon("mail", 18));
    row.append(face, words);
    row.append(
      moreButton(interpolate(t("tmMore"), { who: invite.email }), (anchor) =>
        openSheet({
          question: invite.email,
          detail: t(invite.mailFailed ? "tmMailFailed" : "tbInvitedNotIn"),
          anchor,
          choices: [
            { label: t("tmResend"), run: () => void resend(invite) },
            { label: t("tmCopy"), run: () => void copy(now, invite) },
            { label: t("tmWithdraw"), danger: true, run: () => withdraw(now, invite) },
          ],
        }),
      ),
    );
    return row;
  }

  async function resend(invite: Invite): Promise<void> {
    let answer: unknown;
    try {
      answer = await resendInvite(invite.id);
    } catch (error) {
      failed("team_resend", error);
      say(t("shareFailed"), true, groupBox("invited"));
      return;
    }
    await reload();
    const accepted = isObject(answer) && answer.letter === "accepted";
    say(interpolate(t(accepted ? "tmResent" : "tmResendFailed"), { email: invite.email }), !accepted, groupBox("invited"));
  }

  async function copy(now: TeamView, invite: Invite): Promise<void> {
    const user = teamAround.session.currentUser();
    const from = text(user?.name).trim() || text(user?.email) || now.org;
    const words = invite.link
      ? interpolate(t("tmInviteText"), { from, org: now.org, link: invite.link })
      : interpolate(t("tmInviteTextAddr"), { from, org: now.org, email: invite.email });
    try {
      await copyText(words);
    } catch (error) {
      teamAround.reportFailure("team_copy", error);
      say(t("shareFailed"), true, groupBox("invited"));
      return;
    }
    // Whether there was a link, never the link: it is the invitation itself.
    teamAround.track("invitation_copied", { from: "settings", link: invite.link !== "" });
    say(interpolate(t("tmCopied"), { email: invite.email }), false, groupBox("invited"));
  }

  function withdraw(now: TeamView, invite: Invite): void {
    openSheet({
      question: interpolate(t("teamInviteCancelAsk"), { email: invite.email }),
      discloses: interpolate(t("teamInviteCancelDetail"), { org: now.org }),
      disclosesFirst: true,
      confirmLabel: t("teamInviteCancel"),
      tone: "reversible",
      onConfirm: async () => {
        try {
          await removeInvite(invite.id);
        } catch (error) {
          failed("team_revoke", error);
          throw error;
        }
        teamAround.track("invitation_revoked", { from: "settings" });
        await reload();
      },
    });
  }

  // ---- bringing the personal meetings in ----

  function bringCount(): number {
    const offer = bringOffer();
    const count = isObject(offer) ? offer.count : undefined;
    return typeof count === "number" && Number.isInteger(count) && count >= 1 ? count : 0;
  }

  function bringRow(now: TeamView): HTMLElement | null {
    const count = bringCount();
    if (count === 0) return null;
    const offer = bringOffer() as Json;
    const org = text(offer.company) || now.org;
    const n = String(count);
    const row = actionRow({
      label: interpolate(t("bmRow"), { n }),
      open: () => {
        teamAround.track("bring_meetings_asked", { count });
        openSheet({
          question: interpolate(t("bmAsk"), { org, n }),
          discloses: interpolate(t("bmBody"), { space: t("wsPersonal") }),
          disclosesFirst: true,
          stakes: t("bmFine"),
          confirmLabel: interpolate(t("bmGo"), { n }),
          cancelLabel: t("bmKeep"),
          tone: "plain",
          onCancel: () => teamAround.track("bring_meetings_kept", { count }),
          onConfirm: async () => {
            let answer: unknown;
            try {
              answer = await bringMeetings(count);
            } catch (error) {
              failed("bring_meetings", error, { count });
              // The count moved on meanwhile: the section shows the offer as it is now.
              if (error instanceof ApiError && error.status === 409) void reload();
              throw new Error(t("bmFailed"));
            }
            const moved = isObject(answer) && typeof answer.moved === "number" ? answer.moved : 0;
            const lifted = isObject(answer) && typeof answer.lifted === "number" ? answer.lifted : 0;
            forgetBringMeetings();
            teamAround.track("bring_meetings_done", { count, moved, lifted });
            await reload();
            say(interpolate(t("bmDone"), { space: t("wsTeam"), n: String(moved) }), false);
          },
        });
      },
    });
    row.classList.add("tm-bring");
    return row;
  }

  const unwatch = watchTeam(() => {
    if (ownRefresh || stopped) return;
    const key = teamKey();
    if (key === seenTeam) return;
    seenTeam = key;
    void reload();
  });
  void reload();

  return {
    node: box.node,
    reload,
    stop: () => {
      stopped = true;
      unwatch();
      company?.stop();
    },
  };
}
