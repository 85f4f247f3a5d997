#include "capture/recording_checks.h"

#include "capture/state.h"

namespace vesk::capture {

bool is_recording(shell::App& app) {
  auto& s = app.state<CaptureState>();
  std::lock_guard<std::mutex> l(s.mutex);
  return s.running.has_value();
}

// The halves join the running capture with the recording control; until then a running
// capture has nothing to halt.
void halt_capture_for_stop(shell::App&) {}

}  // namespace vesk::capture
