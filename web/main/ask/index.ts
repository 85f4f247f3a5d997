// Ask: the conversation about one's meetings, its entries, and spoken questions.

import { setHook } from "../platform/index";
import { openConversationId } from "./context";

export * from "./stream";
export * from "./words";
export * from "./context";
export * from "./hooks";
export * from "./conversation";
export * from "./composer";
export * from "./entries";
export { SpokenQuestions } from "./spoken";
export type { Refusal, SpokenListener, SpokenState, SpokenWords, StartAnswer } from "./spoken";

/** At start: the desktop host skips the answer notice while this conversation is open in front. */
export function installAsk(): void {
  setHook("openConversation", openConversationId);
}
