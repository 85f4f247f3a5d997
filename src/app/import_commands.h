// The page commands that delete a kept recording, choose files and import outside audio;
// their bodies are in transfer/.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::app {

std::vector<Command> import_commands();

}  // namespace vesk::app
