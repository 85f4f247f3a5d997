// The assistant button of a work card: it opens the account's outside assistant (or offers to
// connect Didire) with a prompt already typed that asks it to write the promised work. The
// meeting's id, the promise, the addressee's name and the deadline go out in the link's query,
// on the user's press: that is the hand-off.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { promiseAround } from "./around";
import { assistantLink, chosenAssistant, connectPage, promptLanguage, promptText } from "./hand-off";
import type { PromiseCard, PromiseOffer } from "./offer";

let schemeCheck: Promise<boolean | null> | null = null;

/** Whether the system opens Didire's app links: asked once per page. */
export function appOpens(): Promise<boolean | null> {
  schemeCheck ??= promiseAround.opensScheme("didire").catch(() => null);
  return schemeCheck;
}

/** For tests: the scheme is asked again. */
export function forgetSchemeCheck(): void {
  schemeCheck = null;
}

/** The promise with its items, as the card shows it and the prompt says it. */
export const withItems = (card: PromiseCard): string => (card.items.length > 0 ? `${card.what}: ${card.items.join(", ")}` : card.what);

/** The chosen assistant's key and whether it is connected, for telling when the buttons must follow a change. */
export function assistantSignature(): string {
  const chosen = chosenAssistant(promiseAround.assistants());
  return chosen ? `${chosen.assistant.key}:${chosen.connected}` : "";
}

/** The button and its hint, or null when the account's assistants have no web chat. */
export function assistantButton(meetingId: string, card: PromiseCard, offer: PromiseOffer): HTMLElement | null {
  const chosen = chosenAssistant(promiseAround.assistants());
  if (!chosen) return null;
  const { assistant, connected } = chosen;
  const name = { name: assistant.name };
  if (assistant.app) void appOpens();
  const node = el("div", "pw");
  const button = node.appendChild(el("button", "btn go pw-write", interpolate(t(connected ? "pwWrite" : "pwConnect"), name)));
  button.type = "button";
  const calm = interpolate(t(connected ? "pwWriteHint" : "pwConnectHint"), name);
  const hint = node.appendChild(el("p", "pw-hint", calm));
  hint.setAttribute("aria-live", "polite");
  let pressing = false;
  button.addEventListener("click", () => {
    if (pressing) return;
    pressing = true;
    void press().finally(() => (pressing = false));
  });

  async function press(): Promise<void> {
    const opens = assistant.app ? await appOpens() : null;
    const text = promptText({
      meetingId,
      what: withItems(card),
      to: card.to.name,
      when: card.byWhen,
      language: promptLanguage(offer.lang),
      connect: connected ? null : connectPage(assistant.key),
    });
    const link = assistantLink(assistant.key, text, opens);
    if (!link) return;
    const pressed = { assistant: assistant.key, connected, kind: card.kind, recording: meetingId };
    try {
      await promiseAround.openExternal(link.url);
    } catch (error) {
      promiseAround.track("promise_write_pressed", { ...pressed, opened: "failed" });
      promiseAround.reportFailure("promise_write_open", error, { recording: meetingId, assistant: assistant.key });
      hint.textContent = interpolate(t("pwFailed"), name);
      hint.classList.add("bad");
      return;
    }
    promiseAround.track("promise_write_pressed", { ...pressed, opened: link.opened });
    hint.textContent = calm;
    hint.classList.remove("bad");
  }

  return node;
}
