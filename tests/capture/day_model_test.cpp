/*
 * Checks the way from 48 kHz samples to one score of 0 to 100 for each window: averaging down to
 * 16 kHz, cutting into overlapping windows, running the model and reducing its class values to a
 * score. Those steps that need no model are tested first, on plain tables. The classifier is then
 * run on small models built in memory, whose scores or errors can be worked out by hand, and
 * loads() shows that one classifier loads its model a single time, whether that succeeds or fails.
 * The last test goes through the free function and the classifier it shares across calls.
 */
#include "capture/day_model.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "capture/mixer.h"
#include "tools/sound_model/writer.h"

namespace vesk::capture {
namespace {

using tools::ElementType;
using tools::ProbeShape;

std::vector<float> level(size_t n, float v) { return std::vector<float>(n, v); }

// The phase comes from the sample index at 48 kHz, so 300 Hz repeats after 160 samples and 6 kHz
// after 8.
std::vector<float> tone(size_t n, double hz, double amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / 48000.0));
  return x;
}

// The samples as they come back from the project's Opus encoder and libopus's decoder (the
// same channel on both sides of the stereo stream; the left one is answered).
std::vector<float> through_opus(const std::vector<float>& mono) {
  // Encoder and decoder live for the whole signal because Opus carries state from packet to
  // packet; a new pair per frame would put a fresh start into each one.
  auto enc = new_meeting_encoder();
  EXPECT_TRUE(enc.ok());
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<float> out;
  std::vector<float> pcm(960 * 2), decoded(960 * 2);
  std::vector<unsigned char> packet(4000);
  // Frames are 960 samples, 20 ms at 48 kHz, and a short last frame is filled with zeros. Empty
  // input never enters the loop and comes back empty.
  for (size_t at = 0; at < mono.size(); at += 960) {
    for (size_t i = 0; i < 960; ++i) {
      const float v = at + i < mono.size() ? mono[at + i] : 0.0f;
      pcm[2 * i] = pcm[2 * i + 1] = v;
    }
    const int bytes = opus_encode_float(enc->get(), pcm.data(), 960, packet.data(), int(packet.size()));
    EXPECT_GT(bytes, 0);
    const int frames = opus_decode_float(dec, packet.data(), bytes, decoded.data(), 960, 0);
    EXPECT_EQ(frames, 960);
    for (int i = 0; i < frames; ++i) out.push_back(decoded[2 * size_t(i)]);
  }
  opus_decoder_destroy(dec);
  // Cuts off what the last frame's padding added, so that the window count stays that of the
  // input. The codec's delay is not taken out: the sound comes back slightly late.
  out.resize(mono.size());
  return out;
}

// Windows are 15600 samples long and start 7800 apart. When the last full hop does not reach the
// end, one more window is laid against it: 16000 samples give 0 and 16000 - 15600 = 400. At 31200
// the hop window at 15600 already ends there, so nothing is added. Input shorter than a window,
// even empty, still has one start at 0.
TEST(WindowStarts, EveryHopThenOneEndingAtTheEnd) {
  struct Case {
    size_t n;
    std::vector<size_t> starts;
  };
  const Case cases[] = {
      {0, {0}},         {8000, {0}},      {15600, {0}},
      {16000, {0, 400}}, {16001, {0, 401}}, {31200, {0, 7800, 15600}},
  };
  for (const Case& c : cases) EXPECT_EQ(window_starts(c.n), c.starts) << "n=" << c.n;

  // 300 s at 16 kHz. Hop starts run from 0 to 613 * 7800 = 4781400, which is 614 windows; the next
  // would pass the end, so the 615th starts at 4800000 - 15600 = 4784400.
  const auto piece = window_starts(4'800'000);
  ASSERT_EQ(piece.size(), 615u);
  EXPECT_EQ(piece[613], 613u * 7800u);
  EXPECT_EQ(piece.back(), 4'784'400u);
}

// A last run of one or two samples is divided by its own length, not by three: {1, 2} gives 1.5,
// where padding with a zero would give 1.
TEST(Decimate, MeansOfThreeAndAShortLastRun) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{3}, {3}},
      {{1, 2}, {1.5f}},
      {{1, 2, 6}, {3}},
      {{1, 2, 6, -4}, {3, -4}},
  };
  for (const Case& c : cases) EXPECT_EQ(decimate_to_16k(c.in), c.out) << c.in.size() << " samples";

  std::vector<float> long_run(48001, 0.5f);
  long_run.back() = -1.0f;
  const auto d = decimate_to_16k(long_run);
  ASSERT_EQ(d.size(), 16001u);
  EXPECT_FLOAT_EQ(d[15999], 0.5f);
  EXPECT_EQ(d.back(), -1.0f);  // the last sample alone is the last run
}

// The value is scaled by 100, rounded and held to 0 to 100. 0.125 becomes 12.5 and so 13, where
// rounding half to even would give 12; the 1 in that row's fifth class is ignored. NaN is passed
// over wherever it stands, and a row of nothing but NaN scores 0.
TEST(WindowScore, LargestOfTheFirstFourRoundedHalfAwayAndHeld) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> classes;
    int score;
  };
  const Case cases[] = {
      {{0.004f, 0.194f, 0, 0}, 19}, {{0.196f, 0, 0, 0}, 20},      {{0, 0, 0.004f, 0}, 0},
      {{0, 0, 0, 0.996f}, 100},     {{0.125f, 0, 0, 0, 1}, 13},   {{nan, 0.375f, nan, nan}, 38},
      {{nan, nan, nan, nan}, 0},    {{-0.5f, -1, -2, -3}, 0},      {{1.5f, 0, 0, 0}, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(window_score(c.classes), c.score) << c.classes[0];
}

TEST(MeanProbe, ScoresFollowTheWindowsMean) {
  SoundClassifier probe(tools::mean_probe_model());
  // 0.5 s of 1.0: one window, 8000 ones and 7600 zeros of padding.
  auto half_second = probe.classify_windows(level(24000, 1.0f));
  ASSERT_TRUE(half_second.ok()) << half_second.error();
  // The mean is 8000 / 15600 = 0.513, so 51: the padding counts in the mean and pulls the score
  // down.
  EXPECT_EQ(*half_second, WindowScores{51});

  // One whole window of each level; class 1 is NaN and classes 4 on are 1.0, and neither
  // lifts a score.
  struct Case {
    float level;
    int score;
  };
  for (const Case& c : {Case{0.194f, 19}, Case{0.196f, 20}, Case{0.004f, 0}, Case{0.996f, 100}}) {
    // 46800 samples at 48 kHz are 15600 after averaging, exactly one window without padding.
    auto scores = probe.classify_windows(level(46800, c.level));
    ASSERT_TRUE(scores.ok()) << scores.error();
    EXPECT_EQ(*scores, WindowScores{uint8_t(c.score)}) << c.level;
  }

  // Empty input still has the one window at 0, all padding, so the answer is a single 0 and not an
  // empty list.
  auto none = probe.classify_windows({});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, WindowScores{0});
  EXPECT_EQ(probe.loads(), 1u);
}

TEST(MeanProbe, WindowsFollowTheAudioInOrder) {
  // 0.25 at first, 0.75 from decimated sample 15600 on: windows at 0, 7800, 15600, 16400.
  std::vector<float> x = level(3 * 32000, 0.25f);
  std::fill(x.begin() + 3 * 15600, x.end(), 0.75f);
  for (bool free_input : {false, true}) {
    SoundClassifier probe(tools::mean_probe_model({.free_input = free_input}));
    auto scores = probe.classify_windows(x);
    ASSERT_TRUE(scores.ok()) << scores.error();
    // The window at 7800 covers 7800 to 23400, half at 0.25 and half at 0.75, hence 50. The window
    // at 16400 is the one laid against the end, 32000 - 15600. Both forms of the model's input
    // must give the same scores.
    EXPECT_EQ(*scores, (WindowScores{25, 50, 75, 75})) << "free input " << free_input;
  }
}

// A wrong model is reported as an error result, with a text that tells which expectation it broke.
// Rows ending in "…" fix only the start of the text, since the rest comes from the library that
// loads the model.
TEST(ClassifierFailures, EachNamesWhatWentWrong) {
  struct Case {
    std::string name;
    std::vector<uint8_t> model;
    std::string text;  // the whole text, or its start when it ends in "…"
  };
  const std::string garbage = "not a model at all";
  const Case cases[] = {
      {"garbage", {garbage.begin(), garbage.end()}, "the speech model would not load: …"},
      {"520 classes", tools::mean_probe_model({.classes = 520}),
       "the speech model answered 520 scores, not 521"},
      {"int64 output", tools::mean_probe_model({.output = ElementType::kInt64}),
       "the speech model's output holds int64, not float"},
      {"double output", tools::mean_probe_model({.output = ElementType::kDouble}),
       "the speech model's output holds double, not float"},
      {"int64 input", tools::mean_probe_model({.input = ElementType::kInt64}),
       "the speech model would not load: the model's first input is int64 [15600], not float [15600]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundClassifier classifier(c.model);
    auto first = classifier.classify_windows(level(96000, 0.5f));
    ASSERT_FALSE(first.ok());
    if (c.text.ends_with("…")) {
      const std::string head = c.text.substr(0, c.text.size() - std::string("…").size());
      EXPECT_TRUE(first.error().starts_with(head)) << first.error();
      EXPECT_GT(first.error().size(), head.size());
    } else {
      EXPECT_EQ(first.error(), c.text);
    }
    // Even empty input gets the first error again, and the load count stays at 1: a broken model
    // is not tried anew on each piece.
    auto second = classifier.classify_windows({});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), first.error());
    EXPECT_EQ(classifier.loads(), 1u);
  }
}

TEST(ClassifierFailures, AFailedRunDropsTheEarlierWindows) {
  SoundClassifier classifier(tools::mean_probe_model({.fails_on_input = true}));
  // The model runs while a window starts below 1: a quiet piece is scored.
  auto quiet = classifier.classify_windows(level(93600, 0.0f));
  ASSERT_TRUE(quiet.ok()) << quiet.error();
  EXPECT_EQ(quiet->size(), 3u);

  // The second window (decimated sample 7800) starts at 5: its run fails after one good window.
  std::vector<float> x = level(93600, 0.0f);
  // Three samples at 48 kHz average to the single 16 kHz sample 7800. It also lies in the middle
  // of the first window, but the model looks only at a window's first value, so that one still
  // passes.
  std::fill(x.begin() + 3 * 7800, x.begin() + 3 * 7801, 5.0f);
  auto failed = classifier.classify_windows(x);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("the speech model failed: ")) << failed.error();
  EXPECT_GT(failed.error().size(), std::string("the speech model failed: ").size());
}

// Callers that arrive while the model is loading must wait for that load and share its outcome,
// the scores as well as the error.
TEST(ClassifierLoad, EightFirstCallsAtOnceLoadOnce) {
  for (bool good : {true, false}) {
    const std::string garbage = "garbage";
    SoundClassifier classifier(good ? tools::mean_probe_model()
                                    : std::vector<uint8_t>(garbage.begin(), garbage.end()));
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // never moves under them.
    std::vector<Result<WindowScores>> answers(8, Result<WindowScores>(WindowScores{}));
    {
      // The jthreads join when this block ends, so the answers are read only after the last thread
      // has written.
      std::vector<std::jthread> threads;
      for (auto& a : answers) threads.emplace_back([&] { a = classifier.classify_windows(level(24000, 1.0f)); });
    }
    EXPECT_EQ(classifier.loads(), 1u);
    for (const auto& a : answers) {
      ASSERT_EQ(a.ok(), good);
      if (good) EXPECT_EQ(*a, WindowScores{51});
      else EXPECT_EQ(a.error(), answers[0].error());
    }
  }
}

// The 6 kHz tone tests the model and not the averaging: the mean of three samples still passes
// about 0.8 of it, so a loud tone does reach the model and must score 0. Each sound also goes
// through Opus, because coding noise must not move a score out of its range.
TEST(StandInModel, ScoresLoudLowSoundAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<float> samples;
    int at_least;
    int at_most;
  };
  const size_t two_seconds = 96000;  // four windows
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"silence", level(two_seconds, 0.0f), 0, 0},
      {"300 Hz at 0.1", tone(two_seconds, 300, 0.1), 100, 100},
      {"300 Hz at 0.01", tone(two_seconds, 300, 0.01), 0, 19},
      {"6 kHz at 0.5", tone(two_seconds, 6000, 0.5), 0, 0},
  };
  SoundClassifier stand_in(tools::stand_in_model());
  for (const Case& c : cases) {
    for (bool opus : {false, true}) {
      SCOPED_TRACE(c.name + (opus ? " through Opus" : ""));
      auto scores = stand_in.classify_windows(opus ? through_opus(c.samples) : c.samples);
      ASSERT_TRUE(scores.ok()) << scores.error();
      // 96000 samples become 32000, with windows at 0, 7800, 15600 and 16400.
      EXPECT_EQ(scores->size(), c.samples.empty() ? 1u : 4u);
      for (uint8_t s : *scores) {
        EXPECT_GE(s, c.at_least);
        EXPECT_LE(s, c.at_most);
      }
    }
  }
  EXPECT_EQ(stand_in.loads(), 1u);
}

// The embedded model has the classifier's signature: one window in, 521 scores out, loaded
// once however often it is asked.
TEST(EmbeddedModel, AnswersAWindowScoreForEachWindow) {
  // 48000 samples average to 16000 and so have two windows, 96000 have four, and none at all still
  // has one.
  for (size_t n : {size_t(0), size_t(48000), size_t(96000)}) {
    auto scores = classify_windows(level(n, 0.0f));
    ASSERT_TRUE(scores.ok()) << scores.error();
    EXPECT_EQ(scores->size(), window_starts(n / kDecimation).size());
    for (uint8_t s : *scores) EXPECT_EQ(s, 0) << "silence is not speech";
  }
  EXPECT_EQ(embedded_sound_classifier().loads(), 1u);
}

}  // namespace
}  // namespace vesk::capture
