// The add control of an open meeting: a button that opens the platform's file dialog, holds the
// chosen file to the meeting's limits and hands it to the queue.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import type { FilesSurroundings } from "./around";
import { limitBreach } from "./files";
import type { AddControl, AddControlOptions } from "./index";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function addControl(options: AddControlOptions, around: FilesSurroundings): AddControl {
  // The desktop offers files only, so the one way in opens the file dialog directly.
  const pick = around.picker();
  let busy = false;
  let stopped = false;

  async function open(): Promise<void> {
    if (!pick || busy || stopped) return;
    busy = true;
    if (node) node.disabled = true;
    try {
      await addOne(pick);
    } finally {
      busy = false;
      if (node) node.disabled = false;
    }
  }

  async function addOne(picker: NonNullable<typeof pick>): Promise<void> {
    let picked: Awaited<ReturnType<typeof picker>>;
    try {
      picked = await picker();
      if (picked && !(finite(picked.bytes) && picked.bytes >= 0)) throw new Error("the chosen file came without its size");
    } catch (error) {
      around.reportFailure("attachment_pick", error);
      options.say(t("fileFailed"), true);
      return;
    }
    if (!picked) return;
    const bytes = picked.bytes as number;
    const breach = limitBreach(options.held(), bytes);
    if (breach) {
      options.say(t(breach), true);
      return;
    }
    const outcome = await around.queue.add(
      options.recordingId(),
      around.newId(),
      { path: picked.data, name: picked.name, mime: picked.mime, bytes },
      null,
      "file",
    );
    around.track("add_sheet", { action: "file", origin: "file", bytes, queued: !outcome.landed });
    options.added();
    if (!outcome.landed) options.say(t("fileFailed"), true);
  }

  let node: HTMLButtonElement | null = null;
  if (pick) {
    node = el("button", "btn ghost add-file");
    node.type = "button";
    node.setAttribute("aria-label", t("addOpen"));
    node.title = t("addOpen");
    node.append(icon("paperclip", 18), el("span", "add-file-hint", t("addPhotoOrFile")));
    node.addEventListener("click", () => void open());
  }

  return {
    node,
    open,
    stop() {
      stopped = true;
    },
  };
}
