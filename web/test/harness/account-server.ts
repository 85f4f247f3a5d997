// A fake account server on 127.0.0.1: records every request and answers from routes the test
// sets ("GET /v1/me" -> handler). Unrouted requests get 404 with a JSON error body.
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

export type Reply = { status?: number; json?: unknown; headers?: Record<string, string> };
export type Route = (request: RecordedRequest) => Reply | Promise<Reply>;

export class FakeAccountServer {
  readonly requests: RecordedRequest[] = [];
  private readonly routes = new Map<string, Route>();
  private server: Server | null = null;
  url = "";

  route(methodAndPath: string, route: Route | Reply): this {
    this.routes.set(methodAndPath, typeof route === "function" ? route : () => route);
    return this;
  }

  async start(): Promise<string> {
    this.server = createServer((req, res) => {
      void this.handle(req).then((reply) => {
        res.writeHead(reply.status ?? 200, {
          "content-type": "application/json",
          // The pages are served from another loopback port.
          "access-control-allow-origin": "*",
          "access-control-allow-headers": "*",
          "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE",
          ...reply.headers,
        });
        res.end(reply.json === undefined ? "" : JSON.stringify(reply.json));
      });
    });
    await new Promise<void>((resolve) => this.server!.listen(0, "127.0.0.1", resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
    return this.url;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    if (server) await new Promise<void>((resolve) => server.close(() => resolve()));
  }

  private async handle(req: IncomingMessage): Promise<Reply> {
    let body = "";
    for await (const chunk of req) body += String(chunk);
    if (req.method === "OPTIONS") return { status: 204 };
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const request: RecordedRequest = { method: req.method ?? "GET", path, headers: req.headers, body };
    this.requests.push(request);
    const route = this.routes.get(`${request.method} ${path}`);
    if (!route) return { status: 404, json: { error: `no route for ${request.method} ${path}` } };
    try {
      return await route(request);
    } catch (error) {
      return { status: 500, json: { error: String(error) } };
    }
  }
}
