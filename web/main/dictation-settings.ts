// The page's one cache of the account's dictation settings (GET and PUT
// `/v1/me/dictation/settings`): every reader and writer of those settings goes through it.
// Answers are applied only for the account that asked, and only when nothing newer was applied.

import { t } from "../core/index";
import type { Properties } from "./analytics";
import { apiRequest, requestAs } from "./api";
import { isApiError } from "./api-error";
import { reportFailure } from "./reports";
import { session } from "./session";

export const DICTATION_SETTINGS_PATH = "/v1/me/dictation/settings";

export type DictationSettings = Record<string, unknown>;

/** The server's refusal code for a feature the account lacks. */
export const PRO_NEEDED = "pro_needed";

type Say = (text: string, bad?: boolean) => void;

export interface SettingsStoreSurroundings {
  request(path: string, init: RequestInit): Promise<unknown>;
  userId(): string | null;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The refusal's `code`, when the server gave one. */
function codeOf(error: unknown): unknown {
  const detail = isApiError(error) ? error.detail : undefined;
  return isObject(detail) ? detail.code : undefined;
}

export class DictationSettingsStore {
  private cache: { owner: string; settings: DictationSettings } | null = null;
  private seq = 0;
  private applied = 0;
  private loadSeq: number | null = null;
  private writeSeq = 0;
  private failed = false;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly around: SettingsStoreSurroundings) {}

  /** The settings, when they were loaded for the signed-in account. */
  read(): DictationSettings | null {
    const user = this.around.userId();
    return this.cache !== null && user !== null && this.cache.owner === user ? this.cache.settings : null;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private tell(): void {
    for (const listener of [...this.listeners]) {
      try {
        listener();
      } catch {
        // One listener's fault does not keep the others uninformed.
      }
    }
  }

  /** Starts a load when signed in, none is held or under way, and the last read did not fail. */
  ensure(): void {
    if (this.around.userId() === null || this.read() !== null || this.loadSeq !== null || this.failed) return;
    void this.load();
  }

  /** Forgets the settings and the failure (answers under way are dropped), and loads again. */
  reset(): void {
    this.cache = null;
    this.failed = false;
    this.applied = ++this.seq;
    this.loadSeq = null;
    this.tell();
    this.ensure();
  }

  async load(): Promise<void> {
    const user = this.around.userId();
    if (user === null) return;
    const mine = ++this.seq;
    this.loadSeq = mine;
    try {
      const answer = await this.around.request(DICTATION_SETTINGS_PATH, { method: "GET" });
      if (mine > this.applied && this.around.userId() === user && isObject(answer)) {
        this.applied = mine;
        this.failed = false;
        this.cache = { owner: user, settings: answer };
      }
    } catch (error) {
      if (mine > this.applied) {
        this.failed = true;
        this.around.reportFailure("settings_dictation_read", error, { surface_screen: "settings" });
      }
    } finally {
      if (this.loadSeq === mine) this.loadSeq = null;
      this.tell();
    }
  }

  /** Sends a change; true when the server took it. `say` shows a failure to the user. */
  async save(patch: Record<string, unknown>, say: Say): Promise<boolean> {
    const answer = await this.write(
      () => this.around.request(DICTATION_SETTINGS_PATH, { method: "PUT", body: JSON.stringify(patch) }),
      Object.keys(patch).join(","),
      say,
      false,
    );
    return answer === true;
  }

  /**
   * Sends a change through another request that answers the whole settings (the styles'):
   * true, false, or "pro_needed" when the account lacks the feature, which the caller words
   * itself and which is not a fault to report.
   */
  saveWith(call: () => Promise<unknown>, what: string, say: Say): Promise<boolean | typeof PRO_NEEDED> {
    return this.write(call, what, say, true);
  }

  private async write(send: () => Promise<unknown>, what: string, say: Say, passPro: boolean): Promise<boolean | typeof PRO_NEEDED> {
    const user = this.around.userId();
    if (user === null) return false;
    const write = ++this.writeSeq;
    const began = ++this.seq;
    try {
      const answer = await send();
      if (write === this.writeSeq && this.around.userId() === user) {
        if (this.applied > began || this.loadSeq !== null) this.reset();
        else if (isObject(answer)) {
          this.applied = ++this.seq;
          this.cache = { owner: user, settings: answer };
          this.tell();
        }
      }
      return true;
    } catch (error) {
      if (passPro && codeOf(error) === PRO_NEEDED) return PRO_NEEDED;
      this.around.reportFailure("settings_dictation", error, { surface_screen: "settings", what });
      say(t("settingsFailed"), true);
      if (this.around.userId() === user) this.reset();
      return false;
    }
  }
}

export const dictationSettings = new DictationSettingsStore({
  request: (path, init) => apiRequest(path, init),
  userId: () => session.currentUser()?.id ?? null,
  reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
});

// ---- the other dictation requests, beside the store ----
//
// A dictation belongs to the account it was made under: changing or deleting one is sent with
// that account's token, whichever account is current.

const enc = encodeURIComponent;
const json = (method: string, body?: unknown): RequestInit => (body === undefined ? { method } : { method, body: JSON.stringify(body) });
const dictationPath = (id: string) => `/v1/dictations/${enc(id)}`;

export const DICTATIONS_PAGE = 100;

export const changeDictation = (accountId: string, id: string, change: unknown) => requestAs(accountId, dictationPath(id), json("PUT", change));
export const deleteDictation = (accountId: string, id: string) => requestAs(accountId, dictationPath(id), json("DELETE"));
/** One page of the account's dictations, newest first; `before` is the cursor of the next page. */
export const listDictations = (before?: string | null) =>
  apiRequest(`/v1/dictations?limit=${DICTATIONS_PAGE}${before ? `&before=${enc(before)}` : ""}`);
/** How many dictations the account holds. */
export async function dictationTotal(): Promise<number | null> {
  const answer = await apiRequest("/v1/dictations?limit=1");
  return isObject(answer) && typeof answer.total === "number" && Number.isFinite(answer.total) ? answer.total : null;
}
/** Transcribes a dictation again, under the given account or the current one. */
export const dictateAgain = (id: string, accountId?: string | null) =>
  accountId ? requestAs(accountId, `${dictationPath(id)}/again`, json("POST")) : apiRequest(`${dictationPath(id)}/again`, json("POST"));
export const dictationDevice = () => apiRequest("/v1/me/dictation/device");
export const setDictationDevice = (device: unknown) => apiRequest("/v1/me/dictation/device", json("PUT", device));
export const addDictationStyle = (name: string, instructions: string) => apiRequest("/v1/me/dictation/styles", json("POST", { name, instructions }));
export const changeDictationStyle = (id: string, change: unknown) => apiRequest(`/v1/me/dictation/styles/${enc(id)}`, json("PUT", change));
export const deleteDictationStyle = (id: string) => apiRequest(`/v1/me/dictation/styles/${enc(id)}`, json("DELETE"));
