// Leaving a company team, and (for an owner) removing a colleague. Each change is asked first;
// whatever the server answers, the team is read again afterwards, so a list that moved on
// meanwhile is corrected. The server's refusals read as calm words, not alarms.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { isObject, type Json } from "../account/around";
import { currentTeam, refreshTeam } from "../account/state";
import { ApiError } from "../api-error";
import { myOrg, removeMember } from "../endpoints";
import { actionRow, CalmError, openSheet, plainButton, refusalLine } from "../kit/index";
import { accountId, teamAround, text } from "./around";

export type Say = (text: string, bad: boolean) => void;

export interface Colleague {
  userId: string;
  name: string;
  email: string;
  role: string;
}

export interface CompanyMembership {
  people: HTMLElement;
  leave: HTMLButtonElement;
  /** The account and team these are for. */
  key: string;
  reload(): Promise<void>;
  remove(colleague: Colleague): void;
}

type Refusal = "only_owner" | "moved_on" | "stale";

/** What a refused change means; null for a failure that is not a known refusal. */
export function refusalOf(change: "leave" | "remove", error: unknown): Refusal | null {
  if (!(error instanceof ApiError)) return null;
  if (change === "leave") return error.status === 409 ? "only_owner" : error.status === 404 ? "moved_on" : null;
  return error.status === 404 || error.status === 403 ? "stale" : null;
}

const REFUSAL_WORDS = { only_owner: "companyOnlyOwner", moved_on: "companyMovedOn", stale: "companyListStale" } as const;

function readColleagues(org: unknown): Colleague[] {
  const members = isObject(org) && Array.isArray(org.members) ? org.members : [];
  return members
    .filter(isObject)
    .map((m: Json) => ({ userId: text(m.userId) || text(m.id), name: text(m.name), email: text(m.email), role: text(m.role) }))
    .filter((m) => m.userId !== "");
}

const shownName = (c: Colleague): string => c.name || c.email || c.userId.slice(0, 8);

/**
 * The colleagues list and the leave button of the current team. `companyAccount` is true for
 * a work account beside the one the user signed in with; `detail` is the team's GET
 * /v1/orgs/me answer when already read.
 */
export function companyMembership(say: Say, companyAccount: boolean, detail: unknown): CompanyMembership {
  const team = currentTeam();
  const orgId = team?.id ?? "";
  const org = text(team?.name);
  const role = text(team?.role) || "none";
  const owner = role === "owner";
  let colleagues = readColleagues(detail);
  const me = accountId();

  const people = el("div", "company-people");
  const leave = plainButton(interpolate(t("companyLeave"), { org }), () => leaveAsked());
  leave.classList.add("danger", "company-leave");
  const refusal = refusalLine();

  const drawPeople = (): void => {
    const others = owner ? colleagues.filter((c) => c.userId !== me) : [];
    people.hidden = others.length === 0;
    const rows = others.map((c) => {
      const row = actionRow({ label: shownName(c), value: c.name && c.email ? c.email : null, button: plainButton(t("companyRemove"), () => remove(c)) });
      row.dataset.user = c.userId;
      return row;
    });
    people.replaceChildren(...(rows.length ? [el("h4", "company-title", t("companyColleagues")), ...rows] : []));
  };

  const reload = async (): Promise<void> => {
    await refreshTeam();
    if (!owner) return;
    try {
      colleagues = readColleagues(await myOrg());
      drawPeople();
    } catch (error) {
      teamAround.reportFailure("company_members", error);
    }
  };

  const refused = (change: "leave" | "remove", error: unknown): never => {
    const why = refusalOf(change, error);
    if (why === null) {
      teamAround.reportFailure("company_change", error, { role });
      throw error;
    }
    if (change === "leave") teamAround.track("company_leave_refused", { role, where: "server", why });
    else teamAround.track("company_remove_refused", { role, why });
    throw new CalmError(t(REFUSAL_WORDS[why]));
  };

  function remove(colleague: Colleague): void {
    const discloses = companyAccount ? `${t("companyRemoveDetail")} ${t("companyRemoveUndo")}` : t("companyRemoveDetail");
    openSheet({
      question: interpolate(t("companyRemoveAsk"), { name: shownName(colleague), org }),
      discloses,
      disclosesFirst: true,
      confirmLabel: t("companyRemove"),
      onConfirm: async () => {
        try {
          await removeMember(colleague.userId, orgId);
        } catch (error) {
          void reload();
          refused("remove", error);
        }
        await reload();
      },
    });
  }

  function leaveAsked(): void {
    refusal.hide();
    const otherOwner = colleagues.some((c) => c.userId !== me && c.role === "owner");
    if (owner && !otherOwner) {
      teamAround.track("company_leave_refused", { role, where: "screen", why: "only_owner" });
      refusal.show(leave, t("companyOnlyOwner"));
      return;
    }
    openSheet({
      question: t("companyLeaveAsk"),
      discloses: companyAccount ? t("acctLeaveDetail") : t("companyLeaveDetail"),
      confirmLabel: t("companyLeaveOk"),
      onConfirm: async () => {
        try {
          await removeMember("me", orgId);
        } catch (error) {
          void reload();
          refused("leave", error);
        }
        await reload();
        say("", false);
      },
      afterConfirm: () => void teamAround.leftAccount(),
    });
  }

  drawPeople();
  return { people, leave, key: `${me}:${orgId}`, reload, remove };
}
