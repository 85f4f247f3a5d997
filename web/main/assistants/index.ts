// The outside assistants screen and the ask screen as the page's navigator opens them.

import { askScreen, type AskScreenOptions } from "../ask/screen";
import { navigator, type Navigator } from "../nav";
import { registerScreen, type ScreenOptions } from "../screens";
import type { Origin } from "../shared/back";
import { assistantsScreen } from "./screen";

export { assistantsScreen, configureAssistants, guidePage, ASSISTANT_ROWS, type AssistantsSurroundings } from "./screen";

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

/** The navigator's options as the ask screen reads them; anything malformed reads as absent. */
export function askOptions(options: ScreenOptions): AskScreenOptions {
  const looking = options.looking as { id?: unknown; title?: unknown } | null | undefined;
  const from = options.from as Origin | undefined;
  const question = text(options.question);
  return {
    via: text(options.via) ?? "ask",
    conversationId: text(options.conversationId) ?? text(options.conversation) ?? null,
    looking: looking && typeof looking.id === "string" ? { id: looking.id, title: typeof looking.title === "string" ? looking.title : null } : null,
    ...(question ? { question } : {}),
    history: options.history === true,
    spoken: options.spoken === true,
    tookOver: options.tookOver === true,
    from: from && typeof from.screen === "string" ? from : null,
  };
}

let installed = false;

export function installAssistants(nav: () => Navigator | null = navigator): void {
  if (installed) return;
  installed = true;
  const go = (): Navigator => {
    const found = nav();
    if (!found) throw new Error("the assistants screens were opened before the navigator was built");
    return found;
  };
  registerScreen("assistant", () => assistantsScreen(go()));
  registerScreen("ask", (options) => {
    const n = go();
    return askScreen({ ...n, openMeeting: (id) => void n.toDetail(id), openAssistants: () => void n.toAssistant() }, askOptions(options));
  });
}
