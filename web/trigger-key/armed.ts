// The confirm-on-second-press button: a press opens a small confirm pop over the button, and
// only a press on the pop runs the action. One pop exists at a time.

import { el } from "./dom";

const GAP = 8;
const EDGE = 12;
const TAIL_END = 12;

interface OpenPop {
  anchor: HTMLButtonElement;
  close: () => void;
}

let open: OpenPop | null = null;

/** Whether a confirm pop is open. */
export function isConfirmOpen(): boolean {
  return open !== null;
}

function place(anchor: HTMLElement, pop: HTMLElement, tail: HTMLElement): void {
  const box = anchor.getBoundingClientRect();
  const width = pop.offsetWidth;
  const height = pop.offsetHeight;
  const room = document.documentElement.clientWidth || window.innerWidth;
  const centre = box.left + box.width / 2;
  const left = Math.max(EDGE, Math.min(centre - width / 2, room - EDGE - width));
  let top = box.top - GAP - height;
  const under = top < EDGE;
  if (under) top = box.bottom + GAP;
  pop.classList.toggle("under", under);
  pop.style.left = `${left}px`;
  pop.style.top = `${top}px`;
  const tailAt = Math.max(TAIL_END, Math.min(centre - left, width - TAIL_END));
  // The tail is placed from inside the pop's border.
  tail.style.left = `${tailAt - pop.clientLeft}px`;
}

function openPop(anchor: HTMLButtonElement, confirmText: string, action: () => void): void {
  open?.close();
  const pop = el("button", "arm-pop", confirmText);
  pop.type = "button";
  const tail = pop.appendChild(el("span", "arm-tail"));
  document.body.append(pop);
  anchor.classList.add("on");
  anchor.setAttribute("aria-expanded", "true");
  place(anchor, pop, tail);

  const outside = (event: Event) => {
    const target = event.target as Node | null;
    if (target && (pop.contains(target) || anchor.contains(target))) return;
    close();
  };
  const key = (event: KeyboardEvent) => {
    if (event.key === "Escape") close();
  };
  const gone = new MutationObserver(() => {
    if (!anchor.isConnected) close();
  });

  function close(): void {
    if (open?.anchor !== anchor) return;
    open = null;
    document.removeEventListener("pointerdown", outside, true);
    document.removeEventListener("keydown", key, true);
    window.removeEventListener("scroll", close, true);
    window.removeEventListener("resize", close);
    gone.disconnect();
    const hadFocus = pop.contains(document.activeElement);
    pop.remove();
    anchor.classList.remove("on");
    anchor.setAttribute("aria-expanded", "false");
    if (hadFocus && anchor.isConnected) anchor.focus({ preventScroll: true });
  }

  pop.addEventListener("click", (event) => {
    event.stopPropagation();
    close();
    action();
  });
  document.addEventListener("pointerdown", outside, true);
  document.addEventListener("keydown", key, true);
  window.addEventListener("scroll", close, true);
  window.addEventListener("resize", close);
  gone.observe(document.body, { childList: true, subtree: true });
  open = { anchor, close };
  pop.focus({ preventScroll: true });
}

export function armedButton(label: string, confirmText: string, action: () => void): HTMLButtonElement {
  const button = el("button", "armed-btn", label);
  button.type = "button";
  button.setAttribute("aria-haspopup", "true");
  button.setAttribute("aria-expanded", "false");
  button.addEventListener("click", () => {
    if (open?.anchor === button) open.close();
    else openPop(button, confirmText, action);
  });
  return button;
}
