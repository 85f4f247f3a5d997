// The Ask requests' common ground: reading the server's streamed answer (one JSON object a
// line), the words a failed question shows, and the context every question carries.

import { t, type StringKey } from "../../core/index";
import { screenName } from "../analytics";
import { ApiError, markTransportFailure } from "../api-error";

export const STOPPED_EARLY = "the answer stopped before it was finished";

/** A progress event of a streamed answer. */
export type AskProgress = { type: "step"; step?: unknown; title?: unknown } | { type: "text"; text?: unknown };

export type ErrorMaker = (message: string, status: number, detail: { code: unknown; error: unknown }) => Error;

const defaultErrorMaker: ErrorMaker = (message, status, detail) => new ApiError(message, status, detail);

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Reads the answer of an ask request. A body that is not "ndjson" is one JSON answer; else each
 * line is an event: steps and text go to `onProgress`, an error line fails, and the "done" line
 * (without its `type`) is the result.
 */
export async function readAnswerStream(
  response: Response,
  onProgress: (event: AskProgress) => void,
  makeError: ErrorMaker = defaultErrorMaker,
  onReadFailure: (error: unknown) => void = markTransportFailure,
): Promise<Json> {
  const type = response.headers.get("content-type") ?? "";
  if (!type.includes("ndjson") || !response.body) {
    const text = await response.text();
    return JSON.parse(text) as Json;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let result: Json | null = null;
  let rest = "";
  const handle = (line: string) => {
    if (line.trim() === "") return;
    const event = JSON.parse(line) as unknown;
    if (!isObject(event)) return;
    if (event.type === "step" || event.type === "text") onProgress(event as AskProgress);
    else if (event.type === "error") {
      const message = typeof event.error === "string" && event.error !== "" ? event.error : "failed";
      const status = typeof event.status === "number" && Number.isFinite(event.status) ? event.status : 502;
      throw makeError(message, status, { code: event.code, error: event.error });
    } else if (event.type === "done") {
      const { type: _type, ...done } = event;
      result = done;
    }
  };
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await reader.read();
    } catch (error) {
      onReadFailure(error);
      throw error;
    }
    if (chunk.done) break;
    rest += decoder.decode(chunk.value, { stream: true });
    let end: number;
    try {
      while ((end = rest.indexOf("\n")) >= 0) {
        const line = rest.slice(0, end);
        rest = rest.slice(end + 1);
        handle(line);
      }
    } catch (error) {
      // An error line ends the answer; the rest of the body is not wanted.
      reader.cancel().catch(() => {});
      throw error;
    }
  }
  rest += decoder.decode();
  for (const line of rest.split("\n")) handle(line);
  if (result === null) throw new Error(STOPPED_EARLY);
  return result;
}

// ---- failure words ----

const ERROR_WORDS: Readonly<Record<string, StringKey>> = {
  ask_failed: "chatErrFailed",
  ask_unavailable: "chatErrUnavailable",
  ask_company_locked: "chatErrLocked",
  ask_meeting_gone: "chatErrGone",
  ask_busy: "chatErrBusy",
  ask_conflict: "chatErrConflict",
  ask_nothing_waiting: "chatErrNothing",
};

/** The `code` in the detail of a server refusal, or null. */
export function askErrorCode(failure: unknown): string | null {
  if (!(failure instanceof ApiError)) return null;
  const detail = failure.detail;
  if (!isObject(detail)) return null;
  return typeof detail.code === "string" && detail.code !== "" ? detail.code : null;
}

/** What the conversation says about a failed question. */
export function askErrorWords(failure: unknown): string {
  const code = askErrorCode(failure);
  if (code !== null && Object.hasOwn(ERROR_WORDS, code)) return t(ERROR_WORDS[code]!);
  return failure instanceof ApiError ? t("chatErrFailed") : t("chatErrNetwork");
}

// ---- the request context ----

let askScreen: string | null = null;

/** The screen name the ask screen's host registers, sent with questions asked from it. */
export function askScreenName(name: string | null): void {
  askScreen = name;
}

/** {surface, build, screen} for a question; the ask screen answers with its registered name. */
export function askRequestContext(place: { surface: string; build: string }, current: string = screenName()): {
  surface: string;
  build: string;
  screen: string;
} {
  const screen = current === "" || current === "ask" ? (askScreen ?? "ask") : current;
  return { surface: place.surface, build: place.build, screen };
}
