// The main page with Ask reachable the way the navigator will reach it: the page's own start
// first, then the stand-in ask screen opened by the test.
import "../../main/app";
import { toAsk, type ConversationOptions } from "../../main/ask/index";

(window as unknown as Record<string, unknown>).__VESK_TEST_ASK__ = {
  toAsk: (options: ConversationOptions) => void toAsk(options),
};
