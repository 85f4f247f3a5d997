// The to-do row of a work card: "Add to my To Do" files the promise as a task in the user's
// Microsoft To Do through the connected mailbox, connecting (or reconnecting) it first when the
// mailbox may not write to-dos yet. Its state outlives a redraw of the card.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { letterSendWording, mailboxWording, readLetterOffer, showWording, type Wording } from "../mailbox";
import { requestFailedTo } from "../reports";
import { serverCode } from "../summary-mail/offer";
import { promiseAround } from "./around";
import type { PromiseCard, PromiseOffer } from "./offer";

export interface TodoState {
  busy: boolean;
  line: Wording | null;
}

export interface TodoContext {
  meetingId: string;
  card: PromiseCard;
  offer: PromiseOffer;
  /** The row's state, kept by the cards for the page's life. */
  state: TodoState;
  /** The row's state changed: the card draws it. */
  changed(): void;
  /** The promise was filed: the card becomes a filed task. */
  filed(at: string): void;
  /** The offer is fetched again. */
  refetch(): void;
}

/** The row is offered where the platform can connect a mailbox and the account has one, or is offered one. */
export function todoOffered(offer: PromiseOffer): boolean {
  const route = readLetterOffer(offer.raw);
  return promiseAround.canConnectMailbox() && (route.mailbox !== null || route.mailboxOffer);
}

export function todoRow(context: TodoContext): HTMLElement {
  const { state } = context;
  const node = el("div", "td-row");
  const button = node.appendChild(el("button", "btn ghost td-add", t("tdAdd")));
  button.type = "button";
  button.disabled = state.busy;
  const line = node.appendChild(el("p", "td-line"));
  line.setAttribute("role", "status");
  showWording(line, state.line);
  button.addEventListener("click", () => void press(context));
  return node;
}

function set(context: TodoContext, busy: boolean, line: Wording | null): void {
  context.state.busy = busy;
  context.state.line = line;
  context.changed();
}

async function press(context: TodoContext): Promise<void> {
  if (context.state.busy) return;
  promiseAround.track("promise_todo_pressed", { destination: "todo", asked: false });
  const mailbox = readLetterOffer(context.offer.raw).mailbox;
  if (mailbox && mailbox.files && !mailbox.reconnect) {
    await requestTask(context);
    return;
  }
  set(context, true, { text: t("mbAsking"), bad: false });
  const outcome = await promiseAround.connectMailbox("task", mailbox?.account ?? null);
  if (outcome === null) {
    set(context, false, null);
    return;
  }
  if ("connected" in outcome && outcome.connected.files) {
    await requestTask(context);
    return;
  }
  set(context, false, mailboxWording(outcome) ?? { text: t("tdFailed"), bad: true });
}

async function requestTask(context: TodoContext): Promise<void> {
  const { meetingId, card } = context;
  set(context, true, null);
  let answer: unknown;
  try {
    answer = await promiseAround.task(meetingId, card.id);
  } catch (error) {
    const code = serverCode(error);
    // Microsoft's silence may still have filed it: that is the user's to look up, not a fault.
    if (code !== "task_timeout") requestFailedTo(promiseAround, "promise_task", error, { recording: meetingId, destination: "todo" });
    if (code === "task_filed") {
      set(context, false, null);
      context.refetch();
      return;
    }
    const words = code === "task_timeout" ? t("tdTimeout") : (letterSendWording(error) ?? t("tdFailed"));
    set(context, false, { text: words, bad: true });
    return;
  }
  const at = typeof (answer as { at?: unknown } | null)?.at === "string" ? (answer as { at: string }).at : new Date(promiseAround.now()).toISOString();
  context.state.busy = false;
  context.state.line = null;
  context.filed(at);
}
