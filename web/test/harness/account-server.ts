// A fake account server on 127.0.0.1: records every request and answers from routes the test
// sets ("GET /v1/me" -> handler). Unrouted requests get 404 with a JSON error body. The usage
// relay ("/v1/usage", JSON or a beacon's text/plain body) and the diagnostics ("/v1/diag")
// answer 200 unless a test scripts other statuses for them. Answers carry what a browser needs
// across origins (the pages are served from another loopback port): preflights name the
// headers the client sends, and `x-vesk-region` is exposed to the page. The live-change socket
// "/v1/live" shares the port (live-server.ts).
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { FakeLive } from "./live-server";
import { randomUUID } from "node:crypto";
import { AccountModel, apiError, forbidden, notFound, unauthorized, type Account, type DictationStyleRecord } from "./account-model";
import { installPeopleRoutes, PeopleModel } from "./people-model";
import { placesFields, placesRoutes } from "./places-model";
import { installMeetingRoutes } from "./meeting-routes";
import { installLinkRoutes } from "./link-routes";
import { installLetterRoutes, LetterModel } from "./letter-routes";
import { installPromiseRoutes, PromiseModel } from "./promise-routes";


export interface RecordedRequest {
  method: string;
  path: string;
  /** The query as sent, with its "?" (empty when there is none). */
  query: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  /** The body as received, byte for byte. */
  raw: Buffer;
  /** The body parsed as JSON when it is JSON, else undefined. */
  json: unknown;
  /** The placeholders of the route that took the request, percent-decoded. */
  params: Record<string, string>;
  /** The query's pairs in the order they were sent. */
  queryPairs: [string, string][];
  /** The multipart (or URL-encoded) body read as the platform reads a form. */
  form(): Promise<FormData>;
  /** The status it was answered with, once known (0: the connection was dropped). */
  status?: number;
  /** No route took it (the 404 "no route"). */
  unrouted?: boolean;
}

/**
 * A scripted fault: a status with a JSON, text or empty body; a delay before the usual answer;
 * a drop (the socket destroyed, so the client's fetch rejects); or a hang until released or stopped.
 */
export type Fault =
  | { status: number; json?: unknown; text?: string }
  | { delayMs: number }
  | { drop: true }
  | { hang: true };

/** When a fault applies: once (the next call), always, or only on the n-th call (from 1). */
export type FaultWhen = "once" | "always" | { nth: number };

export interface ScriptedFault {
  route: string;
  fault: Fault;
  when: FaultWhen;
  used: number;
}

/** `json` is sent as JSON; `text` as it is (a body that is not JSON, or none at all). */
export type Reply = {
  status?: number;
  json?: unknown;
  text?: string;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
  drop?: boolean;
  /** A body written in pieces with pauses between them (a streamed answer); `drop` after them cuts it short. */
  pieces?: Piece[];
};

/** One piece of a body written in pieces: its bytes, then a pause before the next. */
export interface Piece {
  bytes: string | Uint8Array;
  pauseMs?: number;
  /** The connection is destroyed after this piece. */
  drop?: boolean;
}

/** A busy answer: 503 with {code: "busy", retryAfter, moving}. */
export interface BusyAnswer {
  retryAfter?: unknown;
  moving?: unknown;
}

/** A preflight as the browser sent it. */
export interface Preflight {
  path: string;
  origin: string | undefined;
  method: string | undefined;
  headers: string | undefined;
}

/** The request headers a preflight allows, by name: the wildcard does not cover authorization. */
export const ALLOWED_HEADERS = "authorization, x-vesk-lang, content-type";
export const ALLOWED_METHODS = "GET, POST, PUT, PATCH, DELETE";
export type Route = (request: RecordedRequest) => Reply | Promise<Reply>;

/** One usage batch as the relay received it. */
export interface UsageBatch {
  contentType: string;
  authorization: string | undefined;
  api_key: unknown;
  batch: { event: string; properties: Record<string, unknown>; timestamp: string }[];
}

export class FakeAccountServer {
  readonly requests: RecordedRequest[] = [];
  readonly preflights: Preflight[] = [];
  private readonly routes = new Map<string, Route>();
  private readonly scripted = new Map<string, number[]>();
  private readonly busyAnswers = new Map<string, BusyAnswer[]>();
  private fallback: Route | null = null;
  /** When set, every answer carries `x-vesk-region` with this value. */
  region: string | null = null;
  private server: Server | null = null;
  url = "";
  /** The live-change socket "/v1/live" on the same port. */
  readonly live = new FakeLive();
  /** The accounts, sessions and recordings the model routes (`modelRoutes`) answer from. */
  model = new AccountModel();
  /** Join handles the e-mail code sign-in answers: handle → the account it joins and its code. */
  readonly joins = new Map<string, { accountId: string; code: string; adopted?: number }>();
  /** The timer a delay fault waits on; a test may hand in a fake clock's. */
  setTimeout: (run: () => void, ms: number) => unknown = (run, ms) => setTimeout(run, ms);
  /** Called after every routed answer (the stand-in saves its data after writes). */
  onAnswered: ((request: RecordedRequest, reply: Reply) => void) | null = null;
  private readonly faults: ScriptedFault[] = [];
  private readonly calls_ = new Map<string, number>();
  private readonly hung = new Set<() => void>();
  private readonly sockets = new Set<import("node:net").Socket>();

  /** Scripts a fault for `methodAndPath` (placeholders allowed); several may be set per test. */
  fault(methodAndPath: string, fault: Fault, when: FaultWhen = "once"): this {
    this.faults.push({ route: methodAndPath, fault, when, used: 0 });
    return this;
  }

  /** The faults not applied yet ("always" faults count as used once they applied). */
  unusedFaults(): ScriptedFault[] {
    return this.faults.filter((f) => f.used === 0);
  }

  /** Lets every hung request go on to its usual answer. */
  release(): void {
    for (const go of [...this.hung]) go();
    this.hung.clear();
  }

  /** The recorded requests matching "METHOD /path/:placeholder" (method "*" for any). */
  calls(pattern: string): RecordedRequest[] {
    return this.requests.filter((r) => matchRoute(pattern, r.method, r.path) !== null);
  }

  /** The usage events named `name`, in the order received. */
  usageEvents(name: string): UsageBatch["batch"] {
    return this.events().filter((e) => e.event === name);
  }

  /** The error reports (failure diagnostics) of this kind, in the order received. */
  errorReports(kind: string): Record<string, unknown>[] {
    return this.diagnostics().filter((d) => d.kind === kind);
  }

  /** A route that needs the bearer of a known account: none or unknown answers 401. */
  authed(route: (request: RecordedRequest, account: Account) => Reply | Promise<Reply>): Route {
    return (request) => {
      const account = this.model.accountOf(request);
      return account ? route(request, account) : unauthorized();
    };
  }

  /** Installs the routes answered from the model: the account, its sessions and its recordings. */
  modelRoutes(): this {
    const model = () => this.model;
    const owned = (request: RecordedRequest, account: Account, write: boolean): Reply | { recording: import("./account-model").Recording } => {
      const recording = model().recordings.get(request.params.id ?? "");
      if (!recording) return notFound();
      if (recording.ownerId !== account.id) return write ? forbidden() : notFound();
      return { recording };
    };
    this.route("GET /v1/me", this.authed((_r, account) => ({ json: { user: account, ...placesFields(model(), account.id), ...model().accountFields.get(account.id) } })));
    this.settingsRoutes();
    placesRoutes(this);
    // The e-mail code sign-in: no authorization; a known handle is sent its code and joined with it.
    // Each refusal of the table is scripted with a fault on the route.
    const join = (request: RecordedRequest) => {
      const body = (typeof request.json === "object" && request.json !== null ? request.json : {}) as Record<string, unknown>;
      return { body, join: this.joins.get(String(body.join)) };
    };
    this.route("POST /v1/auth/join/send", (request) => {
      const { join: found } = join(request);
      return found ? { json: { sent: true } } : apiError(410, "join_gone", "no such join");
    });
    this.route("POST /v1/auth/join", (request) => {
      const { body, join: found } = join(request);
      if (!found) return apiError(410, "join_gone", "no such join");
      if (body.code !== found.code) return apiError(400, "join_code_wrong", "wrong code");
      const account = model().accounts.get(found.accountId);
      if (!account) return apiError(410, "join_gone", "the account is gone");
      const session = model().addSession(account.id, String(body.deviceName ?? "Joined device"));
      return { json: { token: session.token, user: account, adoptedRecordings: found.adopted ?? 0 } };
    });
    this.route("GET /v1/sessions", this.authed((request, account) => {
      const token = String(request.headers.authorization).slice("Bearer ".length);
      const sessions = model().sessions
        .filter((s) => s.accountId === account.id)
        .map(({ id, name, last_seen_at, token: t }) => ({ id, name, current: t === token, last_seen_at }));
      return { json: { sessions } };
    }));
    this.route("DELETE /v1/sessions/:id", this.authed((request, account) => {
      const at = model().sessions.findIndex((s) => s.id === request.params.id && s.accountId === account.id);
      if (at < 0) return notFound("session");
      model().sessions.splice(at, 1);
      return { status: 204 };
    }));
    // Deleting the account: the preview counts its meetings; the deletion takes the account,
    // its sessions and its recordings. Problem reports are taken as JSON or as a form.
    this.route("GET /v1/me/deletion", this.authed((_r, account) => ({
      json: { meetings: [...model().recordings.values()].filter((r) => r.ownerId === account.id).length },
    })));
    this.route("DELETE /v1/me", this.authed((_r, account) => {
      model().accounts.delete(account.id);
      for (let at = model().sessions.length - 1; at >= 0; at--) if (model().sessions[at]!.accountId === account.id) model().sessions.splice(at, 1);
      for (const [id, r] of model().recordings) if (r.ownerId === account.id) model().recordings.delete(id);
      return { status: 204 };
    }));
    this.route("POST /v1/feedback", this.authed(() => ({ json: { ok: true } })));
    this.accountRoutes();
    // The list's query narrows it: `workspace` and `label` keep the recordings that hold them.
    this.route("GET /v1/recordings", this.authed((request, account) => {
      const asked = new Map(request.queryPairs);
      const holds = (r: import("./account-model").Recording, field: string, id: string | undefined) =>
        id === undefined || (Array.isArray(r[field]) && (r[field] as unknown[]).includes(id));
      return {
        json: {
          recordings: [...model().recordings.values()]
            .filter((r) => r.ownerId === account.id)
            .filter((r) => holds(r, "workspaceIds", asked.get("workspace")) && holds(r, "labelIds", asked.get("label")))
            .sort((a, b) => b.startedAt.localeCompare(a.startedAt))
            .map(AccountModel.shown),
        },
      };
    }));
    // A meeting's labels: each call answers the meeting's label ids.
    const labelIdsOf = (r: import("./account-model").Recording): string[] => (Array.isArray(r.labelIds) ? (r.labelIds as string[]) : []);
    this.route("POST /v1/recordings/:id/labels", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      const label = (request.json as { label?: unknown } | null)?.label;
      if (typeof label !== "string" || label === "") return apiError(400, "bad_request", "label is required");
      found.recording.labelIds = [...new Set([...labelIdsOf(found.recording), label])];
      return { json: { labelIds: found.recording.labelIds } };
    }));
    this.route("DELETE /v1/recordings/:id/labels/:label", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      found.recording.labelIds = labelIdsOf(found.recording).filter((id) => id !== request.params.label);
      return { json: { labelIds: found.recording.labelIds } };
    }));
    // The recording screen's row: created at the start under the page's own id, then marked recording.
    this.route("POST /v1/recordings", this.authed((request, account) => {
      const body = (typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? request.json : {}) as Record<string, unknown>;
      if (typeof body.id !== "string" || body.id === "") return apiError(400, "bad_request", "id is required");
      const known = model().recordings.get(body.id);
      if (known && known.ownerId !== account.id) return apiError(409, "taken", "that id belongs to another account");
      const recording = known ?? model().addRecording(account.id, {
        id: body.id,
        startedAt: typeof body.startedAt === "string" ? body.startedAt : new Date().toISOString(),
        title: null,
        status: "created",
        source: "room",
      });
      for (const key of ["notes", "autoTitle", "surface"]) if (body[key] !== undefined) recording[key] = body[key];
      return { status: known ? 200 : 201, json: AccountModel.shown(recording) };
    }));
    this.route("POST /v1/recordings/:id/recording", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      found.recording.status = "recording";
      return { json: AccountModel.shown(found.recording) };
    }));
    // A still-recording question was asked: the account's other devices are told of it.
    this.route("POST /v1/recordings/:id/still", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      const trigger = (request.json as { trigger?: unknown } | null)?.trigger;
      if (!["silence", "long", "call_ended", "over", "cap"].includes(trigger as string)) return apiError(400, "bad_request", "not a trigger");
      const token = String(request.headers.authorization).slice("Bearer ".length);
      const others = model().sessions.filter((s) => s.accountId === account.id && s.token !== token).length;
      return { json: { sent: others, tried: others } };
    }));
    this.route("GET /v1/recordings/:id", this.authed((request, account) => {
      const found = owned(request, account, false);
      return "recording" in found ? { json: AccountModel.shown(found.recording) } : found;
    }));
    this.route("PATCH /v1/recordings/:id", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      if (typeof request.json !== "object" || request.json === null || Array.isArray(request.json)) {
        return apiError(400, "bad_request", "the body must be a JSON object");
      }
      const { id: _id, ownerId: _owner, ...changes } = request.json as Record<string, unknown>;
      Object.assign(found.recording, changes);
      return { json: AccountModel.shown(found.recording) };
    }));
    this.route("DELETE /v1/recordings/:id", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      model().recordings.delete(found.recording.id);
      return { status: 204 };
    }));
    this.attachmentRoutes(owned);
    installMeetingRoutes(this);
    installLinkRoutes(this);
    installLetterRoutes(this, () => this.letters);
    installPromiseRoutes(this, () => this.promises);
    return this;
  }

  /**
   * A meeting's files: the list (also the meeting's own `attachments`), one file's bytes, its
   * removal, and the PUT the native side sends a file with (name, type, origin and position in
   * the `x-vesk-*` headers).
   */
  private attachmentRoutes(
    owned: (request: RecordedRequest, account: Account, write: boolean) => Reply | { recording: import("./account-model").Recording },
  ): void {
    const model = () => this.model;
    const filesOf = (recording: import("./account-model").Recording): import("./account-model").StoredAttachment[] => {
      if (!Array.isArray(recording.attachments)) recording.attachments = [];
      return recording.attachments as import("./account-model").StoredAttachment[];
    };
    const header = (request: RecordedRequest, name: string): string | null => {
      const value = request.headers[name];
      return typeof value === "string" ? value : null;
    };
    this.route("GET /v1/recordings/:id/attachments", this.authed((request, account) => {
      const found = owned(request, account, false);
      return "recording" in found ? { json: { attachments: filesOf(found.recording) } } : found;
    }));
    this.route("GET /v1/recordings/:id/attachments/:attachmentId", this.authed((request, account) => {
      const found = owned(request, account, false);
      if (!("recording" in found)) return found;
      const file = filesOf(found.recording).find((a) => a.id === request.params.attachmentId);
      const bytes = model().fileBytes.get(`${found.recording.id}/${request.params.attachmentId}`);
      if (!file || !bytes) return notFound("attachment");
      return { bytes, headers: { "content-type": file.mime } };
    }));
    this.route("PUT /v1/recordings/:id/attachments/:attachmentId", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      const mime = header(request, "content-type") ?? "application/octet-stream";
      const atText = header(request, "x-vesk-at-sec");
      const id = request.params.attachmentId!;
      const file = {
        id,
        name: header(request, "x-vesk-name") ?? "file",
        mime,
        bytes: request.raw.length,
        at: atText === null ? null : Number(atText),
        origin: header(request, "x-vesk-origin") ?? "file",
        addedAt: new Date().toISOString(),
        image: mime.startsWith("image/"),
      };
      const files = filesOf(found.recording).filter((a) => a.id !== id);
      found.recording.attachments = [...files, file];
      model().fileBytes.set(`${found.recording.id}/${id}`, new Uint8Array(request.raw));
      return { status: 201, json: { attachment: file } };
    }));
    this.route("DELETE /v1/recordings/:id/attachments/:attachmentId", this.authed((request, account) => {
      const found = owned(request, account, true);
      if (!("recording" in found)) return found;
      const files = filesOf(found.recording);
      if (!files.some((a) => a.id === request.params.attachmentId)) return notFound("attachment");
      found.recording.attachments = files.filter((a) => a.id !== request.params.attachmentId);
      model().fileBytes.delete(`${found.recording.id}/${request.params.attachmentId}`);
      return { status: 204 };
    }));
  }

  /**
   * The dictation settings (words and clean-up) with the server's word rules, the count of the
   * dictation history, and the small preferences the account answer carries.
   */
  private settingsRoutes(): void {
    const model = () => this.model;
    const body = (request: RecordedRequest): Record<string, unknown> =>
      typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? (request.json as Record<string, unknown>) : {};
    const text = (w: unknown) => (typeof w === "string" ? w : String((w as { written?: unknown })?.written ?? ""));
    const heard = (w: unknown) => (typeof w === "string" ? "" : String((w as { heard?: unknown })?.heard ?? ""));
    const same = (a: unknown, b: unknown) => text(a).toLowerCase() === text(b).toLowerCase() && heard(a).toLowerCase() === heard(b).toLowerCase();
    const valid = (v: string) => v.trim() !== "" && v.trim().length <= 100 && !/[\r\n<>,]/.test(v) && !v.includes("->");
    this.route("GET /v1/me/dictation/settings", this.authed((_r, account) => ({ json: model().settingsOf(account.id) })));
    this.route("PUT /v1/me/dictation/settings", this.authed((request, account) => {
      const patch = body(request);
      const settings = model().settingsOf(account.id);
      if ("addWord" in patch && !(valid(text(patch.addWord)) && (heard(patch.addWord) === "" || valid(heard(patch.addWord))))) {
        return apiError(400, "bad_word", "that word cannot go into the list");
      }
      let words = settings.words;
      if ("removeWord" in patch) words = words.filter((w) => !same(w, patch.removeWord));
      if ("addWord" in patch) {
        if (words.length >= 500) return apiError(409, "words_full", "the list holds 500 words");
        if (!words.some((w) => same(w, patch.addWord))) words = [...words, patch.addWord];
      }
      if ("defaultStyle" in patch && !(settings.styles as DictationStyleRecord[]).some((st) => st.id === patch.defaultStyle)) {
        return apiError(400, "no_style", "no such style");
      }
      settings.words = words;
      if (typeof patch.cleanup === "boolean") settings.cleanup = patch.cleanup;
      if (typeof patch.defaultStyle === "string") settings.defaultStyle = patch.defaultStyle;
      return { json: settings };
    }));
    // Newest first; `next` is the history id of a page's last dictation while more follow, and
    // `before` names where the previous page ended.
    this.route("GET /v1/dictations", this.authed((request, account) => {
      const all = model().dictations.get(account.id) ?? [];
      const asked = new Map(request.queryPairs);
      const limit = Math.max(1, Math.min(100, Number(asked.get("limit") ?? 100) || 100));
      const before = asked.get("before");
      // A cursor the list no longer holds ends it.
      const from = before === undefined ? 0 : all.findIndex((d) => d.historyId === before) + 1 || all.length;
      const page = all.slice(from, from + limit);
      const next = from + limit < all.length ? (page[page.length - 1]?.historyId ?? null) : null;
      return { json: { dictations: page, next, total: all.length } };
    }));
    this.dictationRoutes();
    this.route("PUT /v1/me/notes-nudge", this.authed((request, account) => {
      const on = body(request).on;
      if (typeof on !== "boolean") return apiError(400, "bad_request", "on must be true or false");
      model().fieldsOf(account.id).notesNudge = on;
      return { json: { on } };
    }));
    this.route("PUT /v1/me/todo-dest", this.authed((request, account) => {
      const dest = body(request).dest ?? null;
      if (dest !== null && typeof dest !== "string") return apiError(400, "bad_request", "dest must be a name or null");
      model().fieldsOf(account.id).todoDest = dest;
      return { json: { dest } };
    }));
    this.route("PUT /v1/me/reminder", this.authed((request, account) => {
      const { how, leadMin, who } = body(request);
      if (!["off", "card", "alarm"].includes(how as string) || ![0, 1, 5].includes(leadMin as number) || !["others", "all"].includes(who as string)) {
        return apiError(400, "bad_request", "not a reminder");
      }
      const reminder = { how, leadMin, who };
      model().fieldsOf(account.id).reminder = reminder;
      return { json: { reminder } };
    }));
    this.route("PUT /v1/me/aloud", this.authed((request, account) => {
      const on = body(request).aloud;
      if (typeof on !== "boolean") return apiError(400, "bad_request", "aloud must be true or false");
      model().fieldsOf(account.id).aloud = on;
      return { json: { aloud: on } };
    }));
    this.route("PUT /v1/me/recording-limit", this.authed((request, account) => {
      const hours = body(request).hours;
      if (![2, 4, 8, 12].includes(hours as number)) return apiError(400, "bad_request", "hours must be 2, 4, 8 or 12");
      model().fieldsOf(account.id).recordingLimitHours = hours;
      return { json: { recordingLimitHours: hours } };
    }));
  }

  /**
   * The dictation switch, the styles (the server's style rules: a name of up to 40 characters on
   * one line, instructions of up to 4000 without in or out tags beside the built-in sentence) and
   * transcribing a dictation again from the sound the account holds.
   */
  private dictationRoutes(): void {
    const model = () => this.model;
    const body = (request: RecordedRequest): Record<string, unknown> =>
      typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? (request.json as Record<string, unknown>) : {};
    const stylesOf = (account: Account) => model().settingsOf(account.id).styles as DictationStyleRecord[];
    const validName = (name: unknown) => typeof name === "string" && name.trim() !== "" && name.trim().length <= 40 && !/[\r\n]/.test(name);
    const validText = (text: unknown) =>
      typeof text === "string" && text.trim() !== "" && text.length <= 4000 && !/<\s*\/?\s*(?:in|out)\s*>/i.test(text.split("Reply only with <out>cleaned text</out>.").join(""));
    const own = (request: RecordedRequest, account: Account): { style: DictationStyleRecord } | { refused: Reply } => {
      const style = stylesOf(account).find((st) => st.id === request.params.id);
      if (!style) return { refused: notFound("style") };
      return style.builtIn ? { refused: apiError(403, "built_in", "a built-in style cannot be changed") } : { style };
    };
    this.route("PUT /v1/me/dictation", this.authed((request, account) => {
      const on = body(request).on;
      if (typeof on !== "boolean") return apiError(400, "bad_request", "on must be true or false");
      model().fieldsOf(account.id).dictationOn = on;
      return { json: { dictationOn: on } };
    }));
    this.route("POST /v1/me/dictation/styles", this.authed((request, account) => {
      const { name, instructions } = body(request);
      if (!validName(name) || !validText(instructions)) return apiError(400, "bad_style", "that style cannot be kept");
      stylesOf(account).push({ id: `own_${randomUUID().slice(0, 8)}`, name: (name as string).trim(), instructions: (instructions as string).trim(), builtIn: false });
      return { json: model().settingsOf(account.id) };
    }));
    this.route("PUT /v1/me/dictation/styles/:id", this.authed((request, account) => {
      const found = own(request, account);
      if ("refused" in found) return found.refused;
      const { style } = found;
      const change = body(request);
      if (("name" in change && !validName(change.name)) || !validText(change.instructions)) return apiError(400, "bad_style", "that style cannot be kept");
      if ("name" in change) style.name = (change.name as string).trim();
      style.instructions = (change.instructions as string).trim();
      return { json: model().settingsOf(account.id) };
    }));
    this.route("DELETE /v1/me/dictation/styles/:id", this.authed((request, account) => {
      const found = own(request, account);
      if ("refused" in found) return found.refused;
      const { style } = found;
      const settings = model().settingsOf(account.id);
      settings.styles = stylesOf(account).filter((st) => st !== style);
      if (settings.defaultStyle === style.id) settings.defaultStyle = "clean";
      return { json: settings };
    }));
    // The new words are what was heard, written as the server's second pass would: here, the
    // heard text with its first letter upper-case.
    this.route("POST /v1/dictations/:id/again", this.authed((request, account) => {
      const dictation = (model().dictations.get(account.id) ?? []).find((d) => d.historyId === request.params.id);
      if (!dictation) return apiError(404, "no_dictation", "no such dictation");
      if (dictation.audioRemoved === true) return apiError(410, "audio_removed", "its sound was removed");
      if (dictation.audio !== true) return apiError(409, "no_audio", "the account holds no sound of it");
      const heard = String(dictation.heard ?? dictation.pasted ?? "");
      const again = { heard: heard.charAt(0).toUpperCase() + heard.slice(1), language: dictation.language ?? null, engine: "soniox" };
      dictation.again = again;
      return { json: { fresh: true, dictation: { again } } };
    }));
  }

  /** The accounts of one person and the switch between them, the ways in, and team invitations. */
  private accountRoutes(): void {
    const model = () => this.model;
    const body = (request: RecordedRequest): Record<string, unknown> =>
      typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? (request.json as Record<string, unknown>) : {};
    const listed = (account: Account) => {
      const group = model().groupOf(account.id);
      const signin = group[0] ?? account;
      return {
        accounts: group.map((a) => ({ id: a.id, kind: a.kind ?? "personal", company: a.company ?? null, name: a.name, email: a.email, current: a.id === account.id })),
        signin: { id: signin.id, email: signin.email, name: signin.name },
      };
    };
    this.route("GET /v1/accounts", this.authed((_r, account) => ({ json: listed(account) })));
    this.route("POST /v1/accounts/switch", this.authed((request, account) => {
      const wanted = String(body(request).account ?? "");
      const target = model().groupOf(account.id).find((a) => a.id === wanted);
      if (!target) return notFound("account");
      const session = model().addSession(target.id, "Switched device");
      return { json: { token: session.token, user: target, ...listed(target) } };
    }));
    this.route("POST /v1/accounts/opened", this.authed(() => ({ json: { ok: true } })));
    this.route("GET /v1/accounts/for/:id", this.authed((request) => ({ json: { account: model().recordings.get(request.params.id ?? "")?.ownerId ?? null } })));
    this.route("GET /v1/identities", this.authed((_r, account) => ({
      json: { identities: model().identities.filter((i) => i.accountId === account.id).map(({ accountId: _a, ...shown }) => shown) },
    })));
    this.route("DELETE /v1/identities/:id", this.authed((request, account) => {
      const mine = model().identities.filter((i) => i.accountId === account.id && i.provider !== "admin");
      const found = mine.find((i) => i.id === request.params.id);
      if (!found) return notFound("identity");
      if (mine.length < 2) return apiError(409, "last_way_in", "this is the only way in");
      model().identities.splice(model().identities.indexOf(found), 1);
      return { json: { provider: found.provider } };
    }));
    this.route("POST /v1/identities/claim", this.authed((request, account) => {
      const code = String(body(request).code ?? "");
      const provider = model().claims.get(code);
      if (!provider) return apiError(400, "claim_gone", "no such link code");
      model().claims.delete(code);
      model().addIdentity(account.id, provider, account.email);
      return { json: { linked: provider } };
    }));
    // Joining a team makes a company account beside the person's own, one more of the group.
    const join = (invitation: import("./account-model").Invitation | undefined, account: Account): Reply => {
      if (!invitation || invitation.joined) return notFound("invitation");
      const group = model().groupOf(account.id);
      const { account: made } = model().addAccount({ name: account.name, email: account.email });
      Object.assign(made, { kind: "company", company: invitation.orgName });
      model().group(group[0]!.id, ...group.slice(1).map((a) => a.id), made.id);
      invitation.joined = made.id;
      return { json: { account: made.id, org: { role: "member", name: invitation.orgName } } };
    };
    this.route("POST /v1/orgs/invitation/:id", this.authed((request, account) => join(model().invitations.get(request.params.id ?? ""), account)));
    this.route("GET /v1/orgs/invite-link/:token", this.authed((request, account) => {
      const invitation = model().invitations.get(request.params.token ?? "");
      if (!invitation) return { json: { state: "gone" } };
      const state = invitation.joined ? "member" : "open";
      return {
        json: { state, invitation: { id: invitation.id, orgName: invitation.orgName, from: invitation.from }, invitedEmail: account.email, joinAs: account.email, sameAddress: true },
      };
    }));
    this.route("POST /v1/orgs/invite-link/:token", this.authed((request, account) => {
      const invitation = model().invitations.get(request.params.token ?? "");
      if (!invitation || invitation.joined) return apiError(410, "link_dead", "the link no longer works", { state: invitation ? "member" : "gone" });
      return join(invitation, account);
    }));
  }

  /**
   * The calendars (list, claim, removal) and the own mailbox (claim, the sending route): the doors
   * themselves come back with the claim codes the model holds.
   */
  calendarRoutes(): this {
    const model = () => this.model;
    const body = (request: RecordedRequest): Record<string, unknown> =>
      typeof request.json === "object" && request.json !== null && !Array.isArray(request.json) ? (request.json as Record<string, unknown>) : {};
    const shown = ({ accountId: _a, ...calendar }: import("./account-model").CalendarRecord) => calendar;
    this.route("GET /v1/calendars", this.authed((_r, account) => ({ json: { calendars: model().calendars.filter((c) => c.accountId === account.id).map(shown) } })));
    this.route("POST /v1/calendars/claim", this.authed((request, account) => {
      const code = String(body(request).code ?? "");
      const claim = model().calendarClaims.get(code);
      if (!claim) return apiError(400, "claim_gone", "no such calendar code");
      model().calendarClaims.delete(code);
      return { json: { calendar: shown(model().addCalendar(account.id, claim.provider, claim.account)) } };
    }));
    this.route("DELETE /v1/calendars/:id", this.authed((request, account) => {
      const at = model().calendars.findIndex((c) => c.id === request.params.id && c.accountId === account.id);
      if (at < 0) return notFound("calendar");
      const [gone] = model().calendars.splice(at, 1);
      return { json: { provider: gone!.provider, revoked: true, events: 0 } };
    }));
    this.route("POST /v1/mailbox/claim", this.authed((request, account) => {
      const code = String(body(request).code ?? "");
      const mailbox = model().mailboxClaims.get(code);
      if (!mailbox) return apiError(400, "claim_gone", "no such mailbox code");
      model().mailboxClaims.delete(code);
      model().mailboxes.set(account.id, mailbox);
      return { json: { mailbox } };
    }));
    this.route("PUT /v1/me/send-from", this.authed((request, account) => {
      const route = body(request).route;
      if (route !== "mine" && route !== "vesk") return apiError(400, "bad_request", "route must be mine or vesk");
      if (route === "mine" && !model().mailboxes.get(account.id)?.sends) return apiError(409, "no_mailbox", "no mailbox sends for this account");
      model().fieldsOf(account.id).sendFrom = route;
      return { json: { route } };
    }));
    return this;
  }

  /** Ask's conversation history (search by title or preview, newest first) and the legal notice's "read". */
  askRoutes(): this {
    const model = () => this.model;
    const mine = (request: RecordedRequest, account: Account) => {
      const c = model().conversations.get(request.params.id ?? "");
      return c && c.ownerId === account.id ? c : null;
    };
    this.route("GET /v1/ask", this.authed((request, account) => {
      const pairs = new Map(request.queryPairs);
      const limit = Math.max(1, Math.min(100, Number(pairs.get("limit") ?? 30) || 30));
      const q = (pairs.get("q") ?? "").toLowerCase();
      const meeting = pairs.get("meeting");
      const list = [...model().conversations.values()]
        .filter((c) => c.ownerId === account.id)
        .filter((c) => !q || `${c.title ?? ""} ${c.preview ?? ""}`.toLowerCase().includes(q))
        .filter((c) => !meeting || c.looking?.id === meeting)
        .sort((a, b) => b.updatedAt.localeCompare(a.updatedAt))
        .slice(0, limit)
        .map(({ ownerId: _owner, ...rest }) => rest);
      return { json: { conversations: list } };
    }));
    this.route("PATCH /v1/ask/:id", this.authed((request, account) => {
      const c = mine(request, account);
      if (!c) return notFound("conversation");
      const title = (request.json as { title?: unknown } | undefined)?.title;
      if (typeof title !== "string" || title.trim() === "" || title.length > 120) return apiError(400, "bad_title", "the title is missing or too long");
      c.title = title.trim();
      return { json: { title: c.title } };
    }));
    this.route("DELETE /v1/ask/:id", this.authed((request, account) => {
      const c = mine(request, account);
      if (!c) return notFound("conversation");
      model().conversations.delete(c.id);
      return { status: 204 };
    }));
    this.route("POST /v1/me/notice", this.authed((request, account) => {
      const key = (request.json as { key?: unknown } | undefined)?.key;
      if (typeof key !== "string" || key === "") return apiError(400, "bad_key", "the notice key is missing");
      model().noticesSeen.set(account.id, [...(model().noticesSeen.get(account.id) ?? []), key]);
      return { json: { seen: true } };
    }));
    return this;
  }

  /** The meetings' notes letters, the summaries held from the hook and the hooks themselves. */
  letters = new LetterModel();

  /** The meetings' promises, and the refusals their next send or to-do answers with. */
  promises = new PromiseModel();

  /** The people, notes and calendar briefs that `peopleRoutes` answer from. */
  people = new PeopleModel();

  /** Installs the people, notes, upcoming events and brief routes, answered from `people`. */
  peopleRoutes(): this {
    installPeopleRoutes(this, () => this.people);
    return this;
  }

  route(methodAndPath: string, route: Route | Reply): this {
    this.routes.set(methodAndPath, typeof route === "function" ? route : () => route);
    return this;
  }

  /** Answers every request no route takes (the 404 otherwise). */
  routeOthers(route: Route | null): this {
    this.fallback = route;
    return this;
  }

  /** The next requests of `methodAndPath` get these busy answers, one each, before its route. */
  busy(methodAndPath: string, ...answers: BusyAnswer[]): this {
    this.busyAnswers.set(methodAndPath, [...(this.busyAnswers.get(methodAndPath) ?? []), ...answers]);
    return this;
  }

  unroute(methodAndPath: string): this {
    this.routes.delete(methodAndPath);
    return this;
  }

  /** The next answers of "/v1/usage" or "/v1/diag", one status each, before the default 200. */
  script(path: "/v1/usage" | "/v1/diag", ...statuses: number[]): this {
    this.scripted.set(path, [...(this.scripted.get(path) ?? []), ...statuses]);
    return this;
  }

  /** Every usage batch received so far, whatever its answer was. */
  usage(): UsageBatch[] {
    return this.requests
      .filter((r) => r.method === "POST" && r.path === "/v1/usage")
      .map((r) => {
        const body = JSON.parse(r.body) as { api_key: unknown; batch: UsageBatch["batch"] };
        const contentType = String(r.headers["content-type"] ?? "");
        const authorization = r.headers.authorization as string | undefined;
        return { contentType, authorization, api_key: body.api_key, batch: body.batch };
      });
  }

  /** Every event of every usage batch received so far. */
  events(): UsageBatch["batch"] {
    return this.usage().flatMap((b) => b.batch);
  }

  /** Every diagnostic record received so far. */
  diagnostics(): Record<string, unknown>[] {
    return this.requests
      .filter((r) => r.method === "POST" && r.path === "/v1/diag")
      .map((r) => JSON.parse(r.body) as Record<string, unknown>);
  }

  private async writePieces(res: import("node:http").ServerResponse, pieces: Piece[]): Promise<void> {
    res.flushHeaders();
    for (const piece of pieces) {
      res.write(piece.bytes);
      if (piece.drop) {
        res.socket?.destroy();
        return;
      }
      if (piece.pauseMs) await new Promise((resolve) => setTimeout(resolve, piece.pauseMs));
    }
    res.end();
  }

  /** Port 0 picks a free one. */
  async start(port = 0): Promise<string> {
    this.server = createServer((req, res) => {
      void this.handle(req).then((reply) => {
        if (reply.drop) {
          req.socket.destroy();
          return;
        }
        const origin = typeof req.headers.origin === "string" ? req.headers.origin : "*";
        res.writeHead(reply.status ?? 200, {
          "content-type": reply.text === undefined ? "application/json" : "text/html",
          "access-control-allow-origin": origin,
          "access-control-allow-headers": ALLOWED_HEADERS,
          "access-control-allow-methods": ALLOWED_METHODS,
          "access-control-expose-headers": "x-vesk-region",
          vary: "origin",
          ...(this.region ? { "x-vesk-region": this.region } : {}),
          ...reply.headers,
        });
        if (reply.pieces) {
          void this.writePieces(res, reply.pieces);
          return;
        }
        res.end(reply.bytes ?? reply.text ?? (reply.json === undefined ? "" : JSON.stringify(reply.json)));
      }, (error: unknown) => {
        // The page went away while its request was read (a page closed mid-upload): there is
        // nobody left to answer.
        if (req.socket.destroyed || res.headersSent) {
          req.socket.destroy();
          return;
        }
        // A fault of the fake's own reaches the test as a 500 in its words, not as silence.
        res.writeHead(500, { "content-type": "text/plain" });
        res.end(error instanceof Error ? error.message : String(error));
      });
    });
    this.live.attach(this.server);
    this.server.on("connection", (socket) => {
      this.sockets.add(socket);
      socket.on("close", () => this.sockets.delete(socket));
    });
    await new Promise<void>((resolve) => this.server!.listen(port, "127.0.0.1", resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this.url;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    this.live.reset();
    // A hung request ends with its socket, so the test's fetch rejects instead of waiting on.
    this.hung.clear();
    if (server) {
      const closed = new Promise<void>((resolve) => server.close(() => resolve()));
      for (const socket of this.sockets) socket.destroy();
      await closed;
    }
  }

  /** The first route with placeholders that takes the request; its placeholders go on the request. */
  private placeholderRoute(request: RecordedRequest): Route | undefined {
    for (const [pattern, route] of this.routes) {
      if (!pattern.includes(":")) continue;
      const params = matchRoute(pattern, request.method, request.path);
      if (params) {
        request.params = params;
        return route;
      }
    }
    return undefined;
  }

  /** Counts the call per fault pattern and applies the first fault due; a delay goes on to the route. */
  private async applyFault(request: RecordedRequest): Promise<Reply | null> {
    const counted = new Set<string>();
    for (const f of this.faults) {
      if (matchRoute(f.route, request.method, request.path) === null) continue;
      if (!counted.has(f.route)) {
        counted.add(f.route);
        this.calls_.set(f.route, (this.calls_.get(f.route) ?? 0) + 1);
      }
    }
    const due = this.faults.find((f) => {
      if (matchRoute(f.route, request.method, request.path) === null) return false;
      if (f.when === "always") return true;
      if (f.when === "once") return f.used === 0;
      return f.used === 0 && this.calls_.get(f.route) === f.when.nth;
    });
    if (!due) return null;
    due.used++;
    const fault = due.fault;
    if ("drop" in fault) return { drop: true };
    if ("hang" in fault) {
      const released = await new Promise<boolean>((resolve) => {
        const go = () => resolve(true);
        this.hung.add(go);
        this.server?.once("close", () => resolve(false));
      });
      return released ? null : { drop: true };
    }
    if ("delayMs" in fault) {
      await new Promise<void>((resolve) => this.setTimeout(resolve, fault.delayMs));
      return null;
    }
    if (fault.json !== undefined) return { status: fault.status, json: fault.json };
    return { status: fault.status, text: fault.text ?? "", headers: fault.text === undefined ? {} : { "content-type": "text/plain" } };
  }

  private async handle(req: IncomingMessage): Promise<Reply> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks);
    const body = raw.toString("utf8");
    const url = new URL(req.url ?? "/", "http://x");
    const path = url.pathname;
    if (req.method === "OPTIONS") {
      const header = (name: string) => (typeof req.headers[name] === "string" ? (req.headers[name] as string) : undefined);
      this.preflights.push({
        path,
        origin: header("origin"),
        method: header("access-control-request-method"),
        headers: header("access-control-request-headers"),
      });
      return { status: 204 };
    }
    const contentType = String(req.headers["content-type"] ?? "");
    const request: RecordedRequest = {
      method: req.method ?? "GET",
      path,
      query: url.search,
      headers: req.headers,
      body,
      raw,
      json: parseJson(body),
      params: {},
      queryPairs: [...url.searchParams.entries()],
      form: () => new Response(new Uint8Array(raw), { headers: { "content-type": contentType } }).formData(),
    };
    this.requests.push(request);
    const reply = await this.answer(request);
    request.status = reply.drop ? 0 : (reply.status ?? 200);
    return reply;
  }

  private async answer(request: RecordedRequest): Promise<Reply> {
    const path = request.path;
    const faulted = await this.applyFault(request);
    if (faulted) return faulted;
    const busy = this.busyAnswers.get(`${request.method} ${path}`)?.shift();
    if (busy) return { status: 503, json: { code: "busy", ...busy } };
    const routed = this.routes.get(`${request.method} ${path}`) ?? this.placeholderRoute(request);
    if (!routed && request.method === "POST" && (path === "/v1/usage" || path === "/v1/diag")) {
      const status = this.scripted.get(path)?.shift() ?? 200;
      return { status, json: status < 300 ? { ok: true } : { error: `scripted ${status}` } };
    }
    const route = routed ?? this.fallback ?? undefined;
    if (!route) {
      request.unrouted = true;
      return { status: 404, json: { error: `no route for ${request.method} ${path}` } };
    }
    try {
      const reply = await route(request);
      this.onAnswered?.(request, reply);
      return reply;
    } catch (error) {
      return { status: 500, json: { error: String(error) } };
    }
  }
}

function parseJson(text: string): unknown {
  if (text.trim() === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Matches "METHOD /a/:b/c" against a request: the placeholders percent-decoded, or null.
 * A segment that does not decode never matches a placeholder.
 */
export function matchRoute(pattern: string, method: string, path: string): Record<string, string> | null {
  const space = pattern.indexOf(" ");
  const wantMethod = pattern.slice(0, space);
  if (wantMethod !== "*" && wantMethod !== method) return null;
  const want = pattern.slice(space + 1).split("/");
  const got = path.split("/");
  if (want.length !== got.length) return null;
  const params: Record<string, string> = {};
  for (const [i, segment] of want.entries()) {
    const sent = got[i] ?? "";
    if (segment.startsWith(":")) {
      if (sent === "") return null;
      try {
        params[segment.slice(1)] = decodeURIComponent(sent);
      } catch {
        return null;
      }
    } else if (segment !== sent) {
      return null;
    }
  }
  return params;
}
