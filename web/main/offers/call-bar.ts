// The call watcher of the main window: every 4 s it reads the computer's sound sources, keeps
// the offer ledger per call, attaches the calendar meeting that agrees with the call and shows
// a bar at the top of the window that offers to record it. Windows may not interrupt the user,
// so the bar is the only offer made. It also holds the user's switches for these offers.

import { interpolate, t } from "../../core/index";
import { MAY_INTERRUPT, agrees, createLedger, inCall, pick, settledByVerdict, verdict, type OfferLedger, type Surface, type Verdict } from "../../offers/index";
import { track as pageTrack, type Properties } from "../analytics";
import { switchRow } from "../kit/index";
import { recordOffered } from "../account/index";
import { reportFailure as pageReport } from "../reports";
import { pageTimers, type Timers } from "../shared/timers";
import { pageStorage } from "../storage";
import { inviteOf, onlineEventNow, rememberChosenEvent, timesOf, type CalendarEvent } from "./events";
import { offerTaken } from "./scheduler";

export const OFFERS_SWITCH_KEY = "vesk.desktop.offers";
export const OFFERS_MUTED_KEY = "vesk.desktop.offers.muted";
export const POLL_MS = 4000;

export interface Source {
  id: string;
  name: string;
  meetingApp: boolean;
  active: boolean;
  inCall: boolean;
  micOpen: boolean;
}

export interface MutedApp {
  id: string;
  name: string;
}

interface Note {
  meeting: CalendarEvent | null;
  kind: string | null;
}

export interface CallBarSurroundings {
  listSources(): Promise<unknown>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  accountId(): string | null;
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  timers: Timers;
  surface: Surface;
  /** The calendar's event under way with an online meeting, or none. */
  onlineEventNow(at: number): CalendarEvent | null;
  /** Takes the calendar meeting's offer for recording (goes to the recording screen). */
  takeMeeting(event: CalendarEvent): Promise<void>;
  toRecord(): Promise<void>;
  /** Names the source being accepted for the recording's start, or clears it. */
  offerSource(id: string | null): void;
  /** When the page loaded, in the timers' milliseconds. */
  loadedAt: number;
  /** Where the bar goes. */
  host(): HTMLElement;
}

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

export function readSources(answer: unknown): Source[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isObject).filter((s) => typeof s.id === "string").map((s) => ({
    id: s.id as string,
    name: typeof s.name === "string" ? s.name : String(s.id),
    meetingApp: s.meetingApp === true,
    active: s.active === true,
    inCall: s.inCall === true,
    micOpen: s.micOpen === true,
  }));
}

// ---- the switches ----

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;

function readKey(storage: Store, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeKey(storage: Store, key: string, value: string): boolean {
  try {
    if (!storage) return false;
    storage.setItem(key, value);
    return storage.getItem(key) === value;
  } catch {
    return false;
  }
}

export const offersOn = (storage: Store = pageStorage()): boolean => readKey(storage, OFFERS_SWITCH_KEY) !== "off";

/** Stores the switch; answers whether it reads back as written. */
export function setOffersOn(on: boolean, storage: Store = pageStorage()): boolean {
  return writeKey(storage, OFFERS_SWITCH_KEY, on ? "on" : "off");
}

export function mutedApps(storage: Store = pageStorage()): MutedApp[] {
  try {
    const list: unknown = JSON.parse(readKey(storage, OFFERS_MUTED_KEY) ?? "[]");
    if (!Array.isArray(list)) return [];
    return list
      .filter(isObject)
      .filter((m) => typeof m.id === "string" && typeof m.name === "string")
      .map((m) => ({ id: m.id as string, name: m.name as string }));
  } catch {
    return [];
  }
}

const isMuted = (list: readonly MutedApp[], app: Pick<MutedApp, "id" | "name">) => list.some((m) => m.id === app.id || m.name === app.name);

const mutedWatchers = new Set<() => void>();

export function watchMuted(watcher: () => void): () => void {
  mutedWatchers.add(watcher);
  return () => void mutedWatchers.delete(watcher);
}

/** Mutes or unmutes a program; answers whether its muted state reads back as intended. */
export function setMuted(app: MutedApp, muted: boolean, storage: Store = pageStorage()): boolean {
  const others = mutedApps(storage).filter((m) => !(m.id === app.id || m.name === app.name));
  const next = muted ? [...others, { id: app.id, name: app.name }] : others;
  writeKey(storage, OFFERS_MUTED_KEY, JSON.stringify(next));
  const held = isMuted(mutedApps(storage), app) === muted;
  for (const watcher of [...mutedWatchers]) {
    try {
      watcher();
    } catch {
      // A section that failed to redraw leaves the others to theirs.
    }
  }
  return held;
}

// ---- the bar ----

interface Bar {
  node: HTMLElement;
  show(text: string, onGo: () => void, onNo: () => void): void;
  hide(): void;
  shown(): boolean;
}

function createBar(host: () => HTMLElement): Bar {
  const node = document.createElement("div");
  node.className = "coming-up";
  node.hidden = true;
  const dot = document.createElement("span");
  dot.className = "cu-dot";
  const text = document.createElement("span");
  text.className = "cu-text";
  text.setAttribute("role", "status");
  const go = document.createElement("button");
  go.type = "button";
  go.className = "cu-go";
  const no = document.createElement("button");
  no.type = "button";
  no.className = "cu-no";
  no.textContent = "✕";
  no.setAttribute("aria-label", t("dismiss"));
  no.title = t("dismiss");
  node.append(dot, text, go, no);
  let acts: { go: () => void; no: () => void } | null = null;
  go.addEventListener("click", () => acts?.go());
  no.addEventListener("click", () => acts?.no());
  const publish = () => {
    const height = node.hidden || !node.isConnected ? 0 : node.getBoundingClientRect().height;
    document.documentElement.style.setProperty("--coming-up-h", `${Math.round(height)}px`);
  };
  return {
    node,
    show(say, onGo, onNo) {
      text.textContent = say;
      go.textContent = t("recordMeeting");
      acts = { go: onGo, no: onNo };
      node.hidden = false;
      if (!node.isConnected) host().prepend(node);
      publish();
    },
    hide() {
      node.hidden = true;
      acts = null;
      publish();
    },
    shown: () => !node.hidden,
  };
}

// ---- the watcher ----

export interface CallWatcher {
  /** One poll now (the loop calls it every 4 s). */
  poll(): Promise<void>;
  /** Starts the loop; answers its stop. */
  start(): () => void;
  /** The signed-in state changed: the ledger is forgotten and the bar hidden. */
  signedInChanged(): void;
  ledger: OfferLedger<Note>;
  bar: HTMLElement;
}

export function createCallWatcher(around: CallBarSurroundings): CallWatcher {
  const ledger = createLedger<Note>((id) => {
    around.invoke("withdraw_call_notice", { id }).catch(() => undefined);
    around.invoke("hide_call_card", { id }).catch(() => undefined);
  });
  const bar = createBar(around.host);
  let ledgerAccount: string | null = around.accountId();
  let generation = 0;
  let signedOutSent = false;
  let failureReported = false;
  let showing: { callId: string; meetingId: string | null } | null = null;

  const hide = () => {
    showing = null;
    bar.hide();
  };
  const forget = () => {
    ledger.forget();
    hide();
  };

  async function accept(source: Source, note: Note, account: string | null): Promise<void> {
    if (around.accountId() === null) return;
    let state: unknown = null;
    try {
      state = await around.invoke("offer_state");
    } catch {
      state = null;
    }
    if (isObject(state) && state.recording === true) {
      around.track("call_notice_late", { app: source.name, where: "bar" });
      ledger.settle(source.id);
      hide();
      await around.toRecord();
      return;
    }
    if (around.accountId() !== account || ledger.answered(source.id)) return;
    around.track("call_offer_accepted", { where: "bar", app: source.name, agreed: note.meeting !== null });
    ledger.settle(source.id);
    around.offerSource(source.id);
    hide();
    try {
      if (note.meeting) {
        markShown(note.meeting);
        await around.takeMeeting(note.meeting);
      } else {
        await around.toRecord();
      }
    } finally {
      around.offerSource(null);
    }
  }

  function dismiss(source: Source): void {
    around.track("call_offer_dismissed", { app: source.name, where: "bar" });
    ledger.settle(source.id);
    hide();
  }

  function markShown(event: CalendarEvent): void {
    const times = timesOf(event);
    if (times) recordOffered(event.id, times.start, times.end, around.timers.now());
  }

  async function poll(): Promise<void> {
    const mine = ++generation;
    try {
      const sources = readSources(await around.listSources());
      const account = around.accountId();
      if (account !== ledgerAccount) {
        forget();
        ledgerAccount = account;
      }
      const active = offersOn(around.storage()) && account !== null;
      const calling = sources.filter((s) => s.inCall);
      ledger.poll(active ? calling.map((s) => s.id) : []);
      if (!active) {
        if (account === null && calling.length > 0 && !signedOutSent) {
          signedOutSent = true;
          around.track("call_offer_signed_out", {
            app: calling[0]!.name,
            calls: calling.length,
            since_launch: Math.round((around.timers.now() - around.loadedAt) / 100) / 10,
          });
        }
        hide();
        return;
      }
      const muted = mutedApps(around.storage());
      const candidates = inCall(sources, (id) => ledger.answered(id)).filter((s) => !isMuted(muted, s));
      if (candidates.length === 0) {
        hide();
        return;
      }

      const fresh = candidates.filter((c) => ledger.note(c.id) === undefined);
      if (fresh.length > 0) {
        const placeholder: Note = { meeting: null, kind: null };
        for (const c of fresh) ledger.jot(c.id, placeholder);
        const meeting = around.onlineEventNow(around.timers.now());
        for (const c of fresh) {
          const kind = meeting?.online?.kind ?? null;
          const attached = meeting !== null && agrees(kind ?? "other", c.name) ? meeting : null;
          ledger.keep(c.id, placeholder, { meeting: attached, kind });
        }
      }

      const [notice, state] = await Promise.all([
        around.invoke("notice_status").catch(() => null),
        around.invoke("offer_state"),
      ]);
      if (mine !== generation || around.accountId() !== account) return;
      const recording = isObject(state) && state.recording === true;
      const front = isObject(state) && state.front === true;
      const mayInterrupt = MAY_INTERRUPT[around.surface] && isObject(notice) && notice.canBreakFocus === true;

      const rest: { source: Source; verdict: Verdict }[] = [];
      for (const source of candidates) {
        const v = verdict(source, { recording, front, told: ledger.told(source.id), mayInterrupt });
        if (settledByVerdict(v)) {
          ledger.settle(source.id);
          around.track("call_offer_settled", { app: source.name, settled_by: v, mic_open: source.micOpen, calls: candidates.length });
        } else {
          rest.push({ source, verdict: v });
        }
      }
      const chosen = pick(rest.map((r) => r.source));
      if (!chosen) {
        hide();
        return;
      }
      const v = rest.find((r) => r.source === chosen)!.verdict;
      const note = ledger.note(chosen.id) ?? { meeting: null, kind: null };
      if (!ledger.counted(chosen.id)) {
        ledger.count(chosen.id);
        around.track("call_offer_shown", {
          app: chosen.name,
          first_verdict: v,
          mic_open: chosen.micOpen,
          agreed: note.meeting !== null,
          meeting_kind: note.kind,
          calls: candidates.length,
        });
      }
      const meetingId = note.meeting?.id ?? null;
      if (!(bar.shown() && showing?.callId === chosen.id && showing.meetingId === meetingId)) {
        const title = note.meeting?.title.trim() ?? "";
        const say = note.meeting ? (title === "" ? t("offerUntitled") : title) : `${chosen.name} ${t("inCall")}`;
        showing = { callId: chosen.id, meetingId };
        bar.show(say, () => void accept(chosen, note, account), () => dismiss(chosen));
        if (note.meeting) markShown(note.meeting);
      }
      // The bar is the only offer this platform makes: it may never interrupt the user.
    } catch (error) {
      if (!failureReported) {
        failureReported = true;
        around.reportFailure("coming_up", error, { surface_screen: "coming-up" });
      }
    }
  }

  function start(): () => void {
    let stopped = false;
    let timer: unknown = null;
    const loop = async () => {
      await poll();
      if (!stopped) timer = around.timers.setTimeout(() => void loop(), POLL_MS);
    };
    void loop();
    return () => {
      stopped = true;
      if (timer !== null) around.timers.clearTimeout(timer);
    };
  }

  return {
    poll,
    start,
    signedInChanged: () => {
      forget();
      ledgerAccount = around.accountId();
    },
    ledger,
    bar: bar.node,
  };
}

/** The watcher's surroundings on the page: the platform's sources and commands, the session. */
export function pageCallBarSurroundings(given: Pick<CallBarSurroundings, "listSources" | "invoke" | "accountId" | "toRecord" | "offerSource" | "surface">): CallBarSurroundings {
  return {
    ...given,
    storage: pageStorage,
    track: (event, properties) => pageTrack(event, properties),
    reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
    timers: pageTimers,
    onlineEventNow,
    takeMeeting: async (event) => {
      rememberChosenEvent(inviteOf(event));
      await offerTaken(event.id, "call");
    },
    loadedAt: pageTimers.now() - (typeof performance !== "undefined" ? performance.now() : 0),
    host: () => document.body,
  };
}

// ---- the computer's settings rows ----

type Say = (text: string, bad?: boolean) => void;

export interface OfferRowsSurroundings {
  storage(): Store;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

const pageRowsSurroundings: OfferRowsSurroundings = {
  storage: pageStorage,
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
};

/**
 * The computer section's offer rows: the switch, then one row per muted program (always shown
 * off; switching it on takes the program off the muted list). Redraws when the list changes.
 */
export function offerRows(say: Say, around: OfferRowsSurroundings = pageRowsSurroundings): { node: HTMLElement; stop(): void } {
  const node = document.createElement("div");
  node.className = "offer-rows";
  const draw = () => {
    const main = switchRow({
      setting: "offers",
      label: t("settingsOffer"),
      hint: t("settingsOfferHint"),
      say,
      on: () => offersOn(around.storage()),
      set: (on) => {
        if (!setOffersOn(on, around.storage())) {
          around.reportFailure("settings_offers", new Error("localStorage would not hold the offers preference"));
          say(t("settingsFailed"), true);
          return;
        }
        around.track("setting_changed", { setting: "offers", on });
      },
    });
    main.dataset.setting = "offers";
    const rows: HTMLElement[] = [main];
    for (const app of mutedApps(around.storage())) {
      const row = switchRow({
        setting: "offers-app",
        label: interpolate(t("settingsOfferApp"), { name: app.name }),
        say,
        on: () => false,
        set: () => {
          if (!setMuted(app, false, around.storage())) {
            around.reportFailure("settings_offers", new Error("localStorage would not hold the mute list"));
            say(t("settingsFailed"), true);
            return;
          }
          around.track("setting_changed", { setting: "offers-app", on: true });
        },
      });
      row.dataset.setting = `offers-${app.name}`;
      rows.push(row);
    }
    node.replaceChildren(...rows);
  };
  draw();
  const stop = watchMuted(draw);
  return { node, stop };
}
