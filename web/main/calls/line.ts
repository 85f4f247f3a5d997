// The in-app calling line: a signed-in client of the calling kit kept fresh while the account
// wants calls in the app, the decision about each invitation the service sends it, the call in
// progress with its quality figures, and the operations the call screens use.

import type { Properties } from "../analytics";
import { failureText } from "../reports";
import {
  END_STATES,
  LOST_LINE_CODES,
  SOCKET_DROP_CODES,
  headerOf,
  isAlive,
  type CallingKit,
  type KitCall,
  type KitClient,
} from "./kit";
import { takeFigures, type Heard } from "./quality";

export const DESKTOP_SURFACES: readonly string[] = ["web", "macos", "windows"];
export const ARMED_MS = 30_000;
export const READY_LIMIT_MS = 15_000;
export const FRESH_ENOUGH_MS = 600_000;
export const REFRESH_BEFORE_MS = 900_000;
export const DEFAULT_VALIDITY_MS = 3_600_000;
export const POSTPONED_MS = 60_000;
export const SAMPLER_MS = 5_000;
const REFRESH_FLOOR_MS = 1_000;
const BACKOFF_BASE_MS = 2_000;
const BACKOFF_CAP_MS = 300_000;
export const AUDIO_ELEMENT_ID = "vesk-call-audio";
export const IN_CALL_CLASS = "in-app-call";
export const NO_ANSWER = "Telnyx did not answer in 15 s";
export const WENT_AWAY = "calling went away while signing in";
const TOKEN_MASK = "<token>";

/** Reconnect delay after `tries` failed tries: 2 s, 4 s, 8 s … at most 5 minutes. */
export function backoffMs(tries: number): number {
  return Math.min(BACKOFF_CAP_MS, BACKOFF_BASE_MS * 2 ** Math.min(tries, 20));
}

export interface CallRecord {
  sdk: KitCall;
  id: string;
  direction: "in" | "out";
  from: string | null;
  name: string | null;
  answeredAt: number | null;
  heard: Heard;
  sampler: unknown;
}

export interface LineSurroundings {
  surface(): string;
  request(path: string, init: RequestInit): Promise<unknown>;
  loadKit(): Promise<CallingKit>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Whether a meeting recording runs now. */
  recording(): boolean;
  /** The page's document, for the audio element and the body's class. */
  document(): Document | null;
  /** Whether the microphone may be used for a call (asks the user when it must). */
  micAllowed(): Promise<boolean>;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);

function errorOf(payload: unknown): Error {
  if (payload instanceof Error) return payload;
  if (isObject(payload)) {
    const inner = payload.error;
    if (inner instanceof Error) return inner;
    if (typeof inner === "string") return new Error(inner);
    if (isObject(inner) && typeof inner.message === "string") return new Error(inner.message);
    if (typeof payload.message === "string") return new Error(payload.message);
  }
  return new Error(failureText(payload));
}

function codeOf(payload: unknown): number | null {
  if (!isObject(payload)) return null;
  for (const value of [payload.code, isObject(payload.error) ? payload.error.code : undefined]) {
    const n = typeof value === "string" ? Number(value) : value;
    if (typeof n === "number" && Number.isFinite(n)) return n;
  }
  return null;
}

function expiryOf(value: unknown, now: number): number {
  const at = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  return Number.isFinite(at) ? at : now + DEFAULT_VALIDITY_MS;
}

function quietly(run: () => unknown): void {
  try {
    const result = run();
    if (result && typeof (result as Promise<unknown>).catch === "function") (result as Promise<unknown>).catch(() => {});
  } catch {
    // The kit refused; nothing of the line depends on it.
  }
}

export class CallingLine {
  private wanted = false;
  private client: KitClient | null = null;
  private generation = 0;
  private expiry = 0;
  private signing: { generation: number; run: Promise<KitClient> } | null = null;
  private armedId: string | null = null;
  private armedUntil = 0;
  private held: KitCall | null = null;
  private call: CallRecord | null = null;
  private lost = { at: 0, why: null as string | null, tries: 0, droppedAt: 0 };
  private refreshTimer: unknown = null;
  private reconnectTimer: unknown = null;
  private reconnecting = false;
  private phoneRead: "no" | "yes" = "no";
  private readonly callWatchers = new Set<(record: CallRecord | null, state: string) => void>();
  private readonly ringWatchers = new Set<(record: CallRecord) => void>();
  /** Login tokens this line was handed: none of them may leave in a report. */
  private readonly tokens: string[] = [];

  constructor(private readonly around: LineSurroundings) {}

  // ---- reading ----

  isDesktop(): boolean {
    return DESKTOP_SURFACES.includes(this.around.surface());
  }

  isWanted(): boolean {
    return this.wanted;
  }

  currentClient(): KitClient | null {
    return this.client;
  }

  callRecord(): CallRecord | null {
    return this.call;
  }

  /** Whether an invitation is held for a call being placed. */
  holdsInvitation(): boolean {
    return this.held !== null;
  }

  private callInProgress(): boolean {
    return this.call !== null;
  }

  // ---- reports ----

  private report(kind: string, error: unknown, properties: Properties = {}): void {
    let given = error;
    const text = failureText(error);
    const masked = this.tokens.reduce((out, token) => out.split(token).join(TOKEN_MASK), text);
    if (masked !== text) {
      const replaced = new Error(masked);
      if (error instanceof Error) replaced.name = error.name;
      given = replaced;
    }
    try {
      this.around.reportFailure(kind, given, properties);
    } catch {
      // Reports never stop the line.
    }
  }

  private track(properties: Properties): void {
    try {
      this.around.track("call_app", properties);
    } catch {
      // Usage events never stop the line.
    }
  }

  // ---- wanted ----

  /** The account state changed: `calls` is whether the account has calls at all. */
  async accountChanged(calls: boolean): Promise<void> {
    if (!this.isDesktop()) return;
    if (!calls) {
      this.phoneRead = "no";
      this.applyPhone({ callsVia: null });
      return;
    }
    if (this.phoneRead === "yes") return;
    this.phoneRead = "yes";
    let settings: unknown;
    try {
      settings = await this.around.request("/v1/me/phone", { method: "GET" });
    } catch (error) {
      this.phoneRead = "no";
      this.report("call_app_line", error);
      return;
    }
    this.applyPhone(settings);
  }

  /** Applies phone settings (as read here, or as the call sheet reads or changes them). */
  applyPhone(settings: unknown): void {
    this.wanted = isObject(settings) && settings.callsVia === "app";
    if (this.wanted) this.signInLine().catch(() => {});
    else this.teardown();
  }

  // ---- signing in ----

  /** The signed-in client, signing in when the line has none fresh enough; shared per generation. */
  signInLine(): Promise<KitClient> {
    const now = this.around.now();
    if (this.client && (this.expiry - now > FRESH_ENOUGH_MS || this.callInProgress())) return Promise.resolve(this.client);
    if (this.signing && this.signing.generation === this.generation) return this.signing.run;
    const generation = this.generation;
    const run = this.signIn(generation).catch((error: unknown) => {
      this.report("call_app_login", error);
      throw error;
    });
    const entry = { generation, run };
    this.signing = entry;
    const done = () => {
      if (this.signing === entry) this.signing = null;
    };
    run.then(done, done);
    return run;
  }

  private async signIn(generation: number): Promise<KitClient> {
    const began = this.around.now();
    const answer = await this.around.request("/v1/me/phone/login", { method: "POST", body: "{}" });
    const kit = await this.around.loadKit();
    if (this.callInProgress() && this.client) {
      this.scheduleRefresh(POSTPONED_MS);
      return this.client;
    }
    const a = isObject(answer) ? answer : {};
    if (typeof a.token !== "string" || a.token === "") throw new Error("the phone login answer carried no token");
    const token = a.token;
    this.tokens.push(token);
    if (this.tokens.length > 4) this.tokens.shift();

    const client = new kit.TelnyxRTC({ login_token: token });
    client.remoteElement = this.audioElement();
    let waiting: { ready: () => void; failed: (error: Error) => void } | null = null;
    client.on("telnyx.notification", (payload) => {
      if (this.client === client) this.onNotification(payload);
    });
    client.on("telnyx.ready", () => {
      if (waiting) waiting.ready();
      else if (this.client === client && this.lost.at === 0) this.lost.droppedAt = 0;
    });
    client.on("telnyx.error", (payload) => {
      if (waiting) waiting.failed(errorOf(payload));
      else if (this.client === client) this.onKitError(client, payload);
    });
    client.on("telnyx.rtc.peerConnectionFailureError", () => {
      if (this.client === client && this.call && !isAlive(this.call.sdk)) this.endCall("lost");
    });
    try {
      await new Promise<void>((resolve, reject) => {
        const timer = this.around.setTimeout(() => {
          waiting = null;
          reject(new Error(NO_ANSWER));
        }, READY_LIMIT_MS);
        waiting = {
          ready: () => {
            waiting = null;
            this.around.clearTimeout(timer);
            resolve();
          },
          failed: (error) => {
            waiting = null;
            this.around.clearTimeout(timer);
            reject(error);
          },
        };
        try {
          const connected = client.connect();
          if (connected && typeof (connected as Promise<unknown>).then === "function") {
            (connected as Promise<unknown>).then(undefined, (error: unknown) => waiting?.failed(errorOf(error)));
          }
        } catch (error) {
          waiting.failed(errorOf(error));
        }
      });
    } catch (error) {
      quietly(() => client.disconnect());
      throw error;
    }

    if (generation !== this.generation || this.callInProgress()) {
      quietly(() => client.disconnect());
      if (this.callInProgress() && this.client) return this.client;
      throw new Error(WENT_AWAY);
    }
    const previous = this.client;
    this.client = client;
    if (previous) quietly(() => previous.disconnect());
    this.expiry = expiryOf(a.expiresAt, this.around.now());
    this.recovered();
    this.scheduleRefresh(this.expiry - REFRESH_BEFORE_MS - this.around.now());
    this.track({ action: "signed_in", waited_ms: Math.round(this.around.now() - began) });
    return client;
  }

  private onKitError(client: KitClient, payload: unknown): void {
    this.report("call_app_socket", errorOf(payload));
    const code = codeOf(payload);
    if (code === null) return;
    if (SOCKET_DROP_CODES.includes(code) && this.lost.droppedAt === 0) this.lost.droppedAt = this.around.now();
    const recoverable = isObject(payload) && payload.recoverable === true;
    const name = LOST_LINE_CODES[code];
    if (name && !recoverable) this.lineLost(client, name);
  }

  // ---- keeping it fresh ----

  private scheduleRefresh(ms: number): void {
    if (this.refreshTimer !== null) this.around.clearTimeout(this.refreshTimer);
    this.refreshTimer = this.around.setTimeout(() => {
      this.refreshTimer = null;
      this.refresh();
    }, Math.max(REFRESH_FLOOR_MS, ms));
  }

  private refresh(): void {
    if (!this.wanted || !this.isDesktop()) return;
    if (this.callInProgress()) {
      this.scheduleRefresh(POSTPONED_MS);
      return;
    }
    this.expiry = 0;
    this.signInLine().catch(() => this.scheduleRefresh(POSTPONED_MS));
  }

  private lineLost(client: KitClient, why: string): void {
    if (client !== this.client) return;
    this.expiry = 0;
    if (this.lost.at === 0) {
      const now = this.around.now();
      this.lost.at = now;
      this.lost.why = why;
      this.lost.tries = 0;
      this.track({ action: "line_lost", why, dropped_ms: this.lost.droppedAt ? now - this.lost.droppedAt : null });
    }
    if (this.reconnectTimer === null && !this.reconnecting) this.scheduleReconnect(client, backoffMs(this.lost.tries));
  }

  private scheduleReconnect(client: KitClient, ms: number): void {
    if (this.reconnectTimer !== null) this.around.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = this.around.setTimeout(() => {
      this.reconnectTimer = null;
      this.reconnect(client);
    }, ms);
  }

  private reconnect(client: KitClient): void {
    if (client !== this.client || !this.wanted || !this.isDesktop()) return;
    if (this.callInProgress()) {
      this.scheduleReconnect(client, POSTPONED_MS);
      return;
    }
    this.reconnecting = true;
    this.signInLine().then(
      () => {
        this.reconnecting = false;
        if (this.client === client) this.scheduleReconnect(client, POSTPONED_MS);
      },
      () => {
        this.reconnecting = false;
        this.lost.tries++;
        if (this.client === client) this.scheduleReconnect(client, backoffMs(this.lost.tries));
      },
    );
  }

  private recovered(): void {
    if (this.reconnectTimer !== null) this.around.clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const now = this.around.now();
    if (this.lost.at !== 0) {
      this.track({
        action: "line_recovered",
        why: this.lost.why,
        tries: this.lost.tries,
        down_ms: now - this.lost.at,
        dropped_ms: this.lost.droppedAt ? now - this.lost.droppedAt : null,
      });
    }
    this.lost = { at: 0, why: null, tries: 0, droppedAt: 0 };
  }

  /** Ends the line: a new generation, no timers, no held invitation, no call, no client. */
  teardown(): void {
    this.generation++;
    for (const timer of [this.refreshTimer, this.reconnectTimer]) if (timer !== null) this.around.clearTimeout(timer);
    this.refreshTimer = null;
    this.reconnectTimer = null;
    this.lost = { at: 0, why: null, tries: 0, droppedAt: 0 };
    const held = this.held;
    this.held = null;
    if (held) quietly(() => held.hangup());
    if (this.call) {
      const sdk = this.call.sdk;
      quietly(() => sdk.hangup());
      this.endCall("signed_out");
    }
    const client = this.client;
    this.client = null;
    this.expiry = 0;
    if (client) quietly(() => client.disconnect());
  }

  // ---- the page's pieces ----

  private audioElement(): HTMLAudioElement | null {
    const doc = this.around.document();
    if (!doc) return null;
    const found = doc.getElementById(AUDIO_ELEMENT_ID);
    if (found) return found as HTMLAudioElement;
    const audio = doc.createElement("audio");
    audio.id = AUDIO_ELEMENT_ID;
    audio.autoplay = true;
    audio.hidden = true;
    doc.body.append(audio);
    return audio;
  }

  private bodyClass(on: boolean): void {
    this.around.document()?.body.classList.toggle(IN_CALL_CLASS, on);
  }

  // ---- kit notifications ----

  private onNotification(payload: unknown): void {
    if (!isObject(payload) || payload.type !== "callUpdate" || !isObject(payload.call)) return;
    const call = payload.call as unknown as KitCall;
    const state = String(call.state);
    // The call in progress and the held invitation are decided already; a repeated "ringing" of
    // either is only an update.
    const known = this.call?.sdk.id === call.id || this.held?.id === call.id;
    if (state === "ringing" && call.direction === "inbound" && !known) {
      this.invitation(call);
      return;
    }
    if (this.held && this.held.id === call.id) {
      if (END_STATES.includes(state)) this.held = null;
      else this.held = call;
      return;
    }
    const record = this.call;
    if (!record || record.sdk.id !== call.id) return;
    record.sdk = call;
    if (state === "active" && record.answeredAt === null) {
      void this.answered(record);
      return;
    }
    if (END_STATES.includes(state)) {
      this.endCall(state);
      return;
    }
    this.tellCall(record, state);
  }

  private async answered(record: CallRecord): Promise<void> {
    record.answeredAt = this.around.now();
    this.bodyClass(true);
    record.heard = await takeFigures(record.sdk.peer?.instance);
    if (this.call !== record) return;
    this.track({ action: "answered", direction: record.direction, call_id: record.id, format: record.heard.format ?? null });
    this.sample(record);
    this.tellCall(record, "active");
  }

  private sample(record: CallRecord): void {
    record.sampler = this.around.setTimeout(() => {
      void (async () => {
        if (this.call !== record) return;
        if (!isAlive(record.sdk)) {
          this.endCall("lost");
          return;
        }
        const heard = await takeFigures(record.sdk.peer?.instance);
        if (this.call !== record) return;
        if (Object.keys(heard).length > 0) record.heard = heard;
        this.sample(record);
      })();
    }, SAMPLER_MS);
  }

  private endCall(how: string): void {
    const record = this.call;
    if (!record) return;
    this.call = null;
    if (record.sampler !== null) this.around.clearTimeout(record.sampler);
    record.sampler = null;
    this.bodyClass(false);
    const talk = record.answeredAt === null ? 0 : Math.floor((this.around.now() - record.answeredAt) / 1000);
    const cause = record.sdk.cause;
    this.track({
      action: "ended",
      direction: record.direction,
      call_id: record.id,
      how,
      talk_sec: talk,
      cause: cause === undefined || cause === null ? null : cause,
      ...record.heard,
    });
    this.tellCall(null, how);
  }

  private tellCall(record: CallRecord | null, state: string): void {
    for (const watcher of [...this.callWatchers]) {
      try {
        watcher(record, state);
      } catch (error) {
        this.report("call_app", error);
      }
    }
  }

  // ---- invitations ----

  private endDeadCall(): void {
    if (this.call && !isAlive(this.call.sdk)) this.endCall("lost");
  }

  private invitation(call: KitCall): void {
    const id = headerOf(call, "X-Vesk-Call");
    this.endDeadCall();
    const recording = this.safeRecording();
    if (id === null || this.call !== null || recording) {
      this.refuse(call, id === null ? "not_vesk" : this.call !== null ? "busy" : "recording", id);
      return;
    }
    if (headerOf(call, "X-Vesk-Kind") === "incoming") {
      this.ring(call, id);
      return;
    }
    if (this.around.now() >= this.armedUntil) {
      this.refuse(call, "not_armed", id);
      return;
    }
    if (this.armedId === null) {
      if (this.held && this.held !== call) quietly(() => this.held!.hangup());
      this.held = call;
      return;
    }
    if (this.armedId === id) this.answer(call, id);
    else this.refuse(call, "not_armed", id);
  }

  private safeRecording(): boolean {
    try {
      return this.around.recording();
    } catch {
      return false;
    }
  }

  private refuse(call: KitCall, why: string, id: string | null): void {
    this.track({ action: "refused_invite", why, call_id: id });
    quietly(() => call.hangup());
  }

  private newRecord(call: KitCall, id: string, direction: "in" | "out"): CallRecord {
    return {
      sdk: call,
      id,
      direction,
      from: direction === "in" ? headerOf(call, "X-Vesk-From") : null,
      name: direction === "in" ? headerOf(call, "X-Vesk-Name") : null,
      answeredAt: null,
      heard: {},
      sampler: null,
    };
  }

  private ring(call: KitCall, id: string): void {
    const record = this.newRecord(call, id, "in");
    this.call = record;
    this.track({ action: "rang", direction: "in", call_id: id });
    for (const watcher of [...this.ringWatchers]) {
      try {
        watcher(record);
      } catch (error) {
        this.report("call_app", error);
      }
    }
  }

  private answer(call: KitCall, id: string): void {
    this.call = this.newRecord(call, id, "out");
    this.armedUntil = 0;
    try {
      const answered = call.answer();
      if (answered && typeof (answered as Promise<unknown>).then === "function") {
        (answered as Promise<unknown>).then(undefined, (error: unknown) => this.report("call_app_answer", error, { call_id: id }));
      }
    } catch (error) {
      this.report("call_app_answer", error, { call_id: id });
    }
  }

  // ---- the provider ----

  readonly provider = {
    ready: async (_callee?: { to?: unknown; name?: unknown }): Promise<boolean> => {
      if (!(await this.around.micAllowed())) return false;
      try {
        await this.signInLine();
      } catch {
        return false;
      }
      this.armedId = null;
      this.armedUntil = this.around.now() + ARMED_MS;
      return true;
    },
    placed: (id: string): void => {
      this.armedId = id;
      if (this.around.now() >= this.armedUntil && !this.callInProgress()) this.armedUntil = this.around.now() + ARMED_MS;
      const held = this.held;
      if (!held) return;
      this.held = null;
      if (!this.callInProgress() && headerOf(held, "X-Vesk-Call") === id) this.answer(held, id);
      else this.refuse(held, "not_ours", headerOf(held, "X-Vesk-Call"));
    },
    hangUp: (): void => {
      this.armedUntil = 0;
      const held = this.held;
      this.held = null;
      if (held) quietly(() => held.hangup());
      const record = this.call;
      if (record) quietly(() => record.sdk.hangup());
    },
    mute: (on: boolean): void => {
      const record = this.call;
      if (!record) return;
      quietly(() => (on ? record.sdk.muteAudio() : record.sdk.unmuteAudio()));
      this.track({ action: on ? "muted" : "unmuted", call_id: record.id });
    },
    dtmf: (digit: string): void => {
      const record = this.call;
      if (record) quietly(() => record.sdk.dtmf(digit));
    },
  };

  // ---- the call screens' questions ----

  watchInAppCall(watcher: (record: CallRecord | null, state: string) => void): () => void {
    this.callWatchers.add(watcher);
    return () => this.callWatchers.delete(watcher);
  }

  watchIncomingRing(watcher: (record: CallRecord) => void): () => void {
    this.ringWatchers.add(watcher);
    return () => this.ringWatchers.delete(watcher);
  }

  async answerIncoming(): Promise<boolean> {
    const record = this.call;
    if (!record || record.direction !== "in" || record.answeredAt !== null) return false;
    if (!(await this.around.micAllowed())) {
      await this.declineIncoming(false);
      return false;
    }
    if (this.call !== record) return false;
    try {
      await record.sdk.answer();
      return true;
    } catch (error) {
      this.report("call_app_answer", error, { call_id: record.id });
      return false;
    }
  }

  async declineIncoming(everywhere: boolean): Promise<void> {
    const record = this.call;
    if (!record) return;
    this.track({ action: "declined", call_id: record.id, everywhere });
    if (everywhere) {
      try {
        await this.around.request(`/v1/calls/${encodeURIComponent(record.id)}/decline`, { method: "POST", body: "{}" });
      } catch (error) {
        this.report("call_app_decline", error, { call_id: record.id });
      }
    }
    quietly(() => record.sdk.hangup());
  }

  inAppCallActive(): boolean {
    this.endDeadCall();
    return this.call !== null && this.call.answeredAt !== null;
  }
}
