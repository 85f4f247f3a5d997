// Call cards and the permission helper's commands on the headless shell, as the pages call
// them: where a card goes, which card is current, what reaches the main window, how the
// calling window is sized, closed and left alone.
#include "src/windows/call_card.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "src/windows/permission_helper.h"
#include "tests/src/command_shell.h"

namespace vesk::windows {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using shell::Monitor;

// The work area gets the same origin and size as the whole monitor. A case where the two differ
// changes the work fields afterwards.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale, std::string name = "m") {
  return {std::move(name), {x, y}, {w, h}, {x, y}, {w, h}, scale};
}

// A headless shell with the main window already open and the pointer on its one monitor. The main
// window has to exist first, because commands are sent from it by default and main_calls() reads
// its record.
struct CardShell {
  CommandShell shell;
  CardShell() {
    shell.host->set_monitors({monitor(0, 0, 1920, 1040, 1.5)});
    shell.host->set_cursor(shell::Position{10, 10});
    EXPECT_TRUE(shell.app->create_window({.label = "main", .url = "index.html"}));
  }
  // Runs one command as if `window` had called it, then pumps the host so that work queued for the
  // main thread is done before a test looks at windows or events. The answer comes back as text,
  // such as "value true".
  std::string call(const std::string& command, const std::string& args = "{}", const std::string& window = "main") {
    auto a = shell::call(*shell.app, *shell.host, window, command, args);
    shell.host->pump();
    return said(a);
  }
  std::string show(const std::string& id, const std::string& title = "Call", const std::string& app = "Meet") {
    return call("show_call_card", ordered_json{{"id", id}, {"title", title}, {"appName", app}}.dump());
  }
  // The open windows whose label starts with "card-", whoever created them. This is what is on
  // screen; current() is what the slot remembers, and the two can differ.
  std::vector<std::string> cards() const {
    std::vector<std::string> out;
    for (const std::string& label : shell.app->window_labels())
      if (label.rfind("card-", 0) == 0) out.push_back(label);
    return out;
  }
  // The label in the shared slot, or nothing when the slot is empty. It is copied out while the
  // lock is held, so the result stays valid after a later command changes the slot.
  std::optional<std::string> current() {
    auto slot = shell.app->state<CallCards>().lock();
    if (!*slot) return std::nullopt;
    return (*slot)->label;
  }
  // The `vesk://card` events: "target payload".
  std::vector<std::string> card_events() const {
    std::vector<std::string> out;
    for (const auto& e : shell.app->emitted())
      if (e.event == kCardEvent) out.push_back(e.target.label + " " + e.payload);
    return out;
  }
  // What was asked of the main window since it was created, in order. An empty list proves that a
  // command left it alone.
  std::vector<std::string> main_calls() { return shell.host->headless_window("main")->calls(); }
};

// ---- where a card goes ----

TEST(CallCardPosition, TheRightEdgeOfTheWorkAreaUnderThePointer) {
  // `primary` is an index into `monitors`; an empty `expected` means that no position can be
  // worked out.
  struct Row {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<size_t> primary;
    std::optional<shell::Position> cursor;
    std::optional<CardPoint> expected;
  };
  // Positions are in logical units: the right edge of the work area divided by the monitor's
  // scale, less the card's width of 404. For A that is 1920 / 1.5 = 1280, and 1280 - 404 = 876.
  const Monitor a = monitor(0, 0, 1920, 1040, 1.5, "A");
  Monitor b = monitor(1920, 0, 2560, 1440, 1.25, "B");
  // Only the top of the work area moves, so y becomes 40 / 1.25 = 32. For x, B's right edge is
  // 1920 + 2560 = 4480, then 4480 / 1.25 = 3584, and 3584 - 404 = 3180.
  b.work_position = {1920, 40};
  const Row rows[] = {
      {"1920 wide at scale 1.5", {a}, 0, shell::Position{10, 10}, CardPoint{876, 0}},
      {"the pointer on B, whose work area starts lower", {a, b}, 0, shell::Position{2000, 500}, CardPoint{3180, 32}},
      {"no pointer: the primary", {a, b}, 1, std::nullopt, CardPoint{3180, 32}},
      {"the pointer off every monitor: the primary", {a, b}, 0, shell::Position{-5, -5}, CardPoint{876, 0}},
      {"no monitor at all", {}, std::nullopt, shell::Position{10, 10}, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CommandShell s;
    s.host->set_monitors(r.monitors, r.primary);
    s.host->set_cursor(r.cursor);
    EXPECT_EQ(call_card_position(*s.app), r.expected);
  }
}

// ---- the card's lifecycle ----

TEST(CallCards, EveryShowUsesANumberAndAFailedBuildKeepsTheCurrentCard) {
  CardShell s;
  EXPECT_EQ(s.show("a"), "value true");
  EXPECT_EQ(s.cards(), std::vector<std::string>{"card-0"});
  const auto& config = s.shell.host->headless_window("card-0")->config();
  EXPECT_EQ(config.url, "card.html");
  EXPECT_EQ(config.title, "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA");
  // The width here is the same 404 that the position calculation subtracts. If one changed without
  // the other, the card would no longer end at the right edge.
  EXPECT_EQ(std::pair(config.width, config.height), std::pair(404.0, 160.0));
  EXPECT_EQ(std::pair(*config.x, *config.y), std::pair(876.0, 0.0));
  EXPECT_FALSE(config.resizable);
  EXPECT_FALSE(config.decorations);
  EXPECT_FALSE(config.shadow);
  EXPECT_TRUE(config.transparent && config.transparent_view && config.always_on_top && config.visible);
  EXPECT_FALSE(config.focus);  // showing it leaves the focus where it is …
  EXPECT_TRUE(config.focusable);  // … but a click may take it
  EXPECT_TRUE(config.skip_taskbar && config.all_workspaces && config.first_click_acts);

  // From here on creating a window fails, until the host is told otherwise below.
  s.shell.host->fail_windows("no more windows");
  EXPECT_EQ(s.show("b"), "value false");
  EXPECT_EQ(s.current(), "card-0");
  EXPECT_EQ(s.cards(), std::vector<std::string>{"card-0"});
  // The old card was not even asked to close. The replacement has to be built before the old
  // window is given up, or a failed build would leave no card at all.
  EXPECT_EQ(s.shell.host->headless_window("card-0")->calls(), std::vector<std::string>{});

  s.shell.host->fail_windows("");
  EXPECT_EQ(s.show("c"), "value true");
  // The failed show for "b" used up number 1, so this card is card-2. Its success also closed
  // card-0.
  EXPECT_EQ(s.cards(), std::vector<std::string>{"card-2"});
  EXPECT_EQ(s.current(), "card-2");
  // Replacing a card is silent: the main window gets no event for the one that went away.
  EXPECT_EQ(s.card_events(), std::vector<std::string>{});
}

// With no monitor there is no position to compute, but the show still succeeds and falls back to
// 0,0.
TEST(CallCards, WithoutAMonitorTheCardGoesToTheOrigin) {
  CardShell s;
  s.shell.host->set_monitors({}, std::nullopt);
  EXPECT_EQ(s.show("a"), "value true");
  const auto& config = s.shell.host->headless_window("card-0")->config();
  EXPECT_EQ(std::pair(*config.x, *config.y), std::pair(0.0, 0.0));
}

// A repeated id does not update the open card; it goes through the same replacement as a new id.
// The subject is answered by the calling window's label, so the replaced card-0 gets null although
// its id equals the current one.
TEST(CallCards, TheSameIdTwiceLeavesTheSecondWindow) {
  CardShell s;
  EXPECT_EQ(s.show("a", "first"), "value true");
  EXPECT_EQ(s.show("a", "second"), "value true");
  EXPECT_EQ(s.cards(), std::vector<std::string>{"card-1"});
  EXPECT_EQ(s.call("card_subject", "{}", "card-1"), R"(value {"id":"a","title":"second","app":"Meet"})");
  EXPECT_EQ(s.call("card_subject", "{}", "card-0"), "value null");
  EXPECT_EQ(s.call("card_subject"), "value null");  // the main window, while a card is open
}

TEST(CallCards, AnAnswerClosesTheCardAndReachesTheMainWindow) {
  struct Row {
    const char* action;
    bool shows_main;
  };
  // Any action text closes the card and is passed on unchanged, but just the exact words "open"
  // and "record" bring up the main window. Case and a trailing space count, as "Open" and "open "
  // show.
  const Row rows[] = {{"open", true}, {"record", true}, {"dismiss", false}, {"Open", false}, {"open ", false}, {"", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    CardShell s;
    ASSERT_EQ(s.show("call-7", "Standup", "Zoom"), "value true");
    EXPECT_EQ(s.call("card_answer", ordered_json{{"action", r.action}, {"id", "call-7"}}.dump(), "card-0"), "value null");
    EXPECT_EQ(s.cards(), std::vector<std::string>{});
    EXPECT_EQ(s.current(), std::nullopt);
    // The app name comes from what the card was shown with, since the answer carries just an
    // action and an id. The comparison is on text, so the order of the keys matters too.
    const ordered_json sent{{"id", "call-7"}, {"action", r.action}, {"app", "Zoom"}};
    EXPECT_EQ(s.card_events(), std::vector<std::string>{"main " + sent.dump()});
    const std::vector<std::string> shown{"show", "unminimize", "set_focus"};
    EXPECT_EQ(s.main_calls(), r.shows_main ? shown : std::vector<std::string>{});
  }
}

TEST(CallCards, AnAnswerOrHideForAnotherIdChangesNothing) {
  CardShell s;
  // An empty slot.
  EXPECT_EQ(s.call("card_answer", R"({"action":"open","id":"a"})"), "value null");
  EXPECT_EQ(s.call("hide_call_card", R"({"id":"a"})"), "value null");
  ASSERT_EQ(s.show("a"), "value true");
  // Replaces card-0 with card-1, so the slot now holds id "b".
  ASSERT_EQ(s.show("b"), "value true");
  // "a" was replaced; ids compare exactly.
  for (const char* id : {"a", "B", "b ", ""}) {
    EXPECT_EQ(s.call("card_answer", ordered_json{{"action", "open"}, {"id", id}}.dump()), "value null");
    EXPECT_EQ(s.call("hide_call_card", ordered_json{{"id", id}}.dump()), "value null");
  }
  EXPECT_EQ(s.cards(), std::vector<std::string>{"card-1"});
  EXPECT_EQ(s.current(), "card-1");
  EXPECT_EQ(s.card_events(), std::vector<std::string>{});
  EXPECT_EQ(s.main_calls(), std::vector<std::string>{});

  // Hiding by the matching id works from the main window as well. Unlike an answer it sends no
  // event and does not raise the main window.
  EXPECT_EQ(s.call("hide_call_card", R"({"id":"b"})"), "value null");
  EXPECT_EQ(s.cards(), std::vector<std::string>{});
  EXPECT_EQ(s.current(), std::nullopt);
  EXPECT_EQ(s.card_events(), std::vector<std::string>{});
  EXPECT_EQ(s.main_calls(), std::vector<std::string>{});
}

TEST(CallCards, ACardClosedByOtherMeansStaysCurrentUntilReplaced) {
  CardShell s;
  ASSERT_EQ(s.show("a"), "value true");
  // The window goes away without passing through the card commands, so nothing empties the slot.
  ASSERT_TRUE(s.shell.host->headless_window("card-0")->destroy());
  EXPECT_EQ(s.current(), "card-0");
  // The id still matches the slot, so the answer is accepted although the window is gone: it
  // empties the slot and its event still goes out.
  EXPECT_EQ(s.call("card_answer", R"({"action":"dismiss","id":"a"})"), "value null");
  EXPECT_EQ(s.current(), std::nullopt);
  EXPECT_EQ(s.card_events().size(), 1u);
}

// Heights are limited and the width is fixed, whatever window asks; the slot is not looked at.
TEST(CompanionHeights, TheCallingWindowIsSized) {
  struct Row {
    const char* command;
    double height;
    const char* expected;
  };
  // Card heights are held between 48 and 640, helper heights between 60 and 320. So 10 becomes 48
  // for a card and 60 for a helper, -3 also becomes 60, and 48.5 passes with its fraction kept.
  const Row rows[] = {
      {"card_height", 10, "set_inner_size logical 404x48"},    {"card_height", 1000, "set_inner_size logical 404x640"},
      {"card_height", 200, "set_inner_size logical 404x200"},  {"card_height", 48.5, "set_inner_size logical 404x48.5"},
      {"helper_height", 10, "set_inner_size logical 440x60"},  {"helper_height", 1000, "set_inner_size logical 440x320"},
      {"helper_height", 200, "set_inner_size logical 440x200"}, {"helper_height", -3, "set_inner_size logical 440x60"},
  };
  for (const Row& r : rows) {
    for (const char* window : {"main", "card-9"}) {
      SCOPED_TRACE(std::string(r.command) + " " + std::to_string(r.height) + " from " + window);
      CardShell s;
      if (std::string(window) != "main") {
        // Created directly rather than by a show, so the slot stays empty and card-9 is not the
        // current card. It is resized all the same.
        ASSERT_TRUE(s.shell.app->create_window({.label = window, .url = "card.html"}));
      }
      EXPECT_EQ(s.call(r.command, ordered_json{{"height", r.height}}.dump(), window), "value null");
      EXPECT_EQ(s.shell.host->headless_window(window)->calls(), std::vector<std::string>{r.expected});
      EXPECT_EQ(s.current(), std::nullopt);
    }
  }
}

TEST(CompanionHeights, ARefusedResizeStillAnswersNull) {
  CardShell s;
  // The host now turns down the resize. The commands drop that failure, so the page cannot tell it
  // from success.
  s.shell.host->headless_window("main")->refuse("set_inner_size", "no");
  EXPECT_EQ(s.call("card_height", R"({"height":100})"), "value null");
  EXPECT_EQ(s.call("helper_height", R"({"height":100})"), "value null");
  // A window that is gone is resized by nobody.
  EXPECT_EQ(s.call("card_height", R"({"height":100})", "card-3"), "value null");
}

// ---- racing cards ----

TEST(CallCards, RacingShowsLeaveOneCardCurrentAndTheOtherClosed) {
  // Which show wins depends on thread timing, so the race is repeated, each time on a fresh shell.
  for (int round = 0; round < 20; ++round) {
    CardShell s;
    std::vector<std::thread> pages;
    std::atomic<int> answered{0};
    // Each thread takes its own copy of `i`, since the loop moves on while the threads run.
    for (int i = 0; i < 2; ++i)
      pages.emplace_back([&, i] {
        // The answer may arrive later through the responder. Waiting on the future keeps `done`
        // alive until it has been set, as the responder refers to it.
        std::promise<shell::Answer> done;
        auto future = done.get_future();
        s.shell.app->invoke("main", "show_call_card",
                            ordered_json{{"id", "c" + std::to_string(i)}, {"title", "t"}, {"appName", "a"}}.dump(),
                            shell::Responder([&done](shell::Answer a) { done.set_value(std::move(a)); }));
        if (future.get().text == "true") answered.fetch_add(1, std::memory_order_seq_cst);
      });
    for (auto& t : pages) t.join();
    // Both shows answer true, including the one whose card is then closed by the other.
    EXPECT_EQ(answered.load(std::memory_order_seq_cst), 2);
    const auto open = s.cards();
    ASSERT_EQ(open.size(), 1u) << round;
    // Either card may survive. What must hold is that the slot names the window still open, or
    // answers would go to a card nobody sees.
    EXPECT_EQ(s.current(), open[0]);
  }
}

// ---- the permission helper ----

TEST(PermissionHelper, CloseClosesWhicheverWindowCalls) {
  for (const char* window : {"helper-mic", "main", "card-4"}) {
    SCOPED_TRACE(window);
    CardShell s;
    if (std::string(window) != "main") {
        ASSERT_TRUE(s.shell.app->create_window({.label = window, .url = "helper.html"}));
      }
    // Held from before the call, so the window's record can still be read once it has been
    // destroyed.
    auto w = s.shell.host->headless_window(window);
    EXPECT_EQ(s.call("helper_close", "{}", window), "value null");
    EXPECT_EQ(w->calls(), (std::vector<std::string>{"close", "destroy"}));
    EXPECT_TRUE(w->facts().destroyed);
    EXPECT_TRUE(s.shell.app->emitted().empty());
  }
}

TEST(PermissionHelper, TileTouchesNothingAndSubjectIsNull) {
  CardShell s;
  ASSERT_TRUE(s.shell.app->create_window({.label = "helper-mic", .url = "helper.html", .width = 440, .height = 200}));
  auto helper = s.shell.host->headless_window("helper-mic");
  // A copy of the position and size, to compare with after the tile calls.
  const auto before = helper->facts();
  // The body hands the main thread one job that holds the window and does nothing with it.
  helper_tile(*s.shell.app, "helper-mic");
  // The function was called directly, without the pump that call() does, so its one queued job is
  // still waiting and can be counted here.
  EXPECT_EQ(s.shell.host->pump(), 1u);
  for (const char* window : {"helper-mic", "main"})
    EXPECT_EQ(s.call("helper_tile", R"({"x":1,"y":2.5,"w":300,"h":-4})", window), "value null");
  EXPECT_EQ(helper->calls(), std::vector<std::string>{});
  EXPECT_EQ(s.main_calls(), std::vector<std::string>{});
  EXPECT_EQ(helper->facts().position, before.position);
  EXPECT_EQ(helper->facts().size, before.size);
  // "card-0" and "nobody" are not open windows; the answer is null for them too.
  for (const char* window : {"helper-mic", "main", "card-0", "nobody"})
    EXPECT_EQ(s.call("helper_subject", "{}", window), "value null");
  EXPECT_TRUE(s.shell.app->emitted().empty());
  // No helper window is ever built.
  EXPECT_EQ(s.shell.app->window_labels(), (std::vector<std::string>{"main", "helper-mic"}));
}

}  // namespace
}  // namespace vesk::windows
