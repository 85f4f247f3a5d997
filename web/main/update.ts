// The page's side of updating the direct build. The shell's updater checks, downloads and
// verifies; this module decides when to look, downloads in the background, never installs while
// a meeting is being recorded, offers to install now, lets the back end install at a quiet
// moment and reports an update that stays uninstalled for days.
//
// Everything runs on the page's event loop; `busy` and `installing` keep checks, downloads and
// installs one at a time. Every update handle the flow lets go of is closed, so the shell can
// free the downloaded package.

import { interpolate, t } from "../core/index";
import type { Properties } from "./analytics";
import { failureText } from "./reports";
import { isStore } from "../distribution/index";
import { createUpdateBar, type UpdateBar } from "./update-bar";

export const FIRST_CHECK_MS = 8000;
export const TICK_MS = 60_000;
/** A gap this long between two minute ticks means the computer slept. */
export const ASLEEP_MS = 180_000;
export const CHECK_EVERY_MS = 7_200_000;
export const DEFERRED_POLL_MS = 15_000;
export const STUCK_MS = 86_400_000;
export const BEHIND_KEY = "vesk.update.behind";

const HOUR_MS = 3_600_000;

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export type Where = "launch" | "periodic" | "wake" | "menu";
export type Door = "quit" | "idle" | "press";

interface How {
  where: Where;
  era: number;
  aloud: boolean;
  waited: boolean;
}

/** What the flow reaches outside itself; the page hands in its own, tests theirs. */
export interface UpdateSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Listens to an event the back end may have raised before the page listened. */
  listen(event: string, handler: (payload: unknown) => void): Promise<unknown>;
  /** A stream the download reports its progress through. */
  channel(): unknown;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  storage(): Store | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** Sends the queued usage events now. */
  flush(): Promise<void>;
  /** The recorder's status. */
  recorderStatus(): Promise<unknown>;
  online(): boolean;
  bar: UpdateBar;
  surface: string;
  build: string;
}

/** The shell updater's answer to a check, holding its resource until closed. */
export class UpdateHandle {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string | null;
  private bytesRid: number | null = null;
  private closed = false;

  constructor(
    raw: { rid: number; version: string; currentVersion?: unknown },
    private readonly invoke: UpdateSurroundings["invoke"],
  ) {
    this.rid = raw.rid;
    this.version = raw.version;
    this.currentVersion = typeof raw.currentVersion === "string" ? raw.currentVersion : null;
  }

  async download(onEvent: unknown): Promise<void> {
    const bytes = await this.invoke("plugin:updater|download", { rid: this.rid, onEvent });
    if (typeof bytes === "number") this.bytesRid = bytes;
  }

  async install(restartAfterInstall: boolean): Promise<void> {
    await this.invoke("plugin:updater|install", { updateRid: this.rid, bytesRid: this.bytesRid, restartAfterInstall });
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    const drop = (rid: number) => void this.invoke("plugin:resources|close", { rid }).catch(() => {});
    if (this.bytesRid !== null) drop(this.bytesRid);
    drop(this.rid);
  }

  isClosed(): boolean {
    return this.closed;
  }
}

/** The https address in parentheses that a failed check names, if any. */
export function probeAddress(text: string): string | null {
  const m = /\((https:\/\/[^\s)]+)/.exec(text);
  return m ? m[1]! : null;
}

/** Whether a failed install says the installer could not do its work, so the user installs by hand. */
export function wantsMoveFirst(text: string): boolean {
  // The shell's words for a Windows installer that would not start or ended with an error
  // code; a cancelled installer was the user's own choice and is only offered again.
  return text.includes("the installer would not start") || text.includes("the installer ended with error code");
}

interface Behind {
  running: string;
  since: number;
  told: number;
}

export class UpdateFlow {
  private busy = false;
  private installing = false;
  private armed: { update: UpdateHandle; how: How; at: number } | null = null;
  private deferred: { update: UpdateHandle; downloaded: boolean; how: How } | null = null;
  private pollTimer: unknown = null;
  private offered: UpdateHandle | null = null;
  private era = 0;
  private idleRefused: UpdateHandle | null = null;
  private idleAsking = false;
  private idleReported = false;
  private statusReported = false;
  private movedFirst = false;
  private installListening = false;
  private lastCheck = 0;
  private lastTick = 0;
  private woke = false;
  private tickTimer: unknown = null;

  constructor(private readonly around: UpdateSurroundings) {}

  // ---- start and the minute tick ----

  async start(): Promise<void> {
    const a = this.around;
    await a.listen("vesk://check-updates", () => void this.manualCheck()).catch((error: unknown) => {
      a.reportFailure("update_listen", error, { event: "vesk://check-updates" });
    });
    await this.listenForInstall();
    a.setTimeout(() => {
      this.lastTick = a.now();
      void this.automaticCheck("launch");
      this.armTick();
    }, FIRST_CHECK_MS);
  }

  private async listenForInstall(): Promise<boolean> {
    if (this.installListening) return true;
    try {
      await this.around.listen("vesk://install-update", (door) => void this.installRequested(door));
      this.installListening = true;
    } catch (error) {
      this.around.reportFailure("update_listen", error, { event: "vesk://install-update" });
    }
    return this.installListening;
  }

  private armTick(): void {
    this.tickTimer = this.around.setTimeout(() => {
      this.tick();
      this.armTick();
    }, TICK_MS);
  }

  /** One minute tick (public for the page's tests). */
  tick(): void {
    const now = this.around.now();
    if (this.lastTick && now - this.lastTick > ASLEEP_MS) this.woke = true;
    this.lastTick = now;
    this.idleInstall();
    if (now < this.lastCheck) this.lastCheck = now;
    if (now - this.lastCheck >= CHECK_EVERY_MS) {
      const where: Where = this.woke ? "wake" : "periodic";
      this.woke = false;
      void this.automaticCheck(where);
    }
  }

  // ---- checks ----

  private async check(): Promise<UpdateHandle | null> {
    const raw = await this.around.invoke("plugin:updater|check");
    if (typeof raw !== "object" || raw === null) return null;
    const r = raw as Record<string, unknown>;
    if (typeof r.rid !== "number") return null;
    if (typeof r.version !== "string" || !r.version) {
      void this.around.invoke("plugin:resources|close", { rid: r.rid }).catch(() => {});
      return null;
    }
    return new UpdateHandle({ rid: r.rid, version: r.version, currentVersion: r.currentVersion }, this.around.invoke);
  }

  async automaticCheck(where: Where): Promise<void> {
    const a = this.around;
    this.lastCheck = a.now();
    if (this.busy || this.deferred || this.installing) return;
    const era = this.era;
    let found: UpdateHandle | null;
    try {
      found = await this.check();
    } catch (error) {
      await this.reportCheck("update", error, { where });
      return;
    }
    a.track("desktop_update_checked", {
      available: found !== null,
      version: found?.version ?? null,
      where,
      surface: a.surface,
      build: a.build,
    });
    const running = found ? (found.currentVersion ?? (await this.appVersion())) : null;
    const hours = this.stuckHours(running);
    if (hours !== null) {
      a.reportFailure("update_stuck", new Error(`an update has waited ${hours} h to install`), {
        version: found?.version ?? null,
        hours,
        where,
      });
    }
    if (!found) return;
    if (this.busy || this.deferred || this.armed?.update.version === found.version) {
      found.close();
      return;
    }
    await this.take(found, false, { where, era, aloud: false, waited: false });
  }

  private async appVersion(): Promise<string | null> {
    try {
      const v = await this.around.invoke("plugin:app|version");
      return typeof v === "string" ? v : null;
    } catch {
      return null;
    }
  }

  /** Reports a failed check with what a plain request to the address it names found. */
  private async reportCheck(kind: string, error: unknown, properties: Properties): Promise<void> {
    const props: Properties = { ...properties, online: this.around.online() };
    const url = probeAddress(failureText(error));
    if (url) {
      try {
        const answer = await this.around.invoke("update_probe", { url });
        props.why = typeof answer === "string" ? answer : failureText(answer);
      } catch (probeError) {
        props.why = `not probed: ${failureText(probeError)}`;
      }
    }
    this.around.reportFailure(kind, error, props);
  }

  // ---- taking, deferring, arming ----

  /** Whether a recording runs; a status that fails counts as one. */
  private async recordingRuns(): Promise<boolean> {
    try {
      const status = await this.around.recorderStatus();
      return !(typeof status === "object" && status !== null && (status as { recording?: unknown }).recording === false);
    } catch (error) {
      if (!this.statusReported) {
        this.statusReported = true;
        this.around.reportFailure("update_status", error);
      }
      return true;
    }
  }

  private async take(update: UpdateHandle, downloaded: boolean, how: How): Promise<void> {
    const a = this.around;
    if (this.busy || this.era !== how.era) {
      update.close();
      return;
    }
    this.busy = true;
    const started = a.now();
    let kept = false;
    try {
      if (await this.recordingRuns()) {
        this.defer(update, downloaded, how);
        kept = true;
        return;
      }
      const blocked = await a.invoke("update_blocked");
      if (blocked !== null && blocked !== undefined) {
        a.track("desktop_update_blocked", { why: failureText(blocked), where: how.where, version: update.version });
        this.moveFirst(update.version, how.aloud);
        return;
      }
      if (!downloaded) {
        if (how.aloud) a.bar.tell(interpolate(t("updateDownloading"), { version: update.version }));
        await update.download(a.channel());
        downloaded = true;
        if (await this.recordingRuns()) {
          this.defer(update, true, how);
          kept = true;
          return;
        }
      }
      if (!this.installing && (await this.listenForInstall())) {
        this.arm(update, how, started);
        kept = true;
      }
    } catch (error) {
      a.reportFailure("update_install", error, { where: how.where, version: update.version });
      if (wantsMoveFirst(failureText(error))) this.moveFirst(update.version, how.aloud);
      else if (how.aloud) a.bar.tell(t("updateFailed"));
    } finally {
      this.busy = false;
      if (!kept) update.close();
    }
  }

  private moveFirst(version: string, aloud: boolean): void {
    if (this.movedFirst && !aloud) return;
    this.movedFirst = true;
    this.around.bar.offer(interpolate(t("updateMoveFirst"), { version }), t("menuQuit"), () => {
      this.around.invoke("request_quit").catch((error: unknown) => this.around.reportFailure("update_quit", error));
    });
  }

  private defer(update: UpdateHandle, downloaded: boolean, how: How): void {
    const a = this.around;
    if (this.armed) {
      const was = this.armed.update;
      this.disarm();
      if (was !== update) was.close();
    }
    if (this.deferred && this.deferred.update !== update) this.deferred.update.close();
    this.deferred = { update, downloaded, how };
    a.track("desktop_update_deferred", {
      version: update.version,
      from: update.currentVersion,
      at: downloaded ? "install" : "download",
      where: how.where,
    });
    if (how.aloud) a.bar.tell(t("updateAskAfterRecording"));
    this.pollDeferred();
  }

  private pollDeferred(): void {
    if (this.pollTimer !== null) this.around.clearTimeout(this.pollTimer);
    this.pollTimer = this.around.setTimeout(() => {
      this.pollTimer = null;
      void (async () => {
        if (!this.deferred) return;
        if (this.busy || (await this.recordingRuns())) {
          if (this.deferred) this.pollDeferred();
          return;
        }
        const held = this.deferred;
        if (!held) return;
        this.deferred = null;
        await this.take(held.update, held.downloaded, { ...held.how, era: this.era, waited: true });
      })();
    }, DEFERRED_POLL_MS);
  }

  private arm(update: UpdateHandle, how: How, started: number): void {
    const a = this.around;
    if (this.armed && this.armed.update !== update) this.armed.update.close();
    this.era++;
    this.armed = { update, how: { ...how, era: this.era }, at: a.now() };
    this.noteArmed(update.currentVersion);
    a.track("desktop_update_armed", {
      version: update.version,
      from: update.currentVersion,
      tookSec: Math.round((a.now() - started) / 1000),
      where: how.where,
      waited: how.waited,
    });
    this.tellArmed(true);
    if (this.offered && this.offered !== update) this.offered.close();
    this.offered = null;
    this.offerInstall();
  }

  private tellArmed(armed: boolean): void {
    this.around.invoke("set_update_armed", { armed }).catch((error: unknown) => this.around.reportFailure("update_armed", error));
  }

  private disarm(): void {
    this.armed = null;
    this.tellArmed(false);
  }

  private offerInstall(text?: string): void {
    const version = this.armed?.update.version ?? "";
    this.around.bar.offer(text ?? interpolate(t("updateInstallAsk"), { version }), t("updateInstallGo"), () => void this.pressInstall());
  }

  // ---- the user's presses ----

  async pressInstall(): Promise<void> {
    const a = this.around;
    if (this.busy || this.installing) {
      a.bar.again(t("updateChecking"));
      return;
    }
    if (!this.armed) {
      await this.barCheck();
      return;
    }
    const pressed = this.armed;
    this.busy = true;
    let agreed = false;
    try {
      if (!(await this.recordingRuns())) agreed = (await a.invoke("request_update_install")) === true;
    } catch (error) {
      a.reportFailure("update_install", error, { where: "press", version: pressed.update.version });
    } finally {
      this.busy = false;
    }
    // The back end agreed: its "press" request follows.
    if (agreed || this.armed !== pressed) return;
    this.disarm();
    this.defer(pressed.update, true, { ...pressed.how, aloud: true });
  }

  /** The tray's "Check for Updates…". */
  async manualCheck(): Promise<void> {
    await this.around.invoke("show_window").catch((error: unknown) => this.around.reportFailure("update_show", error));
    await this.barCheck();
  }

  private async barCheck(): Promise<void> {
    const a = this.around;
    if (this.busy) {
      a.bar.again(t("updateChecking"));
      return;
    }
    if (this.armed) {
      this.offerInstall();
      return;
    }
    if (this.deferred) {
      this.deferred.how.aloud = true;
      this.dropOffered();
      a.bar.tell(t("updateAskAfterRecording"));
      return;
    }
    this.dropOffered();
    a.bar.tell(t("updateChecking"));
    this.busy = true;
    const era = this.era;
    try {
      const found = await this.check();
      a.track("desktop_update_checked", { available: found !== null, version: found?.version ?? null, where: "menu" });
      if (!found) {
        a.bar.tell(interpolate(t("updateCurrent"), { version: (await this.appVersion()) ?? "" }));
        return;
      }
      this.offered = found;
      a.bar.offer(interpolate(t("updateFound"), { version: found.version }), t("updateGo"), () => void this.takeOffered(found, era));
    } catch (error) {
      a.bar.tell(t("updateOffline"));
      await this.reportCheck("update_check", error, { where: "menu" });
    } finally {
      this.busy = false;
    }
  }

  private dropOffered(): void {
    if (this.offered && this.offered !== this.deferred?.update && this.offered !== this.armed?.update) this.offered.close();
    this.offered = null;
  }

  private async takeOffered(update: UpdateHandle, era: number): Promise<void> {
    if (this.busy || this.armed || this.deferred || this.offered !== update) {
      await this.barCheck();
      return;
    }
    this.offered = null;
    await this.take(update, false, { where: "menu", era, aloud: true, waited: false });
  }

  // ---- installs the back end asks for ----

  private idleInstall(): void {
    const armed = this.armed;
    if (!armed || this.busy || this.installing || this.idleAsking || this.idleRefused === armed.update) return;
    this.idleAsking = true;
    this.around
      .invoke("request_idle_install", { version: armed.update.version })
      .catch((error: unknown) => {
        if (this.idleReported) return;
        this.idleReported = true;
        this.around.reportFailure("update_idle", error);
      })
      .finally(() => {
        this.idleAsking = false;
      });
  }

  async installRequested(door: unknown): Promise<void> {
    const a = this.around;
    const how: Door = door === "quit" || door === "idle" ? door : "press";
    const taken = this.armed;
    if (!taken) {
      if (how === "quit") await a.invoke("request_quit").catch((error: unknown) => a.reportFailure("update_quit", error));
      else await a.invoke("update_install_running", { running: false }).catch((error: unknown) => a.reportFailure("update_running", error));
      return;
    }
    this.disarm();
    this.installing = true;
    const comesBack = how !== "quit";
    try {
      await a.invoke("update_install_running", { running: true }).catch((error: unknown) => a.reportFailure("update_running", error));
      await a.flush().catch(() => {});
      a.track("desktop_update_installing", {
        version: taken.update.version,
        from: taken.update.currentVersion,
        door: how,
        armedSec: Math.round((a.now() - taken.at) / 1000),
        comesBack,
      });
      await a.flush().catch(() => {});
      await taken.update.install(comesBack);
    } catch (error) {
      a.reportFailure("update_install", error, { where: how, version: taken.update.version });
      await a.invoke("update_install_running", { running: false }).catch((e: unknown) => a.reportFailure("update_running", e));
      if (how === "quit") {
        taken.update.close();
        a.bar.tell(t("updateFailed"));
        await a.invoke("request_quit").catch((e: unknown) => a.reportFailure("update_quit", e));
      } else {
        if (this.armed && this.armed.update !== taken.update) this.armed.update.close();
        this.armed = taken;
        this.tellArmed(true);
        if (how === "idle") this.idleRefused = taken.update;
        else if (wantsMoveFirst(failureText(error))) this.moveFirst(taken.update.version, true);
        else this.offerInstall(t("updateFailed"));
      }
    } finally {
      this.installing = false;
    }
  }

  // ---- updates that stay uninstalled ----

  private readBehind(): Behind | null {
    try {
      const text = this.around.storage()?.getItem(BEHIND_KEY);
      if (!text) return null;
      const v = JSON.parse(text) as Partial<Behind>;
      if (typeof v.running !== "string" || typeof v.since !== "number" || typeof v.told !== "number") return null;
      return { running: v.running, since: v.since, told: v.told };
    } catch {
      return null;
    }
  }

  private writeBehind(value: Behind | null): void {
    try {
      const store = this.around.storage();
      if (value) store?.setItem(BEHIND_KEY, JSON.stringify(value));
      else store?.removeItem(BEHIND_KEY);
    } catch {
      // Without storage no stuck update is reported; the flow itself goes on.
    }
  }

  private noteArmed(running: string | null): void {
    if (running === null) return;
    const record = this.readBehind();
    if (!record || record.running !== running) this.writeBehind({ running, since: this.around.now(), told: 0 });
  }

  /** The whole hours an update has waited, when it is time to say so again; else null. */
  private stuckHours(running: string | null): number | null {
    const record = this.readBehind();
    if (!record) return null;
    if (running === null || running !== record.running) {
      this.writeBehind(null);
      return null;
    }
    const now = this.around.now();
    if (now < record.since || now < record.told) {
      this.writeBehind({ ...record, since: Math.min(record.since, now), told: now });
      return null;
    }
    if (now - record.since < STUCK_MS || now - record.told < STUCK_MS) return null;
    this.writeBehind({ ...record, told: now });
    return Math.floor((now - record.since) / HOUR_MS);
  }

  /** Stops the minute tick and the deferred poll (for tests). */
  stop(): void {
    if (this.tickTimer !== null) this.around.clearTimeout(this.tickTimer);
    if (this.pollTimer !== null) this.around.clearTimeout(this.pollTimer);
  }
}

// ---- the page's own flow ----

/** Starts the flow with the page's surroundings; the store build updates through its store. */
export async function startUpdates(page: Omit<UpdateSurroundings, "bar"> & { bar?: UpdateBar }): Promise<UpdateFlow | null> {
  if (isStore) return null;
  const flow = new UpdateFlow({ ...page, bar: page.bar ?? createUpdateBar() });
  await flow.start();
  return flow;
}
