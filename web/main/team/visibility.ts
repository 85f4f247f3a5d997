// Who can see a meeting inside a company team: the choices, the words for each, the default for
// a new meeting, the line on someone else's meeting, the change (sent in order per meeting) and
// the box on a meeting still visible to a company the user recorded it in.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { currentTeam, inCompany } from "../account/state";
import { changeRecording } from "../endpoints";
import { perKeyQueue } from "../kit/index";
import { button, teamAround, text } from "./around";
import { sharerName, type SharedMeeting } from "./blocking";

export type Visibility = "private" | "own" | "org" | "space";

export interface SharingMeeting extends SharedMeeting {
  visibility?: unknown;
  share?: unknown;
  mine?: unknown;
}

const CHOICE_WORDS: Record<Visibility, StringKey> = { private: "sharePrivate", own: "shareOwn", org: "shareOrg", space: "shareSpace" };

/** The choices for one's own meeting shared inside a company team; empty for any other. */
export function visibilityChoices(meeting: SharingMeeting): { value: Visibility; label: string }[] {
  const team = currentTeam();
  if (!team || meeting.mine === false || meeting.share !== "company" || typeof meeting.visibility !== "string") return [];
  const values: Visibility[] = team.role === "owner" ? ["own", "org"] : ["private", "own", "org"];
  if (meeting.visibility === "space") values.splice(values.length - 1, 0, "space");
  return values.map((value) => ({ value, label: t(CHOICE_WORDS[value]) }));
}

/** What the meeting's visibility means, in words. */
export function visibilityWords(visibility: unknown): string {
  const team = currentTeam();
  const org = text(team?.name);
  const said = (key: StringKey) => interpolate(t(key), { org });
  if (team?.role === "owner" && visibility !== "org" && visibility !== "space") return said("shareOwnerSays");
  if (team && !inCompany() && visibility !== "private") {
    return said(visibility === "org" ? "shareOrgStoppedSays" : visibility === "space" ? "shareSpaceStoppedSays" : "shareOwnStoppedSays");
  }
  const key: StringKey =
    visibility === "own" ? "shareOwnSays" : visibility === "org" ? "shareOrgSays" : visibility === "space" ? "shareSpaceSays" : "sharePrivateSays";
  return said(key);
}

/** The visibility a new meeting gets: none outside a team. */
export function defaultVisibility(): Visibility | null {
  const team = currentTeam();
  if (!team) return null;
  return team.role === "owner" ? "own" : "private";
}

/** The line on a meeting someone else shared. */
export function sharedWithYouLine(meeting: SharedMeeting): string {
  return meeting.sharedBy ? interpolate(t("reportMeetingAbout"), { who: sharerName(meeting) }) : t("sharedWithYou");
}

/** Changes the meeting's visibility after any earlier change of the same meeting has gone out. */
export function setVisibility(meeting: SharingMeeting, to: Visibility, when: string): Promise<unknown> {
  return perKeyQueue(`visibility:${meeting.id}`, async () => {
    const from = typeof meeting.visibility === "string" ? meeting.visibility : "unknown";
    const answer = await changeRecording(meeting.id, { visibility: to });
    meeting.visibility = to;
    teamAround.track("meeting_shared", { from, to, role: text(currentTeam()?.role) || "none", when });
    return answer;
  });
}

/** The box on one's own meeting still visible to a company it was recorded in; null otherwise. */
export function pastShareBox(meeting: SharingMeeting, changed: () => void): HTMLElement | null {
  if (meeting.share !== "past" || meeting.mine === false || meeting.visibility === "private") return null;
  const box = el("div", "share-past");
  box.append(el("p", "share-past-says", t("sharePastSays")));
  const line = el("p", "team-say bad");
  line.hidden = true;
  const take = box.appendChild(button("btn", t("sharePastTake")));
  box.append(line);
  take.addEventListener("click", () => {
    take.disabled = true;
    line.hidden = true;
    const from = typeof meeting.visibility === "string" ? meeting.visibility : "unknown";
    setVisibility(meeting, "private", "after").then(
      () => {
        teamAround.track("meeting_withdrawn", { from, when: "after" });
        box.remove();
        changed();
      },
      (error: unknown) => {
        take.disabled = false;
        line.textContent = t("shareFailed");
        line.hidden = false;
        teamAround.reportFailure("withdraw", error);
      },
    );
  });
  return box;
}
