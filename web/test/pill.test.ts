// The pill's state machine over the in-page fake back end: event scripts and what they leave on
// screen and send, the tip's countdown, the copy of a text card, and the orb's motion.
// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeBackend } from "./harness/backend";
import { clockText, meterHeights, Pill, type PillSurroundings } from "../pill/page";
import { MOTIONS } from "../pill/orb";

type Step =
  | ["ev", string, unknown?]
  | ["click", string]
  | ["store", string, string]
  | ["wait", number];

interface Emit {
  event: string;
  payload: unknown;
}

let backend: FakeBackend;
let pill: Pill;
let frames: Array<(time: number) => void>;
let frameNow = 0;
let started = 0;

// The fake back end behind the page's transport. Its messages arrive as microtasks here, so
// that the fake clock moves only when a test moves it.
function installBackend(label: string): FakeBackend {
  const made = new FakeBackend();
  const transport: { postMessage: (text: string) => void; receive?: ((text: string) => void) | null } = {
    postMessage: (text) => made.receive(label, text),
    receive: null,
  };
  made.attach(label, (text) => queueMicrotask(() => transport.receive?.(text)));
  window.__VESK_IPC__ = transport;
  return made;
}

async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

async function open(surroundings: PillSurroundings = {}): Promise<void> {
  backend = installBackend("pill");
  backend.answer("pill_fresh", null).answer("pill_size", null).answer("pill_open", null).answer("pill_record", null);
  document.body.replaceChildren();
  document.elementFromPoint = () => null;
  frames = [];
  pill = new Pill({
    frame: (callback) => frames.push(callback),
    frameClock: () => frameNow,
    reducedMotion: { matches: false, addEventListener: () => {} },
    ...surroundings,
  });
  let done = false;
  void pill.start().then(() => (done = true));
  for (let i = 0; i < 5 && !done; i++) await flush();
  expect(done).toBe(true);
  started = emits().length;
}

function emits(): Emit[] {
  return backend
    .calls("plugin:event|emit")
    .filter((c) => c.label === "pill")
    .map((c) => ({ event: String(c.args.event), payload: c.args.payload }));
}

/** What the pill sent since it started (its announcements at load left out). */
function sent(): Emit[] {
  return emits().slice(started);
}

function acts(): unknown[] {
  return sent()
    .filter((e) => e.event === "vesk://pill-act")
    .map((e) => e.payload);
}

async function send(event: string, payload: unknown = null): Promise<void> {
  backend.emit(event, payload, { kind: "Window", label: "pill" });
  await flush();
}

function click(selector: string): void {
  const target = document.querySelector<HTMLElement>(selector);
  if (!target) throw new Error(`nothing matches ${selector}`);
  target.click();
}

async function run(script: Step[]): Promise<void> {
  for (const step of script) {
    if (step[0] === "ev") await send(step[1], step[2] ?? null);
    else if (step[0] === "click") {
      click(step[1]);
      await flush();
    } else if (step[0] === "store") localStorage.setItem(step[1], step[2]);
    else await vi.advanceTimersByTimeAsync(step[1]);
  }
}

const view = () => document.querySelector<HTMLElement>(".pill-root")?.dataset.view;
const act = (name: string, fields: Record<string, unknown> = {}) => ({ event: "vesk://pill-act", payload: { act: name, ...fields } });

const STYLES = {
  account: "acc",
  defaultStyle: "plain",
  list: [
    { id: "plain", name: "Plain", about: "As said", builtIn: true },
    { id: "mail", name: "Mail", about: "Polite", builtIn: true },
    { id: "mine", name: "Mine", about: "My own", builtIn: false },
  ],
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_700_000_000_000);
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the pill's state machine", () => {
  const cases: Array<{ name: string; script: Step[]; view: string; emits: Emit[] }> = [
    {
      name: "an older dictation's idle during writing leaves writing",
      script: [["ev", "dictate-state", { state: "opening", id: 2 }], ["ev", "dictate-state", { state: "listening", id: 2 }], ["ev", "dictate-state", { state: "writing", id: 2 }], ["ev", "dictate-state", { state: "idle", id: 1, at: 5 }]],
      view: "writing",
      emits: [],
    },
    {
      name: "the current dictation's idle, and an idle without id, bring the rest",
      script: [["ev", "dictate-state", { state: "opening", id: 2 }], ["ev", "dictate-state", { state: "writing", id: 2 }], ["ev", "dictate-state", { state: "idle", id: 2 }]],
      view: "rest",
      emits: [],
    },
    {
      name: "a text card up when a dictation starts listening is reported closed and never drawn in opening or listening",
      script: [["ev", "vesk://pill-card", { id: "h1", text: "hello" }], ["ev", "dictate-state", { state: "opening", id: 3 }], ["ev", "dictate-state", { state: "listening", id: 3 }]],
      view: "listening",
      emits: [{ event: "vesk://pill-card-closed", payload: { id: "h1" } }],
    },
    {
      name: "a text card that arrives while listening waits for the writing",
      script: [["ev", "dictate-state", { state: "opening", id: 3 }], ["ev", "dictate-state", { state: "listening", id: 3 }], ["ev", "vesk://pill-card", { id: "h2", text: "later" }], ["ev", "dictate-state", { state: "writing", id: 3 }]],
      view: "card",
      emits: [],
    },
    {
      name: "ending a heard conversation during writing gives the rest and hey_end, and the later writing keeps the rest",
      script: [
        ["ev", "dictate-state", { state: "opening", id: 4 }],
        ["ev", "dictate-state", { state: "listening", id: 4 }],
        ["ev", "vesk://pill-hey", { state: "heard" }],
        ["ev", "dictate-state", { state: "writing", id: 4 }],
        ["click", ".pill-hey .pill-card-x"],
        ["ev", "dictate-state", { state: "writing", id: 4 }],
      ],
      view: "rest",
      emits: [act("hey_end")],
    },
    {
      name: "ending a failed conversation clears it and says nothing",
      script: [["ev", "vesk://pill-hey", { state: "failed" }], ["click", ".pill-hey .pill-card-x"]],
      view: "rest",
      emits: [],
    },
    {
      name: "a failed conversation goes by itself after 6000 ms",
      script: [["ev", "vesk://pill-hey", { state: "failed" }], ["wait", 5999], ["ev", "vesk://pill-hey-level", { level: 1 }]],
      view: "hey",
      emits: [],
    },
    {
      name: "a failed conversation has gone at 6000 ms",
      script: [["ev", "vesk://pill-hey", { state: "failed" }], ["wait", 6000]],
      view: "rest",
      emits: [],
    },
    {
      name: "a conversation in an unknown state is ignored",
      script: [["ev", "vesk://pill-hey", { state: "listening" }], ["ev", "vesk://pill-hey", { state: "sleeping" }]],
      view: "hey",
      emits: [],
    },
    {
      name: "a tip while a conversation exists emits nothing",
      script: [["ev", "vesk://pill-hey", { state: "listening" }], ["ev", "vesk://pill-tip", { say: "hey Vesk", key: "k" }]],
      view: "hey",
      emits: [],
    },
    {
      name: "a tip while the phase is not the rest emits nothing",
      script: [["ev", "dictate-state", { state: "opening", id: 5 }], ["ev", "vesk://pill-tip", { say: "hey Vesk", key: "k" }], ["ev", "dictate-state", { state: "idle" }]],
      view: "rest",
      emits: [],
    },
    {
      name: "a tip without a sentence, or with a key that is not a text, is refused",
      script: [["ev", "vesk://pill-tip", { say: "", key: "k" }], ["ev", "vesk://pill-tip", { say: "hey", key: 3 }]],
      view: "rest",
      emits: [],
    },
    {
      name: "a tip at the rest is shown",
      script: [["ev", "vesk://pill-tip", { say: "hey Vesk", key: "k" }], ["ev", "vesk://pill-tip", { say: "again", key: "k" }]],
      view: "rest",
      emits: [act("tip_shown")],
    },
    {
      name: "the next style at the last of the list is the first",
      script: [["store", "vesk.dictation.style", "mine"], ["ev", "vesk://pill-styles", STYLES], ["ev", "dictate-state", { state: "opening", id: 6 }], ["ev", "dictate-next-style"]],
      view: "opening",
      emits: [act("style_pick", { from: "own", to: "plain", where: "pill-key", toDefault: true })],
    },
    {
      name: "the next style after the chosen one",
      script: [["ev", "vesk://pill-styles", STYLES], ["ev", "dictate-state", { state: "opening", id: 6 }], ["ev", "dictate-state", { state: "listening", id: 6 }], ["ev", "dictate-next-style"]],
      view: "listening",
      emits: [act("style_pick", { from: "plain", to: "mail", where: "pill-key", toDefault: false })],
    },
    {
      name: "with a chosen style the list does not hold, the next style is the first",
      script: [["ev", "vesk://pill-styles", { ...STYLES, defaultStyle: "gone" }], ["ev", "dictate-state", { state: "opening", id: 6 }], ["ev", "dictate-next-style"]],
      view: "opening",
      emits: [act("style_pick", { from: "unknown", to: "plain", where: "pill-key", toDefault: false })],
    },
    {
      name: "no next style at the rest, without styles, or while a conversation is heard",
      script: [
        ["ev", "dictate-next-style"],
        ["ev", "vesk://pill-styles", STYLES],
        ["ev", "dictate-next-style"],
        ["ev", "dictate-state", { state: "opening", id: 7 }],
        ["ev", "vesk://pill-hey", { state: "heard" }],
        ["ev", "dictate-next-style"],
        ["ev", "vesk://pill-styles", { list: "all" }],
        ["ev", "vesk://pill-hey", { state: "off" }],
        ["ev", "dictate-next-style"],
      ],
      view: "opening",
      emits: [],
    },
    {
      name: "cards of a wrong shape are ignored, and trouble only for unheard or lost",
      script: [
        ["ev", "vesk://pill-card", { text: "" }],
        ["ev", "vesk://pill-card", { id: "h", text: 4 }],
        ["ev", "vesk://pill-card", null],
        ["ev", "vesk://pill-trouble", { why: "odd", device: "USB" }],
        ["ev", "vesk://pill-trouble", "lost"],
      ],
      view: "rest",
      emits: [],
    },
    {
      name: "closing a text card without a text id reports it closed",
      script: [["ev", "vesk://pill-card", { id: 12, text: "hello" }], ["click", ".pill-card .pill-card-x"]],
      view: "rest",
      emits: [{ event: "vesk://pill-card-closed", payload: { id: null } }],
    },
    {
      name: "a lost dictation's button opens the history",
      script: [["ev", "vesk://pill-trouble", { why: "lost" }], ["click", ".pill-card .pill-quiet"]],
      view: "rest",
      emits: [act("dictations")],
    },
    {
      name: "an unheard dictation's button opens the microphone menu",
      script: [["ev", "vesk://pill-trouble", { why: "unheard", device: "USB" }], ["click", ".pill-card .pill-quiet"]],
      view: "hover",
      emits: [act("mic")],
    },
    {
      name: "deaf goes with its close button; trouble waits behind it",
      script: [["ev", "vesk://pill-trouble", { why: "lost" }], ["ev", "vesk://pill-deaf"], ["click", ".pill-card.deaf .pill-card-x"]],
      view: "trouble",
      emits: [],
    },
    {
      name: "a confirm conversation answers yes and no",
      script: [["ev", "vesk://pill-hey", { state: "confirm", question: "Delete it?", destroys: true }], ["click", ".pill-hey-destroy"], ["click", ".pill-hey-buttons .pill-quiet"]],
      view: "hey-confirm",
      emits: [act("hey_yes"), act("hey_no")],
    },
  ];

  it.each(cases)("$name", async ({ script, view: expected, emits: expectedEmits }) => {
    await open();
    await run(script);
    expect(view()).toBe(expected);
    expect(sent()).toEqual(expectedEmits);
  });

  it("a reset forgets everything without tip_gone, renders the sliver, then asks to be fresh", async () => {
    await open();
    const seen: Array<string | undefined> = [];
    backend.answer("pill_fresh", () => {
      seen.push(view());
      return null;
    });
    await run([
      ["ev", "vesk://pill-tip", { say: "hey Vesk", key: "k" }],
      ["ev", "vesk://pill-styles", STYLES],
      ["ev", "vesk://pill-trouble", { why: "lost" }],
      ["ev", "vesk://pill-card", { id: "h", text: "x" }],
      ["ev", "vesk://pill-hey", { state: "failed" }],
      ["ev", "vesk://pill-deaf"],
    ]);
    expect(view()).toBe("card");
    await send("vesk://pill-reset");
    expect(seen).toEqual(["rest"]);
    expect(document.querySelector(".pill-root")!.children.length).toBe(1);
    expect(document.querySelector(".pill-sliver")).not.toBeNull();
    expect(pill.styles).toBeNull();
    expect(sent()).toEqual([act("tip_shown")]);
    // The countdown went with the tip.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sent()).toEqual([act("tip_shown")]);
  });

  it("reports the opening view shown after the size request settled and the next frame", async () => {
    await open({ frame: (callback) => Number(setTimeout(() => callback(0), 16)) });
    let answer: (() => void) | null = null;
    backend.answer("pill_size", () => new Promise<void>((resolve) => (answer = resolve)));
    // The opening bar measures 80 × 40 here, a new size.
    const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 80.2, height: 40 } as DOMRect);
    const at = Date.now() - 30;
    await send("dictate-state", { state: "opening", id: 9, at });
    await vi.advanceTimersByTimeAsync(100);
    expect(sent()).toEqual([]);
    expect(backend.calls("pill_size").at(-1)?.args).toEqual({ width: 81, height: 40 });
    answer!();
    await vi.advanceTimersByTimeAsync(16);
    expect(sent()).toEqual([{ event: "vesk://pill-shown", payload: { id: 9, ms: 146 } }]);
    // Without a numeric time there is no report; a time in the future counts as 0.
    await send("dictate-state", { state: "opening", id: 10 });
    await send("dictate-state", { state: "opening", id: 11, at: Date.now() + 5000 });
    await vi.advanceTimersByTimeAsync(50);
    expect(sent().slice(1)).toEqual([{ event: "vesk://pill-shown", payload: { id: 11, ms: 0 } }]);
    rect.mockRestore();
  });

  it("asks for a size only when the rounded size changed, and ignores a failure", async () => {
    await open();
    backend.fail("pill_size", "no window");
    const sizes = [
      { width: 44, height: 8 },
      { width: 199.2, height: 40 },
      { width: 199.9, height: 39.5 },
      { width: 44, height: 8 },
    ];
    const before = backend.calls("pill_size").length;
    for (const size of sizes) {
      const rect = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(size as DOMRect);
      pill.render();
      rect.mockRestore();
      await flush();
    }
    expect(backend.calls("pill_size").slice(before).map((c) => c.args)).toEqual([
      { width: 44, height: 8 },
      { width: 200, height: 40 },
      { width: 44, height: 8 },
    ]);
  });

  it("draws the meter from the last twelve levels and the clock as M:SS", async () => {
    expect(meterHeights([0.5, 0.5])).toEqual([...new Array(10).fill(4), 11, 11]);
    expect(meterHeights([-1, 2, Number.NaN])).toEqual([...new Array(9).fill(4), 4, 18, 4]);
    expect(meterHeights([...new Array(40).fill(1)])).toEqual(new Array(12).fill(18));
    expect([0, 999, 9_000, 61_000, 600_000, -5].map(clockText)).toEqual(["0:00", "0:00", "0:09", "1:01", "10:00", "0:00"]);
    await open();
    await send("dictate-level", { level: 1 });
    expect(pill.levels).toEqual([]);
    await send("dictate-state", { state: "opening", id: 1 });
    await send("dictate-state", { state: "listening", id: 1, at: Date.now() });
    await send("dictate-level", { level: 0.5 });
    await send("dictate-level", { level: "loud" });
    const heights = () => [...document.querySelectorAll<HTMLElement>(".pill-meter-bar")].map((b) => b.style.height);
    expect(heights()).toEqual([...new Array(10).fill("4px"), "11px", "4px"]);
    await vi.advanceTimersByTimeAsync(61_000);
    expect(document.querySelector(".pill-clock")!.textContent).toBe("1:01");
    await send("dictate-state", { state: "writing", id: 1 });
    expect(view()).toBe("writing");
  });

  it("follows the stored language and microphone changed by another window", async () => {
    await open();
    localStorage.setItem("vesk.dictation.lang", "de");
    localStorage.setItem("vesk.dictation.mic", "USB");
    window.dispatchEvent(new StorageEvent("storage", { key: "vesk.dictation.other" }));
    expect(pill.mic).toBeNull();
    window.dispatchEvent(new StorageEvent("storage", { key: "vesk.dictation.lang" }));
    expect([pill.language, pill.mic]).toEqual(["de", "USB"]);
  });

  it("a failed restart turns the deaf card into its quit form and says why", async () => {
    await open();
    backend.fail("request_restart", "the updater is busy");
    await send("vesk://pill-deaf");
    click(".pill-card.deaf .pill-copy");
    await flush();
    expect(document.querySelector(".pill-card-hint")!.textContent).toBe("Vesk could not restart itself. Quit Vesk from the menu bar and open it again");
    expect(document.querySelector(".pill-card.deaf .pill-copy")).toBeNull();
    expect(acts()).toEqual([{ act: "restart" }, { act: "restart_failed", why: "the updater is busy" }]);
    await send("vesk://pill-deaf");
    expect(document.querySelector(".pill-card-hint")!.textContent).toBe("Vesk heard nothing from the microphone. Restart Vesk to hear it again");
  });

  it("styles without an array list clear them and close the style menu", async () => {
    await open();
    await send("vesk://pill-styles", STYLES);
    await send("vesk://pill-pointer", { x: 1, y: 1 });
    click(".pill-style");
    await flush();
    expect(pill.menu).toBe("style");
    expect([...document.querySelectorAll(".pill-style-row")].map((r) => r.textContent)).toEqual(["Plain", "Mail", "Mine", "Edit styles…"]);
    await send("vesk://pill-styles", { account: "acc", list: null });
    expect(pill.menu).toBeNull();
    expect(document.querySelector(".pill-style")).toBeNull();
    expect(acts()).toEqual([{ act: "style" }]);
  });
});

describe("the tip", () => {
  const TIP = { say: "hey Vesk, what did I promise?", key: "Right Alt" };

  it("counts 10 s down at the rest and goes with timeout", async () => {
    await open();
    await send("vesk://pill-tip", TIP);
    expect(document.querySelector(".pill-tip-say")!.textContent).toBe(TIP.say);
    // The tip's own key, not the pill's stored trigger ("fn").
    expect(document.querySelector(".pill-tip-card .pill-key")!.textContent).toBe("Right Alt");
    await vi.advanceTimersByTimeAsync(9_750);
    expect(document.querySelector(".pill-tip-card")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".pill-tip-card")).toBeNull();
    expect(acts()).toEqual([{ act: "tip_shown" }, { act: "tip_gone", why: "timeout" }]);
  });

  it("pauses while the pointer is inside the tip card and goes on after null", async () => {
    await open();
    await send("vesk://pill-tip", TIP);
    await vi.advanceTimersByTimeAsync(2_000);
    document.elementFromPoint = () => document.querySelector(".pill-tip-title");
    await send("vesk://pill-pointer", { x: 10, y: 10 });
    expect(pill.tipPaused).toBe(true);
    expect(pill.hovered).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(document.querySelector(".pill-tip-card")).not.toBeNull();
    // Pointing at the sliver below it ends the pause and hovers the pill.
    document.elementFromPoint = () => document.querySelector(".pill-sliver");
    await send("vesk://pill-pointer", { x: 10, y: 200 });
    expect([pill.tipPaused, pill.hovered, view()]).toEqual([false, true, "hover"]);
    document.elementFromPoint = () => document.querySelector(".pill-tip-card");
    await send("vesk://pill-pointer", { x: 10, y: 11 });
    expect(pill.tipPaused).toBe(true);
    await send("vesk://pill-pointer", null);
    expect([pill.tipPaused, pill.hovered, view()]).toEqual([false, false, "rest"]);
    await vi.advanceTimersByTimeAsync(7_750);
    expect(document.querySelector(".pill-tip-card")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    expect(document.querySelector(".pill-tip-card")).toBeNull();
  });

  it("does not count down while the trigger is held", async () => {
    await open();
    await send("vesk://pill-tip", TIP);
    await send("dictate-state", { state: "opening", id: 1 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(document.querySelector(".pill-tip-card")).not.toBeNull();
    await send("dictate-state", { state: "idle" });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(acts().at(-1)).toEqual({ act: "tip_gone", why: "timeout" });
  });

  it.each<{ why: string; script: Step[] }>([
    { why: "x", script: [["click", ".pill-tip-card .pill-card-x"]] },
    { why: "timeout", script: [["wait", 10_000]] },
    { why: "dictated", script: [["ev", "dictate-state", { state: "opening", id: 1 }], ["ev", "dictate-state", { state: "listening", id: 1 }], ["ev", "dictate-state", { state: "writing", id: 1 }]] },
    { why: "hey", script: [["ev", "vesk://pill-hey", { state: "heard" }]] },
  ])("goes with $why", async ({ why, script }) => {
    await open();
    await send("vesk://pill-tip", TIP);
    await run(script);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(acts()).toEqual([{ act: "tip_shown" }, { act: "tip_gone", why }]);
    expect(document.querySelector(".pill-tip-card")).toBeNull();
  });
});

describe("the text card's copy", () => {
  it("copies once, shows the tick and drops the card 900 ms later", async () => {
    await open();
    await send("vesk://pill-card", { id: "h7", text: "the words" });
    click(".pill-copy");
    click(".pill-copy");
    await flush();
    expect(sent()).toEqual([{ event: "vesk://pill-copy", payload: { id: "h7", text: "the words" } }, act("copy")]);
    expect(document.querySelector(".pill-copy")!.className).toBe("pill-copy done");
    expect(document.querySelector(".pill-copy")!.textContent).toBe("Copied");
    await vi.advanceTimersByTimeAsync(899);
    expect(view()).toBe("card");
    await vi.advanceTimersByTimeAsync(1);
    expect(view()).toBe("rest");
  });

  it("leaves a card that replaced the copied one", async () => {
    await open();
    await send("vesk://pill-card", { text: "first" });
    click(".pill-copy");
    await vi.advanceTimersByTimeAsync(500);
    await send("vesk://pill-card", { id: "h8", text: "second" });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(view()).toBe("card");
    expect(document.querySelector(".pill-card-text")!.textContent).toBe("second");
    expect(sent()[0]).toEqual({ event: "vesk://pill-copy", payload: { id: null, text: "first" } });
  });
});

describe("the orb", () => {
  // The motion written out once more, step by step, to check the page against.
  function expected(motion: "listen" | "talk", steps: Array<{ dt: number; target: number; poke?: boolean }>) {
    const { breathe, period, turn } = MOTIONS[motion];
    let voice = 0, poke = 0, phase = 0, angle = 0, scale = 1;
    for (const s of steps) {
      if (s.poke) poke = 1;
      voice += (s.target - voice) * Math.min(1, s.dt / 90);
      poke = Math.max(0, poke - s.dt / 550);
      phase = (phase + s.dt / period) % 1;
      angle = (angle + ((360 * s.dt) / turn) * (1 + 7 * poke)) % 360;
      scale = 1 + breathe * (0.5 - 0.5 * Math.cos(2 * Math.PI * phase)) + 0.14 * voice + 0.12 * poke;
    }
    return { angle, scale };
  }

  function transform(): { angle: number; scale: number } {
    const text = document.querySelector<SVGElement>(".pill-orb-spin")!.style.transform;
    const m = /^rotate\(([-\d.e]+)deg\) scale\(([-\d.e]+)\)$/.exec(text);
    if (!m) throw new Error(`unexpected transform ${text}`);
    return { angle: Number(m[1]), scale: Number(m[2]) };
  }

  function frameAt(time: number): void {
    const next = frames.splice(0);
    expect(next.length).toBe(1);
    next[0]!(time);
  }

  it("draws 28 points round (11, 11) under a halo", async () => {
    await open();
    await send("vesk://pill-hey", { state: "speaking" });
    const circles = [...document.querySelectorAll(".pill-orb-spin circle")];
    expect(circles.length).toBe(28);
    for (const c of circles) {
      const dx = Number(c.getAttribute("cx")) - 11;
      const dy = Number(c.getAttribute("cy")) - 11;
      expect(Math.hypot(dx, dy)).toBeLessThanOrEqual(8.8 + 1e-9);
      const r = Number(c.getAttribute("r"));
      expect(r).toBeGreaterThanOrEqual(0.375 - 1e-9);
      expect(r).toBeLessThanOrEqual(1.125 + 1e-9);
      expect(c.getAttribute("opacity")).toMatch(/^(0\.[5-9]\d|1\.00)$/);
    }
    expect(document.querySelector(".pill-orb-halo")!.getAttribute("r")).toBe(String(8.8 * 1.15));
  });

  it("breathes and turns with the listen motion, dt capped at 100 ms and 16 ms first", async () => {
    await open();
    await send("vesk://pill-hey", { state: "listening" });
    frameAt(1000);
    expect(transform().angle).toBeCloseTo(expected("listen", [{ dt: 16, target: 0 }]).angle, 9);
    frameAt(1040);
    frameAt(1500);
    const want = expected("listen", [{ dt: 16, target: 0 }, { dt: 40, target: 0 }, { dt: 100, target: 0 }]);
    expect(transform().angle).toBeCloseTo(want.angle, 9);
    expect(transform().scale).toBeCloseTo(want.scale, 9);
  });

  it("swells with a fresh voice level while talking and spins faster after a poke", async () => {
    await open();
    await send("vesk://pill-hey", { state: "speaking" });
    frameNow = 1000;
    await send("vesk://pill-hey-level", { level: 0.1 });
    await send("vesk://pill-hey-level", { level: "loud" });
    frameAt(1000);
    frameAt(1050);
    click(".pill-orb");
    await flush();
    frameAt(1100);
    // The level is 300 ms old at 1300: no longer heard.
    frameAt(1200);
    frameAt(1300);
    const want = expected("talk", [
      { dt: 16, target: 0.5 },
      { dt: 50, target: 0.5 },
      { dt: 50, target: 0.5, poke: true },
      { dt: 100, target: 0.5 },
      { dt: 100, target: 0 },
    ]);
    expect(transform().angle).toBeCloseTo(want.angle, 9);
    expect(transform().scale).toBeCloseTo(want.scale, 9);
    expect(document.querySelector(".pill-orb")!.classList.contains("poked")).toBe(true);
    expect(acts()).toEqual([{ act: "orb" }]);
  });

  it("stops by itself when no moving orb is on screen", async () => {
    await open();
    await send("vesk://pill-hey", { state: "connecting" });
    expect(frames.length).toBe(0);
    await send("vesk://pill-hey", { state: "checking" });
    frameAt(0);
    await send("vesk://pill-hey", { state: "off" });
    frameAt(16);
    expect(frames.length).toBe(0);
  });

  it("stands still with its transform cleared under reduced motion, and follows a change at once", async () => {
    const listeners: Array<() => void> = [];
    const query = { matches: true, addEventListener: (_: string, fn: () => void) => listeners.push(fn) };
    await open({ reducedMotion: query as unknown as PillSurroundings["reducedMotion"] });
    await send("vesk://pill-hey", { state: "speaking" });
    expect(frames.length).toBe(0);
    query.matches = false;
    for (const fn of listeners) fn();
    frameAt(0);
    expect(document.querySelector<SVGElement>(".pill-orb-spin")!.style.transform).not.toBe("");
    query.matches = true;
    for (const fn of listeners) fn();
    expect(document.querySelector<SVGElement>(".pill-orb-spin")!.style.transform).toBe("");
    frameAt(16);
    expect(frames.length).toBe(0);
    expect(document.querySelector<SVGElement>(".pill-orb-spin")!.style.transform).toBe("");
  });
});

describe("the pill's page rules", () => {
  const source = readFileSync(join(import.meta.dirname, "..", "pill", "pill.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

  it("take every colour from a token", () => {
    expect(source.match(/#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|color-mix)\(|(?<![\w-])(?:black|white)(?![\w-])/gi)).toBeNull();
  });

  it("stop every animation and transition under reduced motion", () => {
    const at = source.indexOf("@media (prefers-reduced-motion: reduce)");
    const selectorsOf = (css: string, only: RegExp) =>
      [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].filter((m) => only.test(m[2] ?? "")).flatMap((m) => (m[1] ?? "").split(",").map((x) => x.trim()));
    const calmed = selectorsOf(source.slice(at), /\b(?:animation|transition):\s*none/);
    const moving = selectorsOf(source.slice(0, at), /\b(?:animation|transition):(?!\s*none)/);
    expect(at).toBeGreaterThan(0);
    expect(moving.sort()).toEqual([".pill-live-dot", ".pill-meter-bar", ".pill-orb", ".pill-orb.poked .pill-orb-ring", ".pill-writing-dot"]);
    for (const selector of moving) expect(calmed, selector).toContain(selector);
  });
});
