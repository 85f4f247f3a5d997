// The main page as its start builds it, with the stand-in ask screen reachable from the test
// and the conversation's state readable by it.
import "../../main/app";
import { toAsk, type ConversationOptions } from "../../main/ask/index";
import { conversations, heyKey } from "../../main/conversation/index";
import { dictationArming } from "../../main/dictation/features";
import { dictation } from "../../main/dictation/index";
import { alreadyKnown } from "../../main/account/index";

(window as unknown as Record<string, unknown>).__VESK_TEST_HEY__ = {
  toAsk: (options: ConversationOptions) => void toAsk(options),
  running: () => conversations.running(),
  state: () => conversations.state(),
  // The key first, then what names it: the availability, the permitted triggers, the account state.
  key: () => [heyKey(), dictation.isEnabled(), dictationArming.readPermitted(), alreadyKnown()],
};
