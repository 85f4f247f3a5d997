#include "src/app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace vesk::app {
namespace {

int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(quit_pipe[1], &byte, 1);
  (void)ignored;
}

// A zero byte is no signal: it only wakes the watcher to look at its stop.
void wake_watcher() {
  const char byte = 0;
  ssize_t ignored = ::write(quit_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace

void catch_quit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(quit_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  });
}

Status QuitSignals::watch(shell::App& app) {
  if (quit_pipe[0] < 0) return fail("the quit signals are not caught");
  if (thread_.joinable()) return fail("the quit signals are already watched");
  stopping_.store(false, std::memory_order_seq_cst);
  auto t = spawn_named("vesk-signals", [this, &app] {
    char byte;
    for (;;) {
      ssize_t n = ::read(quit_pipe[0], &byte, 1);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      if (n == 1 && byte == 1) break;
      if (n == 1) continue;  // a wake left by an earlier watcher's stop, after it had ended
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    app.run_on_main([&app] { app.request_exit(0); });
  });
  if (!t) return std::move(t).take_error();
  thread_ = std::move(*t);
  return {};
}

void QuitSignals::stop() {
  if (!thread_.joinable()) return;
  stopping_.store(true, std::memory_order_seq_cst);
  wake_watcher();
  thread_.join();
}

}  // namespace vesk::app
