// The live-change channel: one WebSocket per page to the account server, which announces that
// something of the signed-in account changed. Screens that show server data subscribe and
// refresh on a change instead of polling fast; the channel's state decides how often they poll
// when nothing arrives, and its hello gives the page a server-corrected clock.
//
// The socket carries the access token as its second subprotocol, because that is where the
// server reads it (a page cannot set headers on a WebSocket). Nothing here writes the address's
// handshake or the token anywhere: no console line, no usage event.
import { track as pageTrack, type Properties } from "./analytics";

export const TICK_MS = 25_000;
/** More than this between two ticks means the computer slept or the page was frozen. */
export const MISSED_TICK_MS = 50_000;
export const PONG_WAIT_MS = 5_000;
export const ARRIVAL_WINDOW_MS = 600_000;
export const PROTOCOL = "vesk-live";

/** The page's own close reasons, with the codes reported for them. */
export const SILENT = { code: 4000, why: "silent" } as const;
export const SEND = { code: 4001, why: "send" } as const;
export const ACCOUNT = { code: 4002, why: "account" } as const;

/** What a subscriber hears: a changed kind, or one of the channel words. */
export type LiveSubscriber = (kind: string, at: number) => void;

/** The part of the browser's WebSocket the channel uses. */
export interface LiveSocket {
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(text: string): void;
  close(): void;
}

export type SocketMaker = (address: string, protocols: string[]) => LiveSocket;

/** Where the channel connects: the platform's surface name and the account server's base address. */
export interface LivePlace {
  surface: string;
  apiBase: string;
}

/** An item of a list whose arrivals are measured. */
export interface ArrivingItem {
  id: string | number;
  createdAt?: unknown;
  surface?: unknown;
}

export interface LiveSurroundings {
  /** Opens a socket; null when the page has no WebSocket support. */
  socket: SocketMaker | null;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  now(): number;
  random(): number;
  /** The current session's access token, "" when signed out. */
  token(): string;
  place(): LivePlace;
  track(event: string, properties: Properties): void;
  window: EventTarget | null;
  document: (EventTarget & { hidden?: boolean; visibilityState?: string }) | null;
}

export function isChange(kind: string): boolean {
  return kind !== "connected" && kind !== "dropped";
}

/** The wait before reconnect attempt `attempt` (0 for the first), with `random` in [0, 1). */
export function reconnectDelay(attempt: number, random: number): number {
  return Math.min(30_000, 1000 * 2 ** Math.min(attempt, 5)) * (0.75 + random / 2);
}

/** The socket's address: the base address with "http" turned into "ws" (so "https" into "wss"). */
export function liveAddress(place: LivePlace): string {
  const base = place.apiBase.replace(/\/+$/, "");
  if (!/^https?:\/\//i.test(base)) throw new Error("the account server's address is not an http one");
  return `ws${base.slice(4)}/v1/live?surface=${encodeURIComponent(place.surface)}`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function createdMs(value: unknown): number {
  if (finite(value)) return value;
  if (typeof value === "string" && value !== "") return Date.parse(value);
  return NaN;
}

function pageSurroundings(): LiveSurroundings {
  const hasPage = typeof window !== "undefined";
  return {
    // The browser's socket assigns handlers that take its own event types, a wider shape than ours.
    socket:
      typeof WebSocket === "function"
        ? (address, protocols) => new WebSocket(address, protocols) as unknown as LiveSocket
        : null,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    setInterval: (run, ms) => setInterval(run, ms),
    now: () => Date.now(),
    random: () => Math.random(),
    token: () => "",
    place: () => ({ surface: "", apiBase: "" }),
    track: pageTrack,
    window: hasPage ? window : null,
    document: typeof document !== "undefined" ? document : null,
  };
}

export class LiveChannel {
  private readonly env: LiveSurroundings;
  private socket: LiveSocket | null = null;
  private connected = false;
  private waitingForPong = false;
  private tokenInUse = "";
  private attempt = 0;
  private reconnectTimer: unknown = null;
  private connectStartedAt = 0;
  private connectedAt = 0;
  private downSince = 0;
  private lastTickAt = 0;
  private clockOffset: number | null = null;
  private started = false;
  private readonly subscribers = new Set<{ callback: LiveSubscriber }>();
  private readonly seen = new Map<string, Set<string | number>>();

  constructor(surroundings: Partial<LiveSurroundings> = {}) {
    this.env = { ...pageSurroundings(), ...surroundings };
  }

  /** Hands in the token getter (the session's current token, "" when signed out). */
  setToken(token: () => string): void {
    this.env.token = token;
  }

  /** Hands in where the channel connects; read at every connect. */
  setPlace(place: () => LivePlace): void {
    this.env.place = place;
  }

  subscribe(callback: LiveSubscriber): () => void {
    const entry = { callback };
    this.subscribers.add(entry);
    if (!this.started) {
      this.started = true;
      this.start();
    }
    return () => {
      this.subscribers.delete(entry);
    };
  }

  refreshInterval(busy: boolean): number {
    if (this.connected) return 120_000;
    return busy ? 5_000 : 30_000;
  }

  serverNow(): { ms: number; corrected: boolean } {
    return { ms: this.env.now() + (this.clockOffset ?? 0), corrected: this.clockOffset !== null };
  }

  /** Measures how long new meetings took to reach a list: the first call per key only remembers. */
  noteArrivals(key: string, items: readonly ArrivingItem[], via: string): void {
    const before = this.seen.get(key);
    const ids = new Set(items.map((item) => item.id));
    this.seen.set(key, ids);
    if (!before) return;
    for (const item of items) {
      if (before.has(item.id)) continue;
      const created = createdMs(item.createdAt);
      if (Number.isNaN(created)) continue;
      const now = this.serverNow();
      const age = now.ms - created;
      if (!(age < ARRIVAL_WINDOW_MS)) continue;
      this.env.track("meeting_appeared", {
        since_created_ms: Math.max(0, Math.round(age)),
        via,
        line_up: this.connected,
        clock_corrected: now.corrected,
        from_surface: typeof item.surface === "string" ? item.surface : null,
      });
    }
  }

  private start(): void {
    if (!this.env.socket) return;
    const check = () => {
      const page = this.env.document;
      if (page && (page.hidden === true || page.visibilityState === "hidden")) return;
      this.checkNow();
    };
    this.env.window?.addEventListener("online", check);
    this.env.window?.addEventListener("focus", check);
    this.env.document?.addEventListener("visibilitychange", check);
    this.env.setInterval(() => this.tick(), TICK_MS);
    this.lastTickAt = this.env.now();
    this.connect();
  }

  private connect(): void {
    this.cancelReconnect();
    this.letGo();
    this.tokenInUse = this.env.token();
    if (!this.tokenInUse) return;
    let socket: LiveSocket;
    try {
      const make = this.env.socket;
      if (!make) return;
      socket = make(liveAddress(this.env.place()), [PROTOCOL, this.tokenInUse]);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    this.connectStartedAt = this.env.now();
    socket.onmessage = (event) => {
      if (socket === this.socket) this.receive(event.data);
    };
    socket.onclose = (event) => {
      if (socket === this.socket) this.drop(event.code, "closed");
    };
    // Errors are always followed by a close, which is where the channel acts.
    socket.onerror = () => {};
  }

  /** The current socket loses its handlers and is closed (without a code). */
  private letGo(): void {
    const socket = this.socket;
    if (!socket) return;
    this.socket = null;
    socket.onmessage = null;
    socket.onclose = null;
    try {
      socket.close();
    } catch {
      // A socket that cannot even close is gone already.
    }
  }

  private receive(data: unknown): void {
    if (typeof data !== "string") return;
    if (data === "pong") {
      this.waitingForPong = false;
      return;
    }
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (!isRecord(message)) return;
    if (message.t === "hello" && finite(message.at)) this.hello(message.at);
    else if (message.t === "changed" && typeof message.kind === "string") {
      this.tell(message.kind, finite(message.at) ? message.at : this.env.now());
    }
  }

  private hello(at: number): void {
    const t = this.env.now();
    // The server's time is taken to belong to the middle of the connect round trip.
    this.clockOffset = at - (t - Math.round((t - this.connectStartedAt) / 2));
    this.env.track("live_connected", {
      ms: t - this.connectStartedAt,
      tries: this.attempt,
      down_sec: this.downSince === 0 ? null : Math.floor((t - this.downSince) / 1000),
    });
    this.connected = true;
    this.waitingForPong = false;
    this.connectedAt = t;
    this.attempt = 0;
    this.tell("connected", at);
    this.downSince = 0;
  }

  private drop(code: number, why: string): void {
    const now = this.env.now();
    this.letGo();
    const was = this.connected;
    if (was) {
      this.env.track("live_dropped", { held_sec: Math.floor((now - this.connectedAt) / 1000), code, why });
      this.downSince = now;
    } else if (this.downSince === 0) {
      this.downSince = now;
    }
    this.connected = false;
    if (was) this.tell("dropped", now);
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    if (this.reconnectTimer !== null) return;
    const delay = reconnectDelay(this.attempt, this.env.random());
    this.attempt += 1;
    this.reconnectTimer = this.env.setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private cancelReconnect(): void {
    if (this.reconnectTimer === null) return;
    this.env.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  /** Sends "ping"; false when sending threw and the channel dropped. */
  private ping(): boolean {
    this.waitingForPong = true;
    try {
      this.socket!.send("ping");
      return true;
    } catch {
      this.drop(SEND.code, SEND.why);
      return false;
    }
  }

  private tick(): void {
    const now = this.env.now();
    if (now - this.lastTickAt > MISSED_TICK_MS) {
      this.lastTickAt = now;
      this.checkNow();
      return;
    }
    this.lastTickAt = now;
    if (this.env.token() !== this.tokenInUse) {
      this.accountChanged(ACCOUNT.why);
      return;
    }
    if (!this.socket) {
      if (this.reconnectTimer === null) this.connect();
      return;
    }
    // An open socket still waiting for its hello is left alone.
    if (!this.connected) return;
    if (this.waitingForPong) this.drop(SILENT.code, SILENT.why);
    else this.ping();
  }

  private checkNow(): void {
    if (this.env.token() !== this.tokenInUse) {
      this.accountChanged(ACCOUNT.why);
      return;
    }
    if (!this.socket || !this.connected) {
      this.attempt = 0;
      this.connect();
      return;
    }
    const socket = this.socket;
    if (!this.ping()) return;
    this.env.setTimeout(() => {
      if (this.socket === socket && this.connected && this.waitingForPong) this.drop(SILENT.code, SILENT.why);
    }, PONG_WAIT_MS);
  }

  private accountChanged(why: string): void {
    if (this.socket) this.drop(ACCOUNT.code, why);
    this.attempt = 0;
    this.connect();
  }

  private tell(kind: string, at: number): void {
    for (const entry of [...this.subscribers]) {
      try {
        entry.callback(kind, at);
      } catch {
        // A subscriber's failure is its own; the others still hear.
      }
    }
  }
}

/** The page's one channel. The start hands in the token getter and the place. */
export const live = new LiveChannel();

export const subscribeLive = (callback: LiveSubscriber): (() => void) => live.subscribe(callback);
export const refreshInterval = (busy: boolean): number => live.refreshInterval(busy);
export const serverNow = (): { ms: number; corrected: boolean } => live.serverNow();
export const noteArrivals = (key: string, items: readonly ArrivingItem[], via: string): void =>
  live.noteArrivals(key, items, via);
