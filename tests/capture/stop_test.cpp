#include "capture/stop.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/buffered_file.h"
#include "capture/clocks.h"
#include "capture/closing_files.h"
#include "capture/orphans.h"
#include "capture/probe.h"
#include "capture/stall.h"
#include "capture/start.h"
#include "capture/state.h"
#include "capture/status.h"
#include "capture/track.h"
#include "common/diag.h"
#include "common/threads.h"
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
  TimeMover mover(f.clock, *f.audio, until);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (f.clock.instant() < until && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(f.clock.instant(), until) << "time never moved";
}

Result<RecordingSummary> stop_with_time_moving(CaptureApp& f) {
  TimeMover mover(f.clock, *f.audio);
  return stop_capture(*f.app);
}

// Waits (for real, up to 10 s) until `done` holds.
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

bool thread_runs(const std::string& name) {
  const auto names = running_thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Swaps the running track's writer for one over `sink` before any audio was encoded, so the
// sink holds the whole stream.
void write_track_into(CaptureApp& f, std::shared_ptr<testing::MemorySink::Shared> sink) {
  f.with_running([&](RunningCapture& c) {
    auto mixer = c.track->lock();
    ASSERT_TRUE(mixer.has_value());
    ASSERT_EQ((*mixer)->encoded, 0u) << "audio was encoded before the swap";
    auto writer = write_opus_headers(BufferedFile(std::make_unique<testing::MemorySink>(sink)), kMeetingSerial);
    ASSERT_TRUE(writer.ok());
    (*mixer)->writer.emplace(std::move(*writer));
  });
}

// Where a stream's granules jump further than the packets ending on a page account for: the
// samples of packets that never reached the file lie between `after` and `page_granule`.
struct GranuleJump {
  uint64_t after = 0;         // the granule of the page before
  uint64_t page_granule = 0;  // the granule of the page with the jump
  uint64_t samples = 0;
};

std::vector<GranuleJump> granule_jumps(const testing::ReadStream& stream) {
  std::vector<GranuleJump> out;
  uint64_t before = 0;
  for (size_t i = 2; i < stream.pages.size(); ++i) {
    const auto& page = stream.pages[i];
    if (page.granule < 0) continue;  // no packet ends on it
    const uint64_t ends = uint64_t(std::count_if(page.lacing.begin(), page.lacing.end(), [](uint8_t l) { return l < 255; }));
    const uint64_t g = uint64_t(page.granule);
    if (g > before + ends * kPacketSamples) out.push_back({before, g, g - before - ends * kPacketSamples});
    before = g;
  }
  return out;
}

// The live files as every reader of them must take them: the running capture's path and a
// copy of the closing list, both under the state lock, so a stop between the two reads
// cannot hide the file.
struct LiveFiles {
  std::vector<std::string> paths;
  size_t closing = 0;  // of them from the closing list
};

LiveFiles live_files(shell::App& app) {
  LiveFiles live;
  auto running = app.state<CaptureState>().running.lock();
  if (!running) return live;
  if ((*running)->has_value()) live.paths.push_back((***running).path);
  for (auto& p : closing_files().copy()) {
    live.paths.push_back(std::move(p));
    ++live.closing;
  }
  return live;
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
  // The mover may let the clock run past the 3 s before the stop looks: at least 3 s, and
  // the file as long as the recorded time.
  EXPECT_GE(o["wallClockSec"].get<double>(), 2.95);
  EXPECT_NEAR(o["fileDurationSec"].get<double>(), o["wallClockSec"].get<double>(), 0.2);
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

TEST(StopCapture, AudioAFullDiskLostIsCountedWhereItWasLostAndTheFileStillPlays) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Disk")).ok());
  // The first audio page is the second call; fifty calls fail, then space is back.
  auto sink = std::make_shared<testing::MemorySink::Shared>();
  sink->fail_call = 2;
  sink->fail_calls = 50;
  write_track_into(f, sink);
  DiagCapture said;
  record_for(f, 12.0);
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
  ASSERT_GT(sink->calls, 51) << "the disk never came back";

  // The file's own account: its granules jump over exactly the packets that were lost.
  const auto stream = testing::read_ogg(sink->bytes);
  ASSERT_EQ(stream.bad_spans, 0);
  const auto jumps = granule_jumps(stream);
  ASSERT_EQ(jumps.size(), 1u);
  // Each failed write costs the packet held back and the new one.
  EXPECT_EQ(jumps[0].samples, 100 * kPacketSamples);
  const TrackSummary& t = stopped->track;
  EXPECT_EQ(uint64_t(stream.pages.back().granule), uint64_t(std::llround(t.file_duration_sec * 48000)));
  EXPECT_EQ(stream.packets.size() - 2, uint64_t(std::llround(t.file_duration_sec * 48000)) / kPacketSamples - 100);

  EXPECT_DOUBLE_EQ(t.lost_sec, 2.0);
  EXPECT_EQ(t.gaps, 1u);
  EXPECT_DOUBLE_EQ(t.longest_gap_sec, 2.0);
  ASSERT_EQ(t.gaps_at.size(), 1u);
  EXPECT_DOUBLE_EQ(t.gaps_at[0].length_sec, 2.0);
  const double at = t.gaps_at[0].at_sec * 48000;
  EXPECT_GE(at, double(jumps[0].after));
  EXPECT_LE(at + 2.0 * 48000, double(jumps[0].page_granule));
  const ordered_json o = recording_summary_json(*stopped);
  EXPECT_DOUBLE_EQ(o["lostSec"].get<double>(), 2.0);
  ASSERT_EQ(o["gapsAt"].size(), 1u);
  EXPECT_DOUBLE_EQ(o["gapsAt"][0][0].get<double>(), t.gaps_at[0].at_sec);
  EXPECT_DOUBLE_EQ(o["gapsAt"][0][1].get<double>(), 2.0);

  const std::string line = fmt::format(
      "[vesk] 2.00s of the recording from {:.2f}s on could not be written and is lost (100 packets): No space "
      "left on device",
      t.gaps_at[0].at_sec);
  const auto lines = said.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;

  // Decoders play what is there: everything but the lost packets, on two channels.
  testing::TempFolder out;
  testing::write_bytes(out / "Disk.ogg", sink->bytes);
  int channels = 0;
  const auto pcm = testing::decode_stereo(out / "Disk.ogg", &channels);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(pcm.size() / 2, uint64_t(stream.pages.back().granule) - 100 * kPacketSamples);
}

TEST(StopCapture, ADiskFullFromStartToStopIsToldInTheStatusAndInTheFailure) {
  CaptureApp f;
  f.add_devices();
  const Nanos started_at = f.clock.instant();
  ASSERT_TRUE(start_capture(*f.app, both("Full")).ok());
  auto sink = std::make_shared<testing::MemorySink::Shared>();
  sink->fail_call = 1;
  sink->fail_calls = 1 << 30;
  write_track_into(f, sink);
  auto early = capture_status(*f.app);
  ASSERT_TRUE(early.ok());
  EXPECT_FALSE(early->write_failing);  // nothing has been tried yet: the buffer takes it

  DiagCapture said;
  record_for(f, 8.0);
  auto status = capture_status(*f.app);
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->write_failing);
  EXPECT_EQ(capture_status_json(*status).back(), true);  // the last key, `writeFailing`

  auto stopped = stop_with_time_moving(f);
  ASSERT_FALSE(stopped.ok());
  const std::string text = stopped.failure().text;
  const std::string head = "No space left on device: nothing of the recording could be written (";
  ASSERT_TRUE(text.starts_with(head) && text.ends_with(" s lost)")) << text;
  const double lost = std::stod(text.substr(head.size()));
  // What the halves had delivered by the stop: the 8 s recorded, and whatever the stop itself
  // took on the scene's clock, which keeps moving while a loaded machine closes the halves.
  const double stopped_after = std::chrono::duration<double>(f.clock.instant() - started_at).count();
  EXPECT_GE(lost, 8.0 - 0.15) << text;
  EXPECT_LE(lost, stopped_after + 0.15) << text;
  EXPECT_TRUE(sink->bytes.empty());
  EXPECT_FALSE(is_recording(*f.app));
  EXPECT_TRUE(closing_files().copy().empty());
}

TEST(StopCapture, TheOrphanListingNeverSeesTheFileWhileASlowStopClosesIt) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Closing")).ok());
  record_for(f, 1.0);
  const std::string path = (f.recordings() / "Closing.ogg").string();

  // An hour past the file's time, only the live list can keep it out of the listing.
  std::atomic<bool> reading{true}, listed{false};
  std::atomic<int> rounds{0}, seen_closing{0};
  std::thread reader([&] {
    while (reading.load()) {
      const LiveFiles live = live_files(*f.app);
      if (live.closing > 0) ++seen_closing;
      auto listing =
          orphan_recordings(f.recordings(), live.paths, std::chrono::system_clock::now() + std::chrono::hours(1));
      if (listing.ok())
        for (const auto& file : listing->files)
          if (file.path == path) listed = true;
      ++rounds;
    }
  });
  EXPECT_TRUE(eventually([&] { return rounds.load() > 0; }));

  // The tray's halt joins the halves first, so nothing but the test moves the clock during
  // the stop: the outputs hang 2 s, and the stop waits out its 1 s for them.
  f.halt();
  f.audio->hang_enumeration(std::chrono::seconds(2));
  const Nanos t0 = f.clock.instant();
  std::optional<Result<RecordingSummary>> stopped;
  std::thread stopper([&] { stopped.emplace(stop_capture(*f.app)); });
  const bool both_wait = eventually([&] {
    const auto d = f.clock.deadlines();
    return std::count(d.begin(), d.end(), t0 + std::chrono::seconds(1)) == 1 &&
           std::count(d.begin(), d.end(), t0 + std::chrono::seconds(2)) == 1;
  });
  EXPECT_TRUE(both_wait) << "the stop and the outputs never waited together";
  // The stop waits with the file on the closing list: the reader must see it there. Once
  // the stop goes on the file is no longer live, so the reader ends first.
  EXPECT_TRUE(eventually([&] { return seen_closing.load() > 0; }));
  reading = false;
  reader.join();
  f.clock.advance(std::chrono::seconds(1));
  stopper.join();
  EXPECT_TRUE(closing_files().copy().empty());

  ASSERT_TRUE(stopped && stopped->ok()) << (stopped ? stopped->failure().text : "no answer");
  EXPECT_EQ((*stopped)->outputs, "");  // the cap was waited out
  EXPECT_FALSE(listed.load()) << "the listing saw the file while it was live";
  EXPECT_GT(seen_closing.load(), 0);
  // Once the stop has answered, the same listing finds the file.
  auto after =
      orphan_recordings(f.recordings(), live_files(*f.app).paths, std::chrono::system_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->files.size(), 1u);
  EXPECT_EQ(after->files[0].path, path);

  // The outputs' thread still sleeps; it ends before the clock goes.
  f.clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([] { return !thread_runs("vesk-outputs"); }));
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
  // not in the file.
  EXPECT_GE(stopped->track.file_duration_sec, 1.9);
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

TEST(StopCapture, TheFirstTrackIsFinishedWhileTheSecondAlreadyRuns) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("First")).ok());
  record_for(f, 1.0);
  SharedMixer first_track;
  uint64_t first_serial = 0;
  f.with_running([&](RunningCapture& c) {
    first_track = c.track;
    first_serial = c.serial;
  });

  // Holding the first track's lock keeps its stop before the end mark, past the state.
  auto holding = first_track->lock();
  ASSERT_TRUE(holding.has_value());
  std::optional<Result<RecordingSummary>> first;
  std::thread stopper([&] { first.emplace(stop_capture(*f.app)); });
  // No assertion may leave before the stopper is joined.
  EXPECT_TRUE(eventually([&] { return !is_recording(*f.app); }));
  auto second = start_capture(*f.app, both("Second"));
  EXPECT_TRUE(second.ok()) << second.failure().text;
  if (second.ok()) f.with_running([&](RunningCapture& c) { EXPECT_EQ(c.serial, first_serial + 1); });
  EXPECT_FALSE((*holding)->closed);
  holding.reset();
  {
    TimeMover mover(f.clock, *f.audio);
    stopper.join();
  }

  ASSERT_TRUE(first && first->ok()) << (first ? first->failure().text : "no answer");
  EXPECT_EQ((*first)->track.path, (f.recordings() / "First.ogg").string());
  auto probed = probe_recording_file((f.recordings() / "First.ogg").string());
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_TRUE((*probed)->sealed);
  EXPECT_TRUE(is_recording(*f.app));
  f.with_running([](RunningCapture& c) { EXPECT_EQ(c.path.substr(c.path.size() - 10), "Second.ogg"); });
  auto stopped = stop_with_time_moving(f);
  ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
}

TEST(StopCapture, AStartOfTheSameMeetingWhileItsStopClosesIsRefusedAndTheRecordingStays) {
  CaptureApp f;
  f.add_devices();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string id = fmt::format("Race{}", round);
    const auto file = f.recordings() / (id + ".ogg");
    ASSERT_TRUE(start_capture(*f.app, both(id)).ok());
    // Shorter than the file's first flush: on the disk it is still empty while the stop runs.
    record_for(f, 1.0 + 0.5 * round);
    SharedMixer track;
    f.with_running([&](RunningCapture& c) { track = c.track; });
    ASSERT_EQ(std::filesystem::file_size(file), 0u);

    // The stop waits at its end mark with the file on the closing list.
    auto holding = track->lock();
    ASSERT_TRUE(holding.has_value());
    std::optional<Result<RecordingSummary>> stopped;
    std::thread stopper([&] { stopped.emplace(stop_capture(*f.app)); });
    EXPECT_TRUE(eventually([&] { return !is_recording(*f.app); }));
    auto again = start_capture(*f.app, both(id));
    EXPECT_FALSE(again.ok());
    if (!again.ok()) {
      EXPECT_EQ(again.failure().display(), kStillClosing);
    }
    EXPECT_FALSE(is_recording(*f.app));
    EXPECT_TRUE(std::filesystem::exists(file));
    holding.reset();
    {
      TimeMover mover(f.clock, *f.audio);
      stopper.join();
    }
    if (again.ok()) {
      auto second = stop_with_time_moving(f);
      ASSERT_TRUE(second.ok()) << second.failure().text;
    }

    ASSERT_TRUE(stopped && stopped->ok()) << (stopped ? stopped->failure().text : "no answer");
    const TrackSummary& t = (*stopped)->track;
    EXPECT_EQ(t.path, file.string());
    EXPECT_GT(t.bytes, kHeaderOnlyBytes);
    EXPECT_EQ(t.bytes, std::filesystem::file_size(file));
    auto probed = probe_recording_file(file.string());
    ASSERT_TRUE(probed.ok() && probed->has_value());
    EXPECT_TRUE((*probed)->sealed);
    EXPECT_NEAR((*probed)->duration_sec, t.file_duration_sec, 1e-9);
    EXPECT_TRUE(closing_files().copy().empty());

    // Once closed, the meeting's file is a finished recording that a start never replaces.
    auto after = start_capture(*f.app, both(id));
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.failure().text, testing::said(testing::name_taken_code()));
  }
}

TEST(StopCapture, AHalfThatDiedAfterTheWatchdogsLastLookIsBookedByTheStop) {
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray ? "the tray's stop, then the page's" : "the page's stop");
    CaptureApp f;  // no watchdog: nothing but the stop looks at the halves
    f.add_devices();
    ASSERT_TRUE(start_capture(*f.app, both("Unplugged")).ok());
    record_for(f, 1.0);
    f.audio->remove_endpoint("mic");
    std::shared_ptr<HalfFailures> failures;
    f.with_running([&](RunningCapture& c) { failures = c.halves->failures; });
    {
      TimeMover mover(f.clock, *f.audio);
      EXPECT_TRUE(eventually([&] { return read_half_failures(*failures)[0].has_value(); }));
    }
    record_for(f, 1.0);
    if (tray) {
      f.halt();
      f.with_running([](RunningCapture& c) { EXPECT_EQ(c.halves_died, 1u); });
    }
    auto stopped = stop_with_time_moving(f);
    ASSERT_TRUE(stopped.ok()) << stopped.failure().text;
    const ordered_json o = recording_summary_json(*stopped);
    EXPECT_EQ(o["halvesDied"], 1);
    EXPECT_EQ(o["halvesBack"], 0);
    EXPECT_TRUE(o["lastRestartError"].get<std::string>().starts_with(
        "the microphone stopped delivering mid-meeting: "))
        << o["lastRestartError"];
    // Its span opens at the verdict and closes at the stop; the second it was silent before
    // is told in the story.
    ASSERT_TRUE(o["micDownSec"].is_number()) << o["micDownSec"];
    EXPECT_TRUE(o["sysDownSec"].is_null());
    const std::string story = o["halfBack"];
    EXPECT_TRUE(story.starts_with("microphone down ")) << story;
    EXPECT_NE(story.find(" until Reze, never back: silent "), std::string::npos) << story;
    const auto silent_at = story.find(": silent ");
    ASSERT_NE(silent_at, std::string::npos) << story;
    EXPECT_GE(std::stod(story.substr(silent_at + 9)), 0.9) << story;
  }
}

TEST(StopCapture, TheAnswerDoesNotWaitForAProbeInASlowEnumeration) {
  CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(start_capture(*f.app, both("Probed")).ok());
  record_for(f, 1.0);
  f.halt();  // the halves are joined: nothing but the test moves the clock from here
  f.audio->hang_enumeration(std::chrono::seconds(60));
  const Nanos hung_at = f.clock.instant();
  f.with_running([](RunningCapture& c) { EXPECT_TRUE(start_playing_probe(c)); });
  ASSERT_TRUE(eventually([&] {
    const auto d = f.clock.deadlines();
    return std::count(d.begin(), d.end(), hung_at + std::chrono::seconds(60)) == 1;
  })) << "the probe never reached its enumeration";
  f.audio->hang_enumeration(Nanos(0));

  std::atomic<bool> answered{false};
  std::optional<Result<RecordingSummary>> stopped;
  std::thread stopper([&] {
    stopped.emplace(stop_capture(*f.app));
    answered = true;
  });
  const bool quick = eventually([&] { return answered.load(); });
  EXPECT_TRUE(quick) << "the stop waited for the probe";
  f.clock.advance(std::chrono::seconds(60));
  stopper.join();
  ASSERT_TRUE(stopped && stopped->ok()) << (stopped ? stopped->failure().text : "no answer");
  // The probe's owner joins it once it has ended, outside the state lock.
  auto& probes = *f.app->state<CaptureState>().old_probes;
  EXPECT_TRUE(eventually([&] {
    probes.join_ended();
    return probes.held() == 0;
  }));
}

// Two threads meeting, round after round, on a lock and a condition: the standard library's
// barrier, on Windows, spins and yields so long on a loaded machine that a thousand rounds
// outlast any bound.
class Meeting {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> l(mutex_);
    const uint64_t round = round_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++round_;
      met_.notify_all();
      return;
    }
    met_.wait(l, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
  uint64_t round_ = 0;
};

TEST(StartAndClaim, AThousandRoundsNeverGiveBothAClaimedGateAndAStartedCapture) {
  CaptureApp f;
  f.add_devices();
  constexpr int kRounds = 1000;
  Meeting meet;
  std::vector<char> claimed(kRounds, 0);
  // Whoever wakes first from the barrier would nearly always win, so one side or the other
  // (by turns) lets the other go ahead by up to seven yields.
  auto let_the_other_go = [](int r, bool starter) {
    if ((r % 2 == 0) != starter) return;
    for (int i = 0; i < (r / 2) % 8; ++i) std::this_thread::yield();
  };
  std::thread claimer([&] {
    for (int r = 0; r < kRounds; ++r) {
      meet.arrive_and_wait();
      let_the_other_go(r, false);
      claimed[size_t(r)] = claim_update_install(*f.app);
      meet.arrive_and_wait();
    }
  });
  int starts = 0, claims = 0;
  {
    TimeMover mover(f.clock, *f.audio);
    for (int r = 0; r < kRounds; ++r) {
      StartRequest request = both("Race" + std::to_string(r));
      request.microphone = false;
      meet.arrive_and_wait();
      let_the_other_go(r, true);
      auto started = start_capture(*f.app, request);
      meet.arrive_and_wait();
      const bool claim = claimed[size_t(r)];
      EXPECT_FALSE(started.ok() && claim) << "round " << r;
      EXPECT_TRUE(started.ok() || claim) << "round " << r << ": " << started.failure().text;
      if (!started.ok()) {
        EXPECT_EQ(started.failure().text, kInstallingUpdate) << "round " << r;
      } else {
        ++starts;
        auto stopped = stop_capture(*f.app);
        EXPECT_TRUE(stopped.ok()) << "round " << r << ": " << stopped.failure().text;
      }
      if (claim) ++claims;
      clear_installing_update(*f.app);
    }
  }
  claimer.join();
  EXPECT_EQ(starts + claims, kRounds);
  RecordProperty("starts", starts);
  RecordProperty("claims", claims);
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
