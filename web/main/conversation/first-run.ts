// The first-run cards of an empty meetings list, and the page-wide notice that the layout
// changed, so the list's asides can place themselves again when such a card comes or goes.

import { t } from "../../core/index";
import { el, icon, type IconName } from "../../trigger-key/index";

const layoutWatchers = new Set<() => void>();

/** Tells every watcher that cards changed the layout. */
export function notifyLayout(): void {
  for (const watcher of [...layoutWatchers]) {
    try {
      watcher();
    } catch {
      // One watcher's failure leaves the others told.
    }
  }
}

export function watchLayout(watcher: () => void): () => void {
  layoutWatchers.add(watcher);
  return () => void layoutWatchers.delete(watcher);
}

/** The "New recording" button of the first-run cards. */
export function recordButton(onPress: () => void, quiet = false): HTMLButtonElement {
  const button = el("button", `dock-start first-run-start${quiet ? " quiet" : ""}`);
  button.type = "button";
  button.setAttribute("data-own-record", "");
  button.append(el("span", "record-dot"), el("span", "first-run-start-word", t("record")));
  button.addEventListener("click", () => onPress());
  return button;
}

function reason(name: IconName, text: string): HTMLElement {
  const item = el("li", "first-run-reason");
  item.append(icon(name, 18), el("span", "", text));
  return item;
}

/** The card of an account that never recorded: what Vesk does, the button, and three reasons. */
export function firstRunCard(onRecord: () => void, surface: string): HTMLElement {
  const card = el("section", "first-run");
  card.append(el("h2", "first-run-head", t("firstRunHead")), el("p", "first-run-say", t("firstRunSay")), recordButton(onRecord));
  const reasons = card.appendChild(el("ul", "first-run-reasons"));
  const phone = surface === "ios" || surface === "android";
  reasons.append(
    phone ? reason("lock", t("firstRunLocked")) : reason("shield", t("firstRunNoBot")),
    reason("users", t("firstRunWho")),
    reason("globe", t("firstRunLangs")),
  );
  return card;
}

/** The record-first onboarding: the heading, what to do, and the big button. */
export function recordFirstCard(onRecord: () => void): HTMLElement {
  const card = el("section", "first-run record-first");
  const button = recordButton(onRecord);
  button.classList.add("big");
  card.append(el("h2", "first-run-head", t("firstRunHead")), el("p", "first-run-go", t("firstRunGo")), button);
  return card;
}
