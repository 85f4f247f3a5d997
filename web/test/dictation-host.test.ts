// The desktop's dictation settings section in jsdom: its blocks in order, the dictation switch
// over the fake account server, the triggers chosen by pressing them through the in-page fake
// back end (the listener in place before the back end is asked), the tick, and what hides when
// dictation is switched off.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../core/index";
import { listen } from "../event/index";
import { apiRequest } from "../main/api";
import { DictationSettingsStore, addDictationStyle, changeDictationStyle, deleteDictationStyle } from "../main/dictation-settings";
import { CHOSEN_EVENT, hostDictation, type HostSection } from "../main/dictation/host";
import { stylesSection } from "../main/dictation/styles-section";
import { setDictation } from "../main/endpoints";
import { openSheet } from "../main/kit/index";
import { DICTATE_MOUSE_KEY, readTick, readTriggers } from "../trigger-key/index";
import { dictationGround, pause, until } from "./fixtures/dictation";

const ground = dictationGround();

let allowed: boolean;
let keptOn: boolean;
let said: [string, boolean | undefined][];
let applied: string[];
let section: HostSection | null;
const availability = new Set<() => void>();

const available = () => allowed && keptOn;

function open(): HTMLElement {
  const store = new DictationSettingsStore({
    request: (path, init) => apiRequest(path, init),
    userId: () => ground.session.currentUser()?.id ?? null,
    reportFailure: ground.reportFailure,
  });
  const doors = document.createElement("section");
  doors.className = "test-doors";
  const cleanup = document.createElement("section");
  cleanup.className = "test-cleanup";
  section = hostDictation(
    {
      allowed: () => allowed,
      available,
      watchAvailability: (listener) => (availability.add(listener), () => availability.delete(listener)),
      setDictation: (on) => setDictation(on),
      keepOn: (on) => {
        keptOn = on;
        availability.forEach((l) => l());
      },
      listen: (event, handler) => listen(event, (e) => handler(e.payload)),
      invoke: (cmd, args) => invoke(cmd, args),
      applyTriggers: async () => void applied.push("triggers"),
      applyTick: async () => void applied.push("tick"),
      reportNow: async () => void applied.push("report"),
      track: ground.track,
      reportFailure: ground.reportFailure,
      styles: (say, options) =>
        stylesSection({ store, addStyle: addDictationStyle, changeStyle: changeDictationStyle, deleteStyle: deleteDictationStyle, openSheet }, say, options),
    },
    (text, bad) => void said.push([text, bad]),
    { doors, cleanup },
  );
  document.body.append(section.node);
  return section.node;
}

const keysRow = (node: HTMLElement) => node.querySelector<HTMLElement>("[data-setting=dictate-keys]");
const chips = (node: HTMLElement) => [...node.querySelectorAll(".dict-chip .key-cap")].map((c) => c.textContent);
const removers = (node: HTMLElement) => [...node.querySelectorAll(".dict-chip-x")].map((b) => b.getAttribute("aria-label"));
const addKey = (node: HTMLElement) => node.querySelector<HTMLButtonElement>("button[aria-label='Add a shortcut']")!.click();
const chooses = () => ground.backend.calls("dictate_choose").map((c) => c.args);
const listeners = () => ground.backend.listenersOf(CHOSEN_EVENT).length;

beforeEach(() => {
  ground.server.modelRoutes();
  const made = ground.server.model.addAccount({ name: "Keys Person", email: "keys@vesk.local" });
  ground.session.adoptSession({ token: made.token, user: { id: made.account.id, name: made.account.name, email: made.account.email } });
  ground.backend.answer("dictate_choose", null);
  allowed = true;
  keptOn = true;
  said = [];
  applied = [];
  section = null;
  availability.clear();
});

afterEach(() => {
  section?.stop();
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe("the dictation settings section", () => {
  it("holds the switch, the doors, the shortcuts, the permission group, the clean-up and the styles, in that order", async () => {
    const node = open();
    expect([...node.children].map((c) => c.querySelector(".set-title")?.textContent ?? c.className)).toEqual([
      "Dictation",
      "test-doors",
      "Shortcuts",
      "set-group dict-perms",
      "test-cleanup",
      "Styles",
    ]);
    expect(node.querySelector("[data-setting=dictation] .set-name")?.textContent).toBe("Dictation");
    expect(chips(node)).toEqual(["Ctrl + Win"]);
    // With only the chord there is nothing to remove.
    expect(removers(node)).toEqual([]);
    expect(node.querySelector("[data-setting=dictate-tick] .set-name")?.textContent).toBe("Sound when Ctrl + Win goes down");
    await until(() => node.querySelectorAll("[data-setting=dictation-style]").length === 4, "the styles");
  });

  it("stays empty for an account that may not dictate", () => {
    allowed = false;
    expect(open().children).toHaveLength(0);
  });

  it("switching dictation off puts it to the server and hides the shortcuts, the tick and the styles", async () => {
    const node = open();
    await until(() => node.querySelectorAll("[data-setting=dictation-style]").length === 4, "the styles");
    node.querySelector<HTMLButtonElement>("[data-setting=dictation] button.switch")!.click();
    await until(() => !keptOn, "the switch");
    expect(ground.server.calls("PUT /v1/me/dictation").map((r) => r.json)).toEqual([{ on: false }]);
    expect(ground.events).toEqual([{ event: "setting_changed", props: { setting: "dictation", on: false } }]);
    expect(keysRow(node)).toBeNull();
    expect(node.querySelector("[data-setting=dictate-tick]")).toBeNull();
    expect(node.querySelector<HTMLElement>(".dst-section")!.hidden).toBe(true);
    expect([...node.querySelectorAll<HTMLElement>(".set-section")].find((s) => s.querySelector(".set-title")?.textContent === "Shortcuts")!.hidden).toBe(true);
    expect(node.querySelector("[data-setting=dictation] button.switch")?.getAttribute("aria-checked")).toBe("false");
  });

  it("a chosen mouse button is added, applied, reported and counted; the chord can then be removed", async () => {
    const node = open();
    addKey(node);
    expect(keysRow(node)?.textContent).toContain("Press Ctrl + Win or a mouse button…");
    await until(() => chooses().length === 1, "the choice asked for");
    expect(chooses()).toEqual([{ on: true }]);
    ground.backend.emit(CHOSEN_EVENT, "4");
    await until(() => chips(node).length === 2, "the new chip");
    expect(chips(node)).toEqual(["Ctrl + Win", "Mouse 4"]);
    expect(chooses()).toEqual([{ on: true }, { on: false }]);
    await until(() => listeners() === 0, "the listener gone");
    expect(readTriggers()).toEqual({ fn: true, mice: [4] });
    expect(applied).toEqual(["triggers", "report"]);
    expect(ground.events).toEqual([{ event: "dictation_trigger_added", props: { trigger: "mouse", button: 4, fn: true, mice: 1 } }]);

    expect(removers(node)).toEqual(["Remove Ctrl + Win", "Remove Mouse 4"]);
    node.querySelector<HTMLButtonElement>(".dict-chip-x")!.click();
    await until(() => chips(node).length === 1, "the chord gone");
    expect(readTriggers()).toEqual({ fn: false, mice: [4] });
    expect(ground.events[1]).toEqual({ event: "dictation_trigger_removed", props: { trigger: "ctrl-win", button: null, fn: false, mice: 1 } });
    // Without the chord there is no tick to hear.
    expect(node.querySelector("[data-setting=dictate-tick]")).toBeNull();
  });

  it.each([
    { what: "a mouse button already a trigger", stored: { fn: true, mice: [4] }, payload: "4" },
    { what: "the chord while it is on", stored: { fn: true, mice: [3] }, payload: "fn" },
    { what: "a code the back end keeps no mask for", stored: { fn: true, mice: [] }, payload: "64" },
  ])("choosing $what adds nothing and counts nothing", async ({ stored, payload }) => {
    localStorage.setItem(DICTATE_MOUSE_KEY, JSON.stringify(stored));
    const node = open();
    addKey(node);
    await until(() => chooses().length === 1, "the choice asked for");
    ground.backend.emit(CHOSEN_EVENT, payload);
    await until(() => chooses().length === 2, "the choice ended");
    expect(readTriggers()).toEqual(stored);
    expect(ground.events).toEqual([]);
    expect(applied).toEqual([]);
    expect(keysRow(node)?.querySelector("button[aria-label='Add a shortcut']")).not.toBeNull();
  });

  it("the back end is asked to report a press only once the listener is in place, and not at all when cancelled first", async () => {
    let letListen: () => void = () => {};
    const held = new Promise<void>((resolve) => (letListen = resolve));
    ground.backend.answer("plugin:event|listen", async (args: Record<string, unknown>) => {
      await held;
      return 1000 + Number(args.handler);
    });
    const node = open();
    addKey(node);
    await pause();
    expect(chooses()).toEqual([]);
    [...keysRow(node)!.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === "Cancel")!.click();
    letListen();
    await pause();
    expect(chooses()).toEqual([{ on: false }]);
    expect(ground.backend.calls("plugin:event|unlisten")).toHaveLength(1);
    expect(chips(node)).toEqual(["Ctrl + Win"]);
  });

  it("a failed choice is reported, said and ended", async () => {
    ground.backend.fail("dictate_choose", "the hooks are not running");
    const node = open();
    addKey(node);
    await until(() => said.length === 1, "the failure said");
    expect(said).toEqual([["That did not change. Try again.", true]]);
    expect(ground.reports.map((r) => [r.kind, r.props])).toEqual([["settings_dictate_choose", { surface_screen: "settings" }]]);
    expect(keysRow(node)?.querySelector("button[aria-label='Add a shortcut']")).not.toBeNull();
    await until(() => listeners() === 0, "the listener gone");
  });

  it("storage that refuses the triggers is reported and nothing is applied; a refused tick fails its switch", async () => {
    localStorage.setItem(DICTATE_MOUSE_KEY, JSON.stringify({ fn: true, mice: [3] }));
    const node = open();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    node.querySelector<HTMLButtonElement>(".dict-chip-x")!.click();
    await until(() => said.length === 1, "the refusal said");
    expect(ground.reports.map((r) => [r.kind, r.text, r.props])).toEqual([
      ["settings_dictate_keys", "localStorage would not hold the dictation triggers", { surface_screen: "settings" }],
    ]);
    expect(applied).toEqual([]);
    expect(chips(node)).toEqual(["Ctrl + Win", "Mouse 3"]);

    node.querySelector<HTMLButtonElement>("[data-setting=dictate-tick] button.switch")!.click();
    await until(() => said.length === 2, "the tick's refusal said");
    expect(readTick()).toBe(false);
    expect(applied).toEqual([]);
  });

  it("the tick switch stores, applies and reports the tick", async () => {
    const node = open();
    node.querySelector<HTMLButtonElement>("[data-setting=dictate-tick] button.switch")!.click();
    await until(() => applied.length === 2, "the tick applied");
    expect(readTick()).toBe(true);
    expect(applied).toEqual(["tick", "report"]);
    expect(ground.events).toEqual([{ event: "setting_changed", props: { setting: "dictate_tick", on: true } }]);
  });

  it("stopping the section while choosing stops the choice", async () => {
    const node = open();
    addKey(node);
    await until(() => chooses().length === 1, "the choice asked for");
    section!.stop();
    section = null;
    expect(chooses()).toEqual([{ on: true }, { on: false }]);
    await until(() => listeners() === 0, "the listener gone");
    expect(node.isConnected).toBe(true);
  });
});
