// Lighting up a setting the search found: its row may be drawn only after the section loads, so
// the page is watched until a row with the setting's mark shows, then it is scrolled to the
// centre and lit for a moment.

import { settingsAround } from "./around";

export const LIT_MS = 2000;
export const LANDING_MS = 4000;
export const LIT_CLASS = "set-lit";

function shownRow(root: Element, setting: string): HTMLElement | null {
  for (const row of root.querySelectorAll<HTMLElement>("[data-setting]")) {
    if (row.dataset.setting === setting && !row.closest("[hidden]")) return row;
  }
  return null;
}

/** Lights the setting's row up once it shows; answers the operation that calls it off. */
export function lightUp(root: Element, setting: string, wide: boolean): () => void {
  const around = settingsAround;
  let done = false;
  let litTimer: unknown = null;
  let lit: HTMLElement | null = null;
  const observer = new MutationObserver(() => look());
  const landed = (found: boolean) => around.track("settings_search_landed", { setting, found, wide });
  const giveUp = around.setTimeout(() => {
    if (done) return;
    finish();
    landed(false);
  }, LANDING_MS);

  function finish(): void {
    done = true;
    observer.disconnect();
    around.clearTimeout(giveUp);
  }

  function look(): void {
    if (done) return;
    const row = shownRow(root, setting);
    if (!row) return;
    finish();
    lit = row;
    if (typeof row.scrollIntoView === "function") row.scrollIntoView({ block: "center", behavior: "smooth" });
    row.classList.add(LIT_CLASS);
    litTimer = around.setTimeout(() => {
      row.classList.remove(LIT_CLASS);
      litTimer = null;
    }, LIT_MS);
    landed(true);
  }

  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden"] });
  look();
  return () => {
    if (!done) finish();
    if (litTimer !== null) {
      around.clearTimeout(litTimer);
      lit?.classList.remove(LIT_CLASS);
    }
  };
}
