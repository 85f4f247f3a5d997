// The keyboard and mouse of the machine the program runs on: on Windows the system's own hooks,
// key state and injected input; on a host without them, a simulation that nothing presses.
#pragma once

#include <memory>

#include "common/clock.h"
#include "platform/input/input.h"

namespace vesk::platform {

// Cheap to make. On Windows every one reaches the same keyboard and mouse; a simulation is a
// keyboard of its own.
std::shared_ptr<Input> make_system_input(Clock& clock);

}  // namespace vesk::platform
