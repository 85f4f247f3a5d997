// The call button on the meetings list and the Labs switch that puts it there.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { setCallsButton as putCallsButton } from "../endpoints";
import { setCallsButton } from "../account/state";
import { switchRow } from "../kit/rows";
import { callsAround, send, type CallNav } from "./around";
import { DESKTOP_SURFACES } from "./line";
import { openCallSheet } from "./sheet";

/** Calls can be reached here: a surface that runs calls (or a host with its own), and an account that has them or is offered a number. */
export function callsReachable(): boolean {
  const account = callsAround.account();
  const surface = DESKTOP_SURFACES.includes(callsAround.surface()) || callsAround.hostCalls();
  return surface && (account.calls || account.phoneNumber === "offered");
}

/** Whether the call button shows now. */
export function callButtonShows(): boolean {
  const account = callsAround.account();
  return callsReachable() && account.callsButton === true && !callsAround.recording();
}

/**
 * Keeps the call button in `holder` (the list's slot right after its search button) while calls
 * are usable; answers the stop that ends the watching.
 */
export function callButton(holder: HTMLElement, nav: CallNav): () => void {
  const button = el("button", "icon-btn call-btn");
  button.type = "button";
  button.setAttribute("aria-label", t("callRowAction"));
  button.append(icon("phone", 20));
  button.addEventListener("click", () => {
    send("call_sheet", { action: "door", from: "home", wide: callsAround.wide() });
    void openCallSheet(nav);
  });
  const redraw = () => {
    const shows = callButtonShows();
    if (shows && button.parentNode !== holder) holder.append(button);
    if (!shows) button.remove();
  };
  const stops = [callsAround.watchAccount(redraw), callsAround.watchRecording(redraw)];
  redraw();
  return () => {
    for (const stop of stops) stop();
    button.remove();
  };
}

/** The Labs group with the call-button switch, in the rail or on a settings page. */
export function callsSetting(place: string): HTMLElement {
  const group = el("section", "set-group call-labs");
  group.dataset.place = place;
  group.append(el("h3", "set-cap", t("callLabsCap")));
  const on = () => callsAround.account().callsButton === true;
  const line = el("p", "set-hint call-labs-says");
  const say = () => {
    line.textContent = t(on() ? "callLabsOn" : "callLabsOff");
  };
  const row = switchRow({
    setting: "calls_button",
    label: t("callLabsRow"),
    hint: t("callLabsSub"),
    on,
    set: async (value) => {
      send("calls_button", { on: value, from: "settings", wide: callsAround.wide() });
      await setCallsButton(() => putCallsButton(value));
      say();
    },
    // The sentence under the switch follows the account with it, and leaves with the row.
    watch: (redraw) =>
      callsAround.watchAccount(() => {
        redraw();
        say();
      }),
  });
  row.querySelector(".set-name")?.append(" ", el("span", "tag beta", t("callBeta")));
  say();
  group.append(row, line);
  return group;
}
