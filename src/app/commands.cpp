#include "src/app/commands.h"

namespace vesk::app {

// The command table grows as the subsystems that serve the commands are built; until a
// command's body exists its name is unknown.
bool dispatch_command(shell::App&, const std::string&, const std::string&, const std::string&, shell::Responder) {
  return false;
}

}  // namespace vesk::app
