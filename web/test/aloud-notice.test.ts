// The spoken recording notice on a fake clock: the countdown and the speaking, the skip, the
// switch-off with its confirmation, the card's own time-outs, meetings already told, the single
// outcome per notice, the platform's real speaker under automation, and a team's lock.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { aloudClip, loadAloudClip } from "../main/account/aloud";
import { markSaid, wasSaid } from "../main/account/prefs";
import { openSheet, sheetBusy } from "../main/kit/index";
import { createAloudNotice, type AloudNotice, type AloudSurroundings } from "../main/record/aloud";
import { makeSpeaker, type Clip, type SpeakAnswer } from "../main/platform/speak";
import { FakeTimers } from "./fixtures/timers";

await loadAloudClip("en");

type Props = Record<string, unknown>;

interface Rig {
  notice: AloudNotice;
  clock: FakeTimers;
  events: [string, Props][];
  reports: string[];
  played: Clip[];
  /** Settles the clip now playing. */
  finish(answer?: SpeakAnswer | Error): Promise<void>;
  card(): HTMLElement | null;
  text(selector: string): string | null;
  /** Polls every 250 ms for `ms`, the recording seconds following the clock. */
  poll(ms: number, live?: boolean): void;
  on: boolean;
  sec: number;
}

const ID = "meeting-1";

function rig(given: { on?: boolean; speaker?: AloudSurroundings["speaker"]; lockedBy?: string | null } = {}): Rig {
  const screen = document.createElement("section");
  const notes = screen.appendChild(document.createElement("div"));
  notes.className = "notes-box";
  document.body.replaceChildren(screen);
  const watchers = new Set<() => void>();
  let settle: ((answer: SpeakAnswer | Error) => void) | null = null;
  const r = { clock: new FakeTimers(), events: [], reports: [], played: [], on: given.on ?? true, sec: 0 } as unknown as Rig;
  const around: AloudSurroundings = {
    timers: r.clock,
    lang: () => "en",
    on: () => r.on,
    watch: (watcher) => {
      watchers.add(watcher);
      return () => void watchers.delete(watcher);
    },
    change: async (on) => {
      r.on = on;
      for (const w of watchers) w();
    },
    said: wasSaid,
    markSaid,
    lockedBy: () => given.lockedBy ?? null,
    clip: () => aloudClip("en"),
    speaker:
      given.speaker ??
      (() => (clip) => {
        r.played.push(clip);
        return new Promise<SpeakAnswer>((resolve, reject) => {
          settle = (answer) => (answer instanceof Error ? reject(answer) : resolve(answer));
        });
      }),
    track: (event, properties = {}) => void r.events.push([event, properties]),
    reportFailure: (kind) => void r.reports.push(kind),
    openSheet,
    sheetBusy,
  };
  r.notice = createAloudNotice({ id: () => ID, node: screen, before: notes }, around);
  r.finish = async (answer = { silenced: false }) => {
    settle?.(answer);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  r.card = () => screen.querySelector<HTMLElement>(".aloud-card");
  r.text = (selector) => r.card()?.querySelector(selector)?.textContent ?? null;
  r.poll = (ms, live = true) => {
    for (let left = ms; left > 0; left -= 250) {
      r.clock.advance(250);
      if (live) r.sec += 0.25;
      r.notice.tick(r.sec, live, 0.5);
    }
  };
  return r;
}

const outcomes = (r: Rig) => r.events.filter(([e]) => e === "aloud_outcome").map(([, p]) => p);
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  localStorage.clear();
  document.body.replaceChildren();
});

describe("the spoken recording notice", () => {
  it("counts down 7,500 ms from the first live second, then speaks once and settles", async () => {
    const r = rig();
    r.notice.tick(0, true, 0);
    r.notice.tick(1, false, 0);
    expect(r.card()).toBeNull();
    r.sec = 1;
    r.notice.tick(1, true, 0);
    const card = r.card()!;
    expect(card.nextElementSibling?.className).toBe("notes-box");
    expect(card.getAttribute("role")).toBe("status");
    expect(card.classList.contains("aloud-counting")).toBe(true);
    expect(r.text(".aloud-head")).toBe("Vesk is about to say this out loud");
    expect(r.text(".aloud-said")).toBe("“This meeting is being recorded.”");
    expect([...card.children].map((c) => c.className)).toEqual(["aloud-head", "aloud-said", "aloud-heard", "aloud-skip", "aloud-check on"]);
    r.poll(7_250);
    expect(r.played).toEqual([]);
    r.poll(250);
    expect(r.played).toHaveLength(1);
    expect(r.text(".aloud-head")).toBe("Vesk is saying this out loud");
    expect(card.classList.contains("aloud-speaking")).toBe(true);
    expect(wasSaid(ID)).toBe(true);
    // Each tick shifts the wave one bar to the left.
    r.notice.tick(r.sec, true, 0.5);
    r.notice.tick(r.sec, true, 0.25);
    r.notice.tick(r.sec, true, 0.12345);
    const bars = [...card.querySelectorAll<HTMLElement>(".aloud-bar")].map((b) => b.style.getPropertyValue("--h"));
    expect(bars.slice(-3)).toEqual(["0.500", "0.250", "0.123"]);
    expect(card.style.getPropertyValue("--lvl")).toBe("0.123");
    await r.finish();
    expect(card.classList.contains("aloud-settled")).toBe(true);
    expect(card.style.getPropertyValue("--lvl")).toBe("");
    expect(r.events.find(([e]) => e === "spoken_notice")?.[1]).toEqual({ at_sec: 9, lang: "en", silenced: false });
    expect(outcomes(r)).toEqual([{ outcome: "announced", lang: "en", silenced: false }]);
    // Resting 3 s from the first poll after it was spoken, the card goes; nothing more is said or reported.
    r.poll(3_000);
    expect(r.card()).not.toBeNull();
    r.poll(250);
    expect(r.card()).toBeNull();
    r.poll(10_000);
    r.notice.drop("stopped");
    expect(r.played).toHaveLength(1);
    expect(outcomes(r)).toHaveLength(1);
  });

  it("waits while the recording is paused, and speaks once it runs again", () => {
    const r = rig();
    r.sec = 1;
    r.notice.tick(1, true, 0);
    r.poll(10_000, false);
    expect(r.played).toEqual([]);
    r.poll(250);
    expect(r.played).toHaveLength(1);
  });

  it("Skip during the countdown: skipped with its time to one decimal, quiet, and told", () => {
    const r = rig();
    r.sec = 1;
    r.notice.tick(1, true, 0);
    r.poll(3_250);
    (r.card()!.querySelector(".aloud-skip") as HTMLButtonElement).click();
    expect(outcomes(r)).toEqual([{ outcome: "skipped", at_sec: 3.3 }]);
    expect(JSON.parse(localStorage.getItem("aloud.said")!)).toEqual([ID]);
    expect(r.text(".aloud-head")).toBe("Vesk did not say this out loud");
    expect(r.card()!.querySelector(".aloud-heard")!.className).toBe("aloud-heard errand");
    // After a skip the scope line comes before the checkbox.
    expect([...r.card()!.children].map((c) => c.className).slice(3)).toEqual(["aloud-heard aloud-scope", "aloud-check on"]);
    r.poll(10_000);
    expect(r.played).toEqual([]);
    // Unspoken, the card rests 15 s from the first quiet poll and goes.
    r.poll(5_250);
    expect(r.card()).toBeNull();
    expect(outcomes(r)).toHaveLength(1);
  });

  it("switching off mid-countdown asks first, then shows the quiet texts; the outcome is off with the countdown's time", async () => {
    const r = rig();
    r.sec = 1;
    r.notice.tick(1, true, 0);
    r.poll(2_000);
    const check = r.card()!.querySelector<HTMLButtonElement>(".aloud-check")!;
    expect(check.getAttribute("aria-checked")).toBe("true");
    check.click();
    const sheet = document.querySelector(".sheet")!;
    expect(sheet.querySelector(".sheet-ask")!.textContent).toBe("Then it is on you to tell them.");
    expect(sheet.querySelector(".sheet-discloses")!.textContent).toBe("By turning this off you confirm that you will tell everyone present that they are being recorded.");
    // While the user decides, the countdown waits at its start.
    r.poll(10_000);
    expect(r.played).toEqual([]);
    expect(r.card()!.classList.contains("aloud-counting")).toBe(false);
    expect(r.text(".aloud-head")).toBe("Vesk is about to say this out loud");
    (sheet.querySelector(".sheet-btn.waive") as HTMLButtonElement).click();
    await flush();
    expect(r.on).toBe(false);
    expect(r.events.filter(([e]) => e === "say_aloud_changed")).toEqual([["say_aloud_changed", { on: false, from: "record" }]]);
    r.poll(250);
    expect(r.text(".aloud-head")).toBe("Vesk did not say this out loud");
    expect(r.text(".aloud-said")).toBe("This meeting was not announced.");
    expect(check.getAttribute("aria-checked")).toBe("false");
    r.poll(15_000);
    expect(r.card()).not.toBeNull();
    r.poll(250);
    expect(r.card()).toBeNull();
    expect(outcomes(r)).toEqual([{ outcome: "off", at_sec: 2 }]);
    expect(r.played).toEqual([]);
  });

  it("keeping the announcement in the sheet lets the countdown start again", async () => {
    const r = rig();
    r.sec = 1;
    r.notice.tick(1, true, 0);
    r.poll(5_000);
    r.card()!.querySelector<HTMLButtonElement>(".aloud-check")!.click();
    r.poll(1_000);
    (document.querySelector(".sheet-btn.cancel") as HTMLButtonElement).click();
    expect(r.events.filter(([e]) => e === "say_aloud_kept")).toEqual([["say_aloud_kept", { from: "record" }]]);
    r.poll(7_250);
    expect(r.played).toEqual([]);
    r.poll(250);
    expect(r.played).toHaveLength(1);
  });

  it("the card goes 45,000 ms after it appeared with nothing else happening", () => {
    const r = rig();
    r.notice.tick(1, true, 0);
    r.clock.advance(44_999);
    expect(r.card()).not.toBeNull();
    r.clock.advance(1);
    expect(r.card()).toBeNull();
    expect(outcomes(r)).toEqual([{ outcome: "unspoken", at_sec: 45 }]);
  });

  it("a meeting already told never shows a card", () => {
    markSaid(ID);
    const r = rig();
    r.notice.tick(1, true, 0);
    r.poll(20_000);
    expect(r.card()).toBeNull();
    r.notice.drop("stopped");
    expect(outcomes(r)).toEqual([]);
  });

  it.each([
    ["stopped before any card", (r: Rig) => r.notice.drop("stopped"), [{ outcome: "stopped", at_sec: 0, before_audio: true }]],
    ["left before any card", (r: Rig) => r.notice.drop("left"), []],
    ["stopped mid-countdown", (r: Rig) => (r.notice.tick(1, true, 0), r.clock.advance(1_500), r.notice.drop("stopped")), [{ outcome: "stopped", at_sec: 1.5 }]],
    ["left mid-countdown", (r: Rig) => (r.notice.tick(1, true, 0), r.notice.drop("left")), []],
  ])("one outcome at most: %s", (_name, act, expected) => {
    const r = rig();
    act(r);
    expect(outcomes(r)).toEqual(expected);
    expect(r.card()).toBeNull();
    r.notice.drop("unspoken");
    r.notice.drop("stopped");
    expect(outcomes(r).length).toBeLessThanOrEqual(1);
    if (expected.length) expect(outcomes(r)).toEqual(expected);
  });

  it("with the announcement off the card stays quiet; turning it on from the card counts down and speaks", async () => {
    const r = rig({ on: false });
    r.sec = 1;
    r.notice.tick(1, true, 0);
    expect(r.text(".aloud-head")).toBe("Vesk did not say this out loud");
    expect([...r.card()!.children].map((c) => c.className).slice(3)).toEqual(["aloud-check", "aloud-heard aloud-scope"]);
    r.card()!.querySelector<HTMLButtonElement>(".aloud-check")!.click();
    await flush();
    expect(r.events.filter(([e]) => e === "say_aloud_changed")).toEqual([["say_aloud_changed", { on: true, from: "record" }]]);
    r.poll(7_250);
    expect(r.played).toEqual([]);
    r.poll(500);
    expect(r.played).toHaveLength(1);
  });

  it("without a speaker the outcome is no_speaker and nothing counts down", () => {
    const r = rig({ speaker: () => null });
    r.notice.tick(1, true, 0);
    expect(outcomes(r)).toEqual([{ outcome: "no_speaker" }]);
    expect(r.text(".aloud-head")).toBe("Vesk did not say this out loud");
  });

  it("a clip that fails is reported, the outcome is failed and the card goes", async () => {
    const r = rig();
    r.notice.tick(1, true, 0);
    r.poll(7_500);
    await r.finish(new Error("the announcement would not play"));
    expect(r.reports).toEqual(["aloud_speak"]);
    expect(outcomes(r)).toEqual([{ outcome: "failed" }]);
    expect(r.card()).toBeNull();
  });

  it("under automation the platform's speaker answers silenced: announced {silenced: true}", async () => {
    const speaker = makeSpeaker(() => true);
    const r = rig({ speaker: () => speaker });
    r.notice.tick(1, true, 0);
    r.poll(7_500);
    await flush();
    expect(outcomes(r)).toEqual([{ outcome: "announced", lang: "en", silenced: true }]);
  });

  it("a team's lock replaces the checkbox with who set it", () => {
    const r = rig({ lockedBy: "Acme" });
    r.notice.tick(1, true, 0);
    expect(r.card()!.querySelector(".aloud-check")).toBeNull();
    expect(r.text(".aloud-locked")).toBe("Set by «Acme». Ask an admin if it should be different.");
  });
});
