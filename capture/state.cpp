#include "capture/state.h"

namespace vesk::capture {

bool claim_update_install(shell::App& app) {
  auto& s = app.state<CaptureState>();
  std::lock_guard<std::mutex> l(s.mutex);
  if (s.installing_update || s.running) return false;
  s.installing_update = true;
  return true;
}

bool is_installing_update(shell::App& app) {
  auto& s = app.state<CaptureState>();
  std::lock_guard<std::mutex> l(s.mutex);
  return s.installing_update;
}

void clear_installing_update(shell::App& app) {
  auto& s = app.state<CaptureState>();
  std::lock_guard<std::mutex> l(s.mutex);
  s.installing_update = false;
}

}  // namespace vesk::capture
