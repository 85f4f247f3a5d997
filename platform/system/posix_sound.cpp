/*
 * Supplies the simulated player, which keeps a reference to `clock`; the clock must outlive it.
 */
#include "platform/system/sim_sound.h"

namespace vesk::platform {

std::unique_ptr<SoundPlayer> make_system_sound_player(Clock& clock) { return std::make_unique<SimSoundPlayer>(clock); }

}  // namespace vesk::platform
