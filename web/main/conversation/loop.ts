// Small looping demonstrations drawn into the page: the engine that runs a loop's clock only
// while someone can see it, and the "hey_modes" loop that shows dictation beside conversation.

export const LOOP_HOLD_S = 1.4;

export interface LoopDefinition<W> {
  name: string;
  /** Length in seconds. */
  dur: number;
  /** Start times of the steps the loop illustrates. */
  steps: readonly number[];
  /** Builds the frame inside `screen`; answers the function that draws the frame for time t. */
  build(screen: HTMLElement, words: W): (t: number) => void;
}

/** What the engine watches of the page; the page's own unless a test hands in its own. */
export interface LoopEnvironment {
  frame(run: (ms: number) => void): unknown;
  cancelFrame(handle: unknown): void;
  reducedMotion(): MediaQueryList | null;
  visible(): boolean;
  onVisibility(listener: () => void): () => void;
  /** Observes whether the element intersects the viewport; null when the page cannot tell. */
  observe(node: Element, seen: (intersecting: boolean) => void): (() => void) | null;
}

export function pageLoopEnvironment(): LoopEnvironment {
  return {
    frame: (run) => requestAnimationFrame(run),
    cancelFrame: (handle) => cancelAnimationFrame(handle as number),
    reducedMotion: () => (typeof matchMedia === "function" ? matchMedia("(prefers-reduced-motion: reduce)") : null),
    visible: () => document.visibilityState !== "hidden",
    onVisibility: (listener) => {
      document.addEventListener("visibilitychange", listener);
      return () => document.removeEventListener("visibilitychange", listener);
    },
    observe: (node, seen) => {
      if (typeof IntersectionObserver !== "function") return null;
      const observer = new IntersectionObserver((entries) => {
        for (const entry of entries) seen(entry.isIntersecting);
      });
      observer.observe(node);
      return () => observer.disconnect();
    },
  };
}

export interface Loop {
  node: HTMLElement;
  stop(): void;
}

/** Plays `definition`; `watched` hears the seconds watched (at least 1) whenever time stops. */
export function playLoop<W>(
  definition: LoopDefinition<W>,
  words: W,
  stepList: HTMLElement | null,
  watched: (seconds: number) => void,
  env: LoopEnvironment = pageLoopEnvironment(),
): Loop {
  const node = document.createElement("div");
  node.className = "loop";
  node.dataset.loop = definition.name;
  node.setAttribute("aria-hidden", "true");
  const screen = node.appendChild(document.createElement("div"));
  screen.className = "loop-screen";
  const draw = definition.build(screen, words);

  let clock = 0;
  let seen = 0;
  let intersecting = true;
  let stopped = false;
  let handle: unknown = null;
  let previous: number | null = null;
  const motion = env.reducedMotion();
  const reduced = () => motion?.matches === true;

  function markStep(t: number | null): void {
    if (!stepList) return;
    const items = [...stepList.children] as HTMLElement[];
    let now = -1;
    if (t !== null) definition.steps.forEach((start, i) => (start <= t ? (now = i) : undefined));
    items.forEach((item, i) => {
      item.classList.toggle("loop-now", i === now);
      if (i === now) item.setAttribute("aria-current", "step");
      else item.removeAttribute("aria-current");
    });
  }

  function frameAt(t: number): void {
    draw(t);
    markStep(t);
  }

  function pause(): void {
    if (handle !== null) env.cancelFrame(handle);
    handle = null;
    previous = null;
    if (seen >= 1) watched(seen);
    seen = 0;
  }

  function tick(ms: number): void {
    handle = null;
    if (!runs()) return pause();
    if (previous !== null) {
      const dt = Math.min(Math.max(0, (ms - previous) / 1000), 1);
      clock += dt;
      seen += dt;
    }
    previous = ms;
    frameAt(Math.min(clock % (definition.dur + LOOP_HOLD_S), definition.dur));
    handle = env.frame(tick);
  }

  const runs = () => !stopped && !reduced() && intersecting && env.visible() && node.isConnected;

  function decide(): void {
    if (stopped) return;
    if (reduced()) {
      pause();
      draw(definition.dur);
      markStep(null);
      return;
    }
    if (!runs()) return pause();
    if (handle === null) handle = env.frame(tick);
  }

  const offs: (() => void)[] = [];
  const onMotion = () => decide();
  motion?.addEventListener?.("change", onMotion);
  offs.push(() => motion?.removeEventListener?.("change", onMotion));
  offs.push(env.onVisibility(() => decide()));
  const unobserve = env.observe(node, (yes) => {
    intersecting = yes;
    decide();
  });
  if (unobserve) offs.push(unobserve);

  if (reduced()) {
    draw(definition.dur);
    markStep(null);
  } else {
    frameAt(0);
    // The element is placed by the caller after this returns; the first frame checks it.
    handle = env.frame(tick);
  }

  return {
    node,
    stop() {
      if (stopped) return;
      pause();
      stopped = true;
      for (const off of offs.splice(0)) off();
    },
  };
}

// ---- "hey_modes" ----

export interface HeyModesWords {
  said: string;
  ask: string;
  answer: string;
  speaking: string;
}

const clamp01 = (x: number) => Math.min(Math.max(x, 0), 1);

export function ease(x: number): number {
  const v = clamp01(x);
  return v < 0.5 ? 4 * v * v * v : 1 - (-2 * v + 2) ** 3 / 2;
}

/** Fades in from `a`, out towards `b`, each over `f` seconds. */
export function fadeWindow(t: number, a: number, b: number, f: number): number {
  return Math.min(ease((t - a) / f), 1 - ease((t - (b - f)) / f));
}

const firstWords = (text: string, p: number): string => {
  const words = text.split(/\s+/u).filter((w) => w !== "");
  return words.slice(0, Math.round(clamp01(p) * words.length)).join(" ");
};

export interface HeyModesFrame {
  field: string;
  voice: string;
  voiceOpacity: number;
  asking: boolean;
  live: number;
  speaking: number;
  bars: number[];
  open: boolean;
}

/** What the "hey_modes" loop shows at time t. */
export function heyModesFrame(t: number, words: HeyModesWords): HeyModesFrame {
  let field = "";
  let voice = "";
  let voiceOpacity = 0;
  let asking = false;
  let live: number;
  let speaking = 0;
  if (t < 4.8) {
    live = fadeWindow(t, 0.4, 2.3, 0.15);
    field = firstWords(words.said, (t - 2.5) / 0.9);
  } else {
    live = fadeWindow(t, 5.2, 6.9, 0.15);
    speaking = fadeWindow(t, 7.2, 9.3, 0.2);
    if (t < 7) {
      asking = true;
      voice = firstWords(words.ask, (t - 5.3) / 1.3);
    } else {
      voice = words.answer;
    }
    voiceOpacity = Math.max(fadeWindow(t, 5.3, 7, 0.15), speaking);
  }
  const bars = Array.from({ length: 6 }, (_, i) => 4 + live * 10 * (0.5 + 0.5 * Math.sin(9 * t + 1.7 * i)));
  return { field, voice, voiceOpacity, asking, live, speaking, bars, open: live > 0.01 || speaking > 0.01 };
}

function part(parent: HTMLElement, className: string, text = ""): HTMLElement {
  const node = parent.appendChild(document.createElement("div"));
  node.className = className;
  if (text) node.textContent = text;
  return node;
}

export const heyModes: LoopDefinition<HeyModesWords> = {
  name: "hey_modes",
  dur: 9.6,
  steps: [0, 4.8],
  build(screen, words) {
    const field = part(screen, "loop-field");
    const voiceArea = part(screen, "loop-voice");
    const mark = part(voiceArea, "loop-mark");
    const voice = part(voiceArea, "loop-words");
    const pill = part(screen, "loop-pill");
    const liveBox = part(pill, "loop-live");
    part(liveBox, "loop-dot");
    const bars = Array.from({ length: 6 }, () => part(liveBox, "loop-bar"));
    const label = part(pill, "loop-speaking", words.speaking);
    return (t) => {
      const f = heyModesFrame(t, words);
      field.textContent = f.field;
      voice.textContent = f.voice;
      voiceArea.style.opacity = String(f.voiceOpacity);
      voiceArea.classList.toggle("asking", f.asking);
      mark.hidden = f.asking;
      liveBox.style.opacity = String(f.live);
      label.style.opacity = String(f.speaking);
      f.bars.forEach((h, i) => (bars[i]!.style.height = `${h}px`));
      pill.classList.toggle("open", f.open);
    };
  },
};
