// The recording devices: the user's choice of microphone and output (kept by the page and handed
// to every capture start), the device lists the back end knows, the watch that follows them, and
// the meter scale of a microphone's level.

import { invoke, t } from "../../core/index";
import { track as pageTrack, type Properties } from "../analytics";
import { isObject } from "../platform/facts";
import { reportFailure as pageReport } from "../reports";
import { pageStorage } from "../storage";

export const MIC_CHOICE_KEY = "vesk.desktop.mic";
export const OUTPUT_CHOICE_KEY = "vesk.desktop.output";
export const DEVICE_WATCH_MS = 2000;

export type Which = "mic" | "output";

export interface Device {
  uid: string;
  name: string;
}

export interface DeviceLists {
  inputs: Device[];
  outputs: Device[];
  defaultInput: string | null;
  defaultOutput: string | null;
}

/** The devices a capture uses now, as its status reports them. */
export interface DevicesInUse {
  mic: string | null;
  output: string | null;
  micUid: string | null;
  outputUid: string | null;
  micFellBack: boolean;
  outputFellBack: boolean;
}

export interface DevicesSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const devicesAround: DevicesSurroundings = {
  invoke: (cmd, args) => invoke(cmd, args),
  storage: pageStorage,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function configureDevices(given: Partial<DevicesSurroundings>): void {
  Object.assign(devicesAround, given);
}

const around = devicesAround;
const CAPTURE = "plugin:capture|";
const keyOf = (which: Which) => (which === "mic" ? MIC_CHOICE_KEY : OUTPUT_CHOICE_KEY);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** The stored choice: only a non-empty text uid counts; the name defaults to the uid. */
export function readChoice(which: Which): Device | null {
  let stored: unknown;
  try {
    const raw = around.storage()?.getItem(keyOf(which));
    stored = raw === null || raw === undefined ? null : JSON.parse(raw);
  } catch {
    return null;
  }
  if (!isObject(stored)) return null;
  const uid = text(stored.uid);
  if (!uid) return null;
  return { uid, name: text(stored.name) ?? uid };
}

/** Stores a choice (null removes it: the default); true when the stored uid is now the chosen one. */
export function writeChoice(which: Which, device: Device | null): boolean {
  try {
    const storage = around.storage();
    if (!storage) return false;
    if (device) storage.setItem(keyOf(which), JSON.stringify({ uid: device.uid, name: device.name }));
    else storage.removeItem(keyOf(which));
  } catch {
    return false;
  }
  return (readChoice(which)?.uid ?? null) === (device?.uid ?? null);
}

/** The chosen devices' uids as every capture start hands them on; null for the defaults. */
export const chosenDevices = () => ({ micUid: readChoice("mic")?.uid ?? null, outputUid: readChoice("output")?.uid ?? null });

export interface ChooseOptions {
  choices: number;
  where: "settings" | "record";
  say: (text: string, bad?: boolean) => void;
}

/** Stores the choice and switches a running capture onto it; true when the capture took it. */
export async function chooseDevice(which: Which, device: Device | null, options: ChooseOptions): Promise<boolean> {
  if (!writeChoice(which, device)) {
    // Unstored, the next recording would not follow the choice: nothing changes at all.
    around.reportFailure("settings_device", new Error(`localStorage would not hold the ${which} device choice`), { surface_screen: options.where });
    options.say(t("settingsFailed"), true);
    return false;
  }
  around.track("setting_changed", {
    setting: which === "mic" ? "mic_device" : "output_device",
    on: device !== null,
    choices: options.choices,
    where: options.where,
  });
  let switched = false;
  try {
    switched = (await around.invoke(`${CAPTURE}choose_device`, { which, uid: device?.uid ?? null })) === true;
  } catch (error) {
    around.reportFailure("record_device", error, { surface_screen: "record" });
  }
  if (switched) around.track("capture_device_switched", { which, to_default: device === null, where: options.where });
  return switched;
}

/** A level 0..1 as the meter shows it: −60 dB and below empty, 0 dB full. */
export function meterValue(level: unknown): number {
  if (typeof level !== "number" || !(level > 0)) return 0;
  const db = 20 * Math.log10(Math.min(1, level));
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

function devices(list: unknown): Device[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((d) => {
    if (!isObject(d)) return [];
    const uid = text(d.uid);
    return uid ? [{ uid, name: text(d.name) ?? uid }] : [];
  });
}

export function deviceLists(answer: unknown): DeviceLists {
  const a = isObject(answer) ? answer : {};
  return { inputs: devices(a.inputs), outputs: devices(a.outputs), defaultInput: text(a.defaultInput), defaultOutput: text(a.defaultOutput) };
}

export function devicesInUse(value: unknown): DevicesInUse | null {
  if (!isObject(value)) return null;
  return {
    mic: text(value.mic),
    output: text(value.output),
    micUid: text(value.micUid),
    outputUid: text(value.outputUid),
    micFellBack: value.micFellBack === true,
    outputFellBack: value.outputFellBack === true,
  };
}

const watchKey = (lists: DeviceLists, recording: boolean): string =>
  [
    lists.inputs.map((d) => d.uid).join("|"),
    lists.outputs.map((d) => d.uid).join("|"),
    lists.defaultInput ?? "",
    lists.defaultOutput ?? "",
    recording ? "rec" : "",
  ].join("//");

export interface DeviceWatch {
  lists(): DeviceLists | null;
  recording(): boolean;
  /** Asks now (and goes on every 2 s while running). */
  poll(): Promise<void>;
  start(): void;
  stop(): void;
}

/** Follows the device lists and whether a recording runs; `changed` hears only real changes. */
export function deviceWatch(screen: string, changed: () => void): DeviceWatch {
  let lists: DeviceLists | null = null;
  let recording = false;
  let key: string | null = null;
  let reported = false;
  let running = false;
  let timer: unknown = null;
  let asking: Promise<void> | null = null;

  const ask = async () => {
    try {
      const [answer, state] = await Promise.all([
        around.invoke(`${CAPTURE}list_devices`),
        around.invoke("offer_state").catch(() => null),
      ]);
      if (isObject(state) && typeof state.recording === "boolean") recording = state.recording;
      lists = deviceLists(answer);
    } catch (error) {
      if (!reported) {
        reported = true;
        around.reportFailure("settings_devices", error, { surface_screen: screen });
      }
      return;
    }
    const now = watchKey(lists, recording);
    if (now !== key) {
      key = now;
      changed();
    }
  };
  const poll = (): Promise<void> => {
    asking ??= ask().finally(() => {
      asking = null;
    });
    return asking;
  };
  const arm = () => {
    if (running && timer === null) {
      timer = around.setTimeout(() => {
        timer = null;
        void poll().then(arm);
      }, DEVICE_WATCH_MS);
    }
  };
  return {
    lists: () => lists,
    recording: () => recording,
    poll,
    start() {
      if (running) return;
      running = true;
      void poll().then(arm);
    },
    stop() {
      running = false;
      if (timer !== null) around.clearTimeout(timer);
      timer = null;
    },
  };
}
