// The main page with its calling line following the account the way the account state will
// tell it: the page's own start first, then the account's calls switched on. The microphone
// sheet is answered "Continue", as a user would.
import "../../main/app";
import { callingLine, callsProvider, setCallSlot } from "../../main/calls/index";

setCallSlot("askMic", () => Promise.resolve(true));
(window as unknown as Record<string, unknown>).__VESK_TEST_CALLS__ = { line: callingLine, provider: () => callsProvider() };
void callingLine.accountChanged(true);
