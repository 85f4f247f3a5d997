#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/system/end_requests.h"

namespace vesk::platform {
namespace {

// A byte 1 is a request; a byte 0 only wakes the watcher to look at its stop.
int request_pipe[2] = {-1, -1};

void on_end_signal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(request_pipe[1], &byte, 1);
  (void)ignored;
}

void wake_watcher() {
  const char byte = 0;
  ssize_t ignored = ::write(request_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

void catch_end_requests() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(request_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  });
}

Status EndRequestWatch::watch(std::function<void()> on_request) {
  if (request_pipe[0] < 0) return fail("the quit signals are not caught");
  if (thread_.joinable()) return fail("the quit signals are already watched");
  stopping_.store(false, std::memory_order_seq_cst);
  auto t = spawn_named("vesk-signals", [this, on_request = std::move(on_request)] {
    char byte;
    for (;;) {
      ssize_t n = ::read(request_pipe[0], &byte, 1);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      if (n == 1 && byte == 1) break;
      if (n == 1) continue;  // a wake left by an earlier watcher's stop, after it had ended
      if (n < 0 && errno == EINTR) continue;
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
  stopping_.store(true, std::memory_order_seq_cst);
  wake_watcher();
  thread_.join();
}

}  // namespace vesk::platform
