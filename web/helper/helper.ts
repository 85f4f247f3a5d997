// The permission helper's page.
import { invoke } from "../core/index";
import "../event/index";
import { flavour } from "../distribution/index";

export type HelperSubject = { which: string; pane?: string };

async function start(): Promise<void> {
  document.documentElement.dataset.distribution = flavour;
  let subject: HelperSubject | null;
  try {
    subject = await invoke<HelperSubject | null>("helper_subject");
  } catch {
    return; // not told whom it stands for: show nothing, and leave the window to the back end
  }
  if (subject === null) {
    await invoke("helper_close").catch(() => {});
    return;
  }
}

void start();
