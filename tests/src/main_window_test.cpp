// The main window's close and placement.
#include "src/app/main_window.h"

#include <gtest/gtest.h>

#include "common/diag.h"
#include "src/app/quit.h"
#include "tests/capture/capture_run.h"
#include "tests/src/app_fixture.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// Debounce threads hold the app; wait (for real, with a deadline) until they are done.
bool debounces_settle() {
  for (int i = 0; i < 60000 && window_place_debounces_running() > 0; ++i) std::this_thread::sleep_for(1ms);
  return window_place_debounces_running() == 0;
}

size_t saves(AppFixture& f) { return f.app->extension<shell::WindowStateSlot>()->saves(); }

TEST(Placement, ADragOfTwentyMovesSavesOnce500msAfterTheLast) {
  AppFixture f;
  f.start();
  for (int i = 0; i < 20; ++i) {
    f.app->window_event("main", {shell::WindowEventKind::Moved, {i, i}, {}});
    ASSERT_TRUE(f.clock.wait_for_sleepers(size_t(i + 1)));
    f.clock.advance(5ms);
  }
  f.clock.advance(494ms);  // 499 ms after the last move (at 95 ms)
  f.host->pump();
  EXPECT_EQ(saves(f), 0u);
  f.clock.advance(1ms);
  ASSERT_TRUE(debounces_settle());
  f.host->pump();
  EXPECT_EQ(saves(f), 1u);
}

TEST(Placement, OtherWindowsMoveWithoutSaving) {
  AppFixture f;
  f.start();
  f.app->window_event("pill", {shell::WindowEventKind::Moved, {1, 1}, {}});
  f.app->window_event("pill", {shell::WindowEventKind::Resized, {}, {10, 10}});
  EXPECT_EQ(window_place_debounces_running(), 0u);
  ASSERT_TRUE(f.app->window("pill")->close());
  EXPECT_EQ(saves(f), 0u);
  EXPECT_EQ(f.app->window("pill"), nullptr);  // other windows really close
}

TEST(Placement, CloseSavesAndHidesButKeepsTheWindow) {
  AppFixture f;
  f.start();
  ASSERT_TRUE(f.app->window("main")->close());
  auto main = f.host->headless_window("main");
  EXPECT_EQ(saves(f), 1u);
  EXPECT_FALSE(main->facts().visible);
  EXPECT_FALSE(main->facts().destroyed);
  EXPECT_NE(f.app->window("main"), nullptr);
}

// Where no tray can be shown, a hidden window could never be found again: the close is the
// Quit, refused as the tray's Quit is. The desktop is asked at each close.
TEST(Placement, WithoutATrayTheCloseQuitsUnlessAQuitWouldBeRefused) {
  enum class Tray { Shows, NeverCame, WentAway, CameBack };
  struct Row {
    const char* name;
    Tray tray;
    bool recording;
    bool fresh_handover;
    bool quits;
  };
  const Row rows[] = {
      {"the tray shows: the close hides", Tray::Shows, false, false, false},
      {"the tray shows while recording: the close hides", Tray::Shows, true, false, false},
      {"no tray host from the start: the close quits", Tray::NeverCame, false, false, true},
      {"the host went away after the start: the close quits", Tray::WentAway, false, false, true},
      {"no tray, recording: refused, the window stays", Tray::NeverCame, true, false, false},
      {"no tray, a fresh hand-over: refused, the window stays", Tray::NeverCame, false, true, false},
      // A host that came after the start has no icon of ours: hiding would lose the window.
      {"a host came after a start without it: the close quits", Tray::CameBack, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AppFixture f;
    if (row.tray == Tray::NeverCame || row.tray == Tray::CameBack) f.host->no_tray_host();
    f.start();
    if (row.tray == Tray::WentAway) f.host->no_tray_host();
    if (row.tray == Tray::CameBack) f.host->no_tray_host(false);
    std::unique_ptr<capture::testing::RunningRecording> recording;
    if (row.recording) recording = std::make_unique<capture::testing::RunningRecording>(*f.app, f.clock, *f.audio);
    if (row.fresh_handover) set_handover_time(*f.app, true);

    ASSERT_TRUE(f.app->window("main")->close());
    auto main = f.host->headless_window("main");
    EXPECT_EQ(saves(f), 1u);
    EXPECT_FALSE(main->facts().destroyed);
    EXPECT_EQ(f.app->exit_requested(), row.quits ? std::optional<int>(0) : std::nullopt);
    const bool refused = row.tray != Tray::Shows && !row.quits;
    // Only the tray keeps a hidden window within reach; a refused close keeps it in front and
    // tells the page, which opens the recording.
    EXPECT_EQ(main->facts().visible, row.tray != Tray::Shows);
    EXPECT_EQ(f.events_named("vesk://tray"), refused ? std::vector<std::string>{"\"quit-while-recording\""} : std::vector<std::string>{});
  }
}

TEST(Placement, ASaveFailureIsOneLineAndNothingElse) {
  AppFixture f;
  f.start();
  f.app->extension<shell::WindowStateSlot>()->set_failure("the disk is full");
  DiagCapture said;
  ASSERT_TRUE(f.app->window("main")->close());
  EXPECT_EQ(said.lines(), std::vector<std::string>{"[window-place] could not write where the window is: the disk is full"});
  EXPECT_FALSE(f.host->headless_window("main")->facts().visible);
}

}  // namespace
}  // namespace vesk::app
