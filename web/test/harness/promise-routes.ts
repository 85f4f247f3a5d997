// A meeting's promises on the fake account server: the offer with its cards (the three kinds), the
// hide, the letter's send with the server's refusals, and the to-do. A test shapes a meeting's
// promises through `PromiseModel`; `refuse` makes the next send or task answer with a code.
import { apiError, forbidden, notFound, type Account, type Recording, type StoredAttachment } from "./account-model";
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";
import { digestOf, sendingRoute } from "./letter-routes";

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

export interface PromiseRecord {
  id: string;
  kind: "write" | "attach" | "work";
  what: string;
  items?: string[];
  to: { name: string; email: string };
  byWhen?: string;
  byDate?: string;
  letter?: { subject: string; text: string };
  attachWhat?: string;
  sent?: { at: string; count: number };
  task?: { at: string; dest: "todo" | "reminders" };
}

/** A meeting's promises as the server picked them. */
export interface MeetingPromises {
  cards: PromiseRecord[];
  notOffered?: string;
  looking?: boolean;
  lang?: string;
  maxAttachBytes?: number;
  left?: number;
  mailboxOffer?: boolean;
}

export class PromiseModel {
  readonly meetings = new Map<string, MeetingPromises>();
  /** The code the next send of a promise (by promise id) answers with. */
  readonly refuseSend = new Map<string, { status: number; code: string }>();
  /** The code the next to-do of a promise (by promise id) answers with. */
  readonly refuseTask = new Map<string, { status: number; code: string }>();
}

const ADDRESS = /^[^\s@<>",;()\\[\]]+@[^\s@<>",;()\\[\]]+\.[^\s@<>",;()\\[\]]+$/;

export function installPromiseRoutes(server: FakeAccountServer, promises: () => PromiseModel): void {
  const body = (request: RecordedRequest): Json => (isObject(request.json) ? request.json : {});
  const mine = (write: boolean, route: (request: RecordedRequest, recording: Recording, account: Account, held: MeetingPromises) => Reply) =>
    server.authed((request, account) => {
      const recording = server.model.recordings.get(request.params.id ?? "");
      if (!recording) return notFound();
      if (recording.ownerId !== account.id) return write ? forbidden() : notFound();
      const held = promises().meetings.get(recording.id);
      if (!held) return notFound("promises");
      return route(request, recording, account, held);
    });
  const filesOf = (recording: Recording): StoredAttachment[] => (Array.isArray(recording.attachments) ? (recording.attachments as StoredAttachment[]) : []);
  const card = (record: PromiseRecord): Json => ({ items: [], ...record, ...(record.letter ? { digest: digestOf(record.letter) } : {}) });
  const refused = (table: Map<string, { status: number; code: string }>, id: string): Reply | null => {
    const refusal = table.get(id);
    if (!refusal) return null;
    table.delete(id);
    return apiError(refusal.status, refusal.code, "refused");
  };
  const found = (held: MeetingPromises, request: RecordedRequest) => held.cards.find((c) => c.id === request.params.promise);

  server.route("GET /v1/recordings/:id/promises", mine(false, (_request, recording, account, held) => {
    if (held.notOffered) return { json: { notOffered: held.notOffered, cards: [] } };
    return {
      json: {
        cards: held.cards.map(card),
        files: filesOf(recording).map((f) => ({ id: f.id, name: f.name, bytes: f.bytes })),
        maxAttachBytes: held.maxAttachBytes ?? 3_500_000,
        lang: held.lang ?? "en",
        left: held.left ?? 50,
        todoDest: "todo",
        mailboxOffer: held.mailboxOffer === true,
        ...(held.looking ? { looking: true } : {}),
        ...sendingRoute(server, account),
      },
    };
  }));

  server.route("DELETE /v1/recordings/:id/promises/:promise", mine(true, (request, _recording, _account, held) => {
    if (!found(held, request)) return apiError(404, "promise_gone", "no such promise");
    held.cards = held.cards.filter((c) => c.id !== request.params.promise);
    return { status: 204 };
  }));

  server.route("POST /v1/recordings/:id/promises/:promise", mine(true, (request, recording, _account, held) => {
    const record = found(held, request);
    if (!record || !record.letter) return apiError(404, "promise_gone", "no such promise");
    const early = refused(promises().refuseSend, record.id);
    if (early) return early;
    if (record.sent) return apiError(409, "promise_sent", "the letter went already");
    const { to, files, letter } = body(request);
    if (letter !== digestOf(record.letter)) return apiError(409, "promise_changed", "the letter changed");
    if (!Array.isArray(to) || to.length === 0 || !to.every((a) => typeof a === "string" && a.length <= 254 && ADDRESS.test(a))) {
      return apiError(400, "promise_bad_address", "an address is not an email address");
    }
    const held_files = filesOf(recording);
    if (!Array.isArray(files) || !files.every((f) => typeof f === "string" && held_files.some((h) => h.id === f))) return apiError(400, "bad_request", "files must be the meeting's");
    const bytes = held_files.filter((f) => (files as string[]).includes(f.id)).reduce((sum, f) => sum + f.bytes, 0);
    if (bytes > (held.maxAttachBytes ?? 3_500_000)) return apiError(413, "promise_too_big", "the files are too big");
    const left = held.left ?? 50;
    if (left < to.length) return apiError(429, "promise_cap", "the sending limit is reached");
    const at = new Date().toISOString();
    record.sent = { at, count: to.length };
    held.left = left - to.length;
    return { json: { at, sent: to.length } };
  }));

  server.route("POST /v1/recordings/:id/promises/:promise/task", mine(true, (request, _recording, account, held) => {
    const record = found(held, request);
    if (!record) return apiError(404, "promise_gone", "no such promise");
    const early = refused(promises().refuseTask, record.id);
    if (early) return early;
    if (record.task) return apiError(409, "task_filed", "the promise is filed already");
    const mailbox = server.model.mailboxes.get(account.id);
    if (!mailbox?.files || mailbox.reconnect) return apiError(409, "mailbox_reconnect", "the mailbox may not write to-dos");
    const at = new Date().toISOString();
    record.task = { at, dest: "todo" };
    return { json: { at } };
  }));
}
