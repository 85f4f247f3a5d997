// The sound devices of the machine the program runs on, where this build has an adapter for
// them. A run on a scene of simulated devices (VESK_SIM_AUDIO) records from the simulation
// instead, in every build.
#pragma once

#include <memory>

#include "platform/audio/audio.h"

namespace vesk::platform {

// This system's core audio; null when the build has no adapter for it, and the program then
// runs on a machine without sound devices.
std::shared_ptr<AudioSystem> make_system_audio();

}  // namespace vesk::platform
