// The main page with its dictation road and arming attached the way the start's registration 5
// attaches them: the page's own start first, then the road and the arming with the platform's
// surface and build.
import "../../main/app";
import { installArming } from "../../main/dictation/features";
import { platform } from "../../main/platform/index";

const { surface, build } = platform();
void installArming({ surface, build }).then(() => {
  (window as unknown as Record<string, unknown>).__VESK_TEST_DICTATION_READY__ = true;
});
