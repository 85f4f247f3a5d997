// The settings section for this computer: the call-offer rows, the microphone and output
// pickers, and the start-at-login switch where the platform supports it.

import { interpolate, t } from "../../core/index";
import { choiceRow, section, switchRow } from "../kit/rows";
import { computerRows } from "../computer-rows";
import { chooseDevice, deviceWatch, devicesAround as around, readChoice, type Device, type Which } from "./choice";

type Say = (text: string, bad?: boolean) => void;

export interface ComputerSection {
  node: HTMLElement;
  reload(): Promise<void>;
  stop(): void;
}

export function hostSettings(say: Say): ComputerSection {
  const box = section("laptop", t("settingsDesktop"));
  box.node.dataset.section = "computer";
  box.node.hidden = true;
  const leftOpen: Record<Which, boolean> = { mic: false, output: false };
  let autostart: string | null = null;
  let stopped = false;

  const picker = (which: Which, list: Device[], hint: string | null): HTMLElement => {
    const chosen = readChoice(which);
    const options: Array<Device | null> = [null, ...list];
    if (chosen && !list.some((d) => d.uid === chosen.uid)) options.push(chosen);
    const connected = new Set(list.map((d) => d.uid));
    const row = choiceRow<Device | null>({
      setting: which === "mic" ? "mic_device" : "output_device",
      label: t(which === "mic" ? "settingsMic" : "settingsOutput"),
      hint,
      wraps: true,
      options,
      nameOf: (d) => (d === null ? t("settingsDeviceDefault") : connected.has(d.uid) ? d.name : interpolate(t("settingsDeviceGone"), { name: d.name })),
      current: () => {
        const now = readChoice(which);
        return options.find((d) => (d?.uid ?? null) === (now?.uid ?? null)) ?? null;
      },
      pick: (d) => chooseDevice(which, d, { choices: list.length, where: "settings", say }),
      open: leftOpen[which],
      onToggle: (open) => (leftOpen[which] = open),
      say: (text, bad) => say(text, bad),
    });
    row.dataset.picker = which;
    return row;
  };

  // The call-offer rows, when that feature has handed them in.
  const offers = computerRows.get("offers")?.((text, bad) => say(text, bad)) ?? null;
  const redraw = () => {
    if (stopped) return;
    // The call-offer rows keep themselves up to date; the section only places them first.
    const rows: Node[] = offers ? [offers.node] : [];
    const lists = watch.lists();
    if (lists && lists.inputs.length + lists.outputs.length > 0) {
      const cost = watch.recording() ? t("recordDeviceCost") : null;
      rows.push(picker("mic", lists.inputs, cost));
      rows.push(picker("output", lists.outputs, cost ? `${t("settingsOutputHint")} ${cost}` : t("settingsOutputHint")));
    }
    if (autostart !== null && autostart !== "unsupported") {
      const status = autostart;
      rows.push(
        switchRow({
          setting: "autostart",
          label: t("settingsAutostart"),
          on: () => autostart === "enabled",
          set: async (on) => {
            await around.invoke("set_autostart", { on });
            autostart = on ? "enabled" : "disabled";
            around.track("setting_changed", { setting: "autostart", on, status });
          },
          say: (text, bad) => say(text, bad),
        }),
      );
    }
    box.body.replaceChildren(...rows);
    box.node.hidden = rows.length === 0;
  };

  const watch = deviceWatch("settings", redraw);
  const readAutostart = async () => {
    const answer = await around.invoke("autostart_status").catch(() => "unknown");
    autostart = typeof answer === "string" ? answer : "unknown";
  };

  void readAutostart().then(redraw);
  watch.start();
  redraw();

  return {
    node: box.node,
    async reload() {
      await watch.poll();
      await readAutostart();
      redraw();
    },
    stop() {
      stopped = true;
      watch.stop();
      offers?.stop?.();
    },
  };
}
