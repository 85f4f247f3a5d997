// A fake of the realtime speech service the page speaks for spoken questions: a WebSocket server
// on 127.0.0.1 (the `ws` package). A client must offer "soniox-api-key" and a key the test made
// known; the handshake selects "soniox-api-key" only (a browser drops a handshake whose offered
// protocols get no selection) and never echoes the key. The first text frame must be the
// configuration; binary frames are counted; on "finalize" the scripted tokens go out and then
// "<fin>". A test can keep it silent, answer with an error, or close with a code.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";

export const SONIOX_PROTOCOL = "soniox-api-key";

export interface SonioxToken {
  text: string;
  is_final?: boolean;
  language?: string;
}

export interface SonioxConnection {
  key: string;
  protocol: string;
  /** The configuration frame, parsed; null when the first frame was not one. */
  config: Record<string, unknown> | null;
  /** Every frame in order: "text:<…>" or "binary:<bytes>:<first sample>". */
  frames: string[];
  binaryBytes: number;
  finalized: boolean;
  /** The empty text frame the client sends after "<fin>". */
  saidGoodbye: boolean;
  closeCode: number | null;
  socket: WebSocket;
  /** Why the fake thinks the client broke the protocol, if it did. */
  faults: string[];
}

export type SonioxBehaviour =
  | { kind: "answer" }
  | { kind: "silent" }
  | { kind: "error"; error_code: number | string; error_message: string }
  | { kind: "close"; code: number };

export class FakeSoniox {
  readonly keys = new Set<string>();
  readonly connections: SonioxConnection[] = [];
  /** Tokens sent after "finalize", before "<fin>". */
  tokens: SonioxToken[] = [];
  /** Tokens sent as soon as the first audio arrives (words as they come). */
  liveTokens: SonioxToken[] = [];
  /** What happens on finalize (or, for error and close, on the first audio). */
  behaviour: SonioxBehaviour = { kind: "answer" };
  url = "";
  private http: Server | null = null;
  private readonly wss = new WebSocketServer({
    noServer: true,
    perMessageDeflate: false,
    handleProtocols: (offered) => (offered.has(SONIOX_PROTOCOL) ? SONIOX_PROTOCOL : false),
  });

  async start(): Promise<string> {
    this.http = createServer((_req, res) => res.writeHead(426).end());
    this.http.on("upgrade", (request, socket, head) => {
      const offered = String(request.headers["sec-websocket-protocol"] ?? "")
        .split(",")
        .map((p) => p.trim())
        .filter((p) => p !== "");
      const key = offered.find((p) => p !== SONIOX_PROTOCOL) ?? "";
      if (!offered.includes(SONIOX_PROTOCOL) || offered.length !== 2 || !this.keys.has(key)) {
        socket.end("HTTP/1.1 401 Unauthorized\r\ncontent-length: 0\r\n\r\n");
        return;
      }
      this.wss.handleUpgrade(request, socket, head, (ws) => this.accept(ws, key));
    });
    await new Promise<void>((resolve) => this.http!.listen(0, "127.0.0.1", resolve));
    this.url = `ws://127.0.0.1:${(this.http.address() as AddressInfo).port}/transcribe-websocket`;
    return this.url;
  }

  latest(): SonioxConnection | undefined {
    return this.connections.at(-1);
  }

  async stop(): Promise<void> {
    for (const c of this.connections) c.socket.terminate();
    await new Promise<void>((resolve) => (this.http ? this.http.close(() => resolve()) : resolve()));
    this.wss.close();
  }

  private accept(ws: WebSocket, key: string): void {
    const c: SonioxConnection = {
      key,
      protocol: ws.protocol,
      config: null,
      frames: [],
      binaryBytes: 0,
      finalized: false,
      saidGoodbye: false,
      closeCode: null,
      socket: ws,
      faults: [],
    };
    this.connections.push(c);
    ws.on("close", (code) => (c.closeCode = code));
    ws.on("message", (data, isBinary) => {
      if (isBinary) {
        const bytes = Array.isArray(data) ? data.reduce((n, b) => n + b.length, 0) : (data as Buffer).byteLength;
        if (c.config === null) c.faults.push("audio before the configuration");
        if (c.finalized) c.faults.push("audio after finalize");
        const buffer = Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data as Buffer);
        c.frames.push(`binary:${bytes}:${buffer.length >= 2 ? buffer.readInt16LE(0) : ""}`);
        const first = c.binaryBytes === 0;
        c.binaryBytes += bytes;
        if (first) this.firstAudio(c);
        return;
      }
      const text = data.toString();
      c.frames.push(`text:${text}`);
      if (c.frames.length === 1) {
        c.config = this.readConfig(text, c);
        return;
      }
      if (text === "") {
        c.saidGoodbye = true;
        return;
      }
      let message: { type?: unknown } = {};
      try {
        message = JSON.parse(text) as { type?: unknown };
      } catch {
        c.faults.push(`a text frame that is not JSON: ${text.slice(0, 40)}`);
      }
      if (message.type === "finalize") {
        c.finalized = true;
        if (this.behaviour.kind === "answer") {
          ws.send(JSON.stringify({ tokens: [...this.tokens, { text: "<fin>", is_final: true }] }));
        }
      }
    });
  }

  private firstAudio(c: SonioxConnection): void {
    const b = this.behaviour;
    if (b.kind === "error") c.socket.send(JSON.stringify({ error_code: b.error_code, error_message: b.error_message }));
    else if (b.kind === "close") c.socket.close(b.code);
    else if (this.liveTokens.length > 0) c.socket.send(JSON.stringify({ tokens: this.liveTokens }));
  }

  private readConfig(text: string, c: SonioxConnection): Record<string, unknown> | null {
    let config: unknown;
    try {
      config = JSON.parse(text);
    } catch {
      c.faults.push("the first frame is not JSON");
      return null;
    }
    if (typeof config !== "object" || config === null) return null;
    const k = config as Record<string, unknown>;
    if (k.audio_format !== "pcm_s16le" || k.sample_rate !== 16000 || k.num_channels !== 1) c.faults.push("not 16 kHz 16-bit mono");
    if (typeof k.model !== "string") c.faults.push("no model");
    return k;
  }
}
