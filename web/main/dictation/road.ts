// The dictation road on the main page: from the back end's press event to the settle. For each
// dictation the page fetches a one-use speech-to-text ticket, hands it to the back end with the
// words on screen, has the final text cleaned, asks for its delivery and settles the dictation.
// Deliveries go strictly in the order of the finals, however the cleaning of each one goes.

import type { Properties } from "../analytics";
import { failureText } from "../reports";
import { deliver, type PasteOutcome } from "./deliver";
import type { DictationHooks, Measured } from "./hooks";
import { requestKey, type KeyAnswer, type KeyClock } from "./key";
import { Later, type PendingDictation, type ScreenText, type ScreenWords } from "./pending";
import { looksLikeWakePhrase, parseWakePhrase } from "./wake";

export const CLEAN_PATH = "/v1/dictation/clean";
export const CLEAN_LIMIT_MS = 5000;
/** Screen words reach the speech-to-text service only when they came this soon after the key request began. */
export const SCREEN_FOR_ENGINE_MS = 200;
/** How long the finish waits for each screen answer begun at the press. */
export const SCREEN_FOR_CLEANING_MS = 100;
/** A hold this long without words shows the "unheard" card. */
export const UNHEARD_HOLD_MS = 5000;
const EARLY_SHOWN_CAP = 16;
const KEYS_CAP = 16;

export const MIC_MISSING = "the chosen microphone is not connected or would not open; the system default listened";
export const SILENT_MIC = "the microphone gave only exact zeros";
export const KEY_MASK = "<key>";

/** Characters after which a dictation joins the text before the caret without a space. */
const JOINS_WITHOUT_SPACE = new Set(["(", "[", "{", "«", "„", "“", '"', "'", "‘", "/", "-", "–", "—", "@", "#"]);

export interface DictationSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Sends an event to every window. */
  emit(event: string, payload?: unknown): Promise<void>;
  /** The account-server request function. */
  request(path: string, init: RequestInit): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  /** The signed-in account's id, or null. */
  userId(): string | null;
  /** The UI language. */
  lang(): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Whether the page is hidden. */
  hidden(): boolean;
  hooks: DictationHooks;
}

/** A final transcript, from the back end or from the rescue. */
export interface Final {
  id: number;
  text: string;
  language: string | null;
  languageMode: unknown;
  engine: unknown;
  transcribeMs: unknown;
  historyId: string | null;
  historyError: string | null;
  connectMs: unknown;
  heldMs: unknown;
  releasedAt: unknown;
  silent: boolean;
}

export interface Rescued {
  stage: string;
  ms: unknown;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isId = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

/** How many words a text has: runs of characters other than white space. */
export function countWords(text: string): number {
  return text.split(/\s+/u).filter((w) => w !== "").length;
}

/**
 * The raw transcript as it joins the text before the caret when no cleaning ran: one space in
 * front when that text ends in a character that needs one and the transcript starts a word.
 */
export function joinedToCaret(before: string, text: string): string {
  const last = [...before].pop();
  if (last === undefined || /\s/u.test(last) || JOINS_WITHOUT_SPACE.has(last)) return text;
  return /^[\p{L}\p{N}]/u.test(text) ? ` ${text}` : text;
}

export function readFinal(p: Json & { id: number }): Final {
  return {
    id: p.id,
    text: typeof p.text === "string" ? p.text : "",
    language: textOrNull(p.language),
    languageMode: p.languageMode ?? null,
    engine: p.engine ?? null,
    transcribeMs: p.transcribeMs ?? null,
    historyId: typeof p.historyId === "string" && p.historyId !== "" ? p.historyId : null,
    historyError: typeof p.historyError === "string" && p.historyError !== "" ? p.historyError : null,
    connectMs: p.connectMs ?? null,
    heldMs: p.heldMs ?? null,
    releasedAt: p.releasedAt ?? null,
    silent: p.silent === true,
  };
}

function readBefore(answer: unknown): ScreenText | null {
  if (!isObject(answer) || typeof answer.text !== "string") return null;
  return { text: answer.text, ms: answer.ms ?? null };
}

function readScreen(answer: unknown): ScreenWords | null {
  if (!isObject(answer) || !Array.isArray(answer.words)) return null;
  return {
    words: answer.words.filter((w): w is string => typeof w === "string"),
    ms: answer.ms ?? null,
    nodes: answer.nodes ?? null,
    cut: answer.cut ?? null,
  };
}

export class DictationRoad {
  private readonly pending = new Map<number, PendingDictation>();
  private highest = -1;
  private epoch = 0;
  private enabled = false;
  private reported = false;
  private readonly earlyShown = new Map<number, number>();
  /** Ids whose running preview already looked like the wake phrase. */
  private readonly heardEarly = new Set<number>();
  /** Ids under way when a conversation was ended before it started: whether each was heard early. */
  private readonly ended = new Map<number, boolean>();
  /** Each dictation's ticket key, so no report of that dictation carries it. */
  private readonly keys = new Map<number, string>();
  private chain: Promise<void> = Promise.resolve();
  private unlisten: (() => void)[] = [];
  private installed = false;
  private place = { surface: "", build: "" };
  private readonly clock: KeyClock;

  constructor(private readonly around: DictationSurroundings) {
    this.clock = { now: () => around.now(), setTimeout: (run, ms) => around.setTimeout(run, ms), clearTimeout: (h) => around.clearTimeout(h) };
  }

  // ---- availability (told by the arming feature) ----

  /** The dictation availability, as first reported and after every change. */
  reportAvailability(available: boolean): void {
    if (this.reported && available === this.enabled) return;
    this.reported = true;
    this.enabled = available;
    this.epoch++;
  }

  currentEpoch(): number {
    return this.epoch;
  }

  isEnabled(): boolean {
    return this.enabled;
  }

  /** The largest dictation id a press has named. */
  highestId(): number {
    return this.highest;
  }

  // ---- listeners ----

  /** Registers the listeners; a second call while they are registered does nothing. */
  async install(place: { surface: string; build: string }): Promise<void> {
    if (this.installed) return;
    this.installed = true;
    this.place = { ...place };
    const table: [string, (payload: unknown) => void | Promise<void>][] = [
      ["dictate-pressed", (p) => this.onPressed(p)],
      ["dictate-early", (p) => this.onEarly(p)],
      ["dictate-final", (p) => this.onFinal(p)],
      ["dictate-dropped", (p) => this.onDropped(p)],
      ["dictate-kept", (p) => this.onKept(p)],
      ["dictate-failed", (p) => this.onFailed(p)],
      ["dictate-double-tap", (p) => this.onDoubleTap(p)],
      ["hey-vesk-key", () => this.endBeforeStart()],
      ["vesk://pill-shown", (p) => this.onPillShown(p)],
      ["vesk://pill-act", (p) => {
        if (isObject(p) && p.act === "hey_end") this.endBeforeStart();
      }],
    ];
    for (const [event, handler] of table) {
      const unlisten = await this.around.listen(event, (payload) => {
        try {
          void Promise.resolve(handler(payload)).catch((error: unknown) => this.report("dictation", error));
        } catch (error) {
          this.report("dictation", error);
        }
      });
      this.unlisten.push(unlisten);
    }
  }

  uninstall(): void {
    this.installed = false;
    for (const unlisten of this.unlisten.splice(0)) unlisten();
  }

  // ---- reports ----

  /** Reports a failure, with the dictation's ticket key written over wherever the text holds it. */
  private report(kind: string, error: unknown, properties: Properties = {}, id?: number): void {
    let given = error;
    const key = id === undefined ? undefined : this.keys.get(id);
    if (key) {
      const text = failureText(error);
      if (text.includes(key)) {
        const masked = new Error(text.split(key).join(KEY_MASK));
        if (error instanceof Error) masked.name = error.name;
        given = masked;
      }
    }
    try {
      this.around.reportFailure(kind, given, properties);
    } catch {
      // Reports never stop the road.
    }
  }

  private track(event: string, properties: Properties): void {
    try {
      this.around.track(event, properties);
    } catch {
      // Usage events never stop the road.
    }
  }

  private tell(event: string, payload?: unknown): void {
    this.around.emit(event, payload).catch(() => {
      // The pill shows nothing new; the dictation goes on.
    });
  }

  private rememberKey(id: number, key: string): void {
    this.keys.delete(id);
    this.keys.set(id, key);
    while (this.keys.size > KEYS_CAP) this.keys.delete(this.keys.keys().next().value!);
  }

  // ---- waiting ----

  private sleep(ms: number): { done: Promise<void>; cancel: () => void } {
    let handle: unknown;
    const done = new Promise<void>((resolve) => {
      handle = this.around.setTimeout(resolve, ms);
    });
    return { done, cancel: () => this.around.clearTimeout(handle) };
  }

  /** Waits for `later` at most `ms` (not at all when the moment has passed). */
  private async waitFor(later: Later<unknown>, ms: number): Promise<void> {
    if (later.done || ms <= 0) return;
    const timer = this.sleep(ms);
    await Promise.race([later.arrived, timer.done]);
    timer.cancel();
  }

  private ownerIsSame(p: PendingDictation | null): boolean {
    return p !== null && p.epoch === this.epoch && p.user !== null && p.user === this.around.userId();
  }

  private conversationRunning(): boolean {
    return this.around.hooks.conversationRunning();
  }

  // ---- the press ----

  private async onPressed(p: unknown): Promise<void> {
    if (!isObject(p) || !isId(p.id)) return;
    const id = p.id;
    if (id > this.highest) this.highest = id;
    const ask = <T>(cmd: string, read: (a: unknown) => T | null, kind: string) =>
      new Later<T>(
        this.around.invoke(cmd).then(read, (error: unknown) => {
          this.report(kind, error);
          return null;
        }),
      );
    const before = ask("dictation_before_cursor", readBefore, "dictation_before");
    const screen = ask("dictation_window_words", readScreen, "dictation_screen");
    const shown = this.earlyShown.get(id);
    this.earlyShown.delete(id);
    const entry: PendingDictation = {
      id,
      source: p.source ?? null,
      device: p.device ?? null,
      deviceRate: p.deviceRate ?? null,
      micOpenMs: p.micOpenMs ?? null,
      wanted: p.wanted === true,
      fellBack: p.fellBack === true,
      recording: p.recording === true,
      epoch: this.epoch,
      user: this.around.userId(),
      pillShownMs: shown ?? null,
      before,
      screen,
      keyMs: null,
      keyTries: 0,
      screenEngine: false,
      screenWaitMs: null,
    };
    this.pending.set(id, entry);
    if (entry.fellBack) this.report("dictation_mic_missing", new Error(MIC_MISSING), { device: textOrNull(entry.device) });

    const keyBegan = this.around.now();
    try {
      let answer: KeyAnswer;
      try {
        answer = await requestKey((path, init) => this.around.request(path, init), this.place, this.clock, (n) => {
          entry.keyTries = n;
        });
      } finally {
        entry.keyMs = Math.round(this.around.now() - keyBegan);
      }
      if (typeof answer.key === "string" && answer.key !== "") this.rememberKey(id, answer.key);

      const waitBegan = this.around.now();
      await this.waitFor(screen, keyBegan + SCREEN_FOR_ENGINE_MS - waitBegan);
      entry.screenWaitMs = Math.round(this.around.now() - waitBegan);
      const words = screen.value?.words ?? [];
      const usable = this.pending.get(id) === entry && this.ownerIsSame(entry) && words.length > 0;
      entry.screenEngine = usable;

      const ticket = { engine: answer.engine, key: answer.key, model: answer.model ?? null, url: answer.url ?? null, terms: usable ? words : [] };
      await this.around.invoke("dictate_connect", { id, ticket, fallback: this.around.lang() });
    } catch (error) {
      this.pending.delete(id);
      this.report("dictation_key_fetch", error, { mic_open_ms: entry.micOpenMs, key_tries: entry.keyTries }, id);
      this.keys.delete(id);
      this.registerFailure(id, entry, "key");
      this.around.invoke("dictate_abandon", { id }).catch(() => {
        // The back end drops an unconnected dictation by itself 15 s after its release.
      });
    }
  }

  private registerFailure(id: number, entry: PendingDictation | null, stage: string): void {
    try {
      this.around.hooks.registerFailure(id, entry, stage);
    } catch (error) {
      this.report("dictation", error);
    }
  }

  // ---- the other events ----

  private onEarly(p: unknown): void {
    if (!isObject(p) || !isId(p.id) || typeof p.text !== "string") return;
    const id = p.id;
    if (this.heardEarly.has(id) || this.ended.has(id) || this.conversationRunning()) return;
    if (this.pending.get(id)?.recording === true) return;
    if (!looksLikeWakePhrase(p.text)) return;
    this.heardEarly.add(id);
    this.tell("vesk://pill-hey", { state: "heard" });
  }

  /** A conversation ended before it started: every dictation under way is marked as ended with it. */
  endBeforeStart(): void {
    for (const id of this.pending.keys()) this.ended.set(id, this.heardEarly.has(id));
    for (const id of this.heardEarly) this.ended.set(id, true);
    if (this.heardEarly.size > 0 && !this.conversationRunning()) this.tell("vesk://pill-hey", { state: "off" });
    this.heardEarly.clear();
  }

  private onDoubleTap(p: unknown): void {
    if (this.around.userId() === null) return;
    const q = isObject(p) ? p : {};
    const language = typeof q.language === "string" && q.language !== "" && q.language !== "auto" ? q.language : this.around.lang();
    this.around.hooks.startConversation({
      request: "",
      door: "tap",
      talk: q.talk === "push_to_talk" ? "push_to_talk" : "hands_free",
      language,
      releasedAt: numberOrNull(q.at) ?? this.around.now(),
    });
  }

  /** Forgets a dictation's wake-phrase marks, taking the pill's "heard" back when it showed. */
  private forgetWake(id: number): void {
    this.ended.delete(id);
    if (this.heardEarly.delete(id) && !this.conversationRunning()) this.tell("vesk://pill-hey", { state: "off" });
  }

  private onDropped(p: unknown): void {
    if (!isObject(p)) return;
    if (isId(p.id)) {
      this.pending.delete(p.id);
      this.keys.delete(p.id);
      this.forgetWake(p.id);
    }
    this.track("dictation_dropped", { why: textOrNull(p.why), held_ms: p.heldMs ?? null });
  }

  private onKept(p: unknown): void {
    if (!isObject(p)) return;
    if (typeof p.error === "string" && p.error !== "") {
      this.report("dictation_audio", new Error(p.error));
      return;
    }
    this.track("dictation_audio_kept", { ms: p.ms ?? null, bytes: p.bytes ?? null });
    if (isId(p.id) && typeof p.historyId === "string" && p.historyId !== "") {
      try {
        this.around.hooks.registerKept(p.id, p.historyId, p.ms);
      } catch (error) {
        this.report("dictation", error);
      }
    }
  }

  private onFailed(p: unknown): void {
    if (!isObject(p)) return;
    const id = isId(p.id) ? p.id : null;
    const entry = id === null ? null : (this.pending.get(id) ?? null);
    const stage = typeof p.stage === "string" ? p.stage : "unknown";
    const message = typeof p.message === "string" ? p.message : failureText(p.message);
    if (id !== null) {
      this.pending.delete(id);
      this.forgetWake(id);
      this.registerFailure(id, entry, stage);
    }
    this.report(
      "dictation",
      new Error(`${stage}: ${message}`),
      { stage, engine: p.engine ?? null, mic_open_ms: entry?.micOpenMs ?? null, key_ms: entry?.keyMs ?? null, key_tries: entry?.keyTries ?? null },
      id ?? undefined,
    );
    if (id !== null) this.keys.delete(id);
  }

  private onPillShown(p: unknown): void {
    if (!isObject(p) || !isId(p.id) || !isId(p.ms)) return;
    const entry = this.pending.get(p.id);
    if (entry) {
      entry.pillShownMs = p.ms;
      return;
    }
    this.earlyShown.delete(p.id);
    this.earlyShown.set(p.id, p.ms);
    while (this.earlyShown.size > EARLY_SHOWN_CAP) this.earlyShown.delete(this.earlyShown.keys().next().value!);
  }

  private onFinal(p: unknown): void {
    if (!isObject(p) || !isId(p.id)) return;
    const entry = this.pending.get(p.id) ?? null;
    this.pending.delete(p.id);
    void this.finish(readFinal(p as Json & { id: number }), entry, entry?.epoch ?? -1, null);
  }

  /** A rescued transcript runs the same finish, with the press data the rescue kept. */
  finishRescued(final: Omit<Final, "languageMode" | "connectMs" | "silent">, press: PendingDictation | null, rescued: Rescued): Promise<void> {
    const f: Final = { ...final, languageMode: "auto", connectMs: 0, silent: false };
    return this.finish(f, press, press?.epoch ?? -1, rescued);
  }

  // ---- the finish ----

  private async finish(f: Final, entry: PendingDictation | null, epoch: number, rescued: Rescued | null): Promise<void> {
    const measured: Measured = { waitMs: null, cleanup: null, tripped: null, outcome: "failed" };
    const hidden = this.around.hidden();
    // This run's link of the chain is released when this run ends and every run before it has:
    // a run that settles early must not let a later one deliver ahead of an earlier one.
    const previous = this.chain;
    let release!: () => void;
    const mine = new Promise<void>((resolve) => {
      release = resolve;
    });
    this.chain = previous.then(() => mine);
    try {
      await this.finishSteps(f, entry, epoch, rescued, measured, hidden, previous);
    } catch (error) {
      this.report("dictation_finish", error, { language: f.language }, f.id);
    } finally {
      release();
      await this.settle(f, entry, measured);
    }
  }

  private async settle(f: Final, entry: PendingDictation | null, measured: Measured): Promise<void> {
    try {
      await this.around.invoke("dictate_settled", { id: f.id });
    } catch (error) {
      this.report("dictation_settle", error, {}, f.id);
    }
    if (f.historyId !== null) {
      try {
        this.around.hooks.settleHistory(f.historyId, entry?.user ?? null, { ...measured });
      } catch (error) {
        this.report("dictation_settle", error, {}, f.id);
      }
    }
    this.heardEarly.delete(f.id);
    this.ended.delete(f.id);
    this.keys.delete(f.id);
  }

  private async finishSteps(
    f: Final,
    entry: PendingDictation | null,
    epoch: number,
    rescued: Rescued | null,
    measured: Measured,
    hidden: boolean,
    previous: Promise<void>,
  ): Promise<void> {
    const id = f.id;
    if (f.historyError !== null) this.report("dictation_history", new Error(f.historyError), { stage: "heard" }, id);

    const text = f.text.trim();
    const phrase = parseWakePhrase(text);
    if (this.ended.has(id) && (this.ended.get(id) === true || this.heardEarly.has(id) || phrase !== null)) {
      measured.outcome = "conversation-ended";
      this.track("hey_vesk", {
        mode: "conversation",
        ended: "before_start",
        language: f.language,
        engine: f.engine,
        transcribe_ms: f.transcribeMs,
        held_ms: f.heldMs,
      });
      return;
    }

    const early = this.heardEarly.has(id);
    if (early && phrase === null && !this.conversationRunning()) this.tell("vesk://pill-hey", { state: "off" });

    const words = countWords(text);
    if (words === 0) {
      await this.empty(f, entry, rescued, measured);
      return;
    }

    if (phrase !== null && this.ownerIsSame(entry) && rescued === null) {
      measured.outcome = "conversation";
      const tips = this.around.hooks.takeTipCounters();
      this.track("hey_vesk", {
        mode: "conversation",
        spelling: phrase.spelling,
        early,
        language: f.language,
        engine: f.engine,
        words: countWords(phrase.rest),
        transcribe_ms: f.transcribeMs,
        held_ms: f.heldMs,
        tip_showings: tips.tip_showings ?? null,
        dictations_since_tip: tips.dictations_since_tip ?? null,
        dictations_since_ask_line: tips.dictations_since_ask_line ?? null,
      });
      this.around.hooks.startConversation({
        request: phrase.rest,
        door: "phrase",
        talk: "hands_free",
        language: f.language ?? this.around.lang(),
        releasedAt: numberOrNull(f.releasedAt) ?? this.around.now(),
      });
      return;
    }
    if (early && phrase !== null && !this.conversationRunning()) this.tell("vesk://pill-hey", { state: "off" });

    if (entry) {
      await Promise.all([this.waitFor(entry.before, SCREEN_FOR_CLEANING_MS), this.waitFor(entry.screen, SCREEN_FOR_CLEANING_MS)]);
    }
    const usable = this.ownerIsSame(entry);
    const before = usable ? (entry!.before.value?.text ?? "") : "";
    const screenWords = usable ? (entry!.screen.value?.words ?? []) : [];

    const cleaned = await this.clean(f, text, words, before, screenWords);
    measured.cleanup = cleaned.cleanup;
    measured.tripped = cleaned.tripped;

    await previous;

    const recording = entry?.recording ?? false;
    if (epoch !== this.epoch || !this.enabled) {
      measured.outcome = "dropped-account";
      this.track("dictation", {
        mode: "dictation",
        outcome: measured.outcome,
        recording,
        transcribe_ms: f.transcribeMs,
        cleanup_ms: cleaned.ms,
        language: f.language,
        words,
      });
      return;
    }
    if (rescued !== null && this.highest > id) {
      measured.outcome = "superseded";
      this.track("dictation", {
        mode: "dictation",
        outcome: measured.outcome,
        recording,
        rescued: rescued.stage,
        rescue_ms: rescued.ms,
        cleanup_ms: cleaned.ms,
        held_ms: f.heldMs,
        words,
      });
      return;
    }

    const paste: PasteOutcome = await deliver(
      {
        invoke: (cmd, args) => this.around.invoke(cmd, args),
        emit: (event, payload) => this.around.emit(event, payload),
        report: (kind, error, properties) => this.report(kind, error, properties, id),
        now: () => this.around.now(),
        rememberPaste: (dictationId) => this.around.hooks.rememberPaste(dictationId, this.around.userId()),
      },
      { text: cleaned.text, said: text, language: f.language, releasedAt: f.releasedAt, historyId: f.historyId },
    );
    measured.outcome = paste.outcome;
    measured.waitMs = paste.waitMs;
    this.around.hooks.refreshPillStyles();
    if (paste.outcome === "pasted") this.around.hooks.tipAfterPaste();

    const screen = entry?.screen.value ?? null;
    this.track("dictation", {
      mode: "dictation",
      recording,
      wait_ms: paste.waitMs,
      target_ms: paste.targetMs,
      paste_ms: paste.pasteMs,
      hidden,
      transcribe_ms: f.transcribeMs,
      cleanup_ms: cleaned.ms,
      guard_tripped: cleaned.tripped !== null,
      tripped: cleaned.tripped,
      cleanup_off: cleaned.cleanup === "off",
      outcome: paste.outcome,
      app: paste.app,
      role: paste.role,
      card_why: paste.outcome === "card" ? paste.why : null,
      not_allowed: paste.notAllowed,
      language: f.language,
      language_mode: f.languageMode,
      engine: f.engine,
      words,
      words_pasted: paste.outcome === "pasted" ? countWords(cleaned.text) : 0,
      before_chars: [...before].length,
      before_ms: entry?.before.value?.ms ?? null,
      screen_words: screenWords.length,
      screen_ms: screen?.ms ?? null,
      screen_nodes: screen?.nodes ?? null,
      screen_cut: screen?.cut ?? null,
      screen_engine: entry?.screenEngine ?? false,
      screen_wait_ms: entry?.screenWaitMs ?? null,
      connect_ms: f.connectMs,
      key_ms: entry?.keyMs ?? null,
      key_tries: entry?.keyTries ?? null,
      mic_open_ms: entry?.micOpenMs ?? null,
      pill_shown_ms: entry?.pillShownMs ?? null,
      held_ms: f.heldMs,
      silent: f.silent,
      rescued: rescued?.stage ?? null,
      rescue_ms: rescued?.ms ?? null,
      mic: entry?.wanted ? "chosen" : "default",
      source: entry?.source ?? null,
      device_rate: entry?.deviceRate ?? null,
    });
  }

  /** The end of a dictation that heard no words. */
  private async empty(f: Final, entry: PendingDictation | null, rescued: Rescued | null, measured: Measured): Promise<void> {
    measured.outcome = "empty";
    let onDisk: string | null = null;
    if (f.silent) {
      try {
        const answer = await this.around.invoke("bundle_replaced");
        onDisk = typeof answer === "string" && answer !== "" ? answer : null;
      } catch {
        onDisk = null;
      }
    }
    const held = numberOrNull(f.heldMs) ?? 0;
    const fellBack = entry?.fellBack === true;
    const unheard = rescued === null && (f.silent || fellBack || held >= UNHEARD_HOLD_MS);
    const device = entry?.device ?? null;
    if (unheard) this.tell("vesk://pill-trouble", { why: "unheard", device });
    if (f.silent && onDisk !== null) this.tell("vesk://pill-deaf");
    if (f.silent) {
      this.report("dictation_silent", new Error(SILENT_MIC), {
        device,
        mic_open_ms: entry?.micOpenMs ?? null,
        held_ms: f.heldMs,
        update_waiting: onDisk !== null,
        on_disk: onDisk,
      });
    }
    this.track("dictation", {
      mode: "dictation",
      outcome: "empty",
      transcribe_ms: f.transcribeMs,
      held_ms: f.heldMs,
      language: f.language,
      engine: f.engine,
      mic_open_ms: entry?.micOpenMs ?? null,
      pill_shown_ms: entry?.pillShownMs ?? null,
      silent: f.silent,
      update_waiting: onDisk !== null,
      recording: entry?.recording ?? false,
      fell_back: fellBack,
      unheard_card: unheard,
      rescued: rescued?.stage ?? null,
      rescue_ms: rescued?.ms ?? null,
    });
  }

  /** Has the transcript cleaned within 5 s; without cleaning the raw text joins the caret's text. */
  private async clean(
    f: Final,
    text: string,
    words: number,
    before: string,
    screen: string[],
  ): Promise<{ text: string; tripped: string | null; cleanup: "ran" | "off" | "unreached"; ms: number }> {
    const released = numberOrNull(f.releasedAt);
    const style = this.around.hooks.chosenStyle(this.around.userId());
    const body: Json = {
      text,
      language: f.language,
      surface: this.place.surface,
      build: this.place.build,
      ...(style ? { style } : {}),
      waited: released === null ? 0 : Math.max(0, this.around.now() - released),
      ...(before !== "" ? { before } : {}),
      ...(screen.length > 0 ? { screen } : {}),
    };
    const began = this.around.now();
    const took = () => Math.round(this.around.now() - began);
    const abort = new AbortController();
    let timer: unknown;
    const timedOut = new Promise<never>((_, reject) => {
      timer = this.around.setTimeout(() => {
        abort.abort();
        reject(new Error(`no answer to the cleaning in ${CLEAN_LIMIT_MS} ms`));
      }, CLEAN_LIMIT_MS);
    });
    const sent = this.around.request(CLEAN_PATH, { method: "POST", body: JSON.stringify(body), signal: abort.signal });
    sent.catch(() => {});
    try {
      const answer = await Promise.race([sent, timedOut]);
      const a = isObject(answer) ? answer : {};
      let tripped: string | null = null;
      let cleanedText = text;
      if (typeof a.text === "string" && a.text.trim() !== "") cleanedText = a.text;
      else tripped = "empty";
      if (typeof a.tripped === "string" && a.tripped !== "") tripped = a.tripped;
      return { text: cleanedText, tripped, cleanup: a.off === true ? "off" : "ran", ms: took() };
    } catch (error) {
      this.report("dictation_clean", error, { language: f.language, words }, f.id);
      return { text: joinedToCaret(before, text), tripped: "unreached", cleanup: "unreached", ms: took() };
    } finally {
      this.around.clearTimeout(timer);
    }
  }
}
