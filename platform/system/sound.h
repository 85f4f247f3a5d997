// Playing a sound held in memory, as PlaySoundW does with SND_MEMORY: the pointer names a
// whole WAV image, which must stay valid for as long as the sound plays. One sound plays at
// a time; starting another cuts the playing one off.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::platform {

// The flags of PlaySoundW that the program passes.
inline constexpr uint32_t kSndAsync = 0x0001;      // return at once, play in the background
inline constexpr uint32_t kSndNoDefault = 0x0002;  // stay silent rather than play the default sound
inline constexpr uint32_t kSndMemory = 0x0004;     // the first argument is a WAV image in memory

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Answers whether the sound started.
  virtual bool play_sound(const uint8_t* image, size_t size, uint32_t flags) = 0;
};

}  // namespace vesk::platform
