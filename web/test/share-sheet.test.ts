// The sharing sheet over real HTTP to the fake account server: what it offers and says for each
// kind of meeting, the actions and their order in the link and visibility queues, the host's
// fields through which every change shows, the failures, the copy button, the QR dialog's
// keep / shut / open decision and its refresh on a fake clock.
// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { applyAccountAnswer, configureAccount, resetAccountState } from "../main/account/index";
import { configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import { changeLink, makeLink, recording, removeLink } from "../main/endpoints";
import { fieldState, type FieldState } from "../main/kit/index";
import { TYPED_FIELDS, type MeetingRecord, type ShareControls } from "../main/meeting/index";
import { SessionStore } from "../main/session";
import { closeShareSheet, shareControls, type ShareSurroundings } from "../main/share/index";
import { configureTeamPieces } from "../main/team/around";
import { FakeAccountServer } from "./harness/account-server";
import { addLink } from "./harness/link-routes";
import { FakeTimers } from "./fixtures/timers";
import { until } from "./fixtures/until";

let server: FakeAccountServer;
let owner: string;
let timers: FakeTimers;
let events: [string, Record<string, unknown>][];
let reports: [string, Record<string, unknown>][];
let calls: string[];
let copyFails: boolean;
let modal: boolean;
let hosts: Host[];

const turns = () => new Promise((r) => setTimeout(r, 0));
const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

const around = (): ShareSurroundings => ({
  track: (event, properties = {}) => void events.push([event, properties]),
  reportFailure: (kind, _e, properties = {}) => void reports.push([kind, properties]),
  copy: async (text) => {
    if (copyFails) throw new Error("the clipboard refused");
    calls.push(`copy ${text}`);
  },
  makeLink: (id) => (calls.push("make"), makeLink(id)),
  changeLink: (id, level, token) => (calls.push(`level ${level}`), changeLink(id, level, token)),
  removeLink: (id) => (calls.push("stop"), removeLink(id)),
  status: (error) => (error instanceof ApiError ? error.status : null),
  timers,
  modalDialogs: () => modal,
  document,
});

/** The meeting screen as the sheet sees it: its typed fields, its loads pushed into the controls. */
class Host {
  readonly fields: FieldState = fieldState(TYPED_FIELDS);
  controls: ShareControls | null = null;
  reloads = 0;
  linkChanges = 0;
  meeting: MeetingRecord | null = null;

  constructor(readonly id: string) {}

  async load(): Promise<MeetingRecord> {
    const stamp = this.fields.stamp();
    const answer = (await recording(this.id)) as MeetingRecord;
    const server: Record<string, unknown> = {};
    for (const name of TYPED_FIELDS) if (name in answer) server[name] = answer[name];
    this.fields.settle(server, stamp);
    const shown: MeetingRecord = { ...answer };
    for (const name of TYPED_FIELDS) {
      const showing = this.fields.field(name).showing;
      if (showing !== undefined) shown[name] = showing;
    }
    this.meeting = shown;
    this.controls?.update(shown);
    return shown;
  }

  async open(): Promise<ShareControls | null> {
    const m = await this.load();
    this.controls = shareControls(m, {
      mayEdit: m.mine !== false && m.locked !== true,
      fields: this.fields,
      linkChanged: () => void this.linkChanges++,
      banner: () => {},
      reload: () => {
        this.reloads++;
        // A reload still out when the test ends finds the server gone.
        this.load().catch(() => {});
      },
    }, around());
    if (this.controls) document.body.append(this.controls.node);
    return this.controls;
  }
}

async function host(id: string, fields: Record<string, unknown>): Promise<Host> {
  server.model.addRecording(owner, { id, title: "Budget review", startedAt: "2026-03-04T09:00:00Z", status: "done", summary: "We agreed.", ...fields });
  const h = new Host(id);
  hosts.push(h);
  await h.open();
  return h;
}

const sheets = () => [...document.querySelectorAll<HTMLElement>(".share-sheet")];
/** The newest sheet: a closing one stays in the page for its transition. */
const sheet = () => sheets().at(-1)!;
const texts = (selector: string) => [...sheet().querySelectorAll(selector)].map((n) => n.textContent);
const rows = () => texts(".share-rows .share-row");
const current = (within: string) => sheet().querySelector(`${within} [aria-current="true"]`)?.textContent ?? null;
const button = (name: string) => [...sheet().querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === name) ?? null;
const status = () => sheet().querySelector<HTMLElement>(".share-status")!;
const escape = () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
const linkField = (h: Host) => h.fields.field<Record<string, unknown> | null>("link").showing;

beforeAll(() => {
  // The page's web view shows modal dialogs; this document does not, so it gets the least of them.
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & { showModal(): void; close(): void };
  proto.showModal = function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
});

afterAll(() => {
  const proto = HTMLDialogElement.prototype as unknown as Record<string, unknown>;
  delete proto.showModal;
  delete proto.close;
});

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  server.modelRoutes();
  const made = server.model.addAccount({ name: "Ada", email: "ada@vesk.local" });
  owner = made.account.id;
  localStorage.clear();
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: made.token, user: { ...made.account } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  events = [];
  reports = [];
  calls = [];
  copyFails = false;
  modal = true;
  hosts = [];
  timers = new FakeTimers();
  const track = (event: string, properties: Record<string, unknown> = {}) => void events.push([event, properties]);
  const reportFailure = (kind: string, _e: unknown, properties: Record<string, unknown> = {}) => (reports.push([kind, properties]), kind);
  configureAccount({ session: store, storage: () => localStorage, track, reportFailure });
  configureTeamPieces({ session: store, storage: () => localStorage, track, reportFailure, surface: () => "windows" });
  resetAccountState();
  applyAccountAnswer({});
});

afterEach(async () => {
  for (const h of hosts) h.controls?.stop();
  closeShareSheet();
  server.release();
  document.body.replaceChildren();
  await server.stop();
});

const press = (h: Host) => h.controls!.press();

describe("what the sheet offers", () => {
  const link = (fields: Record<string, unknown> = {}) => ({ url: "https://vesk.test/m/abc", opens: 0, level: "summary", token: "lt_1", ...fields });
  const TEAM_MEMBER = { team: { id: "org1", name: "Acme", role: "member" } };
  const TEAM_OWNER = { team: { id: "org1", name: "Acme", role: "owner" } };

  it.each([
    {
      name: "a summary and no link",
      fields: {},
      rows: ["Only me", "Anyone with the link"], current: "Only me",
      says: "Anybody with the link can read the summary. The recording and the transcript stay with you.",
      levels: [], opens: null, qr: false,
    },
    {
      name: "a link at the transcript level, opened 3 times",
      fields: { link: link({ level: "transcript", opens: 3 }) },
      rows: ["Only me", "Anyone with the link"], current: "Anyone with the link",
      says: "Anyone with the link reads the summary and the whole transcript. The recording stays with you.",
      levels: ["The summary only", "The summary and the transcript", "Everything"], level: "The summary and the transcript",
      opens: "Opened 3 times.", qr: true,
    },
    {
      name: "a link at a level this page does not know",
      fields: { link: link({ level: "chapters" }) },
      rows: ["Only me", "Anyone with the link"], current: "Anyone with the link",
      says: "Anyone with the link reads the summary. The recording and the transcript stay with you.",
      levels: ["The summary only", "The summary and the transcript", "Everything"], level: "The summary only",
      opens: "Nobody has opened it yet.", qr: true,
    },
    {
      name: "a locked meeting with a link",
      fields: { locked: true, link: link({ level: "everything", opens: 2 }) },
      rows: ["Only me", "Anyone with the link"], current: "Anyone with the link",
      says: "The link is live, but the page opens nothing while this meeting is locked.",
      levels: [], opens: "Opened 2 times before the meeting locked.", qr: false,
    },
    {
      name: "a link without its token",
      fields: { link: link({ token: undefined, level: "everything" }) },
      rows: ["Only me", "Anyone with the link"], current: "Anyone with the link",
      says: "Anyone with the link reads the summary and the whole transcript, and can play the recording.",
      levels: [], opens: "Nobody has opened it yet.", qr: true,
    },
    {
      name: "a link of 300 bytes",
      fields: { link: link({ url: `https://vesk.test/m/${"x".repeat(280)}` }) },
      rows: ["Only me", "Anyone with the link"], current: "Anyone with the link",
      says: "Anyone with the link reads the summary. The recording and the transcript stay with you.",
      levels: ["The summary only", "The summary and the transcript", "Everything"], level: "The summary only",
      opens: "Nobody has opened it yet.", qr: false,
    },
    {
      name: "a team member's meeting the team sees",
      team: TEAM_MEMBER,
      fields: { share: "company", visibility: "org" },
      rows: ["Private", "Mine", "The team", "Anyone with the link"], current: "The team",
      says: "Everyone in Acme can see it.", levels: [], opens: null, qr: false,
    },
    {
      name: "a team owner's meeting in its workspace, with no summary",
      team: TEAM_OWNER,
      fields: { share: "company", visibility: "space", summary: "" },
      rows: ["Mine", "Its workspace", "The team"], current: "Its workspace",
      says: "Everyone in its workspace can see it.", levels: [], opens: null, qr: false,
    },
  ])("$name", async (c) => {
    if (c.team) applyAccountAnswer(c.team);
    const h = await host("m1", c.fields);
    expect(h.controls!.node.hidden).toBe(false);
    press(h);
    expect(rows()).toEqual(c.rows);
    expect(current(".share-rows")).toBe(c.current);
    expect(texts(".share-says")).toEqual([c.says]);
    expect(texts(".share-levels .share-row")).toEqual(c.levels);
    if (c.levels.length) {
      expect(current(".share-levels")).toBe(c.level);
      expect(texts(".share-level-note")).toEqual(["The change takes effect at once for everybody who already has the link."]);
    }
    expect(texts(".share-opens")).toEqual(c.opens ? [c.opens] : []);
    expect(button("Stop the link") !== null).toBe(c.opens !== null);
    expect(button("QR code") !== null).toBe(c.qr);
    expect(status().hidden).toBe(true);
  });

  it("offers no QR code where the page shows no modal dialogs", async () => {
    modal = false;
    const h = await host("m1", { link: link() });
    press(h);
    expect(button("Copy")).not.toBeNull();
    expect(button("QR code")).toBeNull();
  });

  it("shows no button on a meeting with nothing to share, and none on someone else's", async () => {
    const h = await host("m1", { summary: "" });
    expect(h.controls!.node.hidden).toBe(true);
    h.controls!.press();
    expect(sheets()).toEqual([]);
    const other = await host("m2", { mine: false, link: link() });
    expect(other.controls).toBeNull();
  });

  it("asks a former company's meeting to be made private, and then shows who sees it", async () => {
    applyAccountAnswer(TEAM_MEMBER);
    const h = await host("m1", { share: "past", visibility: "org" });
    press(h);
    expect(texts(".share-past-says")).toEqual(["This meeting is still visible to the company you recorded it in."]);
    expect(rows()).toEqual([]);
    button("Make it private")!.click();
    await until(() => sheet().querySelector(".share-past") === null);
    expect(server.calls("PATCH /v1/recordings/:id").map((r) => r.json)).toEqual([{ visibility: "private" }]);
    expect(named("meeting_withdrawn")).toEqual([{ from: "org", when: "after" }]);
    expect(h.fields.field("visibility").showing).toBe("private");
    expect(rows()).toEqual(["Only me", "Anyone with the link"]);
  });
});

describe("opening and closing", () => {
  it("opens one sheet at a time with the focus on Close, and closes on Escape, Close and the backdrop", async () => {
    applyAccountAnswer({ team: { id: "org1", name: "Acme", role: "member" } });
    const h = await host("m1", { share: "company", visibility: "own", link: { url: "https://vesk.test/m/abc", token: "t" } });
    press(h);
    expect(h.reloads).toBe(1);
    expect(named("share_sheet_opened")).toEqual([{ published: true, company: true }]);
    const first = sheet();
    expect([first.getAttribute("role"), first.getAttribute("aria-label")]).toEqual(["dialog", "Who can see this meeting"]);
    expect(document.activeElement?.textContent).toBe("Close");
    press(h);
    expect(sheet()).not.toBe(first);
    expect(first.closest(".sheet-back")!.classList.contains("on")).toBe(false);

    const ways: [string, () => void][] = [
      ["Escape", escape],
      ["Close", () => button("Close")!.click()],
      ["the backdrop", () => sheet().parentElement!.click()],
    ];
    h.controls!.node.focus();
    for (const [way, close] of ways) {
      press(h);
      const shown = sheet();
      await until(() => shown.parentElement!.classList.contains("on"));
      close();
      expect(shown.parentElement!.classList.contains("on"), way).toBe(false);
    }
    expect(document.activeElement).toBe(h.controls!.node);
  });
});

describe("the actions", () => {
  it("makes a link at once, with every row disabled meanwhile and a host push while it runs left undrawn", async () => {
    const h = await host("m1", {});
    press(h);
    server.fault("POST /v1/recordings/:id/link", { hang: true });
    button("Anyone with the link")!.click();
    await until(() => server.calls("POST /v1/recordings/:id/link").length === 1);
    const during = sheet().querySelector(".share-body")!.firstElementChild;
    expect([...sheet().querySelectorAll<HTMLButtonElement>(".share-body button")].every((b) => b.disabled)).toBe(true);
    expect(button("Close")!.disabled).toBe(false);
    // Someone renamed the meeting meanwhile: the push waits for the action.
    server.model.recordings.get("m1")!.title = "Budget review, again";
    await h.load();
    expect(sheet().querySelector(".share-body")!.firstElementChild).toBe(during);

    server.release();
    await until(() => texts(".share-opens").length === 1);
    const made = server.model.recordings.get("m1")!.link as { url: string };
    expect(texts(".share-url")).toEqual([made.url]);
    expect(texts(".share-opens")).toEqual(["Nobody has opened it yet."]);
    expect(current(".share-rows")).toBe("Anyone with the link");
    expect((linkField(h) as { url: string }).url).toBe(made.url);
    expect(named("meeting_link_made")).toEqual([{}]);
    expect(h.linkChanges).toBe(1);
    expect([...sheet().querySelectorAll<HTMLButtonElement>(".share-body button")].some((b) => b.disabled)).toBe(false);
  });

  it("stops the link only after a waiting level change settled, from a sheet opened again meanwhile", async () => {
    const h = await host("m1", {});
    const link = addLink(server.model.recordings.get("m1")!, { opens: 4 });
    await h.load();
    press(h);
    server.fault("PATCH /v1/recordings/:id/link", { hang: true });
    button("Everything")!.click();
    await until(() => server.calls("PATCH /v1/recordings/:id/link").length === 1);
    escape();
    press(h);
    // The change shows at once through the host's field, and the new sheet is free to act.
    expect(current(".share-levels")).toBe("Everything");
    button("Stop the link")!.click();
    await turns();
    expect(calls).toEqual(["level everything"]);

    server.release();
    // The server holds the DELETE before its answer reaches the page: wait for the page's own
    // word that the link stopped.
    await until(() => texts(".share-opens").length === 0 && named("meeting_link_stopped").length === 1);
    expect(calls).toEqual(["level everything", "stop"]);
    expect(server.requests.filter((r) => r.path.endsWith("/link")).map((r) => [r.method, r.json])).toEqual([
      ["PATCH", { level: "everything", token: link.token }],
      ["DELETE", undefined],
    ]);
    expect(named("meeting_link_level")).toEqual([{ level: "everything", from: "meeting", opens: 4 }]);
    expect(named("meeting_link_stopped")).toEqual([{ opens: 4, from: "meeting" }]);
    expect(linkField(h)).toBeNull();
    expect(current(".share-rows")).toBe("Only me");
  });

  it("shows a link gone when the level change answers 404, with the failure line", async () => {
    const h = await host("m1", {});
    addLink(server.model.recordings.get("m1")!);
    await h.load();
    press(h);
    server.fault("PATCH /v1/recordings/:id/link", { status: 404, json: { error: "no such link", code: "not_found" } });
    button("The summary and the transcript")!.click();
    await until(() => !status().hidden);
    expect(status().textContent).toBe("That did not work. Try again.");
    expect(texts(".share-url")).toEqual([]);
    expect(current(".share-rows")).toBe("Only me");
    expect(linkField(h)).toBeNull();
    expect(reports).toEqual([["share_sheet", { act: "level" }]]);
    expect(named("meeting_link_level")).toEqual([]);
  });

  it.each([
    ["refused", { status: 500, json: { error: "boom", code: "internal" } }, [["share_sheet", { act: "stop" }]], []],
    ["unanswered", { drop: true as const }, [], ["share_sheet_unsent"]],
  ])("keeps the link when stopping it is %s", async (_name, fault, reported, unsent) => {
    const h = await host("m1", {});
    const link = addLink(server.model.recordings.get("m1")!);
    await h.load();
    press(h);
    server.fault("DELETE /v1/recordings/:id/link", fault);
    button("Stop the link")!.click();
    await until(() => !status().hidden);
    expect(texts(".share-url")).toEqual([link.url]);
    expect((linkField(h) as { url: string }).url).toBe(link.url);
    expect(reports).toEqual(reported);
    expect(events.map(([e]) => e).filter((e) => e.endsWith("_unsent"))).toEqual(unsent);
    expect(named("meeting_link_stopped")).toEqual([]);
  });

  it("moves a linked team meeting to the team: the link goes first, then the visibility", async () => {
    applyAccountAnswer({ team: { id: "org1", name: "Acme", role: "member" } });
    const h = await host("m1", { share: "company", visibility: "own" });
    addLink(server.model.recordings.get("m1")!, { opens: 1 });
    await h.load();
    press(h);
    button("The team")!.click();
    await until(() => current(".share-rows") === "The team" && !sheet().querySelector(".share-body")!.classList.contains("busy"));
    expect(server.requests.filter((r) => r.method !== "GET").map((r) => [r.method, r.path, r.json])).toEqual([
      ["DELETE", "/v1/recordings/m1/link", undefined],
      ["PATCH", "/v1/recordings/m1", { visibility: "org" }],
    ]);
    expect(events.map(([e]) => e).filter((e) => e.startsWith("meeting_"))).toEqual(["meeting_link_stopped", "meeting_shared"]);
    expect(named("meeting_shared")).toEqual([{ from: "own", to: "org", role: "member", when: "after" }]);
    expect(texts(".share-says")).toEqual(["Everyone in Acme can see it."]);
    expect(h.fields.field("visibility").showing).toBe("org");
  });

  it("without a team, Only me just stops the link", async () => {
    const h = await host("m1", { visibility: "own" });
    addLink(server.model.recordings.get("m1")!);
    await h.load();
    press(h);
    button("Only me")!.click();
    await until(() => texts(".share-url").length === 0 && !sheet().querySelector(".share-body")!.classList.contains("busy"));
    expect(server.requests.filter((r) => r.method !== "GET").map((r) => r.method)).toEqual(["DELETE"]);
  });

  it("copies the link, and says so when the clipboard refuses", async () => {
    const h = await host("m1", {});
    const link = addLink(server.model.recordings.get("m1")!);
    await h.load();
    press(h);
    button("Copy")!.click();
    await until(() => button("Copied") !== null);
    expect(calls).toEqual([`copy ${link.url}`]);
    expect(named("meeting_link_copied")).toEqual([{}]);
    copyFails = true;
    button("Copied")!.click();
    await until(() => button("Didn't work") !== null);
    expect(reports).toEqual([["meeting_link_copy", {}]]);
  });
});

describe("the QR dialog", () => {
  const dialogs = () => [...document.querySelectorAll<HTMLDialogElement>("dialog.qr-dialog")];

  it("shows the code with the meeting's name, refreshes every 30 s while it shows, and Escape closes only the code", async () => {
    const h = await host("m1", {});
    addLink(server.model.recordings.get("m1")!, { opens: 5 });
    await h.load();
    press(h);
    const before = h.reloads;
    button("QR code")!.click();
    const [dialog] = dialogs();
    expect(dialog!.open).toBe(true);
    expect(dialog!.getAttribute("aria-label")).toBe("A QR code holding the link to the meeting");
    expect(dialog!.querySelector(".qr-name")!.textContent).toBe("Budget review");
    expect(dialog!.querySelector("svg.qr-art")).not.toBeNull();
    expect(named("meeting_link_qr_shown")).toEqual([{ opens: 5 }]);
    expect(h.reloads).toBe(before + 1);
    timers.advance(30_000);
    timers.advance(30_000);
    expect(h.reloads).toBe(before + 3);

    // The cancel of the dialog itself is held back: the sheet's Escape decides.
    const cancel = new Event("cancel", { cancelable: true });
    dialog!.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    escape();
    expect(dialogs()).toEqual([]);
    expect(sheet().parentElement!.isConnected).toBe(true);
    expect(document.activeElement?.textContent).toBe("QR code");
    timers.advance(60_000);
    expect(h.reloads).toBe(before + 3);
    escape();
    expect(sheet().parentElement!.classList.contains("on")).toBe(false);
  });

  it("keeps the code for the same address, and shuts it when the address changes", async () => {
    const h = await host("m1", { title: null });
    const record = server.model.recordings.get("m1")!;
    addLink(record, { url: "https://vesk.test/m/first", opens: 0 });
    await h.load();
    press(h);
    button("QR code")!.click();
    const [dialog] = dialogs();
    expect(dialog!.querySelector(".qr-name")!.textContent).not.toBe("");

    // More opens and a title: the same dialog, its name line new.
    Object.assign(record.link as object, { opens: 2 });
    record.title = "Planning";
    await h.load();
    expect(dialogs()).toEqual([dialog]);
    expect(dialog!.querySelector(".qr-name")!.textContent).toBe("Planning");
    expect(texts(".share-opens")).toEqual(["Opened 2 times."]);

    // Another address: the code goes and does not come back by itself.
    Object.assign(record.link as object, { url: "https://vesk.test/m/second" });
    await h.load();
    expect(dialogs()).toEqual([]);
    expect(dialog!.open).toBe(false);
    await h.load();
    expect(dialogs()).toEqual([]);
  });
});
