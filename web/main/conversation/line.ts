// The line under an empty Ask input that tells of the conversation, with the key that opens a
// pop-over of the two modes and their looping demonstration.

import { t } from "../../core/index";
import type { StringKey } from "../../core/index";
import { el } from "../../trigger-key/index";
import type { Properties } from "../analytics";
import { heyModes, playLoop, type Loop, type LoopEnvironment } from "./loop";

export interface LineSurroundings {
  /** The host's trigger key, or null when it names none. */
  heyKey(): string | null;
  account(): string | null;
  accountKnown(): boolean;
  /** Whether the account already used the conversation. */
  usedConversation(): boolean;
  lineShown(account: string): void;
  track(event: string, properties: Properties): void;
  loopEnvironment?: LoopEnvironment;
}

export interface HeyLine {
  node: HTMLElement;
  sync(): void;
  close(): void;
}

/** The text of `key` with each {key} as a key cap; `first` makes the first one. */
function withKeys(text: string, key: string, first?: () => HTMLElement): Node[] {
  const parts = text.split("{key}");
  const out: Node[] = [];
  parts.forEach((piece, i) => {
    if (i > 0) out.push(i === 1 && first ? first() : el("kbd", "key-cap", key));
    if (piece !== "") out.push(document.createTextNode(piece));
  });
  return out;
}

function mode(className: string, head: StringKey, does: StringKey, key: string): HTMLElement {
  const item = el("li", className);
  const said = el("span", "hey-mode-does");
  said.append(...withKeys(t(does), key));
  item.append(el("strong", "hey-mode-head", t(head)), said);
  return item;
}

export function heyLine(isEmpty: () => boolean, via: string, suppressed: () => boolean, around: LineSurroundings): HeyLine | null {
  const named = around.heyKey();
  if (named === null) return null;
  const key = named;
  const node = el("p", "hey-line off");
  const pop = el("div", "hey-pop");
  pop.hidden = true;
  let loop: Loop | null = null;
  let seconds = 0;
  let shown = false;

  const keyCap = () => {
    const cap = el("kbd", "hey-key", key);
    cap.tabIndex = 0;
    cap.addEventListener("mouseenter", open);
    cap.addEventListener("focus", open);
    cap.addEventListener("mouseleave", close);
    cap.addEventListener("blur", close);
    return cap;
  };
  node.append(...withKeys(t("hdLine"), key, keyCap), pop);

  function open(): void {
    if (loop) return;
    seconds = 0;
    const modes = el("ul", "hey-modes");
    modes.append(mode("hey-mode", "hdDictation", "hdDictationDoes", key), mode("hey-mode hey-conversation", "hdConversation", "hdConversationDoes", key));
    pop.replaceChildren(modes);
    pop.hidden = false;
    const words = { said: t("hdSampleSaid"), ask: t("hdSampleAsk"), answer: t("hdSampleAnswer"), speaking: t("hcSpeaking") };
    loop = playLoop(heyModes, words, modes, (s) => (seconds += s), around.loopEnvironment);
    pop.append(loop.node);
  }

  function close(): void {
    if (!loop) return;
    loop.stop();
    loop = null;
    pop.replaceChildren();
    pop.hidden = true;
    around.track("hey_line_example", { seconds: Math.round(seconds), via });
  }

  function sync(): void {
    const show = isEmpty() && around.accountKnown() && !around.usedConversation() && !suppressed();
    node.classList.toggle("off", !show);
    if (!show) return close();
    if (shown) return;
    shown = true;
    const account = around.account();
    if (account !== null) around.lineShown(account);
    around.track("hey_line_shown", { via, already_done: around.usedConversation() });
  }

  sync();
  return { node, sync, close };
}
