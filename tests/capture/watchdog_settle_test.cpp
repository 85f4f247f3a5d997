// The watchdog's reopen and settling on a hand-built running capture: the mixer told of the
// rebuild, the microphone's first-push mark parked and given back, and which error text is
// the last fault.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "capture/clocks.h"
#include "capture/mixer.h"
#include "capture/playing.h"
#include "capture/shared_mixer.h"
#include "capture/watchdog.h"
#include "common/diag.h"
#include "platform/audio/sim_audio.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

// Holds a running capture built by hand, with no watchdog started and no halves assigned, so a
// test decides exactly what state the rebuild meets. The member order matters: the audio is made
// from the clock, and the capture keeps pointers to the clock, so the clock is declared first and
// destroyed last.
struct SettleScene {
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  testing::TempFolder dir;
  std::optional<RunningCapture> running;

  SettleScene() {
    auto track = new_meeting_track(dir / "settle.ogg");
    // A fatal ASSERT cannot be used in a constructor, so this check can only record the failure.
    EXPECT_TRUE(track.ok());
    (*track)->clock = &clock;
    RunningCapture c;
    // The track moves into the shared mixer here, so its clock has to be set before this. From now
    // on the tests reach it through lock().
    c.track = share_mixer(std::move(*track));
    c.time = &clock;
    c.ports = CapturePorts{audio, nullptr, &clock, "vesk"};
    c.opened_at = clock.instant();
    c.running_since = c.opened_at;
    // Every progress instant equals the opening instant, so the capture starts with no stall
    // behind it. No test here advances the clock.
    c.progress_at = c.mic_advanced_at = c.sys_advanced_at = c.opened_at;
    c.clock = wall_clock_stamp(clock, clock.instant());
    c.mic_on = c.sys_on = true;
    c.serial = 41;
    // This is the state that stands while a reopen is under way. Settling has to clear it, except
    // when the result belongs to another capture.
    c.rebuilding = true;
    c.playing = std::make_shared<PlayingRecord>();
    c.devices.mic = "Microphone";
    c.devices.output = "Speakers";
    running.emplace(std::move(c));
  }

  HalfLane& mic_lane() { return (**running->track->lock()).halves[0]; }

  // The plan carries the same serial as the scene's capture, 41, so settling accepts the result as
  // its own until a test changes one of them. The old devices are copied from the capture, which
  // makes the later comparison of device names start from "Microphone" and "Speakers".
  RebuildPlan plan(RebuildKind kind = RebuildKind::stalled) const {
    RebuildPlan p;
    p.serial = 41;
    p.kind = kind;
    p.old_devices = running->devices;
    return p;
  }
};

// Builds a reopen that succeeded, without any real threads behind it. The up flags and the device
// report are independent arguments, so a caller that reports a missing microphone must also pass
// mic_up as false to describe a consistent start.
Reopen reopened(const DeviceFallback& devices, bool mic_up = true, bool system_up = true) {
  Reopen r;
  HalvesStart start;
  start.mic_up = mic_up;
  start.system_up = system_up;
  start.devices = devices;
  r.started = std::move(start);
  return r;
}

TEST(ReopenCapture, TellsTheMixerOfTheRebuildAndParksTheFirstPushMarkOnce) {
  SettleScene s;
  {
    auto track = s.running->track->lock();
    HalfLane& mic = (*track)->halves[0];
    // The two positions differ so that a parked mark with its fields swapped would be noticed.
    mic.first = FirstHeard{48000, 96000};
    mic.level_histogram[100] = 7;
    mic.peak = 0.5f;
  }
  // Nothing is wanted, so nothing opens; the mixer's steps come first all the same.
  Reopen r = reopen_capture(s.running->ports, std::nullopt, s.running->track, CaptureRequest{}, std::nullopt, nullptr,
                            0.25, std::nullopt);
  ASSERT_FALSE(r.started.ok());
  EXPECT_EQ(r.started.failure().text, "nothing to record: both channels are off");
  // The stop time handed in comes back in the result even though the open failed.
  EXPECT_DOUBLE_EQ(r.stop_sec, 0.25);
  {
    auto track = s.running->track->lock();
    MixerTrack& t = **track;
    EXPECT_TRUE(t.reset_pending);
    // The count goes up with each reopen, not with each successful one: it reads 1 here and 2 at
    // the end, though neither call opened anything.
    EXPECT_EQ(t.rebuilds, 1u);
    const HalfLane& mic = t.halves[0];
    EXPECT_FALSE(mic.first.has_value());
    ASSERT_TRUE(mic.parked_first.has_value());
    EXPECT_EQ(mic.parked_first->first_pos, 48000u);
    EXPECT_EQ(mic.parked_first->heard_from, 96000u);
    // The histogram starts again from zero for the new halves (7 becomes 0), while the peak set
    // beside it stays at 0.5.
    EXPECT_EQ(mic.level_histogram[100], 0);
    EXPECT_FLOAT_EQ(mic.peak, 0.5f);
    t.halves[0].first = FirstHeard{150000, 150000};  // what the new halves placed since
  }
  // A second rebuild before the mark came back keeps the first parked mark.
  (void)reopen_capture(s.running->ports, std::nullopt, s.running->track, CaptureRequest{}, std::nullopt, nullptr, 0,
                       std::nullopt);
  auto track = s.running->track->lock();
  // The lane's own mark was 150000 when the second reopen ran. Parking that one would have lost
  // the 48000 from before the first rebuild.
  EXPECT_EQ((*track)->halves[0].parked_first->first_pos, 48000u);
  EXPECT_EQ((*track)->rebuilds, 2u);
}

// Each row is a start that succeeded, even when the microphone stayed down. The rows vary only the
// device report, which decides the stored error, whether the parked mark returns and whether a
// device change is counted.
TEST(SettleRebuild, TheLastFaultAndTheParkedMarkAfterARebuildThatOpened) {
  struct Row {
    const char* what;
    DeviceFallback now;
    // What last_restart_error must hold afterwards. An empty optional means that the rebuild left
    // no fault.
    std::optional<std::string> last_fault;
    // True when the parked mark must replace the one the new halves placed, giving 48000. False
    // leaves 150000.
    bool mark_back;
  };
  // Both error texts are set but mic_missing keeps its default, so the microphone still counts as
  // up and its mark is restored.
  DeviceFallback both_errors;
  both_errors.mic = "Microphone";
  both_errors.output = "Speakers";
  both_errors.mic_error = "the microphone's error";
  both_errors.output_error = "the output's error";
  DeviceFallback same_mic;
  same_mic.mic = "Microphone";
  same_mic.output = "Speakers";
  // Copied from the healthy report so that only the microphone differs. The output keeps its name
  // and cannot account for the device change counted for this row.
  DeviceFallback mic_missing = same_mic;
  mic_missing.mic = "";
  mic_missing.mic_missing = HalfErrorKind::no_device;
  mic_missing.mic_error = "permission denied: windows-no-mic";
  const Row rows[] = {
      {"both halves' errors: the output's wins", both_errors, "the output's error", true},
      {"the same microphone: its mark is current again", same_mic, std::nullopt, true},
      {"a microphone that did not reopen: not restored", mic_missing, "permission denied: windows-no-mic", false},
  };
  for (const Row& row : rows) {
    // Settling changes the capture and its mixer, so each row needs a fresh scene.
    SettleScene s;
    {
      auto track = s.running->track->lock();
      (*track)->halves[0].parked_first = FirstHeard{48000, 96000};
      (*track)->halves[0].first = FirstHeard{150000, 150000};
    }
    // Must exist before the settle call, whose log line it has to catch.
    DiagCapture said;
    // The up flag is derived from the same field that the report carries, so the start and its
    // devices agree in every row.
    settle_rebuild(s.running, s.plan(), reopened(row.now, row.now.mic_missing == HalfErrorKind::none));
    ASSERT_TRUE(s.running.has_value()) << row.what;
    const RunningCapture& c = *s.running;
    EXPECT_EQ(c.last_restart_error, row.last_fault) << row.what;
    EXPECT_FALSE(c.rebuilding) << row.what;
    EXPECT_TRUE(c.halves.has_value()) << row.what;
    EXPECT_EQ(c.devices.mic_error, row.now.mic_error) << row.what;
    EXPECT_EQ(c.devices.mic_missing, row.now.mic_missing) << row.what;
    EXPECT_TRUE(c.last_rebuild_at.has_value()) << row.what;
    auto track = c.track->lock();
    const HalfLane& mic = (*track)->halves[0];
    // The parked mark is gone in the third row too, where it was not restored: a rebuild that
    // opened ends the parking either way.
    EXPECT_FALSE(mic.parked_first.has_value()) << row.what;
    ASSERT_TRUE(mic.first.has_value()) << row.what;
    EXPECT_EQ(mic.first->first_pos, row.mark_back ? 48000u : 150000u) << row.what;
    const bool mic_up = row.now.mic_missing == HalfErrorKind::none;
    EXPECT_EQ(said.lines().back(), std::string("[vesk] capture rebuilt: mic=") + (mic_up ? "true" : "false") +
                                       ", system=true")
        << row.what;
    // The reports did not name other devices than before... except the missing microphone.
    EXPECT_EQ(c.device_changes, row.now.mic == "Microphone" ? 0u : 1u) << row.what;
  }
}

// With nothing open there is no new recording position to judge the mark against, so it has to
// stay parked for a later rebuild that does open.
TEST(SettleRebuild, AStartThatFailedKeepsNoHalvesAndTheParkedMark) {
  SettleScene s;
  s.running->halves.reset();
  {
    auto track = s.running->track->lock();
    (*track)->halves[0].parked_first = FirstHeard{48000, 96000};
  }
  Reopen r;
  // refused() puts "permission denied: " in front of the text it is given, which is why the
  // expectations below are longer than this string.
  r.started = CaptureError::refused("windows-no-mic \u2014 none here");
  DiagCapture said;
  settle_rebuild(s.running, s.plan(), std::move(r));
  const RunningCapture& c = *s.running;
  EXPECT_FALSE(c.halves.has_value());
  // The flag is cleared after a failure as well, so the capture does not go on looking as if a
  // rebuild were running.
  EXPECT_FALSE(c.rebuilding);
  EXPECT_EQ(c.last_restart_error, std::optional<std::string>("permission denied: windows-no-mic \u2014 none here"));
  // The log line and the stored error carry the same text, and this is the only line written.
  EXPECT_EQ(said.lines(), std::vector<std::string>{"[vesk] capture would not rebuild: permission denied: windows-no-mic \u2014 none here"});
  auto track = c.track->lock();
  EXPECT_TRUE((*track)->halves[0].parked_first.has_value());
}

// A result can arrive too late in two ways: no capture is left, or the one present has another
// serial. Each has its own log line.
TEST(SettleRebuild, ACaptureThatEndedOrWasReplacedIsLeftAlone) {
  {
    SettleScene s;
    s.running.reset();
    DiagCapture said;
    settle_rebuild(s.running, s.plan(), reopened({}));
    EXPECT_FALSE(s.running.has_value());
    EXPECT_EQ(said.lines(), std::vector<std::string>{"[vesk] the recording ended while capture was being rebuilt"});
  }
  {
    SettleScene s;
    // The plan still says 41, so the result now belongs to an earlier capture than the one
    // running.
    s.running->serial = 42;
    DiagCapture said;
    settle_rebuild(s.running, s.plan(), reopened({}));
    EXPECT_TRUE(s.running->rebuilding);  // not this rebuild's to clear
    // Without this instant the newer capture shows no trace of a rebuild that was never its own.
    EXPECT_FALSE(s.running->last_rebuild_at.has_value());
    EXPECT_EQ(said.lines(), std::vector<std::string>{"[vesk] a replacement capture arrived after its meeting had ended"});
  }
}

TEST(OptionalIdText, NoneOrSomeWithQuotesAndBackslashesEscaped) {
  EXPECT_EQ(optional_id_text(std::nullopt), "None");
  EXPECT_EQ(optional_id_text(std::string("usb-mic")), "Some(\"usb-mic\")");
  // The input is the five characters a"b\c. The quote and the backslash each gain a backslash, and
  // the whole is then wrapped in Some("...").
  EXPECT_EQ(optional_id_text(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
  EXPECT_EQ(optional_id_text(std::string("")), "Some(\"\")");
}

}  // namespace
}  // namespace vesk::capture
