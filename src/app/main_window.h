// The main window: close hides it, its placement is kept, other subsystems bring it forward.
#pragma once

#include "platform/shell/shell.h"

namespace vesk::app {

// Window events of every window.
void on_main_window_event(shell::WindowEventContext& event);

}  // namespace vesk::app
