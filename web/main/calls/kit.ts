// What the line uses of the calling kit: the client class, its events, and the call objects its
// notifications carry. Nothing else of the kit is relied on.

export interface KitHeader {
  name: string;
  value: string;
}

export interface KitPeer {
  connectionState?: string;
  getStats?(): Promise<Iterable<unknown> | { forEach(fn: (value: unknown) => void): void }>;
}

export interface KitCall {
  id: string;
  state: string;
  direction?: string;
  options?: { customHeaders?: KitHeader[] };
  cause?: unknown;
  answer(): unknown;
  hangup(): unknown;
  muteAudio(): unknown;
  unmuteAudio(): unknown;
  dtmf(digit: string): unknown;
  peer?: { instance?: KitPeer };
}

export interface KitClient {
  remoteElement: unknown;
  on(event: string, handler: (payload: unknown) => void): unknown;
  connect(): unknown;
  disconnect(): unknown;
}

export type KitClientClass = new (options: { login_token: string }) => KitClient;

export interface CallingKit {
  TelnyxRTC: KitClientClass;
}

/** The call states in which the kit has ended a call. */
export const END_STATES: readonly string[] = ["hangup", "destroy", "purge"];

/** Kit error codes that mean the line is lost, by their names. */
export const LOST_LINE_CODES: Readonly<Record<number, string>> = {
  45001: "WEBSOCKET_CONNECTION_FAILED",
  45003: "RECONNECTION_EXHAUSTED",
  46001: "LOGIN_FAILED",
  46002: "INVALID_CREDENTIALS",
  46003: "AUTHENTICATION_REQUIRED",
};

/** Kit error codes that mark when the kit's socket dropped. */
export const SOCKET_DROP_CODES: readonly number[] = [45002, 48001];

/** The value of an invitation header, its name compared without regard to case. */
export function headerOf(call: KitCall, name: string): string | null {
  const wanted = name.toLowerCase();
  const headers = call.options?.customHeaders;
  if (!Array.isArray(headers)) return null;
  for (const header of headers) {
    if (header && typeof header.name === "string" && header.name.toLowerCase() === wanted) {
      return typeof header.value === "string" && header.value !== "" ? header.value : null;
    }
  }
  return null;
}

/** A call is alive unless it ended or its peer connection failed or closed. */
export function isAlive(call: KitCall): boolean {
  if (END_STATES.includes(String(call.state))) return false;
  const state = call.peer?.instance?.connectionState;
  return state !== "failed" && state !== "closed";
}
