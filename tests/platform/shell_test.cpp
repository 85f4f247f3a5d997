// The shell core over the headless host: events and their targets, permissions, commands,
// windows, tray and the main-thread queue.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/json.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/headless.h"
#include "platform/shell/plugins.h"
#include "platform/system/child_process.h"
#include "tests/file_modes.h"

namespace vesk::shell {
namespace {

// These tests drive the shell App through a headless host, so windows, events and the tray exist
// only as records the tests can read back. Fixture builds an app with the windows main, pill and
// card-1, a plugin named echo and an app command named whoami, then starts and pumps the host so
// that the windows exist before a test body runs. Tests act through `app` or through `call`, which
// sends a command as if from a page, and then inspect `host`. Grants come only from the permission
// sets a test passes in, so a plugin command needs one before it is answered.
struct Fixture {
  HeadlessBackend* host = nullptr;
  std::unique_ptr<App> app;

  explicit Fixture(std::function<void(Builder&)> more = {}, std::vector<PermissionSet> sets = {}) {
    auto backend = std::make_unique<HeadlessBackend>();
    // Taken before the move, because `backend` is empty afterwards; `host` does not own the
    // backend.
    host = backend.get();
    Builder b(std::move(backend));
    Plugin echo;
    echo.name = "echo";
    // `echo:default` therefore grants only `say`, while `shout` needs its own `echo:allow-shout`.
    echo.permissions.defaults = {"say"};
    echo.permissions.others = {"shout"};
    echo.commands = [](App&, const std::string& cmd, const std::string& args, const std::string&, Responder r) {
      // Returning false means the name is not handled here, so the responder must be left unused
      // on that path.
      if (cmd != "say" && cmd != "shout") return false;
      r(Answer::json(args));
      return true;
    };
    b.plugin(echo);
    b.on_command([](App&, const std::string& name, const std::string& args, const std::string& window, Responder r) {
      if (name != "whoami") return false;
      r(Answer::json(json(window).dump()));
      return true;
    });
    // Runs after the built-in registrations and before the build, the one point where a test can
    // add its own plugins and handlers.
    if (more) more(b);
    BuildContext ctx;
    for (auto label : {"main", "pill", "card-1"}) ctx.windows.push_back({.label = label, .url = "index.html"});
    ctx.permission_sets = sets;
    app = std::move(b.build(ctx).value());
    // The callback reads `app` through `this`, so `app` has to be assigned before the host starts.
    host->start([this] {
      for (auto& w : app->context().windows) (void)app->create_window(w);
    });
    host->pump();
  }
  std::optional<Answer> call(const std::string& window, const std::string& cmd, const std::string& args) {
    return shell::call(*app, *host, window, cmd, args);
  }
};

TEST(Shell, EventsReachListenersTheTargetAndTheirOwnFilterAdmit) {
  Fixture f({}, {{"everyone", {"*"}, {"core:event:default"}}});
  // Pages listen: main for any target, pill only for events aimed at "pill", card-1 for any.
  struct Listen {
    const char* window;
    const char* target;
  };
  for (auto [window, target] : {Listen{"main", nullptr}, Listen{"pill", "pill"}, Listen{"card-1", nullptr}}) {
    json args = {{"event", "tick"}, {"handler", 9}};
    // Leaving the `target` key out gives a listener without a filter; that is what main and card-1
    // do here.
    if (target) args["target"] = {{"kind", "AnyLabel"}, {"label", target}};
    ASSERT_EQ(f.call(window, "plugin:event|listen", args.dump())->kind, Answer::Kind::Json);
  }
  std::vector<std::string> back;
  f.app->listen("tick", [&](const std::string& p) { back.push_back(p); });

  struct Row {
    EventTarget target;
    std::vector<std::string> windows;
  };
  // Two filters must both let an emit through: its own target and the listener's. An emit labelled
  // `pill` skips main and card-1 although they listen without a filter, while `any()` still gets
  // past pill's filter and reaches all three.
  const Row rows[] = {
      {EventTarget::any(), {"main", "pill", "card-1"}},
      {EventTarget::labelled("pill"), {"pill"}},
      {EventTarget::window("card-1"), {"card-1"}},
      {EventTarget::labelled("nobody"), {}},
  };
  for (const auto& row : rows) {
    // The host's delivery list grows across the rows, so the count before an emit marks where this
    // row's deliveries begin.
    size_t before = f.host->deliveries().size();
    ASSERT_TRUE(f.app->emit("tick", "1", row.target));
    auto all = f.host->deliveries();
    std::vector<std::string> reached;
    for (size_t i = before; i < all.size(); ++i) reached.push_back(all[i].first);
    // Both sides are sorted because the order in which windows are reached is not part of the
    // check.
    std::sort(reached.begin(), reached.end());
    auto expected = row.windows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reached, expected) << row.target.label;
  }
  // Four rows give four calls, including the emit to `nobody`, which reached no window.
  EXPECT_EQ(back.size(), 4u);  // the back end hears every emit of the name
  // The first delivery comes from the `any()` row. Its callback is the handler number 9 given to
  // listen, and the emitted text "1" arrives as the JSON number 1, not as a string.
  auto message = json::parse(f.host->deliveries().front().second);
  EXPECT_EQ(message["callback"], 9);
  EXPECT_EQ(message["payload"]["event"], "tick");
  EXPECT_EQ(message["payload"]["payload"], 1);
}

TEST(Shell, ShellCommandsNeedAGrantAndAppCommandsDoNot) {
  // main may only `say`, through the default set. Windows matching `card-*` may only `shout`,
  // since a single allow does not bring the defaults with it.
  Fixture f({}, {{"main-only", {"main"}, {"echo:default"}}, {"cards", {"card-*"}, {"echo:allow-shout"}}});
  struct Row {
    const char* window;
    const char* command;
    Answer::Kind kind;
    const char* text;
  };
  // The rows also fix which answer wins. An unknown plugin is refused as not allowed rather than
  // reported as not found, so the permission refusal comes first. App commands skip that step:
  // pill has no grant and still gets `whoami`, but the name must match in case, so `WhoAmI` is not
  // found.
  const Row rows[] = {
      {"main", "plugin:echo|say", Answer::Kind::Json, "{}"},
      {"main", "plugin:echo|shout", Answer::Kind::Error, "echo.shout not allowed on window \"main\""},
      {"pill", "plugin:echo|say", Answer::Kind::Error, "echo.say not allowed on window \"pill\""},
      {"card-1", "plugin:echo|shout", Answer::Kind::Json, "{}"},
      {"card-1", "plugin:echo|say", Answer::Kind::Error, "echo.say not allowed on window \"card-1\""},
      {"pill", "whoami", Answer::Kind::Json, "\"pill\""},
      {"pill", "WhoAmI", Answer::Kind::Error, "command WhoAmI not found"},
      {"main", "plugin:nothing|x", Answer::Kind::Error, "nothing.x not allowed on window \"main\""},
  };
  for (const auto& r : rows) {
    auto a = f.call(r.window, r.command, "{}");
    // Stops here when no answer came, before the optional is read below.
    ASSERT_TRUE(a) << r.command;
    EXPECT_EQ(a->kind, r.kind) << r.window << " " << r.command;
    EXPECT_EQ(a->text, r.text) << r.window << " " << r.command;
  }
  // A set added at run time grants from then on.
  ASSERT_TRUE(f.app->add_permission_set({"late", {"pill"}, {"echo:default"}}));
  // The same call was refused in the table above, so the change comes from the added set alone and
  // needs no restart.
  EXPECT_EQ(f.call("pill", "plugin:echo|say", "{}")->kind, Answer::Kind::Json);
  // A second set under the name `late`, this one granting nothing, is turned down.
  EXPECT_FALSE(f.app->add_permission_set({"late", {"pill"}, {}}));
}

TEST(Shell, LabelGlobsMatchTheWholeLabel) {
  struct Row {
    const char *pattern, *label;
    bool match;
  };
  // A star also matches an empty run, so `card-*` takes `card-` and `*` takes an empty label. The
  // text around the star is anchored at both ends: `xcard-1` fails at the front, and `helper-a-y`
  // fails because the pattern ends in `-x`.
  const Row rows[] = {{"card-*", "card-1", true}, {"card-*", "card-", true},   {"card-*", "xcard-1", false},
                      {"main", "main", true},     {"main", "main2", false},    {"*", "", true},
                      {"helper-*-x", "helper-a-x", true}, {"helper-*-x", "helper-a-y", false}};
  for (const auto& r : rows) EXPECT_EQ(label_matches(r.pattern, r.label), r.match) << r.pattern << " " << r.label;
}

TEST(Shell, ACloseRequestThatIsPreventedKeepsTheWindow) {
  Fixture f([](Builder& b) {
    b.on_window_event([](WindowEventContext& e) {
      // Both conditions matter: other event kinds pass untouched, and pill, which is closed later
      // in this test, must not be held back.
      if (e.event().kind == WindowEventKind::CloseRequested && e.window().label() == "main") {
        e.prevent_close();
        (void)e.window().hide();
      }
    });
  });
  // Closing reports success even though the handler vetoes it; the outcome shows only in the
  // window's facts, which say hidden but not destroyed.
  ASSERT_TRUE(f.app->window("main")->close());
  auto main = f.host->headless_window("main");
  EXPECT_FALSE(main->facts().destroyed);
  EXPECT_FALSE(main->facts().visible);
  ASSERT_TRUE(f.app->window("pill")->close());
  // Without a veto the window leaves the app's records at once, so looking it up gives null.
  EXPECT_EQ(f.app->window("pill"), nullptr);
  // The hidden main still counts as a window, and the remaining labels keep the order they were
  // created in.
  EXPECT_EQ(f.app->window_labels(), (std::vector<std::string>{"main", "card-1"}));
}

TEST(Shell, AResponderAnswersOnce) {
  int answers = 0;
  Responder r([&](Answer) { ++answers; });
  r(Answer::json("1"));
  // The second answer is dropped without reaching the callback, so the count stays at 1 even
  // though this one is an error and the first was not.
  r(Answer::error("again"));
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(r.answered());
}

TEST(Shell, MainThreadJobsRunInOrderOnThePumpingThread) {
  Fixture f;
  std::vector<int> ran;
  std::thread other([&] {
    // `i` is captured by value because the jobs run after the loop and its thread have ended;
    // `ran` is captured by reference so the test can read it.
    for (int i = 0; i < 3; ++i) f.app->run_on_main([&, i] { ran.push_back(i); });
  });
  // Joining first guarantees that all three jobs are queued, and that the reads of `ran` below do
  // not race with the posting thread.
  other.join();
  // Posting from another thread only queues the jobs; they wait for the pump below.
  EXPECT_TRUE(ran.empty());
  f.host->pump();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST(Shell, TheTrayRelabelsOnlyOnceItIsUp) {
  Fixture f;
  // Relabelling before `build_tray` is an error with this exact text, not a change kept for later.
  EXPECT_EQ(f.app->set_menu_label("quit", "Quit").error(), "the tray is not up");
  ASSERT_TRUE(f.app->build_tray({.id = "vesk", .menu = {{"quit", "Quit Vesk"}}}));
  // The new label is not ASCII, so reading it back also shows that the text comes through
  // unchanged.
  ASSERT_TRUE(f.app->set_menu_label("quit", "Изход"));
  EXPECT_EQ(f.app->menu_label("quit"), "Изход");
  // An id that is not in the menu fails even when the tray is up.
  EXPECT_FALSE(f.app->set_menu_label("nope", "x"));
}

TEST(WindowState, SavesAdmittedWindowsOrReportsTheInjectedFailure) {
  // The process id in the name keeps test processes running at the same time from sharing one
  // file.
  auto file = std::filesystem::temp_directory_path() / ("vesk-ws-" + std::to_string(platform::this_process_id()) + ".json");
  // The predicate decides by label which windows are written; here it admits main alone, hence the
  // missing `pill` key below.
  Fixture f([&](Builder& b) { b.plugin(window_state_plugin(39, [](const std::string& l) { return l == "main"; }, file)); });
  auto* slot = f.app->extension<WindowStateSlot>();
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(slot->save(*f.app, 39));
  auto saved = json::parse(std::ifstream(file));
  EXPECT_TRUE(saved.contains("main"));
  EXPECT_FALSE(saved.contains("pill"));
  // From here on a save returns this text as its error.
  slot->set_failure("disk full");
  EXPECT_EQ(slot->save(*f.app, 39).error(), "disk full");
  // Only the save that worked is counted; the failed one leaves the count at 1.
  EXPECT_EQ(slot->saves(), 1u);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vesk::shell

namespace vesk::shell {
namespace {

TEST(Shell, ANewPageDropsTheOldPagesListeners) {
  Fixture f({}, {{"everyone", {"*"}, {"core:event:default"}}});
  json listen = {{"event", "tick"}, {"handler", 3}};
  ASSERT_EQ(f.call("main", "plugin:event|listen", listen.dump())->kind, Answer::Kind::Json);
  ASSERT_EQ(f.call("pill", "plugin:event|listen", listen.dump())->kind, Answer::Kind::Json);
  // Tells the app that main has a new page, which drops the listeners its old page registered.
  // Those of other windows must survive.
  f.app->page_loaded("main");
  ASSERT_TRUE(f.app->emit("tick", "1"));
  auto d = f.host->deliveries();
  // Both windows had subscribed, so a single delivery, to pill, shows that main's listener is gone
  // and nothing else is.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].first, "pill");
}

}  // namespace
}  // namespace vesk::shell

namespace vesk::shell {
namespace {

TEST(WindowState, PlacementComesBackAtTheNextStartAndMaximizedComesBackMaximized) {
  auto file = std::filesystem::temp_directory_path() / ("vesk-place-" + std::to_string(platform::this_process_id()) + ".json");
  // A file left by an earlier process with the same id would otherwise place the first fixture's
  // windows.
  std::filesystem::remove(file);
  auto keep_main = [](const std::string& l) { return l == "main"; };
  {
    // The first app lives only inside this block, so it is gone before the second one starts and
    // the file is all that connects them.
    Fixture first([&](Builder& b) { b.plugin(window_state_plugin(39, keep_main, file)); });
    auto main = first.app->window("main");
    ASSERT_TRUE(main->set_size({1024, 700}));
    ASSERT_TRUE(main->set_position({-40, 25}));
    // Maximizing comes after the size and position are set, so the save has to keep the
    // unmaximized placement next to the maximized flag.
    ASSERT_TRUE(main->maximize());
    // Moves a window that the predicate leaves out, so that the second start can show it was not
    // saved.
    ASSERT_TRUE(first.app->window("pill")->set_position({5, 5}));
    ASSERT_TRUE(first.app->extension<WindowStateSlot>()->save(*first.app, 39));
  }
  // File modes are compared only where the platform keeps them; there the saved file must be
  // readable and writable by its owner and by nobody else.
  if (vesk::testing::kModesKept) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  Fixture second([&](Builder& b) { b.plugin(window_state_plugin(39, keep_main, file)); });
  auto main = second.host->headless_window("main")->facts();
  // 1024 by 700 is the size set before maximizing, so a later unmaximize has a normal size to
  // return to.
  EXPECT_EQ(main.size, (Size{1024, 700}));
  EXPECT_EQ(main.position, (Position{-40, 25}));
  EXPECT_TRUE(main.maximized);
  EXPECT_FALSE(main.fullscreen);
  EXPECT_EQ(second.host->headless_window("pill")->facts().position, (Position{0, 0}));  // never kept
  std::filesystem::remove(file);
}

TEST(WindowState, ASavedFileThatIsNotOursChangesNothing) {
  auto file = std::filesystem::temp_directory_path() / ("vesk-place-bad-" + std::to_string(platform::this_process_id()) + ".json");
  // The texts go from outer to inner damage: no JSON, a list instead of an object, a window that
  // is no object, a width given as text, a negative width with an out-of-range x, and a width of
  // 2^64 - 1. Each must leave main at 800 by 600, at the origin and not maximized.
  for (const char* text : {"not json", "[1]", R"({"main":5})", R"({"main":{"width":"800","height":600}})",
                           R"({"main":{"width":-1,"height":600,"x":1e9,"y":0,"maximized":"yes"}})",
                           R"({"main":{"width":18446744073709551615,"height":600}})"}) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // fixture reads it. Opening also truncates, so nothing of the previous text remains.
    std::ofstream(file) << text;
    // Every label is admitted here, so only the file's content can be the reason that nothing is
    // restored.
    Fixture f([&](Builder& b) { b.plugin(window_state_plugin(39, [](const std::string&) { return true; }, file)); });
    auto main = f.host->headless_window("main")->facts();
    EXPECT_EQ(main.size, (Size{800, 600})) << text;
    EXPECT_EQ(main.position, (Position{0, 0})) << text;
    EXPECT_FALSE(main.maximized) << text;
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vesk::shell

namespace vesk::shell {
namespace {

// The window queries answer from the window's record and facts; the title bar's requests act
// on the calling window only, and the headless host records them.
TEST(CoreCommands, WindowQueriesAndRequestsOnTheHeadlessHost) {
  // Every window gets the defaults; dragging and asking for attention are added for main only. The
  // defaults do not include `start_dragging`, which is why pill is refused it below.
  Fixture f({}, {{"all", {"*"}, {"core:window:default", "core:app:default"}},
                 {"main-only", {"main"}, {"core:window:allow-start-dragging",
                                          "core:window:allow-request-user-attention"}}});
  struct Row {
    const char* window;
    const char* command;
    const char* args;
    const char* answer;  // "error …" for a refusal
  };
  // The rows share one app and run in order: pill's `is_maximized` is true only because the row
  // before it toggled. A call without a label means the calling window. Queries may name another
  // window, as pill does with main's size, but an attention request may not.
  const Row rows[] = {
      {"main", "plugin:window|inner_size", "{}", R"({"width":800,"height":600})"},
      {"pill", "plugin:window|outer_size", R"({"label":"main"})", R"({"width":800,"height":600})"},
      {"main", "plugin:window|scale_factor", "{}", "1.0"},
      {"main", "plugin:window|is_visible", "{}", "true"},
      {"main", "plugin:window|is_decorated", "{}", "true"},
      {"main", "plugin:window|title", "{}", R"("")"},
      {"main", "plugin:window|get_all_windows", "{}", R"(["main","pill","card-1"])"},
      {"main", "plugin:window|inner_size", R"({"label":"nobody"})",
       "error invalid args `label` for command `plugin:window|inner_size`: no window has this label"},
      {"main", "plugin:window|request_user_attention", R"({"label":"main","value":1})", "null"},
      {"main", "plugin:window|request_user_attention", R"({"label":"main","value":3})",
       "error invalid args `value` for command `plugin:window|request_user_attention`: 1 (critical), 2 "
       "(informational) or null is required"},
      {"main", "plugin:window|request_user_attention", R"({"label":"pill","value":1})",
       "error invalid args `label` for command `plugin:window|request_user_attention`: a window may ask this only "
       "for itself"},
      {"pill", "plugin:window|start_dragging", "{}", "error window.start_dragging not allowed on window \"pill\""},
      {"main", "plugin:window|start_dragging", "{}", "null"},
      {"pill", "plugin:window|internal_toggle_maximize", "{}", "null"},
      {"pill", "plugin:window|is_maximized", "{}", "true"},
      {"main", "plugin:window|theme", "{}", "error not available in this shell: plugin:window|theme"},
      {"main", "plugin:app|bundle_type", "{}", "null"},
  };
  for (const auto& r : rows) {
    auto a = f.call(r.window, r.command, r.args);
    ASSERT_TRUE(a) << r.command;
    // The prefix lets one text column cover both kinds of answer, so an error cannot pass for a
    // result with the same text.
    const std::string got = a->kind == Answer::Kind::Error ? "error " + a->text : a->text;
    EXPECT_EQ(got, r.answer) << r.window << " " << r.command << " " << r.args;
  }
  // Only accepted requests reach the host. The two bad attention calls leave nothing here, nor
  // does pill's refused drag in its own list, and the queries are not recorded at all.
  EXPECT_EQ(f.host->headless_window("main")->calls(),
            (std::vector<std::string>{"request_user_attention 1", "start_dragging"}));
  EXPECT_EQ(f.host->headless_window("pill")->calls(), std::vector<std::string>{"toggle_maximize"});
}

// Every page gets the drag region's script with the shell's own scripts, and it names the
// attribute the main page's title-bar strip carries.
TEST(CoreCommands, TheDragRegionScriptComesWithEveryPage) {
  Fixture f;
  const auto scripts = f.app->page_scripts();
  // Compares whole entries, so the script has to be present as one complete item in the list.
  ASSERT_NE(std::find(scripts.begin(), scripts.end(), std::string(kDragRegionScript)), scripts.end());
  const std::string script = kDragRegionScript;
  // The brackets make it a CSS attribute selector; finding the bare attribute name would not show
  // that the script selects by it.
  EXPECT_NE(script.find(std::string("[") + kDragRegionAttribute + "]"), std::string::npos);
  EXPECT_NE(script.find("plugin:window|start_dragging"), std::string::npos);
  EXPECT_NE(script.find("plugin:window|internal_toggle_maximize"), std::string::npos);
  std::ifstream page(VESK_MAIN_PAGE);
  // The extra parentheses keep this from being parsed as a function declaration. A page that
  // cannot be opened gives an empty string, and the check below then fails.
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  // The match is literal: the strip must have exactly this class, then one space, then the
  // attribute. Reordering the attributes in the page breaks this test even if dragging still
  // works.
  EXPECT_NE(html.find(std::string("class=\"titlebar\" ") + kDragRegionAttribute), std::string::npos);
}

}  // namespace
}  // namespace vesk::shell
