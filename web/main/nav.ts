// The navigator: the one way every screen, the tray, the pill and the notices move between
// screens. It shows screens in the frame's main area, keeps the record screen alive while a
// recording runs, maps the page's addresses to its moves, and lands a fresh sign-in.

import type { Properties } from "./analytics";
import { isObject } from "./platform/facts";
import { attachRecord } from "./record/rules";
import { openAskScreen } from "./ask/open-screen";
import { isSettingsPage, screenBuilder, type Screen, type ScreenOptions } from "./screens";
import { HandedOver, recordScreenDecision } from "./shared/record-screen";
import type { Address, AddressKeeper, Frame, LiveRecording, OverKeeper, RecordHooks, StartSlots } from "./slots";

/** How long the recorder's status may take before the page goes on without it. */
export const STATUS_LIMIT_MS = 1500;
/** Settings open above the current screen from this window width on. */
const WIDE_PX = 900;

export interface Navigator {
  toList(options?: ScreenOptions): Promise<void>;
  toRecord(): Promise<void>;
  toDetail(id: string, options?: DetailOptions): Promise<void>;
  toProfile(options?: ProfileOptions): Promise<void>;
  toPeople(): Promise<void>;
  toPerson(id: string): Promise<void>;
  toAssistant(): Promise<void>;
  toAsk(options?: ScreenOptions): Promise<void>;
  toBrief(event: unknown, options?: ScreenOptions): Promise<void>;
  toShared(token: string): Promise<void>;
  toSignIn(error?: unknown, options?: ScreenOptions): Promise<void>;
  toDictate(via?: unknown, options?: ScreenOptions): Promise<void>;
  toTalk(door?: unknown): Promise<void>;
}

/** How a meeting opens: where from, a search to open it with, and "share" to press its share button. */
export interface DetailOptions {
  from?: Address;
  query?: string;
  then?: string;
  /** The meetings list's way of saying then = "share". */
  share?: boolean;
}

export interface ProfileOptions {
  door?: string;
  from?: Address;
  space?: string;
  dict?: string;
  [field: string]: unknown;
}

/** What the navigator reaches outside itself; the page hands in its own, tests theirs. */
export interface NavSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** Shows the screen's name in the breadcrumbs and the reports. */
  screenName(name: string): void;
  recorder(): { status(): Promise<unknown> };
  allDayStatus(): Promise<unknown>;
  /** Wakes the platform's speaker, when it has one. */
  wakeSpeaker(): void;
  signedIn(): boolean;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  windowWidth(): number;
  scrollTop(): number;
  scrollToTop(): void;
}

export interface Router {
  nav: Navigator;
  show(screen: Screen): void;
  /** The user went back or forward to `address`. */
  moveTo(address: Address, direction?: string): Promise<void>;
  land(adopted: number, then?: () => void, straight?: boolean): Promise<void>;
  current(): Screen | null;
  hasRecordScreen(): boolean;
  /** The launch step's hand-over, taken by the next opening of the record screen. */
  handOver(claim: unknown): void;
}

/** Answers the promise's value, or `timedOut` when it takes longer than `ms`. */
export function within<T, U>(promise: Promise<T>, ms: number, around: Pick<NavSurroundings, "setTimeout" | "clearTimeout">, timedOut: U): Promise<T | U> {
  return new Promise<T | U>((resolve, reject) => {
    const timer = around.setTimeout(() => resolve(timedOut), ms);
    promise.then(
      (value) => {
        around.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        around.clearTimeout(timer);
        reject(error);
      },
    );
  });
}


/** The recorder's status as the running recording, or none when nothing records or it is split. */
export function liveRecording(status: unknown, now: number): LiveRecording | null {
  const found = attachRecord(status, now);
  return found ? { ...found, meetingId: found.meetingId ?? null } : null;
}

function sameAddress(a: Address, b: Address | null): boolean {
  if (!b) return false;
  return a.screen === b.screen && (a.id ?? null) === (b.id ?? null) && (a.door ?? null) === (b.door ?? null) && (a.space ?? null) === (b.space ?? null);
}

export function createRouter(parts: {
  frame: Frame;
  keeper: AddressKeeper;
  over: OverKeeper;
  slots: StartSlots;
  around: NavSurroundings;
}): Router {
  const { frame, keeper, over, slots, around } = parts;
  let current: Screen | null = null;
  let recordScreen: Screen | null = null;
  let opening: Promise<void> | null = null;
  let reopened = 0;
  const handedOver = new HandedOver<unknown>();
  // Each request to show a screen takes a number; a screen whose building finished after a
  // newer request is stopped instead of shown.
  let asked = 0;

  function show(screen: Screen): void {
    keeper.leaving(around.scrollTop());
    if (over.isOpen()) {
      if (over.leave) over.leave();
      else over.close();
    }
    const leaving = current;
    if (leaving && leaving !== screen && leaving !== recordScreen) {
      try {
        leaving.stop?.();
      } catch (error) {
        around.reportFailure("screen_stop", error, { screen: leaving.name });
      }
    }
    current = screen;
    slots.meetingInView(screen.meetingId ?? null);
    frame.setScreen(screen.name);
    around.screenName(screen.name);
    around.track("screen_viewed", { screen: screen.name });
    frame.main.replaceChildren(screen.node);
    around.scrollToTop();
  }

  /** Builds the named screen and shows it unless a newer request came meanwhile. */
  async function open(name: string, options: ScreenOptions, address: Address | null): Promise<Screen | null> {
    const mine = ++asked;
    let screen: Screen;
    try {
      screen = await screenBuilder(name)(options);
    } catch (error) {
      // A screen that cannot be built leaves the current one on show.
      around.reportFailure("screen_build", error, { screen: name });
      return null;
    }
    if (mine !== asked) {
      screen.stop?.();
      return null;
    }
    show(screen);
    if (address) keeper.went(address);
    return screen;
  }

  // True whenever the account is offered all-day listening, whether or not a day runs: the
  // record request then opens the all-day screen, which starts a day or attaches to it.
  async function dayOfferedOrRunning(): Promise<boolean> {
    if (slots.splitRecorder()) return true;
    try {
      const status = await around.allDayStatus();
      return isObject(status) && status.running === true && status.stopping !== true;
    } catch (error) {
      around.reportFailure("all_day_status", error);
      return slots.lastAllDay();
    }
  }

  const hooks: RecordHooks = {
    ended: () => {
      recordScreen = null;
    },
    showing: (node) => current !== null && current.node === node,
    reopen: () => {
      if (reopened >= 1) return;
      reopened++;
      void openRecord();
    },
  };

  function openRecord(): Promise<void> {
    const taken = handedOver.take();
    if (recordScreen) {
      if (taken !== null) slots.openLaunchGate();
      asked++;
      show(recordScreen);
      keeper.went({ screen: "record" });
      return Promise.resolve();
    }
    if (opening) {
      if (taken !== null) slots.openLaunchGate();
      return opening;
    }
    const began = around.now();
    const mine = ++asked;
    opening = (async () => {
      let live: LiveRecording | null = null;
      try {
        const status = await within(around.recorder().status(), STATUS_LIMIT_MS, around, null);
        live = liveRecording(status, around.now());
      } catch (error) {
        around.reportFailure("record_status", error, { surface_screen: "record" });
      }
      const allDay = live ? false : await dayOfferedOrRunning();
      const signedIn = around.signedIn();
      // A move the user made meanwhile means another screen is shown: a handed-over recording
      // is then not opened over it.
      const decision = recordScreenDecision({ live: live !== null, handedOver: taken !== null, anotherScreen: mine !== asked, signedIn });
      if (decision.settleLaunchWait) slots.openLaunchGate();
      if (!decision.build) {
        if (!signedIn) {
          around.track("record_refused_signed_out", { waited_ms: around.now() - began, screen: current?.name ?? null });
          if (current?.name !== "signin") await nav.toSignIn();
        }
        return;
      }
      const claim = decision.useHandedOver ? taken : null;
      const request = { allDay: allDay && claim === null, live, claim, hooks };
      const screen = slots.recordScreen ? await slots.recordScreen(request) : await screenBuilder("record")(request);
      recordScreen = screen;
      // A move the user made while the screen was being built wins; the screen stays kept.
      if (mine !== asked) return;
      show(screen);
      keeper.went({ screen: "record" });
    })().finally(() => {
      opening = null;
    });
    return opening;
  }

  const nav: Navigator = {
    async toList(options = {}) {
      slots.nudgeRefreshers();
      if (slots.calendarWelcomeDue() && slots.calendarWelcome) {
        asked++;
        show(slots.calendarWelcome(() => void nav.toList(options)) as Screen);
        return;
      }
      const shown = await open("meetings", options, { screen: "meetings" });
      if (shown) slots.listOpened();
    },
    async toRecord() {
      if (current && current === recordScreen) return;
      if (slots.callAnswered()) return;
      reopened = 0;
      around.wakeSpeaker();
      slots.activity("recording");
      return openRecord();
    },
    async toDetail(id, options = {}) {
      const moved = slots.movedId(id);
      if (moved && slots.recordingMeetingId() === moved) return nav.toRecord();
      const carried: ScreenOptions = { id: moved, from: options.from };
      if (typeof options.query === "string" && options.query !== "") carried.query = options.query;
      const then = options.then ?? (options.share === true ? "share" : undefined);
      if (then !== undefined) carried.then = then;
      await open("meeting", carried, { screen: "meeting", id: moved });
    },
    async toProfile(options = {}) {
      const { door, space } = options;
      const address: Address = { screen: "settings" };
      if (door !== undefined) address.door = door;
      if (space !== undefined) address.space = space;
      const above = current !== null && current.name !== "settings" && current.name !== "profile";
      if (around.windowWidth() >= WIDE_PX && above && over.open) {
        // Another settings page replaces the open one; the history is not stepped back meanwhile.
        if (door && over.isOpen()) {
          if (over.leave) over.leave();
          else over.close();
        }
        const wasOpen = over.isOpen();
        const under = current!.name;
        const from = options.from ?? (under === "assistant" || under === "people" ? { screen: under } : undefined);
        const screen = await screenBuilder("settings")({ ...options, from, panel: true, close: () => over.close() });
        over.open(screen);
        if (!wasOpen) keeper.went(address);
        return;
      }
      await open("settings", options, address);
    },
    async toPeople() {
      await open("people", {}, { screen: "people" });
    },
    async toPerson(id) {
      await open("person", { id }, { screen: "person", id });
    },
    async toAssistant() {
      await open("assistant", {}, { screen: "assistant" });
    },
    async toAsk(options = {}) {
      const named =
        typeof options.conversationId === "string" || typeof options.conversation === "string" || typeof options.question === "string" || options.history === true;
      const onAsk = current?.name === "ask";
      // An entry that names where it asks from opens the side panel when the window has room;
      // an open ask screen gives way to the list, its conversation carried into the panel.
      if (typeof options.via === "string" && frame.askPlace) {
        const held = onAsk && !named ? (openAskScreen()?.conversationId() ?? null) : null;
        if (frame.askPlace(held ? { ...options, conversationId: held } : options)) {
          if (onAsk) await nav.toList();
          return;
        }
      }
      // On a screen of its own the conversation held in the side panel is taken over.
      const taken = frame.takeAsk?.() ?? null;
      const carried: ScreenOptions = { ...options };
      if (taken && !named) {
        carried.conversationId = taken;
        carried.tookOver = true;
      }
      if (carried.from === undefined && current && current.name !== "ask") carried.from = { screen: current.name, ...(current.meetingId ? { id: current.meetingId } : {}) };
      const shown = await open("ask", carried, { screen: "ask" });
      shown?.focus?.();
    },
    async toBrief(event, options = {}) {
      await open("brief", { ...options, event }, null);
    },
    async toShared(token) {
      await open("shared", { token }, null);
    },
    async toSignIn(error, options = {}) {
      await open("signin", { ...options, error }, null);
    },
    async toDictate(via, options = {}) {
      await open("dictate", { ...options, via }, null);
    },
    async toTalk(door) {
      await open("talk", { door }, null);
    },
  };

  async function moveTo(address: Address): Promise<void> {
    if (!around.signedIn()) return;
    if (over.isOpen() && sameAddress(address, over.under())) {
      over.close();
      keeper.restore();
      return;
    }
    switch (address.screen) {
      case "meetings":
        await nav.toList();
        break;
      case "meeting":
        await nav.toDetail(address.id ?? "", { from: address.from as Address | undefined });
        break;
      case "record":
        if (recordScreen) await nav.toRecord();
        else {
          if (current?.name !== "meetings" || over.isOpen()) await nav.toList();
          keeper.replace({ screen: "meetings" });
        }
        break;
      case "people":
        await nav.toPeople();
        break;
      case "person":
        await nav.toPerson(address.id ?? "");
        break;
      case "assistant":
        await nav.toAssistant();
        break;
      case "ask":
        // On a wide window the ask place is the side panel beside the meetings list.
        if (frame.askPlace?.({ via: "link" })) {
          if (current?.name !== "meetings" || over.isOpen()) await nav.toList();
          keeper.replace({ screen: "meetings" });
        } else await nav.toAsk({ reopen: true });
        break;
      case "settings":
        if (isSettingsPage(address.door)) {
          const carried: ProfileOptions = { door: address.door };
          if (address.space !== undefined) carried.space = address.space;
          if (address.dict !== undefined) carried.dict = address.dict;
          await nav.toProfile(carried);
        } else {
          await nav.toProfile({});
          if (address.door !== undefined) keeper.replace({ screen: "settings" });
        }
        break;
      default:
        await nav.toList();
        keeper.replace({ screen: "meetings" });
    }
    keeper.restore();
  }

  async function land(adopted: number, then?: () => void, straight = false): Promise<void> {
    slots.closePhoneOffer();
    const go = async () => {
      await nav.toList({ adopted });
      then?.();
    };
    if (straight || !slots.calendarWelcome || slots.calendarWelcomePassed()) {
      await go();
      return;
    }
    asked++;
    show(slots.calendarWelcome(() => void go()) as Screen);
  }

  return {
    nav,
    show,
    moveTo,
    land,
    current: () => current,
    hasRecordScreen: () => recordScreen !== null,
    handOver: (given) => handedOver.give(given),
  };
}

// ---- the page's global navigator ----

let registered: Navigator | null = null;

export function registerNavigator(given: Navigator | null): void {
  registered = given;
}

/** The page's navigator, or null before the start has built it. */
export function navigator(): Navigator | null {
  return registered;
}
