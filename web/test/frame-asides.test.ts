// The asides column's notice and waiting cards (and when their "shown" events go), the
// over-screen (Escape, scrim, close and leave) and the find key.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeSheet, openSheet, aSheetIsOpen } from "../main/kit/index";
import { asidesColumn, legalPage, noticeFromLine, type AsidesSurroundings, type Waiting } from "../main/frame/asides";
import { findKey, overScreen, type OverParts } from "../main/frame/over";
import type { Address } from "../main/slots";

describe("notice date line", () => {
  it.each([
    ["2026-03-01", "en", "From 1 March"],
    ["2026-12-31", "en", "From 31 December"],
    ["2026-3-1", "en", null],
    ["2026-02-30", "en", null],
    ["2026-03-01T00:00:00Z", "en", null],
    [20260301, "en", null],
  ])("%s → %s", (effective, lang, line) => {
    expect(noticeFromLine(effective, lang)).toBe(line);
  });

  it("names the legal page, with Bulgarian's own", () => {
    expect(legalPage("vesk.example", "terms", "en")).toBe("https://vesk.example/terms");
    expect(legalPage("vesk.example", "privacy", "bg")).toBe("https://vesk.example/privacy-bg");
  });
});

function column(over: Partial<AsidesSurroundings> = {}) {
  let noticeValue: Record<string, unknown> | null = { key: "n1", head: "New terms", body: "We changed them.", effective: "2026-03-01", doc: "terms" };
  let waiting: Waiting[] = [];
  const noticeWatchers: Array<() => void> = [];
  const waitWatchers: Array<() => void> = [];
  const events: Array<[string, unknown]> = [];
  const reports: Array<[string, unknown]> = [];
  const requests: Array<[string, RequestInit | undefined]> = [];
  const opened: string[] = [];
  const t = {
    events,
    reports,
    requests,
    opened,
    setNotice(value: Record<string, unknown> | null) {
      noticeValue = value;
      noticeWatchers.forEach((w) => w());
    },
    setWaiting(rows: Waiting[]) {
      waiting = rows;
      waitWatchers.forEach((w) => w());
    },
    openFails: false,
    col: null as unknown as ReturnType<typeof asidesColumn>,
  };
  t.col = asidesColumn({
    notice: () => noticeValue,
    watchNotice: (w) => (noticeWatchers.push(w), () => {}),
    dismissNotice: (key) => {
      if (noticeValue?.key === key) noticeValue = null;
    },
    waiting: () => waiting,
    watchWaiting: (w) => (waitWatchers.push(w), () => {}),
    request: async (path, init) => void requests.push([path, init]),
    openExternal: async (url) => {
      opened.push(url);
      if (t.openFails) throw new Error("no browser");
    },
    siteHost: () => "vesk.example",
    build: () => "1.2.3",
    lang: () => "en",
    track: (event, properties) => void events.push([event, properties]),
    reportFailure: (kind, _e, properties) => void reports.push([kind, properties]),
    later: (run) => void setTimeout(run, 0),
    now: () => 100_000,
    permissions: () => null,
    ...over,
  });
  document.body.replaceChildren(t.col.node);
  return t;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("notice card", () => {
  it("shows the notice and counts it once, in the next task", async () => {
    const t = column();
    const card = t.col.node.querySelector<HTMLElement>(".notice-card")!;
    expect(card.hidden).toBe(false);
    expect(card.getAttribute("role")).toBe("status");
    expect(card.querySelector(".notice-from")?.textContent).toBe("From 1 March");
    expect(card.querySelector(".notice-read")?.textContent).toBe("Read the terms");
    expect(t.events).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    t.setNotice({ key: "n1", head: "New terms", body: "again", effective: "2026-03-01", doc: "terms" });
    await vi.advanceTimersByTimeAsync(0);
    expect(t.events).toEqual([["notice_shown", { key: "n1", effective: "2026-03-01", doc: "terms", lang: "en", build: "1.2.3" }]]);
  });

  it("a date without leading zeros shows no date line", () => {
    const t = column();
    t.setNotice({ key: "n2", head: "H", body: "B", effective: "2026-3-1", doc: "privacy" });
    const card = t.col.node.querySelector<HTMLElement>(".notice-card")!;
    expect(card.querySelector(".notice-from")).toBeNull();
    expect(card.querySelector(".notice-read")?.textContent).toBe("Read the policy");
  });

  it("shown while an over-screen covers the list, it is counted only once that closes", async () => {
    const t = column();
    t.col.covered("float", true);
    await vi.advanceTimersByTimeAsync(0);
    // The card was drawn before the cover arrived; its next task finds the column covered.
    expect(t.events).toEqual([]);
    t.col.covered("tab", true);
    t.col.covered("float", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.events).toEqual([]);
    t.col.covered("tab", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.events.map(([e]) => e)).toEqual(["notice_shown"]);
  });

  it("Got it hides at once, tells and posts the key; a failed post is reported", async () => {
    const t = column({
      request: async () => {
        throw new Error("HTTP 500");
      },
    });
    t.col.node.querySelector<HTMLButtonElement>(".notice-got")!.click();
    expect(t.col.node.querySelector<HTMLElement>(".notice-card")!.hidden).toBe(true);
    expect(t.events[0]).toEqual(["notice_acked", { key: "n1", effective: "2026-03-01", lang: "en", build: "1.2.3" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.reports).toEqual([["notice_read", { key: "n1" }]]);
    // Gone before its next task: it was never counted as shown.
    expect(t.events.map(([e]) => e)).toEqual(["notice_acked"]);
  });

  it("posts {key} to /v1/me/notice", async () => {
    const t = column();
    t.col.node.querySelector<HTMLButtonElement>(".notice-got")!.click();
    expect(t.requests).toEqual([["/v1/me/notice", expect.objectContaining({ method: "POST", body: JSON.stringify({ key: "n1" }) })]]);
  });

  it("the read button opens the legal page; a failure says so in the status", async () => {
    const t = column();
    t.col.node.querySelector<HTMLButtonElement>(".notice-read")!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.opened).toEqual(["https://vesk.example/terms"]);
    expect(t.events).toContainEqual(["notice_opened", { key: "n1", doc: "terms", lang: "en", build: "1.2.3" }]);
    t.openFails = true;
    t.col.node.querySelector<HTMLButtonElement>(".notice-read")!.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.col.node.querySelector(".notice-status")?.textContent).toBe("The page did not open. Try again.");
    expect(t.reports).toEqual([["notice_open", { key: "n1", doc: "terms" }]]);
  });
});

describe("waiting card", () => {
  const at = (h: number, m: number) => new Date(2026, 11, 16, h, m).toISOString();

  it("heads by count, titles known rows, redraws only on new text, counts once per column", async () => {
    const t = column({ notice: () => null });
    const card = t.col.node.querySelector<HTMLElement>(".waiting-card")!;
    expect(card.hidden).toBe(true);
    t.setWaiting([{ recordingId: "r1", startedAt: at(9, 5), at: 40_000 }]);
    expect(card.querySelector(".aside-head")?.textContent).toBe("One recording is waiting for a connection");
    expect(card.textContent).toContain("Get on a network — the upload starts on its own.");
    t.setWaiting([
      { recordingId: "r1", startedAt: at(9, 5), at: 40_000 },
      { recordingId: "r2", startedAt: at(11, 30), at: 50_000 },
    ]);
    t.col.listed([{ id: "r2", title: "Planning" }]);
    expect(card.querySelector(".aside-head")?.textContent).toBe("2 recordings are waiting for a connection");
    expect([...card.querySelectorAll(".waiting-row")].map((r) => r.textContent)).toEqual(["09:05", "Planning · 11:30"]);
    const head = card.querySelector(".aside-head");
    t.setWaiting([
      { recordingId: "r1", startedAt: at(9, 5), at: 40_000 },
      { recordingId: "r2", startedAt: at(11, 30), at: 50_000 },
    ]);
    expect(card.querySelector(".aside-head")).toBe(head);
    await vi.advanceTimersByTimeAsync(0);
    t.setWaiting([{ recordingId: "r3", startedAt: at(12, 0), at: 90_000 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.events).toEqual([["upload_stall_shown", { count: 2, oldest_sec: 60 }]]);
  });
});

function over(): { o: ReturnType<typeof overScreen>; log: string[]; main: HTMLElement; layer: HTMLElement } {
  const log: string[] = [];
  const main = document.body.appendChild(document.createElement("main"));
  const layer = document.body.appendChild(document.createElement("div"));
  layer.hidden = true;
  const parts: OverParts = {
    shell: { main, over: layer, setScreen: (name) => log.push(`screen ${name}`) },
    address: { leaving: (s) => log.push(`leaving ${s}`), closed: () => log.push("closed"), page: () => ({ screen: "meetings" }) as Address },
    under: () => ({ name: "meetings" }),
    over: (on) => log.push(`over ${on}`),
    screenName: (name) => log.push(`name ${name}`),
    track: (event, p) => log.push(`${event} ${JSON.stringify(p)}`),
    sheetOpen: aSheetIsOpen,
    scrollTop: () => 42,
  };
  return { o: overScreen(parts), log, main, layer };
}

const settings = (stops: string[]) => ({ name: "settings", node: document.createElement("section"), stop: () => void stops.push("stop") });

describe("over-screen", () => {
  beforeEach(() => document.body.replaceChildren());

  it("opens once with scrim and box, and Escape closes it and tells the history", () => {
    const { o, log, layer } = over();
    const stops: string[] = [];
    o.open(settings(stops));
    o.open(settings(stops));
    expect(layer.hidden).toBe(false);
    expect([...layer.children].map((c) => c.className)).toEqual(["over-scrim", "over-box"]);
    expect(log).toEqual(["leaving 42", "over true", "screen settings", "name settings", 'screen_viewed {"screen":"settings"}']);
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(o.isOpen()).toBe(false);
    expect(stops).toEqual(["stop"]);
    expect(layer.hidden).toBe(true);
    expect(layer.children).toHaveLength(0);
    expect(log.slice(5)).toEqual(["over false", "screen meetings", "name meetings", "closed"]);
    expect(o.under()).toEqual({ screen: "meetings" });
  });

  it("a scrim click closes; leaving removes it without the history", () => {
    const { o, log, layer } = over();
    o.open((close) => ({ name: "settings", node: Object.assign(document.createElement("button"), { onclick: close }) }));
    layer.querySelector<HTMLElement>(".over-scrim")!.click();
    expect(o.isOpen()).toBe(false);
    expect(log.at(-1)).toBe("closed");
    o.open((close) => ({ name: "settings", node: Object.assign(document.createElement("button"), { onclick: close }) }));
    o.leave();
    expect(log.at(-1)).toBe("name meetings");
    o.open((close) => ({ name: "settings", node: Object.assign(document.createElement("button"), { onclick: close }) }));
    layer.querySelector<HTMLButtonElement>(".over-box button")!.click();
    expect(log.at(-1)).toBe("closed");
  });

  it("Escape with a confirmation sheet over it closes only the sheet", () => {
    vi.useRealTimers();
    const { o } = over();
    o.open(settings([]));
    openSheet({ question: "Delete?", confirmLabel: "Delete", cancelLabel: "Keep", onConfirm: () => {} });
    expect(aSheetIsOpen()).toBe(true);
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    if (aSheetIsOpen()) document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(aSheetIsOpen()).toBe(false);
    expect(o.isOpen()).toBe(true);
    closeSheet();
  });
});

describe("find key", () => {
  beforeEach(() => document.body.replaceChildren());

  function find(offer = true) {
    const log: string[] = [];
    const stop = findKey({
      under: () => (offer ? { openFind: () => log.push("find") } : {}),
      dismiss: () => log.push("dismiss"),
      sheetOpen: aSheetIsOpen,
    });
    return { log, stop };
  }
  const press = (target: EventTarget, init: KeyboardEventInit) => {
    const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each<[string, KeyboardEventInit, boolean]>([
    ["slash", { key: "/" }, true],
    ["Ctrl+F", { key: "f", ctrlKey: true }, true],
    ["Cmd+F", { key: "f", metaKey: true }, true],
    ["plain f", { key: "f" }, false],
    ["Ctrl+/", { key: "/", ctrlKey: true }, false],
  ])("%s on the page", (_name, init, opens) => {
    const { log, stop } = find();
    expect(press(document.body, init)).toBe(opens);
    expect(log).toEqual(opens ? ["dismiss", "find"] : []);
    stop();
  });

  it("a slash typed in a search field stays a slash; a screen without find leaves the key alone", () => {
    const { log, stop } = find();
    const field = document.body.appendChild(document.createElement("input"));
    field.type = "search";
    expect(press(field, { key: "/" })).toBe(false);
    const area = document.body.appendChild(document.createElement("textarea"));
    expect(press(area, { key: "f", ctrlKey: true })).toBe(false);
    expect(log).toEqual([]);
    stop();
    const none = find(false);
    expect(press(document.body, { key: "/" })).toBe(false);
    none.stop();
  });
});
