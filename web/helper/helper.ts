// The permission helper's page: a tile standing for the app, to be dragged into the system's
// list above, with the steps that follow; it turns into a confirmation once the permission is in.
import { interpolate, invoke, t } from "../core/index";
import { listen } from "../event/index";
import { flavour } from "../distribution/index";

export type HelperSubject = { which: string; pane?: string };

/** The settings pane each permission lives in, when the subject names none. */
const PANES: Readonly<Record<string, string>> = {
  accessibility: "Accessibility",
  input: "Input Monitoring",
};

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function paneOf(subject: HelperSubject): string {
  if (typeof subject.pane === "string" && subject.pane !== "") return subject.pane;
  return (Object.hasOwn(PANES, subject.which) ? PANES[subject.which] : undefined) ?? "";
}

function buildPanel(pane: string): HTMLDivElement {
  const panel = el("div", "helper");
  const tile = el("div", "helper-tile");
  tile.append(el("div", "helper-icon"), el("div", "helper-name", "Vesk"));
  const says = el("div", "helper-says");
  says.append(
    el("div", "helper-title", t("permHelpDrag")),
    el("p", "helper-body", interpolate(t("permHelpThen"), { pane })),
    el("p", "helper-body", t("permStaleManual")),
  );
  const close = el("button", "helper-x", "✕");
  close.type = "button";
  close.setAttribute("aria-label", t("permHelpClose"));
  close.addEventListener("click", () => void invoke("helper_close").catch(() => {}));
  panel.append(tile, says, close);
  return panel;
}

function showDone(panel: HTMLElement, arrow: HTMLElement): void {
  const check = el("div", "helper-check", "✓");
  check.setAttribute("aria-hidden", "true");
  const says = el("div", "helper-says");
  says.append(el("div", "helper-title", t("permHelpDone")), el("p", "helper-body", t("permHelpBack")));
  panel.replaceChildren(check, says);
  panel.classList.add("is-done");
  arrow.remove();
}

/** Tells the back end the page's height and where the tile's icon place sits. */
function fit(panel: HTMLElement): void {
  const padding = parseFloat(getComputedStyle(document.body).paddingBottom);
  const height = Math.ceil(panel.getBoundingClientRect().bottom + (Number.isFinite(padding) ? padding : 0));
  if (height > 0) void invoke("helper_height", { height }).catch(() => {});
  const icon = panel.querySelector(".helper-icon");
  if (!icon) return;
  const r = icon.getBoundingClientRect();
  void invoke("helper_tile", { x: r.left + scrollX, y: r.top + scrollY, w: r.width, h: r.height }).catch(() => {});
}

async function start(): Promise<void> {
  document.documentElement.dataset.distribution = flavour;
  let panel: HTMLDivElement | null = null;
  let arrow: HTMLDivElement | null = null;
  void listen("vesk://helper-done", () => {
    if (!panel || !arrow || panel.classList.contains("is-done")) return;
    showDone(panel, arrow);
    fit(panel);
  }).catch(() => null);
  let subject: HelperSubject | null;
  try {
    subject = await invoke<HelperSubject | null>("helper_subject");
  } catch {
    return; // not told whom it stands for: show nothing, and leave the window to the back end
  }
  if (subject === null || typeof subject !== "object") {
    await invoke("helper_close").catch(() => {});
    return;
  }
  arrow = el("div", "helper-arrow");
  arrow.setAttribute("aria-hidden", "true");
  panel = buildPanel(paneOf(subject));
  document.body.replaceChildren(arrow, panel);
  const shown = panel;
  new ResizeObserver(() => fit(shown)).observe(shown);
  fit(shown);
}

void start();
