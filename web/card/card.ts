// The call card's page: one offer to record a call, with a small menu, a close button and a
// clock that lets the offer expire when nobody looks at it.
import { interpolate, invoke, t } from "../core/index";
import { flavour } from "../distribution/index";
import { CARD_LIFETIME_SEC, type CardAction } from "../offers/index";

export type CardSubject = { id: string; title: string; app: string };

const TICK_MS = 100;
const LIFETIME_MS = CARD_LIFETIME_SEC * 1000;
const SVG = "http://www.w3.org/2000/svg";

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(cls: string, text: string, onPress: () => void): HTMLButtonElement {
  const b = el("button", cls, text);
  b.type = "button";
  b.addEventListener("click", onPress);
  return b;
}

function caret(): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("class", "offer-caret");
  svg.setAttribute("width", "12");
  svg.setAttribute("height", "12");
  svg.setAttribute("viewBox", "0 0 12 12");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", "M2.5 4.25 6 7.75 9.5 4.25");
  path.setAttribute("fill", "none");
  path.setAttribute("stroke", "currentColor");
  path.setAttribute("stroke-width", "1.5");
  path.setAttribute("stroke-linecap", "round");
  path.setAttribute("stroke-linejoin", "round");
  svg.append(path);
  return svg;
}

interface Card {
  wrap: HTMLDivElement;
  menu: HTMLDivElement;
  bar: HTMLElement;
}

function buildCard(subject: CardSubject, answer: (action: CardAction) => void): Card {
  const wrap = el("div", "offer-wrap");
  const offer = el("div", "offer");
  const row = el("div", "offer-row");
  const mark = el("span", "mark offer-mark");
  mark.setAttribute("aria-hidden", "true");
  const says = el("div", "offer-says");
  says.append(el("div", "offer-title", subject.title), el("div", "offer-app", subject.app));
  const act = el("div", "offer-act");
  const more = button("offer-more", "", () => {
    menu.hidden = !menu.hidden;
    more.setAttribute("aria-expanded", String(!menu.hidden));
  });
  more.setAttribute("aria-label", t("cardMore"));
  more.setAttribute("aria-expanded", "false");
  more.append(caret());
  act.append(button("offer-go", t("cardRecord"), () => answer("record")), more);
  row.append(mark, says, act);
  const clock = el("div", "offer-clock");
  const bar = el("i");
  clock.append(bar);
  offer.append(row, clock);

  const close = button("offer-x", "✕", () => answer("dismiss"));
  close.setAttribute("aria-label", t("dismiss"));

  const menu = el("div", "offer-menu");
  menu.hidden = true;
  menu.append(
    button("offer-item", t("cardOpen"), () => answer("open")),
    el("hr"),
    button("offer-item", interpolate(t("cardMute"), { name: subject.app }), () => answer("mute")),
    button("offer-item", t("cardSettings"), () => answer("settings")),
  );

  wrap.append(offer, close, menu);
  return { wrap, menu, bar };
}

function paddingOf(style: CSSStyleDeclaration, side: "paddingTop" | "paddingBottom"): number {
  const value = parseFloat(style[side]);
  return Number.isFinite(value) ? value : 0;
}

/** Keeps the window's height on the card's: one request at a time, none for a height already asked. */
function fitHeight(wrap: HTMLElement): void {
  let wanted = 0;
  let asked: number | null = null;
  let queue = Promise.resolve();
  const ask = async () => {
    const height = wanted;
    if (height === asked) return;
    asked = height;
    try {
      await invoke("card_height", { height });
    } catch {
      asked = null; // the next change asks again
    }
  };
  new ResizeObserver(() => {
    const body = getComputedStyle(document.body);
    const height =
      wrap.getBoundingClientRect().height + paddingOf(body, "paddingTop") + paddingOf(body, "paddingBottom");
    if (!(height > 0)) return;
    wanted = height;
    queue = queue.then(ask);
  }).observe(wrap);
}

let stopClock: (() => void) | null = null;

/** Counts the offer's lifetime while nobody points at the card or reads its menu. */
function startClock(card: Card, expire: () => void): void {
  stopClock?.();
  let counted = 0;
  let lastTick = Date.now();
  let pointed = false;
  card.wrap.addEventListener("pointerenter", () => (pointed = true));
  card.wrap.addEventListener("pointerleave", () => (pointed = false));
  const timer = setInterval(() => {
    const now = Date.now();
    if (!pointed && card.menu.hidden) counted += Math.max(0, now - lastTick);
    lastTick = now;
    const share = Math.min(1, counted / LIFETIME_MS);
    card.bar.style.width = `${share * 100}%`;
    if (share >= 1) {
      stop();
      expire();
    }
  }, TICK_MS);
  const stop = () => {
    clearInterval(timer);
    if (stopClock === stop) stopClock = null;
  };
  stopClock = stop;
}

async function start(): Promise<void> {
  document.documentElement.dataset.distribution = flavour;
  const given = await invoke<Partial<CardSubject> | null>("card_subject").catch(() => null);
  if (!given || typeof given !== "object") return;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const subject: CardSubject = { id: text(given.id), title: text(given.title), app: text(given.app) };
  const answer = (action: CardAction) => {
    invoke("card_answer", { action, id: subject.id }).catch(() => {});
  };
  const card = buildCard(subject, answer);
  document.body.replaceChildren(card.wrap);
  fitHeight(card.wrap);
  startClock(card, () => answer("expire"));
}

void start();
