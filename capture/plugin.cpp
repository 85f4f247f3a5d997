#include "capture/plugin.h"

#include "capture/state.h"

namespace vesk::capture {

shell::Plugin capture_plugin() {
  shell::Plugin p;
  p.name = "capture";
  p.setup = [](shell::App& app) -> Status {
    app.manage(std::make_shared<CaptureState>());
    return {};
  };
  return p;
}

}  // namespace vesk::capture
