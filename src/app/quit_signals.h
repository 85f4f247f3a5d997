// SIGINT, SIGTERM and SIGHUP end the run with code 0. Libraries start threads of their own
// before main (the JavaScript engine's heap scavenger), so the signals cannot be kept to one
// thread by masks: a handler, run on whichever thread takes the signal, writes one byte to a
// pipe that the "vesk-signals" thread waits on.
#pragma once

#include <atomic>

#include "common/threads.h"
#include "platform/shell/shell.h"

namespace vesk::app {

// Installs the handlers for the whole process (once; later calls do nothing).
void catch_quit_signals();

// The "vesk-signals" thread and its owner.
class QuitSignals {
 public:
  QuitSignals() = default;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;
  ~QuitSignals() { stop(); }

  // Starts the thread: the next signal asks `app` to exit with 0.
  Status watch(shell::App& app);
  // Ends the thread and waits for it; after this no signal reaches the application.
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  NamedThread thread_;
};

}  // namespace vesk::app
