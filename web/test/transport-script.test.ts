// The page side of the bridge that every host injects (platform/shell/transport.js): it installs
// itself only in a document of the pages' own origin, and every text it posts carries the run's
// key, which no page script can read back.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";

const script = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../platform/shell/transport.js"), "utf8");
const pages = "http://127.0.0.1:53177";
const key = "0123456789abcdef".repeat(4);

type Posted = { channel: string; text: string };
type Doc = { window: Record<string, any>; posted: Posted[] };

// A document at `origin` into which the host has run its script, as a host appends the call.
function documentAt(origin: string): Doc {
  const posted: Posted[] = [];
  const window: Record<string, any> = { location: { origin } };
  const context = { window, post: (channel: string, text: string) => posted.push({ channel, text }), JSON, Object, String };
  runInNewContext(`${script}(${JSON.stringify(pages)}, ${JSON.stringify(key)}, post);`, context);
  return { window, posted };
}

describe("the injected transport", () => {
  it.each([
    ["another site", "https://evil.example"],
    ["another port of the same address", "http://127.0.0.1:53178"],
    ["another name for the address", "http://localhost:53177"],
    ["an opaque origin (a data: or file: page)", "null"],
  ])("is not installed in a document of %s", (_what, origin) => {
    const doc = documentAt(origin);
    expect(doc.window.__VESK_IPC__).toBeUndefined();
    expect(doc.window.__VESK_INTERNALS__).toBeUndefined();
  });

  it("marks every text of the pages' own documents with the key, on the page's and the shell's channels", () => {
    const doc = documentAt(pages);
    const ipc = doc.window.__VESK_IPC__;
    ipc.postMessage('{"kind":"invoke","id":1,"cmd":"x","args":{}}');
    doc.window.__VESK_INTERNALS__.invoke("plugin:event|emit", { event: "e" });
    expect(doc.posted).toEqual([
      { channel: "vesk", text: key + '{"kind":"invoke","id":1,"cmd":"x","args":{}}' },
      { channel: "vesk-internal", text: key + '{"kind":"invoke","id":0,"cmd":"plugin:event|emit","args":{"event":"e"}}' },
    ]);
    // Nothing the page can reach holds the key.
    const reachable = JSON.stringify(Object.getOwnPropertyNames(ipc).map((name) => String(ipc[name])));
    expect(reachable).not.toContain(key);
    expect(Object.keys(doc.window)).toEqual(["location"]);
    // A second run of the script in the same document leaves the first transport in place.
    expect(() =>
      runInNewContext(`${script}(${JSON.stringify(pages)}, "other", post);`, { window: doc.window, post: () => {}, JSON, Object, String }),
    ).not.toThrow();
    expect(doc.window.__VESK_IPC__).toBe(ipc);
  });

  it("holds the host's texts until the page sets its receiver, then hands them over in order", () => {
    const ipc = documentAt(pages).window.__VESK_IPC__;
    ipc.__take("a");
    ipc.__take("b");
    const got: string[] = [];
    ipc.receive = (text: string) => got.push(text);
    ipc.__take("c");
    expect(got).toEqual(["a", "b", "c"]);
  });
});
