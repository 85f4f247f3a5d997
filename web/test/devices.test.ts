// The recording devices over the in-page fake back end listing devices (the Windows back end
// lists none), on a fake clock: the stored choice, choosing, the meter scale, the device watch,
// the recording screens' devices menu and the computer's settings section.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import {
  DEVICE_WATCH_MS,
  LEVEL_DECAY,
  MIC_CHOICE_KEY,
  OUTPUT_CHOICE_KEY,
  chooseDevice,
  chosenDevices,
  configureDevices,
  deviceWatch,
  hostRecordDevices,
  hostSettings,
  meterValue,
  readChoice,
} from "../main/devices/index";
import { FakeBackend } from "./harness/backend";
import { installBackend, settle } from "./harness/in-page";
import { FakeTimers } from "./fixtures/timers";
import { SteeredStorage } from "./fixtures/storage";

let backend: FakeBackend;
let clock: FakeTimers;
let storage: SteeredStorage;
let events: [string, Record<string, unknown> | undefined][];
let reports: [string, string, Record<string, unknown> | undefined][];
let said: [string, boolean | undefined][];
let lists: Record<string, unknown>;

const HEADSET = { uid: "mic-headset", name: "Headset" };
const BUILT_IN = { uid: "mic-built-in", name: "Built-in microphone" };
const SPEAKERS = { uid: "out-speakers", name: "Speakers" };
const say = (text: string, bad?: boolean) => void said.push([text, bad]);
const named = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);

beforeEach(() => {
  backend = installBackend("main");
  localStorage.clear();
  document.body.replaceChildren();
  clock = new FakeTimers();
  storage = new SteeredStorage(localStorage);
  events = [];
  reports = [];
  said = [];
  lists = { inputs: [BUILT_IN, HEADSET], outputs: [SPEAKERS], defaultInput: BUILT_IN.uid, defaultOutput: SPEAKERS.uid };
  backend
    .answer("plugin:capture|list_devices", () => lists)
    .answer("offer_state", { recording: true, front: true })
    .answer("plugin:capture|choose_device", true)
    .answer("plugin:capture|mic_levels", { levels: {}, refused: {}, shut: 0 })
    .answer("autostart_status", "unsupported");
  configureDevices({
    invoke: (cmd, args) => invoke(cmd, args),
    storage: () => storage,
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, error, properties) => {
      const text = error instanceof Error ? error.message : String(error);
      reports.push([kind, text, properties]);
      return text;
    },
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
  });
});

async function pass(ms: number): Promise<void> {
  clock.advance(ms);
  await settle();
}

describe("the meter", () => {
  it.each([
    [0, 0],
    [-1, 0],
    [0.001, 0],
    [0.1, 2 / 3],
    [1, 1],
    [2, 1],
    [Number.NaN, 0],
  ])("level %d shows %d", (level, value) => {
    expect(meterValue(level)).toBeCloseTo(value, 9);
  });
});

describe("the stored choice", () => {
  it.each([
    ['{"uid":"a","name":"A"}', { uid: "a", name: "A" }],
    ['{"uid":"a"}', { uid: "a", name: "a" }],
    ['{"uid":"","name":"A"}', null],
    ['{"uid":7,"name":"A"}', null],
    ["not json", null],
  ])("%s reads as %j", (raw, device) => {
    localStorage.setItem(MIC_CHOICE_KEY, raw);
    expect(readChoice("mic")).toEqual(device);
  });

  it("hands the chosen uids to every capture start", () => {
    localStorage.setItem(OUTPUT_CHOICE_KEY, JSON.stringify(SPEAKERS));
    expect(chosenDevices()).toEqual({ micUid: null, outputUid: SPEAKERS.uid });
  });
});

describe("choosing a device", () => {
  it("stores a device, tells the capture, and counts the switch", async () => {
    expect(await chooseDevice("mic", HEADSET, { choices: 2, where: "settings", say })).toBe(true);
    expect(readChoice("mic")).toEqual(HEADSET);
    expect(backend.calls("plugin:capture|choose_device")[0]!.args).toEqual({ which: "mic", uid: HEADSET.uid });
    expect(named("setting_changed")).toEqual([{ setting: "mic_device", on: true, choices: 2, where: "settings" }]);
    expect(named("capture_device_switched")).toEqual([{ which: "mic", to_default: false, where: "settings" }]);
  });

  it("System default removes the key and sends uid null", async () => {
    localStorage.setItem(OUTPUT_CHOICE_KEY, JSON.stringify(SPEAKERS));
    await chooseDevice("output", null, { choices: 1, where: "record", say });
    expect(localStorage.getItem(OUTPUT_CHOICE_KEY)).toBeNull();
    expect(backend.calls("plugin:capture|choose_device")[0]!.args).toEqual({ which: "output", uid: null });
    expect(named("capture_device_switched")).toEqual([{ which: "output", to_default: true, where: "record" }]);
  });

  it.each(["throw", "drop"] as const)("storage that refuses (%s) is reported and said, and the capture is left alone", async (how) => {
    storage.refuse(MIC_CHOICE_KEY, how);
    expect(await chooseDevice("mic", HEADSET, { choices: 2, where: "record", say })).toBe(false);
    expect(reports).toEqual([["settings_device", "localStorage would not hold the mic device choice", { surface_screen: "record" }]]);
    expect(said).toEqual([["That did not change. Try again.", true]]);
    expect(backend.calls("plugin:capture|choose_device")).toHaveLength(0);
  });

  it("a refused switch is reported and counts as not switched", async () => {
    backend.fail("plugin:capture|choose_device", "no such device to choose: mic-headset");
    expect(await chooseDevice("mic", HEADSET, { choices: 2, where: "settings", say })).toBe(false);
    expect(reports).toEqual([["record_device", "no such device to choose: mic-headset", { surface_screen: "record" }]]);
    expect(named("capture_device_switched")).toEqual([]);
  });
});

describe("the device watch", () => {
  it("tells only of changes, every 2 s, and reports its first failure once", async () => {
    let heard = 0;
    const watch = deviceWatch("settings", () => void heard++);
    watch.start();
    await settle();
    expect(heard).toBe(1);
    await pass(DEVICE_WATCH_MS);
    expect(heard).toBe(1);
    backend.answer("offer_state", { recording: false });
    await pass(DEVICE_WATCH_MS);
    expect(heard).toBe(2);
    expect(watch.recording()).toBe(false);
    backend.fail("plugin:capture|list_devices", "gone");
    await pass(DEVICE_WATCH_MS);
    await pass(DEVICE_WATCH_MS);
    expect(reports).toEqual([["settings_devices", "gone", { surface_screen: "settings" }]]);
    lists = { ...lists, outputs: [] };
    backend.answer("plugin:capture|list_devices", () => lists);
    await pass(DEVICE_WATCH_MS);
    expect(heard).toBe(3);
    watch.stop();
    expect(clock.count()).toBe(0);
  });
});

describe("the devices menu", () => {
  const IN_USE = { mic: BUILT_IN.name, output: SPEAKERS.name, micUid: BUILT_IN.uid, outputUid: SPEAKERS.uid, micFellBack: false, outputFellBack: false };

  async function opened(devices: Record<string, unknown> = IN_USE) {
    const menu = hostRecordDevices(say);
    document.body.append(menu.node);
    await settle();
    menu.using(devices, 0.5);
    menu.node.querySelector<HTMLButtonElement>(".rec-devices-btn")!.click();
    await settle();
    return menu;
  }
  const items = (menu: { node: HTMLElement }) =>
    [...menu.node.querySelectorAll<HTMLElement>("[role=menuitemradio]")].map((i) => [i.querySelector(".rec-devices-name")!.textContent, i.getAttribute("aria-checked")]);

  it("stays hidden until the capture reports a device in use", async () => {
    const menu = hostRecordDevices(say);
    await settle();
    expect(menu.node.hidden).toBe(true);
    menu.using(IN_USE, 0);
    expect(menu.node.hidden).toBe(false);
    expect(menu.node.querySelector(".rec-devices-btn")!.getAttribute("aria-label")).toBe("Devices: Built-in microphone · Speakers");
    menu.stop();
  });

  it("keeps an unplugged choice checked as not connected; the default item names the device in use", async () => {
    localStorage.setItem(MIC_CHOICE_KEY, JSON.stringify({ uid: "mic-usb", name: "USB mic" }));
    const menu = await opened({ ...IN_USE, micFellBack: true });
    expect(items(menu)).toEqual([
      ["System default (Built-in microphone)", "false"],
      ["Built-in microphone", "false"],
      ["Headset", "false"],
      ["USB mic — not connected", "true"],
      ["System default (Speakers)", "true"],
      ["Speakers", "false"],
    ]);
    expect(menu.node.textContent).toContain("Changing one while recording costs a moment of the meeting.");
    expect(named("record_devices_opened")).toEqual([{ inputs: 2, outputs: 1, metered: true }]);
    expect(document.activeElement?.textContent).toContain("USB mic — not connected");
    menu.stop();
  });

  it("asks levels one request at a time, for the other microphones, and lets meters fall by 0.55", async () => {
    const answers: Array<(value: unknown) => void> = [];
    backend.answer("plugin:capture|mic_levels", (args: Record<string, unknown>) =>
      (args.uids as string[]).length ? new Promise((resolve) => answers.push(resolve)) : { levels: {}, refused: {}, shut: 0 },
    );
    const menu = await opened();
    menu.using(IN_USE, 0.5);
    menu.using(IN_USE, 0.5);
    await settle();
    const asked = backend.calls("plugin:capture|mic_levels");
    expect(asked.map((c) => c.args)).toEqual([{ uids: [HEADSET.uid] }]);
    answers.shift()!({ levels: { [HEADSET.uid]: 1 }, refused: {}, shut: 0 });
    await settle();
    const other = () => menu.node.querySelector<HTMLElement>(".dev-meter-other")!;
    expect(other().dataset.value).toBe("1.000");
    expect(named("record_device_levels")).toEqual([{ asked: 1, metered: 1, refused: 0, shut: 0 }]);
    menu.using(IN_USE, 0.5);
    await settle();
    answers.shift()!({ levels: { [HEADSET.uid]: 0.001 }, refused: {}, shut: 0 });
    await settle();
    expect(Number(other().dataset.value)).toBeCloseTo(meterValue(LEVEL_DECAY), 3);
    menu.node.querySelector<HTMLButtonElement>(".rec-devices-btn")!.click();
    await settle();
    expect(backend.calls("plugin:capture|mic_levels").at(-1)!.args).toEqual({ uids: [] });
    menu.stop();
  });

  it("reports a refused microphone once, and stops asking after a failure", async () => {
    backend.answer("plugin:capture|mic_levels", { levels: {}, refused: { [HEADSET.uid]: "in use elsewhere" }, shut: 1 });
    const menu = await opened();
    menu.using(IN_USE, 0.5);
    await settle();
    menu.using(IN_USE, 0.5);
    await settle();
    expect(reports.filter(([k]) => k === "record_device_level").map(([, text]) => text)).toEqual(["in use elsewhere"]);
    backend.fail("plugin:capture|mic_levels", "meter broke");
    menu.using(IN_USE, 0.5);
    await settle();
    const count = backend.calls("plugin:capture|mic_levels").length;
    menu.using(IN_USE, 0.5);
    await settle();
    expect(backend.calls("plugin:capture|mic_levels")).toHaveLength(count);
    menu.stop();
  });

  it("a device unplugged while open rebuilds the menu within one watch tick", async () => {
    const menu = await opened();
    expect(items(menu).map(([name]) => name)).toContain("Headset");
    lists = { ...lists, inputs: [BUILT_IN] };
    await pass(DEVICE_WATCH_MS);
    expect(items(menu).map(([name]) => name)).not.toContain("Headset");
    menu.stop();
  });

  it("choosing an item stores it with where record, closes the menu and focuses the button", async () => {
    const menu = await opened();
    const headset = [...menu.node.querySelectorAll<HTMLElement>("[role=menuitemradio]")].find((i) => i.textContent?.includes("Headset"))!;
    headset.click();
    await settle();
    expect(readChoice("mic")).toEqual(HEADSET);
    expect(named("setting_changed")).toEqual([{ setting: "mic_device", on: true, choices: 2, where: "record" }]);
    expect(menu.node.querySelector<HTMLElement>(".rec-devices-menu")!.hidden).toBe(true);
    expect(document.activeElement).toBe(menu.node.querySelector(".rec-devices-btn"));
    menu.stop();
  });

  it("moves with the arrow keys, wrapping, and Escape closes", async () => {
    const menu = await opened();
    const key = (k: string) => (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true }));
    expect(document.activeElement?.textContent).toContain("System default (Built-in microphone)");
    key("ArrowUp");
    expect(document.activeElement?.textContent).toBe("Speakers");
    key("Home");
    key("ArrowDown");
    expect(document.activeElement?.textContent).toContain("Built-in microphone");
    key("Escape");
    expect(menu.node.querySelector<HTMLElement>(".rec-devices-menu")!.hidden).toBe(true);
    menu.stop();
  });
});

describe("the computer's settings section", () => {
  it("shows the two pickers with their hints and no start-at-login row on this platform", async () => {
    localStorage.setItem(MIC_CHOICE_KEY, JSON.stringify({ uid: "mic-usb", name: "USB mic" }));
    const section = hostSettings(say);
    document.body.append(section.node);
    await settle();
    expect(section.node.hidden).toBe(false);
    expect(section.node.querySelector(".set-title")!.textContent).toBe("This computer");
    const mic = section.node.querySelector<HTMLElement>("[data-picker=mic]")!;
    const output = section.node.querySelector<HTMLElement>("[data-picker=output]")!;
    expect(mic.querySelector(".set-name")!.textContent).toBe("Microphone");
    expect(mic.querySelector(".set-value")!.textContent).toBe("USB mic — not connected");
    expect(mic.querySelector(".set-hint")!.textContent).toBe("Changing one while recording costs a moment of the meeting.");
    expect(output.querySelector(".set-hint")!.textContent).toMatch(/follows Windows: plug in a headset and Vesk follows it\. Changing one while recording/);
    expect(section.node.textContent).not.toContain("Open Vesk at login");
    mic.querySelector<HTMLButtonElement>("button")!.click();
    expect([...mic.querySelectorAll("[role=radio]")].map((r) => r.textContent)).toEqual([
      "System default", "Built-in microphone", "Headset", "USB mic — not connected",
    ]);
    (mic.querySelector("[role=radio]") as HTMLElement).click();
    await settle();
    expect(localStorage.getItem(MIC_CHOICE_KEY)).toBeNull();
    expect(named("setting_changed")).toEqual([{ setting: "mic_device", on: false, choices: 2, where: "settings" }]);
    // The picker left open stays open when the section is drawn again.
    backend.answer("offer_state", { recording: false });
    await pass(DEVICE_WATCH_MS);
    expect(section.node.querySelector("[data-picker=mic]")!.classList.contains("open")).toBe(true);
    section.stop();
  });

  it("is hidden without devices; shows the start-at-login row where the platform supports it", async () => {
    lists = { inputs: [], outputs: [], defaultInput: null, defaultOutput: null };
    backend.answer("autostart_status", "disabled").answer("set_autostart", null);
    const section = hostSettings(say);
    await settle();
    expect(section.node.querySelector("[data-picker]")).toBeNull();
    const row = section.node.querySelector<HTMLButtonElement>("[role=switch]")!;
    expect(row.getAttribute("aria-checked")).toBe("false");
    row.click();
    await settle();
    expect(backend.calls("set_autostart")[0]!.args).toEqual({ on: true });
    expect(named("setting_changed")).toEqual([{ setting: "autostart", on: true, status: "disabled" }]);
    backend.answer("autostart_status", "unsupported");
    await section.reload();
    expect(section.node.hidden).toBe(true);
    section.stop();
  });
});
