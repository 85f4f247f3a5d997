// The space parts of the meetings list: the header shown while the list is filtered by a space,
// and the rail's section of spaces.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { accountAround } from "../account/around";
import { setWorkspaceFilter, watchListFilter, workspaceFilter } from "../account/small";
import { meetingCount } from "../labels/form";
import { audienceSentence, spaceName } from "./audience";
import { loadSpaces, spaceById, spaces, watchSpaceChanges, watchSpaces, type Space } from "./store";

/** A check for watchers: true (and the watchers stopped) once the node, having been shown, left the document. */
export function whileShown(node: Node, stops: Array<() => void>): () => boolean {
  let seen = false;
  return () => {
    if (node.isConnected) seen = true;
    else if (seen) stops.splice(0).forEach((s) => s());
    return seen && !node.isConnected;
  };
}

export interface SpaceHeader {
  node: HTMLElement;
  /** The words of an empty list under the space filter. */
  emptyWords(): string | null;
  stop(): void;
}

/** The header lines while a space filter is on; `openAccess` opens that space's settings. */
export function spaceHeader(openAccess?: (spaceId: string) => void): SpaceHeader {
  const node = el("div", "ws-head");
  const stops: Array<() => void> = [];
  function draw(): void {
    const space = spaceById(workspaceFilter());
    node.hidden = space === null;
    if (!space) {
      node.replaceChildren();
      return;
    }
    const access = el("button", "btn ws-access", t("wsmAccess"));
    access.type = "button";
    access.addEventListener("click", () => openAccess?.(space.id));
    node.replaceChildren(el("p", "ws-readers", audienceSentence(space, "head")), access);
  }
  const reload = () => void loadSpaces(true).catch((error: unknown) => accountAround.reportFailure("space_list", error));
  stops.push(watchSpaces(draw), watchListFilter(draw), watchSpaceChanges(reload));
  reload();
  draw();
  return {
    node,
    emptyWords: () => {
      const space = spaceById(workspaceFilter());
      return space ? interpolate(t("wsmEmpty"), { ws: spaceName(space) }) : null;
    },
    stop: () => stops.splice(0).forEach((s) => s()),
  };
}

export function pickSpace(space: Space, from: "sheet" | "rail"): void {
  accountAround.track("meetings_workspace_picked", { kind: space.kind, from, spaces: spaces().length });
  setWorkspaceFilter(space.id);
}

export function spaceItem(space: Space, cls: string, on: boolean, pick: () => void): HTMLButtonElement {
  const item = el("button", `${cls}${on ? " on" : ""}`);
  item.type = "button";
  item.dataset.space = space.id;
  item.append(icon("folder", 16), el("span", "ws-item-name", spaceName(space)), el("span", "ws-item-count", meetingCount(space.meetings)));
  item.addEventListener("click", pick);
  return item;
}

/** The rail's spaces: hidden without spaces; the current one marked. */
export function railSpaces(): HTMLElement {
  const node = el("nav", "rail-spaces");
  node.setAttribute("aria-label", t("wsmPlace"));
  const stops: Array<() => void> = [];
  const gone = whileShown(node, stops);
  function draw(): void {
    if (gone()) return;
    const list = spaces();
    node.hidden = list.length === 0;
    const current = workspaceFilter();
    node.replaceChildren(el("p", "rail-caption", t("wsmPlace")), ...list.map((s) => spaceItem(s, "rail-item", s.id === current, () => pickSpace(s, "rail"))));
  }
  stops.push(watchSpaces(draw), watchListFilter(draw));
  draw();
  void loadSpaces(true).catch(() => {});
  return node;
}
