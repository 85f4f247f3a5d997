// The sign-in and the account doors as page commands: `sign_in`, `link_authorize` and
// `calendar_authorize`, each a task over the bodies in src/signin.
#pragma once

#include <vector>

#include "src/app/commands.h"
#include "src/signin/hand_offs.h"

namespace vesk::app {

// The application's side of a hand-off: its run time, the shell's opener, the main window,
// and the callback and HTTP settings (managed state when a test or the start sets them).
signin::HandOffPorts hand_off_ports(shell::App& app);

std::vector<Command> signin_commands();

}  // namespace vesk::app
