// The capture watchdog over real recordings on the fake clock: device choices, halves that
// stop delivering, rebuilds that cannot open anything, rebuilds that the recording outlives
// or outruns, and a microphone that is unplugged and plugged back.
#include "capture/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "capture/clocks.h"
#include "capture/recording_checks.h"
#include "capture/playing.h"
#include "capture/stop.h"
#include "capture/watchdog_cell.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/sim_processes.h"
#include "tests/capture/watchdog_scene.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using platform::Flow;
using platform::Role;
using platform::SimCall;
using platform::SimLoopback;
using platform::SimSound;
using testing::meeting;
using testing::WatchdogScene;

constexpr const char* kRebuilt = "capture rebuilt: ";
constexpr const char* kNothingFor = "capture has delivered nothing for ";

// As the choice command does: the wake reaches this scene's own watchdog, whichever
// watchdog of the process came first.
void wake(WatchdogScene& s) { s.f.app->state<CapturePorts>().wake->wake(); }
bool wake_is_set(WatchdogScene& s) { return s.f.app->state<CapturePorts>().wake->is_set(); }

bool called(WatchdogScene& s, const std::string& call) {
  const auto calls = s.f.audio->record().calls;
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

bool mic_down(WatchdogScene& s) {
  return s.look<bool>([](RunningCapture& c) { return c.mic_health.down; }).value_or(false);
}

TEST(CaptureWatchdog, WithoutARecordingItSaysNothingAndStartsNothing) {
  WatchdogScene s;
  const auto before = testing::sorted_thread_names();
  s.start_watchdog();
  s.run_for(3s);
  EXPECT_TRUE(s.lines.empty()) << s.lines.front().text;
  auto now = testing::sorted_thread_names();
  std::erase(now, std::string("vesk-capture-watchdog"));
  EXPECT_EQ(now, before);
}

TEST(CaptureWatchdog, ADeviceChoiceRebuildsAtOnceAndShowsTheChoice) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("choice")).ok());
  s.start_watchdog();
  s.run_for(200ms);
  ASSERT_TRUE(wake_is_set(s));
  const Nanos chosen_at = s.f.clock.instant();
  // Nothing rebuilds now, so the lock is free without time moving.
  s.f.with_running([](RunningCapture& c) {
    // As the choice command changes the record.
    c.request.mic_uid = "usb-mic";
    c.switch_mic = true;
    c.request.output_uid = "a\"b\\c";
    c.switch_output = true;
  });
  wake(s);
  // The clock stands still: only the wake can have started this pass.
  ASSERT_TRUE(s.without_time([&] { return s.said("a device was chosen"); }));
  ASSERT_TRUE(s.run_until([&] { return s.said(kRebuilt); }, 499ms));
  EXPECT_LT(s.f.clock.instant() - chosen_at, 500ms);
  EXPECT_EQ(s.lines_with("a device was chosen").at(0).text,
            "[vesk] a device was chosen while the meeting was running \u2014 rebuilding onto it                  "
            "(mic Some(\"usb-mic\"), output Some(\"a\\\"b\\\\c\"))");
  EXPECT_EQ(s.lines_with(kRebuilt).at(0).text, "[vesk] capture rebuilt: mic=true, system=true");
  s.with_running([](RunningCapture& c) {
    EXPECT_EQ(c.switches, 1u);
    EXPECT_EQ(c.restarts, 0u);
    EXPECT_EQ(c.device_changes, 0u);
    EXPECT_EQ(c.open_mic_uid, std::optional<std::string>("usb-mic"));
    EXPECT_EQ(c.open_output_uid, std::optional<std::string>("a\"b\\c"));
    EXPECT_FALSE(c.switch_mic);
    EXPECT_FALSE(c.switch_output);
    EXPECT_FALSE(c.rebuilding);
    EXPECT_TRUE(c.halves.has_value());
    EXPECT_EQ(c.switch_generation, std::optional<uint64_t>(0));
    auto mixer = c.track->lock();
    ASSERT_TRUE(mixer);
    EXPECT_EQ((*mixer)->rebuilds, 1u);
  });
  // The choice is applied: nothing more to do.
  s.run_for(2s);
  EXPECT_EQ(s.count("rebuilding"), 1u);
  EXPECT_EQ(s.count(kRebuilt), 1u);
}

TEST(CaptureWatchdog, SilentHalvesAreRebuiltUnderTheBackOffWhichRestartsAfterARecovery) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("silent", true, false)).ok());
  s.start_watchdog();
  s.run_for(1s);
  s.f.audio->set_sound("mic", SimSound::nothing());

  // Seven attempts: the first at once after the stall, then 1, 2, 4, 8, 16 and 16 s apart.
  ASSERT_TRUE(s.run_until([&] { return s.count(kNothingFor) >= 7 && s.count(kRebuilt) >= 7; }, 90s));
  const auto attempts = s.lines_with(kNothingFor);
  const auto rebuilt = s.lines_with(kRebuilt);
  const double waits[] = {1, 2, 4, 8, 16, 16};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(attempts[i].text.find(fmt::format("rebuilding it (attempt {})", i + 1)), std::string::npos)
        << attempts[i].text;
    const double gap = std::chrono::duration<double>(attempts[i + 1].at - attempts[i].at).count();
    EXPECT_GE(gap, waits[i] - 0.05) << "before attempt " << i + 2;
    // The wait runs from the end of the last rebuild, and the next pass comes within a tick
    // (the line that ends a rebuild can be seen a step after its instant was taken).
    const double after_rebuilt = std::chrono::duration<double>(attempts[i + 1].at - rebuilt[i].at).count();
    EXPECT_GE(after_rebuilt, waits[i] - 0.25) << "before attempt " << i + 2;
    EXPECT_LE(after_rebuilt, waits[i] + 0.6) << "before attempt " << i + 2;
  }
  EXPECT_NE(attempts[0].text.find("capture has delivered nothing for 3."), std::string::npos) << attempts[0].text;
  EXPECT_EQ(s.look<uint32_t>([](RunningCapture& c) { return c.restarts_recovered; }), 0u);

  // Sound again: the file grows, the recovery is counted and the back-off starts over.
  s.f.audio->set_sound("mic", SimSound::tone({{1000, 0.3f}}));
  ASSERT_TRUE(s.run_until(
      [&] { return s.look<uint32_t>([](RunningCapture& c) { return c.restarts_recovered; }) == 1u; }, 20s));
  EXPECT_EQ(s.look<uint32_t>([](RunningCapture& c) { return c.consecutive_stall_rebuilds; }), 0u);
  const uint32_t before = s.look<uint32_t>([](RunningCapture& c) { return c.restarts; }).value();
  s.f.audio->set_sound("mic", SimSound::nothing());
  const Nanos silent_from = s.f.clock.instant();
  const std::string next = fmt::format("(attempt {})", before + 1);
  ASSERT_TRUE(s.run_until([&] { return s.said(next); }, 30s));
  // The attempt number goes on; the wait starts over: stalled after 3 s, rebuilt at once.
  EXPECT_LE(s.lines_with(next).at(0).at - silent_from, 5s);
  s.with_running([&](RunningCapture& c) {
    EXPECT_EQ(c.restarts, before + 1);
    EXPECT_EQ(c.restarts_recovered, 1u);
    EXPECT_EQ(c.consecutive_stall_rebuilds, 1u);
  });
}

TEST(CaptureWatchdog, ARebuildThatOpensNothingLeavesNoHalvesAndTriesAgain) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("nothing-left")).ok());
  s.start_watchdog();
  s.run_for(1s);
  const double recorded_before = s.look<double>([](RunningCapture& c) { return elapsed_seconds(c); }).value();
  // No endpoint is left and the meeting's sound is refused from now on.
  s.f.audio->fail(platform::SimCall::capture_get, platform::WinFailure{0x88890004, "The device was unplugged."},
                  platform::kProcessLoopbackPath);
  // The same sound as before: a running stream keeps its place in the sound's stretches.
  s.f.audio->set_process_loopback({.completion = platform::SimLoopback::Completion::refused,
                                   .sound = {{Nanos(0), SimSound::tone({{440, 0.3f}})}}});
  s.f.audio->remove_endpoint("mic");
  s.f.audio->remove_endpoint("spk");

  const std::string refused =
      "capture would not rebuild: permission denied: windows-no-mic \u2014 Vesk finds no microphone on this computer.";
  ASSERT_TRUE(s.run_until([&] { return s.count(refused) >= 2; }, 30s));
  EXPECT_EQ(s.count(kRebuilt), 0u);
  const auto tries = s.lines_with(kNothingFor);
  ASSERT_GE(tries.size(), 2u);
  EXPECT_NE(tries[1].text.find("(attempt 2)"), std::string::npos);
  EXPECT_GE(tries[1].at - tries[0].at, 950ms);
  s.with_running([&](RunningCapture& c) {
    EXPECT_FALSE(c.halves.has_value());
    EXPECT_FALSE(c.rebuilding);
    EXPECT_EQ(c.last_restart_error, std::optional<std::string>(refused.substr(std::string("capture would not rebuild: ").size())));
    // The recording's clocks run on as they did.
    EXPECT_TRUE(c.running_since.has_value());
    EXPECT_FALSE(c.clocks_closed);
    EXPECT_EQ(c.pauses, 0u);
    EXPECT_GT(elapsed_seconds(c), recorded_before + 3.0);
  });
}


enum class Meanwhile { stop, new_recording, tray_stop };

// A device choice whose reopen waits 2 s for the meeting's sound to activate; `meanwhile`
// happens while it waits.
void held_open_reopen(Meanwhile meanwhile, const std::string& said) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("held")).ok());
  // What runs besides this recording's halves and the watchdog.
  auto baseline = testing::sorted_thread_names();
  std::erase(baseline, std::string("vesk-mic"));
  std::erase(baseline, std::string("vesk-system"));
  s.start_watchdog();
  s.run_for(200ms);
  s.f.audio->set_process_loopback({.completion = SimLoopback::Completion::late,
                                   .delay = 2s,
                                   .sound = {{Nanos(0), SimSound::tone({{440, 0.3f}})}}});
  s.f.with_running([](RunningCapture& c) {
    c.request.output_uid = "usb-speakers";
    c.switch_output = true;
  });
  wake(s);
  ASSERT_TRUE(s.run_until(
      [&] { return s.look<bool>([](RunningCapture& c) { return c.rebuilding && !c.halves; }).value_or(false); },
      2s));
  // The reopen waits for the activation; the clock stands still meanwhile.
  switch (meanwhile) {
    case Meanwhile::stop:
    case Meanwhile::new_recording: {
      testing::SceneMover mover(s.f.clock, *s.f.audio, s.f.clock.instant() + 100ms);
      ASSERT_TRUE(stop_capture(*s.f.app).ok());
      break;
    }
    case Meanwhile::tray_stop:
      halt_capture_for_stop(*s.f.app);
      break;
  }
  if (meanwhile == Meanwhile::new_recording) {
    // With the clock standing, so that the reopen is still waiting when the start is done: a
    // microphone opens without the clock moving.
    ASSERT_TRUE(start_capture(*s.f.app, meeting("next", true, false)).ok());
  }
  ASSERT_TRUE(s.run_until([&] { return s.said(said); }, 5s));
  s.run_for(1s);
  EXPECT_EQ(s.count(kRebuilt), 0u);
  EXPECT_EQ(s.count(said), 1u);
  auto names = testing::sorted_thread_names();
  std::erase(names, std::string("vesk-capture-watchdog"));
  switch (meanwhile) {
    case Meanwhile::stop:
      EXPECT_FALSE(s.look<bool>([](RunningCapture&) { return true; }).has_value());
      EXPECT_EQ(names, baseline);
      break;
    case Meanwhile::new_recording:
      s.with_running([](RunningCapture& c) {
        EXPECT_EQ(c.switches, 0u);
        EXPECT_FALSE(c.rebuilding);
        ASSERT_TRUE(c.halves.has_value());
        EXPECT_EQ(c.halves->threads.size(), 1u);  // its own microphone, nothing of the old reopen
      });
      baseline.push_back("vesk-mic");
      std::sort(baseline.begin(), baseline.end());
      EXPECT_EQ(names, baseline);
      break;
    case Meanwhile::tray_stop:
      s.with_running([](RunningCapture& c) {
        EXPECT_FALSE(c.halves.has_value());
        EXPECT_FALSE(c.rebuilding);
        EXPECT_TRUE(c.pending_stop);
        EXPECT_EQ(c.switches, 1u);
      });
      EXPECT_EQ(names, baseline);
      break;
  }
}

TEST(CaptureWatchdog, AStopDuringTheReopenDropsWhatItOpened) {
  held_open_reopen(Meanwhile::stop, "[vesk] the recording ended while capture was being rebuilt");
}

TEST(CaptureWatchdog, ANewRecordingDuringTheReopenKeepsItsOwnHalves) {
  held_open_reopen(Meanwhile::new_recording, "[vesk] a replacement capture arrived after its meeting had ended");
}

TEST(CaptureWatchdog, TheTraysStopDuringTheReopenDropsTheNewHalves) {
  held_open_reopen(Meanwhile::tray_stop, "[vesk] a replacement capture arrived after Reze");
}


TEST(CaptureWatchdog, AnUnpluggedMicrophoneIsProbedUntilItCanOpenThenRebuiltOnce) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("unplugged")).ok());
  s.start_watchdog();
  s.run_for(500ms);
  s.f.audio->remove_endpoint("mic");
  size_t most_probes = 0;
  const auto count_probes = [&] {
    const auto names = running_thread_names();
    const size_t n = size_t(std::count(names.begin(), names.end(), std::string("vesk-capture-probe")));
    most_probes = std::max(most_probes, n);
  };
  ASSERT_TRUE(s.run_until([&] { return mic_down(s); }, 2s, count_probes));
  // While it is gone, probes go out, one at a time, and none finds it. Each asks for a device
  // enumerator, which running halves never do. The clock may pass a probe that has not yet been
  // given the processor, so the test waits for three probes rather than for three seconds.
  s.f.audio->clear_record();
  const auto probes_sent = [&] {
    const auto calls = s.f.audio->record().calls;
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create_enumerator"); });
  };
  EXPECT_TRUE(s.run_until([&] { return probes_sent() >= 3; }, 60s, count_probes)) << probes_sent() << " probes";
  EXPECT_LE(most_probes, 1u);
  EXPECT_EQ(s.count("rebuilding"), 0u);

  s.f.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  s.f.audio->set_default(Flow::capture, Role::console, "mic");
  ASSERT_TRUE(s.run_until([&] { return s.said(kRebuilt); }, 3s));
  s.run_for(3s);
  EXPECT_EQ(s.lines_with("rebuilding").size(), 1u);
  EXPECT_EQ(s.lines_with("rebuilding").at(0).text,
            "[vesk] a half that is down can open now \u2014 rebuilding to pick it up (mic down=true missing=None, "
            "output down=false missing=None)");
  EXPECT_EQ(s.count(kRebuilt), 1u);
  s.with_running([](RunningCapture& c) {
    EXPECT_FALSE(c.mic_health.down);
    EXPECT_TRUE(c.mic_health.probe_rebuild_at.has_value());
    EXPECT_FALSE(c.sys_health.probe_rebuild_at.has_value());
    EXPECT_EQ(c.halves_died, 1u);
    EXPECT_EQ(c.halves_back, 1u);
    EXPECT_TRUE(c.mic_on);
    EXPECT_EQ(c.restarts, 0u);
    EXPECT_EQ(c.switches, 0u);
    EXPECT_TRUE(c.mic_down_longest.has_value());
  });
}


TEST(CaptureWatchdog, AStallRebuildAsksWhatWasPlayingForTheStallsStory) {
  WatchdogScene s;
  auto processes = std::make_shared<platform::SimProcesses>();
  processes->set_image_path(102, "C:\\Programs\\spotify.exe");
  processes->set_image_path(103, "C:\\Programs\\vlc.exe");
  s.f.app->state<CapturePorts>().processes = processes;
  platform::SimSessions sessions;
  sessions.sessions.push_back({102, platform::SessionState::active});
  sessions.sessions.push_back({103, platform::SessionState::active});
  s.f.audio->set_sessions("spk", sessions);
  const PlayingAnswer playing = what_is_playing(s.f.app->state<CapturePorts>());
  ASSERT_EQ(playing.playing.size(), 2u);

  ASSERT_TRUE(s.start(meeting("playing", true, false)).ok());
  s.start_watchdog();
  s.run_for(500ms);
  s.f.audio->set_sound("mic", SimSound::nothing());
  ASSERT_TRUE(s.run_until(
      [&] {
        return s.look<bool>([](RunningCapture& c) { return !c.stall_playing.empty() && !c.stall_playing[0].empty(); })
            .value_or(false);
      },
      10s));
  s.with_running([&](RunningCapture& c) {
    EXPECT_EQ(c.stall_playing.at(0), playing.playing[0] + ", " + playing.playing[1]);
    EXPECT_FALSE(c.pending_stall_mark.has_value());
    EXPECT_EQ(c.stall_index, std::optional<size_t>(0));
    EXPECT_GE(c.restarts, 1u);
  });
  EXPECT_EQ(s.count("nobody could be sent"), 0u);
}


TEST(CaptureWatchdog, AProbeAnswerForAnEarlierRecordingIsIgnored) {
  WatchdogScene s;
  // The first recording has its microphone only, so once that is gone its stop waits for no
  // half and the clock can stand still through it.
  ASSERT_TRUE(s.start(meeting("first", true, false)).ok());
  s.start_watchdog();
  s.run_for(200ms);
  // The microphone goes; when it is back, opening it takes a second.
  s.f.audio->hang(SimCall::initialize, 1s, "mic");
  s.f.audio->remove_endpoint("mic");
  ASSERT_TRUE(s.run_until([&] { return mic_down(s); }, 2s));
  s.f.audio->clear_record();
  s.f.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  s.f.audio->set_default(Flow::capture, Role::console, "mic");
  // A probe for the first recording is inside its slow call: the first recording stops.
  ASSERT_TRUE(s.run_until_at_once([&] { return called(s, "initialize mic"); }, 2s));
  ASSERT_TRUE(stop_capture(*s.f.app).ok());
  ASSERT_GE(testing::scene_threads().passing, 1u) << "the probe has answered already";
  // Its answer (the microphone can open) comes while nothing records.
  s.run_for(1500ms);
  ASSERT_EQ(testing::scene_threads().passing, 0u);

  // The second recording's meeting sound cannot open, and no probe will find it able to.
  s.f.audio->set_process_loopback(
      {.completion = SimLoopback::Completion::refused, .sound = {{Nanos(0), SimSound::tone({{440, 0.3f}})}}});
  s.f.audio->remove_endpoint("spk");
  const size_t rebuilds_before = s.count("rebuilding");
  auto second = s.start(meeting("second"), 1);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(second->system);
  s.run_for(3s);
  EXPECT_EQ(s.count("a half that is down can open now"), 0u);
  EXPECT_EQ(s.count("rebuilding"), rebuilds_before);
  s.with_running([](RunningCapture& c) {
    EXPECT_TRUE(c.sys_health.down);
    EXPECT_EQ(c.switches + c.restarts, 0u);
  });
}


TEST(CaptureWatchdog, AChoiceBesideAReadyProbeIsRebuiltAsAChoiceAndTheProbeDropped) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("choice-and-probe")).ok());
  s.start_watchdog();
  s.run_for(200ms);
  s.f.audio->remove_endpoint("mic");
  ASSERT_TRUE(s.run_until([&] { return mic_down(s); }, 2s));
  // When the microphone is back, a probe's call takes 200 ms, so its answer comes before the
  // watchdog's next tick and wakes it.
  s.f.audio->hang(SimCall::initialize, 200ms, "mic");
  s.f.audio->clear_record();
  s.f.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  s.f.audio->set_default(Flow::capture, Role::console, "mic");
  ASSERT_TRUE(s.run_until_at_once([&] { return called(s, "initialize mic"); }, 2s));
  const Nanos probe_began = s.f.clock.instant();
  // The watchdog is parked and the probe inside its call: the lock is free.
  s.f.with_running([](RunningCapture& c) {
    c.request.output_uid = "usb-speakers";
    c.switch_output = true;
  });
  ASSERT_TRUE(s.run_until([&] { return s.said(kRebuilt); }, 2s));
  const auto rebuilding = s.lines_with("rebuilding");
  ASSERT_EQ(rebuilding.size(), 1u);
  EXPECT_NE(rebuilding[0].text.find("a device was chosen"), std::string::npos) << rebuilding[0].text;
  // Woken by the probe's answer, not by a tick.
  EXPECT_LT(rebuilding[0].at - probe_began, 450ms);
  s.run_for(3s);
  EXPECT_EQ(s.count("a half that is down can open now"), 0u);
  EXPECT_EQ(s.count("rebuilding"), 1u);
  s.with_running([](RunningCapture& c) {
    EXPECT_EQ(c.switches, 1u);
    EXPECT_FALSE(c.mic_health.down);
    EXPECT_FALSE(c.mic_health.probe_rebuild_at.has_value());
  });
}

}  // namespace
}  // namespace vesk::capture
