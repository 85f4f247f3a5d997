// Naming a meeting's speakers over real HTTP to the fake account server: renames of one voice
// in order with only the newest shown, and what a failed rename shows.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { closeSheet } from "../main/kit/index";
import { SessionStore } from "../main/session";
import { configureTeamPieces } from "../main/team/around";
import { speakerCast } from "../main/team/cast";
import { resetRoster } from "../main/team/people";
import { FakeAccountServer, type RecordedRequest } from "./harness/account-server";

const TOKEN = "vesk_tok_account_A_0123456789abcdef";
const TRANSCRIPT = `speaker_1: ${"word ".repeat(12)}`;

let server: FakeAccountServer;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, Record<string, unknown> | undefined][];

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
async function until(test: () => boolean): Promise<void> {
  for (let i = 0; i < 400 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
}
const last = <T extends Element>(selector: string): T | null => [...document.querySelectorAll<T>(selector)].at(-1) ?? null;

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  events = [];
  reports = [];
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  configureTeamPieces({
    session: store,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, _e, properties) => (reports.push([kind, properties]), kind),
  });
  resetRoster();
  server.route("GET /v1/people", { json: { people: [] } });
});

afterEach(async () => {
  closeSheet();
  document.body.replaceChildren();
  await server.stop();
});

function cast() {
  const c = speakerCast({ canEdit: true, meetingId: "m1", speakers: [{ label: "speaker_1", name: "" }], transcript: TRANSCRIPT });
  document.body.append(c.node);
  return c;
}

const chipName = () => document.querySelector(".speaker-chip:not([hidden]) .speaker-chip-name")?.textContent;

function rename(to: string): void {
  document.querySelector<HTMLButtonElement>(".speaker-chip")!.click();
  const field = document.querySelector<HTMLInputElement>(".speaker-field")!;
  field.value = to;
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
}

describe("renaming a speaker", () => {
  it("two quick renames reach the server in order, and only the second updates the chips", async () => {
    const seen: string[] = [];
    server.route("PUT /v1/recordings/:id/speakers", (r: RecordedRequest) => {
      const body = r.json as { label: string; name: string };
      seen.push(body.name);
      // The first answer names what the server saved for it, to show it is not taken over the second.
      return { json: { speakers: [{ label: body.label, name: body.name }] } };
    });
    server.fault("PUT /v1/recordings/:id/speakers", { delayMs: 80 });
    const c = cast();
    expect(document.querySelector(".speaker-chip")?.getAttribute("aria-label")).toBe("Who is speaking?");
    rename("Ana");
    expect(chipName()).toBe("Ana");
    rename("Bea");
    expect(chipName()).toBe("Bea");
    await until(() => seen.length === 2);
    await until(() => named("speaker_named").length === 2);
    expect(seen).toEqual(["Ana", "Bea"]);
    expect(chipName()).toBe("Bea");
    expect(document.querySelector(".speaker-chip")?.getAttribute("aria-label")).toBe("Bea — Who is speaking?");
    expect(named("speaker_named")[1]).toMatchObject({ cleared: false, where: "cast", typed_chars: 3, retries: 0 });
    void c;
  });

  it("a failed newest rename shows the saved name again and a sheet with Retry", async () => {
    server.route("PUT /v1/recordings/:id/speakers", { status: 500, json: { error: "The server is down" } });
    cast();
    rename("Ana");
    await until(() => document.querySelector(".sheet") !== null);
    expect(chipName()).toBe("Speaker 2");
    expect(document.body.textContent).toContain("The name was not saved «Ana»");
    expect(document.body.textContent).toContain("The server is down");
    expect(reports.find(([k]) => k === "speaker_name")).toEqual(["speaker_name", { where: "cast", meeting: "m1", label: "speaker_1", retries: 0, answered: true, status: 500, superseded: false }]);
    server.route("PUT /v1/recordings/:id/speakers", { json: { speakers: [{ label: "speaker_1", name: "Ana" }] } });
    last<HTMLButtonElement>(".sheet-btns button:not(.cancel)")!.click();
    await until(() => named("speaker_named").length === 1);
    expect(named("speaker_named")[0]).toMatchObject({ retries: 1 });
    expect(chipName()).toBe("Ana");
  });

  it.each([
    [401, "no sheet, reported"],
    [404, "silent"],
  ])("a %i shows no sheet (%s)", async (status) => {
    server.route("PUT /v1/recordings/:id/speakers", { status, json: { error: "no", message: "refused" } });
    cast();
    rename("Ana");
    await until(() => server.calls("PUT /v1/recordings/:id/speakers").length === 1);
    await new Promise((r) => setTimeout(r, 40));
    expect(document.querySelector(".sheet")).toBeNull();
    expect(chipName()).toBe("Speaker 2");
    expect(reports.map(([k]) => k).filter((k) => k === "speaker_name")).toEqual(status === 404 ? [] : ["speaker_name"]);
  });

  it("Escape closes without a change; a picker taken out with typed text counts as dropped", async () => {
    const c = cast();
    document.querySelector<HTMLButtonElement>(".speaker-chip")!.click();
    const field = document.querySelector<HTMLInputElement>(".speaker-field")!;
    expect([field.maxLength, field.placeholder]).toEqual([60, "Who is speaking?"]);
    field.value = "Ana";
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.querySelector(".speaker-picker")).toBeNull();
    document.querySelector<HTMLButtonElement>(".speaker-chip")!.click();
    document.querySelector<HTMLInputElement>(".speaker-field")!.value = "Zed";
    c.setNames([{ label: "speaker_1", name: "Cy" }]);
    expect(named("speaker_name_dropped")).toEqual([{ where: "cast", chars: 3 }]);
    expect(chipName()).toBe("Cy");
    await new Promise((r) => setTimeout(r, 30));
    expect(server.calls("PUT /v1/recordings/:id/speakers")).toHaveLength(0);
  });

  it("the list follows the field when the page scrolls or the window resizes, and stops following once closed", async () => {
    cast();
    document.querySelector<HTMLButtonElement>(".speaker-chip")!.click();
    const field = document.querySelector<HTMLInputElement>(".speaker-field")!;
    const list = document.querySelector<HTMLElement>(".speaker-list")!;
    let top = 100;
    field.getBoundingClientRect = () => ({ top, bottom: top + 30, left: 40, width: 200, height: 30, right: 240, x: 40, y: top, toJSON: () => ({}) });
    await Promise.resolve();
    expect([list.dataset.side, list.style.top]).toEqual(["below", "130px"]);
    top = 700;
    window.dispatchEvent(new Event("scroll"));
    expect([list.dataset.side, list.style.bottom]).toEqual(["above", `${window.innerHeight - 700}px`]);
    top = 50;
    window.dispatchEvent(new Event("resize"));
    expect([list.dataset.side, list.style.top]).toEqual(["below", "80px"]);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    top = 700;
    window.dispatchEvent(new Event("scroll"));
    expect(list.style.top).toBe("80px");
  });

  it("an editor's unnamed shown voice refreshes the roster once for concurrent asks", async () => {
    cast();
    cast();
    await until(() => server.calls("GET /v1/people").length >= 1);
    await new Promise((r) => setTimeout(r, 30));
    expect(server.calls("GET /v1/people")).toHaveLength(1);
  });
});
