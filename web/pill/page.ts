// The dictation pill: its state, the events that change it, and the one view each render
// draws from it. Every change rebuilds the whole view inside one container.

import { interpolate, invoke, isLanguageCode, LANGUAGE_CODES, languageName, t, type LanguageCode, type StringKey } from "../core/index";
import { emit, listen } from "../event/index";
import {
  announceLanguage,
  announceMic,
  chosenStyle,
  DICTATION_LANG_KEY,
  DICTATION_MIC_KEY,
  el,
  icon,
  readDictationLanguage,
  readDictationMic,
  styleKind,
  triggerLabel,
  writeChosenStyle,
  writeDictationLanguage,
  writeDictationMic,
  type DictationLanguage,
  type DictationStyle,
  type StyleList,
} from "../trigger-key/index";
import { OrbState, orbElement, type OrbMotionName } from "./orb";

export type Phase = "rest" | "opening" | "listening" | "writing";
export type Button = "lang" | "style" | "mic" | "record" | "app";
export type Menu = "lang" | "style" | "mic";
export type ViewName = "card" | "deaf" | "trouble" | "hey" | "hey-confirm" | "listening" | "opening" | "writing" | "hover" | "rest";

const HEY_STATES = ["heard", "connecting", "listening", "checking", "speaking", "confirm", "failed"] as const;
type HeyState = (typeof HEY_STATES)[number];

interface Conversation {
  state: HeyState;
  question?: string;
  destroys?: true;
  talk?: "hands_free" | "push_to_talk";
}

interface TextCard {
  id?: string;
  text: string;
  copied: boolean;
}

interface Tip {
  say: string;
  key: string;
  left: number;
}

interface MicList {
  default: string | null;
  devices: string[];
  chosen: string | null;
}

/** The views the tip card can stand above. */
const TIP_VIEWS: readonly ViewName[] = ["rest", "hover", "listening", "opening", "writing"];
const METER_BARS = 12;
const CLOCK_MS = 250;
const TIP_MS = 10_000;
const TIP_STEP_MS = 250;
const FAILED_HEY_MS = 6000;
const COPIED_MS = 900;

/** What the page runs on; the tests hand in their own frames, clocks and media query. */
export interface PillSurroundings {
  body?: HTMLElement;
  frame?: (callback: (time: number) => void) => number;
  frameClock?: () => number;
  reducedMotion?: Pick<MediaQueryList, "matches" | "addEventListener"> | null;
}

const isText = (value: unknown): value is string => typeof value === "string";
const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const record = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/** Minutes and seconds, M:SS. */
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

/** The meter's 12 bar heights in px, oldest left, missing ones at the left as 0. */
export function meterHeights(levels: readonly number[]): number[] {
  const last = levels.slice(-METER_BARS);
  const padded = [...new Array<number>(METER_BARS - last.length).fill(0), ...last];
  return padded.map((level) => Math.round(4 + (isNumber(level) ? Math.min(1, Math.max(0, level)) : 0) * 14));
}

function button(cls: string, label: string | null, control?: string): HTMLButtonElement {
  const b = el("button", cls);
  b.type = "button";
  if (label !== null) b.setAttribute("aria-label", label);
  if (control) b.dataset.control = control;
  return b;
}

/** The product mark: a rounded square holding three level bars. */
function mark(): HTMLSpanElement {
  const span = el("span", "mark pill-mark");
  span.setAttribute("aria-hidden", "true");
  const ns = "http://www.w3.org/2000/svg";
  const drawing = document.createElementNS(ns, "svg");
  for (const [name, value] of Object.entries({ width: "16", height: "16", viewBox: "0 0 16 16" })) drawing.setAttribute(name, value);
  const bars: Array<[number, number, number]> = [[3.5, 6, 4], [7, 3, 10], [10.5, 5, 6]];
  for (const [x, y, h] of bars) {
    const bar = document.createElementNS(ns, "rect");
    for (const [name, value] of Object.entries({ x, y, width: 2.5, height: h, rx: 1.25, fill: "currentColor" })) bar.setAttribute(name, String(value));
    drawing.append(bar);
  }
  span.append(drawing);
  return span;
}

function keyCap(held = false, label = triggerLabel()): HTMLSpanElement {
  return el("span", held ? "pill-key pill-key-held" : "pill-key", label);
}

/** A text with its `{key}` replaced by the key cap (of `label`, else the trigger's own). */
function withKey(text: string, held = false, label?: string): Node[] {
  const at = text.indexOf("{key}");
  if (at < 0) return [document.createTextNode(text)];
  return [document.createTextNode(text.slice(0, at)), keyCap(held, label), document.createTextNode(text.slice(at + 5))];
}

function dots(cls: string): HTMLElement[] {
  return [0, 1, 2].map(() => el("i", cls));
}

export class Pill {
  phase: Phase = "rest";
  currentId: number | null = null;
  since = 0;
  levels: number[] = [];
  hovered = false;
  menu: Menu | null = null;
  pointedButton: Button = "mic";
  language: DictationLanguage = "auto";
  mic: string | null = null;
  mics: MicList | null = null;
  styles: StyleList | null = null;
  pointedStyle: string | null = null;
  card: TextCard | null = null;
  deaf = false;
  restartFailed = false;
  trouble: { why: "unheard" | "lost"; device: string | null } | null = null;
  hey: Conversation | null = null;
  dismissed = false;
  tip: Tip | null = null;
  tipPaused = false;

  readonly container: HTMLElement;
  private readonly frame: (callback: (time: number) => void) => number;
  private readonly frameClock: () => number;
  private readonly motionQuery: Pick<MediaQueryList, "matches" | "addEventListener"> | null;
  private refresh: ReturnType<typeof setTimeout> | null = null;
  private tipTimer: ReturnType<typeof setTimeout> | null = null;
  private heyTimer: ReturnType<typeof setTimeout> | null = null;
  private sent: { width: number; height: number } | null = null;
  private sizing: Promise<void> = Promise.resolve();
  private pointedControl: Element | null = null;
  private readonly orb = new OrbState();
  private animating = false;

  constructor(surroundings: PillSurroundings = {}) {
    const body = surroundings.body ?? document.body;
    this.container = el("div", "pill-page");
    body.append(this.container);
    this.frame = surroundings.frame ?? ((callback) => requestAnimationFrame(callback));
    this.frameClock = surroundings.frameClock ?? (() => performance.now());
    this.motionQuery =
      surroundings.reducedMotion !== undefined
        ? surroundings.reducedMotion
        : typeof matchMedia === "function"
          ? matchMedia("(prefers-reduced-motion: reduce)")
          : null;
    this.motionQuery?.addEventListener("change", () => this.followMotionSetting());
  }

  /** Reads the preferences, announces them, listens, renders and asks to be shown. */
  async start(): Promise<void> {
    this.readPreferences();
    const listeners: Array<[string, (payload: unknown) => void]> = [
      ["vesk://pill-pointer", (p) => this.onPointer(p)],
      ["vesk://pill-reset", () => this.reset()],
      ["dictate-state", (p) => this.onState(p)],
      ["dictate-level", (p) => this.onLevel(p)],
      ["dictate-next-style", () => this.onNextStyle()],
      ["vesk://pill-card", (p) => this.onCard(p)],
      ["vesk://pill-trouble", (p) => this.onTrouble(p)],
      ["vesk://pill-deaf", () => this.onDeaf()],
      ["vesk://pill-styles", (p) => this.onStyles(p)],
      ["vesk://pill-hey", (p) => this.onHey(p)],
      ["vesk://pill-hey-level", (p) => this.onHeyLevel(p)],
      ["vesk://pill-tip", (p) => this.onTip(p)],
    ];
    for (const [name, handle] of listeners) {
      void listen(name, (event) => handle(event.payload)).catch(() => {});
    }
    globalThis.addEventListener?.("storage", (event: StorageEvent) => {
      if (event.key === DICTATION_LANG_KEY || event.key === DICTATION_MIC_KEY) {
        this.readPreferences();
        this.render();
      }
    });
    await Promise.all([announceLanguage(this.language), announceMic(this.mic)]).catch(() => {});
    this.render();
    await invoke("pill_fresh").catch(() => {});
  }

  private readPreferences(): void {
    this.language = readDictationLanguage();
    this.mic = readDictationMic();
  }

  private act(act: string, fields: Record<string, unknown> = {}): void {
    void emit("vesk://pill-act", { act, ...fields }).catch(() => {});
  }

  private say(event: string, payload: unknown): void {
    void emit(event, payload).catch(() => {});
  }

  // ---- the view ------------------------------------------------------------------------

  private live(): boolean {
    return this.phase === "opening" || this.phase === "listening";
  }

  view(): ViewName {
    const live = this.live();
    if (this.card && !live) return "card";
    if (this.deaf && !live) return "deaf";
    if (this.trouble && !live) return "trouble";
    if (this.hey && this.hey.state === "heard" && live) return "hey";
    if (this.hey && !live) return this.hey.state === "confirm" ? "hey-confirm" : "hey";
    if (this.phase === "listening") return "listening";
    if (this.phase === "opening") return "opening";
    if (this.phase === "writing") return "writing";
    if (this.hovered || this.menu) return "hover";
    return "rest";
  }

  private tipShows(view: ViewName): boolean {
    return this.tip !== null && TIP_VIEWS.includes(view);
  }

  render(): void {
    const scroll = this.container.querySelector(".pill-style-scroll")?.scrollTop ?? 0;
    const view = this.view();
    const root = el("div", "pill-root");
    root.dataset.view = view;
    if (this.tipShows(view)) root.append(this.tipCard());
    root.append(this.drawView(view));
    this.container.replaceChildren(root);
    const list = this.container.querySelector(".pill-style-scroll");
    if (list) list.scrollTop = scroll;
    if (this.pointedControl?.matches(".pill-orb")) {
      const orb = this.container.querySelector(".pill-orb");
      orb?.classList.add("pointed");
      this.pointedControl = orb;
    }
    this.followMotionSetting();
    this.measure();
  }

  private measure(): void {
    const first = this.container.firstElementChild;
    if (!first) return;
    const box = first.getBoundingClientRect();
    const width = Math.ceil(box.width);
    const height = Math.ceil(box.height);
    if (this.sent && this.sent.width === width && this.sent.height === height) return;
    this.sent = { width, height };
    this.sizing = invoke("pill_size", { width, height }).then(
      () => {},
      () => {},
    );
  }

  private drawView(view: ViewName): HTMLElement {
    switch (view) {
      case "rest":
        return el("div", "pill pill-sliver");
      case "hover":
        return this.hoverView();
      case "opening":
      case "listening":
        return this.liveView(view === "opening");
      case "writing": {
        const bar = el("div", "pill pill-writing");
        bar.append(...dots("pill-writing-dot"));
        return bar;
      }
      case "card":
        return this.textCard();
      case "deaf":
        return this.deafCard();
      case "trouble":
        return this.troubleCard();
      case "hey":
        return this.heyView();
      case "hey-confirm":
        return this.confirmCard();
    }
  }

  private chosenStyleOf(): DictationStyle | null {
    const list = this.styleRows();
    const id = chosenStyle(this.styles);
    return list.find((s) => s.id === id) ?? null;
  }

  /** The style entries that can be drawn (the list comes from another page). */
  private styleRows(): DictationStyle[] {
    if (!this.styles) return [];
    return this.styles.list.filter((s) => isText(record(s).id) && isText(record(s).name));
  }

  private hoverView(): HTMLElement {
    const wrap = el("div", "pill-hover");
    const hasStyle = this.styles !== null;
    const bar = el("div", "pill pill-bar");
    const auto = this.language === "auto";
    const langLabel = `${t("dpLanguage")}: ${auto ? t("dpAuto") : languageName(this.language as LanguageCode)}`;
    const lang = button(auto ? "pill-btn pill-globe auto" : "pill-btn pill-globe", langLabel, "lang");
    // The automatic choice shows the globe beside its word, a set language only its code.
    if (auto) lang.append(icon("globe", 12));
    lang.append(el("span", "pill-code", auto ? "AUTO" : this.language.toUpperCase()));
    this.barButton(lang, "lang", () => this.toggleMenu("lang"));
    bar.append(lang);
    const tips: Array<[Button, Node[], string]> = [[
      "lang", [document.createTextNode(langLabel)], "at-start",
    ]];
    if (hasStyle) {
      const chosen = this.chosenStyleOf();
      const style = button("pill-btn pill-style", t("dstStyle"), "style");
      style.append(el("span", "pill-style-name", chosen?.name ?? ""), icon("chevron-down", 14));
      this.barButton(style, "style", () => this.toggleMenu("style"));
      bar.append(style);
      tips.push(["style", [document.createTextNode(t("dstStyle"))], "at-start"]);
    }
    const mic = button("pill-btn pill-mic", t("dpMic"), "mic");
    mic.append(icon("mic", 16));
    this.barButton(mic, "mic", () => this.toggleMenu("mic"));
    const rec = button("pill-btn pill-rec", t("record"), "record");
    rec.append(el("span", "pill-rec-dot"));
    this.barButton(rec, "record", () => this.leave("record", "pill_record"));
    const app = button("pill-btn pill-app", t("dpOpenApp"), "app");
    app.append(mark());
    this.barButton(app, "app", () => this.leave("open", "pill_open"));
    bar.append(mic, rec, app);
    const hold = [document.createTextNode(`${t("dpHold")} `), keyCap(), document.createTextNode(` ${t("dpHoldTail")}`)];
    tips.push(["mic", hold, hasStyle ? "at-mid" : "at-start"]);
    tips.push(["record", [document.createTextNode(t("record"))], "at-end"]);
    tips.push(["app", [document.createTextNode(t("dpOpenApp"))], "at-end"]);
    if (this.menu) wrap.append(this.menuView(this.menu));
    else {
      const box = el("div", "pill-tips");
      for (const [which, content, align] of tips) {
        const tip = el("div", `pill-tip ${align}${which === this.pointedButton ? " shown" : ""}`);
        tip.dataset.tip = which;
        tip.append(...content);
        box.append(tip);
      }
      wrap.append(box);
    }
    wrap.append(bar);
    return wrap;
  }

  private barButton(b: HTMLButtonElement, which: Button, press: () => void): void {
    if (this.menu === which) b.classList.add("open");
    b.addEventListener("pointerenter", () => {
      this.pointedButton = which;
      for (const tip of this.container.querySelectorAll<HTMLElement>(".pill-tip")) {
        tip.classList.toggle("shown", tip.dataset.tip === which);
      }
    });
    b.addEventListener("click", press);
  }

  private menuView(menu: Menu): HTMLElement {
    if (menu === "lang") return this.langMenu();
    if (menu === "mic") return this.micMenu();
    return this.styleMenu();
  }

  private row(cls: string, chosen: boolean, name: string, side: string | null, press: () => void): HTMLButtonElement {
    const row = button(chosen ? `${cls} chosen` : cls, null, "row");
    const tick = el("span", "pill-lang-tick");
    if (chosen) tick.append(icon("check", 14));
    row.append(tick, el("span", "pill-lang-name", name));
    if (side !== null) row.append(el("span", "pill-lang-code", side));
    row.addEventListener("click", press);
    return row;
  }

  private langMenu(): HTMLElement {
    const menu = el("div", "pill-langs");
    menu.append(this.row("pill-lang pill-auto", this.language === "auto", t("dpAuto"), "AUTO", () => this.pickLanguage("auto")));
    menu.append(el("div", "pill-menu-rule"));
    for (const code of LANGUAGE_CODES) {
      menu.append(this.row("pill-lang", this.language === code, languageName(code), code.toUpperCase(), () => this.pickLanguage(code)));
    }
    return menu;
  }

  private micMenu(): HTMLElement {
    const menu = el("div", "pill-mics");
    menu.append(el("div", "pill-menu-head", t("dpMic")));
    const list = this.mics;
    const held = list !== null && this.mic !== null && list.devices.includes(this.mic);
    menu.append(this.row("pill-lang pill-mic-row", !held, t("dpMicDefault"), list?.default ?? null, () => this.pickMic(null)));
    if (list && list.devices.length > 0) {
      menu.append(el("div", "pill-menu-rule"));
      for (const name of list.devices) {
        menu.append(this.row("pill-lang pill-mic-row", held && name === this.mic, name, null, () => this.pickMic(name)));
      }
    }
    return menu;
  }

  private styleMenu(): HTMLElement {
    const menu = el("div", "pill-style-menu");
    const scroll = el("div", "pill-styles pill-style-scroll");
    const chosen = chosenStyle(this.styles);
    for (const style of this.styleRows()) {
      const row = this.row("pill-lang pill-style-row", style.id === chosen, style.name, null, () => {
        this.menu = null;
        this.pointedStyle = null;
        this.pickStyle(style.id, "pill");
        this.render();
      });
      row.querySelector(".pill-lang-name")?.classList.add("pill-style-name");
      row.addEventListener("pointerenter", () => this.pointStyle(style.id));
      scroll.append(row);
    }
    scroll.append(el("div", "pill-menu-rule"));
    const edit = this.row("pill-lang pill-style-row", false, t("dstEdit"), null, () => {
      this.menu = null;
      this.hovered = false;
      this.act("styles_edit");
      this.render();
    });
    edit.addEventListener("pointerenter", () => this.pointStyle(null));
    scroll.append(edit);
    const cards = el("div", "pill-style-cards");
    menu.append(scroll, cards);
    this.drawStyleCard(cards);
    return menu;
  }

  private pointStyle(id: string | null): void {
    this.pointedStyle = id;
    const cards = this.container.querySelector<HTMLElement>(".pill-style-cards");
    if (cards) this.drawStyleCard(cards);
  }

  private drawStyleCard(cards: HTMLElement): void {
    cards.replaceChildren();
    const style = this.styleRows().find((s) => s.id === this.pointedStyle);
    if (!style) return;
    const card = el("div", "pill-style-card");
    card.append(el("div", "pill-style-card-name", style.name), el("div", "pill-style-card-about", isText(style.about) ? style.about : ""));
    cards.append(card);
  }

  private liveView(opening: boolean): HTMLElement {
    const bar = el("div", opening ? "pill pill-live pill-waking" : "pill pill-live");
    bar.append(el("span", "pill-live-dot"));
    const meter = el("span", "pill-meter");
    for (const height of meterHeights(opening ? [] : this.levels)) {
      const b = el("i", "pill-meter-bar");
      b.style.height = `${height}px`;
      meter.append(b);
    }
    bar.append(meter, el("span", "pill-clock", opening ? "0:00" : clockText(Date.now() - this.since)));
    const style = this.chosenStyleOf();
    if (!opening && style && !this.dismissed) {
      bar.append(el("span", "pill-live-rule"), el("span", "pill-live-style", style.name));
    }
    return bar;
  }

  private closeButton(label: StringKey, press: () => void): HTMLButtonElement {
    const x = button("pill-card-x", t(label), "close");
    x.append(icon("x", 14));
    x.addEventListener("click", press);
    return x;
  }

  private cardFrame(cls: string, hint: Node[] | string, close: () => void): { card: HTMLElement; foot: HTMLElement } {
    const card = el("div", cls);
    const head = el("div", "pill-card-head");
    const words = el("div", "pill-card-hint");
    words.append(...(typeof hint === "string" ? [document.createTextNode(hint)] : hint));
    head.append(words, this.closeButton("dpDismiss", close));
    const foot = el("div", "pill-card-foot");
    card.append(head);
    return { card, foot };
  }

  private textCard(): HTMLElement {
    const current = this.card!;
    const { card, foot } = this.cardFrame("pill-card", t("dpCardHint"), () => {
      this.card = null;
      this.say("vesk://pill-card-closed", { id: current.id ?? null });
      this.render();
    });
    card.append(el("div", "pill-card-text", current.text));
    const copy = button(current.copied ? "pill-copy done" : "pill-copy", null, "copy");
    if (current.copied) copy.append(icon("check", 14), document.createTextNode(t("dpCopied")));
    else copy.append(icon("copy", 14), document.createTextNode(t("dpCopy")));
    copy.addEventListener("click", () => this.copy());
    foot.append(copy);
    card.append(foot);
    return card;
  }

  private deafCard(): HTMLElement {
    const words = this.restartFailed ? t("dpDeafQuit") : t("dpDeaf");
    const { card, foot } = this.cardFrame("pill-card deaf", words, () => {
      this.deaf = false;
      this.render();
    });
    if (!this.restartFailed) {
      const relaunch = button("pill-copy", null, "restart");
      relaunch.textContent = t("updateRestart");
      relaunch.addEventListener("click", () => this.restart());
      foot.append(relaunch);
      card.append(foot);
    }
    return card;
  }

  private troubleCard(): HTMLElement {
    const trouble = this.trouble!;
    const words =
      trouble.why === "lost"
        ? t("dpLost")
        : trouble.device
          ? interpolate(t("dpUnheard"), { device: trouble.device })
          : t("dpUnheardAny");
    const { card, foot } = this.cardFrame("pill-card", words, () => {
      this.trouble = null;
      this.render();
    });
    const go = button("pill-copy pill-quiet", null, "trouble");
    go.textContent = trouble.why === "lost" ? t("dpOpenDictations") : t("dpPickMic");
    go.addEventListener("click", () => this.troubleAction());
    foot.append(go);
    card.append(foot);
    return card;
  }

  private motionOf(state: HeyState): OrbMotionName | null {
    if (state === "listening" || state === "checking") return "listen";
    if (state === "speaking") return "talk";
    return null;
  }

  private heyHint(talk: Conversation["talk"]): HTMLElement {
    const hint = el("span", "pill-hey-hint");
    if (talk === "push_to_talk") hint.append(...withKey(t("hcLetGoEnds"), true));
    else hint.append(...withKey(t("hcKeyEnds")));
    return hint;
  }

  private heyView(): HTMLElement {
    const hey = this.hey!;
    const state: HeyState = hey.state === "heard" && !this.live() ? "connecting" : hey.state;
    const bar = el("div", "pill pill-hey");
    bar.dataset.state = state;
    if (state === "failed") bar.append(mark());
    else bar.append(this.orbButton(this.motionOf(state)));
    const words: Record<HeyState, StringKey> = {
      speaking: "hcSpeaking",
      checking: "hcChecking",
      connecting: "hcConnecting",
      failed: "hcFailed",
      listening: "hcListening",
      heard: "hcListening",
      confirm: "hcListening",
    };
    bar.append(el("span", "pill-hey-words", t(words[state])));
    if (state === "checking" || state === "connecting") {
      const d = el("span", "pill-hey-dots");
      d.append(...dots("pill-writing-dot"));
      bar.append(d);
      if (state === "checking") bar.append(el("span", "pill-live-rule"));
    }
    if (state !== "failed") bar.append(this.heyHint(hey.talk));
    if (state !== "connecting" && state !== "failed") bar.append(el("span", "pill-live-dot"));
    bar.append(this.closeButton(state === "failed" ? "dismiss" : "hcEnd", () => this.endConversation()));
    return bar;
  }

  private confirmCard(): HTMLElement {
    const hey = this.hey!;
    const card = el("div", "pill-hey-card");
    const head = el("div", "pill-hey-head");
    head.append(this.orbButton("listen"), el("span", "pill-hey-asks", t("hcAsks")));
    if (hey.talk === "push_to_talk") head.append(this.heyHint(hey.talk));
    head.append(el("span", "pill-live-dot"), this.closeButton("hcEnd", () => this.endConversation()));
    card.append(head, el("div", "pill-hey-question", hey.question ?? ""));
    const foot = el("div", "pill-hey-foot");
    const buttons = el("div", "pill-hey-buttons");
    const no = button("pill-copy pill-quiet", null, "no");
    no.textContent = t("hcNo");
    no.addEventListener("click", () => {
      this.act("hey_no");
      this.render();
    });
    const yes = button(hey.destroys ? "pill-copy pill-hey-destroy" : "pill-copy", null, "yes");
    yes.textContent = hey.destroys ? t("delete") : t("hcYes");
    yes.addEventListener("click", () => {
      this.act("hey_yes");
      this.render();
    });
    buttons.append(no, yes);
    foot.append(el("span", "pill-hey-say", t("hcOrSay")), buttons);
    card.append(foot);
    return card;
  }

  private tipCard(): HTMLElement {
    const tip = this.tip!;
    const card = el("div", "pill-tip-card");
    const head = el("div", "pill-tip-head");
    head.append(mark(), el("span", "pill-tip-title", t("hdTipTitle")), this.closeButton("dpDismiss", () => {
      this.tipGoes("x");
      this.render();
    }));
    const tryIt = el("div", "pill-tip-was");
    // The key the tip was sent with: the main page names the trigger that starts a conversation.
    tryIt.append(...withKey(t("hdTry"), false, tip.key));
    card.append(head, el("div", "pill-tip-was", t("hdWas")), tryIt, el("div", "pill-tip-say", tip.say));
    return card;
  }

  // ---- the orb -------------------------------------------------------------------------

  private orbButton(motion: OrbMotionName | null): HTMLButtonElement {
    const orb = orbElement(motion);
    orb.addEventListener("click", () => {
      if (orb.dataset.motion && !this.motionQuery?.matches) this.orb.poke = 1;
      const ring = orb.querySelector(".pill-orb-ring");
      orb.classList.remove("poked");
      void (ring as HTMLElement | null)?.offsetWidth;
      orb.classList.add("poked");
      this.act("orb");
    });
    return orb;
  }

  private animatedOrbs(): HTMLElement[] {
    return [...this.container.querySelectorAll<HTMLElement>(".pill-orb[data-motion]")];
  }

  /** Starts or stops the orb's frames to match what is on screen and the motion setting. */
  private followMotionSetting(): void {
    const reduced = this.motionQuery?.matches === true;
    if (reduced) {
      for (const spin of this.container.querySelectorAll<SVGElement>(".pill-orb-spin")) spin.style.transform = "";
      return;
    }
    if (this.animating || this.animatedOrbs().length === 0) return;
    this.animating = true;
    this.frame((time) => this.orbFrame(time));
  }

  private orbFrame(time: number): void {
    const orbs = this.animatedOrbs();
    if (orbs.length === 0 || this.motionQuery?.matches === true) {
      this.animating = false;
      this.orb.pause();
      for (const spin of this.container.querySelectorAll<SVGElement>(".pill-orb-spin")) spin.style.transform = "";
      return;
    }
    this.orb.step(time, orbs[0]!.dataset.motion as OrbMotionName);
    for (const orb of orbs) {
      const spin = orb.querySelector<SVGElement>(".pill-orb-spin");
      if (spin) spin.style.transform = this.orb.transform();
    }
    this.frame((next) => this.orbFrame(next));
  }

  // ---- events --------------------------------------------------------------------------

  private stopRefresh(): void {
    if (this.refresh !== null) clearTimeout(this.refresh);
    this.refresh = null;
  }

  private startRefresh(): void {
    this.stopRefresh();
    const tick = () => {
      this.refresh = setTimeout(() => {
        this.render();
        tick();
      }, CLOCK_MS);
    };
    tick();
  }

  onState(payload: unknown): void {
    const p = record(payload);
    const state = p.state;
    if (state === "opening") {
      this.phase = "opening";
      this.dismissed = false;
      this.currentId = isNumber(p.id) ? p.id : null;
      this.menu = null;
      this.levels = [];
      this.stopRefresh();
      this.render();
      if (isNumber(p.at) && isNumber(p.id)) {
        const { at, id } = p;
        void this.sizing.then(() => {
          this.frame(() => this.say("vesk://pill-shown", { id, ms: Math.max(0, Date.now() - at) }));
        });
      }
      return;
    }
    if (state === "writing" && this.dismissed) {
      this.phase = "rest";
      this.stopRefresh();
      this.render();
      return;
    }
    if (state === "listening") {
      this.phase = "listening";
      if (this.card) {
        this.say("vesk://pill-card-closed", { id: this.card.id ?? null });
        this.card = null;
      }
      this.deaf = false;
      this.restartFailed = false;
      this.trouble = null;
      this.menu = null;
      this.since = isNumber(p.at) ? p.at : Date.now();
      this.levels = [];
      this.startRefresh();
    } else if (state === "writing") {
      if (this.phase === "listening") this.tipGoes("dictated");
      this.phase = "writing";
      this.stopRefresh();
    } else if (state === "idle" && isNumber(p.id) && p.id !== this.currentId) {
      return;
    } else if (state === "idle" || state === "failed") {
      this.phase = "rest";
      this.stopRefresh();
    }
    this.render();
  }

  onLevel(payload: unknown): void {
    if (this.phase !== "listening") return;
    const level = record(payload).level;
    this.levels.push(isNumber(level) ? level : 0);
    if (this.levels.length > METER_BARS) this.levels.splice(0, this.levels.length - METER_BARS);
    this.render();
  }

  onPointer(payload: unknown): void {
    const p = record(payload);
    if (payload === null || !isNumber(p.x) || !isNumber(p.y)) {
      if (payload !== null) return;
      this.tipPaused = false;
      this.hovered = false;
      this.menu = null;
      this.pointedStyle = null;
      this.pointedButton = "mic";
      this.pointedControl = null;
      this.render();
      return;
    }
    const at = document.elementFromPoint(p.x, p.y);
    this.tipPaused = at?.closest(".pill-tip-card") != null;
    if (!this.tipPaused && !this.hovered && (!this.tip || at?.closest(".pill, .pill-hover") != null)) {
      this.hovered = true;
      this.render();
    }
    const control = document.elementFromPoint(p.x, p.y)?.closest("[data-control]") ?? null;
    if (control !== this.pointedControl) {
      this.pointedControl?.classList.remove("pointed");
      this.pointedControl = control;
      if (control) {
        control.classList.add("pointed");
        control.dispatchEvent(new Event("pointerenter"));
      }
    }
  }

  onNextStyle(): void {
    if (!this.styles || !this.live() || this.hey?.state === "heard") return;
    const list = this.styleRows();
    if (list.length === 0) return;
    const chosen = chosenStyle(this.styles);
    const at = list.findIndex((s) => s.id === chosen);
    const next = at < 0 ? list[0]! : list[(at + 1) % list.length]!;
    this.pickStyle(next.id, "pill-key");
    this.render();
  }

  private pickStyle(id: string, where: string): void {
    const styles = this.styles;
    if (!styles) return;
    const before = chosenStyle(styles);
    if (id === before) return;
    writeChosenStyle(id);
    this.act("style_pick", {
      from: before === null ? "unknown" : styleKind(styles, before),
      to: styleKind(styles, id),
      where,
      toDefault: id === styles.defaultStyle,
    });
  }

  onCard(payload: unknown): void {
    const p = record(payload);
    if (!isText(p.text) || p.text === "") return;
    this.card = { text: p.text, copied: false, ...(isText(p.id) ? { id: p.id } : {}) };
    this.render();
  }

  onTrouble(payload: unknown): void {
    const p = record(payload);
    if (p.why !== "unheard" && p.why !== "lost") return;
    this.trouble = { why: p.why, device: isText(p.device) && p.device.trim() !== "" ? p.device : null };
    this.render();
  }

  onDeaf(): void {
    this.deaf = true;
    this.restartFailed = false;
    this.render();
  }

  onStyles(payload: unknown): void {
    const p = record(payload);
    if (Array.isArray(p.list)) {
      this.styles = {
        account: isText(p.account) ? p.account : "",
        defaultStyle: isText(p.defaultStyle) ? p.defaultStyle : "",
        list: p.list as DictationStyle[],
      };
    } else {
      this.styles = null;
      this.pointedStyle = null;
      if (this.menu === "style") this.menu = null;
    }
    this.render();
  }

  onHey(payload: unknown): void {
    const p = record(payload);
    const state = p.state;
    if (state === "heard") this.tipGoes("hey");
    if (state === "off") {
      this.clearHey();
    } else if (HEY_STATES.includes(state as HeyState)) {
      this.clearHey();
      const hey: Conversation = { state: state as HeyState };
      if (isText(p.question)) hey.question = p.question;
      if (p.destroys === true) hey.destroys = true;
      if (p.talk === "hands_free" || p.talk === "push_to_talk") hey.talk = p.talk;
      this.hey = hey;
      if (hey.state === "failed") {
        this.heyTimer = setTimeout(() => {
          this.heyTimer = null;
          if (this.hey === hey) {
            this.hey = null;
            this.render();
          }
        }, FAILED_HEY_MS);
      }
    } else {
      return;
    }
    this.render();
  }

  private clearHey(): void {
    this.hey = null;
    if (this.heyTimer !== null) clearTimeout(this.heyTimer);
    this.heyTimer = null;
  }

  onHeyLevel(payload: unknown): void {
    const level = record(payload).level;
    if (isNumber(level)) this.orb.hearVoice(level, this.frameClock());
  }

  onTip(payload: unknown): void {
    const p = record(payload);
    if (!isText(p.say) || p.say === "" || !isText(p.key)) return;
    if (this.tip || this.hey || this.phase !== "rest") return;
    if (!TIP_VIEWS.includes(this.view())) return;
    this.tip = { say: p.say, key: p.key, left: TIP_MS };
    this.tipPaused = false;
    const tip = this.tip;
    const tick = () => {
      this.tipTimer = setTimeout(() => {
        if (this.tip !== tip) return;
        if (!this.tipPaused && !this.live()) tip.left -= TIP_STEP_MS;
        if (tip.left <= 0) {
          this.tipGoes("timeout");
          this.render();
          return;
        }
        tick();
      }, TIP_STEP_MS);
    };
    tick();
    this.render();
    this.act("tip_shown");
  }

  private tipGoes(why: "x" | "timeout" | "dictated" | "hey", quietly = false): void {
    if (!this.tip) return;
    this.tip = null;
    this.tipPaused = false;
    if (this.tipTimer !== null) clearTimeout(this.tipTimer);
    this.tipTimer = null;
    if (!quietly) this.act("tip_gone", { why });
  }

  reset(): void {
    this.styles = null;
    this.pointedStyle = null;
    this.card = null;
    this.deaf = false;
    this.restartFailed = false;
    this.trouble = null;
    this.clearHey();
    this.dismissed = false;
    this.tipGoes("x", true);
    this.phase = "rest";
    this.pointedButton = "mic";
    this.pointedControl = null;
    this.menu = null;
    this.hovered = false;
    this.levels = [];
    this.stopRefresh();
    this.render();
    void invoke("pill_fresh").catch(() => {});
  }

  // ---- user actions --------------------------------------------------------------------

  private toggleMenu(menu: Menu): void {
    if (this.menu === menu) {
      this.menu = null;
      this.render();
      return;
    }
    this.openMenu(menu);
  }

  private openMenu(menu: Menu): void {
    this.menu = menu;
    if (menu === "style") this.act("style");
    if (menu === "mic") {
      this.mics = null;
      this.act("mic");
      void invoke<unknown>("dictate_mics").then(
        (answer) => this.takeMics(answer),
        () => this.takeMics(null),
      );
    }
    this.render();
  }

  private takeMics(answer: unknown): void {
    const a = record(answer);
    const devices = Array.isArray(a.devices) ? a.devices.filter(isText) : [];
    this.mics = { default: isText(a.default) ? a.default : null, devices, chosen: this.mic };
    if (this.menu === "mic") this.render();
  }

  private pickLanguage(code: DictationLanguage): void {
    if (code !== "auto" && !isLanguageCode(code)) return;
    this.language = code;
    this.menu = null;
    writeDictationLanguage(code);
    void announceLanguage(code).catch(() => {});
    this.act("lang", { lang: code });
    this.render();
  }

  private pickMic(name: string | null): void {
    this.mic = name;
    this.menu = null;
    writeDictationMic(name);
    void announceMic(name).catch(() => {});
    this.act("mic_pick", { mic: name === null ? "default" : "chosen" });
    this.render();
  }

  /** Record and app: the pill steps back and the main window takes over. */
  private leave(act: "record" | "open", command: "pill_record" | "pill_open"): void {
    this.menu = null;
    this.hovered = false;
    this.act(act);
    void invoke(command).catch(() => {});
    this.render();
  }

  private copy(): void {
    const card = this.card;
    if (!card || card.copied) return;
    card.copied = true;
    this.say("vesk://pill-copy", { id: card.id ?? null, text: card.text });
    this.act("copy");
    setTimeout(() => {
      if (this.card === card) {
        this.card = null;
        this.render();
      }
    }, COPIED_MS);
    this.render();
  }

  private restart(): void {
    this.act("restart");
    invoke("request_restart").catch((error: unknown) => {
      this.restartFailed = true;
      this.act("restart_failed", { why: String(error) });
      this.render();
    });
  }

  private troubleAction(): void {
    const trouble = this.trouble;
    if (!trouble) return;
    this.trouble = null;
    if (trouble.why === "unheard") {
      this.pointedButton = "mic";
      this.openMenu("mic");
      return;
    }
    this.act("dictations");
    void invoke("pill_open").catch(() => {});
    this.render();
  }

  private endConversation(): void {
    const hey = this.hey;
    if (!hey) return;
    if (hey.state === "heard" && (this.live() || this.phase === "writing")) {
      this.dismissed = true;
      this.clearHey();
      if (this.phase === "writing") this.phase = "rest";
    } else if (hey.state === "failed") {
      this.clearHey();
      this.render();
      return;
    }
    this.act("hey_end");
    this.render();
  }
}
