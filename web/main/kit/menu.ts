// The desktop pop-up menu: on a computer with a mouse, the choices of a sheet open as a small
// menu at the button that asked for them.

import { el } from "../../trigger-key/dom";
import { returnFocus } from "./focus";

const GAP = 6;
const EDGE = 6;
/** A press on the anchor closes the menu; the click that follows it must not reopen it. */
export const ANCHOR_SWALLOW_MS = 600;

export interface DeskMenuItem {
  label: string;
  danger?: boolean;
  run: () => unknown;
}

let openMenu: { close: (cancelled: boolean) => void } | null = null;

/** Whether a desk menu is open. */
export function deskMenuOpen(): boolean {
  return openMenu !== null;
}

function place(anchor: Element, menu: HTMLElement): void {
  const box = anchor.getBoundingClientRect();
  const { width, height } = menu.getBoundingClientRect();
  const roomX = document.documentElement.clientWidth || window.innerWidth;
  const roomY = document.documentElement.clientHeight || window.innerHeight;
  let top = box.bottom + GAP;
  if (top + height > roomY - EDGE && box.top - GAP - height >= EDGE) top = box.top - GAP - height;
  const left = Math.max(EDGE, Math.min(box.right - width, roomX - EDGE - width));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

/** Opens the menu at the anchor; answers the function that closes it (as cancelled). */
export function openDeskMenu(anchor: HTMLElement, items: readonly DeskMenuItem[], onClose?: (cancelled: boolean) => void): () => void {
  openMenu?.close(true);
  const before = document.activeElement;
  const menu = el("div", "desk-menu");
  menu.setAttribute("role", "menu");
  const buttons = items.map((item) => {
    const button = el("button", item.danger ? "desk-menu-item danger" : "desk-menu-item", item.label);
    button.type = "button";
    button.setAttribute("role", "menuitem");
    button.addEventListener("click", (event) => {
      event.stopPropagation();
      close(false);
      item.run();
    });
    return button;
  });
  menu.append(...buttons);
  document.body.append(menu);
  place(anchor, menu);
  anchor.setAttribute("aria-expanded", "true");

  let closed = false;
  const move = () => place(anchor, menu);
  const key = (event: KeyboardEvent) => {
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (i: number) => buttons[(i + buttons.length) % buttons.length]?.focus();
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        focus(at + 1);
        break;
      case "ArrowUp":
        event.preventDefault();
        focus(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        event.preventDefault();
        focus(0);
        break;
      case "End":
        event.preventDefault();
        focus(-1);
        break;
      case "Escape":
      case "Tab":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
    }
  };
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
  };
  const outside = (event: Event) => {
    const target = event.target as Node | null;
    if (target && menu.contains(target)) return;
    if (target && anchor.contains(target)) {
      // The click this press starts would open the menu again: it is swallowed once.
      anchor.addEventListener("click", swallow, { capture: true, once: true });
      setTimeout(() => anchor.removeEventListener("click", swallow, { capture: true }), ANCHOR_SWALLOW_MS);
    }
    close(true);
  };
  const gone = new MutationObserver(() => {
    if (!anchor.isConnected) close(true);
  });

  function close(cancelled: boolean): void {
    if (closed) return;
    closed = true;
    if (openMenu?.close === close) openMenu = null;
    document.removeEventListener("pointerdown", outside, true);
    document.removeEventListener("keydown", key, true);
    window.removeEventListener("scroll", move, true);
    window.removeEventListener("resize", move);
    gone.disconnect();
    anchor.setAttribute("aria-expanded", "false");
    menu.remove();
    returnFocus(menu, anchor.isConnected ? anchor : before);
    onClose?.(cancelled);
  }

  document.addEventListener("pointerdown", outside, true);
  document.addEventListener("keydown", key, true);
  window.addEventListener("scroll", move, true);
  window.addEventListener("resize", move);
  gone.observe(document.body, { childList: true, subtree: true });
  openMenu = { close };
  buttons[0]?.focus();
  return () => close(true);
}
