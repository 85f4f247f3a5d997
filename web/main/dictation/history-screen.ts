// The dictation history screen of the settings: every dictation kept on this computer and every
// one made with the phone app, newest first, grouped by day and searchable; each row plays and
// saves its sound, copies its words, is transcribed again, reports a mistake, fixes a misheard
// word, or is deleted from this computer.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import { clock, dayAndTime, dayWord, groupByDay, timeOfDay } from "../../trigger-key/times";
import type { Properties } from "../analytics";
import { isApiError } from "../api-error";
import type { SheetOptions } from "../kit/index";
import { fixableText, searchField } from "./places";
import {
  accountRows,
  againOf,
  againRefusal,
  askDetail,
  languageLabel,
  localRows,
  mergeRows,
  offersAgain,
  readAccountList,
  reportText,
  rowMatches,
  rowProperties,
  soundFileName,
  type Again,
  type HistoryRow,
  type Listed,
} from "./history-rows";

/** A short message, placed below the element given. */
export type AnchoredSay = (text: string, bad?: boolean, anchor?: Element | null) => void;

/** From this many rows on, the screen offers its search field. */
export const SEARCH_ABOVE = 8;
export const RESUME_MS = 1500;

export interface SoundSource {
  buffer: unknown;
  onended: (() => void) | null;
  connect(destination: unknown): unknown;
  start(): void;
  stop(): void;
}

/** The page's audio context, as far as playing a dictation needs it. */
export interface SoundContext {
  readonly state: string;
  readonly currentTime: number;
  readonly destination: unknown;
  resume(): Promise<void>;
  close(): Promise<void>;
  decodeAudioData(data: ArrayBuffer): Promise<{ duration: number }>;
  createBufferSource(): SoundSource;
}

export interface HistorySurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** One page of the account's dictations. */
  listPage(before: string | null): Promise<unknown>;
  /** POST of transcribing a dictation again. */
  again(id: string): Promise<unknown>;
  copy(text: string): Promise<void>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** An account-server failure: a network one is counted as "…_unsent", any other reported. */
  requestFailed(kind: string, error: unknown, properties?: Properties): void;
  /** Whether dictation is available (the empty screen says how to turn it on). */
  dictationAvailable(): boolean;
  openReport(options: { value: string; discloses: string }): void;
  /** The sheet that adds a misheard word to the user's words; `done` runs once it was added. */
  openWordFix(heard: string, done: () => void, say: (text: string, bad?: boolean) => void): void;
  openSheet(options: SheetOptions): void;
  audioContext(): SoundContext;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  frame(run: () => void): unknown;
  cancelFrame(handle: unknown): void;
  lang: string;
}

export interface HistoryScreen {
  node: HTMLElement;
  reload(): void;
  stop(): void;
}

interface Playing {
  id: string;
  source: SoundSource;
  start: number;
  length: number;
}

const codeOf = (error: unknown): string | null => {
  const detail = isApiError(error) ? error.detail : undefined;
  const code = typeof detail === "object" && detail !== null ? (detail as Record<string, unknown>).code : undefined;
  return typeof code === "string" && code !== "" ? code : null;
};

/** The bytes of the kept sound as the bridge hands them over (a list of byte values). */
function soundBytes(answer: unknown): ArrayBuffer {
  if (answer instanceof ArrayBuffer) return answer;
  if (answer instanceof Uint8Array) return answer.slice().buffer;
  if (Array.isArray(answer) && answer.every((b) => typeof b === "number" && b >= 0 && b <= 255)) return Uint8Array.from(answer).buffer;
  throw new Error("the kept sound came back without its bytes");
}

/** Local rows plus phone rows: what the history door counts. */
export async function countDictations(around: Pick<HistorySurroundings, "invoke" | "listPage">): Promise<number> {
  const [local, account] = await Promise.all([around.invoke("dictation_history"), readAccountList((before) => around.listPage(before))]);
  const rows = localRows(local);
  const mine = new Set(rows.map((r) => r.id));
  return rows.length + accountRows(account.entries).phone.filter((r) => !mine.has(r.id)).length;
}

export function historyScreen(around: HistorySurroundings, say: AnchoredSay): HistoryScreen {
  const node = el("div", "dict-hist");
  node.append(el("p", "dict-hint", t("dictHistWhere")));
  const { node: search, input: query } = searchField(t("dictHistSearch"));
  search.classList.add("dict-hist-search");
  search.hidden = true;
  node.append(search);
  const list = node.appendChild(el("div", "dict-hist-list"));

  let local: HistoryRow[] | null = null;
  let failed = false;
  let account: { phone: HistoryRow[]; listed: Map<string, Listed> } = { phone: [], listed: new Map() };
  const gathered = { again: new Map<string, Again>(), removed: new Set<string>() };
  let rows: HistoryRow[] = [];
  let opened = false;
  let loads = 0;
  let stopped = false;
  const busy = new Set<string>();
  const heardShown = new Set<string>();
  let picking: string | null = null;

  let context: SoundContext | null = null;
  let playing: Playing | null = null;
  let plays = 0;
  let frame: unknown = null;

  // Ids come from the history and the account: rows are found by comparing, never by a built selector.
  const rowEl = (id: string) => [...list.querySelectorAll<HTMLElement>("[data-dictation]")].find((n) => n.dataset.dictation === id) ?? null;
  const anchorOf = (id: string) => rowEl(id)?.querySelector(".dict-hist-words > :last-child") ?? null;
  const sayAt = (id: string, text: string, bad = false) => say(text, bad, anchorOf(id));
  const whenOf = (row: HistoryRow) => dayAndTime(row.at, around.now());
  const props = (row: HistoryRow) => rowProperties(row, around.now());

  function rebuild(): void {
    rows = local === null ? [] : mergeRows(local, account, gathered);
    if (playing && !rows.some((r) => r.id === playing?.id && r.audio)) stopSound();
    if (picking !== null && !rows.some((r) => r.id === picking)) picking = null;
  }

  // ---- the sound ----

  function stopSound(): void {
    plays++;
    const was = playing;
    playing = null;
    if (frame !== null) around.cancelFrame(frame);
    frame = null;
    if (was) {
      was.source.onended = null;
      try {
        was.source.stop();
      } catch {
        // A source that already ended has nothing to stop.
      }
    }
  }

  /** Waits for the context to run, at most RESUME_MS; fails naming its state when it does not. */
  async function running(ctx: SoundContext): Promise<void> {
    if (ctx.state === "running") return;
    let handle: unknown = null;
    const late = new Promise<void>((resolve) => (handle = around.setTimeout(resolve, RESUME_MS)));
    const resumed = ctx.resume().catch(() => {});
    await Promise.race([resumed, late]);
    around.clearTimeout(handle);
    if (ctx.state !== "running") throw new Error(`audio context ${ctx.state}`);
  }

  function follow(): void {
    frame = null;
    const now = playing;
    if (!now || context === null) return;
    const played = Math.min(now.length, Math.max(0, context.currentTime - now.start));
    const row = rowEl(now.id);
    const bar = row?.querySelector<HTMLElement>(".dict-hist-progress > span");
    if (bar) bar.style.width = `${now.length > 0 ? (played / now.length) * 100 : 0}%`;
    const shown = row?.querySelector(".dict-hist-clock");
    if (shown) shown.textContent = `${clock(played)} / ${clock(now.length)}`;
    frame = around.frame(follow);
  }

  async function play(row: HistoryRow): Promise<void> {
    stopSound();
    const mine = plays;
    draw();
    try {
      const bytes = soundBytes(await around.invoke("dictation_audio", { id: row.id }));
      if (mine !== plays || stopped) return;
      context ??= around.audioContext();
      const ctx = context;
      await running(ctx);
      if (mine !== plays || stopped) return;
      const decoded = await ctx.decodeAudioData(bytes);
      if (mine !== plays || stopped) return;
      const source = ctx.createBufferSource();
      source.buffer = decoded;
      source.connect(ctx.destination);
      source.onended = () => {
        if (playing?.source !== source) return;
        stopSound();
        draw();
      };
      source.start();
      playing = { id: row.id, source, start: ctx.currentTime, length: decoded.duration };
      around.track("dictation_played", { ...props(row), decoded_ms: Math.round(decoded.duration * 1000) });
      draw();
      follow();
    } catch (error) {
      // A newer play or a stop took over: this one ends without a word.
      if (mine !== plays || stopped) return;
      around.reportFailure("dictation_play", error);
      draw();
      sayAt(row.id, t("dictHistPlayFailed"), true);
    }
  }

  // ---- the row's actions ----

  async function copy(row: HistoryRow, text: string, kind: "words" | "heard" | "again"): Promise<void> {
    const named = { words: ["dictation_copied", "dictation_copy", "dictHistCopied"], heard: ["dictation_copied_heard", "dictation_copy_heard", "dictHistCopiedHeard"], again: ["dictation_copied_again", "dictation_copy_again", "dictAgainCopied"] } as const;
    const [event, failure, said] = named[kind];
    try {
      await around.copy(text);
    } catch (error) {
      around.reportFailure(failure, error);
      sayAt(row.id, t("settingsFailed"), true);
      return;
    }
    around.track(event, kind === "heard" ? { chars: text.length, chars_pasted: row.text?.length ?? 0 } : { chars: text.length });
    sayAt(row.id, t(said));
  }

  async function save(row: HistoryRow): Promise<void> {
    try {
      const saved = (await around.invoke("dictation_save_audio", { id: row.id, name: soundFileName(row) })) === true;
      around.track("dictation_audio_saved", { saved });
      if (saved) sayAt(row.id, t("dictHistSaved"));
    } catch (error) {
      around.reportFailure("dictation_save_audio", error);
      sayAt(row.id, t("dictHistSaveFailed"), true);
    }
  }

  async function transcribeAgain(row: HistoryRow): Promise<void> {
    busy.add(row.id);
    draw();
    const began = around.now();
    let answer: unknown;
    try {
      answer = await around.again(row.id);
    } catch (error) {
      if (stopped) return;
      busy.delete(row.id);
      const code = codeOf(error);
      const refusal = againRefusal(code);
      if (refusal.removed) gathered.removed.add(row.id);
      if (refusal.report) around.requestFailed("dictation_transcribe_again", error);
      else around.track("dictation_transcribe_again_refused", { code });
      rebuild();
      draw();
      sayAt(row.id, t(refusal.say), true);
      return;
    }
    if (stopped) return;
    busy.delete(row.id);
    const a = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
    const dictation = typeof a.dictation === "object" && a.dictation !== null ? (a.dictation as Record<string, unknown>) : {};
    const got = againOf(dictation.again);
    if (got) gathered.again.set(row.id, got);
    around.track("dictation_again_pressed", {
      fresh: a.fresh === true,
      wait_ms: Math.max(0, around.now() - began),
      phone: row.phone,
      chars_before: row.text?.length ?? 0,
      chars_after: got?.heard.length ?? 0,
    });
    rebuild();
    draw();
  }

  function report(row: HistoryRow): void {
    around.track("dictation_flagged", { cleaned: row.heard !== null, phone: row.phone });
    around.openReport({ value: reportText(row, whenOf(row)), discloses: t("dictHistFlagSends") });
  }

  function askDelete(row: HistoryRow): void {
    around.openSheet({
      question: t("dictHistAsk"),
      detail: askDetail(row, whenOf(row)),
      stakes: t("dictHistAskStakes"),
      confirmLabel: t("dictHistDelete"),
      onConfirm: async () => {
        stopSound();
        let answer: unknown;
        try {
          answer = await around.invoke("dictation_forget", { id: row.id });
        } catch (error) {
          around.reportFailure("dictation_forget", error);
          throw new Error(t("settingsFailed"));
        }
        // A load under way still holds the row: its answer is dropped.
        loads++;
        const a = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
        around.track("dictation_deleted_locally", { lines: a.lines ?? null, audio_removed: a.audio ?? null });
        if (local) local = local.filter((r) => r.id !== row.id);
        account.phone = account.phone.filter((r) => r.id !== row.id);
        rebuild();
        draw();
      },
    });
  }

  // ---- drawing ----

  function button(glyph: IconName, name: string, run: () => unknown, pressed?: boolean): HTMLButtonElement {
    const b = el("button", "dict-hist-btn");
    b.type = "button";
    b.setAttribute("aria-label", name);
    b.title = name;
    if (pressed !== undefined) b.setAttribute("aria-pressed", pressed ? "true" : "false");
    b.append(icon(glyph, 16));
    b.addEventListener("click", () => void run());
    return b;
  }

  function rowNode(row: HistoryRow): HTMLElement {
    const item = el("div", "dict-hist-row");
    item.dataset.dictation = row.id;
    const top = [timeOfDay(row.at), row.ms !== null ? clock(row.ms / 1000) : null].filter((s) => s !== null).join(" · ");
    item.append(el("div", "dict-hist-time", top));

    const words = item.appendChild(el("div", "dict-hist-words"));
    if (picking === row.id && row.text !== null) {
      const picker = words.appendChild(el("p", "dict-hist-text dict-hist-picker"));
      picker.append(
        fixableText(row.text, (word) => {
          around.track("dictation_word_picked", props(row));
          around.openWordFix(word, () => {
            picking = null;
            draw();
          }, (text, bad) => sayAt(row.id, text, bad));
        }),
      );
      words.append(el("p", "dict-hint", t("dictFixPick")));
    } else {
      words.append(el("p", row.text !== null ? "dict-hist-text" : "dict-hist-text dict-hist-none", row.text ?? t("dictHistNoWords")));
    }

    const meta = [row.language ? languageLabel(row.language, around.lang) : null, row.app].filter((s): s is string => typeof s === "string" && s !== "");
    if (meta.length) item.append(el("div", "dict-hist-meta", meta.join(" · ")));

    if (busy.has(row.id)) {
      const again = item.appendChild(el("div", "dict-hist-again busy"));
      again.append(el("span", "spinner"), el("span", "", t("dictAgainBusy")));
    } else if (row.again) {
      const again = item.appendChild(el("div", "dict-hist-again"));
      const newWords = row.again.heard;
      again.append(el("span", "set-caption", t("dictAgainLabel")), el("p", "dict-hist-text", newWords));
      again.append(button("copy", t("dictAgainCopy"), () => copy(row, newWords, "again")));
    }

    if (row.heard !== null) {
      const heard = row.heard;
      const open = heardShown.has(row.id);
      const toggle = item.appendChild(el("button", "dict-hist-heard-toggle", t(open ? "dictHistHeardHide" : "dictHistHeard")));
      toggle.type = "button";
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
      toggle.addEventListener("click", () => {
        if (heardShown.has(row.id)) heardShown.delete(row.id);
        else heardShown.add(row.id);
        draw();
      });
      if (open) item.append(el("p", "dict-hist-heard", heard));
    }

    const isPlaying = playing?.id === row.id;
    if (isPlaying && playing) {
      const bar = item.appendChild(el("div", "dict-hist-progress"));
      bar.append(el("span"));
      item.append(el("span", "dict-hist-clock", `${clock(0)} / ${clock(playing.length)}`));
    }

    const buttons = item.appendChild(el("div", "dict-hist-buttons"));
    const text = row.text;
    if (row.audio) {
      buttons.append(
        isPlaying
          ? button("square", t("dictHistStop"), () => {
              stopSound();
              draw();
            })
          : button("play", t("dictHistPlay"), () => play(row)),
      );
    }
    if (text !== null) buttons.append(button("copy", t("dictHistCopy"), () => copy(row, text, "words")));
    if (row.heard !== null) {
      const heard = row.heard;
      buttons.append(button("audio-lines", t("dictHistCopyHeard"), () => copy(row, heard, "heard")));
    }
    if (row.audio) buttons.append(button("download", t("dictHistSave"), () => save(row)));
    if (text !== null) {
      buttons.append(button("flag", t("dictHistFlag"), () => report(row)));
      buttons.append(
        button("tag", t("dictFix"), () => {
          if (picking === row.id) picking = null;
          else {
            picking = row.id;
            around.track("dictation_fix_opened", props(row));
          }
          draw();
        }, picking === row.id),
      );
    }
    if (offersAgain(row, busy.has(row.id))) buttons.append(button("refresh-cw", t("dictAgain"), () => transcribeAgain(row)));
    if (!row.phone) buttons.append(button("trash", t("dictHistDelete"), () => askDelete(row)));
    return item;
  }

  function draw(): void {
    if (stopped) return;
    const typed = query.value;
    if (local === null) {
      search.hidden = typed === "";
      list.replaceChildren();
      return;
    }
    search.hidden = !(rows.length > SEARCH_ABOVE || typed !== "");
    if (rows.length === 0) {
      list.replaceChildren(failed ? "" : el("p", "dict-hint dict-hist-empty", t(around.dictationAvailable() ? "dictHistNone" : "dictHistNoneOff")));
      return;
    }
    const shown = rows.filter((r) => rowMatches(r, typed));
    if (shown.length === 0) {
      list.replaceChildren(el("p", "dict-hint dict-hist-empty", interpolate(t("dictHistMiss"), { q: typed.trim() })));
      return;
    }
    const groups = groupByDay(shown, (r) => r.at);
    list.replaceChildren(
      ...groups.map((group) => {
        const day = el("section", "set-section dict-hist-day");
        const head = day.appendChild(el("div", "set-head"));
        const word = dayWord(group.iso, around.now());
        const title = word.charAt(0).toLocaleUpperCase(around.lang) + word.slice(1);
        head.append(icon("message-square", 18), el("h3", "set-title dict-hist-day-title", title));
        const body = day.appendChild(el("div", "set-body"));
        body.append(...group.items.map(rowNode));
        return day;
      }),
    );
  }

  // ---- loading ----

  function load(): void {
    const mine = ++loads;
    void readAccountList((before) => around.listPage(before)).then(({ entries, error }) => {
      if (mine !== loads || stopped) return;
      if (error !== null) around.requestFailed("dictation_history_account", error);
      account = accountRows(entries);
      if (local !== null) {
        rebuild();
        draw();
      }
    });
    around.invoke("dictation_history").then(
      (answer) => {
        if (mine !== loads || stopped) return;
        local = localRows(answer);
        failed = false;
        rebuild();
        if (!opened) {
          opened = true;
          const oldest = rows.length ? rows[rows.length - 1] : undefined;
          around.track("dictations_opened", {
            count: rows.length,
            with_audio: rows.filter((r) => r.audio).length,
            from_phone: rows.filter((r) => r.phone).length,
            oldest_age_sec: oldest ? props(oldest).age_sec : null,
          });
        }
        draw();
      },
      (error: unknown) => {
        if (mine !== loads || stopped) return;
        around.reportFailure("dictation_history", error, { surface_screen: "settings" });
        local = local ?? [];
        failed = true;
        rebuild();
        draw();
        say(t("dictHistFailed"), true);
      },
    );
  }

  query.addEventListener("input", () => draw());

  load();
  draw();
  return {
    node,
    reload: () => load(),
    stop() {
      if (stopped) return;
      loads++;
      stopSound();
      stopped = true;
      const ctx = context;
      context = null;
      ctx?.close().catch(() => {});
    },
  };
}
