// The accounts signed in on this device as the account server lists them, and the moves between
// them: refreshing the list, switching the current account, leaving an account the user left,
// opening a notification's item under the account that owns it, and signing out everywhere.
//
// A switch never lets a running meeting lose its owner: the account it is being recorded under
// is written down (and read back) before the switch and checked again after the server answered,
// so its upload still goes out under the right token once another account is current.

import { track as pageTrack, type Properties } from "./analytics";
import { isObject } from "./account/around";
import { accountFor, accountForAsk, accountsOpened, endSession, listAccounts, listSessions, switchAccount as askSwitch } from "./endpoints";
import { isNetworkFailure, netFields, reportFailure as pageReport } from "./reports";
import { isUser, session as pageSession, type AccountEntry, type AccountsAnswer, type SessionStore, type User } from "./session";
import { slots } from "./slots";
import { uploadQueue } from "./queue/index";

export const OWNER_NOT_KEPT = "storage would not keep the running meeting's account";
export const NO_SWITCH_TOKEN = "the switch answered without a token";
export const SESSION_NOT_KEPT = "this device would not keep the new session";

export type SwitchOutcome = "same" | "failed" | "switched";

/** What the accounts reach outside themselves; tests hand in their own store and reporters. */
export interface AccountsSurroundings {
  session: Pick<
    SessionStore,
    "currentUser" | "tokenOrNull" | "accounts" | "setAccounts" | "switchSession" | "ownerOf" | "rememberOwner" | "isOwnerStored" | "signOut"
  >;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** The key of the meeting being recorded now, or null. */
  runningMeeting(): string | null;
  /** How many recordings of the account still wait in the upload queue. */
  waitingOf(accountId: string): number;
}

const around: AccountsSurroundings = {
  session: pageSession,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  runningMeeting: () => slots.recordingMeetingId(),
  waitingOf: (accountId) => uploadQueue.list().filter((row) => row.user === accountId && row.terminal !== true).length,
};

export function configureAccounts(given: Partial<AccountsSurroundings>): void {
  Object.assign(around, given);
}

// ---- the list ----

let running: Promise<void> | null = null;
let following: Promise<void> | null = null;

function signinOf(value: unknown): AccountsAnswer["signin"] {
  return isObject(value) ? (value as AccountsAnswer["signin"]) : null;
}

function entriesOf(value: unknown): AccountEntry[] | null {
  return Array.isArray(value) ? value.filter((a): a is AccountEntry => isObject(a) && typeof a.id === "string") : null;
}

async function fetchAccounts(): Promise<void> {
  const user = around.session.currentUser();
  if (!user) return;
  let answer: { accounts: unknown; signin: unknown };
  try {
    answer = await listAccounts();
  } catch (error) {
    if (isNetworkFailure(error)) around.track("accounts_unsent", { ...netFields(error) });
    else around.reportFailure("accounts_list", error);
    return;
  }
  // An answer for a user who is no longer current describes someone else's accounts.
  const accounts = entriesOf(answer.accounts);
  if (around.session.currentUser()?.id !== user.id || !accounts) return;
  around.session.setAccounts(user.id, { accounts, signin: signinOf(answer.signin) });
}

function startRefresh(): Promise<void> {
  const run = fetchAccounts().finally(() => {
    if (running === run) running = null;
  });
  running = run;
  return run;
}

/** GET /v1/accounts while signed in; a running request is shared, and `force` makes one more after it. */
export function refreshAccounts(force = false): Promise<void> {
  if (!around.session.currentUser()) return Promise.resolve();
  if (!running) return startRefresh();
  if (!force) return running;
  if (!following) {
    const after = running;
    following = after.then(() => {
      following = null;
      return running ?? startRefresh();
    });
  }
  return following;
}

// ---- the switch ----

let switches: Promise<unknown> = Promise.resolve();
let opened: Promise<unknown> = Promise.resolve();

/** Writes down who records the running meeting; false when storage would not keep it. */
function ownerKept(key: string | null, fallback: string): boolean {
  if (!key) return true;
  const owner = around.session.ownerOf(key) ?? fallback;
  around.session.rememberOwner(key, owner);
  return around.session.isOwnerStored(key);
}

function failed(message: string): "failed" {
  around.reportFailure("account_switch", new Error(message));
  return "failed";
}

async function switchOnce(accountId: string): Promise<SwitchOutcome> {
  const user = around.session.currentUser();
  const token = around.session.tokenOrNull();
  if (!user || !token || accountId === user.id) return "same";
  const meeting = around.runningMeeting();
  if (!ownerKept(meeting, user.id)) return failed(OWNER_NOT_KEPT);

  let answer: Awaited<ReturnType<typeof askSwitch>>;
  try {
    answer = await askSwitch(accountId);
  } catch (error) {
    around.reportFailure("account_switch", error, { accounts: around.session.accounts()?.accounts.length ?? 0 });
    return "failed";
  }
  if (around.session.currentUser()?.id !== user.id || around.session.tokenOrNull() !== token) return "failed";
  // The recording may have begun while the server answered.
  const meetingNow = around.runningMeeting();
  if (!ownerKept(meetingNow, user.id)) return failed(OWNER_NOT_KEPT);
  if (typeof answer.token !== "string" || answer.token === "") return failed(NO_SWITCH_TOKEN);
  // The user record is the server's; a switch answer that names none still names the account.
  const next: User = isUser(answer.user) ? answer.user : { id: accountId };
  if (!around.session.switchSession({ token: answer.token, user: next })) return failed(SESSION_NOT_KEPT);

  opened = opened.then(
    () => accountsOpened().catch((error: unknown) => void around.reportFailure("account_opened", error)),
    () => undefined,
  );
  const accounts = entriesOf(answer.accounts);
  if (accounts) around.session.setAccounts(next.id, { accounts, signin: signinOf(answer.signin) });

  const waiting = around.waitingOf(user.id);
  if (meetingNow !== null || waiting > 0) around.track("account_switched_holding", { recording: meetingNow !== null, waiting });
  return "switched";
}

/** Makes `accountId` current: "same", "failed" or "switched". Switches run one at a time. */
export function switchAccount(accountId: string): Promise<SwitchOutcome> {
  const turn = switches.then(
    () => switchOnce(accountId),
    () => switchOnce(accountId),
  );
  switches = turn.catch(() => undefined);
  return turn.catch((error: unknown) => {
    around.reportFailure("account_switch", error);
    return "failed" as const;
  });
}

/** After a refresh: when the user left the current account, back to the account they signed in with. */
export async function leaveLeftAccount(): Promise<SwitchOutcome> {
  await refreshAccounts(true);
  const user = around.session.currentUser();
  const answer = around.session.accounts();
  if (!user || !answer) return "same";
  const entry = answer.accounts.find((a) => a.id === user.id);
  const signinId = answer.signin && typeof answer.signin.id === "string" ? answer.signin.id : null;
  if (entry?.left !== true || !signinId) return "same";
  return switchAccount(signinId);
}

/** Opens a notification's item under the account that owns it, switching first when that is another. */
export async function openForNotification(id: string, open: () => unknown, kind: "meeting" | "ask" = "meeting"): Promise<void> {
  let owner: string | null = null;
  try {
    const found = kind === "ask" ? await accountForAsk(id) : await accountFor(id);
    owner = typeof found === "string" && found !== "" ? found : null;
  } catch (error) {
    around.reportFailure("notification_account", error);
  }
  const current = around.session.currentUser()?.id;
  if (owner && owner !== current) {
    const outcome = await switchAccount(owner);
    around.track("notification_switched", { switched: outcome === "switched" ? 1 : 0 });
  }
  open();
}

// ---- signing out ----

/**
 * Ends this device's session on the server (the session the server marks `current`), then the
 * session here, then shows the sign-in screen. A server that does not answer keeps nobody signed in.
 */
export async function signOutEverywhere(nav: { toSignIn(): Promise<void> | void }): Promise<void> {
  try {
    const sessions = await listSessions();
    const mine = Array.isArray(sessions) ? sessions.find((s) => isObject(s) && s.current === true && typeof s.id === "string") : undefined;
    if (mine) await endSession((mine as { id: string }).id);
  } catch {
    // The device signs out all the same; the server's session expires on its own.
  }
  around.session.signOut();
  await nav.toSignIn();
}

/** For tests: forgets the running requests. */
export function resetAccountsRun(): void {
  running = null;
  following = null;
  switches = Promise.resolve();
  opened = Promise.resolve();
}
