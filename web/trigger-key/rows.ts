// Settings rows, and the points on a sphere the animated orb is drawn from.

import { el } from "./dom";

/** A settings row: its name, and on the right the value and, when it leads somewhere, a chevron. */
export function settingsRow(name: string, value?: string | Node | null, action?: (() => void) | null, wraps = false): HTMLButtonElement {
  const row = el("button", "set-row");
  row.type = "button";
  row.append(el("span", wraps ? "set-name wraps" : "set-name", name));
  const right = row.appendChild(el("span", "set-right"));
  if (value !== undefined && value !== null) {
    const shown = right.appendChild(el("span", "set-value"));
    shown.append(value);
  }
  if (action) {
    right.append(el("span", "set-chevron", "›"));
    row.addEventListener("click", () => action());
  } else {
    row.disabled = true;
  }
  return row;
}

export interface SpherePoint {
  x: number;
  y: number;
  /** 0 at the back, 1 at the front. */
  depth: number;
}

const GOLDEN_ANGLE = 2.39996;
const TILT = 0.5;

/** Evenly spread points on the unit sphere, in a spiral tilted towards the viewer. */
export function spherePoints(count: number): SpherePoint[] {
  const points: SpherePoint[] = [];
  for (let s = 0; s < count; s++) {
    const i = 1 - (2 * (s + 0.5)) / count;
    const r = Math.sqrt(1 - i * i);
    const angle = s * GOLDEN_ANGLE;
    const h = Math.cos(angle) * r;
    const u = Math.sin(angle) * r;
    points.push({
      x: h,
      y: i * Math.cos(TILT) - u * Math.sin(TILT),
      depth: (i * Math.sin(TILT) + u * Math.cos(TILT) + 1) / 2,
    });
  }
  return points;
}
