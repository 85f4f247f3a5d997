// The over-screen, which shows a screen (the settings panel) above the current one without
// replacing it, and the find key, which opens the current screen's search with "/" or Ctrl+F.

import type { Properties } from "../analytics";
import type { Address, OverKeeper } from "../slots";

export interface OverScreenRecord {
  name: string;
  node: Node;
  stop?: () => void;
  meetingId?: string | null;
}

export type OverBuilder = (close: () => void) => OverScreenRecord;

export interface OverParts {
  shell: { main: HTMLElement; over: HTMLElement; setScreen(name: string): void };
  address: { leaving(scroll: number): void; closed(): void; page(): Address | null };
  /** The screen below (its name and meeting go back to it when the over-screen leaves). */
  under(): { name: string; meetingId?: string | null } | null;
  over(on: boolean): void;
  screenName(name: string, meetingId: string | null): void;
  track(event: string, properties?: Properties): void;
  /** A confirmation sheet, an arm pop-up or a desk menu is open: Escape is theirs. */
  sheetOpen(): boolean;
  scrollTop(): number;
  doc?: Document;
}

export interface OverScreen extends OverKeeper {
  open(given: OverScreenRecord | OverBuilder): void;
  isOpen(): boolean;
  /** Closes it, and the history follows the page below. */
  close(): void;
  /** Removes it without telling the history (the page is going elsewhere). */
  leave(): void;
  under(): Address | null;
  stop(): void;
}

export function overScreen(parts: OverParts): OverScreen {
  const doc = parts.doc ?? document;
  const layer = parts.shell.over;
  let shown: OverScreenRecord | null = null;

  function remove(): void {
    const screen = shown;
    if (!screen) return;
    shown = null;
    try {
      screen.stop?.();
    } finally {
      layer.replaceChildren();
      layer.hidden = true;
      parts.over(false);
      const below = parts.under();
      if (below) {
        parts.shell.setScreen(below.name);
        parts.screenName(below.name, below.meetingId ?? null);
      }
    }
  }

  // Escape is the open sheet's first: a sheet's own handler that took it marks it handled.
  const onKey = (event: KeyboardEvent): void => {
    if (event.key !== "Escape" || !shown || event.defaultPrevented || parts.sheetOpen()) return;
    event.preventDefault();
    screenOver.close();
  };
  doc.addEventListener("keydown", onKey, true);

  const screenOver: OverScreen = {
    open(given) {
      if (shown) return;
      parts.address.leaving(parts.scrollTop());
      const screen = typeof given === "function" ? given(() => screenOver.close()) : given;
      shown = screen;
      const scrim = doc.createElement("div");
      scrim.className = "over-scrim";
      scrim.addEventListener("click", () => screenOver.close());
      const box = doc.createElement("div");
      box.className = "over-box";
      box.append(screen.node);
      layer.replaceChildren(scrim, box);
      layer.hidden = false;
      parts.over(true);
      parts.shell.setScreen(screen.name);
      parts.screenName(screen.name, screen.meetingId ?? null);
      parts.track("screen_viewed", { screen: screen.name });
    },
    isOpen: () => shown !== null,
    close() {
      if (!shown) return;
      remove();
      parts.address.closed();
    },
    leave: () => remove(),
    under: () => parts.address.page(),
    stop() {
      doc.removeEventListener("keydown", onKey, true);
      remove();
    },
  };
  return screenOver;
}

export interface FindParts {
  under(): { openFind?: () => void } | null;
  /** Leaves any open over-screen. */
  dismiss(): void;
  sheetOpen(): boolean;
  doc?: Document;
}

function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file"].includes(target.type);
  return (target as HTMLElement).isContentEditable === true;
}

/** Installs the find key; answers its remover. */
export function findKey(parts: FindParts): () => void {
  const doc = parts.doc ?? document;
  const onKey = (event: KeyboardEvent): void => {
    const slash = event.key === "/" && !event.ctrlKey && !event.metaKey && !event.altKey;
    const find = (event.key === "f" || event.key === "F") && (event.ctrlKey || event.metaKey) && !event.altKey;
    if (!slash && !find) return;
    if (inTextField(event.target) || parts.sheetOpen()) return;
    const screen = parts.under();
    if (!screen?.openFind) return;
    event.preventDefault();
    parts.dismiss();
    screen.openFind();
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
