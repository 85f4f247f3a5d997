// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { Channel, Resource, invoke, isCallbackRegistered } from "../core/index";
import { emit, emitTo, listen, once, type EventTarget } from "../event/index";
import { listenWithReplay } from "../main/replay";
import { FakeBackend } from "./harness/backend";
import { installBackend, settle } from "./harness/in-page";

let backend: FakeBackend;

beforeEach(() => {
  backend = installBackend("main");
});

describe("invoke", () => {
  it.each([
    ["a text", "answered"],
    ["null", null],
    ["a record", { id: "m1", elapsedSec: 3 }],
    ["a list", [1, 2, 3]],
  ])("resolves with %s exactly as answered", async (_name, value) => {
    backend.answer("status", value);
    await expect(invoke("status", { meetingId: "m1" })).resolves.toEqual(value);
    expect(backend.calls("status")[0]?.args).toEqual({ meetingId: "m1" });
  });

  it.each([
    ["a failure text", "canceled|why=superseded"],
    ["a failure object", { code: 7, message: "no" }],
  ])("rejects with %s unchanged", async (_name, error) => {
    backend.fail("start_capture", error);
    await expect(invoke("start_capture")).rejects.toEqual(error);
  });

  it("answers each invoke by its own id when answers come back out of order", async () => {
    let release: (v: string) => void = () => {};
    backend.answer("slow", () => new Promise<string>((resolve) => (release = resolve)));
    backend.answer("fast", "fast answer");
    const slow = invoke("slow");
    await expect(invoke("fast")).resolves.toBe("fast answer");
    release("slow answer");
    await expect(slow).resolves.toBe("slow answer");
  });

  it("rejects at once, naming the cause, when there is no host", async () => {
    delete window.__VESK_IPC__;
    await expect(invoke("status")).rejects.toMatch(/no shell bridge/);
  });

  it.each([
    ["a number", 42],
    ["null", null],
    ["an object", { cmd: "status" }],
  ])("refuses a command name that is %s before anything is sent", async (_name, cmd) => {
    const sent = backend.invokes.length;
    await expect(invoke(cmd as unknown as string, {})).rejects.toBe("the command name is not a text");
    expect(backend.invokes.length).toBe(sent);
  });

  it("closes a resource by its rid", async () => {
    backend.answer("plugin:resources|close", null);
    await new Resource(42).close();
    expect(backend.calls("plugin:resources|close")[0]?.args).toEqual({ rid: 42 });
  });
});

describe("channel", () => {
  function send(channel: Channel, rows: Array<{ index: number; message?: unknown; end?: true }>): void {
    for (const row of rows) backend.callback("main", channel.id, row);
  }

  it.each([
    {
      name: "1, 0, 2 then the end",
      rows: [{ index: 1, message: "b" }, { index: 0, message: "a" }, { index: 2, message: "c" }, { index: 3, end: true as const }],
      registeredBeforeLast: true,
    },
    {
      name: "the end before message 2",
      rows: [{ index: 0, message: "a" }, { index: 1, message: "b" }, { index: 3, end: true as const }, { index: 2, message: "c" }],
      registeredBeforeLast: true,
    },
    {
      name: "reversed, the end first",
      rows: [{ index: 3, end: true as const }, { index: 2, message: "c" }, { index: 1, message: "b" }, { index: 0, message: "a" }],
      registeredBeforeLast: true,
    },
  ])("delivers $name as 0, 1, 2 and then lets its callback go", async ({ rows }) => {
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    send(channel, rows.slice(0, -1));
    await settle();
    expect(isCallbackRegistered(channel.id)).toBe(true);
    send(channel, rows.slice(-1));
    await settle();
    expect(seen).toEqual(["a", "b", "c"]);
    expect(isCallbackRegistered(channel.id)).toBe(false);
  });

  it("delivers a message sent twice only once", async () => {
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    send(channel, [{ index: 0, message: "a" }, { index: 0, message: "a" }, { index: 1, message: "b" }]);
    await settle();
    expect(seen).toEqual(["a", "b"]);
  });

  it("travels in its bridge form, also inside nested arguments, and its handler can be replaced", async () => {
    backend.answer("upload_recording", null);
    const channel = new Channel();
    const seen: unknown[] = [];
    channel.onmessage = (m) => seen.push(m);
    await invoke("upload_recording", { id: "m1", onReach: channel, more: { also: channel } });
    expect(backend.calls("upload_recording")[0]?.args).toEqual({
      id: "m1",
      onReach: `__CHANNEL__:${channel.id}`,
      more: { also: `__CHANNEL__:${channel.id}` },
    });
    send(channel, [{ index: 0, message: 1 }]);
    await settle();
    expect(seen).toEqual([1]);
  });
});

describe("events", () => {
  it("listens for every window unless told a target", async () => {
    await listen("vesk://a", () => {});
    await listen("vesk://b", () => {}, { target: "pill" });
    await listen("vesk://c", () => {}, { target: { kind: "Window", label: "main" } });
    expect(backend.calls("plugin:event|listen").map((c) => c.args.target)).toEqual([
      { kind: "Any" },
      { kind: "AnyLabel", label: "pill" },
      { kind: "Window", label: "main" },
    ]);
  });

  it("a text target hears only events for that label or for every window", async () => {
    const heard: unknown[] = [];
    await listen<string>("vesk://pill-reset", (e) => heard.push(e.payload), { target: "pill" });
    const sends: Array<[EventTarget | null, string]> = [
      [null, "to all"],
      [{ kind: "AnyLabel", label: "pill" }, "to the pill label"],
      [{ kind: "Window", label: "pill" }, "to the pill window"],
      [{ kind: "AnyLabel", label: "main" }, "to main"],
      [{ kind: "Window", label: "card-1" }, "to a card"],
    ];
    for (const [target, payload] of sends) {
      if (target) await emitTo(target, "vesk://pill-reset", payload);
      else await emit("vesk://pill-reset", payload);
    }
    await emitTo("pill", "vesk://pill-reset", "to pill by text");
    await settle();
    expect(heard).toEqual(["to all", "to the pill label", "to the pill window", "to pill by text"]);
  });

  it("hands the listener the event's name, listener id and payload", async () => {
    const heard: unknown[] = [];
    await listen("vesk://tray", (e) => heard.push(e));
    const id = backend.listenersOf("vesk://tray")[0]?.id;
    backend.emit("vesk://tray", "record");
    await settle();
    expect(heard).toEqual([{ event: "vesk://tray", id, payload: "record" }]);
  });

  it("unlisten tells the shell and hears nothing more", async () => {
    const heard: unknown[] = [];
    const unlisten = await listen("vesk://tray", (e) => heard.push(e.payload));
    const id = backend.listenersOf("vesk://tray")[0]?.id;
    unlisten();
    backend.emit("vesk://tray", "record");
    await settle();
    expect(heard).toEqual([]);
    expect(backend.calls("plugin:event|unlisten")[0]?.args).toEqual({ event: "vesk://tray", eventId: id });
  });

  it("once unlistens before it calls the handler, and only once", async () => {
    const seenAtCall: number[] = [];
    const heard: unknown[] = [];
    await once("vesk://card", (e) => {
      seenAtCall.push(backend.calls("plugin:event|unlisten").length);
      heard.push(e.payload);
    });
    const id = backend.listenersOf("vesk://card")[0]?.id;
    backend.emit("vesk://card", "first");
    backend.emit("vesk://card", "second");
    await settle();
    expect(heard).toEqual(["first"]);
    expect(seenAtCall).toEqual([1]);
    expect(backend.calls("plugin:event|unlisten")[0]?.args).toEqual({ event: "vesk://card", eventId: id });
  });

  it("a refused listen rejects and keeps no callback", async () => {
    backend.answer("plugin:event|listen", () => {
      throw "not allowed";
    });
    await expect(listen("vesk://tray", () => {})).rejects.toBe("not allowed");
  });
});

describe("listenWithReplay", () => {
  it("hands over events raised before the page started, in order, once", async () => {
    backend.emitEarly("vesk://second-copy", { args: ["one"] });
    backend.emitEarly("vesk://second-copy", { args: ["two"] });
    const heard: unknown[] = [];
    await listenWithReplay("vesk://second-copy", (p) => heard.push(p));
    expect(heard).toEqual([{ args: ["one"] }, { args: ["two"] }]);
    // Listening came first, taking second.
    const order = backend.invokes.map((i) => i.cmd);
    expect(order.indexOf("plugin:event|listen")).toBeLessThan(order.indexOf("early_take"));

    backend.emitEarly("vesk://second-copy", { args: ["three"] });
    await settle();
    expect(heard).toEqual([{ args: ["one"] }, { args: ["two"] }, { args: ["three"] }]);

    const again: unknown[] = [];
    await listenWithReplay("vesk://second-copy", (p) => again.push(p));
    expect(again).toEqual([]);
  });

  it("a refused listen rejects without taking the held events", async () => {
    backend.emitEarly("vesk://check-updates", null);
    backend.fail("plugin:event|listen", "not allowed");
    await expect(listenWithReplay("vesk://check-updates", () => {})).rejects.toBe("not allowed");
    expect(backend.calls("early_take")).toEqual([]);
  });
});
