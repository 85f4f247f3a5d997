// The live-change channel over real sockets: the `ws` client stands in for the browser's class
// and talks to the fake account server's "/v1/live" on 127.0.0.1. The channel's own timers and
// clock are a fake clock; the sockets keep real time. Math.random is stubbed where a delay counts.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { WebSocket } from "ws";
import type { Properties } from "../main/analytics";
import { LiveChannel, isChange, liveAddress, type LiveSocket, type SocketMaker } from "../main/live";
import { FakeAccountServer } from "./harness/account-server";
import type { LiveConnection } from "./harness/live-server";
import { until } from "./fixtures/analytics";
import { FakeTimers } from "./fixtures/timers";

const TOKEN_A = "vesk_tok_live_A_0123456789abcdef";
const TOKEN_B = "vesk_tok_live_B_0123456789abcdef";

const server = new FakeAccountServer();

beforeAll(async () => {
  await server.start();
});

afterAll(async () => {
  await server.stop();
});

interface Made {
  socket: WebSocket;
  /** Every text frame the socket received, whoever handled it. */
  frames: unknown[];
}

interface Rig {
  channel: LiveChannel;
  clock: FakeTimers;
  events: [string, Properties][];
  heard: [string, number][];
  made: Made[];
  window: EventTarget;
  document: EventTarget & { hidden: boolean };
  setToken(token: string): void;
  listening: boolean;
  /** Subscribes a recorder into `heard`. */
  listen(): () => void;
}

const rigs: Rig[] = [];
let consoleSpies: MockInstance[] = [];

function rig(options: { socket?: SocketMaker | null; token?: string; surface?: string } = {}): Rig {
  const clock = new FakeTimers();
  const events: [string, Properties][] = [];
  const heard: [string, number][] = [];
  const made: Made[] = [];
  let token = options.token ?? TOKEN_A;
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { hidden: false });
  const real: SocketMaker = (address, protocols) => {
    const socket = new WebSocket(address, protocols);
    const entry: Made = { socket, frames: [] };
    socket.addEventListener("message", (event) => entry.frames.push(event.data));
    made.push(entry);
    return socket as unknown as LiveSocket;
  };
  const channel = new LiveChannel({
    socket: options.socket === undefined ? real : options.socket,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    now: clock.now,
    token: () => token,
    place: () => ({ surface: options.surface ?? "windows", apiBase: server.url + "/" }),
    track: (event, properties) => events.push([event, properties]),
    window: win,
    document: doc,
  });
  const r: Rig = {
    channel,
    clock,
    events,
    heard,
    made,
    window: win,
    document: doc,
    setToken: (next) => {
      token = next;
    },
    listening: false,
    listen: () => {
      r.listening = true;
      return channel.subscribe((kind, at) => heard.push([kind, at]));
    },
  };
  rigs.push(r);
  return r;
}

const named = (r: Rig, event: string) => r.events.filter(([e]) => e === event).map(([, p]) => p);

/** Subscribes and waits until the fake accepted the socket and the channel heard its hello. */
async function connected(r: Rig): Promise<LiveConnection> {
  const before = server.live.connections.length;
  const hellos = r.heard.filter(([k]) => k === "connected").length;
  if (!r.listening) r.listen();
  await until(() => r.heard.filter(([k]) => k === "connected").length > hellos, "the hello");
  expect(server.live.connections.length).toBe(before + 1);
  return server.live.latest()!;
}

/** Waits until the fake holds one more accepted socket than `before`. */
async function accepted(before: number): Promise<LiveConnection> {
  await until(() => server.live.connections.length > before, "an accepted socket");
  return server.live.latest()!;
}

beforeEach(() => {
  server.live.tokens.add(TOKEN_A).add(TOKEN_B);
  consoleSpies = (["log", "info", "warn", "error", "debug"] as const).map((m) => vi.spyOn(console, m));
});

afterEach(() => {
  // Nothing of the channel writes to the console, and no event carries a token.
  for (const spy of consoleSpies) expect(spy).not.toHaveBeenCalled();
  for (const r of rigs) {
    expect(JSON.stringify(r.events)).not.toContain(TOKEN_A);
    expect(JSON.stringify(r.events)).not.toContain(TOKEN_B);
  }
  rigs.length = 0;
  server.live.reset();
  vi.restoreAllMocks();
});

describe("connecting and the hello", () => {
  it("offers vesk-live and the token, and takes the server's time from the middle of the round trip", async () => {
    server.live.holdHello = true;
    const r = rig({ surface: "windows app/ü" });
    r.listen();
    const connection = await accepted(0);
    expect(connection.token).toBe(TOKEN_A);
    expect(connection.protocol).toBe("vesk-live");
    expect(connection.surface).toBe("windows app/ü");
    await until(() => r.made[0]!.socket.readyState === WebSocket.OPEN, "the client's open");
    expect(r.made[0]!.socket.protocol).toBe("vesk-live");
    expect(r.channel.serverNow()).toEqual({ ms: r.clock.now(), corrected: false });

    r.clock.advance(200);
    const at = r.clock.now() + 10_000;
    server.live.hello(connection, at);
    await until(() => r.heard.length > 0, "the hello");
    expect(r.heard).toEqual([["connected", at]]);
    expect(r.channel.serverNow()).toEqual({ ms: r.clock.now() + 10_100, corrected: true });
    expect(named(r, "live_connected")).toEqual([{ ms: 200, tries: 0, down_sec: null }]);
  });

  it("after a server close: dropped, a reconnect, and the next hello counts the tries and the time down", async () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    const r = rig();
    const first = await connected(r);
    r.clock.advance(7_300);
    server.live.holdHello = true;
    server.live.close(1011, "restart");
    await until(() => r.heard.length === 2, "the drop");
    expect(r.heard[1]).toEqual(["dropped", r.clock.now()]);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 7, code: 1011, why: "closed" }]);
    expect(r.clock.pendingTimeouts()).toEqual([1_000]);

    r.clock.advance(1_000);
    const second = await accepted(1);
    expect(second).not.toBe(first);
    r.clock.advance(2_000);
    server.live.hello(second);
    await until(() => r.heard.length === 3, "the second hello");
    expect(named(r, "live_connected")[1]).toEqual({ ms: 2_000, tries: 1, down_sec: 3 });
  });

  it("a check-now while the socket waits for its hello closes it and opens another", async () => {
    server.live.holdHello = true;
    const r = rig();
    r.listen();
    const first = await accepted(0);
    r.window.dispatchEvent(new Event("focus"));
    const second = await accepted(1);
    // Closed by the page (1005, or 1006 when the client had not seen its open yet).
    await until(() => first.closeCode !== null, "the old socket's close");
    server.live.hello(second, 42);
    await until(() => r.heard.length > 0, "the hello");
    expect(r.heard).toEqual([["connected", 42]]);
  });

  it("an unknown token is refused before the upgrade; the channel waits to reconnect", async () => {
    vi.spyOn(Math, "random").mockReturnValue(0);
    const r = rig({ token: "vesk_tok_nobody_knows_this_one" });
    r.listen();
    await until(() => r.clock.pendingTimeouts().length === 1, "the reconnect");
    expect(server.live.refusals).toEqual([{ status: 401, why: "token" }]);
    expect(server.live.connections).toEqual([]);
    expect(r.clock.pendingTimeouts()).toEqual([750]);
    expect(r.heard).toEqual([]);
    expect(named(r, "live_dropped")).toEqual([]);
  });

  it("without WebSocket support nothing starts", () => {
    const r = rig({ socket: null });
    r.listen();
    r.window.dispatchEvent(new Event("online"));
    r.clock.advance(60_000);
    expect(r.clock.count()).toBe(0);
    expect(r.events).toEqual([]);
  });

  it.each([
    ["https://api.vesk.app", "windows", "wss://api.vesk.app/v1/live?surface=windows"],
    ["https://api.vesk.app//", "macos", "wss://api.vesk.app/v1/live?surface=macos"],
    ["http://127.0.0.1:8080/", "a b&c", "ws://127.0.0.1:8080/v1/live?surface=a%20b%26c"],
  ])("the address of %s for %s", (apiBase, surface, address) => {
    expect(liveAddress({ apiBase, surface })).toBe(address);
  });

  it.each(["", "ftp://api.vesk.app", "api.vesk.app"])("no address from %j", (apiBase) => {
    expect(() => liveAddress({ apiBase, surface: "windows" })).toThrow("not an http one");
  });
});

describe("pings and drops", () => {
  it("a swallowed pong drops with 4000 silent at the next tick; the next socket opens after 0.75–1.25 s", async () => {
    const r = rig();
    const first = await connected(r);
    server.live.answerPings = false;
    r.clock.advance(25_000);
    await until(() => first.received.length === 1, "the ping");
    expect(first.received).toEqual(["ping"]);

    vi.spyOn(Math, "random").mockReturnValue(0.999);
    r.clock.advance(25_000);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 50, code: 4000, why: "silent" }]);
    expect(r.heard.at(-1)).toEqual(["dropped", r.clock.now()]);
    await until(() => first.closeCode !== null, "the close");
    // The page closes its socket without a code; the code is only reported.
    expect(first.closeCode).toBe(1005);
    expect(r.clock.pendingTimeouts()).toEqual([1_249.5]);
    r.clock.advance(1_249);
    expect(r.made).toHaveLength(1);
    r.clock.advance(1);
    expect(r.made).toHaveLength(2);
    await connected(r);
  });

  it("an answered ping keeps the socket", async () => {
    const r = rig();
    const connection = await connected(r);
    for (let i = 1; i <= 3; i++) {
      r.clock.advance(25_000);
      await until(() => r.made[0]!.frames.filter((f) => f === "pong").length === i, "the pong");
    }
    expect(connection.received).toEqual(["ping", "ping", "ping"]);
    expect(named(r, "live_dropped")).toEqual([]);
    expect(connection.closeCode).toBeNull();
  });

  it("a send that throws drops with 4001 send", async () => {
    const r = rig({
      socket: (address, protocols) => {
        const socket = new WebSocket(address, protocols);
        socket.send = () => {
          throw new Error("the socket is gone");
        };
        return socket as unknown as LiveSocket;
      },
    });
    const connection = await connected(r);
    r.clock.advance(25_000);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 25, code: 4001, why: "send" }]);
    expect(r.heard.map(([k]) => k)).toEqual(["connected", "dropped"]);
    await until(() => connection.closeCode !== null, "the close");
  });

  it("two ticks 60 s apart: check-now pings at once and drops 5 s later without a pong", async () => {
    const r = rig();
    const connection = await connected(r);
    server.live.answerPings = false;
    r.clock.sleep(60_000);
    r.clock.advance(0);
    await until(() => connection.received.length === 1, "the ping");
    r.clock.advance(4_999);
    expect(named(r, "live_dropped")).toEqual([]);
    r.clock.advance(1);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 65, code: 4000, why: "silent" }]);
  });

  it("two ticks 60 s apart: a pong inside the 5 s keeps the socket", async () => {
    const r = rig();
    const connection = await connected(r);
    r.clock.sleep(60_000);
    r.clock.advance(0);
    await until(() => r.made[0]!.frames.includes("pong"), "the pong");
    r.clock.advance(5_000);
    expect(named(r, "live_dropped")).toEqual([]);
    expect(connection.received).toEqual(["ping"]);
    expect(connection.closeCode).toBeNull();
  });

  it("focus, coming online and a shown page ping at once; a hidden page does not", async () => {
    const r = rig();
    const connection = await connected(r);
    r.document.hidden = true;
    r.window.dispatchEvent(new Event("focus"));
    r.document.dispatchEvent(new Event("visibilitychange"));
    r.document.hidden = false;
    r.window.dispatchEvent(new Event("focus"));
    r.window.dispatchEvent(new Event("online"));
    r.document.dispatchEvent(new Event("visibilitychange"));
    await until(() => connection.received.length === 3, "three pings");
    expect(connection.received).toEqual(["ping", "ping", "ping"]);
  });
});

describe("reconnect delays", () => {
  const throwing: SocketMaker = () => {
    throw new SyntaxError("cannot make a socket");
  };

  it.each([
    [0, [750, 1_500, 3_000, 6_000, 12_000, 22_500, 22_500, 22_500]],
    [0.999, [1_249.5, 2_499, 4_998, 9_996, 19_992, 37_485, 37_485, 37_485]],
  ])("with random fixed at %s", (random, delays) => {
    vi.spyOn(Math, "random").mockReturnValue(random);
    let tries = 0;
    const r = rig({
      socket: (address, protocols) => {
        tries += 1;
        return throwing(address, protocols);
      },
    });
    r.listen();
    const seen: number[] = [];
    for (let i = 0; i < delays.length; i++) {
      expect(r.clock.pendingTimeouts()).toHaveLength(1);
      const delay = r.clock.pendingTimeouts()[0]!;
      seen.push(delay);
      r.clock.advance(delay);
    }
    expect(seen).toEqual(delays);
    // The seventh attempt's wait stays within 22.5–37.5 s.
    expect(seen[6]).toBeGreaterThanOrEqual(22_500);
    expect(seen[6]).toBeLessThanOrEqual(37_500);
    expect(tries).toBe(delays.length + 1);
  });

  it("no second timer while one is pending: a tick leaves it alone", () => {
    vi.spyOn(Math, "random").mockReturnValue(0);
    let tries = 0;
    const r = rig({
      socket: () => {
        tries += 1;
        throw new SyntaxError("cannot make a socket");
      },
    });
    r.listen();
    // Failures at 0, 750, 2,250, 5,250, 11,250 and 23,250 ms; the last waits 22.5 s, past the tick.
    r.clock.advance(23_250);
    expect(tries).toBe(6);
    expect(r.clock.pendingTimeouts()).toEqual([22_500]);
    r.clock.advance(25_000 - 23_250);
    expect(tries).toBe(6);
    expect(r.clock.pendingTimeouts()).toEqual([20_750]);
    // A check-now starts over at once and leaves one timer, for the first delay again.
    r.window.dispatchEvent(new Event("online"));
    expect(tries).toBe(7);
    expect(r.clock.pendingTimeouts()).toEqual([750]);
  });
});

describe("the account", () => {
  it("signing out: the next tick drops with 4002 account and opens no socket", async () => {
    const r = rig();
    const connection = await connected(r);
    r.clock.advance(10_000);
    r.setToken("");
    r.clock.advance(15_000);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 25, code: 4002, why: "account" }]);
    expect(r.heard.map(([k]) => k)).toEqual(["connected", "dropped"]);
    await until(() => connection.closeCode !== null, "the close");
    r.clock.advance(120_000);
    expect(r.made).toHaveLength(1);
    expect(r.clock.pendingTimeouts()).toEqual([]);
    expect(r.channel.refreshInterval(false)).toBe(30_000);
  });

  it("signing in again, or another account: a new socket with the new token", async () => {
    const r = rig({ token: "" });
    r.listen();
    r.clock.advance(25_000);
    expect(r.made).toHaveLength(0);

    r.setToken(TOKEN_A);
    r.clock.advance(25_000);
    const first = await connected(r);
    expect(first.token).toBe(TOKEN_A);

    r.setToken(TOKEN_B);
    r.window.dispatchEvent(new Event("focus"));
    const second = await connected(r);
    expect(second.token).toBe(TOKEN_B);
    expect(named(r, "live_dropped")).toEqual([{ held_sec: 0, code: 4002, why: "account" }]);
    expect(named(r, "live_connected").map((p) => p.tries)).toEqual([0, 0]);
    await until(() => first.closeCode !== null, "the old socket's close");
  });
});

describe("messages and subscribers", () => {
  it("changed reaches every subscriber, with the local time when it has no at; other frames are ignored", async () => {
    const r = rig();
    r.channel.subscribe(() => {
      throw new Error("a broken subscriber");
    });
    r.listen();
    await connected(r);
    server.live.changed("meeting");
    server.live.changed("label", 1_234);
    server.live.sendRaw(Buffer.from(JSON.stringify({ t: "changed", kind: "binary" })));
    for (const raw of ['{"t":"x"}', "not json", '{"t":"changed"}', '{"t":"changed","kind":7}', "[1]", "null", "PONG"]) {
      server.live.sendRaw(raw);
    }
    server.live.changed("last", 99);
    await until(() => r.heard.length === 4, "the last change");
    expect(r.heard.slice(1)).toEqual([
      ["meeting", r.clock.now()],
      ["label", 1_234],
      ["last", 99],
    ]);
  });

  it("a removed subscriber hears nothing more; the others still do", async () => {
    const r = rig();
    const other: string[] = [];
    const stopOther = r.channel.subscribe((kind) => other.push(kind));
    r.listen();
    await connected(r);
    stopOther();
    server.live.changed("meeting");
    await until(() => r.heard.length === 2, "the change");
    expect(other).toEqual(["connected"]);
  });

  it("refresh intervals: connected, dropped and busy, dropped and idle", async () => {
    const r = rig();
    server.live.holdHello = true;
    r.listen();
    const connection = await accepted(0);
    expect([r.channel.refreshInterval(true), r.channel.refreshInterval(false)]).toEqual([5_000, 30_000]);
    server.live.hello(connection);
    await until(() => r.heard.length === 1, "the hello");
    expect([r.channel.refreshInterval(true), r.channel.refreshInterval(false)]).toEqual([120_000, 120_000]);
    server.live.close(4100);
    await until(() => r.heard.length === 2, "the drop");
    expect([r.channel.refreshInterval(true), r.channel.refreshInterval(false)]).toEqual([5_000, 30_000]);
    expect(named(r, "live_dropped")[0]).toMatchObject({ code: 4100, why: "closed" });
  });

  it.each([
    ["meeting", true],
    ["connected", false],
    ["dropped", false],
    ["", true],
  ])("isChange(%j) is %s", (kind, answer) => {
    expect(isChange(kind)).toBe(answer);
  });
});

describe("arrival measurement", () => {
  const iso = (ms: number) => new Date(ms).toISOString();

  it("the first call only remembers; new young items send one event each, old ones none", () => {
    const r = rig({ socket: null });
    const now = r.clock.now();
    r.channel.noteArrivals("meetings", [{ id: "a", createdAt: iso(now - 1_000) }], "poll");
    expect(r.events).toEqual([]);
    r.channel.noteArrivals(
      "meetings",
      [
        { id: "a", createdAt: iso(now - 1_000) },
        { id: "b", createdAt: iso(now - 30_000), surface: "ios" },
        { id: "c", createdAt: iso(now - 11 * 60_000) },
        { id: "d" },
        { id: "e", createdAt: "not a time" },
        { id: "f", createdAt: iso(now + 2_000), surface: 5 },
      ],
      "poll",
    );
    expect(named(r, "meeting_appeared")).toEqual([
      { since_created_ms: 30_000, via: "poll", line_up: false, clock_corrected: false, from_surface: "ios" },
      { since_created_ms: 0, via: "poll", line_up: false, clock_corrected: false, from_surface: null },
    ]);
    // The set is replaced: "b" is known now, "a" went away and comes back as new.
    r.events.length = 0;
    r.channel.noteArrivals("meetings", [{ id: "b", createdAt: iso(now - 30_000) }], "poll");
    r.channel.noteArrivals("meetings", [{ id: "a", createdAt: iso(now - 1_000) }], "live");
    expect(named(r, "meeting_appeared")).toEqual([
      { since_created_ms: 1_000, via: "live", line_up: false, clock_corrected: false, from_surface: null },
    ]);
    // Another list's first call only remembers.
    r.events.length = 0;
    r.channel.noteArrivals("space:1", [{ id: "z", createdAt: iso(now) }], "poll");
    expect(r.events).toEqual([]);
  });

  it("while connected the age is measured on the server's clock", async () => {
    const r = rig();
    server.live.holdHello = true;
    r.listen();
    const connection = await accepted(0);
    server.live.hello(connection, r.clock.now() + 10_000);
    await until(() => r.heard.length === 1, "the hello");
    const serverTime = r.clock.now() + 10_000;
    r.channel.noteArrivals("meetings", [], "live");
    r.channel.noteArrivals("meetings", [{ id: 1, createdAt: iso(serverTime - 30_000), surface: "windows" }], "live");
    expect(named(r, "meeting_appeared")).toEqual([
      { since_created_ms: 30_000, via: "live", line_up: true, clock_corrected: true, from_surface: "windows" },
    ]);
  });
});
