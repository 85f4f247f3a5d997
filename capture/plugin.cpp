#include "capture/plugin.h"

#include "capture/state.h"

namespace vesk::capture {

shell::Plugin capture_plugin() {
  shell::Plugin p;
  p.name = "capture";
  p.permissions.defaults = {"start_capture", "stop_capture", "pause_capture", "resume_capture", "capture_status",
                            "list_sources", "list_devices", "choose_device", "mic_levels", "orphan_recordings",
                            "start_all_day", "stop_all_day", "all_day_live", "all_day_status", "all_day_ack"};
  p.setup = [](shell::App& app) -> Status {
    app.manage(std::make_shared<CaptureState>());
    return {};
  };
  return p;
}

}  // namespace vesk::capture
