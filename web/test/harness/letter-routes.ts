// The summary's letters on the fake account server: the notes letter of a meeting (the offer, the
// privacy check with its flags and a token, a digest that changes when the letter does, the send
// with the server's refusals), the summary held back from the hook, and the hook's own settings
// (save, test, stop). A test shapes a meeting's letter or held summary through `LetterModel`.
import { createHash, randomBytes } from "node:crypto";
import { apiError, forbidden, notFound, type Account, type Recording } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

export interface LetterPartRecord {
  n: number;
  kind: "h" | "li" | "p";
  text: string;
}

export interface FlagRecord {
  n: number;
  reasons: string[];
}

/** A meeting's notes letter as the server writes it. */
export interface NotesLetterRecord {
  letter: { subject: string; body: { intro?: string; parts: LetterPartRecord[]; link?: unknown; install?: unknown; footer?: string } };
  invited: { name: string | null; email: string }[];
  flags?: FlagRecord[];
  /** Addresses the account may still send to today. */
  left?: number;
  notOffered?: boolean;
  mailboxOffer?: boolean;
  sent?: { at: string; count: number };
  shared?: Json;
}

/** A summary the server held back from the hook. */
export interface HeldSummaryRecord {
  hook: { label: string; since: string; keyed?: boolean };
  body: { parts: LetterPartRecord[] };
  flags: FlagRecord[];
}

/** The digest that names one version of a letter: it changes whenever the letter does. */
export function digestOf(letter: unknown): string {
  return createHash("sha256").update(JSON.stringify(letter)).digest("hex").slice(0, 16);
}

const ADDRESS = /^[^\s@<>",;()\\[\]]+@[^\s@<>",;()\\[\]]+\.[^\s@<>",;()\\[\]]+$/;

export class LetterModel {
  /** Each meeting's notes letter, by recording id. */
  readonly notes = new Map<string, NotesLetterRecord>();
  /** The token of each meeting's last check (notes letter or held summary), by recording id. */
  readonly checks = new Map<string, string>();
  /** Summaries held back from the hook, by recording id. */
  readonly held = new Map<string, HeldSummaryRecord>();
  /** The saved address and key of each account's hook, by account id: never shown to the page. */
  readonly hooks = new Map<string, { url: string; key: string | null }>();
  /** What each account's address answers a test (and a save's test) with: "ok" or a code. */
  readonly answers = new Map<string, string>();

  check(recordingId: string): string {
    const token = `chk_${randomBytes(6).toString("hex")}`;
    this.checks.set(recordingId, token);
    return token;
  }
}

/** Where a letter of the account goes out from: the fields every letter offer carries. */
export function sendingRoute(server: FakeAccountServer, account: Account): Json {
  const mailbox = server.model.mailboxes.get(account.id);
  const chosen = server.model.fieldsOf(account.id).sendFrom;
  return {
    from: { address: account.email },
    route: mailbox?.sends && chosen === "mine" ? "mine" : "vesk",
    ...(mailbox ? { mailbox } : {}),
    viaVesk: { address: "notes@vesk.test" },
  };
}

export function installLetterRoutes(server: FakeAccountServer, letters: () => LetterModel): void {
  const model = () => server.model;
  const body = (request: RecordedRequest): Json => (isObject(request.json) ? request.json : {});
  const mine = (write: boolean, route: (request: RecordedRequest, recording: Recording, account: Account) => Reply) =>
    server.authed((request, account) => {
      const recording = model().recordings.get(request.params.id ?? "");
      if (!recording) return notFound();
      if (recording.ownerId !== account.id) return write ? forbidden() : notFound();
      return route(request, recording, account);
    });

  const route = (account: Account): Json => sendingRoute(server, account);
  const offer = (record: NotesLetterRecord, account: Account): Json => ({
    letter: record.letter,
    digest: digestOf(record.letter),
    invited: record.invited,
    ...route(account),
    mailboxOffer: record.mailboxOffer === true,
    ...(record.sent ? { sent: record.sent } : {}),
    ...(record.shared ? { shared: record.shared } : {}),
    left: record.left ?? 50,
  });

  server.route("GET /v1/recordings/:id/notes-mail", mine(false, (request, recording, account) => {
    const record = letters().notes.get(recording.id);
    if (!record) return notFound("letter");
    if (record.notOffered) return { json: { notOffered: true } };
    const checking = new URLSearchParams(request.query).get("check") === "1";
    if (!checking) return { json: offer(record, account) };
    return { json: { ...offer(record, account), flags: record.flags ?? [], checked: letters().check(recording.id) } };
  }));

  server.route("POST /v1/recordings/:id/notes-mail", mine(true, (request, recording) => {
    const record = letters().notes.get(recording.id);
    if (!record || record.notOffered) return notFound("letter");
    const { to, letter, remove, checked, from } = body(request);
    if (!Array.isArray(to) || to.length === 0 || !to.every((a) => typeof a === "string" && a.length <= 254 && ADDRESS.test(a))) {
      return apiError(400, "notes_bad_address", "an address is not an email address");
    }
    const parts = record.letter.body.parts;
    if (!Array.isArray(remove) || !remove.every((n, i) => typeof n === "number" && parts.some((p) => p.n === n) && (i === 0 || n > (remove[i - 1] as number)))) {
      return apiError(400, "bad_request", "remove must be rising part numbers of the letter");
    }
    if (from !== "screen") return apiError(400, "bad_request", "from must be screen");
    if (letter !== digestOf(record.letter)) return apiError(409, "notes_changed", "the summary changed");
    if (checked === undefined || checked !== letters().checks.get(recording.id)) return apiError(409, "notes_unchecked", "the letter was not checked");
    const left = record.left ?? 50;
    if (left < to.length) return apiError(429, "notes_cap", "the sending limit is reached");
    const at = new Date().toISOString();
    const removed = (remove as number[]).map((n) => ({ reasons: record.flags?.find((f) => f.n === n)?.reasons ?? [] }));
    const text = parts.filter((p) => !(remove as number[]).includes(p.n)).map((p) => p.text).join("\n");
    const shared = { to, removed, at, subject: record.letter.subject, text };
    record.sent = { at, count: to.length };
    record.shared = shared;
    record.left = left - to.length;
    letters().checks.delete(recording.id);
    return { json: { at, sent: to.length, shared } };
  }));

  server.route("GET /v1/recordings/:id/summary-hook", mine(false, (_request, recording) => {
    const held = letters().held.get(recording.id);
    if (!held) return { json: { notOffered: true } };
    return { json: { hook: held.hook, body: held.body, flags: held.flags, checked: letters().check(recording.id) } };
  }));

  server.route("POST /v1/recordings/:id/summary-hook", mine(true, (request, recording) => {
    const held = letters().held.get(recording.id);
    if (!held) return notFound("held summary");
    const { remove, checked, to } = body(request);
    if (!Array.isArray(remove) || !remove.every((n) => typeof n === "number")) return apiError(400, "bad_request", "remove must be part numbers");
    if (to !== held.hook.since) return apiError(409, "hook_changed", "the hook changed");
    if (checked === undefined || checked !== letters().checks.get(recording.id)) return apiError(409, "notes_unchecked", "the summary was not checked");
    letters().held.delete(recording.id);
    letters().checks.delete(recording.id);
    recording.hookState = "sent";
    return { json: { ok: true } };
  }));

  // The hook's settings: the account record's `summaryHook` shows the destination, never the
  // address itself or the key.
  const setDestination = (account: Account, destination: Json | null) => {
    model().fieldsOf(account.id).summaryHook = { destination };
    return destination;
  };
  const destinationOf = (account: Account): Json | null => {
    const hook = model().fieldsOf(account.id).summaryHook;
    return isObject(hook) && isObject(hook.destination) ? hook.destination : null;
  };
  server.route("PUT /v1/me/summary-hook", server.authed((request, account) => {
    const given = body(request);
    const url = given.url;
    if (typeof url !== "string" || !url.startsWith("https://") || URL.canParse(url) === false) return apiError(400, "bad_url", "not a public https address");
    if ("key" in given && (typeof given.key !== "string" || given.key === "")) return apiError(400, "hook_bad_key", "the key is empty");
    const host = new URL(url).host;
    if (host === "hooks.slack.com" && "key" in given) return apiError(400, "hook_slack_key", "a Slack address takes no key");
    const answer = letters().answers.get(account.id) ?? "ok";
    if (answer !== "ok") return apiError(422, "hook_refused", "the address did not take the test", { why: answer });
    letters().hooks.set(account.id, { url, key: typeof given.key === "string" ? given.key : null });
    const destination = setDestination(account, { label: host, last: { code: "ok", at: new Date().toISOString() }, keyed: "key" in given });
    return { json: { destination } };
  }));
  server.route("POST /v1/me/summary-hook/test", server.authed((_request, account) => {
    const destination = destinationOf(account);
    if (!destination || !letters().hooks.has(account.id)) return apiError(404, "no_hook", "no hook is set");
    const code = letters().answers.get(account.id) ?? "ok";
    const next = setDestination(account, { ...destination, last: { code, at: new Date().toISOString() } });
    return { json: { ok: code === "ok", destination: next, code } };
  }));
  server.route("DELETE /v1/me/summary-hook", server.authed((_request, account) => {
    letters().hooks.delete(account.id);
    setDestination(account, null);
    return { json: { ok: true } };
  }));
}
