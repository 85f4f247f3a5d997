// The invitation cards of the meetings screen's aside: dictation, then the outside assistants.
// The first card not done and not put away shows, and only while no list filter is set.

import { t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon, type IconName } from "../../trigger-key/elements";
import { offerArtClass, OFFER_EYEBROW, OFFER_GLYPH_PX, type OfferArt } from "../kit/fade";
import { accountAround, isObject, readJson, writeText } from "./around";
import { filterIsSet, watchListFilter } from "./small";
import { already, dictationAvailable, refreshAccountState, watchAccountState } from "./state";
import { cutOf, openDictationVideo } from "./video";

export const INVITE_AWAY_KEY = "vesk.invite.away";
const DAY_MS = 86_400_000;
const PLACE = "meetings";

export type CardName = "dictation" | "assistant";

interface CardKind {
  name: CardName;
  glyph: IconName;
  art: () => OfferArt | null;
  eyebrow?: StringKey;
  head: StringKey;
  text: StringKey;
  button: StringKey;
  cost?: StringKey;
  /** Taken once: pressing the button puts the card away for good. */
  once: boolean;
  done: () => boolean;
  press: () => void;
}

export interface CardOptions {
  /** Whether the platform hosts dictation here. */
  dictationHere: () => boolean;
  /** Opens the outside assistants' screen. */
  openAssistants: () => void;
}

const accountId = (): string => accountAround.session.currentUser()?.id ?? "";

function awayMap(): Record<string, number | null> {
  const stored = readJson(INVITE_AWAY_KEY);
  return isObject(stored) ? (stored as Record<string, number | null>) : {};
}

/** Whether the card is put away for the current account now. */
export function isAway(card: CardName, now: number = accountAround.now()): boolean {
  const map = awayMap();
  const key = `${accountId()}:${card}`;
  if (!(key in map)) return false;
  const until = map[key];
  return until === null || (typeof until === "number" && now < until);
}

/** Puts the card away for `days`, or for good with null. */
export function putAway(card: CardName, days: number | null, now: number = accountAround.now()): void {
  const map = awayMap();
  map[`${accountId()}:${card}`] = days === null ? null : now + days * DAY_MS;
  if (!writeText(INVITE_AWAY_KEY, JSON.stringify(map))) {
    accountAround.reportFailure("invite_away", new Error("localStorage would not hold the put-away card"));
  }
}

function kinds(options: CardOptions): CardKind[] {
  const cut = () => cutOf(accountAround.surface());
  return [
    {
      name: "dictation",
      glyph: "audio-lines",
      art: () => {
        const c = cut();
        return c ? (`dict-${c}` as OfferArt) : null;
      },
      eyebrow: "cardDictEyebrow",
      head: "cardDictHead",
      text: "cardDictWhy",
      button: "cardDictOpen",
      once: true,
      done: () => already().dictated === true || !dictationAvailable() || !options.dictationHere() || cut() === null,
      press: () => openDictationVideo("card"),
    },
    {
      name: "assistant",
      glyph: "message-square",
      art: () => "mcp",
      head: "cardAssistantHead",
      text: "cardAssistantWhy",
      button: "cardAssistantOpen",
      cost: "cardAssistantCostHere",
      once: false,
      done: () => already().assistant === true,
      press: () => options.openAssistants(),
    },
  ];
}

export interface InvitationCards {
  node: HTMLElement;
  repaint(): void;
  stop(): void;
}

export function invitationCards(mount: HTMLElement, isHeld: () => boolean, options: CardOptions): InvitationCards {
  const node = mount.appendChild(el("div", "invite-cards"));
  const seen = new Set<CardName>();
  const heldSent = new Set<CardName>();
  const cards = kinds(options);

  function draw(card: CardKind): HTMLElement {
    const box = el("section", "offer-card invite-card");
    box.dataset.card = card.name;
    const art = card.art();
    if (art) box.append(el("div", offerArtClass(art)));
    if (card.eyebrow) box.append(el("p", OFFER_EYEBROW, t(card.eyebrow)));
    const head = box.appendChild(el("h3", "offer-head"));
    head.append(icon(card.glyph, OFFER_GLYPH_PX), el("span", "", t(card.head)));
    box.append(el("p", "offer-why", t(card.text)));
    if (card.cost) box.append(el("p", "offer-cost", t(card.cost)));
    const go = box.appendChild(el("button", "btn go offer-go", t(card.button)));
    go.type = "button";
    go.addEventListener("click", () => {
      accountAround.track("invite_pressed", { card: card.name, place: PLACE, did: "screen" });
      if (card.once) {
        putAway(card.name, null);
        accountAround.track("invite_put_away", { card: card.name, place: PLACE, days: null, why: "taken" });
      }
      card.press();
      repaint();
    });
    const hide = box.appendChild(el("button", "offer-hide", "×"));
    hide.type = "button";
    hide.setAttribute("aria-label", t("cardHide"));
    hide.addEventListener("click", () => {
      putAway(card.name, null);
      accountAround.track("invite_put_away", { card: card.name, place: PLACE, days: null, why: "hidden" });
      repaint();
    });
    return box;
  }

  function repaint(): void {
    const card = filterIsSet() ? undefined : cards.find((c) => !c.done() && !isAway(c.name));
    if (!card) {
      node.replaceChildren();
      return;
    }
    if (isHeld()) {
      node.replaceChildren();
      if (!heldSent.has(card.name)) {
        heldSent.add(card.name);
        accountAround.track("invite_held", { card: card.name, place: PLACE });
      }
      return;
    }
    if (node.firstElementChild instanceof HTMLElement && node.firstElementChild.dataset.card === card.name) return;
    node.replaceChildren(draw(card));
    if (!seen.has(card.name)) {
      seen.add(card.name);
      accountAround.track("invite_seen", { card: card.name, place: PLACE, already_done: card.done() });
    }
  }

  const refresh = () => {
    if (document.visibilityState !== "hidden") void refreshAccountState();
  };
  const stops = [watchAccountState(repaint), watchListFilter(repaint)];
  document.addEventListener("visibilitychange", refresh);
  window.addEventListener("focus", refresh);
  repaint();
  return {
    node,
    repaint,
    stop() {
      for (const stop of stops) stop();
      document.removeEventListener("visibilitychange", refresh);
      window.removeEventListener("focus", refresh);
      node.remove();
    },
  };
}

/**
 * For the meetings list's aside slot: each build of the list gets a fresh holder with the
 * cards, which stop when the holder leaves the page.
 */
export function asideCards(isHeld: () => boolean, options: CardOptions): () => Node {
  return () => {
    const holder = el("div", "aside-cards");
    const cards = invitationCards(holder, isHeld, options);
    const gone = new MutationObserver(() => {
      if (holder.isConnected) return;
      gone.disconnect();
      cards.stop();
    });
    queueMicrotask(() => {
      if (holder.isConnected) gone.observe(document.body, { childList: true, subtree: true });
    });
    return holder;
  };
}
