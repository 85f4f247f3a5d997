// The minimum-build gate: build numbers, which answers gate this build, and the dialog that
// steps aside while a recording runs, over real HTTP to the fake account server.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { buildNumber, fetchMinimumBuilds, gateFrom, startGateFor, startMinimumBuildGate } from "../main/shared/build-gate";
import { RecordingStateStore } from "../main/shared/recording-state";
import { FakeAccountServer, type Reply } from "./harness/account-server";

const server = new FakeAccountServer();
let minimum: Reply;

beforeAll(async () => {
  await server.start();
  server.route("GET /v1/min-build", () => minimum);
});

afterAll(async () => {
  await server.stop();
});

const DOOR = { store: "windows", url: "https://vesk.example/download" };

describe("build numbers", () => {
  it.each([
    ["0.2.247-dbdc0790", 247],
    ["0", null],
    ["1234", 1234],
    ["0.2.247-DBDC0790", null],
    ["0.2.247-dbdc07", null],
    [`0.2.247-${"dbdc0790".repeat(5)}d`, null],
    [`0.2.247-${"dbdc0790".repeat(5)}`, 247],
    ["0.2-dbdc0790", null],
    ["", null],
  ])("%j → %s", (id, n) => {
    expect(buildNumber(id)).toBe(n);
  });
});

describe("which builds are gated at all", () => {
  it("only a platform with an update door and a build with a number", () => {
    const openExternal = async () => {};
    expect(startGateFor({ openExternal }, "0.2.247-dbdc0790", "vesk.example")).toBeNull();
    expect(startGateFor({ updateFrom: DOOR, openExternal }, "0.2.247", "vesk.example")).toBeNull();
    const gate = startGateFor({ updateFrom: DOOR, openExternal }, "0.2.247-dbdc0790", "vesk.example");
    expect(gate).not.toBeNull();
    gate!.stop();
  });
});

describe("which answer gates build 247", () => {
  it.each<[string, unknown, boolean]>([
    ["a minimum above it", { windows: 248 }, true],
    ["its own number", { windows: 247 }, false],
    ["zero", { windows: 0 }, false],
    ["a number as text", { windows: "248" }, false],
    ["a list", [248], false],
    ["another store's minimum", { mac: 999 }, false],
    ["a fraction", { windows: 247.5 }, false],
    ["nothing readable", null, false],
  ])("%s", (_name, answer, gated) => {
    expect(gateFrom(answer, DOOR, 247, "vesk.example") !== null).toBe(gated);
  });

  it("asks without a bearer and reads a failure or an unreadable body as no answer", async () => {
    minimum = { json: { windows: 248 } };
    expect(await fetchMinimumBuilds(server.url)).toEqual({ windows: 248 });
    expect(server.calls("GET /v1/min-build").at(-1)!.headers.authorization).toBeUndefined();
    minimum = { text: "<html>" };
    expect(await fetchMinimumBuilds(server.url)).toBeNull();
    minimum = { status: 500, json: { error: "down" } };
    expect(await fetchMinimumBuilds(`${server.url}/`)).toBeNull();
  });
});

describe("the gate's dialog", () => {
  let recording: RecordingStateStore;
  let opened: string[];
  let events: [string, Record<string, unknown>][];
  let reports: string[];
  let openFails: boolean;

  beforeEach(() => {
    document.body.innerHTML = '<main id="list"><button>Record</button></main><aside id="already" inert></aside>';
    (document.getElementById("already") as HTMLElement).inert = true;
    recording = new RecordingStateStore();
    opened = [];
    events = [];
    reports = [];
    openFails = false;
    minimum = { json: { windows: 248 } };
  });

  const start = () =>
    startMinimumBuildGate(DOOR, 247, "vesk.example", {
      fetchMinimum: () => fetchMinimumBuilds(server.url),
      recording,
      openExternal: async (url) => {
        if (openFails) throw new Error("no browser");
        opened.push(url);
      },
      track: (e, p) => events.push([e, p]),
      reportFailure: (kind) => reports.push(kind),
    });
  const dialog = () => document.querySelector<HTMLElement>("[role=alertdialog]");
  const list = () => document.getElementById("list") as HTMLElement;

  it("shows over an inert page with the store button focused, and opens the download page", async () => {
    const gate = start();
    await gate.check();
    expect(dialog()?.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog()!.getAttribute("aria-labelledby")!)?.textContent).toBe("Update Vesk");
    const button = dialog()!.querySelector("button")!;
    expect(button.textContent).toBe("Open vesk.example");
    expect(document.activeElement).toBe(button);
    expect(list().inert).toBe(true);
    expect(events).toEqual([["update_required_shown", { store: "windows", minimum: 248, own: 247 }]]);

    button.click();
    await Promise.resolve();
    expect(opened).toEqual([DOOR.url]);
    expect(events.at(-1)).toEqual(["update_store_opened", { store: "windows", minimum: 248, own: 247 }]);
    openFails = true;
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(reports).toEqual(["update_store_open"]);
    expect(dialog()!.querySelector(".update-gate-status")!.textContent).toBe("The page did not open. Try again.");
    gate.stop();
    expect(dialog()).toBeNull();
    expect(list().inert).toBe(false);
    expect((document.getElementById("already") as HTMLElement).inert).toBe(true);
  });

  it("steps aside while a recording runs and comes back when it ends", async () => {
    const gate = start();
    await gate.check();
    expect(dialog()).not.toBeNull();
    recording.publish({ writtenSec: 1, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false });
    expect(dialog()).toBeNull();
    expect(list().inert).toBe(false);
    await gate.check();
    expect(dialog()).toBeNull();
    recording.publish(null);
    expect(dialog()).not.toBeNull();
    expect(list().inert).toBe(true);
    gate.stop();
  });

  it("a later answer that no longer gates removes the dialog", async () => {
    const gate = start();
    await gate.check();
    minimum = { json: { windows: 200 } };
    await gate.check();
    expect(dialog()).toBeNull();
    expect(list().inert).toBe(false);
    gate.stop();
  });
});
