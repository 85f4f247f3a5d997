// The pill window's back end on the headless shell: where it goes and how big it gets, the
// show and hide handshake, and the pointer reports, one poll at a time and on its thread.
#include "src/windows/pill.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/json.h"
#include "platform/automation/sim_desktop.h"
#include "platform/shell/headless.h"
#include "src/app/services.h"

namespace vesk::windows {
namespace {

using platform::ScreenPoint;
using platform::ScreenRect;
using platform::SimFrame;
using shell::Monitor;

// A monitor at physical (x, y) with its whole area as the work area.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale, std::string name = "m") {
  return {std::move(name), {x, y}, {w, h}, {x, y}, {w, h}, scale};
}

// A shell with the pill's state, a fake clock and a simulated desktop, and no windows at first.
// The members are destroyed in reverse order, so `clock` and `desktop`, which the app's services
// use, must stay declared before `app`.
struct PillShell {
  FakeClock clock;
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>();
  shell::HeadlessBackend* host = nullptr;
  std::unique_ptr<shell::App> app;

  PillShell() {
    auto backend = std::make_unique<shell::HeadlessBackend>();
    // The raw pointer is taken before the backend is moved into the builder. It does not own the
    // backend, so it is good for as long as the app that took it over.
    host = backend.get();
    shell::Builder b(std::move(backend));
    b.manage(std::make_shared<Runtime>(2, 2))
        .manage(std::make_shared<app::AppServices>(app::AppServices{&clock, nullptr}))
        .manage(std::make_shared<platform::DesktopPorts>(platform::SimDesktop::ports(desktop)))
        .manage(std::make_shared<Pill>())
        .on_command(app::dispatch_command);
    app = std::move(b.build({})).value();
  }
  ~PillShell() {
    // The pointer threads are stopped first, while the app, the desktop and the clock they poll
    // with still exist; only then is the runtime shut down.
    pill().stop_pointers();
    app->state<Runtime>().shutdown();
  }

  Pill& pill() { return app->state<Pill>(); }
  // "ok <json>" or "error <text>"; "none" when no answer came.
  std::string call(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
    auto a = shell::call(*app, *host, window, command, args);
    // What the call handed to the main thread before it answered runs too.
    host->pump();
    if (!a) return "none";
    return (a->kind == shell::Answer::Kind::Error ? "error " : "ok ") + a->text;
  }
  std::shared_ptr<shell::HeadlessWindow> window() { return host->headless_window(kPillLabel); }
  // What reached the pill: "event payload", in order.
  std::vector<std::string> to_pill() const {
    std::vector<std::string> out;
    // The list keeps growing for the life of the shell, so a test notes its length first and looks
    // at what came after. Events sent to any target are left out although they reach the pill too:
    // what counts here is what was addressed to it.
    for (const auto& e : app->emitted())
      if (e.target.reaches(kPillLabel) && e.target.kind != shell::EventTarget::Kind::Any)
        out.push_back(e.event + " " + e.payload);
    return out;
  }
  // Overwrites the three flags under the pill's lock without touching the window. A test can so
  // start from a pair that no longer agrees, such as a window on screen whose flags say hidden.
  void set_flags(PillState s) { *pill().lock() = s; }
};

std::vector<std::string> after(const std::vector<std::string>& all, size_t from) {
  // The start is limited to the length, so a count past the end gives an empty list instead of an
  // iterator out of range.
  return {all.begin() + std::min(from, all.size()), all.end()};
}

// ---- placing and sizing ----

TEST(PillGeometry, PlacesAndRoundsAsTheTableSays) {
  struct Row {
    Monitor m;
    double w, h;
    double x, y;  // logical
    shell::Position position;
    shell::Size size;
  };
  // The pill stands in the middle of the work area, 14 logical pixels above its bottom. First row:
  // 1920 x 1040 at 1.5 is 1280 x 693.33 logical, so x = (1280 - 44) / 2 = 618 and y = 693.33 - 8 -
  // 14 = 671.33; times 1.5 that is 927 and 1007. In the second row the monitor's own origin is
  // scaled too: 1920 / 1.25 = 1536, plus (2048 - 44) / 2 = 1002, is 2538.
  const Row rows[] = {
      {monitor(0, 0, 1920, 1040, 1.5), 44, 8, 618, 671.0 + 1.0 / 3, {927, 1007}, {66, 12}},
      // 3172.5 rounds away from zero.
      {monitor(1920, 0, 2560, 1400, 1.25), 44, 8, 2538, 1098, {3173, 1373}, {55, 10}},
      {monitor(0, 0, 1920, 1080, 1), 300, 40, 810, 1026, {810, 1026}, {300, 40}},
      // A work area left of and above the primary one.
      {monitor(-1280, -200, 1280, 1024, 1), 44, 8, -662, 802, {-662, 802}, {44, 8}},
  };
  for (const Row& r : rows) {
    const PillPlace p = place_on(r.m, r.w, r.h);
    EXPECT_DOUBLE_EQ(p.x, r.x);
    EXPECT_DOUBLE_EQ(p.y, r.y);
    EXPECT_EQ(p.scale, r.m.scale_factor);
    EXPECT_EQ(physical_frame(p, r.w, r.h), (PillFrame{r.position, r.size})) << r.m.work_position.x;
  }
  // Halves away from zero on both sides, and the ranges of a physical frame.
  EXPECT_EQ(physical_frame({-0.5, 2.5, 1}, 0.5, 1.5), (PillFrame{{-1, 3}, {1, 2}}));
  // Twice 1e12 is far beyond both types, so the position stops at the ends of a signed 32-bit
  // integer and the size at the top of an unsigned one, where a plain conversion would be
  // undefined. The lowest value is written as a subtraction because 2147483648 by itself does not
  // fit an int.
  EXPECT_EQ(physical_frame({1e12, -1e12, 2}, 1e12, 1e12), (PillFrame{{2147483647, -2147483647 - 1}, {4294967295u, 4294967295u}}));
}

TEST(PillGeometry, TheBuildAndEverySizeFollowTheMonitorUnderThePointer) {
  struct Row {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<size_t> primary;
    std::optional<shell::Position> cursor;
    std::string fail;  // a screen question that fails
    double width, height;
    // Where the window is first built, always worked out for the starting size of 44 x 8. The
    // width and height above are asked for afterwards and show only in `frame`.
    double built_x, built_y;
    std::vector<std::string> frame;  // the calls pill_size makes on the window
  };
  // The two monitors stand side by side in physical pixels, B beginning where A ends, so a pointer
  // at x = 2000 is on B.
  const Monitor a = monitor(0, 0, 1920, 1040, 1.5, "A"), b = monitor(1920, 0, 2560, 1400, 1.25, "B");
  // The monitor under the pointer is used; if there is no pointer, it is off every monitor or a
  // question fails, the primary one is. With neither, the pill is still built, at (0, 0), and a
  // size request answers but moves nothing. Asked sizes are limited: 10 x 1000 becomes 44 x 560,
  // which puts it at (1920 - 44) / 2 = 938 and 1080 - 560 - 14 = 506.
  const Row rows[] = {
      {"the issue's first monitor", {a}, 0, shell::Position{10, 10}, "", 44, 8, 618, 671.0 + 1.0 / 3,
       {"move_to physical 927,1007", "set_inner_size physical 66x12"}},
      {"the cursor on monitor B", {a, b}, 0, shell::Position{2000, 500}, "", 44, 8, 2538, 1098,
       {"move_to physical 3173,1373", "set_inner_size physical 55x10"}},
      {"too small and too tall is limited", {monitor(0, 0, 1920, 1080, 1)}, 0, shell::Position{5, 5}, "", 10, 1000,
       938, 1058, {"move_to physical 938,506", "set_inner_size physical 44x560"}},
      {"300 x 40 is kept", {monitor(0, 0, 1920, 1080, 1)}, 0, shell::Position{5, 5}, "", 300, 40, 938, 1058,
       {"move_to physical 810,1026", "set_inner_size physical 300x40"}},
      {"no pointer: the primary monitor", {a, b}, 1, std::nullopt, "", 44, 8, 2538, 1098,
       {"move_to physical 3173,1373", "set_inner_size physical 55x10"}},
      {"the pointer off every monitor: the primary", {a, b}, 0, shell::Position{-50, -50}, "", 44, 8, 618,
       671.0 + 1.0 / 3, {"move_to physical 927,1007", "set_inner_size physical 66x12"}},
      {"the pointer question fails: the primary", {a, b}, 1, shell::Position{10, 10}, "cursor_position", 44, 8, 2538,
       1098, {"move_to physical 3173,1373", "set_inner_size physical 55x10"}},
      {"the monitor question fails: the primary", {a, b}, 1, shell::Position{10, 10}, "monitor_from_point", 44, 8, 2538,
       1098, {"move_to physical 3173,1373", "set_inner_size physical 55x10"}},
      {"no primary and no pointer: (0, 0), sized never", {a}, std::nullopt, std::nullopt, "", 44, 8, 0, 0, {}},
      {"no monitor at all", {}, std::nullopt, shell::Position{10, 10}, "", 300, 40, 0, 0, {}},
      {"the primary question fails", {a}, 0, std::nullopt, "primary_monitor", 44, 8, 0, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PillShell s;
    s.host->set_monitors(r.monitors, r.primary);
    s.host->set_cursor(r.cursor);
    // Set before the first call, so the failure meets both the build and the later size request.
    if (!r.fail.empty()) s.host->fail_screen(r.fail, "the screen is away");
    ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
    auto w = s.window();
    ASSERT_TRUE(w);
    EXPECT_DOUBLE_EQ(*w->config().x, r.built_x);
    EXPECT_DOUBLE_EQ(*w->config().y, r.built_y);
    // Counted after the build, because the build's own "show" is already in the log.
    const size_t before = w->calls().size();
    // The call comes from the pill's label, since the command sizes the window that sent it.
    // `std::to_string` writes 44 as 44.000000, which is still a valid JSON number.
    EXPECT_EQ(s.call("pill_size", "{\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}",
                     kPillLabel),
              "ok null");
    EXPECT_EQ(after(w->calls(), before), r.frame);
    // Nothing is left for the main thread once it answered.
    EXPECT_EQ(s.host->pump(), 0u);
  }
}

TEST(PillGeometry, SizesWhateverWindowCallsAndAnswersWhenTheMainThreadDropsTheFrame) {
  PillShell s;
  s.host->set_monitors({monitor(0, 0, 1920, 1080, 1)}, 0);
  // There is no pill here, so a command that looked for the pill instead of its caller would leave
  // this window alone. For 100 x 20 the place is (1920 - 100) / 2 = 910 and 1080 - 20 - 14 = 1046.
  ASSERT_TRUE(s.app->create_window({.label = "card-1", .url = "card.html"}));
  EXPECT_EQ(s.call("pill_size", R"({"width":100,"height":20})", "card-1"), "ok null");
  EXPECT_EQ(s.host->headless_window("card-1")->calls(),
            (std::vector<std::string>{"move_to physical 910,1046", "set_inner_size physical 100x20"}));
  // A frame the main thread never runs still ends the wait.
  s.host->drop_main_jobs(true);
  // The command waits for the main thread to apply the frame. When that job is thrown away the
  // wait must still end, or the caller would never be answered; the count below stays at 2, so the
  // frame was indeed not applied.
  EXPECT_EQ(s.call("pill_size", R"({"width":200,"height":20})", "card-1"), "ok null");
  EXPECT_EQ(s.host->headless_window("card-1")->calls().size(), 2u);
  // A caller whose window is gone gets its answer too.
  EXPECT_EQ(s.call("pill_size", R"({"width":200,"height":20})", "nowhere"), "ok null");
}

TEST(PillCommands, RefuseBadArgumentsBeforeTheBodyRuns) {
  PillShell s;
  // Each row lacks a key or has a value of the wrong type. Numbers are not taken as booleans, nor
  // digits in a string as numbers.
  const std::pair<const char*, const char*> rows[] = {
      {"pill_shown", "{}"},
      {"pill_shown", R"({"on":"yes"})"},
      {"pill_shown", R"({"on":1})"},
      {"pill_size", R"({"height":8})"},
      {"pill_size", R"({"width":"44","height":8})"},
      {"pill_size", R"({"width":44,"height":null})"},
  };
  for (const auto& [command, args] : rows) {
    const std::string answer = s.call(command, args);
    EXPECT_EQ(answer.rfind(std::string("error invalid args `"), 0), 0u) << command << " " << args << ": " << answer;
    EXPECT_NE(answer.find(std::string("for command `") + command + "`: "), std::string::npos) << answer;
    // The message names the type that came, not the value: the "yes" sent in one row must not come
    // back in the answer.
    EXPECT_EQ(answer.find("yes"), std::string::npos);
  }
  // None of the refused `pill_shown` calls got as far as building the window.
  EXPECT_FALSE(s.window());
  // A size need not be a whole number, and the command answers although its caller, "main", is not
  // a window of this shell.
  EXPECT_EQ(s.call("pill_size", R"({"width":44.5,"height":8})"), "ok null");
}

// ---- building, showing and hiding ----

TEST(PillWindow, IsBuiltHiddenUnfocusableOnTopAndShownByTheMainThread) {
  PillShell s;
  s.host->set_monitors({monitor(0, 0, 1920, 1040, 1.5)}, 0);
  ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  auto w = s.window();
  ASSERT_TRUE(w);
  // The config is what was asked for at the build and stays as it was; `facts` below is the state
  // now. That is why the config says not visible while the window is on screen.
  const shell::WindowConfig& c = w->config();
  EXPECT_EQ(c.label, "pill");
  EXPECT_EQ(c.url, "pill.html");
  // The title is compared once byte by byte and once as a literal, so a source file read in the
  // wrong character set fails on the second check.
  EXPECT_EQ(c.title, "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA");
  EXPECT_EQ(c.title, "веск");
  EXPECT_EQ(c.width, 44);
  EXPECT_EQ(c.height, 8);
  EXPECT_FALSE(c.resizable);
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.shadow);
  EXPECT_TRUE(c.transparent);
  EXPECT_TRUE(c.transparent_view);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_FALSE(c.visible);
  EXPECT_FALSE(c.focus);
  EXPECT_FALSE(c.focusable);
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_TRUE(c.all_workspaces);
  EXPECT_TRUE(c.first_click_acts);
  EXPECT_FALSE(c.content_protected);
  // The show went through the main thread, which shell::call pumps.
  EXPECT_EQ(w->calls(), std::vector<std::string>{"show"});
  EXPECT_TRUE(w->facts().visible);
  EXPECT_FALSE(w->facts().focused);
  EXPECT_EQ(s.pill().pointer_threads(), 1u);
  // A first build sets visible at once and sends no reset: the page has just been loaded, so the
  // pill does not wait for a `pill_fresh` before it is shown.
  const PillState f = s.pill().flags();
  EXPECT_TRUE(f.shown && f.visible && !f.stale);
  EXPECT_TRUE(s.to_pill().empty());
}

TEST(PillWindow, FollowsTheStateTable) {
  enum class Call { show, hide, fresh };
  struct Row {
    const char* name;
    // Whether a pill window is built before the flags are set; `before` then replaces what the
    // build left in them.
    bool window;
    PillState before;
    Call call;
    std::vector<std::string> window_calls;
    std::vector<std::string> sent;
    std::string answer;
    PillState after;
  };
  const std::string reset = "vesk://pill-reset null";
  // The flags are given in the order shown, stale, visible. Hiding marks the page stale and sends
  // a reset. Showing a hidden pill sends another reset and leaves the window hidden; it is
  // `pill_fresh` that clears stale and shows the window, provided the pill is still wanted. So a
  // hide that comes between a show and its fresh wins. Without a window, fresh clears stale and
  // leaves visible as it was.
  const Row rows[] = {
      {"no window, shown true", false, {false, false, false}, Call::show, {}, {}, "ok true", {true, false, true}},
      {"no window, shown true keeps stale", false, {false, true, false}, Call::show, {}, {}, "ok true", {true, true, true}},
      {"no window, shown false", false, {true, true, false}, Call::hide, {}, {}, "ok false", {false, true, false}},
      {"window, shown false", true, {true, false, true}, Call::hide, {"hide"}, {reset}, "ok false", {false, true, false}},
      {"window visible, shown true", true, {true, false, true}, Call::show, {}, {}, "ok true", {true, false, true}},
      {"window hidden, shown true", true, {false, false, false}, Call::show, {}, {reset}, "ok true", {true, true, false}},
      {"shown, window: fresh shows", true, {true, true, false}, Call::fresh, {"show"}, {}, "ok null", {true, false, true}},
      {"shown and visible: fresh shows again", true, {true, false, true}, Call::fresh, {"show"}, {}, "ok null",
       {true, false, true}},
      {"not shown: fresh shows nothing", true, {false, true, false}, Call::fresh, {}, {}, "ok null", {false, false, false}},
      {"shown, no window: fresh", false, {true, true, false}, Call::fresh, {}, {}, "ok null", {true, false, false}},
      {"not shown, no window: fresh", false, {false, true, true}, Call::fresh, {}, {}, "ok null", {false, false, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PillShell s;
    if (r.window) {
      ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
    }
    // Written after the build, since the build sets the flags itself. The counts that follow are
    // taken after it too, so they leave out the build's own calls.
    s.set_flags(r.before);
    const size_t calls = r.window ? s.window()->calls().size() : 0;
    const size_t sent = s.to_pill().size();
    // `pill_fresh` gets an argument it does not use; it answers null whichever it is.
    const char* args = r.call == Call::show ? R"({"on":true})" : R"({"on":false})";
    EXPECT_EQ(s.call(r.call == Call::fresh ? "pill_fresh" : "pill_shown", args), r.answer);
    auto w = s.window();
    // A window is expected if there was one already or if the call was a show, which builds it.
    // Hide and fresh never build one.
    if (r.window || r.answer == "ok true") {
      ASSERT_TRUE(w);
      // A new window shows itself once; an old one makes only the calls of the row.
      EXPECT_EQ(after(w->calls(), calls), r.window ? r.window_calls : std::vector<std::string>{"show"});
    } else {
      EXPECT_FALSE(w);
    }
    EXPECT_EQ(after(s.to_pill(), sent), r.sent);
    const PillState f = s.pill().flags();
    EXPECT_EQ(f.shown, r.after.shown);
    EXPECT_EQ(f.stale, r.after.stale);
    EXPECT_EQ(f.visible, r.after.visible);
  }
}

TEST(PillWindow, HideThenShowResetsTwiceAndShowsOnlyOnFresh) {
  PillShell s;
  ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");  // nothing more
  EXPECT_TRUE(s.to_pill().empty());
  EXPECT_EQ(s.call("pill_shown", R"({"on":false})"), "ok false");
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  // One reset comes from the hide and one from the show after it. The repeated show while the pill
  // was visible added none.
  EXPECT_EQ(s.to_pill(), (std::vector<std::string>{"vesk://pill-reset null", "vesk://pill-reset null"}));
  EXPECT_FALSE(s.window()->facts().visible);
  EXPECT_EQ(s.call("pill_fresh"), "ok null");
  EXPECT_TRUE(s.window()->facts().visible);
  // The second show stands after the hide only because of `pill_fresh`; the `pill_shown` before it
  // made no window call.
  EXPECT_EQ(s.window()->calls(), (std::vector<std::string>{"show", "hide", "show"}));
  EXPECT_EQ(s.pill().pointer_threads(), 1u);  // built once
}

TEST(PillWindow, AFailedBuildIsSaidAndTriedAgainAndARefusedShowIsRemembered) {
  PillShell s;
  s.host->fail_windows("no more windows");
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "error the pill window would not build");
  // The wish to show is kept although the build failed, while visible stays false. No pointer
  // thread was started, as there is no window to measure.
  PillState f = s.pill().flags();
  EXPECT_TRUE(f.shown);
  EXPECT_FALSE(f.visible);
  EXPECT_FALSE(f.stale);
  EXPECT_EQ(s.pill().pointer_threads(), 0u);
  s.host->fail_windows("");
  // A failed build leaves nothing behind that blocks the next one: the same call simply builds
  // again and starts the first thread.
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  EXPECT_TRUE(s.pill().flags().visible);
  EXPECT_EQ(s.pill().pointer_threads(), 1u);

  // The shell refuses the show: the back end knows the pill is not on screen.
  s.window()->refuse("show", "not now");
  EXPECT_EQ(s.call("pill_fresh"), "ok null");
  // Visible follows what the window accepted, not what was asked of it. If it were left true, a
  // later `pill_shown` would take the pill for visible and do nothing.
  EXPECT_FALSE(s.pill().flags().visible);
  s.window()->refuse("show", "");
  EXPECT_EQ(s.call("pill_fresh"), "ok null");
  EXPECT_TRUE(s.pill().flags().visible);

  // A pill that went away is built again, with a pointer thread of its own.
  ASSERT_TRUE(s.window()->destroy());
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  // The count rises to 2, so the thread of the destroyed window is still held until
  // `stop_pointers` ends it.
  EXPECT_EQ(s.pill().pointer_threads(), 2u);
}

// ---- the pointer ----

struct Step {
  const char* what;
  std::optional<ScreenPoint> cursor;
  // The rectangle in physical pixels with its DPI. No value at all stands for a window whose frame
  // can't be read.
  std::optional<SimFrame> frame;
  PillState flags;
  std::vector<std::string> sent;  // the pointer payloads of this poll
};

constexpr platform::WindowHandle kPill = 0x7700;
// At 96 DPI a logical pixel is a physical one, so the numbers in the steps can be subtracted
// directly. This frame is 44 x 8, the size the pill is built with; `kWide` is 200 x 40.
const SimFrame kCollapsed{ScreenRect{100, 100, 144, 108}, 96};
const SimFrame kWide{ScreenRect{100, 100, 300, 140}, 96};
constexpr PillState kOn{true, false, true};

// Runs the steps through one pointer, so what it remembers (whether it was inside, how many
// misses, the last point sent) carries over from each step to the next. `poll` is called directly,
// with no thread, clock or pill window; the frame comes from the simulated desktop.
void run_steps(const char* name, const std::vector<Step>& steps, platform::WindowHandle handle = kPill) {
  SCOPED_TRACE(name);
  PillShell s;
  PillPointer pointer(*s.app, s.pill(), *s.desktop, handle);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    s.set_flags(step.flags);
    s.desktop->set_cursor(step.cursor);
    s.desktop->set_frame(kPill, step.frame);
    const size_t before = s.to_pill().size();
    pointer.poll();
    std::vector<std::string> sent;
    for (const std::string& e : after(s.to_pill(), before)) {
      ASSERT_EQ(e.rfind("vesk://pill-pointer ", 0), 0u) << e;
      // The prefix with its blank is 20 characters long; what follows is the JSON payload, null or
      // a point.
      auto payload = ordered_json::parse(e.substr(20));
      // Both numbers are cut to six characters, as `at` does for the expected ones: 10 becomes
      // "10.000" and -5 becomes "-5.000". The two must stay the same or no step matches.
      sent.push_back(payload.is_null() ? "null"
                                       : std::to_string(payload["x"].get<double>()).substr(0, 6) + "," +
                                             std::to_string(payload["y"].get<double>()).substr(0, 6));
      if (!payload.is_null()) {
        // The payload is read in its own order, so this holds x before y in the text that is sent.
        EXPECT_EQ(payload.begin().key(), "x");
      }
    }
    EXPECT_EQ(sent, step.sent);
  }
}

std::string at(double x, double y) {
  return std::to_string(x).substr(0, 6) + "," + std::to_string(y).substr(0, 6);
}

TEST(PillPointer, ReportsAsTheTableSays) {
  const ScreenPoint left_band{95, 104}, over{110, 104}, away{0, 0};
  run_steps("the band of the collapsed pill", {{"5 px to the left", left_band, kCollapsed, kOn, {at(-5, 4)}}});
  // The collapsed pill has a band of 6 logical pixels to the left, right and top. The far edges
  // are open: the rectangle ends at 144, so with the band x = 149 is still in and 151 is out, and
  // y = 108, the bottom edge, is already outside.
  run_steps("the band's top, never its bottom",
            {{"6 px above", ScreenPoint{120, 94}, kCollapsed, kOn, {at(20, -6)}},
             {"gone", away, kCollapsed, kOn, {}},
             {"gone twice", away, kCollapsed, kOn, {"null"}},
             {"7 px to the right", ScreenPoint{151, 104}, kCollapsed, kOn, {}},
             {"right on the bottom edge", ScreenPoint{120, 108}, kCollapsed, kOn, {}},
             {"6 px to the right", ScreenPoint{149, 104}, kCollapsed, kOn, {at(49, 4)}}});
  // The near edges belong to the pill: x = 100 is inside and is reported as 0.
  run_steps("a wider pill has no band", {{"5 px to the left", ScreenPoint{95, 120}, kWide, kOn, {}},
                                         {"inside", ScreenPoint{100, 120}, kWide, kOn, {at(0, 20)}}});
  // A single miss is held back and the second one in a row sends the null. After that the pointer
  // is known to be away, and nothing is sent until it returns.
  run_steps("null on the second miss only", {{"over", over, kCollapsed, kOn, {at(10, 4)}},
                                             {"first miss", away, kCollapsed, kOn, {}},
                                             {"second miss", away, kCollapsed, kOn, {"null"}},
                                             {"still away", away, kCollapsed, kOn, {}}});
  // The return clears the miss, and the point is compared with the last one sent, so the same
  // place is not sent twice.
  run_steps("back after one miss: no null", {{"over", over, kCollapsed, kOn, {at(10, 4)}},
                                             {"one miss", away, kCollapsed, kOn, {}},
                                             {"back, elsewhere", ScreenPoint{120, 105}, kCollapsed, kOn, {at(20, 5)}},
                                             {"back where it was", ScreenPoint{120, 105}, kCollapsed, kOn, {}}});
  // The band is used only to enter. Once inside, the bare rectangle is tested, so a pointer
  // resting in the band misses twice, gets its null, is outside again and enters through the band
  // on the fourth poll.
  run_steps("resting in the band cycles every three polls",
            {{"1", left_band, kCollapsed, kOn, {at(-5, 4)}},
             {"2: tested without the band", left_band, kCollapsed, kOn, {}},
             {"3", left_band, kCollapsed, kOn, {"null"}},
             {"4", left_band, kCollapsed, kOn, {at(-5, 4)}},
             {"5", left_band, kCollapsed, kOn, {}},
             {"6", left_band, kCollapsed, kOn, {"null"}}});
  run_steps("a still pointer says nothing more", {{"over", over, kCollapsed, kOn, {at(10, 4)}},
                                                  {"still", over, kCollapsed, kOn, {}},
                                                  {"still", over, kCollapsed, kOn, {}},
                                                  {"moved", ScreenPoint{111, 104}, kCollapsed, kOn, {at(11, 4)}}});
  // A hidden pill does not wait for a second miss: the null goes out on the first poll. While the
  // flags say stale nothing is sent, and after a fresh the same point is reported again, since the
  // null made the pointer forget it.
  run_steps("a hide over the pill gives one null", {{"over", over, kCollapsed, kOn, {at(10, 4)}},
                                                    {"hidden", over, kCollapsed, {false, true, false}, {"null"}},
                                                    {"hidden", over, kCollapsed, {false, true, false}, {}},
                                                    {"reset, not fresh", over, kCollapsed, {true, true, false}, {}},
                                                    {"fresh", over, kCollapsed, kOn, {at(10, 4)}}});
  // A poll that can't measure sends nothing while the pointer is outside, but if it was inside it
  // sends the null at once, without the second chance a plain miss gets.
  run_steps("not measurable: DPI 0, no rectangle, no pointer",
            {{"DPI 0", over, SimFrame{ScreenRect{100, 100, 144, 108}, 0}, kOn, {}},
             {"no rectangle", over, SimFrame{std::nullopt, 96}, kOn, {}},
             {"no pointer", std::nullopt, kCollapsed, kOn, {}},
             {"measurable", over, kCollapsed, kOn, {at(10, 4)}},
             {"DPI 0 while inside", over, SimFrame{ScreenRect{100, 100, 144, 108}, 0}, kOn, {"null"}},
             {"measurable again", over, kCollapsed, kOn, {at(10, 4)}},
             {"the rectangle fails while inside", over, std::nullopt, kOn, {"null"}}});
  run_steps("a handle of 0 is never measured", {{"over", over, kCollapsed, kOn, {}}}, 0);
  // The point is relative to the window, so it changes when the window does: with the new corner
  // at (22, 68) the pointer at (120, 105) becomes 98, 37 and is sent although it never moved.
  run_steps("a pill that grows under a still pointer",
            {{"collapsed", ScreenPoint{120, 105}, kCollapsed, kOn, {at(20, 5)}},
             {"grown upwards and wider", ScreenPoint{120, 105}, SimFrame{ScreenRect{22, 68, 222, 108}, 96}, kOn,
              {at(98, 37)}},
             {"still", ScreenPoint{120, 105}, SimFrame{ScreenRect{22, 68, 222, 108}, 96}, kOn, {}}});
  // 144 DPI is a scale of 1.5. The first point is 15 and 6 physical pixels inside, so 10 and 4
  // logical; x = 141 is 9 physical pixels to the left, so -6, just within the band. The first step
  // has already entered, so the band is of use only after the two misses.
  run_steps("logical pixels at 144 DPI",
            {{"over", ScreenPoint{165, 156}, SimFrame{ScreenRect{150, 150, 216, 162}, 144}, kOn, {at(10, 4)}},
             // 66 physical pixels are 44 logical ones: the collapsed pill's band, 6 logical wide.
             {"band", ScreenPoint{141, 156}, SimFrame{ScreenRect{150, 150, 216, 162}, 144}, {true, false, true}, {}},
             {"band", ScreenPoint{141, 156}, SimFrame{ScreenRect{150, 150, 216, 162}, 144}, kOn, {"null"}},
             {"band", ScreenPoint{141, 156}, SimFrame{ScreenRect{150, 150, 216, 162}, 144}, kOn, {at(-6, 4)}}});
}

// The first build starts the thread; it polls every 50 ms on the clock, reports at once
// without a pill_fresh, and stops when told.
TEST(PillPointer, TheThreadPollsOnTheClockAndStops) {
  PillShell s;
  s.host->set_monitors({monitor(0, 0, 1920, 1080, 1)}, 0);
  ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  const auto handle = s.window()->native_handle();
  ASSERT_TRUE(handle);
  s.desktop->set_frame(*handle, SimFrame{ScreenRect{938, 1058, 982, 1066}, 96});
  s.desktop->set_cursor(ScreenPoint{940, 1060});
  // The clock may be moved only once the thread is asleep on it; a sleep begun after the advance
  // would count its 50 ms from the later time.
  ASSERT_TRUE(s.clock.wait_for_sleepers(1));
  // The poll runs on its own thread after the clock moves, so the test looks again every real
  // millisecond, for about a minute at most.
  auto reported = [&] {
    for (int i = 0; i < 60000; ++i) {
      if (!s.to_pill().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  EXPECT_TRUE(s.to_pill().empty());
  s.clock.advance(std::chrono::milliseconds(49));
  EXPECT_TRUE(s.to_pill().empty());
  s.clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(reported());
  // The frame starts at (938, 1058) and the pointer is at (940, 1060), hence 2 and 2, written as
  // floating-point numbers.
  EXPECT_EQ(s.to_pill(), std::vector<std::string>{R"(vesk://pill-pointer {"x":2.0,"y":2.0})"});
  s.pill().stop_pointers();
  EXPECT_EQ(s.pill().pointer_threads(), 0u);
  // A stopped pill starts no new thread.
  ASSERT_TRUE(s.window()->destroy());
  EXPECT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  EXPECT_EQ(s.pill().pointer_threads(), 0u);
}

TEST(PillPointer, AWindowWithoutANativeHandleIsNeverMeasured) {
  PillShell s;
  s.host->no_native_handles(true);
  ASSERT_EQ(s.call("pill_shown", R"({"on":true})"), "ok true");
  // A frame under the pointer is given to handle 0 on purpose: if a missing handle were measured
  // as 0, the pointer would be found inside and reported.
  s.desktop->set_frame(0, SimFrame{ScreenRect{0, 0, 44, 8}, 96});
  s.desktop->set_cursor(ScreenPoint{1, 1});
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.clock.wait_for_sleepers(1));
    s.clock.advance(std::chrono::milliseconds(50));
  }
  // The thread is asleep again only when its third poll has ended, so the check below can't run
  // ahead of it.
  ASSERT_TRUE(s.clock.wait_for_sleepers(1));
  EXPECT_TRUE(s.to_pill().empty());
}

// pill_shown and pill_fresh, each on the blocking pool under the pill lock, the pointer thread
// on the clock, and a real main thread turning the host's queue: all of it ends.
TEST(PillConcurrency, ShownFreshAndThePointerThreadDoNotDeadlock) {
  PillShell s;
  s.host->set_monitors({monitor(0, 0, 1920, 1080, 1)}, 0);
  s.host->set_cursor(shell::Position{940, 1060});
  s.desktop->set_cursor(ScreenPoint{940, 1060});
  std::atomic<bool> done{false};
  // The calls here go straight to `invoke` and not through `PillShell::call`, so somebody has to
  // run the jobs handed to the main thread. This thread does, with a last pump for what was queued
  // after the previous one.
  std::thread main([&] {
    while (!done.load(std::memory_order_seq_cst)) {
      s.host->pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    s.host->pump();
  });
  std::atomic<bool> ticking{true};
  // Moves the clock by a full poll period every half millisecond or so, which makes the pointer
  // thread compete with the commands for the pill far more often than in real use.
  std::thread ticker([&] {
    while (ticking.load(std::memory_order_seq_cst)) {
      s.clock.advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  auto invoke = [&](const std::string& command, const std::string& args) {
    // A promise can't be copied, so it is shared; the callback then keeps it alive until the
    // answer comes, long after `invoke` has returned.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    s.app->invoke("pill", command, args, shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); }));
    return future;
  };
  std::vector<std::future<shell::Answer>> answers;
  for (int round = 0; round < 20; ++round) {
    // Every third round hides: of 20 rounds, 2, 5, 8, 11, 14 and 17 hide and the other 14 show.
    // None waits for the one before it, so up to 60 calls are under way together.
    answers.push_back(invoke("pill_shown", round % 3 == 2 ? R"({"on":false})" : R"({"on":true})"));
    answers.push_back(invoke("pill_fresh", "{}"));
    answers.push_back(invoke("pill_size", R"({"width":200,"height":40})"));
    // The pill may not be built yet at this point, as the calls are still running; then no frame
    // is set and the pointer thread just has nothing to measure.
    if (round == 1) {
      if (auto h = s.host->headless_window(kPillLabel)) {
        if (auto handle = h->native_handle()) s.desktop->set_frame(*handle, SimFrame{ScreenRect{840, 1026, 1040, 1066}, 96});
      }
    }
  }
  bool all = true;
  for (auto& a : answers)
    if (a.wait_for(std::chrono::minutes(1)) != std::future_status::ready) all = false;
  // The clock is stopped first, so `stop_pointers` must wake its threads itself and can't count on
  // another tick. The main thread goes on pumping until they have ended, so jobs handed to it in
  // the meantime still run.
  ticking.store(false, std::memory_order_seq_cst);
  ticker.join();
  s.pill().stop_pointers();
  done.store(true, std::memory_order_seq_cst);
  main.join();
  // Checked only after the threads are joined: a fatal assertion returns from the test, and
  // destroying a thread that is still joinable would end the whole program.
  ASSERT_TRUE(all) << "a call did not end";
  for (auto& a : answers) EXPECT_NE(a.get().kind, shell::Answer::Kind::Error);
  EXPECT_EQ(s.pill().pointer_threads(), 0u);
}

}  // namespace
}  // namespace vesk::windows
