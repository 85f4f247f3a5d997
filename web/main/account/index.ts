// The account's small state: the account answer, the team, the preferences, the offers, the
// invitation cards, the settings summary, the running recording and the still-recording watch.

import { setCatalogueHook } from "../endpoints";
import { setHook } from "../platform/index";
import { accountAround } from "./around";
import { clearOffers } from "./offers";
import { recordingLimitHours, resetPreferences } from "./prefs";
import { deletedThisRun, resetFirstSteps, resetListFilter } from "./small";
import { refreshAccountState, resetAccountState } from "./state";
import { resetSettingsSummary } from "./summary";

export * from "./around";
export * from "./state";
export * from "./prefs";
export * from "./offers";
export * from "./small";
export * from "./summary";
export * from "./cards";
export * from "./video";
export * from "./still";
export * from "./aloud";

let installed = false;

/** At start: the per-account resets, the refresh on coming back, and the slots these stores fill. */
export function installAccountState(): void {
  if (installed) return;
  installed = true;
  const { session } = accountAround;
  session.onAccountReset(() => resetAccountState());
  session.onAccountReset(() => resetPreferences());
  session.onAccountReset(() => clearOffers());
  session.onAccountReset(() => resetListFilter());
  session.onAccountReset(() => resetSettingsSummary());
  session.onAccountReset(() => resetFirstSteps());
  setCatalogueHook("deletedHere", (id) => deletedThisRun.has(id));
  setCatalogueHook("markDeleted", (id) => deletedThisRun.add(id));
  setHook("recordingHours", () => recordingLimitHours());
  // The announcement and the limit follow the account answer when the page comes back.
  const back = () => {
    if (document.visibilityState !== "hidden" && accountAround.session.tokenOrNull()) void refreshAccountState();
  };
  document.addEventListener("visibilitychange", back);
  window.addEventListener("focus", back);
}
