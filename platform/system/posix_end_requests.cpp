/*
 * Turns signals into bytes in a pipe that the watcher reads one at a time; bytes written before
 * anyone watches stay there for the first wait.
 */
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

// Runs inside a signal handler, so request_end() may only use async-signal-safe calls such as
// write().
void on_end_signal(int) { request_end(); }

}  // namespace

void request_end() {
  if (request_pipe[1] < 0) return;
  const char byte = 1;
  ssize_t ignored = ::write(request_pipe[1], &byte, 1);
  (void)ignored;
}

void catch_end_requests() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pipe comes first because the handler writes to it. If it fails, no handler is installed,
    // the signals keep their effect and end_requests_caught() stays false.
    if (::pipe2(request_pipe, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  });
}

const char* const kEndRequestsName = "the quit signals";

bool end_requests_caught() { return request_pipe[0] >= 0; }

EndWait wait_for_end_request() {
  char byte;
  for (;;) {
    const ssize_t n = ::read(request_pipe[0], &byte, 1);
    // One byte per call, so a second Ctrl+C stays in the pipe for a later wait.
    if (n == 1) return byte == 1 ? EndWait::request : EndWait::woken;
    if (n < 0 && errno == EINTR) continue;
    return EndWait::failed;
  }
}

void wake_end_watcher() {
  const char byte = 0;
  ssize_t ignored = ::write(request_pipe[1], &byte, 1);
  (void)ignored;
}

}  // namespace vesk::platform
