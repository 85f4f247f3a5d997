// The update bar: a strip fixed in the page that tells how an update stands and offers its one
// action. Its height is published as `--update-bar-h`, so the page can make room for it.

import { t } from "../core/index";

export interface UpdateBar {
  /** Shows a text without a button. */
  tell(text: string): void;
  /** Shows a text and a button that runs `action`. */
  offer(text: string, label: string, action: () => void): void;
  /** Shows the last offer again, or `text` when there was none. */
  again(text: string): void;
  hide(): void;
}

/** The bar joins the page the first time it has something to say. */
export function createUpdateBar(parent: () => HTMLElement = () => document.body): UpdateBar & { node: HTMLElement } {
  const node = document.createElement("div");
  node.className = "update-bar";
  node.hidden = true;
  const text = document.createElement("span");
  text.className = "ub-text";
  text.setAttribute("role", "status");
  const go = document.createElement("button");
  go.type = "button";
  go.className = "ub-go";
  go.hidden = true;
  const no = document.createElement("button");
  no.type = "button";
  no.className = "ub-no";
  no.textContent = "✕";
  no.setAttribute("aria-label", t("dismiss"));
  node.append(text, go, no);

  let action: (() => void) | null = null;
  let last: { text: string; label: string; action: () => void } | null = null;

  const publish = () => {
    const height = node.hidden ? 0 : node.getBoundingClientRect().height;
    document.documentElement.style.setProperty("--update-bar-h", `${Math.round(height)}px`);
  };

  function showing(say: string, button: { label: string; action: () => void } | null): void {
    text.textContent = say;
    action = button?.action ?? null;
    go.hidden = button === null;
    go.textContent = button?.label ?? "";
    node.hidden = false;
    if (!node.isConnected) parent().append(node);
    publish();
  }

  go.addEventListener("click", () => action?.());
  no.addEventListener("click", () => bar.hide());

  const bar = {
    node,
    tell: (say: string) => showing(say, null),
    offer(say: string, label: string, run: () => void) {
      last = { text: say, label, action: run };
      showing(say, { label, action: run });
    },
    again(say: string) {
      if (last) showing(last.text, { label: last.label, action: last.action });
      else showing(say, null);
    },
    hide() {
      node.hidden = true;
      action = null;
      publish();
    },
  };
  return bar;
}
