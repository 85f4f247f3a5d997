// The capture plugin as the shell registers it.
#pragma once

#include "platform/shell/shell.h"

namespace vesk::capture {

shell::Plugin capture_plugin();

}  // namespace vesk::capture
