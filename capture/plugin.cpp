/*
 * Assembles the plugin's description: its name, the commands permitted by default, a set-up step
 * that registers shared state and may start background threads, and the function that dispatches
 * commands.
 */
#include "capture/plugin.h"

#include "capture/commands.h"
#include "capture/day.h"
#include "capture/day_runner.h"
#include "capture/levels.h"
#include "capture/ports.h"
#include "capture/state.h"
#include "capture/watchdog.h"

namespace vesk::capture {

shell::Plugin capture_plugin() {
  shell::Plugin p;
  p.name = "capture";
  p.permissions.defaults = {"start_capture", "stop_capture", "pause_capture", "resume_capture", "capture_status",
                            "list_sources", "list_devices", "choose_device", "mic_levels", "orphan_recordings",
                            "start_all_day", "stop_all_day", "all_day_live", "all_day_status", "all_day_ack"};
  // The states come before the thread that reads them; nothing here fails.
  p.setup = [](shell::App& app) -> Status {
    app.manage(std::make_shared<CaptureState>());
    app.manage(std::make_shared<Days>());
    // Ports registered before set-up supply the clock, so the meters run on the same one; without
    // ports the system clock serves.
    Clock& clock = app.has_state<CapturePorts>() ? *app.state<CapturePorts>().clock : system_clock();
    app.manage(std::make_shared<Meters>(clock));
    // Without registered ports neither thread starts, whatever the default of the watchdog switch.
    const bool threads = app.has_state<CapturePorts>() && app.state<CapturePorts>().watchdog;
    if (threads) start_capture_watchdog(app);
    if (threads) spawn_day_runner(app);
    return {};
  };
  p.commands = dispatch_capture_command;
  return p;
}

}  // namespace vesk::capture
