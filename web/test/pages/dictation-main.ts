// The main page with its dictation listeners attached the way its start attaches them: the
// page's own start first, then the dictation road with the platform's surface and build. The
// availability is what the arming feature would report for a signed-in user with dictation on.
import "../../main/app";
import { dictation, installDictation } from "../../main/dictation/index";
import { platform } from "../../main/platform/index";

const { surface, build } = platform();
void installDictation({ surface, build }).then(() => {
  dictation.reportAvailability(true);
  (window as unknown as Record<string, unknown>).__VESK_TEST_DICTATION_READY__ = true;
});
