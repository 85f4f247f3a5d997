// The sound player's contract table, the same rows against the simulation here and PlaySoundW
// on Windows; and the simulation's own record of what was played and which sound plays now.
#include "platform/system/sim_sound.h"

#include <gtest/gtest.h>

#include "tests/platform/system_rigs.h"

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

void set_le32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

TEST(SoundPlayerContract, OnlyAWholeWavImageInMemoryPlays) {
  // The system may still read an image after the call returns: these live as long as the test
  // program.
  static const std::vector<uint8_t> sound = wav(50);
  static const std::vector<uint8_t> riff_too_long = [] {
    auto image = wav(50);
    set_le32(image, 4, uint32_t(image.size()));  // 8 bytes more than there are
    return image;
  }();
  static const std::vector<uint8_t> data_too_long = [] {
    auto image = wav(50);
    set_le32(image, 40, 102);  // the data chunk's length, one sample more than it holds
    return image;
  }();
  static const std::vector<uint8_t> no_data = [] {
    auto image = wav(0);
    image.resize(36);  // "RIFF", "WAVE" and the format, without a data chunk
    set_le32(image, 4, 28);
    return image;
  }();
  static const uint8_t junk[] = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8, 9};
  constexpr uint32_t kChime = kSndMemory | kSndNoDefault | kSndAsync;
  struct Row {
    const char* what;
    const uint8_t* image;
    size_t size;
    uint32_t flags;
    bool started;
  };
  const Row rows[] = {
      {"a whole image", sound.data(), sound.size(), kChime, true},
      {"the same again, cutting the first off", sound.data(), sound.size(), kChime, true},
      {"without SND_MEMORY the pointer is no name to read", sound.data(), sound.size(), kSndNoDefault | kSndAsync, false},
      {"cut short", sound.data(), 60, kChime, false},
      {"a RIFF header longer than the image", riff_too_long.data(), riff_too_long.size(), kChime, false},
      {"a data chunk longer than the image", data_too_long.data(), data_too_long.size(), kChime, false},
      {"no data chunk", no_data.data(), no_data.size(), kChime, false},
      {"no WAV file", junk, sizeof junk, kChime, false},
      {"no image", nullptr, 0, kChime, false},
  };
  auto rig = rigs::make_sound_rig();
  for (const Row& r : rows) EXPECT_EQ(rig->player().play_sound(r.image, r.size, r.flags), r.started) << r.what;
}

TEST(SimSoundPlayer, ANewSoundCutsOffThePlayingOne) {
  FakeClock clock;
  SimSoundPlayer player(clock);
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

TEST(SimSoundPlayer, WhatIsNoWavFileDoesNotPlayButIsRecorded) {
  FakeClock clock;
  SimSoundPlayer player(clock);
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
