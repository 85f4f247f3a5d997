// A device chosen while the recording is paused or its stop is pending waits for it to run
// again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "capture/pause.h"
#include "capture/recording_checks.h"
#include "capture/watchdog.h"
#include "capture/watchdog_cell.h"
#include "tests/capture/watchdog_scene.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using testing::meeting;
using testing::WatchdogScene;

void choose_microphone(WatchdogScene& s) {
  s.with_running([](RunningCapture& c) {
    c.request.mic_uid = "usb-mic";
    c.switch_mic = true;
  });
  s.f.app->state<CapturePorts>().wake->wake();
}

TEST(CaptureWatchdog, ADeviceChosenWhilePausedWaitsForTheResume) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("paused")).ok());
  s.start_watchdog();
  s.run_for(200ms);
  ASSERT_TRUE(pause_capture(*s.f.app).ok());
  choose_microphone(s);
  s.run_for(3s);
  EXPECT_EQ(s.count("rebuilding"), 0u);
  s.with_running([](RunningCapture& c) {
    EXPECT_TRUE(c.switch_mic);
    EXPECT_EQ(c.switches, 0u);
  });
  ASSERT_TRUE(resume_capture(*s.f.app).ok());
  // What counts is that the rebuild waited for the resume, not how soon after it came: while
  // the watchdog joins the old half the scene's clock moves on, so a loaded machine can let
  // more than a tick pass before the rebuild is said.
  ASSERT_TRUE(s.run_until([&] { return s.said("capture rebuilt: "); }, 60s));
  EXPECT_EQ(s.count("a device was chosen"), 1u);
  s.with_running([](RunningCapture& c) {
    EXPECT_FALSE(c.switch_mic);
    EXPECT_EQ(c.switches, 1u);
    EXPECT_EQ(c.open_mic_uid, std::optional<std::string>("usb-mic"));
  });
}

TEST(CaptureWatchdog, ADeviceChosenWithAPendingStopIsNotRebuilt) {
  WatchdogScene s;
  ASSERT_TRUE(s.start(meeting("pending")).ok());
  s.start_watchdog();
  s.run_for(200ms);
  {
    testing::SceneMover mover(s.f.clock, *s.f.audio, s.f.clock.instant() + 1s);
    halt_capture_for_stop(*s.f.app);
  }
  choose_microphone(s);
  s.run_for(3s);
  EXPECT_EQ(s.count("rebuilding"), 0u);
  s.with_running([](RunningCapture& c) {
    EXPECT_TRUE(c.switch_mic);
    EXPECT_FALSE(c.rebuilding);
  });
}

}  // namespace
}  // namespace vesk::capture
