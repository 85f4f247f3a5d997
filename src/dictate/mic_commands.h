// The page command of the dictation microphone: `dictate_mics`, the input devices by the names
// the pages show and send back.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::dictate {

std::vector<app::Command> mic_commands();

}  // namespace vesk::dictate
