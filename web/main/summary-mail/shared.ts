// The version of the summary that went by e-mail, exactly as the recipients got it: when it went,
// to whom, how many passages were removed before sending and why, and its subject and text.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayAndTime } from "../../trigger-key/times";
import { isDeskMode } from "../kit/focus";
import { mailAround } from "./around";
import { SheetPlace } from "./letter-sheet";
import type { SharedVersion } from "./offer";
import { reasonWord } from "./privacy";

const place = new SheetPlace();

export function closeSharedVersion(): void {
  place.close();
}

/** "2 (a price, from your own notes)": the count, then each reason once. */
export function removedList(removed: SharedVersion["removed"]): string {
  const words = [...new Set(removed.flatMap((r) => r.reasons))].map(reasonWord);
  return words.length > 0 ? `${removed.length} (${words.join(", ")})` : String(removed.length);
}

export function openSharedVersion(shared: SharedVersion): void {
  mailAround.track("shared_version_opened", { via: "app", recipients: shared.to.length, removed: shared.removed.length });
  place.show(t("pvSharedTitle"), "pv-shared-sheet", (card, close) => {
    card.append(el("h2", "sheet-ask", t("pvSharedTitle")));
    if (shared.at) card.append(el("p", "pv-shared-when", interpolate(t("pvSharedWhen"), { when: dayAndTime(shared.at, mailAround.now()) })));
    card.append(el("h3", "sn-head", t("snTo")));
    const to = card.appendChild(el("ul", "pv-shared-to"));
    for (const address of shared.to) to.append(el("li", "", address));
    if (shared.removed.length > 0) card.append(el("p", "pv-shared-removed", interpolate(t("pvSharedRemoved"), { list: removedList(shared.removed) })));
    card.append(el("h3", "sn-head", t("pvSharedExact")));
    const letter = card.appendChild(el("div", "pv-letter pv-shared-letter"));
    if (shared.subject) letter.append(el("p", "pv-subject", shared.subject));
    letter.append(el("p", "pv-shared-text", shared.text));
    const buttons = card.appendChild(el("div", isDeskMode() ? "sheet-btns desk" : "sheet-btns"));
    const done = buttons.appendChild(el("button", "btn", t("menuClose")));
    done.type = "button";
    done.addEventListener("click", close);
  });
}
