#include <windows.h>

#include <mutex>

#include "platform/system/end_requests.h"

namespace vesk::platform {
namespace {

// Set by the handler, taken by the watcher; a request before any watch stays set for it.
HANDLE request_event = nullptr;
// Set by a stop, so the watcher looks at it.
HANDLE wake_event = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
  SetEvent(request_event);
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // The console's close (and, for a program without windows, log-off and shut-down): the
  // system ends the process as soon as this returns, so it waits here while the program ends
  // itself in order; the process's end, or the system's own limit, ends the wait. A program
  // with windows hears of the session's end through its window's messages instead.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catch_end_requests() {
  static std::once_flag once;
  std::call_once(once, [] {
    request_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!request_event || !wake_event || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
      if (request_event) CloseHandle(request_event);
      if (wake_event) CloseHandle(wake_event);
      request_event = wake_event = nullptr;
    }
  });
}

Status EndRequestWatch::watch(std::function<void()> on_request) {
  if (!request_event) return fail("the console's quit events are not caught");
  if (thread_.joinable()) return fail("the console's quit events are already watched");
  stopping_.store(false, std::memory_order_seq_cst);
  auto t = spawn_named("vesk-signals", [this, on_request = std::move(on_request)] {
    HANDLE both[] = {wake_event, request_event};
    for (;;) {
      const DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (stopping_.load(std::memory_order_seq_cst)) return;
      if (r == WAIT_OBJECT_0 + 1) break;
      if (r == WAIT_OBJECT_0) continue;  // a wake left by an earlier watcher's stop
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
  SetEvent(wake_event);
  thread_.join();
}

}  // namespace vesk::platform
