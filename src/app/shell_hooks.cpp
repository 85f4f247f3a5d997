#include "src/app/shell_hooks.h"

namespace vesk::app {

// The command table, the setup step and the main window's events grow here as the
// subsystems that serve them are built; until a command's body exists its name is unknown.
bool dispatch_command(shell::App&, const std::string&, const std::string&, const std::string&, shell::Responder) {
  return false;
}

Status setup_app(shell::App&) { return {}; }

void on_main_window_event(shell::WindowEventContext&) {}

}  // namespace vesk::app
