#include "capture/lib.h"

namespace vesk::capture {

// No meeting capture can run in this build yet: the recording control that would start one
// is not part of it, so nothing records and there is nothing to halt.
bool is_recording(shell::App&) { return false; }

void halt_capture_for_stop(shell::App&) {}

}  // namespace vesk::capture
