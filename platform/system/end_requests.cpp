/*
 * Runs a callback once, on its own thread, when a request to end arrives; stop() flags, wakes and
 * joins that thread, so it must be called from another one.
 */
#include "platform/system/end_requests.h"

#include <string>
#include <utility>

namespace vesk::platform {

Status EndRequestWatch::watch(std::function<void()> on_request) {
  if (!end_requests_caught()) return fail(std::string(kEndRequestsName) + " are not caught");
  // A finished thread stays joinable, so watch() refuses even after a request has run, until
  // stop() joins it.
  if (thread_.joinable()) return fail(std::string(kEndRequestsName) + " are already watched");
  stopping_.store(false, std::memory_order_seq_cst);
  auto t = spawn_named("vesk-signals", [this, on_request = std::move(on_request)] {
    for (;;) {
      const EndWait got = wait_for_end_request();
      // Looked at before the answer, so a stop wins over a request read at the same moment.
      if (stopping_.load(std::memory_order_seq_cst)) return;
      if (got == EndWait::request) break;
      if (got == EndWait::woken) continue;  // a wake left by an earlier watcher's stop, after it had ended
      return;
    }
    on_request();
  });
  if (!t) return std::move(t).take_error();
  thread_ = std::move(*t);
  return {};
}

void EndRequestWatch::stop() {
  if (!thread_.joinable()) return;
  // Set before the wake, or the watcher could take the wake for an old one and wait again.
  stopping_.store(true, std::memory_order_seq_cst);
  wake_end_watcher();
  thread_.join();
}

}  // namespace vesk::platform
