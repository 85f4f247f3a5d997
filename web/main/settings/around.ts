// What the settings screen reaches outside itself: the page's own modules by default, tests
// hand in theirs.

import { lang } from "../../core/index";
import { breadcrumbs, screenName, track as pageTrack, type Properties } from "../analytics";
import { dictationOn, isTeamLoaded, inCompany, summaryValues } from "../account/index";
import { mayHaveApiKeys } from "../account/summary";
import { signOutEverywhere } from "../accounts";
import { SITE_HOST } from "../build";
import { deleteAccount, deletionState, sendFeedback } from "../endpoints";
import { navigator } from "../nav";
import { platform, type DesktopPlatform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import type { BackNavigation } from "../shared/back";
import { recordingState } from "../shared/recording-state";
import { session as pageSession, type SessionStore } from "../session";
import type { PlaceFacts } from "./places";

/** The screen moves the settings make. */
export interface SettingsNav extends Omit<BackNavigation, "toProfile"> {
  toProfile(options?: Record<string, unknown>): unknown;
  toSignIn(error?: unknown): unknown;
}

export interface SettingsSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  session: Pick<SessionStore, "currentUser" | "tokenOrNull" | "signOut" | "accounts">;
  platform(): Pick<DesktopPlatform, "openExternal" | "build" | "surface" | "hostDictation" | "hostDictations" | "permissions" | "speak">;
  nav(): SettingsNav | null;
  /** What decides which places show. */
  placeFacts(): PlaceFacts;
  /** Whether a meeting recording runs now. */
  recording(): boolean;
  /** Called on every change of the recording state; answers the operation that stops watching. */
  watchRecording(watcher: () => void): () => void;
  deletionPreview(): Promise<unknown>;
  deleteAccount(): Promise<unknown>;
  sendFeedback(report: unknown, shot: Blob | null): Promise<unknown>;
  /** Ends this device's server session and the local one, then shows the sign-in screen. */
  signOut(): Promise<void>;
  /** The screen name the analytics use, and the page's recent-actions log. */
  screenName(): string;
  crumbs(): string;
  /** The meeting on show now, or null. */
  meetingInView(): string | null;
  lang: string;
  /** The maker's web site (a build setting). */
  siteHost: string;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Whether a calendar-connection outcome waits to be shown; the calendar's own module answers once it exists. */
export interface CalendarOutcomes {
  waiting(): boolean;
  /** Called when an outcome arrives later; answers the operation that stops watching. */
  watch(arrived: () => void): () => void;
}

let calendarOutcomes: CalendarOutcomes = { waiting: () => false, watch: () => () => {} };

export function setCalendarOutcomes(given: CalendarOutcomes): void {
  calendarOutcomes = given;
}

export const calendarOutcome = (): CalendarOutcomes => calendarOutcomes;

function pagePlaceFacts(): PlaceFacts {
  const p = platform();
  const answer = pageSession.accounts();
  const current = answer?.accounts.find((a) => a.current === true);
  const personal = current !== undefined && current.kind !== "company";
  return {
    dictation: typeof p.hostDictation === "function" && dictationOn(),
    permissions: p.permissions !== undefined && p.permissions !== null,
    teamKnown: isTeamLoaded(),
    apiKeys: mayHaveApiKeys(),
    workspaces: summaryValues().spaces === undefined ? undefined : 1,
    personalBesideCompany: personal && (answer?.accounts.some((a) => a.kind === "company") ?? false),
    company: inCompany(),
  };
}

let meetingShown: string | null = null;

export const settingsAround: SettingsSurroundings = {
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  session: pageSession,
  platform: () => platform(),
  nav: () => navigator(),
  placeFacts: pagePlaceFacts,
  recording: () => {
    const now = recordingState.read();
    return now !== null && !now.allDay;
  },
  watchRecording: (watcher) => recordingState.subscribe(() => watcher()),
  deletionPreview: () => deletionState(),
  deleteAccount: () => deleteAccount(),
  sendFeedback: (report, shot) => sendFeedback(report, shot),
  signOut: () => signOutEverywhere({ toSignIn: () => navigator()?.toSignIn() }),
  screenName: () => screenName(),
  crumbs: () => breadcrumbs(),
  meetingInView: () => meetingShown,
  lang,
  siteHost: SITE_HOST,
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** The meeting on show, as the navigator publishes it (the problem report names it). */
export function setMeetingInView(id: string | null): void {
  meetingShown = id;
}

export function configureSettings(given: Partial<SettingsSurroundings>): void {
  for (const [name, value] of Object.entries(given)) {
    Object.defineProperty(settingsAround, name, { value, writable: true, configurable: true, enumerable: true });
  }
}

