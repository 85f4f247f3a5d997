// The page commands of the live push and the attachment upload; their bodies are in transfer/.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::app {

std::vector<Command> transfer_commands();

}  // namespace vesk::app
