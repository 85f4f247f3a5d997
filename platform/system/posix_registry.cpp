/*
 * Serves the registry from a SimRegistry that starts out empty.
 */
#include "platform/system/sim_registry.h"

namespace vesk::platform {

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<SimRegistry>(); }

}  // namespace vesk::platform
