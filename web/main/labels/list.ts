// The label parts of the meetings list: a row's pills, the header with its "Sort by label"
// button and the lines of a filtered list, the "Show" picker (one filter: a label or a space),
// and the rail's section of labels.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { accountAround } from "../account/around";
import { filterIsSet, labelFilter, resetListFilter, setLabelFilter, watchListFilter, workspaceFilter } from "../account/small";
import { inCompany } from "../account/state";
import { spaceName } from "../spaces/audience";
import { pickSpace, spaceHeader, spaceItem, whileShown } from "../spaces/list";
import { spaceById, spaces, watchSpaces } from "../spaces/store";
import { labelForm, labelPill, meetingCount } from "./form";
import { offerProposal } from "./proposal";
import { labelSheet, type LabelSheet } from "./sheet";
import { labelById, labels, labelsLoaded, labelsOf, loadLabels, watchLabels, type Label } from "./store";

/** The pills of a meeting's labels, without the label the list is filtered by; none when empty. */
export function meetingLabelPills(ids: readonly string[] | null | undefined): HTMLElement | null {
  const filtered = labelFilter();
  const shown = labelsOf(ids ?? []).filter((l) => l.id !== filtered);
  if (shown.length === 0) return null;
  const row = el("div", "row-labels");
  row.append(...shown.map(labelPill));
  return row;
}

function pickLabel(label: Label, from: "sheet" | "rail"): void {
  accountAround.track("meetings_label_picked", { from, labels: labels().length });
  setLabelFilter(label.id);
}

/** Opens the form for a new label; the list is then filtered by it. */
function newLabel(): LabelSheet {
  return labelForm({ onDone: (made) => setLabelFilter(made.id) });
}

/** The "Show" picker: all meetings, one label, or one space. Every choice closes it. */
export function showPicker(): LabelSheet {
  return labelSheet(
    t("lblShow"),
    (card, close) => {
      const body = card.appendChild(el("div", "lbl-show-body"));
      const choose = (run: () => void) => () => {
        close();
        run();
      };
      function draw(): void {
        const parts: Node[] = [el("h2", "lbl-title", t("lblShow"))];
        const all = el("button", "lbl-option lbl-all", t("lblAll"));
        all.type = "button";
        all.setAttribute("aria-pressed", String(!filterIsSet()));
        all.addEventListener("click", choose(resetListFilter));
        parts.push(all, el("p", "lbl-caption", t("lblPlace")));
        const current = labelFilter();
        for (const label of labels()) {
          const option = el("button", `lbl-option${label.id === current ? " on" : ""}`);
          option.type = "button";
          option.dataset.label = label.id;
          option.append(labelPill(label), el("span", "lbl-option-count", meetingCount(label.meetings)));
          if (label.id === current) option.append(el("span", "lbl-option-tick", "✓"));
          option.addEventListener("click", choose(() => pickLabel(label, "sheet")));
          parts.push(option);
        }
        const make = el("button", "lbl-option lbl-new", t("lblNewPlus"));
        make.type = "button";
        make.addEventListener("click", choose(() => void newLabel()));
        parts.push(make);
        const list = spaces();
        if (list.length > 0) {
          parts.push(el("p", "lbl-caption", t("wsmPlace")));
          const space = workspaceFilter();
          for (const s of list) parts.push(spaceItem(s, "lbl-option ws-option", s.id === space, choose(() => pickSpace(s, "sheet"))));
        }
        body.replaceChildren(...parts);
      }
      const stops = [watchLabels(draw), watchSpaces(draw)];
      draw();
      return () => stops.forEach((s) => s());
    },
    "lbl-show",
  );
}

export interface LabelHeaderOptions {
  /** The list's title element, whose text the filter replaces. */
  title(): HTMLElement | null;
  /** Opens a space's settings (its access). */
  openSpace?(spaceId: string): void;
}

export interface LabelHeader {
  node: HTMLElement;
  /** The list is empty (or not): the button hides on an empty list without a filter. */
  empty(isEmpty: boolean): void;
  /** The words of an empty list under the current filter, or null. */
  emptyWords(): string | null;
  stop(): void;
}

export function labelHeader(options: LabelHeaderOptions): LabelHeader {
  const node = el("div", "lbl-header");
  const dots = node.appendChild(el("button", "icon-btn lbl-dots"));
  dots.type = "button";
  dots.addEventListener("click", () => void showPicker());
  const scope = node.appendChild(el("div", "lbl-scope"));
  const spaced = spaceHeader(options.openSpace);
  const stops: Array<() => void> = [spaced.stop];
  const gone = whileShown(node, stops);
  let listEmpty = false;
  let plainTitle: string | null = null;

  function setTitle(text: string | null, colour: string | null): void {
    const title = options.title();
    if (!title) return;
    plainTitle ??= title.textContent;
    title.textContent = text ?? plainTitle;
    if (colour) title.dataset.labelColour = colour;
    else delete title.dataset.labelColour;
    if (text !== null) title.dataset.scoped = "";
    else delete title.dataset.scoped;
  }

  function backLine(): HTMLElement {
    const back = el("button", "link lbl-back", t("lblAll"));
    back.type = "button";
    back.addEventListener("click", () => resetListFilter());
    return back;
  }

  function draw(): void {
    if (gone()) return;
    const label = labelById(labelFilter());
    const space = spaceById(workspaceFilter());
    dots.setAttribute("aria-label", t(label ? "lblDotsOn" : "lblDots"));
    dots.title = t(label ? "lblDotsOn" : "lblDots");
    if (label) dots.dataset.colour = label.colour;
    else delete dots.dataset.colour;
    const folder = !label && (space !== null || (labels().length === 0 && spaces().length > 0));
    dots.replaceChildren(icon(folder ? "folder" : "tag", 20));
    dots.hidden = listEmpty && !filterIsSet();
    if (label) {
      setTitle(label.name, label.colour);
      const count = meetingCount(label.meetings);
      const line = el("p", "lbl-count", label.description ? `${count} · ${label.description}` : count);
      const wide = el("div", "lbl-wide");
      wide.append(el("p", "lbl-wide-for", label.description), el("p", "lbl-wide-count", inCompany() ? `${count} · ${t("lblTeamOwn")}` : count));
      if (label.mayChange) {
        const edit = el("button", "btn lbl-edit", t("lblEdit"));
        edit.type = "button";
        edit.addEventListener("click", () => void labelForm({ label }));
        wide.append(edit);
      }
      scope.replaceChildren(line, wide, backLine());
    } else if (space) {
      setTitle(spaceName(space), null);
      scope.replaceChildren(spaced.node, backLine());
    } else {
      setTitle(null, null);
      scope.replaceChildren();
    }
    // The list asks for a waiting proposal once its labels are in and its header can be seen
    // (the search hides the head while it is open).
    if (node.isConnected && labelsLoaded()) offerProposal(node.closest("[hidden]") !== null);
  }

  stops.push(watchLabels(draw), watchSpaces(draw), watchListFilter(draw));
  draw();
  // The title is reachable once the header sits in the list's head.
  queueMicrotask(draw);
  // A list that cannot be read leaves the button to the picker, which shows what is known.
  void loadLabels().catch(() => {});
  return {
    node,
    empty(isEmpty) {
      listEmpty = isEmpty;
      draw();
    },
    emptyWords() {
      const label = labelById(labelFilter());
      if (label) return interpolate(t("lblEmpty"), { name: label.name });
      return spaced.emptyWords();
    },
    stop: () => stops.splice(0).forEach((s) => s()),
  };
}

/** The rail's labels: hidden until the list loaded; the current one marked. */
export function railLabels(): HTMLElement {
  const node = el("nav", "rail-labels");
  node.setAttribute("aria-label", t("lblPlace"));
  const stops: Array<() => void> = [];
  const gone = whileShown(node, stops);
  function draw(): void {
    if (gone()) return;
    node.hidden = !labelsLoaded();
    const current = labelFilter();
    const items = labels().map((label) => {
      const item = el("button", `rail-item${label.id === current ? " on" : ""}`);
      item.type = "button";
      item.dataset.label = label.id;
      item.append(labelPill(label), el("span", "rail-count", meetingCount(label.meetings)));
      item.addEventListener("click", () => pickLabel(label, "rail"));
      return item;
    });
    const make = el("button", "rail-item lbl-new", t("lblNewPlus"));
    make.type = "button";
    make.addEventListener("click", () => void newLabel());
    node.replaceChildren(el("p", "rail-caption", t("lblPlace")), ...items, make);
  }
  stops.push(watchLabels(draw), watchListFilter(draw));
  draw();
  void loadLabels().catch(() => {});
  return node;
}
