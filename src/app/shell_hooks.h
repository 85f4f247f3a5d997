// The three hooks the start installs on the shell.
#pragma once

#include <string>

#include "platform/shell/shell.h"

namespace vesk::app {

// Every application command of the pages arrives here.
bool dispatch_command(shell::App& app, const std::string& name, const std::string& args_json,
                      const std::string& window, shell::Responder respond);

// Runs once the loop is ready and the configured windows exist.
Status setup_app(shell::App& app);

// Window events of every window.
void on_main_window_event(shell::WindowEventContext& event);

}  // namespace vesk::app
