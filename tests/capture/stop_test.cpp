#include "capture/stop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "capture/buffered_file.h"
#include "capture/clocks.h"
#include "capture/closing_files.h"
#include "capture/probe.h"
#include "capture/start.h"
#include "capture/state.h"
#include "capture/track.h"
#include "tests/capture/capture_app.h"
#include "tests/capture/tones.h"

namespace vesk::capture {
namespace {

using testing::CaptureApp;
using testing::TimeMover;

StartRequest both(std::string id) {
  StartRequest r;
  r.meeting_id = std::move(id);
  return r;
}

// Lets the fake clock run on with the halves delivering until `seconds` of it have passed.
void record_for(CaptureApp& f, double seconds) {
  const Nanos until = f.clock.instant() + Nanos(int64_t(seconds * 1e9));
  TimeMover mover(f.clock, *f.audio);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (f.clock.instant() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(f.clock.instant(), until) << "time never moved";
}

Result<RecordingSummary> stop_with_time_moving(CaptureApp& f) {
  TimeMover mover(f.clock, *f.audio);
  return stop_capture(*f.app);
}

const char* kind_of(const ordered_json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "bool";
  if (v.is_number_unsigned()) return "u";
  if (v.is_number_float()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "other";
}

TEST(SpeechAndFloor, TheHistogramTable) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int32_t>> bins;  // dB, windows
    SpeechAndFloor want;
  };
  const Row rows[] = {
      {"empty", {}, {-120, -120, 0}},
      {"only -60 dB", {{-60, 40}}, {-120, -60, 0}},
      {"10 at -50 and 100 at -30", {{-50, 10}, {-30, 100}}, {-30, -50, 100}},
      {"floor too high for candidates", {{-10, 5}, {0, 7}}, {-120, -10, 0}},
      {"the 91st window lies above", {{-70, 1}, {-40, 90}, {-20, 10}}, {-20, -70, 100}},
      {"the 91st window lies below", {{-70, 1}, {-40, 91}, {-20, 9}}, {-40, -70, 100}},
      {"one window above", {{-70, 1}, {-20, 1}}, {-20, -70, 1}},
  };
  for (const auto& row : rows) {
    std::array<int32_t, 121> h{};
    for (auto [db, n] : row.bins) h[size_t(db + 120)] = n;
    EXPECT_EQ(speech_and_floor_db(h), row.want) << row.name;
  }
}

TEST(RecordingSummaryJson, ANumberThatIsNotFiniteIsWrittenAsNull) {
  RecordingSummary s;
  s.wall_clock_sec = std::numeric_limits<double>::quiet_NaN();
  s.track.lost_sec = std::numeric_limits<double>::infinity();
  s.mic_down_sec = std::numeric_limits<double>::quiet_NaN();
  const ordered_json o = recording_summary_json(s);
  EXPECT_TRUE(o["wallClockSec"].is_null());
  EXPECT_TRUE(o["lostSec"].is_null());
  EXPECT_TRUE(o["micDownSec"].is_null());
  EXPECT_TRUE(ordered_json::accept(o.dump()));
}

TEST(StopCapture, IdleAnswersNothingIsRecordingAlsoRightAfterAStop) {
  CaptureApp f;
  auto idle = stop_capture(*f.app);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.failure().text, "nothing is recording");

  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Again")).ok());
  record_for(f, 1.0);
  ASSERT_TRUE(stop_with_time_moving(f).ok());
  auto again = stop_capture(*f.app);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.failure().text, "nothing is recording");
  EXPECT_FALSE(is_recording(*f.app));
}

TEST(StopCapture, APlainRecordingAnswersTheKeysInOrderAndASealedFile) {
  CaptureApp f;
  f.add_devices();
  auto started = start_capture(*f.app, both("Plain"));
  ASSERT_TRUE(started.ok()) << started.failure().text;
  record_for(f, 3.0);
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  const ordered_json o = recording_summary_json(*stopped);

  const std::vector<std::pair<std::string, std::string>> want = {
      {"path", "string"}, {"fileDurationSec", "number"}, {"wallClockSec", "number"}, {"pausedSec", "number"},
      {"pauses", "u"}, {"sleptSec", "number"}, {"sleeps", "u"}, {"lostSec", "number"}, {"bytes", "u"},
      {"stalls", "u"}, {"halvesDied", "u"}, {"halvesBack", "u"}, {"restarts", "u"}, {"restartsRecovered", "u"},
      {"gaps", "u"}, {"longestGapSec", "number"}, {"gapsAt", "array"}, {"micSec", "number"},
      {"sysSec", "number"}, {"micLateSec", "number"}, {"sysLateSec", "number"}, {"reanchors", "u"},
      {"micRate", "u"}, {"positionsCounted", "u"}, {"clocksRefused", "u"}, {"deviceChanges", "u"},
      {"switches", "u"}, {"switchLostSec", "number"}, {"lastRestartError", "string"}, {"stallHeard", "string"},
      {"stallPlaying", "string"}, {"backWorstSec", "number"}, {"slowestSoundSec", "null"},
      {"micDownSec", "null"}, {"sysDownSec", "null"}, {"micReopenSec", "null"}, {"sysReopenSec", "null"},
      {"halfBack", "string"}, {"mime", "string"}, {"micBuffers", "u"}, {"sysBuffers", "u"},
      {"micLost", "string"}, {"sysLost", "string"}, {"micMeanDb", "number"}, {"micPeakDb", "number"},
      {"sysMeanDb", "number"}, {"sysPeakDb", "number"}, {"source", "string"}, {"microphone", "bool"},
      {"system", "bool"}, {"micSpeechDb", "number"}, {"micFloorDb", "number"}, {"micSpeechSec", "u"},
      {"sysHeard", "bool"}, {"micSoundSec", "u"}, {"sysSoundSec", "u"}, {"sysPath", "string"}, {"os", "string"},
      {"outputs", "string"}};
  ASSERT_EQ(want.size(), 59u);
  ASSERT_EQ(o.size(), want.size());
  size_t i = 0;
  for (auto it = o.begin(); it != o.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), want[i].first) << "key " << i;
    EXPECT_EQ(kind_of(it.value()), want[i].second) << it.key();
  }
  const std::string path = (f.recordings() / "Plain.ogg").string();
  EXPECT_EQ(o["path"], path);
  EXPECT_EQ(o["lastRestartError"], "");
  EXPECT_EQ(o["mime"], "audio/ogg");
  EXPECT_EQ(o["source"], "system");
  EXPECT_TRUE(o["microphone"].get<bool>() && o["system"].get<bool>());
  EXPECT_TRUE(o["sysHeard"].get<bool>());
  EXPECT_NEAR(o["wallClockSec"].get<double>(), 3.0, 0.2);
  EXPECT_GT(o["fileDurationSec"].get<double>(), 2.5);
  EXPECT_TRUE(closing_files().copy().empty());
  EXPECT_FALSE(is_recording(*f.app));

  auto probed = probe_recording_file(path);
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_TRUE((*probed)->sealed);
  EXPECT_DOUBLE_EQ((*probed)->duration_sec, o["fileDurationSec"].get<double>());
  int channels = 0;
  const auto pcm = testing::decode_stereo(path, &channels);
  EXPECT_EQ(channels, 2);
  EXPECT_NEAR(double(pcm.size() / 2) / 48000.0, o["fileDurationSec"].get<double>(), 0.001);
}

TEST(StopCapture, APoisonedTrackLockAnswersItsSentenceAndLeavesTheStateIdle) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Poisoned")).ok());
  record_for(f, 1.0);
  f.with_running([](RunningCapture& c) {
    try {
      auto mixer = c.track->lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  });
  auto stopped = stop_with_time_moving(f);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.failure().text, "mixer lock was poisoned");
  EXPECT_FALSE(is_recording(*f.app));
  EXPECT_TRUE(closing_files().copy().empty());
  EXPECT_TRUE(std::filesystem::exists(f.recordings() / "Poisoned.ogg"));
}

TEST(StopCapture, AFinishThatFailsAnswersItsTextAndTheFileStays) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Full")).ok());
  record_for(f, 1.0);
  auto sink = std::make_shared<testing::MemorySink::Shared>();
  sink->fail_call = 1;
  f.with_running([&](RunningCapture& c) {
    auto mixer = c.track->lock();
    ASSERT_TRUE(mixer.has_value());
    auto writer = write_opus_headers(BufferedFile(std::make_unique<testing::MemorySink>(sink)), kMeetingSerial);
    ASSERT_TRUE(writer.ok());
    (*mixer)->writer.emplace(std::move(*writer));
  });
  auto stopped = stop_with_time_moving(f);
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.failure().text.find("No space left on device"), std::string::npos) << stopped.failure().text;
  EXPECT_FALSE(is_recording(*f.app));
  EXPECT_TRUE(closing_files().copy().empty());
  EXPECT_TRUE(std::filesystem::exists(f.recordings() / "Full.ogg"));
}

TEST(StopCapture, AfterTheTraysHaltTheStopAnswersTheHaltsRecording) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Tray")).ok());
  record_for(f, 2.0);
  f.halt();
  double halted_elapsed = 0;
  f.with_running([&](RunningCapture& c) {
    EXPECT_TRUE(c.pending_stop);
    halted_elapsed = elapsed_seconds(c);
  });
  f.clock.advance(std::chrono::seconds(5));
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  EXPECT_DOUBLE_EQ(stopped->wall_clock_sec, halted_elapsed);
  EXPECT_NEAR(stopped->track.file_duration_sec, 2.0, 0.1);
  EXPECT_NEAR(stopped->track.file_duration_sec, stopped->wall_clock_sec, 0.1);
}

TEST(StopCapture, SerialsCountUpAndANewRecordingMayRunWhileTheLastFinishes) {
  CaptureApp f;
  f.add_devices();
  std::vector<uint64_t> serials;
  for (const char* id : {"S1", "S2", "S3"}) {
    ASSERT_TRUE(start_capture(*f.app, both(id)).ok());
    f.with_running([&](RunningCapture& c) { serials.push_back(c.serial); });
    record_for(f, 0.5);
    auto stopped = stop_with_time_moving(f);
    ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  }
  EXPECT_EQ(serials[1], serials[0] + 1);
  EXPECT_EQ(serials[2], serials[1] + 1);
}

TEST(StopCapture, AStallOpenAtTheStopEndsItsStoryAndGoesIntoTheGaps) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Stalled")).ok());
  record_for(f, 1.0);
  f.with_running([](RunningCapture& c) {
    // The story saw the file far ahead already, so the last look finds no progress.
    c.written_seen_sec = 1e9;
    c.stall_noted = true;
    c.stall_from_sec = 0.5;
    c.stall_texts.push_back("0.5s in, 3.1s silent \u2014 the machine announced nothing");
    c.stall_index = 0;
    c.stalls = 1;
  });
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  const std::string& heard = stopped->stall_heard;
  EXPECT_NE(heard.find(" \u2014 still gone "), std::string::npos) << heard;
  EXPECT_NE(heard.find("s later, when the meeting ended"), std::string::npos) << heard;
  ASSERT_EQ(stopped->track.gaps, 1u);
  ASSERT_EQ(stopped->track.gaps_at.size(), 1u);
  EXPECT_NEAR(stopped->track.gaps_at[0].at_sec, 0.5, 0.01);
  const ordered_json o = recording_summary_json(*stopped);
  EXPECT_EQ(o["gapsAt"].size(), 1u);
}

TEST(StopCapture, MoreStallsThanStoriesAreCountedAtTheEnd) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Many")).ok());
  record_for(f, 0.5);
  f.with_running([](RunningCapture& c) {
    c.stall_texts = {"a", "b"};
    c.more_stalls = 3;
  });
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  EXPECT_EQ(stopped->stall_heard, "a | b | and 3 more stall(s)");
}

}  // namespace
}  // namespace vesk::capture
