/*
 * Records each call with its start time and length, and works out from those records which sound
 * is playing. No sound is produced and no timer runs: a sound ends when the clock passes its start
 * plus its length.
 */
#include "platform/system/sim_sound.h"

namespace vesk::platform {

bool SimSoundPlayer::play_sound(const uint8_t* image, size_t size, uint32_t flags) {
  Played p;
  p.image = image;
  if (image) p.bytes.assign(image, image + size);
  p.flags = flags;
  p.started = clock_.instant();
  // Only an image in memory is played: without the flag the system would read a name.
  auto length = (flags & kSndMemory) ? wav_length(image, size) : std::nullopt;
  p.length = length.value_or(Nanos(0));
  std::lock_guard<std::mutex> l(mutex_);
  if (!refuse_ && length) {
    // A 2 s sound started at 0 s is cut off by one started at 1 s, but not by one started at 2 s.
    for (auto& earlier : calls_)
      if (earlier.length.count() > 0 && earlier.started + earlier.length > p.started) earlier.cut_off = true;
  }
  const bool started = !refuse_ && length.has_value();
  // A zero length makes current() pass over a refused call.
  if (!started) p.length = Nanos(0);
  calls_.push_back(std::move(p));
  return started;
}

std::vector<SimSoundPlayer::Played> SimSoundPlayer::calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

std::optional<size_t> SimSoundPlayer::current() const {
  const Nanos now = clock_.instant();
  std::lock_guard<std::mutex> l(mutex_);
  for (size_t i = calls_.size(); i-- > 0;) {
    const Played& p = calls_[i];
    if (p.length.count() == 0) continue;
    // The newest call with a length decides. It may itself be cut off, by a later image whose data
    // chunk is empty: that one starts, yet has length zero.
    if (p.cut_off || p.started + p.length <= now) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

void SimSoundPlayer::refuse(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  refuse_ = on;
}

}  // namespace vesk::platform
