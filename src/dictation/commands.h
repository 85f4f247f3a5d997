// The history's commands of the pages: `dictation_set_owner`, `dictation_settled` and
// `dictation_mark`, all answered at once. Their arguments are refused in the JSON reader's
// words.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::dictation {

std::vector<app::Command> history_commands();

}  // namespace vesk::dictation
