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
  request_end();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
  // The console's close (and, for a program without windows, log-off and shut-down): the
  // system ends the process as soon as this returns, so it waits here while the program ends
  // itself in order; the process's end, or the system's own limit, ends the wait. A program
  // with windows hears of the session's end through its window's messages instead.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void request_end() {
  if (request_event) SetEvent(request_event);
}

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

const char* const kEndRequestsName = "the console's quit events";

bool end_requests_caught() { return request_event != nullptr; }

EndWait wait_for_end_request() {
  HANDLE both[] = {wake_event, request_event};
  switch (WaitForMultipleObjects(2, both, FALSE, INFINITE)) {
    case WAIT_OBJECT_0 + 1:
      return EndWait::request;
    case WAIT_OBJECT_0:
      return EndWait::woken;
    default:
      return EndWait::failed;
  }
}

void wake_end_watcher() { SetEvent(wake_event); }

}  // namespace vesk::platform
