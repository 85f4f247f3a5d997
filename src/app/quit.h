// Whether and how the program may quit, restart or install an update.
#pragma once

#include "platform/shell/shell.h"

namespace vesk::app {

enum class AppAction { Quit, Restart, InstallUpdate };

// Decides and carries out the action; refusals are told to the pages through `vesk://tray`.
void perform_app_action(shell::App& app, AppAction action);

}  // namespace vesk::app
