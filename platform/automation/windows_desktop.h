// The Windows adapters of the desktop's three ports, for the start's factory and the contract
// tables' Windows rig.
#pragma once

#include <memory>

#include "platform/automation/ports.h"

namespace vesk::platform {

// The signed-in user's desktop: windows, GUI threads, processes and their tokens, the pointer.
std::shared_ptr<Desktop> make_windows_desktop();
// COM's per-thread entry into the multithreaded apartment (windows_uia.cpp).
std::shared_ptr<Com> make_windows_com();
// UI Automation through CUIAutomation8 (windows_uia.cpp).
std::shared_ptr<UiAutomation> make_windows_ui_automation();

}  // namespace vesk::platform
