// The commands of the quit, restart and update-install policy.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::app {

std::vector<Command> quit_commands();

}  // namespace vesk::app
