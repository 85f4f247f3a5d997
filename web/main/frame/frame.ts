// The application frame: the rail, the main area (the page's #app, where the navigator puts
// screens), the side chat panel, the over-screen layer and the tab bar of narrow windows. The
// frame re-lays itself whenever what decides its regions changes.

import { t } from "../../core/index";
import { el, icon } from "../../trigger-key/index";
import type { Frame, FrameButtons } from "../slots";
import { recordingState, type RecordingStateStore } from "../shared/recording-state";
import { recordDock, pageRefused, type DockControls } from "./dock";
import { layoutFor, SPLIT_QUERY, SPLIT_SIDED_QUERY, WIDE_QUERY, type Layout, type RailItem } from "./layout";
import { followKeyboard, watchShortViewport, type ViewportSurroundings } from "../shared/viewport";
import { sidePanel, type PanelOpen, type PanelParts, type SidePanel } from "./side-panel";

export interface FrameMounts {
  /** The account button at the rail's foot. */
  account?: () => Node | null;
  /** The lists of workspaces and labels in the rail. */
  lists?: () => Node | null;
  /** Whether a workspace or label of the rail's lists is lit (the meetings item then is not). */
  listLit?: () => boolean;
  /** Clears the workspace filter before the meetings item goes to the list. */
  clearFilter?: () => void;
  /** The meetings list's "Ask Vesk about your meetings…" entry for the tab bar. */
  askEntry?: () => HTMLElement | null;
}

export interface FrameParts {
  root: HTMLElement;
  buttons: FrameButtons;
  dock: Omit<DockControls, "refused" | "open"> & Partial<Pick<DockControls, "refused">>;
  matchMedia?: (query: string) => Pick<MediaQueryList, "matches" | "addEventListener" | "removeEventListener">;
  recording?: RecordingStateStore;
  frameStep?: (run: () => void) => void;
  mounts?: FrameMounts;
  panel?: Omit<PanelParts, "region" | "shown">;
  viewport?: Partial<ViewportSurroundings>;
}

export interface AppFrame extends Frame {
  main: HTMLElement;
  over: HTMLElement;
  node: HTMLElement;
  panel: SidePanel;
  stop(): void;
  /** Opens the ask place beside the screen when the window is wide enough; false otherwise. */
  askPlace(options: Record<string, unknown>): boolean;
  takeAsk(): string | null;
  layout(): Layout;
  relayout(): void;
  /** The first-run state changed (it decides the screen's own record button). */
  firstRunChanged(): void;
}

const TAB_ITEMS: ReadonlyArray<{ item: RailItem; key: "meetings" | "people"; icon: "file-text" | "users" }> = [
  { item: "meetings", key: "meetings", icon: "file-text" },
  { item: "people", key: "people", icon: "users" },
];

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

/** The navigator's ask options as the side panel reads them. */
export function panelOptions(options: Record<string, unknown>): PanelOpen {
  const looking = options.looking as { id?: unknown; title?: unknown } | null | undefined;
  return {
    via: text(options.via) ?? "panel",
    conversationId: text(options.conversationId) ?? null,
    question: text(options.question),
    history: options.history === true,
    spoken: options.spoken === true,
    looking: looking && typeof looking.id === "string" ? { id: looking.id, title: typeof looking.title === "string" ? looking.title : null } : null,
    from: options.from ?? options.origin,
  };
}

export function buildFrame(parts: FrameParts): AppFrame {
  const { root, buttons } = parts;
  const mounts = parts.mounts ?? {};
  const matchMedia = parts.matchMedia ?? ((q: string) => window.matchMedia(q));
  const store = parts.recording ?? recordingState;
  const frameStep = parts.frameStep ?? ((run) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : setTimeout(run, 16)));
  const cleanups: Array<() => void> = [];

  const node = el("div", "frame");
  root.parentNode?.insertBefore(node, root);
  const rail = el("nav", "rail");
  const side = el("aside", "side-panel");
  side.hidden = true;
  const over = el("div", "over-layer");
  over.hidden = true;
  const tabbar = el("div", "tabbar");
  root.classList.add("frame-main");
  node.append(rail, root, side, over, tabbar);

  // ---- the rail ----
  const head = rail.appendChild(el("div", "rail-head"));
  const mark = el("span", "rail-mark");
  mark.append(icon("audio-lines", 20));
  const searchButton = el("button", "rail-search");
  searchButton.type = "button";
  searchButton.title = t("search");
  searchButton.setAttribute("aria-label", t("search"));
  searchButton.append(icon("search", 18));
  searchButton.addEventListener("click", () => buttons.search());
  head.append(mark, el("span", "rail-name", t("appName")), searchButton);
  const dockSlot = rail.appendChild(el("div", "rail-record"));
  const ask = rail.appendChild(el("button", "rail-btn rail-ask"));
  ask.type = "button";
  ask.append(icon("message-square", 18), el("span", "rail-label", t("chatTitle")));
  // The side panel on a window wide enough for it, else the navigator's ask place.
  ask.addEventListener("click", () => {
    if (!frame.askPlace({ via: "panel" })) buttons.ask();
  });
  const railItems = new Map<RailItem, HTMLButtonElement>();
  const tabItems = new Map<RailItem, HTMLButtonElement>();
  const tabRow = el("div", "tab-row");
  const go = (item: RailItem): void => {
    if (item === "meetings") {
      mounts.clearFilter?.();
      buttons.list();
    } else buttons.people();
  };
  for (const { item, key, icon: glyph } of TAB_ITEMS) {
    const b = rail.appendChild(el("button", "rail-btn rail-item"));
    b.type = "button";
    b.dataset.item = item;
    b.append(icon(glyph, 18), el("span", "rail-label", t(key)));
    b.addEventListener("click", () => go(item));
    railItems.set(item, b);
    const tab = tabRow.appendChild(el("button", "tab-item"));
    tab.type = "button";
    tab.dataset.item = item;
    tab.append(icon(glyph, 18), el("span", "tab-label", t(key)));
    tab.addEventListener("click", () => go(item));
    tabItems.set(item, tab);
  }
  const lists = mounts.lists?.();
  if (lists) rail.append(lists);
  rail.append(el("div", "rail-gap"));
  const account = mounts.account?.();
  if (account) rail.appendChild(el("div", "rail-account")).append(account);

  // ---- the dock and the tab bar ----
  const dock = recordDock({ ...parts.dock, refused: parts.dock.refused ?? pageRefused, open: () => buttons.record() }, store);
  cleanups.push(dock.stop);
  const tabAsk = el("div", "tab-ask");
  const tabDockRow = el("div", "tab-dock-row");

  // ---- the side panel ----
  let sideOpen = false;
  const panel = sidePanel({
    ...parts.panel,
    region: side,
    shown: (on) => {
      sideOpen = on;
      relayout();
    },
  });

  // ---- layout ----
  let screen = "";
  let current: Layout | null = null;
  let ownRecordEl: Element | null = null;
  let recording = store.read() !== null;

  const queries = [WIDE_QUERY, SPLIT_QUERY, SPLIT_SIDED_QUERY].map((q) => ({ q, list: matchMedia(q) }));
  const matches = (query: string): boolean => queries.find((x) => x.q === query)?.list.matches ?? false;
  for (const { list } of queries) {
    const on = (): void => relayout();
    list.addEventListener("change", on);
    cleanups.push(() => list.removeEventListener("change", on));
  }

  let measureAsked = false;
  function measure(): void {
    if (measureAsked) return;
    measureAsked = true;
    frameStep(() => {
      measureAsked = false;
      const height = tabbar.hidden ? 0 : tabbar.getBoundingClientRect().height;
      node.style.setProperty("--tabbar-h", `${Math.round(height)}px`);
    });
  }

  function fades(): void {
    const shown = root.firstElementChild;
    const pad = shown && typeof getComputedStyle === "function" ? parseFloat(getComputedStyle(shown).paddingBottom) || 0 : 0;
    node.style.setProperty("--fade-top", "0px");
    node.style.setProperty("--fade-bottom", `${pad}px`);
  }

  function relayout(): void {
    ownRecordEl = root.querySelector("[data-own-record]");
    const layout = layoutFor({ screen, matches, sideOpen, recording, ownRecordShown: ownRecordEl !== null });
    current = layout;
    if (layout.chromeless && panel.isOpen()) {
      // Closing calls back into the layout with the panel shut.
      panel.close();
      return;
    }
    node.dataset.screen = screen;
    node.classList.toggle("chromeless", layout.chromeless);
    node.classList.toggle("wide", layout.wide);
    node.classList.toggle("split", layout.split);
    node.classList.toggle("sided", layout.sided);
    node.classList.toggle("tabbed", layout.tabbed);
    rail.hidden = !layout.wide;
    side.hidden = !layout.sided;
    // The dock goes where the layout puts it.
    if (layout.dock === "rail") dockSlot.replaceChildren(dock.node);
    else if (dockSlot.contains(dock.node)) dockSlot.replaceChildren();
    tabbar.hidden = !layout.tabbed;
    const header = layout.tabRowInHeader ? root.querySelector<HTMLElement>(".screen-head") : null;
    if (header) {
      const actions = header.querySelector(".screen-actions, .screen-head-slot");
      if (tabRow.parentNode !== header) header.insertBefore(tabRow, actions);
    } else if (layout.tabbed) {
      if (tabRow.parentNode !== tabbar) tabbar.prepend(tabRow);
    } else tabRow.remove();
    tabbar.classList.toggle("only-pill", tabRow.parentNode !== tabbar);
    const pieces: Node[] = [];
    const askNode = layout.askInTabbar ? mounts.askEntry?.() : null;
    if (askNode) {
      tabAsk.replaceChildren(askNode);
      pieces.push(tabAsk);
    }
    if (layout.dock === "tabbar") pieces.push(dock.node);
    tabDockRow.replaceChildren(...pieces);
    if (pieces.length > 0 && tabDockRow.parentNode !== tabbar) tabbar.append(tabDockRow);
    if (pieces.length === 0) tabDockRow.remove();
    const lit = layout.lit === "meetings" && mounts.listLit?.() ? null : layout.lit;
    for (const [item, b] of railItems) b.classList.toggle("lit", item === lit);
    for (const [item, b] of tabItems) {
      const on = item === layout.lit;
      b.classList.toggle("lit", on);
      if (on) b.setAttribute("aria-current", "page");
      else b.removeAttribute("aria-current");
    }
    measure();
    fades();
  }

  // The main area's children: a new screen, or the screen's own record button coming or going.
  if (typeof MutationObserver === "function") {
    let laidOn: Element | null = null;
    const mo = new MutationObserver(() => {
      const own = root.querySelector("[data-own-record]");
      if (root.firstElementChild !== laidOn || own !== ownRecordEl) {
        laidOn = root.firstElementChild;
        relayout();
      }
    });
    mo.observe(root, { childList: true, subtree: true });
    cleanups.push(() => mo.disconnect());
  }
  cleanups.push(
    store.subscribe((state) => {
      const now = state !== null;
      if (now === recording) return;
      recording = now;
      relayout();
    }),
  );
  // A frame that does not fill its window is told; so is a touch keyboard counted twice.
  cleanups.push(watchShortViewport(node, false, parts.viewport), followKeyboard(parts.viewport));
  const onResize = (): void => measure();
  if (typeof window !== "undefined") {
    window.addEventListener("resize", onResize);
    cleanups.push(() => window.removeEventListener("resize", onResize));
  }

  const frame: AppFrame = {
    main: root,
    over,
    node,
    panel,
    setScreen(name) {
      // A new screen starts at its top; the history puts a kept position back after it is shown.
      if (name !== screen) root.scrollTop = 0;
      screen = name;
      relayout();
    },
    askPlace(options) {
      if (!matches(WIDE_QUERY) || current?.chromeless) return false;
      panel.open(panelOptions(options));
      return true;
    },
    takeAsk() {
      const held = panel.held();
      panel.close();
      return held;
    },
    layout: () => current ?? layoutFor({ screen, matches, sideOpen, recording, ownRecordShown: false }),
    relayout,
    firstRunChanged: () => relayout(),
    stop() {
      for (const cleanup of cleanups.splice(0)) cleanup();
      panel.close();
    },
  };
  relayout();
  return frame;
}
