// The stand-in's answers for the screens the page tests script one by one: the meeting search,
// Ask's streamed answer with the conversations it keeps, the dictation device report, and the
// doors (a calendar, a mailbox, another way to sign in) completed on pages of the stand-in's
// own. Every answer has the shape the account server gives; the words are canned.
import { randomBytes } from "node:crypto";
import { apiError, notFound, type Account, type Recording } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const bodyOf = (request: RecordedRequest): Json => (isObject(request.json) ? request.json : {});

/** A hit in a server snippet runs from U+0002 to U+0003. */
export const HIT_START = "\u0002";
export const HIT_END = "\u0003";

/** The words of a query: lower case, cut at every run of non-word characters, at most 12. */
export function queryWords(q: string): string[] {
  return q
    .toLowerCase()
    .split(/[^\p{L}\p{N}_]+/u)
    .filter((w) => w !== "")
    .slice(0, 12);
}

/** The plain text of a meeting's transcript: the text form, or the words of an older object form. */
export function transcriptText(recording: Recording): string {
  const t = recording.transcript;
  if (typeof t === "string") return t;
  if (isObject(t) && Array.isArray(t.segments)) {
    return t.segments
      .filter(isObject)
      .map((s) => `${typeof s.speaker === "string" ? `${s.speaker}: ` : ""}${typeof s.text === "string" ? s.text : ""}`)
      .join("\n");
  }
  return "";
}

const SNIPPET_AROUND = 60;

/**
 * The snippet of `text` around its first hit, every word that starts with a query word marked;
 * null when no word of the text starts with one.
 */
export function snippet(text: string, words: string[]): string | null {
  const lower = text.toLowerCase();
  const ranges: [number, number][] = [];
  const wordAt = /[\p{L}\p{N}_]+/gu;
  for (let m = wordAt.exec(lower); m !== null; m = wordAt.exec(lower)) {
    if (words.some((w) => m![0].startsWith(w))) ranges.push([m.index, m.index + m[0].length]);
  }
  if (ranges.length === 0) return null;
  const from = Math.max(0, ranges[0]![0] - SNIPPET_AROUND);
  const to = Math.min(text.length, ranges[0]![1] + SNIPPET_AROUND);
  let out = from > 0 ? "…" : "";
  let at = from;
  for (const [start, end] of ranges) {
    if (start < from || end > to) continue;
    out += text.slice(at, start) + HIT_START + text.slice(start, end) + HIT_END;
    at = end;
  }
  return out + text.slice(at, to) + (to < text.length ? "…" : "");
}

/** GET /v1/search: the meetings holding every word, else (`broadened`) those holding any. */
export function installSearch(server: FakeAccountServer): void {
  server.route("GET /v1/search", server.authed((request, account) => {
    const asked = new Map(request.queryPairs);
    const words = queryWords(asked.get("q") ?? "");
    const limit = Math.max(1, Math.min(50, Number(asked.get("limit") ?? 12) || 12));
    if (words.length === 0) return { json: { results: [], broadened: false } };
    const fields = (r: Recording): [string, string][] => [
      ["title", typeof r.title === "string" ? r.title : ""],
      ["notes", typeof r.notes === "string" ? r.notes : ""],
      ["summary", typeof r.summary === "string" ? r.summary : ""],
      ["transcript", transcriptText(r)],
    ];
    const found = [...server.model.recordings.values()]
      .filter((r) => r.ownerId === account.id)
      .sort((a, b) => b.startedAt.localeCompare(a.startedAt))
      .map((r) => {
        const all = fields(r).map(([, text]) => text.toLowerCase()).join("\n");
        const held = words.filter((w) => new RegExp(`(^|[^\\p{L}\\p{N}_])${w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`, "u").test(all));
        const hits = fields(r).flatMap(([field, text]) => {
          const marked = snippet(text, held);
          return marked === null ? [] : [{ field, text: marked }];
        });
        return { r, every: held.length === words.length, any: held.length > 0, hits };
      });
    const every = found.filter((f) => f.every);
    const broadened = every.length === 0 && found.some((f) => f.any);
    const results = (broadened ? found.filter((f) => f.any) : every).slice(0, limit).map(({ r, hits }) => ({
      id: r.id,
      title: r.title,
      startedAt: r.startedAt,
      durationSec: r.durationSec,
      hits,
    }));
    return { json: { results, broadened } };
  }));
}

/** One turn of a conversation as GET /v1/ask/:id gives it. */
interface Turn {
  at: string;
  question: string;
  answer: string;
  sources: { id: string; title: string | null; startedAt: string }[];
  follow: string[];
  looking: string | null;
}

/** Ask's answer: what the stand-in can say without reading, naming the meeting it looks at. */
export function cannedAnswer(meeting: Recording | undefined): string {
  return meeting
    ? `The local stand-in does not read meetings; it would answer from "${meeting.title ?? "Untitled"}".`
    : "The local stand-in does not read meetings; a real account server answers from them.";
}

/**
 * POST /v1/ask (the streamed answer: a step, the text, the done line with the turn) and
 * GET /v1/ask/:id, over the conversations of the model's history (`askRoutes` lists them).
 */
export function installAskStream(server: FakeAccountServer): void {
  const turns = new Map<string, Turn[]>();
  const line = (value: unknown) => `${JSON.stringify(value)}\n`;
  server.route("POST /v1/ask", server.authed((request, account) => {
    const body = bodyOf(request);
    const question = typeof body.question === "string" ? body.question.trim() : "";
    if (question === "") return apiError(400, "bad_question", "the question is missing", { field: "question" });
    const id = typeof body.conversationId === "string" && /^[A-Za-z0-9_-]{1,64}$/.test(body.conversationId) ? body.conversationId : `ask_${randomBytes(6).toString("hex")}`;
    const existing = server.model.conversations.get(id);
    if (existing && existing.ownerId !== account.id) return notFound("conversation");
    const lookingId = typeof body.looking === "string" ? body.looking : null;
    const looked = lookingId === null ? undefined : server.model.recordings.get(lookingId);
    if (lookingId !== null && (!looked || looked.ownerId !== account.id)) return apiError(404, "ask_meeting_gone", "that meeting is gone");
    const meeting = looked ?? [...server.model.recordings.values()].filter((r) => r.ownerId === account.id).sort((a, b) => b.startedAt.localeCompare(a.startedAt))[0];
    const answer = cannedAnswer(meeting);
    const turn: Turn = {
      at: new Date().toISOString(),
      question,
      answer,
      sources: meeting ? [{ id: meeting.id, title: meeting.title, startedAt: meeting.startedAt }] : [],
      follow: [],
      looking: lookingId,
    };
    const title = existing?.title ?? question.slice(0, 60);
    turns.set(id, [...(turns.get(id) ?? []), turn]);
    server.model.conversations.set(id, {
      id,
      ownerId: account.id,
      title,
      updatedAt: turn.at,
      preview: answer.slice(0, 120),
      looking: looked ? { id: looked.id, title: looked.title } : null,
      questions: (existing?.questions ?? 0) + 1,
    });
    return {
      headers: { "content-type": "application/x-ndjson" },
      pieces: [
        { bytes: line({ type: "step", step: "search" }), pauseMs: 200 },
        { bytes: line({ type: "text", text: answer }), pauseMs: 100 },
        { bytes: line({ type: "done", conversationId: id, title, turn }) },
      ],
    };
  }));
  server.route("GET /v1/ask/:id", server.authed((request, account) => {
    const c = server.model.conversations.get(request.params.id ?? "");
    if (!c || c.ownerId !== account.id) return notFound("conversation");
    return { json: { id: c.id, title: c.title, turns: turns.get(c.id) ?? [] } };
  }));
}

/** GET and PUT /v1/me/dictation/device: the report is kept; nothing is wanted from elsewhere. */
export function installDictationDevice(server: FakeAccountServer): void {
  const reports = new Map<string, Json>();
  server.route("GET /v1/me/dictation/device", server.authed((_r, account) => ({ json: reports.has(account.id) ? { report: reports.get(account.id) } : {} })));
  server.route("PUT /v1/me/dictation/device", server.authed((request, account) => {
    if (!isObject(request.json)) return apiError(400, "bad_request", "the report must be a JSON object");
    reports.set(account.id, request.json);
    return { json: { ok: true } };
  }));
}

/** The three doors: where the browser goes, and what the stand-in's page sends back. */
const DOORS = {
  calendar: { path: "/v1/calendars/connect", heading: "Connect a calendar", claim: "calendar_claim" },
  mailbox: { path: "/v1/mailbox/connect", heading: "Let Vesk send from your mailbox", claim: "mailbox_claim" },
  link: { path: "/v1/identities", heading: "Add a way to sign in", claim: "link_claim" },
} as const;
type DoorName = keyof typeof DOORS;

const isCallback = (uri: string) => /^http:\/\/127\.0\.0\.1:[0-9]{1,5}\/callback$/.test(uri);
const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/**
 * The doors' server side: POST of the door's path answers the address of the stand-in's own door
 * page; that page's Connect makes a claim code in the model and sends the browser back to the
 * program's callback with it, and its Cancel sends back error=access_denied.
 */
export function installDoors(server: FakeAccountServer): void {
  const pending = new Map<string, { door: DoorName; accountId: string; provider: string; account: string; redirectUri: string; state: string | null }>();
  for (const [door, spec] of Object.entries(DOORS) as [DoorName, (typeof DOORS)[DoorName]][]) {
    server.route(`POST ${spec.path}`, server.authed((request, account: Account) => {
      const body = bodyOf(request);
      const provider = typeof body.provider === "string" ? body.provider : "";
      const redirectUri = typeof body.redirect_uri === "string" ? body.redirect_uri : "";
      if (provider === "") return apiError(400, "bad_request", "the provider is missing", { field: "provider" });
      if (body.client_id !== "vesk-desktop") return apiError(400, "bad_request", "unknown client", { field: "client_id" });
      if (!isCallback(redirectUri)) return apiError(400, "bad_request", "the way back is not the program's", { field: "redirect_uri" });
      const ticket = randomBytes(16).toString("base64url");
      const hint = typeof body.hint === "string" && body.hint !== "" ? body.hint : account.email;
      pending.set(ticket, { door, accountId: account.id, provider, account: hint, redirectUri, state: typeof body.state === "string" ? body.state : null });
      return { json: { url: `${server.url}/door/${ticket}` } };
    }));
  }
  server.route("GET /door/:ticket", (request) => {
    const p = pending.get(request.params.ticket ?? "");
    if (!p) return { status: 404, text: "<!doctype html><title>Gone</title><p>This door has been used or was never opened.</p>", headers: { "content-type": "text/html; charset=utf-8" } };
    const ticket = escapeHtml(request.params.ticket ?? "");
    return {
      text: `<!doctype html><meta charset="utf-8"><title>Local stand-in: ${DOORS[p.door].heading}</title>
<h1>${DOORS[p.door].heading}</h1><p>This is the local stand-in: it connects nothing outside, it only tells the program it did (${escapeHtml(p.provider)}, ${escapeHtml(p.account)}).</p>
<form method="post" action="/door/${ticket}"><button name="answer" value="yes">Connect</button> <button name="answer" value="no">Cancel</button></form>`,
      headers: { "content-type": "text/html; charset=utf-8" },
    };
  });
  server.route("POST /door/:ticket", (request) => {
    const ticket = request.params.ticket ?? "";
    const p = pending.get(ticket);
    if (!p) return notFound("door");
    pending.delete(ticket);
    const back = new URL(p.redirectUri);
    if (p.state !== null) back.searchParams.set("state", p.state);
    if (new URLSearchParams(request.body).get("answer") !== "yes") {
      back.searchParams.set("error", "access_denied");
    } else {
      const code = randomBytes(12).toString("base64url");
      if (p.door === "calendar") server.model.calendarClaims.set(code, { provider: p.provider, account: p.account });
      else if (p.door === "mailbox") server.model.mailboxClaims.set(code, { account: p.account, sends: true, files: true, reconnect: false });
      else server.model.claims.set(code, p.provider);
      back.searchParams.set(DOORS[p.door].claim, code);
    }
    return { status: 302, text: "", headers: { location: back.toString() } } satisfies Reply;
  });
}

/**
 * The answers the screens ask for on the way: the builds every store still takes (none is too
 * old), and a meeting's label proposal (the stand-in proposes none).
 */
export function installQuietAnswers(server: FakeAccountServer): void {
  server.route("GET /v1/min-build", { json: {} });
  server.route("GET /v1/recordings/:id/label-proposal", server.authed((request, account) => {
    const recording = server.model.recordings.get(request.params.id ?? "");
    return recording && recording.ownerId === account.id ? { json: { proposal: null } } : notFound();
  }));
}
