#include "platform/input/sim_input.h"
#include "platform/input/system_input.h"

namespace vesk::platform {

// This host has no hooks of its own: its keyboard is a simulation that nothing presses.
std::shared_ptr<Input> make_system_input(Clock& clock) { return std::make_shared<SimInput>(clock); }

}  // namespace vesk::platform
