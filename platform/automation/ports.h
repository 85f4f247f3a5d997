// The desktop facilities the dictation's readers reach, handed over by the start as one
// piece of managed state.
#pragma once

#include <memory>

#include "platform/automation/automation.h"
#include "platform/automation/com.h"
#include "platform/automation/desktop.h"

namespace vesk::platform {

struct DesktopPorts {
  static constexpr const char* kStateName = "Desktop";
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Com> com;
  std::shared_ptr<UiAutomation> automation;
};

// This system's desktop: on Windows the signed-in user's own, with COM and UI Automation; here,
// where no other program shows a window, an empty simulation on which nothing has the focus.
DesktopPorts make_system_desktop_ports();

}  // namespace vesk::platform
