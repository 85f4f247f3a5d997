// The dictation's three sounds: the start chime when the microphone is open, the stop chime
// at release, and the tick when the Ctrl+Win chord is taken. All play from memory,
// asynchronously: the caller never waits for a sound.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/system/sound.h"

namespace vesk::dictate {

inline constexpr uint32_t kChimeFlags = platform::kSndMemory | platform::kSndNoDefault | platform::kSndAsync;

// The two WAV files of the constant data, which hold them one after the other.
std::span<const uint8_t> start_sound();
std::span<const uint8_t> stop_sound();

// The tick as a complete WAV image: a 25 ms, 2400 Hz tone that dies away within it.
std::vector<uint8_t> make_tick_sound();
// The tick the program plays, built at its first use and kept for the life of the process (a
// sound still playing reads it).
std::span<const uint8_t> tick_sound();

// 0: the start chime, 1: the stop chime, anything else: the tick. Whether the sound played
// changes nothing, so it is not asked.
void play_chime(platform::SoundPlayer& player, int which);

}  // namespace vesk::dictate
