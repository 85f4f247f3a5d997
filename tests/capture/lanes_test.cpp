// Half lanes: level windows and their histogram, the gap texts, the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <numbers>

#include "capture/lanes.h"

namespace vesk::capture {
namespace {

// One second of a 1 kHz tone whose RMS is `rms` (a whole number of periods), with the first
// `zeros` samples silent.
std::vector<float> tone_second(double rms, size_t zeros = 0) {
  // At 48 kHz a 1 kHz tone has 48 samples to the period, so the second holds exactly 1000 periods
  // and its RMS comes out as asked, with no part period to skew it.
  std::vector<float> s(48000);
  // A sine peaks at √2 times its RMS, so rms 0.1 gives an amplitude of 0.1414, the -16.99 dB peak
  // the cases expect. Zeroing the start does not shift the phase: 9600 samples are 200 whole
  // periods, the other 0.8 s keeps RMS 0.1, and the whole second falls to 0.1 · √0.8 = 0.0894, or
  // -20.97 dB.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = i < zeros ? 0.0f : float(rms * std::numbers::sqrt2 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000));
  return s;
}

// Places `samples` from `pos` on in 480-sample packets.
void place(HalfLane& lane, uint64_t pos, const std::vector<float>& samples) {
  // The last packet may be shorter than 480 samples; without the min, subspan would reach past the
  // end of the vector.
  for (size_t i = 0; i < samples.size(); i += 480)
    lane.place(pos + i, std::span<const float>(samples).subspan(i, std::min<size_t>(480, samples.size() - i)));
}

// The histogram lists just the bins that should hold a count; a bin left out is expected to be
// zero.
struct LevelCase {
  const char* name;
  std::vector<std::vector<float>> seconds;
  int32_t windows, sound_windows;
  std::map<size_t, int32_t> histogram;
  double mean_db, peak_db;
};
// GoogleTest finds this overload through the argument's namespace when it prints a parameter;
// without it the struct would be dumped as raw bytes.
void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

class LaneLevels : public ::testing::TestWithParam<LevelCase> {};

// Lays the seconds end to end from position 0 on a new lane, so each vector fills one level window
// exactly and no gap mixes into the means.
TEST_P(LaneLevels, OneSecondWindowsFeedTheHistogram) {
  const auto& c = GetParam();
  HalfLane lane;
  uint64_t pos = 0;
  for (const auto& second : c.seconds) {
    place(lane, pos, second);
    pos += second.size();
  }
  EXPECT_EQ(lane.windows, c.windows);
  EXPECT_EQ(lane.sound_windows, c.sound_windows);
  // Walks the whole histogram rather than the listed bins, so a window counted in the wrong bin
  // fails twice: once where it is missing and once where it landed.
  for (size_t bin = 0; bin < lane.level_histogram.size(); ++bin) {
    auto it = c.histogram.find(bin);
    EXPECT_EQ(lane.level_histogram[bin], it == c.histogram.end() ? 0 : it->second) << "bin " << bin;
  }
  EXPECT_NEAR(lane.mean_db(), c.mean_db, 0.01);
  EXPECT_NEAR(lane.peak_db(), c.peak_db, 0.01);
}

const std::vector<float> kSilence(48000, 0.0f);

// The bin is the window's level in dB plus 120: rms 0.1 is -20 dB and lands in bin 100. Levels
// outside the scale go to its ends, so 1e-10 (-200 dB) counts in bin 0 and 2.0 (+6.02 dB) in bin
// 120, while the peak of 2.0 is still reported as 6.02. A window with a fifth of its samples at
// zero counts as sound but adds nothing to the histogram; with a tenth it does.
INSTANTIATE_TEST_SUITE_P(
    HalfLane, LaneLevels,
    ::testing::Values(
        // Mean over both seconds: rms 0.1 / √2.
        LevelCase{"silence_then_speech_at_minus_20", {kSilence, tone_second(0.1)}, 2, 1, {{100, 1}}, -23.01, -16.99},
        LevelCase{"a_fifth_zeros_sounds_but_stays_out", {tone_second(0.1, 9600)}, 1, 1, {}, -20.97, -16.99},
        LevelCase{"a_tenth_zeros_still_counts", {tone_second(0.1, 4800)}, 1, 1, {{100, 1}}, -20.46, -16.99},
        LevelCase{"barely_above_digital_silence", {std::vector<float>(48000, 1e-10f)}, 1, 1, {{0, 1}}, -120, -120},
        LevelCase{"louder_than_full_scale_clamps", {std::vector<float>(48000, 2.0f)}, 1, 1, {{120, 1}}, 6.02, 6.02},
        LevelCase{"digital_silence", {kSilence, kSilence}, 2, 0, {}, -120, -120},
        LevelCase{"an_empty_lane", {}, 0, 0, {}, -120, -120}),
    [](const auto& info) { return std::string(info.param.name); });

// The script drives a new lane; silence_filled is the expected number of samples, at 48000 to the
// second, that the lane had to fill.
struct GapCase {
  const char* name;
  std::function<void(HalfLane&)> script;
  std::string text;
  uint64_t silence_filled;
};
void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

class LaneGapTexts : public ::testing::TestWithParam<GapCase> {};

TEST_P(LaneGapTexts, NameThePartsThatApply) {
  HalfLane lane;
  GetParam().script(lane);
  EXPECT_EQ(describe_half_gaps(lane), GetParam().text);
  EXPECT_EQ(lane.silence_filled, GetParam().silence_filled);
}

const std::vector<float> k10ms(480, 0.5f);

// The distance from `from` to `to` should be a multiple of 480, or the last packet runs past `to`
// and shortens the hole that follows.
void steady(HalfLane& lane, uint64_t from, uint64_t to) {
  for (uint64_t p = from; p < to; p += 480) lane.place(p, k10ms);
}

INSTANTIATE_TEST_SUITE_P(
    HalfLane, LaneGapTexts,
    ::testing::Values(
        GapCase{"none", [](HalfLane& l) { steady(l, 0, 96000); }, "", 0},
        GapCase{"a_late_start", [](HalfLane& l) { steady(l, 48000, 96000); }, "start 1.00s", 48000},
        GapCase{"two_holes",
                [](HalfLane& l) {
                  steady(l, 0, 48000);
                  steady(l, 52800, 96000);   // 0.1 s missing
                  steady(l, 110400, 144000);  // 0.3 s missing
                },
                "2 holes 0.40s, worst 300ms", 19200},
        GapCase{"a_hole_explained_by_a_move",
                [](HalfLane& l) {
                  steady(l, 0, 48000);
                  // Set by hand before the packet that shows the hole. The hole spans 72000 -
                  // 48000 = 24000 samples; taking off the 9600 of the move leaves 14400, which is
                  // the 0.30 s in the text and also the silence counted.
                  l.last_move = 9600;
                  steady(l, 72000, 96000);  // 0.5 s, of which 0.2 s were the move's
                },
                "1 holes 0.30s, worst 300ms · moved 0.20s", 14400},
        GapCase{"everything",
                [](HalfLane& l) {
                  // The three parts add up: 48000 samples before the first packet, 100800 - 96000
                  // = 4800 in the hole and 168000 - 144000 = 24000 up to the track's end make
                  // 76800.
                  steady(l, 48000, 96000);
                  steady(l, 100800, 144000);
                  l.end_track_at(168000);
                },
                "start 1.00s · 1 holes 0.10s, worst 100ms · end 0.50s", 76800},
        GapCase{"a_lane_that_never_heard_a_packet_gets_no_end",
                [](HalfLane& l) { l.end_track_at(168000); }, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HalfLane, TheRingKeepsWhatIsNotEncodedAndLaterPacketsWin) {
  HalfLane lane;
  lane.place(0, std::vector<float>(960, 1.0f));
  lane.place(480, std::vector<float>(960, 2.0f));  // overlaps the first
  // Filled with -1 so that the zero expected at 1440 shows that copy_out writes the silence itself
  // and does not leave the buffer as it was.
  std::vector<float> out(1600, -1.0f);
  lane.copy_out(0, 1600, out.data(), 1);
  EXPECT_EQ(out[479], 1.0f);
  EXPECT_EQ(out[480], 2.0f);
  EXPECT_EQ(out[1439], 2.0f);
  EXPECT_EQ(out[1440], 0.0f);  // past the end: silence
  EXPECT_EQ(lane.end, 1440u);

  lane.drop_before(960);
  EXPECT_EQ(lane.ring_start, 960u);
  // The samples are thrown away, yet the packet still counts as a push: it is one of the four at
  // the end.
  lane.place(0, std::vector<float>(960, 3.0f));  // wholly before the ring: dropped
  lane.copy_out(960, 1, out.data(), 1);
  EXPECT_EQ(out[0], 2.0f);

  lane.drop_before(4800);  // past everything: the ring starts again there
  EXPECT_EQ(lane.ring_start, 4800u);
  // The hole is measured from the old end at 1440, not from the new ring start, so emptying the
  // ring does not hide the 3360 missing samples.
  lane.place(4800, std::vector<float>(480, 4.0f));
  EXPECT_EQ(lane.gaps.holes, 1u);
  EXPECT_EQ(lane.gaps.holes_total, 4800u - 1440u);
  EXPECT_EQ(lane.pushes, 4u);
}

// The restart clears the windows, the histogram and `first`, but sound_windows goes on counting.
// The first segment moves into first_ever, and the second restart must not replace its 48000 with
// the 96000 of the later segment.
TEST(HalfLane, ARebuildRestartsTheLevelsButKeepsTheFirstSegment) {
  HalfLane lane;
  place(lane, 48000, tone_second(0.1));
  ASSERT_EQ(lane.windows, 1);
  lane.restart_for_rebuild();
  EXPECT_EQ(lane.windows, 0);
  EXPECT_EQ(lane.level_histogram[100], 0);
  EXPECT_EQ(lane.sound_windows, 1);
  EXPECT_FALSE(lane.first);
  ASSERT_TRUE(lane.first_ever);
  EXPECT_EQ(lane.first_ever->first_pos, 48000u);
  place(lane, 96000, tone_second(0.1));
  lane.restart_for_rebuild();
  EXPECT_EQ(lane.first_ever->first_pos, 48000u);  // taken once
}

}  // namespace
}  // namespace vesk::capture
