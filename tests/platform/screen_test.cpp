// The headless host's screen and the window services of the companion windows: scripted
// monitors, pointer and failures answered from any thread, moves and sizes recorded with
// their units, native handles, refused calls and dropped main-thread jobs; and the simulated
// desktop's pointer and window frames.
#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/sim_desktop.h"
#include "platform/shell/headless.h"

namespace vesk::shell {
namespace {

struct Screen {
  HeadlessBackend* host = nullptr;
  std::unique_ptr<App> app;
  Screen() {
    auto backend = std::make_unique<HeadlessBackend>();
    host = backend.get();
    app = std::move(Builder(std::move(backend)).build({})).value();
  }
};

Monitor monitor(std::string name, int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
  return {std::move(name), {x, y}, {w, h}, {x, y + 30}, {w, h - 30}, scale};
}

TEST(HeadlessScreen, AnswersTheScriptFromAnyThreadAndRecordsEachQuestion) {
  Screen s;
  // Nothing scripted: no pointer, no monitor.
  EXPECT_FALSE(*s.app->cursor_position());
  EXPECT_FALSE(*s.app->primary_monitor());
  EXPECT_FALSE(*s.app->monitor_from_point({0, 0}));

  const Monitor a = monitor("A", 0, 0, 1920, 1080, 1.5), b = monitor("B", 1920, -200, 2560, 1440, 1.25);
  s.host->set_monitors({a, b}, 1);
  s.host->set_cursor(Position{1919, 1079});
  MaybePosition cursor = fail("unasked");
  MaybeMonitor under = fail("unasked"), primary = fail("unasked");
  std::thread other([&] {
    cursor = s.app->cursor_position();
    under = s.app->monitor_from_point(**cursor);
    primary = s.app->primary_monitor();
  });
  other.join();
  ASSERT_TRUE(cursor && *cursor);
  EXPECT_EQ(**cursor, (Position{1919, 1079}));
  ASSERT_TRUE(under && *under);
  EXPECT_EQ((*under)->name, "A");
  EXPECT_EQ((*under)->work_position, (Position{0, 30}));
  EXPECT_EQ((*under)->work_size, (Size{1920, 1050}));
  EXPECT_EQ((*under)->scale_factor, 1.5);
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->name, "B");

  // The edges: a monitor holds its left and top edges, not its right and bottom ones.
  const std::pair<Position, const char*> points[] = {
      {{1920, 0}, "B"}, {{1920, -200}, "B"}, {{4479, 1239}, "B"}, {{4480, 0}, ""}, {{1920, 1240}, ""},
      {{0, 1080}, ""},  {{-1, 0}, ""},       {{0, 0}, "A"},
  };
  for (const auto& [p, name] : points) {
    auto m = s.app->monitor_from_point(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m ? (*m)->name : "", name) << p.x << "," << p.y;
  }

  s.host->fail_screen("cursor_position", "no pointer here");
  s.host->fail_screen("monitor_from_point", "no monitors here");
  s.host->fail_screen("primary_monitor", "no primary here");
  EXPECT_EQ(s.app->cursor_position().error(), "no pointer here");
  EXPECT_EQ(s.app->monitor_from_point({0, 0}).error(), "no monitors here");
  EXPECT_EQ(s.app->primary_monitor().error(), "no primary here");
  s.host->set_monitors({a}, std::nullopt);
  s.host->fail_screen("primary_monitor", "");
  EXPECT_FALSE(*s.app->primary_monitor());

  const std::vector<std::string> asked = s.host->screen_calls();
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked[3], "cursor_position");
  EXPECT_EQ(asked[4], "monitor_from_point 1919,1079");
  EXPECT_EQ(asked[5], "primary_monitor");
}

TEST(HeadlessScreen, WindowsRecordMovesAndSizesWithTheirUnitsAndGiveHandles) {
  Screen s;
  auto made = s.app->create_window({.label = "pill", .url = "pill.html", .focusable = false, .all_workspaces = true});
  ASSERT_TRUE(made);
  auto other = s.app->create_window({.label = "card-1", .url = "card.html"});
  ASSERT_TRUE(other);
  auto w = s.host->headless_window("pill");
  EXPECT_FALSE(w->config().focusable);
  EXPECT_TRUE(w->config().all_workspaces);
  EXPECT_TRUE(w->config().shadow);  // the shell's default

  EXPECT_TRUE(w->move_to({618, 671.0 + 1.0 / 3, PixelUnits::logical}));
  EXPECT_TRUE(w->set_inner_size({44, 8}));
  EXPECT_TRUE(w->move_to(WindowPoint::physical({927, -1007})));
  EXPECT_TRUE(w->set_inner_size(WindowExtent::physical({66, 4294967295u})));
  EXPECT_EQ(w->calls(), (std::vector<std::string>{"move_to logical 618,671.3333333", "set_inner_size logical 44x8",
                                                 "move_to physical 927,-1007",
                                                 "set_inner_size physical 66x4294967295"}));
  EXPECT_EQ(w->facts().position, (Position{927, -1007}));
  EXPECT_EQ(w->facts().size, (Size{66, 4294967295u}));

  // Each window has a handle of its own; a host told so gives none.
  auto h1 = (*made)->native_handle(), h2 = (*other)->native_handle();
  ASSERT_TRUE(h1 && h2);
  EXPECT_NE(*h1, 0u);
  EXPECT_NE(*h1, *h2);
  s.host->no_native_handles(true);
  auto bare = s.app->create_window({.label = "helper-1", .url = "helper.html"});
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)->native_handle().error(), "the window helper-1 has no native handle");

  // A refused call is recorded and fails; the others go on.
  w->refuse("move_to", "not there");
  EXPECT_EQ(w->move_to({1, 2}).error(), "not there");
  EXPECT_TRUE(w->show());
  EXPECT_EQ(w->facts().position, (Position{927, -1007}));
  w->refuse("show", "hidden it stays");
  EXPECT_EQ(w->show().error(), "hidden it stays");
  EXPECT_EQ(w->calls().back(), "show");

  // A window that is gone answers so, and gives no handle.
  EXPECT_TRUE(w->destroy());
  EXPECT_EQ(w->move_to({1, 2}).error(), "the window pill is gone");
  EXPECT_EQ(w->native_handle().error(), "the window pill is gone");

  // Window creation can be made to fail.
  s.host->fail_windows("no more windows");
  EXPECT_EQ(s.app->create_window({.label = "pill"}).error(), "no more windows");
  s.host->fail_windows("");
  EXPECT_TRUE(s.app->create_window({.label = "pill"}));
}

TEST(HeadlessScreen, ADroppedMainThreadJobIsDestroyedUnrun) {
  Screen s;
  auto ran = std::make_shared<int>(0);
  std::weak_ptr<int> held = ran;
  s.host->drop_main_jobs(true);
  s.app->run_on_main([ran] { ++*ran; });
  ran.reset();
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(s.host->pump(), 0u);
  s.host->drop_main_jobs(false);
  int later = 0;
  s.app->run_on_main([&] { ++later; });
  EXPECT_EQ(s.host->pump(), 1u);
  EXPECT_EQ(later, 1);
}

}  // namespace
}  // namespace vesk::shell

namespace vesk::platform {
namespace {

TEST(SimScreen, ThePointerAndTheWindowFramesAnswerAsScripted) {
  SimDesktop d;
  EXPECT_FALSE(d.cursor_pos());
  EXPECT_EQ(d.cursor_pos().failure().code, 0x80070005u);
  d.set_cursor(ScreenPoint{-5, 7});
  EXPECT_EQ(*d.cursor_pos(), (ScreenPoint{-5, 7}));
  EXPECT_FALSE(d.window_rect(0x10));
  EXPECT_EQ(d.dpi_for_window(0x10), 0u);
  d.set_frame(0x10, SimFrame{ScreenRect{1, 2, 45, 10}, 144});
  EXPECT_EQ(*d.window_rect(0x10), (ScreenRect{1, 2, 45, 10}));
  EXPECT_EQ(d.dpi_for_window(0x10), 144u);
  d.set_frame(0x10, SimFrame{std::nullopt, 96});
  EXPECT_FALSE(d.window_rect(0x10));
  EXPECT_EQ(d.dpi_for_window(0x10), 96u);
  d.set_frame(0x10, std::nullopt);
  EXPECT_EQ(d.dpi_for_window(0x10), 0u);
  d.set_cursor(std::nullopt);
  EXPECT_FALSE(d.cursor_pos());
  // Polled for as long as the program runs: none of it fills the call log.
  EXPECT_TRUE(d.calls().empty());
}

}  // namespace
}  // namespace vesk::platform
