// A request from outside to end (SIGINT, SIGTERM or SIGHUP here; the console's Ctrl+C, Ctrl+Break
// or close on Windows) ends the run with code 0, through the shell's own exit.
#pragma once

#include "platform/shell/shell.h"
#include "platform/system/end_requests.h"

namespace vesk::app {

// Installs the handlers for the whole process (once; later calls do nothing).
void catch_quit_signals();

// The "vesk-signals" thread and its owner.
class QuitSignals {
 public:
  // Starts the thread: the next request asks `app` to exit with 0.
  Status watch(shell::App& app);
  // Ends the thread and waits for it; after this no request reaches the application.
  void stop() { watch_.stop(); }

 private:
  platform::EndRequestWatch watch_;
};

}  // namespace vesk::app
