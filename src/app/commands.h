// The desktop command dispatcher: every application command of the pages arrives here.
#pragma once

#include <string>

#include "platform/shell/shell.h"

namespace vesk::app {

// Answers whether `name` is a registered command; when it is, `respond` gets its answer
// (before this returns for a command answered at once, later for one run as a task).
bool dispatch_command(shell::App& app, const std::string& name, const std::string& args_json,
                      const std::string& window, shell::Responder respond);

}  // namespace vesk::app
