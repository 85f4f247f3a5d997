// The computer's own pieces of the main page, handed to the platform and the screens at start:
// the Windows microphone guidance as the platform's permissions, the permission marks and the
// chosen devices of every capture start, the permissions card and section, the devices menu and
// the settings section for this computer.

import { invoke } from "../core/index";
import { el } from "../trigger-key/dom";
import { setMissingPermissions } from "./account/index";
import { chosenDevices, hostRecordDevices, hostSettings } from "./devices/index";
import { navigator } from "./nav";
import { configurePermissions, missingCount, permissionsCard, permissionsSection, watchPermissions } from "./permissions/index";
import { fillSlot, setHook, type DesktopPlatform } from "./platform/index";
import { createWindowsPermissions } from "./platform/permissions";
import { mountOnList, registerSettingsSection } from "./screens";
import { pageStorage } from "./storage";

// The browser's navigator: the name `navigator` here is the page's screen navigator.
const preferredLanguages = (): readonly string[] => {
  const browser = globalThis.navigator as Navigator | undefined;
  return browser?.languages?.length ? browser.languages : [browser?.language ?? ""];
};

/** A settings section with the line it speaks its short messages through. */
function withSayLine(make: (say: (text: string, bad?: boolean) => void) => { node: Node }): Node {
  const holder = el("div", "set-holder");
  const line = el("p", "set-say");
  line.hidden = true;
  const say = (text: string, bad = false) => {
    line.textContent = text;
    line.classList.toggle("bad", bad);
    line.hidden = false;
  };
  holder.append(make(say).node, line);
  return holder;
}

export function installComputer(target: DesktopPlatform): void {
  const permissions = createWindowsPermissions({
    invoke: (cmd, args) => invoke(cmd, args),
    storage: pageStorage,
    languages: preferredLanguages,
  });
  fillSlot(target, "permissions", permissions);
  fillSlot(target, "hostRecordDevices", hostRecordDevices);
  fillSlot(target, "hostSettings", hostSettings);
  setHook("permissionMarks", (answer) => permissions.takeMarks(answer));
  setHook("chosenDevices", chosenDevices);

  configurePermissions({ openSettings: (door) => void navigator()?.toProfile({ door }) });
  watchPermissions(() => {
    const n = missingCount();
    if (n !== null) setMissingPermissions(n);
  });
  mountOnList("aside", () => permissionsCard().node);
  registerSettingsSection("permissions", () => permissionsSection().node);
  registerSettingsSection("app", () => withSayLine((say) => target.hostSettings?.(say) as { node: Node }));
}
