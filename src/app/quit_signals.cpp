/*
 * Turns an outside end request into an exit asked for on the main thread.
 */
#include "src/app/quit_signals.h"

namespace vesk::app {

void catch_quit_signals() { platform::catch_end_requests(); }

Status QuitSignals::watch(shell::App& app) {
  return watch_.watch([&app] { app.run_on_main([&app] { app.request_exit(0); }); });
}

}  // namespace vesk::app
