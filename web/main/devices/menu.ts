// The devices menu of the recording screens: which microphone and output the recording uses,
// with live meters that show which microphone hears the user, and the switch to another one.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { isObject } from "../platform/facts";
import {
  chooseDevice,
  deviceWatch,
  devicesAround as around,
  devicesInUse,
  readChoice,
  meterValue,
  type Device,
  type DeviceLists,
  type DevicesInUse,
  type Which,
} from "./choice";

/** Each new level is at least the previous one times this, so meters fall smoothly. */
export const LEVEL_DECAY = 0.55;
const CAPTURE = "plugin:capture|";

type Say = (text: string, bad?: boolean) => void;

interface Item {
  which: Which;
  device: Device | null;
  label: string;
  checked: boolean;
  /** The microphone whose level it shows: "live" for the one in use, a uid for another. */
  meter: "live" | string | null;
}

export interface DevicesMenu {
  node: HTMLElement;
  using(devices: unknown, level: unknown): void;
  stop(): void;
}

export function hostRecordDevices(say: Say): DevicesMenu {
  const node = el("div", "rec-devices");
  node.hidden = true;
  const button = node.appendChild(el("button", "rec-devices-btn"));
  button.type = "button";
  button.setAttribute("aria-haspopup", "menu");
  button.setAttribute("aria-expanded", "false");
  const menu = node.appendChild(el("div", "rec-devices-menu"));
  menu.setAttribute("role", "menu");
  menu.hidden = true;

  let inUse: DevicesInUse | null = null;
  let liveLevel = 0;
  let open = false;
  let stopped = false;
  let levels = new Map<string, number>();
  let asking = false;
  let levelsFailed = false;
  let levelsSent = false;
  let levelsRound = 0;
  const refusedSaid = new Set<string>();
  let meteredKey = "";
  let choicesKey = "";

  const lists = (): DeviceLists | null => watch.lists();
  const hasDevices = () => {
    const l = lists();
    return l !== null && l.inputs.length + l.outputs.length > 0;
  };
  const watch = deviceWatch("record", () => {
    if (!open) watch.stop();
    showOrHide();
    if (open) build();
  });

  function drawButton(): void {
    const names = [inUse?.mic, inUse?.output].filter((n): n is string => typeof n === "string" && n !== "");
    const label = names.length ? `${t("recordDevices")}: ${names.join(" · ")}` : t("recordDevices");
    button.setAttribute("aria-label", label);
    button.title = label;
    button.replaceChildren(icon("mic", 16), el("span", "rec-devices-label", label), el("span", "rec-devices-chevron", "›"));
  }

  function showOrHide(): void {
    const shown = inUse !== null && (inUse.mic !== null || inUse.output !== null) && hasDevices();
    node.hidden = !shown;
    if (!shown && open) close(false);
  }

  /** Whether the default is what the capture uses: nothing chosen, or the chosen one fell back. */
  const onDefault = (which: Which): boolean => readChoice(which) === null || (which === "mic" ? inUse?.micFellBack : inUse?.outputFellBack) === true;

  function items(which: Which): Item[] {
    const l = lists()!;
    const list = which === "mic" ? l.inputs : l.outputs;
    const chosen = readChoice(which);
    const usedName = which === "mic" ? inUse?.mic : inUse?.output;
    const defaultUid = which === "mic" ? l.defaultInput : l.defaultOutput;
    const defaultName = onDefault(which) ? usedName : list.find((d) => d.uid === defaultUid)?.name;
    const usedUid = which === "mic" ? inUse?.micUid : inUse?.outputUid;
    const isLive = (uid: string | null) => which === "mic" && (uid === null ? onDefault("mic") : !onDefault("mic") && uid === (usedUid ?? chosen?.uid));
    const meterOf = (uid: string | null): Item["meter"] => {
      if (which !== "mic") return null;
      if (isLive(uid)) return "live";
      return uid !== null && levels.has(uid) ? uid : null;
    };
    const out: Item[] = [
      {
        which,
        device: null,
        label: defaultName ? `${t("settingsDeviceDefault")} (${defaultName})` : t("settingsDeviceDefault"),
        checked: chosen === null,
        meter: meterOf(null),
      },
    ];
    for (const device of list) out.push({ which, device, label: device.name, checked: chosen?.uid === device.uid, meter: meterOf(device.uid) });
    if (chosen && !list.some((d) => d.uid === chosen.uid)) {
      out.push({ which, device: chosen, label: interpolate(t("settingsDeviceGone"), { name: chosen.name }), checked: true, meter: null });
    }
    return out;
  }

  const itemId = (item: Item) => `${item.which}:${item.device?.uid ?? ""}`;
  const menuItems = () => [...menu.querySelectorAll<HTMLButtonElement>("[role=menuitemradio]")];

  function meter(item: Item): HTMLElement | null {
    if (item.meter === null) return null;
    const bar = el("span", item.meter === "live" ? "dev-meter" : "dev-meter dev-meter-other");
    const fill = bar.appendChild(el("span", "dev-meter-fill"));
    const value = meterValue(item.meter === "live" ? liveLevel : levels.get(item.meter));
    fill.style.width = `${Math.round(value * 100)}%`;
    bar.dataset.value = value.toFixed(3);
    bar.dataset.uid = item.meter;
    return bar;
  }

  function build(): void {
    const focused = document.activeElement instanceof HTMLElement && menu.contains(document.activeElement) ? document.activeElement.dataset.item : undefined;
    const l = lists();
    if (!l) return;
    const groups: Node[] = [];
    const group = (which: Which, title: string, glyph: "mic" | "volume-2") => {
      const box = el("div", "rec-devices-group");
      box.setAttribute("role", "group");
      box.setAttribute("aria-label", title);
      const head = box.appendChild(el("div", "rec-devices-head"));
      head.append(icon(glyph, 14), el("span", "", title));
      for (const item of items(which)) {
        const entry = box.appendChild(el("button", item.checked ? "rec-devices-item on" : "rec-devices-item"));
        entry.type = "button";
        entry.setAttribute("role", "menuitemradio");
        entry.setAttribute("aria-checked", item.checked ? "true" : "false");
        entry.tabIndex = -1;
        entry.dataset.item = itemId(item);
        const tick = entry.appendChild(el("span", "rec-devices-tick"));
        if (item.checked) tick.append(icon("check", 14));
        entry.append(el("span", "rec-devices-name", item.label));
        const bar = meter(item);
        if (bar) entry.append(bar);
        entry.addEventListener("click", () => void pick(item));
      }
      groups.push(box);
    };
    if (l.inputs.length) group("mic", t("recordMics"), "mic");
    if (l.inputs.length && l.outputs.length) groups.push(el("div", "rec-devices-sep"));
    if (l.outputs.length) group("output", t("recordSpeakers"), "volume-2");
    if (watch.recording()) groups.push(el("p", "rec-devices-cost", t("recordDeviceCost")));
    menu.replaceChildren(...groups);
    meteredKey = [...levels.keys()].sort().join("|");
    choicesKey = JSON.stringify([readChoice("mic"), readChoice("output"), inUse]);
    if (focused) menuItems().find((b) => b.dataset.item === focused)?.focus();
  }

  /** Only the meters move: the items stay where they are. */
  function moveMeters(): void {
    for (const bar of menu.querySelectorAll<HTMLElement>(".dev-meter")) {
      const uid = bar.dataset.uid ?? "";
      const value = meterValue(uid === "live" ? liveLevel : levels.get(uid));
      bar.dataset.value = value.toFixed(3);
      const fill = bar.querySelector<HTMLElement>(".dev-meter-fill");
      if (fill) fill.style.width = `${Math.round(value * 100)}%`;
    }
  }

  async function pick(item: Item): Promise<void> {
    const l = lists();
    const choices = l ? (item.which === "mic" ? l.inputs : l.outputs).length : 0;
    close(true);
    await chooseDevice(item.which, item.device, { choices, where: "record", say });
  }

  function askLevels(): void {
    const l = lists();
    if (!open || asking || levelsFailed || !l) return;
    // The microphone in use has its level in every status already.
    const live = inUse?.micUid ?? (onDefault("mic") ? l.defaultInput : (readChoice("mic")?.uid ?? null));
    const uids = l.inputs.map((d) => d.uid).filter((uid) => uid !== live);
    if (!uids.length) return;
    asking = true;
    const round = levelsRound;
    around
      .invoke(`${CAPTURE}mic_levels`, { uids })
      .then(
        (answer) => {
          if (round !== levelsRound || !open) return;
          const a = isObject(answer) ? answer : {};
          const given = isObject(a.levels) ? a.levels : {};
          const refused = isObject(a.refused) ? a.refused : {};
          const next = new Map<string, number>();
          for (const [uid, level] of Object.entries(given)) {
            if (typeof level !== "number" || !Number.isFinite(level)) continue;
            next.set(uid, Math.max(level, (levels.get(uid) ?? 0) * LEVEL_DECAY));
          }
          for (const [uid, why] of Object.entries(refused)) {
            if (refusedSaid.has(uid)) continue;
            refusedSaid.add(uid);
            around.reportFailure("record_device_level", new Error(typeof why === "string" ? why : "refused"), { uid });
          }
          if (!levelsSent) {
            levelsSent = true;
            around.track("record_device_levels", {
              asked: uids.length,
              metered: next.size,
              refused: Object.keys(refused).length,
              shut: typeof a.shut === "number" ? a.shut : 0,
            });
          }
          levels = next;
          if ([...levels.keys()].sort().join("|") !== meteredKey) build();
          else moveMeters();
        },
        (error: unknown) => {
          if (round !== levelsRound) return;
          levelsFailed = true;
          around.reportFailure("record_device_level", error);
        },
      )
      .finally(() => {
        if (round === levelsRound) asking = false;
      });
  }

  function focusChecked(): void {
    const all = menuItems();
    (all.find((b) => b.getAttribute("aria-checked") === "true") ?? all[0])?.focus();
  }

  const outside = (event: Event) => {
    if (event.target instanceof Node && !node.contains(event.target)) close(false);
  };

  function openMenu(): void {
    if (open || node.hidden) return;
    open = true;
    levels = new Map();
    menu.hidden = false;
    button.setAttribute("aria-expanded", "true");
    watch.start();
    build();
    const l = lists();
    around.track("record_devices_opened", {
      inputs: l?.inputs.length ?? 0,
      outputs: l?.outputs.length ?? 0,
      metered: menu.querySelector(".dev-meter:not(.dev-meter-other)") !== null,
    });
    focusChecked();
    document.addEventListener("pointerdown", outside, true);
  }

  function close(focusButton: boolean): void {
    if (!open) return;
    open = false;
    levelsRound += 1;
    asking = false;
    menu.hidden = true;
    button.setAttribute("aria-expanded", "false");
    watch.stop();
    document.removeEventListener("pointerdown", outside, true);
    void around.invoke(`${CAPTURE}mic_levels`, { uids: [] }).catch(() => {});
    if (focusButton) button.focus();
  }

  button.addEventListener("click", () => (open ? close(true) : openMenu()));
  button.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    if (open) focusChecked();
    else openMenu();
  });
  menu.addEventListener("keydown", (event) => {
    const all = menuItems();
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    const go = (i: number) => all[(i + all.length) % all.length]?.focus();
    if (event.key === "ArrowDown") go(at + 1);
    else if (event.key === "ArrowUp") go(at < 0 ? all.length - 1 : at - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(all.length - 1);
    else if (event.key === "Escape" || event.key === "Tab") close(true);
    else return;
    event.preventDefault();
  });

  drawButton();
  watch.start();

  return {
    node,
    using(devices, level) {
      if (stopped) return;
      const was = JSON.stringify(inUse);
      inUse = devicesInUse(devices);
      liveLevel = typeof level === "number" && Number.isFinite(level) ? level : 0;
      if (JSON.stringify(inUse) !== was) drawButton();
      showOrHide();
      if (!open) return;
      if (JSON.stringify([readChoice("mic"), readChoice("output"), inUse]) !== choicesKey) build();
      else moveMeters();
      askLevels();
    },
    stop() {
      stopped = true;
      close(false);
      watch.stop();
    },
  };
}
