// The outline icons every screen draws with, and the element makers.

import table from "virtual:icon-table";
import { t } from "../core/index";
import type { IconName, IconNode } from "./icon-names";

export { el, empty } from "./dom";

export { ICON_NAMES } from "./icon-names";
export type { IconName, IconNode } from "./icon-names";

const SVG = "http://www.w3.org/2000/svg";

function svgNode(tag: string, attributes: Readonly<Record<string, string | number>>): SVGElement {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

/** An empty outline drawing of size × size px on the icons' 24 × 24 grid. */
function outline(size: number, strokeWidth = 2): SVGSVGElement {
  return svgNode("svg", {
    width: size,
    height: size,
    viewBox: "0 0 24 24",
    fill: "none",
    stroke: "currentColor",
    "stroke-width": strokeWidth,
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
    "aria-hidden": "true",
  }) as SVGSVGElement;
}

function draw(into: SVGElement, nodes: readonly IconNode[]): void {
  for (const [tag, attributes] of nodes) into.append(svgNode(tag, attributes));
}

/** The drawing elements of an icon, as the build took them from the icon set. */
export function iconNodes(name: IconName): readonly IconNode[] {
  return table[name] ?? [];
}

export function icon(name: IconName, size = 20): SVGSVGElement {
  const svg = outline(size);
  draw(svg, iconNodes(name));
  return svg;
}

export const searchIcon = (): SVGSVGElement => icon("search");
export const filePlusIcon = (): SVGSVGElement => icon("file-plus");
export const copyIcon = (): SVGSVGElement => icon("copy");
export const downloadIcon = (): SVGSVGElement => icon("download");
export const checkIcon = (): SVGSVGElement => icon("check");

/** The hand-drawn pencil of the edit buttons. */
export function pencil(size = 15): SVGSVGElement {
  const svg = outline(size);
  svg.setAttribute("class", "pencil");
  draw(svg, [
    ["path", { d: "M4 20l1-4.2L16.3 4.5a2.1 2.1 0 0 1 3 3L8 18.9 4 20z" }],
    ["path", { d: "M14.4 6.4l3.1 3.1" }],
  ]);
  return svg;
}

/** For "meetings" a list of three dotted lines; for anything else two people. */
export function meetingsOrPeopleGlyph(which: string, size = 22): SVGSVGElement {
  const svg = outline(size);
  if (which !== "meetings") {
    draw(svg, iconNodes("users"));
    return svg;
  }
  for (const y of [6.5, 12, 17.5]) {
    svg.append(svgNode("circle", { cx: 4.6, cy: y, r: 1.3, fill: "currentColor", stroke: "none" }));
    svg.append(svgNode("line", { x1: 9.4, y1: y, x2: 20, y2: y }));
  }
  return svg;
}

/** A circular arrow with the seconds it skips in its middle; "back" turns the other way. */
export function skipGlyph(direction: "back" | "forward", seconds: number, size = 26): SVGSVGElement {
  const svg = outline(size, 1.8);
  const arrow = svgNode("g", direction === "back" ? { transform: "matrix(-1 0 0 1 24 0)" } : {});
  draw(arrow, [
    ["path", { d: "M20.5 12a8.5 8.5 0 1 1-2.5-6" }],
    ["path", { d: "M18.6 2.4v3.9h-3.9" }],
  ]);
  const label = svgNode("text", {
    x: 12,
    y: 12.5,
    "text-anchor": "middle",
    "dominant-baseline": "middle",
    "font-size": 9.5,
    "font-weight": 600,
    fill: "currentColor",
    stroke: "none",
  });
  label.textContent = String(seconds);
  svg.append(arrow, label);
  return svg;
}

/** The label of the pause button: "Resume" while paused, else the pause bars. */
export function pauseLabel(paused: boolean): string {
  return paused ? t("resumeRecording") : "❙❙";
}
