// The clipboard of the machine the program runs on: on Windows the system's own; on a host
// without one, a simulation that only this program touches.
#pragma once

#include <memory>

#include "common/clock.h"
#include "platform/clipboard/clipboard.h"

namespace vesk::platform {

// Cheap to make. On Windows every one reaches the same clipboard; a simulation is a clipboard
// of its own.
std::shared_ptr<Clipboard> make_system_clipboard(Clock& clock);

}  // namespace vesk::platform
