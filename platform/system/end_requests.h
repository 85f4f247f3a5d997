// Asks from outside that the program end in order: SIGINT, SIGTERM and SIGHUP here; on Windows
// the console's Ctrl+C, Ctrl+Break and close events (SetConsoleCtrlHandler). A recording open
// at that moment is sealed by the orderly end, where the system's default would cut it off.
//
// Libraries start threads of their own before main (the JavaScript engine's heap scavenger),
// so a request cannot be kept to one thread by masks: the handler, run on whichever thread the
// system picks, only marks the request, and the "vesk-signals" thread that waits for the mark
// acts on it.
#pragma once

#include <atomic>
#include <functional>

#include "common/result.h"
#include "common/threads.h"

namespace vesk::platform {

// Catches the requests for the whole process (once; later calls do nothing). A request that
// comes before anything watches waits for the first watch.
void catch_end_requests();

// Marks a request from inside the process, as the handlers do: the session's end that a
// window hears (Windows).
void request_end();

// Each system's half, under the watcher below: what the requests are called, whether they are
// caught, and one wait for a request or a stop's wake.
extern const char* const kEndRequestsName;
bool end_requests_caught();
enum class EndWait { request, woken, failed };
EndWait wait_for_end_request();
void wake_end_watcher();

// The "vesk-signals" thread and its owner.
class EndRequestWatch {
 public:
  EndRequestWatch() = default;
  EndRequestWatch(const EndRequestWatch&) = delete;
  EndRequestWatch& operator=(const EndRequestWatch&) = delete;
  ~EndRequestWatch() { stop(); }

  // Starts the thread: the next request runs `on_request` there, once, and the thread ends.
  Status watch(std::function<void()> on_request);
  // Ends the thread and waits for it; after this no request reaches `on_request`.
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  NamedThread thread_;
};

}  // namespace vesk::platform
