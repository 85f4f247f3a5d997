// The speaking orb: points on a sphere that breathe and turn while a conversation listens or
// speaks, and swell with the assistant's voice.

import { spherePoints } from "../trigger-key/index";

export type OrbMotionName = "listen" | "talk";

interface Motion {
  breathe: number;
  period: number;
  turn: number;
}

export const MOTIONS: Readonly<Record<OrbMotionName, Motion>> = {
  listen: { breathe: 0.03, period: 3600, turn: 30000 },
  talk: { breathe: 0.06, period: 840, turn: 14000 },
};

const SIZE = 22;
const CENTRE = 11;
const RADIUS = 8.8;
const POINTS = 28;
/** A voice level counts only this long after it arrived. */
const VOICE_FRESH_MS = 300;
const FIRST_DT = 16;
const MAX_DT = 100;

/** The orb's motion values, kept across renders so a redrawn orb carries on where it was. */
export class OrbState {
  voice = 0;
  poke = 0;
  phase = 0;
  angle = 0;
  scale = 1;
  /** The last voice level, already scaled to 0..1, and when it arrived. */
  level = 0;
  levelAt = Number.NEGATIVE_INFINITY;
  private last: number | null = null;

  hearVoice(level: number, now: number): void {
    this.level = Math.min(1, Math.max(0, level / 0.2));
    this.levelAt = now;
  }

  /** Advances one animation frame at time `now` (the frame's own clock). */
  step(now: number, motion: OrbMotionName): void {
    const { breathe, period, turn } = MOTIONS[motion];
    const dt = this.last === null ? FIRST_DT : Math.min(MAX_DT, Math.max(0, now - this.last));
    this.last = now;
    const target = motion === "talk" && now - this.levelAt < VOICE_FRESH_MS ? this.level : 0;
    this.voice += (target - this.voice) * Math.min(1, dt / 90);
    this.poke = Math.max(0, this.poke - dt / 550);
    this.phase = (this.phase + dt / period) % 1;
    this.angle = (this.angle + ((360 * dt) / turn) * (1 + 7 * this.poke)) % 360;
    this.scale = 1 + breathe * (0.5 - 0.5 * Math.cos(2 * Math.PI * this.phase)) + 0.14 * this.voice + 0.12 * this.poke;
  }

  /** The animation stopped: the next frame after a restart counts as a first one. */
  pause(): void {
    this.last = null;
  }

  transform(): string {
    return `rotate(${this.angle}deg) scale(${this.scale})`;
  }
}

const SVG = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attributes: Record<string, string | number>): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

const points = spherePoints(POINTS);

/**
 * The orb's drawing: a button holding the ring of a poke and the 22 × 22 drawing, whose
 * spinning layer (`pill-orb-spin`) carries the motion. `motion` null draws it still.
 */
export function orbElement(motion: OrbMotionName | null): HTMLButtonElement {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "pill-orb";
  button.dataset.control = "orb";
  if (motion) button.dataset.motion = motion;
  button.setAttribute("aria-hidden", "true");
  button.tabIndex = -1;
  const ring = document.createElement("span");
  ring.className = "pill-orb-ring";
  button.append(ring);
  const drawing = svg("svg", { width: SIZE, height: SIZE, viewBox: `0 0 ${SIZE} ${SIZE}`, "aria-hidden": "true" });
  const spin = svg("g", { class: "pill-orb-spin" });
  for (const p of points) {
    spin.append(
      svg("circle", {
        cx: CENTRE + p.x * RADIUS,
        cy: CENTRE - p.y * RADIUS,
        r: 0.75 * (0.5 + p.depth),
        opacity: (0.5 + 0.5 * p.depth).toFixed(2),
      }),
    );
  }
  drawing.append(spin, svg("circle", { class: "pill-orb-halo", cx: CENTRE, cy: CENTRE, r: RADIUS * 1.15 }));
  button.append(drawing);
  return button;
}
