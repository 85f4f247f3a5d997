// Playing a sound held in memory, as PlaySoundW does with SND_MEMORY: the pointer names a
// whole WAV image, which must stay valid for as long as the sound plays. One sound plays at
// a time; starting another cuts the playing one off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/clock.h"

namespace vesk::platform {

// The flags of PlaySoundW that the program passes.
inline constexpr uint32_t kSndAsync = 0x0001;      // return at once, play in the background
inline constexpr uint32_t kSndNoDefault = 0x0002;  // stay silent rather than play the default sound
inline constexpr uint32_t kSndMemory = 0x0004;     // the first argument is a WAV image in memory

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Answers whether the sound started. A call without kSndMemory, or an image that is no WAV
  // file lying wholly within `size` bytes, is refused and cuts nothing off.
  virtual bool play_sound(const uint8_t* image, size_t size, uint32_t flags) = 0;
};

// How long the PCM data of a WAV image lasts; none when it is not one, or when its RIFF header
// or any of its chunks reaches past `size` (the system reads an image in memory by the lengths
// it states, not by the size it was handed).
std::optional<Nanos> wav_length(const uint8_t* image, size_t size);

// This system's player: on Windows PlaySoundW; here, where there is no sound output of the
// system's, the simulated player on `clock`.
std::unique_ptr<SoundPlayer> make_system_sound_player(Clock& clock);

}  // namespace vesk::platform
