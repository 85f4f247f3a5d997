// The two hints the page asks for before a dictation streams: `dictation_window_words` (the
// distinctive words of the foreground window) and `dictation_before_cursor` (the text before
// the caret). Both read on the blocking pool and never fail: what cannot be read is null.
#pragma once

#include <vector>

#include "src/app/commands.h"

namespace vesk::dictation {

std::vector<app::Command> screen_commands();

}  // namespace vesk::dictation
