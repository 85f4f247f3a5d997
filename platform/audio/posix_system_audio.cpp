#include "platform/audio/system_audio.h"

namespace vesk::platform {

// This host has no core audio: its only devices are a scene's simulated ones.
std::shared_ptr<AudioSystem> make_system_audio() { return nullptr; }

}  // namespace vesk::platform
