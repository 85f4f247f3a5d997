// The promise cards, the first of the follow-ups on a meeting's summary tab: what the user promised
// other people in the meeting, each card with what can be done about it (see and send the letter,
// hand the work to an assistant, put it into To Do, hide it). The offers and the to-do rows'
// states live for the page; an answer that arrives after the account changed is dropped.

import { count as withCount, interpolate, monthLong, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { ApiError } from "../api-error";
import { readLetterOffer } from "../mailbox";
import type { MeetingRecord, SummaryCard } from "../meeting/parts";
import { requestFailedTo } from "../reports";
import { notesCardAllowed } from "../summary-mail/notes";
import { promiseAround } from "./around";
import { assistantButton, assistantSignature, withItems } from "./assistant";
import { fetchDecision, readPromiseOffer, settled, type OfferState, type PromiseCard, type PromiseOffer } from "./offer";
import { closePromiseSheet, openPromiseSheet } from "./sheet";
import { todoOffered, todoRow, type TodoState } from "./todo";

const states = new Map<string, OfferState>();
const shown = new Set<string>();
const rows = new Map<string, TodoState>();
const redraws = new Map<string, () => void>();
let generation = 0;
let signature: string | null = null;
let watching = false;

/** Closes the letter sheet and forgets every offer, shown mark and row; answers on their way are dropped. */
export function forgetPromises(): void {
  closePromiseSheet();
  states.clear();
  shown.clear();
  rows.clear();
  redraws.clear();
  pending.clear();
  generation += 1;
}

/** The meeting's offer as the page holds it now, or null. */
export function heldPromises(id: string): PromiseOffer | null {
  const state = states.get(id);
  return state?.kind === "offer" ? state.offer : null;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The meeting's offers on their way: a second ask while one runs waits for that one. */
const pending = new Map<string, Promise<PromiseOffer | null>>();

/** Asks for the meeting's offer; `then` runs with the new offer once it is held. */
export async function fetchPromises(id: string, summary: string, then?: (offer: PromiseOffer) => void): Promise<void> {
  let asking = pending.get(id);
  if (!asking) {
    const mine: Promise<PromiseOffer | null> = askOffer(id, summary).finally(() => {
      if (pending.get(id) === mine) pending.delete(id);
    });
    pending.set(id, (asking = mine));
  }
  const offer = await asking;
  if (offer) then?.(offer);
}

async function askOffer(id: string, summary: string): Promise<PromiseOffer | null> {
  const asked = generation;
  const before = states.get(id);
  // An offer still shown keeps being drawn while the new one is asked for.
  if (before?.kind !== "offer") states.set(id, { kind: "asking" });
  let answer: unknown;
  try {
    answer = await promiseAround.offer(id);
  } catch (error) {
    if (asked !== generation) return null;
    states.set(id, { kind: "failed", at: promiseAround.now() });
    // A meeting the server picks no promises from answers 404: nothing to say about it.
    if (!(error instanceof ApiError && error.status === 404)) requestFailedTo(promiseAround, "promises_offer", error, { recording: id });
    return null;
  }
  if (asked !== generation) return null;
  const offer = readPromiseOffer(answer);
  states.set(id, { kind: "offer", offer, at: promiseAround.now(), summary });
  redraws.get(id)?.();
  return offer;
}

/** Puts a changed card (or, with null, its absence) into the meeting's held offer and draws again. */
function changeCard(id: string, asked: number, cardId: string, change: (card: PromiseCard) => PromiseCard | null, offerChange?: (offer: PromiseOffer) => PromiseOffer): void {
  const state = states.get(id);
  if (asked !== generation || state?.kind !== "offer") return;
  const cards = state.offer.cards.flatMap((c) => {
    if (c.id !== cardId) return [c];
    const next = change(c);
    return next ? [next] : [];
  });
  const offer = { ...state.offer, cards };
  states.set(id, { ...state, offer: offerChange ? offerChange(offer) : offer });
  redraws.get(id)?.();
}

/** A card's filing date as the page's language writes a day and a month; `byDate` is read as a UTC date. */
export function dueDate(byDate: string): string {
  const [, month, day] = byDate.split("-").map(Number);
  if (!month || !day) return "";
  return interpolate(t("dateDay"), { d: String(day), m: monthLong(month - 1) });
}

const NBSP = "\u00a0";
const DOT = " · ";

function settledLine(card: PromiseCard): HTMLElement {
  const line = el("div", "pr-card pr-done");
  line.append(icon("check", 18));
  let after: string;
  if (card.sent) {
    after = card.to.name ? interpolate(t("prSentTo"), { name: card.to.name }) : withCount("snSentWho", card.sent.count);
  } else {
    const due = card.byDate ? dueDate(card.byDate) : "";
    const reminders = card.task?.dest === "reminders";
    after = due ? interpolate(t(reminders ? "tdInRemDue" : "tdInDue"), { date: due }) : t(reminders ? "tdInRem" : "tdIn");
  }
  line.append(el("span", "pr-done-words", `${card.what}${DOT}${after}`));
  return line;
}

const MARKS = { write: "mail", attach: "paperclip", work: "file-text" } as const;

function openCard(id: string, card: PromiseCard, offer: PromiseOffer, summary: string, asked: number): HTMLElement {
  const node = el("div", `pr-card pr-kind-${card.kind}`);
  node.dataset.promise = card.id;
  node.append(icon(MARKS[card.kind], 18));
  const words = node.appendChild(el("div", "pr-words"));
  words.append(el("p", "pr-what", withItems(card)));
  const parts = [card.to.name ? interpolate(t("prTo"), { name: card.to.name }) : "", card.byWhen];
  if (card.kind === "attach") parts.push(t("prNeedsFile").split(" ").join(NBSP));
  const meta = parts.filter((p) => p !== "").join(DOT);
  if (meta) words.append(el("p", "pr-meta", meta));
  if (card.kind === "work") words.append(el("p", "pr-work", t("prWork")));

  const buttons = words.appendChild(el("div", "pr-buttons"));
  if (card.kind === "work") {
    const write = assistantButton(id, card, offer);
    if (write) buttons.append(write);
  } else if (card.letter && card.digest && readLetterOffer(offer.raw).from !== "") {
    const see = buttons.appendChild(el("button", "btn go pr-see", t(card.kind === "attach" ? "prAttachSee" : "prSee")));
    see.type = "button";
    see.addEventListener("click", () => {
      const now = heldPromises(id);
      const current = now?.cards.find((c) => c.id === card.id);
      if (asked !== generation || !now || !current) return;
      openPromiseSheet({
        meetingId: id,
        card: current,
        offer: now,
        refetch: (then) => void fetchPromises(id, summary, then),
        sent: (answer, ticked) =>
          changeCard(
            id,
            asked,
            card.id,
            (c) => ({ ...c, sent: { at: answer.at || new Date(promiseAround.now()).toISOString(), count: answer.sent ?? ticked } }),
            (o) => ({ ...o, left: o.left === null ? null : Math.max(0, o.left - (answer.sent ?? ticked)) }),
          ),
      });
    });
  }
  const hide = buttons.appendChild(el("button", "btn ghost pr-hide", t("prHide")));
  hide.type = "button";
  hide.addEventListener("click", () => void hideCard(id, card, hide, asked));

  if (card.kind === "work" && todoOffered(offer)) {
    const key = `${id}/${card.id}`;
    let state = rows.get(key);
    if (!state) rows.set(key, (state = { busy: false, line: null }));
    const slot = words.appendChild(el("div", "td-slot"));
    const context = {
      meetingId: id,
      card,
      offer,
      state,
      changed: () => slot.replaceChildren(todoRow(context)),
      filed: (at: string) => changeCard(id, asked, card.id, (c) => ({ ...c, task: { at, dest: "todo" } })),
      refetch: () => void fetchPromises(id, summary),
    };
    slot.append(todoRow(context));
  }
  return node;
}

async function hideCard(id: string, card: PromiseCard, button: HTMLButtonElement, asked: number): Promise<void> {
  button.hidden = true;
  try {
    await promiseAround.hide(id, card.id);
  } catch (error) {
    button.hidden = false;
    requestFailedTo(promiseAround, "promise_dismiss", error, { recording: id });
    return;
  }
  changeCard(id, asked, card.id, () => null);
}

function drawCards(container: HTMLElement, meeting: MeetingRecord, allowed: boolean, redraw: () => void): void {
  if (!notesCardAllowed(meeting, allowed)) return;
  const id = meeting.id;
  const summary = text(meeting.summary);
  redraws.set(id, redraw);
  watchAssistants();
  const state = states.get(id);
  const decision = fetchDecision(state, summary, promiseAround.now());
  if (decision.fetch) void fetchPromises(id, summary);
  if (!decision.draw || state?.kind !== "offer") return;
  const offer = state.offer;
  if (offer.locked || offer.cards.length === 0) return;
  if (!shown.has(id)) {
    shown.add(id);
    const kinds = (kind: string) => offer.cards.filter((c) => c.kind === kind).length;
    promiseAround.track("promise_cards_shown", { cards: offer.cards.length, write: kinds("write"), attach: kinds("attach"), work: kinds("work") });
  }
  const open = offer.cards.filter((c) => !settled(c)).length;
  const box = container.appendChild(el("section", "pr-box"));
  const head = box.appendChild(el("h3", "pr-head", t("prHead")));
  head.append(el("span", "pr-count", open > 0 ? String(open) : ""));
  const asked = generation;
  for (const card of offer.cards) box.append(settled(card) ? settledLine(card) : openCard(id, card, offer, summary, asked));
}

/** The assistant buttons follow the account: a change of the assistant or its connection draws the cards again. */
function watchAssistants(): void {
  if (watching) return;
  watching = true;
  signature = assistantSignature();
  promiseAround.watchAccount(() => {
    const now = assistantSignature();
    if (now === signature) return;
    signature = now;
    for (const redraw of [...redraws.values()]) redraw();
  });
}

/** The promise cards as the meeting screen's summary tab draws them. */
export const promiseCards: SummaryCard = {
  draw: drawCards,
  close: () => {
    closePromiseSheet();
    redraws.clear();
  },
};
