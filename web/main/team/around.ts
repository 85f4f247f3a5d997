// What the team pieces reach outside themselves: the session, the page's storage, usage events
// and failure reports. Tests hand in their own.

import { leaveLeftAccount } from "../accounts";
import { track as pageTrack, type Properties } from "../analytics";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { session as pageSession, type SessionStore } from "../session";
import { pageStorage } from "../storage";

export interface TeamPieceSurroundings {
  session: Pick<SessionStore, "currentUser">;
  storage(): Pick<Storage, "getItem" | "setItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** Moves away from an account the user just left. */
  leftAccount(): Promise<unknown> | unknown;
  /** The surface events name ("windows"). */
  surface(): string;
}

export const teamAround: TeamPieceSurroundings = {
  session: pageSession,
  storage: pageStorage,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  leftAccount: () => leaveLeftAccount(),
  surface: () => platform().surface,
};

export function configureTeamPieces(given: Partial<TeamPieceSurroundings>): void {
  Object.assign(teamAround, given);
}

export const accountId = (): string => teamAround.session.currentUser()?.id ?? "";

export const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function button(cls: string, label: string): HTMLButtonElement {
  const node = document.createElement("button");
  node.type = "button";
  node.className = cls;
  node.textContent = label;
  return node;
}
