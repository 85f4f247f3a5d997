// The mixer of one capture as everything that touches it shares it: the halves push into
// it, the running capture pauses and resumes it, the stop finishes it. The mixer mutex and
// the track it guards are one value, so nobody reaches the track without the lock; a holder
// that fails while it holds the lock poisons it, and later holders see that.
#pragma once

#include <memory>

#include "capture/mixer.h"
#include "common/lock.h"

namespace vesk::capture {

using SharedMixer = std::shared_ptr<Guarded<MixerTrack>>;

inline SharedMixer share_mixer(std::unique_ptr<MixerTrack> track) {
  return std::make_shared<Guarded<MixerTrack>>(std::move(*track));
}

}  // namespace vesk::capture
