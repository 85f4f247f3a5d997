// The one object through which a page reaches its host. The desktop shell injects it as
// `window.__VESK_IPC__` before any page script runs; the page test harness injects its own.
// Everything the pages say to the back end, and everything the back end says to them,
// travels through it as text, one JSON object per message.
//
// Page -> host, through `postMessage(text)`:
//
//   {"kind":"invoke","id":<n>,"cmd":<text>,"args":<object>}
//
//     `id` is a positive integer, unique for the life of the page (1, 2, 3, ...); `cmd` is the
//     command name as the page wrote it ("start_capture", "plugin:event|listen", ...); `args` is
//     always a JSON object (camelCase keys). Objects with a bridge form have already been replaced
//     by that form: a channel arrives as the text "__CHANNEL__:<callback id>".
//
// Host -> page, by calling `receive(text)`:
//
//   {"kind":"answer","id":<n>,"ok":true,"value":<any JSON>}
//   {"kind":"answer","id":<n>,"ok":false,"error":<any JSON>}
//
//     Exactly one answer per invoke, in any order. `ok` true resolves the page's promise with
//     `value` (absent `value` reads as null); `ok` false rejects it with `error` unchanged (a text
//     for the application's commands).
//
//   {"kind":"callback","callback":<callback id>,"payload":<any JSON>}
//
//     Calls the page function registered under that id. Event deliveries use the id the page
//     passed as `handler` to "plugin:event|listen", with the payload
//     {"event":<name>,"id":<listener id>,"payload":<event payload>}; channel messages use the
//     channel's callback id with {"index":<n>,"message":<any JSON>}, and finally
//     {"index":<count of messages>,"end":true}. A callback id the page no longer knows is ignored.
//
// The host knows which window every message came from; no message names its own window.
// Nothing else is ever sent: any other text, or an object of another kind, is dropped by the page.

export interface VeskTransport {
  /** Hands one message (a JSON text) to the host. */
  postMessage(text: string): void;
  /** Set by the page; the host calls it with each message for the page. */
  receive?: ((text: string) => void) | null;
}

declare global {
  interface Window {
    __VESK_IPC__?: VeskTransport;
  }
}

export type InvokeMessage = { kind: "invoke"; id: number; cmd: string; args: Record<string, unknown> };
export type AnswerMessage =
  | { kind: "answer"; id: number; ok: true; value?: unknown }
  | { kind: "answer"; id: number; ok: false; error: unknown };
export type CallbackMessage = { kind: "callback"; callback: number; payload: unknown };
export type HostMessage = AnswerMessage | CallbackMessage;

/** Reads one host message; anything that is not one of the two kinds gives null. */
export function readHostMessage(text: string): HostMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const m = value as Record<string, unknown>;
  if (m.kind === "answer" && Number.isInteger(m.id) && typeof m.ok === "boolean") {
    return m as HostMessage;
  }
  if (m.kind === "callback" && Number.isInteger(m.callback)) {
    return m as HostMessage;
  }
  return null;
}

/** The injected transport, or null when the page runs without a host. */
export function hostTransport(): VeskTransport | null {
  return typeof window === "undefined" ? null : (window.__VESK_IPC__ ?? null);
}
