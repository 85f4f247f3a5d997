// The permissions card and section over the Windows guidance and the in-page fake back end (or
// a scripted adapter for the kinds this platform never reports), on a fake clock: applying
// answers, the granted minutes, stale kinds, opening, checking and the card's reads.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import {
  CARD_READ_MS,
  MISSING_KEY,
  RESTART_DUE_KEY,
  SECTION_READ_MS,
  applyAnswer,
  configurePermissions,
  lastAnswer,
  missingCount,
  permissionsCard,
  permissionsSection,
  readPermissions,
  resetPermissions,
  resetPermissionsCard,
  type PermissionAdapter,
} from "../main/permissions/index";
import { createWindowsPermissions, type PermissionsRead } from "../main/platform/permissions";
import { FakeBackend } from "./harness/backend";
import { installBackend, settle } from "./harness/in-page";
import { FakeTimers } from "./fixtures/timers";

let backend: FakeBackend;
let clock: FakeTimers;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string][];
let opened: string[];
let adapter: PermissionAdapter | null;

const WORKS = { switch: null, listened: true, device: true, muted: false, opened: true, sound: true };

function windows(): PermissionAdapter {
  const perms = createWindowsPermissions({ invoke: (cmd, args) => invoke(cmd, args), storage: () => localStorage, languages: () => ["en"] });
  return { read: perms.read, open: perms.open, check: () => perms.check(), restart: perms.restart, restartAfter: perms.restartAfter };
}

const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

beforeEach(() => {
  backend = installBackend("main");
  localStorage.clear();
  sessionStorage.clear();
  document.body.replaceChildren();
  clock = new FakeTimers(Date.UTC(2026, 11, 16, 10, 0, 0));
  events = [];
  reports = [];
  opened = [];
  resetPermissions();
  resetPermissionsCard();
  backend.answer("permissions_mic_switch", null).answer("permissions_mic_check", WORKS).answer("permissions_open", "settings");
  adapter = windows();
  configurePermissions({
    adapter: () => adapter,
    storage: () => localStorage,
    session: () => sessionStorage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error) => {
      const text = error instanceof Error ? error.message : String(error);
      reports.push([kind, text]);
      return text;
    },
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    surface: () => "windows",
    visible: () => true,
    openSettings: (door) => void opened.push(door),
  });
});

afterEach(() => resetPermissions());

/** Time passes on the fake clock, and what the back end answers meanwhile arrives. */
async function pass(ms: number): Promise<void> {
  clock.advance(ms);
  await settle();
}

function mount<T extends { node: HTMLElement }>(made: T): T {
  document.body.append(made.node);
  return made;
}

const button = (root: Element, text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === text);

describe("applying answers", () => {
  const MIC: PermissionsRead = { checked: ["mic", "system"], missing: [{ key: "mic", where: [] }] };

  it("drops an older read that lands after a newer one", async () => {
    const answers: Array<(read: PermissionsRead) => void> = [];
    adapter = { read: () => new Promise((resolve) => answers.push(resolve)) };
    const first = readPermissions();
    const second = readPermissions();
    answers[1]!({ checked: ["mic"], missing: [] });
    await second;
    answers[0]!(MIC);
    expect(await first).toEqual({ checked: ["mic"], missing: [] });
    expect(missingCount()).toBe(0);
  });

  it("sorts the missing kinds in display order and keeps first-missing times of unchecked kinds", () => {
    localStorage.setItem(MISSING_KEY, JSON.stringify({ notifications: 5 }));
    applyAnswer({ checked: ["mic", "system", "input"], missing: [{ key: "input", where: [] }, { key: "mic", where: [] }, { key: "system", where: [] }] }, 1);
    expect(lastAnswer()!.missing.map((m) => m.key)).toEqual(["system", "mic", "input"]);
    const now = clock.now();
    expect(JSON.parse(localStorage.getItem(MISSING_KEY)!)).toEqual({ notifications: 5, mic: now, system: now, input: now });
  });

  it("a granted kind that needs a restart joins the restart-due list; the section offers the restart", async () => {
    adapter = { read: async () => MIC, restart: async () => "ok", restartAfter: ["mic"] };
    await readPermissions();
    adapter.read = async () => ({ checked: ["mic"], missing: [] });
    await readPermissions();
    expect(JSON.parse(sessionStorage.getItem(RESTART_DUE_KEY)!)).toEqual(["mic"]);
    const section = mount(permissionsSection());
    await settle();
    expect(section.node.textContent).toContain("Vesk must restart before Microphone takes effect.");
    expect(section.node.textContent).not.toContain("Vesk has everything it needs.");
    button(section.node, "Restart")!.click();
    expect(named("permission_restart_pressed")).toEqual([{ which: "mic", surface: "windows" }]);
    section.stop();
  });
});

describe("the section", () => {
  it("shows the Windows steps, and a microphone granted while open is counted and its row gone within 2 s", async () => {
    backend.answer("permissions_mic_switch", "thisApp");
    const section = mount(permissionsSection());
    await settle();
    const row = section.node.querySelector<HTMLElement>(".perm-row[data-kind=mic]")!;
    expect(row.querySelector(".perm-where")!.textContent).toBe("Where: Settings › Privacy & security › Microphone — switch on all three.");
    expect([...row.querySelectorAll("li")].map((li) => li.textContent)).toEqual([
      "«Microphone access»", "«Let apps access your microphone»", "«Let desktop apps access your microphone»", "«Vesk» — off now",
    ]);
    expect(button(row, "Open")).toBeDefined();
    expect(button(row, "Check again")).toBeDefined();
    expect(section.node.textContent).toContain("Your computer asks only once.");
    expect(named("permissions_opened")).toEqual([{ missing: "mic", count: 1, surface: "windows" }]);

    button(row, "Open")!.click();
    await settle();
    expect(named("permission_pane_opened")).toEqual([{ which: "mic", how: "settings", surface: "windows" }]);

    clock.sleep(47.5 * 60_000);
    backend.answer("permissions_mic_switch", null);
    await pass(SECTION_READ_MS);
    expect(section.node.querySelector(".perm-row")).toBeNull();
    expect(section.node.textContent).toContain("Vesk has everything it needs.");
    expect(named("permission_granted")).toEqual([{ which: "mic", missing_min: 48, opened: true, how: "settings", fixed: false, surface: "windows" }]);
    section.stop();
  });

  it("Check again says Checking…, then the check's text; a working microphone leaves all good", async () => {
    backend.answer("permissions_mic_switch", "user");
    const section = mount(permissionsSection());
    await settle();
    backend.answer("permissions_mic_check", { ...WORKS, switch: "user" });
    button(section.node, "Check again")!.click();
    expect(button(section.node, "Checking…")!.disabled).toBe(true);
    await settle();
    expect(section.node.querySelector(".perm-checked")!.textContent).toBe("Checked: «Let apps access your microphone» is still off.");
    expect(named("permission_check")).toEqual([{ which: "mic", result: "switch", cause: "user", opened: false, surface: "windows" }]);

    backend.answer("permissions_mic_switch", null).answer("permissions_mic_check", WORKS);
    button(section.node, "Check again")!.click();
    await settle();
    expect(section.node.querySelector(".perm-row")).toBeNull();
    expect(section.node.textContent).toContain("Checked: the microphone works.");
    expect(section.node.textContent).toContain("Vesk has everything it needs.");
    section.stop();
  });

  it("a failed open says so in the row's status line; a thrown one is reported too", async () => {
    backend.answer("permissions_mic_switch", "device").answer("permissions_open", null);
    const section = mount(permissionsSection());
    await settle();
    button(section.node, "Open")!.click();
    await settle();
    expect(section.node.querySelector(".perm-status")!.textContent).toBe("Settings did not open. Open them by hand along the path above.");
    expect(named("permission_pane_opened")).toEqual([{ which: "mic", how: "failed", surface: "windows" }]);
    adapter = { read: async () => ({ checked: ["accessibility"], missing: [{ key: "accessibility", where: ["A", "B"], ask: true }] }), open: async () => Promise.reject(new Error("gone")) };
    await section.reload();
    button(section.node, "Allow")!.click();
    await settle();
    expect(section.node.querySelector(".perm-status")!.textContent).toBe("Settings did not open. Open them by hand along the path above. Where: A › B — switch on Vesk.");
    expect(reports).toContainEqual(["permission_open", "gone"]);
    section.stop();
  });

  it("a stale kind shows its box 10 s after its pane was opened, once reported", async () => {
    adapter = {
      read: async () => ({ checked: ["input"], missing: [{ key: "input", where: ["X"] }], copy: "direct" }),
      open: async () => "settings",
    };
    const section = mount(permissionsSection());
    await settle();
    button(section.node, "Open")!.click();
    await settle();
    await pass(8_000);
    expect(section.node.querySelector(".perm-stale")).toBeNull();
    await pass(SECTION_READ_MS);
    expect(section.node.querySelector(".perm-stale")!.textContent).toContain("This list may be out of date.");
    expect(section.node.querySelector(".perm-stale")!.textContent).toContain("Remove Vesk from this list");
    await pass(SECTION_READ_MS);
    expect(named("permission_stale_shown")).toEqual([{ which: "input", copy: "direct", other_copy: false, fix: "manual", surface: "windows" }]);
    section.stop();
  });

  it("nothing missing: only the all-good row; no permissions interface: no answer", async () => {
    const section = mount(permissionsSection());
    await settle();
    expect([...section.node.querySelectorAll(".set-body > *")].map((n) => n.textContent)).toEqual(["Vesk has everything it needs."]);
    section.stop();
    adapter = null;
    expect(await readPermissions()).toBeNull();
  });

  it("stops reading once it has left the page", async () => {
    const section = mount(permissionsSection());
    await settle();
    section.node.remove();
    await settle();
    const asked = backend.calls("permissions_mic_switch").length;
    await pass(SECTION_READ_MS * 3);
    expect(backend.calls("permissions_mic_switch")).toHaveLength(asked);
  });
});

describe("the card", () => {
  it("is hidden while nothing is missing and reads again every 30 s", async () => {
    const card = mount(permissionsCard());
    await settle();
    expect(card.node.hidden).toBe(true);
    backend.answer("permissions_mic_switch", "thisApp");
    await pass(CARD_READ_MS - 1);
    expect(card.node.hidden).toBe(true);
    await pass(1);
    expect(card.node.hidden).toBe(false);
    expect(card.node.querySelector(".offer-head")!.textContent).toBe("Vesk is missing permissions");
    expect(card.node.querySelector(".offer-why")!.textContent).toBe("Missing: Microphone.");
    expect(named("permissions_card_shown")).toEqual([{ missing: "mic", count: 1, surface: "windows" }]);
    button(card.node, "Show")!.click();
    expect(opened).toEqual(["permissions"]);
    expect(named("permissions_card_pressed")).toEqual([{ missing: "mic", surface: "windows" }]);
    card.stop();
  });

  it("names every missing kind, and tells of a new set only once across rebuilt cards", async () => {
    adapter = { read: async () => ({ checked: ["mic", "system"], missing: [{ key: "mic", where: [] }, { key: "system", where: [] }] }) };
    const first = mount(permissionsCard());
    await settle();
    expect(first.node.querySelector(".offer-why")!.textContent).toBe("Missing: Meeting sound · Microphone.");
    first.stop();
    const second = mount(permissionsCard());
    await settle();
    expect(named("permissions_card_shown")).toEqual([{ missing: "system,mic", count: 2, surface: "windows" }]);
    second.stop();
  });

  it("reads again when the window takes the focus", async () => {
    const card = mount(permissionsCard());
    await settle();
    const asked = backend.calls("permissions_mic_switch").length;
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(backend.calls("permissions_mic_switch")).toHaveLength(asked + 1);
    card.stop();
  });
});
