// The setup step: runs once the shell's loop is ready and the configured windows exist.
#pragma once

#include "platform/shell/shell.h"

namespace vesk::app {

Status setup_app(shell::App& app);

}  // namespace vesk::app
