// Placed calls and phone settings on the fake account server: each placed call walks a scripted
// sequence of statuses, one step per read (or when the test moves it on), and the phone settings
// answer and take changes as the service does.
import type { FakeAccountServer, RecordedRequest, Reply } from "./account-server";

type Json = Record<string, unknown>;

export interface ScriptedCall {
  call: Json;
  /** The statuses still to come, in order. */
  next: string[];
}

export class CallsModel {
  readonly calls = new Map<string, ScriptedCall>();
  /** The recent calls GET /v1/calls lists. */
  recent: Json[] = [];
  phone: Json = { callsVia: "phone", announce: true, number: "+15125550100", own: null, mobile: "+15125550199", shows: "vesk", promptDismissed: false };
  /** The statuses a new call walks after its first. */
  script: string[] = ["ringing_them", "connected", "ended"];
  /** The first status and the ring a new call answers with. */
  first = "ringing_you";
  ring: "app" | "phone" | null = null;
  /** The code POST /v1/me/phone/proof/code accepts. */
  code = "123456";
  /** Whether each read moves a call on by one step; otherwise only `advance` does. */
  stepOnRead = true;
  private seq = 0;

  install(server: FakeAccountServer): this {
    server.route("GET /v1/calls", () => ({ json: { calls: this.recent } }));
    server.route("POST /v1/calls", (request) => this.place(request));
    server.route("GET /v1/calls/:id", (request) => {
      const found = this.calls.get(request.params.id ?? "");
      if (!found) return { status: 404, json: { error: "no such call" } };
      if (this.stepOnRead) this.step(found);
      return { json: { call: found.call } };
    });
    server.route("DELETE /v1/calls/:id", (request) => {
      const found = this.calls.get(request.params.id ?? "");
      if (!found) return { status: 404, json: { error: "no such call" } };
      found.call = { ...found.call, status: "cancelled" };
      found.next = [];
      return { json: { call: found.call } };
    });
    server.route("GET /v1/me/phone", () => ({ json: this.phone }));
    server.route("PUT /v1/me/phone", (request) => {
      const body = (request.json ?? {}) as Json;
      for (const field of ["callsVia", "announce", "shows"]) if (field in body) this.phone[field] = body[field];
      if (body.dismissPrompt === true) this.phone.promptDismissed = true;
      return { json: this.phone };
    });
    server.route("POST /v1/me/phone/proof", (request) => ({ json: { proofPending: ((request.json ?? {}) as Json).number } }));
    server.route("POST /v1/me/phone/proof/code", (request) => {
      if (((request.json ?? {}) as Json).code !== this.code) return { status: 400, json: { error: "wrong code" } };
      this.phone.own = this.phone.mobile;
      return { json: this.phone };
    });
    return this;
  }

  /** Moves the call on by one scripted status. */
  advance(id: string): void {
    const found = this.calls.get(id);
    if (found) this.step(found);
  }

  private step(found: ScriptedCall): void {
    const status = found.next.shift();
    if (status === undefined) return;
    found.call = { ...found.call, status, ...(status === "connected" ? { connectedAt: new Date().toISOString() } : {}) };
  }

  private place(request: RecordedRequest): Reply {
    const body = (request.json ?? {}) as Json;
    const id = `call-${++this.seq}`;
    const call: Json = {
      id,
      status: this.first,
      to: body.to,
      name: body.name,
      from: this.phone.shows === "own" && this.phone.own ? this.phone.own : this.phone.number,
      shows: this.phone.shows,
      ring: this.ring ?? body.ring ?? "phone",
      createdAt: new Date().toISOString(),
    };
    this.calls.set(id, { call, next: [...this.script] });
    return { json: { call } };
  }
}
