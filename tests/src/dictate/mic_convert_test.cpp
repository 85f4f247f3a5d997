// The dictation microphone's conversion to 16 kHz mono and its 100 ms blocks, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "src/dictate/mic.h"

namespace vesk::dictate {
namespace {

// The blocks a sink received, as samples, with their levels.
struct Collected {
  std::vector<std::vector<int16_t>> blocks;
  std::vector<float> levels;

  std::vector<int16_t> samples() const {
    std::vector<int16_t> out;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
  }
};

std::shared_ptr<SharedSink> sink_into(Collected& c) {
  auto sink = std::make_shared<SharedSink>();
  sink->deliver = [&c](std::vector<uint8_t> bytes, float rms) {
    std::vector<int16_t> block(bytes.size() / 2);
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    c.blocks.push_back(std::move(block));
    c.levels.push_back(rms);
  };
  return sink;
}

using Samples = std::variant<std::vector<int16_t>, std::vector<float>>;

struct ConversionCase {
  const char* name;
  double rate;
  size_t channels;
  Samples input;
  std::vector<int16_t> expected;  // every sample out, the flushed last block included
};

std::vector<int16_t> repeat(int16_t v, size_t n) { return std::vector<int16_t>(n, v); }
std::vector<int16_t> after_zero(std::vector<int16_t> rest) {
  rest.insert(rest.begin(), 0);
  return rest;
}

std::vector<float> hundredths(size_t frames) {
  std::vector<float> out;
  for (size_t k = 1; k <= frames; ++k) out.push_back(float(k) / 100.0f);
  return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

const ConversionCase kConversions[] = {
    // One output per frame at 16 kHz: x × 32767 ÷ 32768, truncated.
    {"mono16k_full_scale", 16000, 1, repeat(32767, 6), after_zero(repeat(32766, 6))},
    {"mono16k_most_negative", 16000, 1, repeat(-32768, 6), after_zero(repeat(-32767, 6))},
    {"mono16k_one", 16000, 1, repeat(1, 6), after_zero(repeat(0, 6))},
    // Stereo frames become their mean; 48 kHz takes every third frame.
    {"stereo48k_half", 48000, 2, std::vector<float>(18, 0.5f), {0, 16383, 16383, 16383}},
    {"mono48k_takes_frames_3_6_9", 48000, 1, hundredths(9), {0, 983, 1966, 2949}},
    // 8 kHz: the midpoint from the previous frame, then the frame itself.
    {"mono8k_midpoint_then_value", 8000, 1, std::vector<int16_t>{16384, -16384}, {0, 8191, 16383, 0, -16383}},
    // 44.1 kHz, worked out in single precision: the second output lies 0.75625 of the way
    // from frame 1 (−8000) to frame 2 (30000): −0.244140625 + 0.75625 × 1.15966796875 is
    // 0.6328506…, × 32767 is 20736.6…; the next ones at 0.5125, 0.26875 and 0.025 further on.
    {"mono44k1_interpolates",
     44100,
     1,
     std::vector<int16_t>{12000, -8000, 30000, -32768, 5000, 17, -1, 25000, -20000, 9999, 32767, -12345},
     {0, 20736, 2446, 12905, 31638}},
    // Floats beyond full scale are clamped; a value that is not a number becomes 0.
    {"mono16k_clamps_and_nan", 16000, 1, std::vector<float>{2.0f, -3.0f, kNaN}, {0, 32767, -32767, 0}},
};

std::vector<int16_t> convert(const ConversionCase& c, size_t frames_per_call) {
  Collected got;
  MicResampler r(c.rate, sink_into(got));
  std::visit(
      [&](const auto& all) {
        const size_t chunk = frames_per_call * c.channels;
        for (size_t at = 0; at < all.size(); at += chunk) {
          const size_t n = std::min(chunk, all.size() - at);
          feed_mic_frames(r, std::span(all.data() + at, n), c.channels);
        }
      },
      c.input);
  flush_mic_block(r);
  return got.samples();
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheSameSamplesWholeOrSplitAcrossCallbacks) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(convert(c, 1u << 20), c.expected) << "whole";
  for (size_t frames : {1, 2, 3}) EXPECT_EQ(convert(c, frames), c.expected) << frames << " frames per callback";
}

INSTANTIATE_TEST_SUITE_P(MicResampler, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MicResampler, AShortLastFrameIsAFrameOfItsOwn) {
  Collected got;
  MicResampler r(16000, sink_into(got));
  // Stereo, three samples: the frames (0.25, 0.75) and (−0.5).
  const std::vector<float> buffer = {0.25f, 0.75f, -0.5f};
  feed_mic_frames(r, std::span<const float>(buffer), 2);
  flush_mic_block(r);
  EXPECT_EQ(got.samples(), (std::vector<int16_t>{0, 16383, -16383}));
}

TEST(MicResampler, CutsBlocksOfExactly1600AndFlushesOnlyARemainder) {
  struct Row {
    size_t frames;  // at 16 kHz mono: one sample out per frame after the leading 0; none fed, none out
    std::vector<size_t> blocks;
  };
  for (const Row& row : {Row{3999, {1600, 1600, 800}}, Row{3199, {1600, 1600}}, Row{0, {}}}) {
    Collected got;
    MicResampler r(16000, sink_into(got));
    const std::vector<int16_t> input(row.frames, 100);
    for (size_t at = 0; at < input.size(); at += 441)
      feed_mic_frames(r, std::span(input.data() + at, std::min<size_t>(441, input.size() - at)), 1);
    flush_mic_block(r);
    std::vector<size_t> sizes;
    for (const auto& b : got.blocks) sizes.push_back(b.size());
    EXPECT_EQ(sizes, row.blocks) << row.frames << " frames";
    EXPECT_EQ(r.block.capacity(), kMicBlockSamples) << "the block buffer is made once";
  }
}

TEST(MicResampler, BlocksAreLittleEndianWithTheirLevel) {
  struct Row {
    int16_t sample;
    float rms;
  };
  for (const Row& row : {Row{0, 0.0f}, Row{-32768, 1.0f}, Row{16384, 0.5f}}) {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<float> levels;
    auto sink = std::make_shared<SharedSink>();
    sink->deliver = [&](std::vector<uint8_t> b, float rms) {
      bytes.push_back(std::move(b));
      levels.push_back(rms);
    };
    MicResampler r(16000, sink);
    r.block.assign(kMicBlockSamples, row.sample);
    push_mic_block(r);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0].size(), 3200u);
    EXPECT_EQ(bytes[0][0], uint8_t(uint16_t(row.sample)));
    EXPECT_EQ(bytes[0][1], uint8_t(uint16_t(row.sample) >> 8));
    EXPECT_EQ(levels[0], row.rms) << row.sample;
    EXPECT_TRUE(r.block.empty());
  }
}

}  // namespace
}  // namespace vesk::dictate
