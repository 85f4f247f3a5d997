// The permission helper windows, as the shell's commands reach them.
#pragma once

#include <string>

#include "platform/shell/shell.h"

namespace vesk::windows {

// Closes a permission helper window that is still open after a Settings page was opened, and
// tells the main window. No helper window can be open in this build yet, so there is nothing
// to close.
void replace_permission_helper(shell::App& app, const std::string& kind);

}  // namespace vesk::windows
