/*
 * Sets, reads and clears the installing-update gate; only the claim takes the capture lock.
 */
#include "capture/state.h"

namespace vesk::capture {

bool claim_update_install(shell::App& app) {
  auto& s = app.state<CaptureState>();
  auto running = s.running.lock();
  if (!running || (*running)->has_value()) return false;
  // The exchange returns the earlier value, so of two competing claims only one gets true.
  return !s.installing_update.exchange(true, std::memory_order_seq_cst);
}

bool is_installing_update(shell::App& app) {
  return app.state<CaptureState>().installing_update.load(std::memory_order_seq_cst);
}

void clear_installing_update(shell::App& app) {
  app.state<CaptureState>().installing_update.exchange(false, std::memory_order_seq_cst);
}

}  // namespace vesk::capture
