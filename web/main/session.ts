// The sign-in session and the other accounts signed in on this device.
//
// The main page holds the session (access token and user) in its own local storage: the native
// side keeps none. One account is current; the others keep their tokens in `vesk.account-keys`
// so recordings made under them can still be sent. Every signed-in account's token therefore
// lives in clear in local storage, by design; none of them may leave the page in a usage event,
// a report, a diagnostic or a console line, and sign-out and refusals take them out of storage.
//
// Storage is never trusted on the word of a write that did not throw: whatever matters is read
// back and compared. Other windows of the program share this storage and may change it at any
// time, so a load keeps what memory holds unless storage clearly says otherwise. Nothing here
// throws out of the store but the "not signed in" of the calls that need a session.

import { identify, resetAnalytics, track, type Properties } from "./analytics";
import { reportFailure } from "./reports";
import { pageStorage } from "./storage";

export const NOT_SIGNED_IN = "not signed in";
export const NO_OWNER_KEY = "this device holds no key to the account that recorded it";

const SESSION_KEY = "vesk.session";
const OLD_TOKEN_KEY = "vesk.token";
const OLD_USER_KEY = "vesk.user";
const ACCOUNT_KEYS_KEY = "vesk.account-keys";
const OWNERS_KEY = "vesk.parked-owner";
const CALENDARS_KEY = "vesk.calendars";

const OWNER_CAP = 400;
const OLD_KEY_READS = 3;

/** A user as the account server describes it: at least a text id. */
export interface User {
  id: string;
  [field: string]: unknown;
}

export interface SignedIn {
  token: string;
  user: User;
  adoptedRecordings?: number;
}

export interface AccountEntry {
  id: string;
  current?: boolean;
  left?: boolean;
  kind?: string;
  [field: string]: unknown;
}

export interface AccountsAnswer {
  accounts: AccountEntry[];
  signin: { id: string; [field: string]: unknown } | null;
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** What the store reaches outside itself; tests hand in their own. */
export interface SessionSurroundings {
  storage(): Store | null;
  identify(accountId: string): void;
  resetAnalytics(): void;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
}

const pageSurroundings: SessionSurroundings = {
  storage: pageStorage,
  identify: (id) => identify(id),
  resetAnalytics: () => resetAnalytics(),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
};

/** What storage says about the session. */
type Stored =
  | { kind: "session"; token: string; user: User | null; unverified: boolean; form: "new" | "old" }
  | { kind: "signed-out" }
  | { kind: "unreadable" };

/** A read: `ok` false when storage refused it. */
type Read = { ok: true; value: string | null } | { ok: false };

export function isUser(value: unknown): value is User {
  return typeof value === "object" && value !== null && !Array.isArray(value) && typeof (value as { id?: unknown }).id === "string";
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

function isRecordOfTexts(value: unknown): value is Record<string, string> {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    Object.values(value as Record<string, unknown>).every((v) => typeof v === "string")
  );
}

export class SessionStore {
  private token: string | null = null;
  private user: User | null = null;
  private unverified = false;
  /** Whether the last write of the session was read back intact. */
  private kept = false;
  private readonly signedInWatchers = new Set<(signedIn: boolean) => void>();
  private readonly switchWatchers = new Set<(user: User) => void>();
  private signedOutByServer: (() => void) | null = null;
  private readonly resetSteps: (() => void)[] = [];
  private readonly ownersNow = new Map<string, string>();
  private keptAccounts: { forUser: string; answer: AccountsAnswer } | null = null;
  private readonly accountsWatchers = new Set<(answer: AccountsAnswer | null) => void>();

  constructor(private readonly around: SessionSurroundings = pageSurroundings) {
    this.onAccountReset(() => this.remove(CALENDARS_KEY));
  }

  // ---- reading the session ----

  currentUser(): User | null {
    return this.user;
  }

  /** The current token; throws "not signed in" without one. */
  currentToken(): string {
    if (!this.token) throw new Error(NOT_SIGNED_IN);
    return this.token;
  }

  /** The current token, or null when signed out. */
  tokenOrNull(): string | null {
    return this.token;
  }

  isUnverified(): boolean {
    return this.unverified;
  }

  /** Every token this page holds: the current one and every other account's. */
  heldTokens(): string[] {
    const tokens = Object.values(this.readKeys());
    if (this.token) tokens.push(this.token);
    return tokens;
  }

  /** The token for an account: the current one for the current account (or none given), else its kept key. */
  tokenFor(accountId?: string | null): string | null {
    if (!accountId || accountId === this.user?.id) return this.token;
    return this.accountKey(accountId);
  }

  /** The token of the account that recorded `key`; fails when this device holds none for it. */
  ownerTokenFor(key: string): string {
    const owner = this.ownerOfBase(key);
    if (!owner || owner === this.user?.id) return this.currentToken();
    const token = this.accountKey(owner);
    if (!token) throw new Error(NO_OWNER_KEY);
    return token;
  }

  /** For reads: the owner's token when held, else the current one. */
  ownerTokenForRead(key: string): string {
    try {
      return this.ownerTokenFor(key);
    } catch (error) {
      if (error instanceof Error && error.message === NO_OWNER_KEY) return this.currentToken();
      throw error;
    }
  }

  // ---- loading ----

  /** Restores the session from storage; answers whether a token is held. */
  loadSession(): boolean {
    this.dropStaleUser();
    this.remove(CALENDARS_KEY);

    const stored = this.readStored();
    const before = this.token !== null;
    const was = { token: this.token, user: this.user };

    if (stored.kind === "session") {
      let keptNow = true;
      if (stored.form === "old" && stored.user) keptNow = this.migrate(stored.token, stored.user);
      else if (stored.form === "new") this.removeOldKeys();
      const replace = !before || stored.token !== this.token;
      if (replace) {
        this.token = stored.token;
        this.user = stored.user;
        this.unverified = stored.unverified;
        this.kept = keptNow;
      }
    } else if (stored.kind === "signed-out") {
      // Signed out in storage: believed over memory only when memory's own last write had
      // landed, so the emptiness is another window's doing and not a write that never took.
      if (!before || this.kept) this.clearMemory();
    }
    if (was.token !== this.token || was.user !== this.user) this.tellSignedIn();

    if (this.token && !this.user) {
      this.endSession();
      return false;
    }
    return this.token !== null;
  }

  // ---- installing and switching ----

  /** A fresh sign-in: every other account's token is forgotten, then the session installed. */
  adoptSession(answer: SignedIn, clear = false): { adopted: number } {
    this.forgetAccountKeys();
    if (clear) this.clearAccountState();
    this.install(answer.token, answer.user);
    const adopted = answer.adoptedRecordings;
    return { adopted: typeof adopted === "number" && Number.isFinite(adopted) ? adopted : 0 };
  }

  /** Makes another account current, keeping the old one's token; answers whether it took. */
  switchSession(next: { token: string; user: User }): boolean {
    const old = { token: this.token, user: this.user, unverified: this.unverified };
    if (!old.token || !old.user) throw new Error(NOT_SIGNED_IN);
    if (!this.storeAccountKey(old.user.id, old.token)) return false;
    this.install(next.token, next.user);
    if (!this.kept) {
      this.token = old.token;
      this.user = old.user;
      this.unverified = old.unverified;
      this.safely(() => this.around.identify(old.user!.id));
      this.deleteAccountKey(old.user.id);
      this.tellSignedIn();
      return false;
    }
    this.deleteAccountKey(next.user.id);
    this.clearAccountState();
    for (const watcher of [...this.switchWatchers]) this.safely(() => watcher(next.user));
    return true;
  }

  /** The request function's 401: another account's token is dropped, the current one ends the session. */
  tokenRefused(token: string): void {
    if (!token) return;
    if (token !== this.token) {
      this.deleteAccountKeysHolding(token);
      return;
    }
    this.endSession();
    const told = this.signedOutByServer;
    if (told) this.safely(told);
  }

  /** An unverified session whose stored user is not the one the server names is refused. */
  confirmUser(token: string, userId: string): void {
    if (!this.unverified || !this.user || token !== this.token) return;
    if (this.user.id !== userId) this.tokenRefused(token);
  }

  /** The user signs out: everything of every account leaves the page. */
  signOut(): void {
    this.safely(() => this.around.track("signed_out"));
    this.clearAccountState();
    this.forgetAccountKeys();
    this.safely(() => this.around.resetAnalytics());
    const had = this.token !== null;
    this.clearMemory();
    this.kept = false;
    this.remove(SESSION_KEY);
    this.removeOldKeys();
    if (had) this.tellSignedIn();
  }

  // ---- watchers ----

  /** Called now and on every change of the session, with whether a user is present. */
  onSignedIn(watcher: (signedIn: boolean) => void): () => void {
    this.signedInWatchers.add(watcher);
    this.safely(() => watcher(this.user !== null));
    return () => this.signedInWatchers.delete(watcher);
  }

  onSignedOutByServer(callback: () => void): void {
    this.signedOutByServer = callback;
  }

  onAccountSwitched(watcher: (user: User) => void): () => void {
    this.switchWatchers.add(watcher);
    return () => this.switchWatchers.delete(watcher);
  }

  /** A step that clears one store's per-account state whenever the account changes. */
  onAccountReset(step: () => void): () => void {
    this.resetSteps.push(step);
    return () => {
      const at = this.resetSteps.indexOf(step);
      if (at >= 0) this.resetSteps.splice(at, 1);
    };
  }

  // ---- other accounts' keys ----

  accountKey(accountId: string): string | null {
    const keys = this.readKeys();
    return Object.hasOwn(keys, accountId) ? keys[accountId]! : null;
  }

  accountKeyIds(): string[] {
    return Object.keys(this.readKeys());
  }

  /** Stores an account's token; answers whether storage reads it back. */
  storeAccountKey(accountId: string, token: string): boolean {
    if (!accountId || !token) return false;
    const keys = this.readKeysOrNull();
    if (!keys) return false;
    keys[accountId] = token;
    this.writeKeys(keys);
    return this.readKeys()[accountId] === token;
  }

  deleteAccountKey(accountId: string): void {
    const keys = this.readKeysOrNull();
    if (!keys || !Object.hasOwn(keys, accountId)) return;
    delete keys[accountId];
    this.writeKeys(keys);
  }

  /** Removes every account id that holds `token`. */
  deleteAccountKeysHolding(token: string): void {
    const keys = this.readKeysOrNull();
    if (!keys) return;
    const left = Object.fromEntries(Object.entries(keys).filter(([, held]) => held !== token));
    if (Object.keys(left).length !== Object.keys(keys).length) this.writeKeys(left);
  }

  forgetAccountKeys(): void {
    this.remove(ACCOUNT_KEYS_KEY);
  }

  // ---- recording owners ----

  /** Remembers who recorded `key`; a key set again moves to the end, and only the newest 400 are stored. */
  rememberOwner(key: string, accountId: string): void {
    if (!key || !accountId) return;
    this.ownersNow.delete(key);
    this.ownersNow.set(key, accountId);
    const stored = this.readOwnersOrNull();
    if (!stored) return;
    stored.delete(key);
    stored.set(key, accountId);
    while (stored.size > OWNER_CAP) stored.delete(stored.keys().next().value as string);
    this.write(OWNERS_KEY, JSON.stringify(Object.fromEntries(stored)));
  }

  ownerOf(key: string): string | null {
    return this.ownersNow.get(key) ?? this.readOwners().get(key) ?? null;
  }

  isOwnerStored(key: string): boolean {
    return this.readOwners().has(key);
  }

  /** The owner of `key`, or of `key` without a trailing "-" and digits. */
  ownerOfBase(key: string): string | null {
    const owner = this.ownerOf(key);
    if (owner) return owner;
    const base = key.replace(/-\d+$/, "");
    return base !== key ? this.ownerOf(base) : null;
  }

  // ---- the accounts list ----

  /** Keeps the accounts answer fetched for `forUser` and tells the watchers. */
  setAccounts(forUser: string, answer: AccountsAnswer): void {
    if (!forUser || !Array.isArray(answer.accounts)) return;
    this.keptAccounts = { forUser, answer };
    this.tellAccounts();
  }

  /** The kept answer while the user it was fetched for is current. */
  accounts(): AccountsAnswer | null {
    const kept = this.keptAccounts;
    return kept && this.user && kept.forUser === this.user.id ? kept.answer : null;
  }

  hasSeveralAccounts(): boolean {
    return (this.accounts()?.accounts.length ?? 0) > 1;
  }

  onAccountsChanged(watcher: (answer: AccountsAnswer | null) => void): () => void {
    this.accountsWatchers.add(watcher);
    return () => this.accountsWatchers.delete(watcher);
  }

  // ---- inside ----

  private tellAccounts(): void {
    const answer = this.accounts();
    for (const watcher of [...this.accountsWatchers]) {
      try {
        watcher(answer);
      } catch (error) {
        this.safely(() => this.around.reportFailure("accounts_watcher", error));
      }
    }
  }

  private tellSignedIn(): void {
    const signedIn = this.user !== null;
    for (const watcher of [...this.signedInWatchers]) this.safely(() => watcher(signedIn));
  }

  private install(token: string, user: User): void {
    this.token = token;
    this.user = user;
    this.unverified = false;
    this.safely(() => this.around.identify(user.id));
    const text = JSON.stringify({ token, user });
    this.write(SESSION_KEY, text);
    const back = this.read(SESSION_KEY);
    this.kept = back.ok && back.value === text;
    if (this.kept) this.removeOldKeys();
    this.tellSignedIn();
  }

  /** Ends the session in memory always, and in storage unless another window stored another token meanwhile. */
  private endSession(): void {
    const token = this.token;
    this.clearAccountState();
    const stored = this.readStored();
    const another = stored.kind === "session" && stored.token !== token;
    if (!another) {
      this.forgetAccountKeys();
      const session = this.read(SESSION_KEY);
      if (session.ok && session.value !== null) {
        const parsed = parseJson(session.value) as { token?: unknown } | undefined;
        const holds = typeof parsed === "object" && parsed !== null ? parsed.token : undefined;
        if (holds === token || typeof holds !== "string" || !holds) this.remove(SESSION_KEY);
      }
      const old = this.read(OLD_TOKEN_KEY);
      if (old.ok && old.value !== null && old.value === token) this.removeOldKeys();
      this.dropStaleUser();
    }
    const had = this.token !== null || this.user !== null;
    this.clearMemory();
    this.kept = false;
    if (had) this.tellSignedIn();
  }

  private clearMemory(): void {
    this.token = null;
    this.user = null;
    this.unverified = false;
  }

  /** Each store's per-account reset, each on its own: one that throws stops none of the others. */
  private clearAccountState(): void {
    for (const step of [...this.resetSteps]) this.safely(step);
  }

  /** Writes the older form into `vesk.session`; the older keys go only once it reads back. */
  private migrate(token: string, user: User): boolean {
    const text = JSON.stringify({ token, user, unverified: true });
    this.write(SESSION_KEY, text);
    const back = this.read(SESSION_KEY);
    if (!back.ok || back.value === null) return false;
    const parsed = parseJson(back.value) as { token?: unknown } | undefined;
    if (typeof parsed !== "object" || parsed === null || parsed.token !== token) return false;
    this.removeOldKeys();
    return back.value === text;
  }

  private readStored(): Stored {
    const session = this.read(SESSION_KEY);
    if (!session.ok) return { kind: "unreadable" };
    if (session.value !== null) {
      const parsed = parseJson(session.value) as Record<string, unknown> | undefined;
      if (typeof parsed !== "object" || parsed === null) return { kind: "unreadable" };
      const { token, user, unverified } = parsed;
      if (typeof token !== "string" || !token || !isUser(user)) return { kind: "unreadable" };
      return { kind: "session", token, user, unverified: unverified === true, form: "new" };
    }
    // The older form: two keys another window may be writing right now, so each is read twice
    // and the reads must agree.
    for (let attempt = 0; attempt < OLD_KEY_READS; attempt++) {
      const token1 = this.read(OLD_TOKEN_KEY);
      const user1 = this.read(OLD_USER_KEY);
      const token2 = this.read(OLD_TOKEN_KEY);
      const user2 = this.read(OLD_USER_KEY);
      if (!token1.ok || !user1.ok || !token2.ok || !user2.ok) return { kind: "unreadable" };
      if (token1.value !== token2.value || user1.value !== user2.value) continue;
      const token = token1.value;
      if (!token) return { kind: "signed-out" };
      if (user1.value === null) return { kind: "session", token, user: null, unverified: false, form: "old" };
      const user = parseJson(user1.value);
      if (!isUser(user)) return { kind: "unreadable" };
      return { kind: "session", token, user, unverified: true, form: "old" };
    }
    return { kind: "unreadable" };
  }

  private readKeys(): Record<string, string> {
    return this.readKeysOrNull() ?? {};
  }

  /** The kept keys; null when storage refused the read (so nothing is written over them). */
  private readKeysOrNull(): Record<string, string> | null {
    const read = this.read(ACCOUNT_KEYS_KEY);
    if (!read.ok) return null;
    if (read.value === null) return {};
    const parsed = parseJson(read.value);
    if (!isRecordOfTexts(parsed)) return {};
    return { ...parsed };
  }

  private writeKeys(keys: Record<string, string>): void {
    if (Object.keys(keys).length) this.write(ACCOUNT_KEYS_KEY, JSON.stringify(keys));
    else this.remove(ACCOUNT_KEYS_KEY);
  }

  private readOwners(): Map<string, string> {
    return this.readOwnersOrNull() ?? new Map();
  }

  // Stored in the order set, oldest first. (Keys that look like small array indexes would be
  // put first by the JSON object; recording keys are ids and millisecond times, never those.)
  private readOwnersOrNull(): Map<string, string> | null {
    const read = this.read(OWNERS_KEY);
    if (!read.ok) return null;
    if (read.value === null) return new Map();
    const parsed = parseJson(read.value);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return new Map();
    return new Map(Object.entries(parsed as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string"));
  }

  /** A `vesk.user` left without its `vesk.token` belongs to nobody. */
  private dropStaleUser(): void {
    const token = this.read(OLD_TOKEN_KEY);
    if (token.ok && token.value === null && this.has(OLD_USER_KEY)) this.remove(OLD_USER_KEY);
  }

  private removeOldKeys(): void {
    this.remove(OLD_TOKEN_KEY);
    this.remove(OLD_USER_KEY);
  }

  private has(key: string): boolean {
    const read = this.read(key);
    return read.ok && read.value !== null;
  }

  private read(key: string): Read {
    try {
      const store = this.around.storage();
      if (!store) return { ok: false };
      return { ok: true, value: store.getItem(key) };
    } catch {
      return { ok: false };
    }
  }

  private write(key: string, value: string): void {
    try {
      this.around.storage()?.setItem(key, value);
    } catch {
      // The read-back decides what was kept.
    }
  }

  private remove(key: string): void {
    try {
      this.around.storage()?.removeItem(key);
    } catch {
      // Storage that refuses stays as it was; nothing here relies on the removal.
    }
  }

  private safely(step: () => void): void {
    try {
      step();
    } catch {
      // A watcher or a reset step that throws stops nothing else.
    }
  }
}

/** The main page's one session. */
export const session = new SessionStore();
