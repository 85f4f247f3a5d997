// The dictation sounds: the tick as synthesised, the two chimes of the constant data, and how
// each is handed to the player.
#include <gtest/gtest.h>

#include <cstring>
#include <latch>

#include "common/threads.h"
#include "platform/system/sim_sound.h"
#include "src/dictate/sounds.h"

namespace vesk::dictate {
namespace {

// Checks the sounds as raw WAV bytes and as calls recorded by the simulated player. The helpers
// read header fields and samples at given offsets, low byte first for numbers, and do not check
// the range, so the tests assert the size before they read. Calls to play_chime are compared by
// the image's address too, because the player must get the shared data itself and not a copy.
uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
std::string tag(std::span<const uint8_t> b, size_t at) { return std::string(reinterpret_cast<const char*>(&b[at]), 4); }

// 2248 bytes are a 44-byte header and 2204 bytes of data, that is 1102 mono samples of 16 bits.
// The header repeats this: 0x08C0 is 2240, the file without its first 8 bytes, and 0x089C is 2204.
TEST(DictationSounds, TheTickIsItsHeaderAndADecayingTone) {
  const std::vector<uint8_t> tick = make_tick_sound();
  ASSERT_EQ(tick.size(), 2248u);
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xC0, 0x08, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16,  0,   0,   0,   1,    0,    1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0,
                              2,   0,   16,  0,   'd',  'a',  't', 'a', 0x9C, 0x08, 0, 0};
  EXPECT_EQ(std::memcmp(tick.data(), header, sizeof header), 0);
  std::vector<int16_t> first;
  for (size_t j = 0; j < 6; ++j) first.push_back(int16_t(le16(tick, 44 + 2 * j)));
  EXPECT_EQ(first, (std::vector<int16_t>{0, 5468, 10257, 13820, 15758, 15861}));
}

TEST(DictationSounds, TwoFirstTicksAtOnceShareOneImage) {
  platform::SimSound player;
  // Both threads leave the latch together, so both ask for the tick first.
  std::latch go(2);
  std::vector<NamedThread> threads;
  for (int i = 0; i < 2; ++i) {
    auto t = spawn_named("test-tick", [&] {
      go.arrive_and_wait();
      play_chime(player, 2);
    });
    ASSERT_TRUE(t);
    threads.push_back(std::move(*t));
  }
  for (auto& t : threads) t.join();
  auto calls = player.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].image, calls[1].image);
  // tick_sound is called here only after the join; an earlier call in this test would build the
  // image before the threads could compete for it.
  EXPECT_EQ(calls[0].image, tick_sound().data());
  EXPECT_EQ(calls[0].bytes, make_tick_sound());
}

TEST(DictationSounds, EachChimeGoesToThePlayerFromMemoryAsynchronously) {
  struct Row {
    int which;
    size_t bytes;
    const uint8_t* image;
  };
  platform::SimSound player;
  // The row with -7 shows that a number out of range falls back to the tick.
  for (const Row& row : {Row{0, 31852, start_sound().data()}, Row{1, 38696, stop_sound().data()},
                         Row{2, 2248, tick_sound().data()}, Row{-7, 2248, tick_sound().data()}}) {
    play_chime(player, row.which);
    auto last = player.calls().back();
    EXPECT_EQ(last.bytes.size(), row.bytes) << row.which;
    EXPECT_EQ(last.image, row.image) << row.which;
    EXPECT_EQ(last.flags, 7u) << row.which;
  }
  // A player that refuses changes nothing for the caller.
  player.refuse(true);
  play_chime(player, 0);
  // Four rows and the refused call make five: the simulated player records a call even when it
  // refuses it.
  EXPECT_EQ(player.calls().size(), 5u);
}

TEST(DictationSounds, TheChimesAreStereoPcmFilesOneAfterTheOther) {
  struct Row {
    std::span<const uint8_t> file;
    uint32_t size, data;
  };
  EXPECT_EQ(stop_sound().data(), start_sound().data() + start_sound().size()) << "start first, then stop";
  // Two channels of 2 bytes make 4 bytes a frame, and 44100 frames a second make 176400 bytes. The
  // data is the file less its header: 31852 - 44 = 31808.
  for (const Row& row : {Row{start_sound(), 31852, 31808}, Row{stop_sound(), 38696, 38652}}) {
    const auto& f = row.file;
    ASSERT_EQ(f.size(), row.size);
    EXPECT_EQ(tag(f, 0), "RIFF");
    EXPECT_EQ(le32(f, 4), row.size - 8);
    EXPECT_EQ(tag(f, 8), "WAVE");
    EXPECT_EQ(tag(f, 12), "fmt ");
    EXPECT_EQ(le32(f, 16), 16u);
    EXPECT_EQ(le16(f, 20), 1u);
    EXPECT_EQ(le16(f, 22), 2u);
    EXPECT_EQ(le32(f, 24), 44100u);
    EXPECT_EQ(le32(f, 28), 176400u);
    EXPECT_EQ(le16(f, 32), 4u);
    EXPECT_EQ(le16(f, 34), 16u);
    EXPECT_EQ(tag(f, 36), "data");
    EXPECT_EQ(le32(f, 40), row.data);
    // A chime, not silence, and no click at its end.
    int peak = 0;
    // Samples of the two channels alternate, so the peak covers both, while the check of the end
    // reads the second channel's last sample.
    for (size_t at = 44; at < f.size(); at += 2) peak = std::max(peak, std::abs(int(int16_t(le16(f, at)))));
    EXPECT_GT(peak, 3000);
    EXPECT_LT(std::abs(int(int16_t(le16(f, f.size() - 2)))), 64);
  }
}

}  // namespace
}  // namespace vesk::dictate
