#include "platform/audio/system_audio.h"

namespace vesk::platform {

// The core-audio adapter is not in this build yet: without a scene the program finds no
// device, as on a machine that has none.
std::shared_ptr<AudioSystem> make_system_audio() { return nullptr; }

}  // namespace vesk::platform
