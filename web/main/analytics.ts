// Usage analytics: the main page's queue and sender of usage events.
//
// Events take the PostHog event format and go in batches to the account server's "/v1/usage",
// which relays them; the page never talks to an analytics service itself. The queue survives
// reloads in local storage, events fall into browsing sessions of 30 idle minutes, and a beacon
// empties the queue when the page is hidden or closed. Every tracked event also lands in a short
// breadcrumb trail that feedback reports carry. Nothing here throws into its callers.

import { lang as pageLang, theme as pageTheme } from "../core/index";
import { describeDevice, refineDevice, type Device } from "./device";
import { redact } from "./secrets";

export interface AnalyticsConfig {
  /** The analytics project key, built into the pages. */
  key: string;
  /** The account server's base address. */
  api: string;
  /** The platform name ("windows" on this desktop). */
  surface: string;
  /** The front-end build identifier. */
  build: string;
}

export type Properties = Record<string, unknown>;

export interface QueuedEvent {
  event: string;
  properties: Properties;
  timestamp: string;
}

type Beacon = (url: string, body: Blob) => boolean;
type Timer = ReturnType<typeof setTimeout>;

/** What the analytics reach of the page; tests hand in their own. */
export interface AnalyticsSurroundings {
  storage(): Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  fetch(): typeof fetch | null;
  beacon(): Beacon | null;
  now(): number;
  /** Milliseconds since the page loaded. */
  uptime(): number;
  console(): Pick<Console, "info" | "warn" | "error">;
  lang(): string;
  theme(): string;
  userAgent(): string;
  injectedDevice(): unknown;
  /** The browser's high-entropy client hints, or null when it has none to give. */
  clientHints(): Promise<unknown> | null;
  /** Calls `flush` whenever the page is hidden or left. */
  onHidden(flush: () => void): void;
  randomUUID(): string | null;
}

const ANON_KEY = "vesk.ph.anon";
const QUEUE_KEY = "vesk.ph.queue";
const SESSION_KEY = "vesk.ph.session";

const QUEUE_CAP = 100;
const FLUSH_AT = 10;
const FLUSH_AFTER_MS = 5_000;
const SESSION_IDLE_MS = 1_800_000;
const KEEPALIVE_UNDER = 60_000;
const TEXT_CAP = 200;
const LONG_CAP = 4_000;
const ANSWER_CAP = 300;
const CRUMB_CAP = 30;
const CRUMB_VALUE_CAP = 80;
const FRAME_CAP = 30;
const FUNCTION_CAP = 200;
const FILENAME_CAP = 300;

export const SURFACES = ["ios", "android", "web", "watch", "macos", "windows"] as const;

// What the PostHog exception format names page script frames.
const FRAME_PLATFORM = "web:javascript";
const FRAME_LANG = "javascript";

export const OFF_NO_KEY = "[vesk] analytics off: VESK_POSTHOG_KEY was not set at build time";
export const OFF_NO_API = "[vesk] analytics off: no API address to send usage events through";

function cut(text: string, cap: number): string {
  return text.length > cap ? text.slice(0, cap) : text;
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || String(error);
  return String(error);
}

/** A random id: the platform's UUID when there is one, else time and chance in base 36. */
export function randomId(uuid: string | null, now: number, random: number): string {
  if (uuid) return uuid;
  return `${now.toString(36)}-${random.toString(36).slice(2, 12).padEnd(10, "0")}`;
}

/** One breadcrumb value as text. */
export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "object" && value !== null) {
    try {
      return JSON.stringify(value) ?? String(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function isBlank(value: unknown): boolean {
  return value === null || value === undefined || value === "";
}

export interface Frame {
  platform: string;
  lang?: string;
  function: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  in_app: true;
  resolved: false;
}

// An optional function name ending in "@" or "(", a location, ":", line, ":", column and an
// optional ")": the frame forms of Chromium ("fn (url:1:2)", "url:3:4") and of Firefox and
// Safari ("fn@url:5:6").
const FRAME = /^(?:(.*?)\s*[@(])?(.+?):(\d+):(\d+)\)?$/;

function fileOf(location: string): string {
  try {
    return new URL(location).pathname;
  } catch {
    return location.slice(0, FILENAME_CAP);
  }
}

/** The frames of a stack text: its lines after the first, at most 30. */
export function stackFrames(stack: string): Frame[] {
  const frames: Frame[] = [];
  for (const raw of stack.split("\n").slice(1, 1 + FRAME_CAP)) {
    const line = raw.trim().replace(/^at /, "");
    if (!line) continue;
    const m = FRAME.exec(line);
    if (m) {
      frames.push({
        platform: FRAME_PLATFORM,
        lang: FRAME_LANG,
        function: cut(m[1]?.trim() || "?", FUNCTION_CAP),
        filename: fileOf(m[2] ?? ""),
        lineno: Number(m[3]),
        colno: Number(m[4]),
        in_app: true,
        resolved: false,
      });
    } else {
      frames.push({ platform: FRAME_PLATFORM, function: cut(line, FUNCTION_CAP), in_app: true, resolved: false });
    }
  }
  return frames;
}

function pageSurroundings(): AnalyticsSurroundings {
  const w = typeof window === "undefined" ? undefined : window;
  return {
    storage: () => {
      try {
        return w?.localStorage ?? null;
      } catch {
        return null;
      }
    },
    fetch: () => (typeof fetch === "function" ? fetch : null),
    beacon: () => {
      const nav = typeof navigator === "undefined" ? undefined : navigator;
      return typeof nav?.sendBeacon === "function" ? (url, body) => nav.sendBeacon(url, body) : null;
    },
    now: () => Date.now(),
    uptime: () => (typeof performance === "undefined" ? 0 : performance.now()),
    console: () => console,
    lang: () => pageLang,
    theme: () => pageTheme.preference(),
    userAgent: () => (typeof navigator === "undefined" ? "" : navigator.userAgent),
    injectedDevice: () => (w as unknown as Record<string, unknown> | undefined)?.__VESK_DEVICE__,
    clientHints: () => {
      const data = (typeof navigator === "undefined" ? undefined : navigator) as
        | { userAgentData?: { getHighEntropyValues?: (hints: string[]) => Promise<unknown> } }
        | undefined;
      const ask = data?.userAgentData?.getHighEntropyValues;
      return typeof ask === "function" ? ask.call(data!.userAgentData, ["platformVersion", "model"]) : null;
    },
    onHidden: (flush) => {
      if (!w) return;
      w.addEventListener("pagehide", flush);
      w.document?.addEventListener("visibilitychange", () => {
        if (w.document.visibilityState === "hidden") flush();
      });
    },
    randomUUID: () => {
      const c = typeof crypto === "undefined" ? undefined : crypto;
      return typeof c?.randomUUID === "function" ? c.randomUUID() : null;
    },
  };
}

export type Undeliverable = (status: number, answer: string, events: number) => void;

export class UsageAnalytics {
  private config: AnalyticsConfig | null = null;
  private on = false;
  private distinctId = "";
  private identified = false;
  private queue: QueuedEvent[] = [];
  private timer: Timer | null = null;
  private device: Device = {};
  private refused = false;
  private undeliverable: Undeliverable | null = null;
  private readonly crumbs: string[] = [];
  private screen = "";

  constructor(private readonly around: AnalyticsSurroundings = pageSurroundings()) {}

  /** Starts once with the page's configuration; without a key or an address it stays off. */
  start(config: AnalyticsConfig): void {
    if (this.config) return;
    this.config = { ...config, api: config.api.replace(/\/+$/, "") };
    if (!config.key) {
      this.safely(() => this.around.console().info(OFF_NO_KEY));
      return;
    }
    if (!this.config.api) {
      this.safely(() => this.around.console().error(OFF_NO_API));
      return;
    }
    this.on = true;
    this.distinctId = this.storedAnon() ?? this.drawAnon();
    this.describeDevice();
    this.queue = this.storedQueue();
    if (this.queue.length) this.schedule();
    this.safely(() => this.around.onHidden(() => void this.flush(true)));
  }

  /** The configuration the page started with, also while analytics is off. */
  configuration(): AnalyticsConfig | null {
    return this.config;
  }

  isOn(): boolean {
    return this.on;
  }

  track(event: string, properties: Properties = {}): void {
    this.crumb(event, properties);
    if (!this.on) return;
    try {
      this.enqueue(event, this.clean(event, properties));
    } catch (error) {
      this.safely(() => this.around.console().error("[vesk] analytics track failed", redact(errorText(error))));
    }
  }

  /** A failure event of the error reports: the reason and the report id ride along. */
  trackFailure(event: string, properties: Properties, reason: string, reportId: string, crumb = event): void {
    this.crumb(crumb, { ...properties, reason });
    if (!this.on) return;
    try {
      this.enqueue(event, { ...this.clean(event, properties), reason: cut(reason, LONG_CAP), report_id: reportId });
    } catch (error) {
      this.safely(() => this.around.console().error("[vesk] analytics track failed", redact(errorText(error))));
    }
  }

  /** Queues a "$exception" event; an unhandled one goes out at once by beacon. */
  trackException(
    type: string,
    value: string,
    fingerprint: string,
    handled: boolean,
    stack: string | undefined,
    properties: Properties = {},
    detail?: string,
  ): void {
    if (!this.on) return;
    try {
      const entry: Record<string, unknown> = {
        type,
        value: cut(value, LONG_CAP),
        mechanism: { handled, synthetic: false },
      };
      if (typeof stack === "string" && stack) entry.stacktrace = { type: "raw", frames: stackFrames(stack) };
      const own: Properties = this.clean("$exception", properties);
      if (detail !== undefined) own.detail = cut(detail, LONG_CAP);
      own.$exception_list = [entry];
      own.$exception_fingerprint = fingerprint;
      own.$exception_level = handled ? "warning" : "error";
      this.enqueue("$exception", own);
      if (!handled) void this.flush(true);
    } catch (error) {
      this.safely(() => this.around.console().error("[vesk] analytics exception failed", redact(errorText(error))));
    }
  }

  /** Once per page (or after a reset): from now on the account id is the distinct id. */
  identify(accountId: string): void {
    if (!this.on || !accountId || this.identified) return;
    try {
      const previous = this.distinctId;
      this.distinctId = accountId;
      this.identified = true;
      const config = this.config!;
      this.enqueue("$identify", {
        $anon_distinct_id: previous,
        $set: { surface: config.surface, build: config.build, lang: this.around.lang(), theme: this.around.theme() },
      });
    } catch (error) {
      this.safely(() => this.around.console().error("[vesk] analytics track failed", redact(errorText(error))));
    }
  }

  /** On sign-out: what is queued goes by beacon, and the next events belong to a new anonymous id. */
  reset(): void {
    if (!this.on) return;
    void this.flush(true);
    this.distinctId = this.drawAnon();
    this.identified = false;
    this.remove(SESSION_KEY);
  }

  /** Sends the whole queue as one batch. */
  async flush(beacon = false): Promise<void> {
    if (!this.on || !this.queue.length) return;
    const batch = this.queue;
    this.queue = [];
    this.remove(QUEUE_KEY);
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    await this.send(batch, beacon);
  }

  /** Called at most once per page, for the first batch the server refuses for good. */
  onUndeliverable(callback: Undeliverable): void {
    this.undeliverable = callback;
  }

  secondsSinceStart(): number {
    return Math.round(this.around.uptime() / 100) / 10;
  }

  /** The breadcrumb trail, oldest first, one line each. */
  breadcrumbs(): string {
    return redact(this.crumbs.join("\n"));
  }

  setScreen(name: string): void {
    this.screen = name;
  }

  screenName(): string {
    return this.screen;
  }

  /** What is queued now (a copy). */
  queued(): QueuedEvent[] {
    return this.queue.slice();
  }

  // ---- inside ----

  private safely(step: () => void): void {
    try {
      step();
    } catch {
      // A console or a host that throws changes nothing for the caller.
    }
  }

  private crumb(event: string, properties: Properties): void {
    try {
      const time = new Date(this.around.now()).toISOString().slice(11, 23);
      const pairs = Object.entries(properties)
        .filter(([, value]) => !isBlank(value))
        .map(([name, value]) => `${name}=${cut(valueText(value), CRUMB_VALUE_CAP)}`);
      this.crumbs.push(pairs.length ? `${time} ${event} ${pairs.join(" ")}` : `${time} ${event}`);
      if (this.crumbs.length > CRUMB_CAP) this.crumbs.splice(0, this.crumbs.length - CRUMB_CAP);
    } catch {
      // A property whose text form throws costs only its breadcrumb.
    }
  }

  /** The event's own properties: undefined dropped, long texts cut, non-finite numbers null, `surface` checked. */
  private clean(event: string, properties: Properties): Properties {
    const out: Properties = {};
    for (const [name, value] of Object.entries(properties)) {
      if (value === undefined) continue;
      if (name === "surface" && !(typeof value === "string" && (SURFACES as readonly string[]).includes(value))) {
        this.safely(() =>
          this.around
            .console()
            .warn(
              redact(
                `analytics ${event}: refused surface ${JSON.stringify(value)} — it is not one of ${SURFACES.join(", ")}. ` +
                  "Say what you mean under its own name (screen, via, relay_surface).",
              ),
            ),
        );
        continue;
      }
      if (typeof value === "string" && value.length > TEXT_CAP) out[name] = `${value.slice(0, TEXT_CAP)}…`;
      else if (typeof value === "number" && !Number.isFinite(value)) out[name] = null;
      else out[name] = value;
    }
    return out;
  }

  private common(): Properties {
    const config = this.config!;
    const props: Properties = {
      distinct_id: this.distinctId,
      $session_id: this.sessionId(),
      $process_person_profiles: true,
      $lib: "vesk",
      $lib_version: config.build,
      surface: config.surface,
      build: config.build,
      lang: this.around.lang(),
      theme: this.around.theme(),
    };
    if (this.device.os) props.os = this.device.os;
    if (this.device.os_version) props.os_version = this.device.os_version;
    if (this.device.model) props.device_model = this.device.model;
    return props;
  }

  private enqueue(event: string, own: Properties): void {
    const now = this.around.now();
    const captured: QueuedEvent = { event, properties: { ...this.common(), ...own }, timestamp: new Date(now).toISOString() };
    // Written over before it is queued, so no held token reaches the stored queue either.
    this.queue.push(JSON.parse(redact(JSON.stringify(captured))) as QueuedEvent);
    if (this.queue.length > QUEUE_CAP) this.queue.splice(0, this.queue.length - QUEUE_CAP);
    this.storeQueue();
    if (this.queue.length >= FLUSH_AT) void this.flush();
    else this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, FLUSH_AFTER_MS);
  }

  private async send(batch: QueuedEvent[], beacon: boolean): Promise<void> {
    const config = this.config!;
    const url = `${config.api}/v1/usage`;
    let body: string;
    try {
      body = redact(JSON.stringify({ api_key: config.key, batch }));
    } catch {
      return; // A batch that cannot be written as JSON could never be sent.
    }
    try {
      const send = beacon ? this.around.beacon() : null;
      if (send && send(url, new Blob([body], { type: "text/plain" }))) return;
    } catch {
      // A beacon that throws is no beacon: the POST below goes instead.
    }
    let status = 0;
    let answer = "";
    try {
      const post = this.around.fetch();
      if (!post) throw new Error("no fetch");
      const response = await post(url, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body,
        keepalive: beacon && new TextEncoder().encode(body).length < KEEPALIVE_UNDER,
      });
      status = response.status;
      if (status >= 200 && status < 300) return;
      answer = await response.text().catch(() => "");
    } catch {
      status = 0;
    }
    if (status >= 400 && status < 500 && status !== 408 && status !== 429) {
      if (this.refused) return;
      this.refused = true;
      const told = this.undeliverable;
      if (told) this.safely(() => told(status, answer.slice(0, ANSWER_CAP), batch.length));
      return;
    }
    this.queue = [...batch, ...this.queue].slice(-QUEUE_CAP);
    this.storeQueue();
  }

  private sessionId(): string {
    const now = this.around.now();
    let id = "";
    try {
      const stored = JSON.parse(this.read(SESSION_KEY) ?? "null") as unknown;
      if (typeof stored === "object" && stored !== null) {
        const { id: storedId, at } = stored as Record<string, unknown>;
        if (typeof storedId === "string" && storedId && typeof at === "number" && now - at < SESSION_IDLE_MS) id = storedId;
      }
    } catch {
      // Unreadable: a new session.
    }
    if (!id) id = this.draw();
    this.write(SESSION_KEY, JSON.stringify({ id, at: now }));
    return id;
  }

  private describeDevice(): void {
    try {
      const { device, injected } = describeDevice(this.around.userAgent(), this.around.injectedDevice());
      this.device = device;
      if (injected) return;
      const hints = this.around.clientHints();
      hints?.then(
        (values) => {
          this.device = refineDevice(this.device, values);
        },
        () => {},
      );
    } catch {
      // No description: the events go without one.
    }
  }

  private draw(): string {
    let uuid: string | null = null;
    try {
      uuid = this.around.randomUUID();
    } catch {
      uuid = null;
    }
    return randomId(uuid, this.around.now(), Math.random());
  }

  private storedAnon(): string | null {
    const anon = this.read(ANON_KEY);
    return anon ? anon : null;
  }

  private drawAnon(): string {
    const anon = `anon_${this.draw()}`;
    this.write(ANON_KEY, anon);
    return anon;
  }

  private storedQueue(): QueuedEvent[] {
    try {
      const list = JSON.parse(this.read(QUEUE_KEY) ?? "[]") as unknown;
      return Array.isArray(list) ? (list.slice(-QUEUE_CAP) as QueuedEvent[]) : [];
    } catch {
      return [];
    }
  }

  private storeQueue(): void {
    try {
      this.write(QUEUE_KEY, JSON.stringify(this.queue));
    } catch {
      // A queue that cannot be written stays in memory.
    }
  }

  private read(key: string): string | null {
    try {
      return this.around.storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  private write(key: string, value: string): void {
    try {
      this.around.storage()?.setItem(key, value);
    } catch {
      // Storage that refuses counts as empty.
    }
  }

  private remove(key: string): void {
    try {
      this.around.storage()?.removeItem(key);
    } catch {
      // As above.
    }
  }
}

/** The page's one analytics. */
export const analytics = new UsageAnalytics();

export const startAnalytics = (config: AnalyticsConfig): void => analytics.start(config);
export const track = (event: string, properties?: Properties): void => analytics.track(event, properties);
export const trackFailure = (event: string, properties: Properties, reason: string, reportId: string, crumb?: string): void =>
  analytics.trackFailure(event, properties, reason, reportId, crumb);
export const trackException = (
  type: string,
  value: string,
  fingerprint: string,
  handled: boolean,
  stack: string | undefined,
  properties?: Properties,
  detail?: string,
): void => analytics.trackException(type, value, fingerprint, handled, stack, properties, detail);
export const identify = (accountId: string): void => analytics.identify(accountId);
export const resetAnalytics = (): void => analytics.reset();
export const flush = (beacon?: boolean): Promise<void> => analytics.flush(beacon);
export const onUndeliverable = (callback: Undeliverable): void => analytics.onUndeliverable(callback);
export const secondsSinceStart = (): number => analytics.secondsSinceStart();
export const breadcrumbs = (): string => analytics.breadcrumbs();
export const setScreenName = (name: string): void => analytics.setScreen(name);
export const screenName = (): string => analytics.screenName();
