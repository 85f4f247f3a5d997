// The meeting brief as the page builds it: registered under "brief", opened from Coming up.

import { navigator, type Navigator } from "../nav";
import { registerScreen } from "../screens";
import { briefFromOptions } from "./brief";

export * from "./brief";

let installed = false;

export function installBrief(nav: () => Navigator | null = navigator): void {
  if (installed) return;
  installed = true;
  registerScreen("brief", (options) => {
    const found = nav();
    if (!found) throw new Error("the brief was opened before the navigator was built");
    return briefFromOptions(found, options);
  });
}
