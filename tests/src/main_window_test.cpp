// The main window's close and placement.
#include "src/app/main_window.h"

#include <gtest/gtest.h>

#include "common/diag.h"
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
