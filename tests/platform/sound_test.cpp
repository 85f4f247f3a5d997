// The sound player simulation: what was played, and which sound plays now.
#include "platform/system/sim_sound.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// A mono 16-bit PCM image at 1000 Hz: one millisecond a sample.
std::vector<uint8_t> wav(uint32_t samples) {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                              1,   0,   1,   0,   0xE8, 0x03, 0, 0, 0xD0, 0x07, 0, 0, 2, 0, 16, 0,
                              'd', 'a', 't', 'a'};
  const uint32_t data = samples * 2;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(data >> (8 * i)));
  out.resize(out.size() + data);
  const uint32_t riff = uint32_t(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(riff >> (8 * i));
  return out;
}

TEST(SimSound, ANewSoundCutsOffThePlayingOne) {
  FakeClock clock;
  SimSound player(clock);
  const auto long_sound = wav(200);  // 200 ms
  const auto short_sound = wav(25);
  EXPECT_EQ(wav_length(long_sound.data(), long_sound.size()), Nanos(200ms));
  EXPECT_FALSE(player.current());

  EXPECT_TRUE(player.play_sound(long_sound.data(), long_sound.size(), kSndMemory | kSndAsync));
  EXPECT_EQ(player.current(), 0u);
  clock.advance(100ms);
  EXPECT_TRUE(player.play_sound(short_sound.data(), short_sound.size(), kSndMemory | kSndAsync));
  EXPECT_EQ(player.current(), 1u);
  clock.advance(25ms);
  EXPECT_FALSE(player.current()) << "the short one ended and the long one was cut off";

  auto calls = player.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].cut_off);
  EXPECT_FALSE(calls[1].cut_off);
  EXPECT_EQ(calls[0].image, long_sound.data());
  EXPECT_EQ(calls[0].bytes, long_sound);
  EXPECT_EQ(calls[1].flags, kSndMemory | kSndAsync);
}

TEST(SimSound, WhatIsNoWavFileDoesNotPlayButIsRecorded) {
  FakeClock clock;
  SimSound player(clock);
  const auto sound = wav(100);
  ASSERT_TRUE(player.play_sound(sound.data(), sound.size(), kSndMemory));
  auto truncated = wav(100);
  truncated.resize(60);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(player.play_sound(truncated.data(), truncated.size(), kSndMemory));
  EXPECT_FALSE(player.play_sound(junk, sizeof junk, kSndMemory));
  EXPECT_FALSE(player.play_sound(nullptr, 0, kSndMemory));
  EXPECT_EQ(player.current(), 0u) << "a refused sound cuts nothing off";
  player.refuse(true);
  EXPECT_FALSE(player.play_sound(sound.data(), sound.size(), kSndMemory));
  EXPECT_EQ(player.calls().size(), 5u);
}

}  // namespace
}  // namespace vesk::platform
