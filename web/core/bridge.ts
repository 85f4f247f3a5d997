// The command side of the shell bridge: invoke, registered callbacks, ordered channels and
// native resources. It reaches the host only through the injected transport (transport.ts).

import { hostTransport, readHostMessage, type HostMessage, type VeskTransport } from "./transport";

/** The property under which an object offers the form it is sent as. */
export const BRIDGE_FORM = "__veskBridgeForm__";

export interface HasBridgeForm {
  [BRIDGE_FORM](): unknown;
}

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type Callback = { fn: (payload: unknown) => void; once: boolean };

const pending = new Map<number, Pending>();
const callbacks = new Map<number, Callback>();
let nextInvokeId = 1;
let nextCallbackId = 1;
let attached: VeskTransport | null = null;

function connect(): VeskTransport | null {
  const transport = hostTransport();
  if (transport && transport !== attached) {
    transport.receive = take;
    attached = transport;
  }
  return transport;
}

function take(text: string): void {
  const message = readHostMessage(text);
  if (message) deliver(message);
}

function deliver(message: HostMessage): void {
  if (message.kind === "answer") {
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.ok) waiting.resolve(message.value ?? null);
    else waiting.reject(message.error);
    return;
  }
  const callback = callbacks.get(message.callback);
  if (!callback) return;
  if (callback.once) callbacks.delete(message.callback);
  try {
    callback.fn(message.payload);
  } catch (error) {
    // A failing handler must not stop the host's delivery of the next message.
    report(error);
  }
}

function report(error: unknown): void {
  const g = globalThis as { reportError?: (e: unknown) => void };
  if (typeof g.reportError === "function") g.reportError(error);
  else console.error(error);
}

function bridgeForm(_key: string, value: unknown): unknown {
  if (typeof value === "object" && value !== null) {
    const form = (value as Partial<HasBridgeForm>)[BRIDGE_FORM];
    if (typeof form === "function") return form.call(value);
  }
  return value;
}

/**
 * Hands a command to the back end. The promise resolves with the answer, or rejects with the
 * back end's failure value exactly as it came (nothing here retries or reports).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  // A name that is not a text would reach the host as a message it cannot route.
  if (typeof cmd !== "string") return Promise.reject("the command name is not a text");
  const transport = connect();
  if (!transport) return Promise.reject("no shell bridge: the page is not running inside Vesk");
  const id = nextInvokeId++;
  let text: string;
  try {
    text = JSON.stringify({ kind: "invoke", id, cmd, args }, bridgeForm);
  } catch (error) {
    return Promise.reject(`${cmd}: the arguments cannot be sent (${String(error)})`);
  }
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      transport.postMessage(text);
    } catch (error) {
      pending.delete(id);
      reject(`${cmd}: the shell bridge refused the message (${String(error)})`);
    }
  });
}

/** Registers a function the back end can call; answers its numeric id. */
export function registerCallback(fn: (payload: unknown) => void, once = false): number {
  connect();
  const id = nextCallbackId++;
  callbacks.set(id, { fn, once });
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

export type ChannelMessage = { index: number; message: unknown } | { index: number; end: true };

/**
 * A stream of messages from the back end. Messages may arrive in any order; the handler sees
 * each exactly once, in index order, and the callback is released right after the last one.
 */
export class Channel<T = unknown> implements HasBridgeForm {
  readonly id: number;
  #handler: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();
  #end: number | null = null;

  constructor(handler: (message: T) => void = () => {}) {
    this.#handler = handler;
    this.id = registerCallback((raw) => this.#take(raw as ChannelMessage));
  }

  get onmessage(): (message: T) => void {
    return this.#handler;
  }

  set onmessage(handler: (message: T) => void) {
    this.#handler = handler;
  }

  [BRIDGE_FORM](): string {
    return `__CHANNEL__:${this.id}`;
  }

  toJSON(): string {
    return this[BRIDGE_FORM]();
  }

  #take(raw: ChannelMessage): void {
    if (typeof raw !== "object" || raw === null || !Number.isInteger(raw.index)) return;
    if ("end" in raw && raw.end === true) {
      if (raw.index === this.#next) unregisterCallback(this.id);
      else this.#end = raw.index;
      return;
    }
    if (!("message" in raw)) return;
    if (raw.index !== this.#next) {
      if (raw.index > this.#next) this.#early.set(raw.index, raw.message as T);
      return;
    }
    this.#handler(raw.message as T);
    this.#next++;
    while (this.#early.has(this.#next)) {
      const message = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#handler(message);
      this.#next++;
    }
    if (this.#end === this.#next) unregisterCallback(this.id);
  }
}

/** A handle to an object that lives in the back end. */
export class Resource {
  readonly rid: number;

  constructor(rid: number) {
    this.rid = rid;
  }

  close(): Promise<unknown> {
    return invoke("plugin:resources|close", { rid: this.rid });
  }
}

/** Whether a callback id is still registered (for the harness and the tests). */
export function isCallbackRegistered(id: number): boolean {
  return callbacks.has(id);
}
