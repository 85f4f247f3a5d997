// The fake account server's live-change socket, "/v1/live" on the same port: a real WebSocket
// server (the `ws` package). A client must offer exactly two subprotocols, "vesk-live" and a
// token the test made known; an unknown token is refused with 401 before the upgrade. The
// answer selects "vesk-live" only (a browser aborts a handshake whose offered protocols get no
// selection) and never echoes the token. Tests script the rest: the hello (sent at once, or held
// back and sent with a chosen time), "changed" frames, answered or swallowed pings, and closes.
import type { IncomingMessage, Server } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";

export const LIVE_PROTOCOL = "vesk-live";

/** One accepted socket as the fake sees it. */
export interface LiveConnection {
  token: string;
  surface: string | null;
  /** The subprotocol the handshake selected. */
  protocol: string;
  /** Every text frame the client sent. */
  received: string[];
  /** The close code the fake saw, once closed. */
  closeCode: number | null;
  socket: WebSocket;
}

export type LiveRefusal = { status: number; why: string };

export class FakeLive {
  /** Tokens the fake accepts. */
  readonly tokens = new Set<string>();
  /** Accepts a token beside `tokens` (the stand-in: every session token it issued). */
  accepts: ((token: string) => boolean) | null = null;
  readonly connections: LiveConnection[] = [];
  readonly refusals: LiveRefusal[] = [];
  /** Hold the hello back until `hello` is called. */
  holdHello = false;
  /** Answer "ping" with "pong"; false swallows pings. */
  answerPings = true;
  private readonly server = new WebSocketServer({
    noServer: true,
    perMessageDeflate: false,
    handleProtocols: (offered) => (offered.has(LIVE_PROTOCOL) ? LIVE_PROTOCOL : false),
  });

  attach(http: Server): void {
    http.on("upgrade", (request: IncomingMessage, socket: Duplex, head: Buffer) => this.upgrade(request, socket, head));
  }

  /** The newest accepted socket. */
  latest(): LiveConnection | undefined {
    return this.connections.at(-1);
  }

  /** Open sockets, oldest first. */
  open(): LiveConnection[] {
    return this.connections.filter((c) => c.closeCode === null);
  }

  hello(connection: LiveConnection | undefined = this.latest(), at: number = Date.now()): void {
    connection?.socket.send(JSON.stringify({ t: "hello", at }));
  }

  /** Sends "changed" to every open socket; `at` left out when not given. */
  changed(kind: string, at?: number): void {
    const frame = JSON.stringify(at === undefined ? { t: "changed", kind } : { t: "changed", kind, at });
    for (const connection of this.open()) connection.socket.send(frame);
  }

  /** Sends a raw frame (text or binary) to every open socket. */
  sendRaw(data: string | Buffer): void {
    for (const connection of this.open()) connection.socket.send(data, { binary: typeof data !== "string" });
  }

  /** Closes the newest open socket with a code. */
  close(code: number, reason = ""): void {
    this.open().at(-1)?.socket.close(code, reason);
  }

  /** Ends every socket and forgets the scripted state, so the next test starts clean. */
  reset(): void {
    for (const connection of this.connections) connection.socket.terminate();
    this.connections.length = 0;
    this.refusals.length = 0;
    this.tokens.clear();
    this.holdHello = false;
    this.answerPings = true;
  }

  private refuse(socket: Duplex, status: number, text: string, why: string): void {
    this.refusals.push({ status, why });
    socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  }

  private upgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(request.url ?? "/", "http://x");
    if (url.pathname !== "/v1/live") return this.refuse(socket, 404, "Not Found", "path");
    const offered = String(request.headers["sec-websocket-protocol"] ?? "")
      .split(",")
      .map((p) => p.trim())
      .filter((p) => p !== "");
    const tokens = offered.filter((p) => p !== LIVE_PROTOCOL);
    if (offered.length !== 2 || tokens.length !== 1) return this.refuse(socket, 400, "Bad Request", "protocols");
    const token = tokens[0]!;
    if (!this.tokens.has(token) && !this.accepts?.(token)) return this.refuse(socket, 401, "Unauthorized", "token");
    this.server.handleUpgrade(request, socket, head, (ws) => {
      const connection: LiveConnection = {
        token,
        surface: url.searchParams.get("surface"),
        protocol: ws.protocol,
        received: [],
        closeCode: null,
        socket: ws,
      };
      this.connections.push(connection);
      ws.on("message", (data, binary) => {
        if (binary) return;
        const text = String(data);
        connection.received.push(text);
        if (text === "ping" && this.answerPings) ws.send("pong");
      });
      ws.on("close", (code) => {
        connection.closeCode = code;
      });
      ws.on("error", () => {});
      if (!this.holdHello) this.hello(connection);
    });
  }
}
