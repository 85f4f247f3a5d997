// Keeps the back end's dictation armed exactly while dictation is available to the signed-in
// account, pushes the trigger, tick and quote preferences to it, names the owner of new
// dictations, and keeps the preferences in step with the account server: the desktop reports
// its dictation settings and microphones, and takes over a change made for it elsewhere.

import type { Properties } from "../analytics";
import {
  readDictationLanguage,
  readDictationMic,
  readQuote,
  readTick,
  readTriggers,
  writeDictationLanguage,
  writeDictationMic,
  writeQuote,
  writeTick,
  writeTriggers,
} from "../../trigger-key/index";

export const DEVICE_PATH = "/v1/me/dictation/device";
/** How long a report or a pick-up is waited for, and how long a pick-up may delay arming. */
export const DEVICE_LIMIT_MS = 3000;
export const TAKE_REFUSED = "localStorage would not hold a typed dictation change";
const WATCHED_PREFIXES = ["vesk.dictation.", "vesk.desktop.dictate."];

export interface ArmingSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<void>;
  request(path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  userId(): string | null;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Tells the dictation road the availability (it raises its epoch on a change). */
  reportAvailability(available: boolean): void;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The answer of a permission question: true, false, or unknown (null). */
const permissionOf = (answer: unknown): boolean | null => (typeof answer === "boolean" ? answer : null);

class OutOfTime extends Error {
  override readonly name = "OutOfTime";
}

export class DictationArming {
  private armed: boolean | null = null;
  private permitted: boolean | null = null;
  private wanted = false;
  private busy = false;
  private quoteAccepted = false;
  private surface = "";
  private pickups: Promise<void> = Promise.resolve();
  private readonly permittedListeners = new Set<(permitted: boolean | null) => void>();

  constructor(private readonly around: ArmingSurroundings) {}

  setSurface(surface: string): void {
    this.surface = surface;
  }

  isArmed(): boolean {
    return this.armed === true;
  }

  isBusy(): boolean {
    return this.busy;
  }

  readPermitted(): boolean | null {
    return this.permitted;
  }

  onPermitted(listener: (permitted: boolean | null) => void): () => void {
    this.permittedListeners.add(listener);
    return () => this.permittedListeners.delete(listener);
  }

  private tellPermitted(): void {
    for (const listener of [...this.permittedListeners]) {
      try {
        listener(this.permitted);
      } catch (error) {
        this.report("dictation_arm", error);
      }
    }
  }

  private report(kind: string, error: unknown, properties: Properties = {}): void {
    try {
      this.around.reportFailure(kind, error, properties);
    } catch {
      // Reports never stop the arming.
    }
  }

  private track(event: string, properties: Properties): void {
    try {
      this.around.track(event, properties);
    } catch {
      // Usage events never stop the arming.
    }
  }

  /** Waits for `work` at most `ms`; rejects with OutOfTime after that (and aborts `abort`). */
  private within<T>(work: Promise<T>, ms: number, abort?: AbortController): Promise<T> {
    let handle: unknown;
    const late = new Promise<never>((_, reject) => {
      handle = this.around.setTimeout(() => {
        abort?.abort();
        reject(new OutOfTime(`no answer in ${ms} ms`));
      }, ms);
    });
    work.catch(() => {});
    return Promise.race([work, late]).finally(() => this.around.clearTimeout(handle));
  }

  // ---- following the availability ----

  /** The dictation availability, once at registration and after every change. */
  follow(available: boolean): void {
    this.around.reportAvailability(available);
    this.wanted = available;
    void this.loop();
    const user = available ? this.around.userId() : null;
    this.around.invoke("dictation_set_owner", { user }).catch((error: unknown) => this.report("dictation_set_owner", error));
  }

  /** Arms or disarms until the back end matches the wanted state; one change at a time. */
  async loop(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    try {
      while (this.armed !== this.wanted) {
        if (!(await this.armTo(this.wanted))) break;
      }
    } finally {
      this.busy = false;
    }
  }

  private async armTo(on: boolean): Promise<boolean> {
    try {
      if (on) {
        // A failing account server only delays arming; the pick-up goes on by itself.
        await this.within(this.pickUp(), DEVICE_LIMIT_MS).catch(() => {});
        await this.announce();
      }
      const before = this.permitted;
      this.permitted = permissionOf(await this.around.invoke("dictate_arm", { on }));
      this.armed = on;
      if (on) {
        const triggers = readTriggers();
        await this.around.invoke("dictate_triggers", { fnOn: triggers.fn, mice: triggers.mice });
        await this.around.invoke("dictate_tick", { on: readTick() });
      }
      await this.applyQuote();
      if (on && this.permitted !== before) this.track("dictation_armed", { fn_heard: this.permitted === true });
      this.tellPermitted();
      return true;
    } catch (error) {
      this.report("dictation_arm", error, { on });
      return false;
    }
  }

  private async announce(): Promise<void> {
    await Promise.all([
      this.around.emit("vesk://pill-language", { code: readDictationLanguage() }),
      this.around.emit("vesk://pill-mic", { name: readDictationMic() }),
    ]);
  }

  // ---- the preferences, pushed to the back end ----

  async applyTriggers(): Promise<void> {
    if (this.armed !== true) return;
    const triggers = readTriggers();
    try {
      await this.around.invoke("dictate_triggers", { fnOn: triggers.fn, mice: triggers.mice });
    } catch (error) {
      this.report("dictation_mouse", error);
    }
  }

  async applyTick(): Promise<void> {
    if (this.armed !== true) return;
    try {
      await this.around.invoke("dictate_tick", { on: readTick() });
    } catch (error) {
      this.report("dictation_tick", error);
    }
  }

  async applyQuote(): Promise<void> {
    const on = this.armed === true && readQuote();
    try {
      this.quoteAccepted = (await this.around.invoke("dictation_quote", { on })) === true;
    } catch (error) {
      this.quoteAccepted = false;
      this.report("dictation_quote", error, { on });
    }
  }

  // ---- focus ----

  /** The main window got the focus. */
  focused(): void {
    if (this.permitted === false) {
      void this.recheck();
      return;
    }
    if (this.armed === true && !this.busy && !this.quoteAccepted && readQuote()) void this.applyQuote();
    if (this.armed === true && !this.busy) void this.pickUp();
  }

  /** Asks the back end again whether the triggers may be live; re-arms when they newly may. */
  async recheck(): Promise<void> {
    if (this.armed !== true || this.busy) return;
    if (!this.quoteAccepted) await this.applyQuote();
    let now = this.permitted;
    try {
      now = permissionOf(await this.around.invoke("dictate_permitted"));
    } catch {
      // The old answer stands.
    }
    if (now === true && this.permitted === false && this.armed === true && !this.busy) {
      this.busy = true;
      try {
        if ((await this.armTo(false)) && this.wanted) await this.armTo(true);
      } finally {
        this.busy = false;
      }
      await this.loop();
    } else if (now !== this.permitted) {
      this.permitted = now;
      this.tellPermitted();
    }
  }

  // ---- changes made by other pages ----

  /** A storage change of another page; dictation preferences are reported. */
  storageChanged(key: string | null): void {
    if (key !== null && WATCHED_PREFIXES.some((prefix) => key.startsWith(prefix))) void this.reportNow();
  }

  // ---- the account server ----

  /** Sends the dictation report, with the time of the server change just applied (or null). */
  async reportNow(took: unknown = null): Promise<void> {
    const user = this.around.userId();
    if (user === null) return;
    let mics: string[] = [];
    try {
      const answer = await this.around.invoke("dictate_mics");
      if (isObject(answer) && Array.isArray(answer.devices)) mics = answer.devices.filter((d): d is string => typeof d === "string");
    } catch {
      // No list: the report names none.
    }
    if (this.around.userId() !== user) return;
    const triggers = readTriggers();
    const body = {
      surface: this.surface,
      key: triggers.fn,
      mice: triggers.mice,
      mic: readDictationMic(),
      lang: readDictationLanguage(),
      tick: readTick(),
      mics,
      took,
    };
    try {
      await this.within(this.around.request(DEVICE_PATH, { method: "PUT", body: JSON.stringify(body) }), DEVICE_LIMIT_MS);
    } catch (error) {
      // The page stops waiting after the limit; the answer is not used either way.
      if (!(error instanceof OutOfTime)) this.report("dictation_device_report", error);
    }
  }

  /** Takes over a change the user made for this computer elsewhere; one pick-up after the other. */
  pickUp(): Promise<void> {
    const next = this.pickups.then(() => this.pickUpOnce());
    this.pickups = next.catch(() => {});
    return next;
  }

  private async pickUpOnce(): Promise<void> {
    const user = this.around.userId();
    if (user === null) return;
    try {
      let answer: unknown = null;
      const abort = new AbortController();
      try {
        answer = await this.within(this.around.request(DEVICE_PATH, { method: "GET", signal: abort.signal }), DEVICE_LIMIT_MS, abort);
      } catch (error) {
        // No answer in time counts as nothing wanted.
        if (!(error instanceof OutOfTime)) throw error;
      }
      if (this.around.userId() !== user) return;
      const wanted = isObject(answer) && isObject(answer.wanted) && answer.wantedAt !== undefined && answer.wantedAt !== null ? answer.wanted : null;
      if (wanted === null) {
        await this.reportNow();
        return;
      }
      const landed = this.take(wanted);
      if (!landed) this.report("dictation_device_take", new Error(TAKE_REFUSED));
      await this.applyTriggers();
      await this.applyTick();
      await this.applyQuote();
      await this.announce();
      this.track("dictation_device_change_applied", { landed });
      await this.reportNow(landed ? (answer as Json).wantedAt : null);
    } catch (error) {
      this.report("dictation_device_pickup", error);
    }
  }

  /** Stores a wanted change; false when any value did not read back. */
  private take(wanted: Json): boolean {
    let landed = writeTriggers({ fn: wanted.key !== false, mice: Array.isArray(wanted.mice) ? wanted.mice : [] });
    landed = writeTick(wanted.tick === true) && landed;
    if (typeof wanted.quote === "boolean") landed = writeQuote(wanted.quote) && landed;
    if (typeof wanted.lang === "string" && wanted.lang !== "") {
      writeDictationLanguage(wanted.lang as never);
      landed = readDictationLanguage() === wanted.lang && landed;
    }
    const mic = typeof wanted.mic === "string" && wanted.mic !== "" ? wanted.mic : null;
    writeDictationMic(mic);
    return readDictationMic() === mic && landed;
  }
}
