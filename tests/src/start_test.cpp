// The program's start: the scan hook, the single-copy wait, what is registered and in which
// order, the context thread, and the fatal exits.
#include "src/app/start.h"

#include <gtest/gtest.h>

#include "common/diag.h"
#include "common/threads.h"
#include "platform/shell/headless.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/plugins.h"
#include "src/app/page_plugins.h"
#include "src/dictation/focus.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;

// A start whose every outside reach is recorded.
struct Harness {
  // With auto-advance on, a sleep moves this clock instead of stopping the test, so a ten-second
  // wait costs no real time.
  FakeClock clock;
  platform::FakeNamedObjects* objects = nullptr;  // owned by the start once made
  std::vector<std::string> reached;               // "context", "objects", "backend"
  std::function<void(platform::FakeNamedObjects&)> script = [](platform::FakeNamedObjects&) {};
  std::vector<std::string> registrations;
  std::vector<std::string> page_scripts;
  std::vector<std::string> object_calls;
  std::vector<platform::SecondCopyStart> handed_over;
  size_t context_stack = 0;
  std::string context_thread;
  bool fail_context = false;

  // The callbacks write into this harness through `this`, so the harness must stay where it is and
  // outlive the run that uses the result.
  StartDeps deps(std::vector<std::string> args) {
    clock.set_auto_advance(true);
    StartDeps d;
    d.args = std::move(args);
    d.cwd = "/somewhere";
    d.clock = &clock;
    d.build_context = [this]() -> Result<AppContext> {
      reached.push_back("context");
      // Both are read inside the callback because it runs on the thread that the start makes for
      // the context; read after the run, they would describe the test's own thread.
      context_stack = current_thread_stack_bytes();
      context_thread = current_thread_name();
      if (fail_context) return fail("the configuration is unreadable");
      return app_context();
    };
    d.named_objects = [this](const AppContext&) {
      reached.push_back("objects");
      auto o = std::make_unique<platform::FakeNamedObjects>(clock);
      // The raw pointer is kept before ownership goes to the start, and the script sets up the
      // fake before the start can make its first call on it.
      objects = o.get();
      script(*o);
      return o;
    };
    d.backend = [this] {
      reached.push_back("backend");
      return std::make_unique<shell::HeadlessBackend>();
    };
    d.opener = std::make_shared<platform::SimOpener>();
    d.before_loop = [this](shell::App& app) {
      registrations = app.registrations();
      page_scripts = app.page_scripts();
      // A copy that has handed over already carries an exit request with 0. The guard keeps that
      // code, so a 7 means that the program reached its loop as a copy that stays.
      if (!app.exit_requested()) app.request_exit(7);  // stand in for the user quitting
    };
    d.after_loop = [this](shell::App&) {
      // Copied here because the start still owns the fake; after the run `objects` must not be
      // followed.
      object_calls = objects->calls;
      handed_over = objects->sent;
    };
    return d;
  }
};

TEST(ScanHook, TakesTheRunOnlyForItsOwnFirstArgument) {
  struct Row {
    std::vector<std::string> args;
    bool handled;
    std::string printed;
  };
  // No p.ogg exists where the tests run: the scan answers the system's text for it.
  const std::string line = R"({"durationSec":null,"left":null,"right":null,"why":"No such file or directory"})"
                           "\n";
  // The hook wants the exact, case-sensitive word right after the program's name. With it there
  // the run is taken even without a file, which prints nothing, and an argument after the file
  // changes nothing. Elsewhere or in capitals the word is an ordinary argument and the full start
  // runs.
  const Row rows[] = {
      {{"vesk"}, false, ""},
      {{"vesk", "--vesk-scan"}, true, ""},
      {{"vesk", "--vesk-scan", "p.ogg"}, true, line},
      {{"vesk", "--vesk-scan", "p.ogg", "extra"}, true, line},
      {{"vesk", "--VESK-SCAN", "p.ogg"}, false, ""},
      {{"vesk", "p.ogg", "--vesk-scan"}, false, ""},
  };
  for (const auto& row : rows) {
    Harness h;
    testing::internal::CaptureStdout();
    int code = start_program(h.deps(row.args));
    std::string out = testing::internal::GetCapturedStdout();
    if (row.handled) {
      EXPECT_EQ(code, 0);
      // The streamed text is evaluated only when the check fails, so `front()` is not called on an
      // empty vector.
      EXPECT_TRUE(h.reached.empty()) << "the scan worker ran after " << h.reached.front();
      EXPECT_EQ(out, row.printed);
    } else {
      // The order is part of the check: the named objects are made from the finished context, and
      // the backend comes last.
      EXPECT_EQ(h.reached, (std::vector<std::string>{"context", "objects", "backend"})) << row.args.back();
    }
  }
}

TEST(SingleCopy, WaitsForTheFirstCopysWindowByItsRules) {
  enum Mutex { kNew, kExists, kFails };
  struct Row {
    const char* name;
    Mutex mutex;
    std::optional<std::chrono::milliseconds> window_at;  // after the start; empty: never
    size_t sleeps;
    int exit_code;
    bool built;
    bool handed_over;
  };
  // The window is looked for at once and then after each 50 ms sleep. One that appears at 120 ms
  // is missed at 0, 50 and 100 and found at 150, hence 3 sleeps; one that never appears costs 10 s
  // / 50 ms = 200 sleeps, and the copy ends with 0 without building a backend. A copy that does
  // hand over builds its backend first.
  const Row rows[] = {
      {"first copy", kNew, std::nullopt, 0, 7, true, false},
      {"mutex fails: no wait", kFails, std::nullopt, 0, 7, true, false},
      {"window there at once", kExists, 0ms, 0, 0, true, true},
      {"window after 120 ms", kExists, 120ms, 3, 0, true, true},
      {"window never", kExists, std::nullopt, 200, 0, false, false},
  };
  for (const auto& row : rows) {
    Harness h;
    // Taken before the run, because the fake wants an absolute instant for its window and the row
    // gives only a distance from the start.
    Nanos start = h.clock.instant();
    h.script = [&](platform::FakeNamedObjects& o) {
      o.mutex_exists = row.mutex == kExists;
      o.mutex_fails = row.mutex == kFails;
      if (row.window_at) o.window_appears_at = start + *row.window_at;
    };
    // Dereferencing gives `run` an lvalue, and the temporary owner lives until the full expression
    // ends, so the deps last for the whole run.
    int code = run(*std::make_unique<StartDeps>(h.deps({"vesk", "--flag"})));
    SCOPED_TRACE(row.name);
    EXPECT_EQ(code, row.exit_code);
    auto sleeps = h.clock.sleeps();
    EXPECT_EQ(sleeps.size(), row.sleeps);
    for (auto s : sleeps) EXPECT_EQ(s, 50ms);
    bool built = std::find(h.reached.begin(), h.reached.end(), "backend") != h.reached.end();
    EXPECT_EQ(built, row.built);
    // Only the copy that gives up has no backend; it must have waited the full bound, neither less
    // nor one sleep more.
    if (!row.built) {
      EXPECT_EQ(h.clock.instant() - start, 10s);
    }
    EXPECT_EQ(h.handed_over.size(), row.handed_over ? 1u : 0u);
    if (row.handed_over) {
      EXPECT_EQ(h.handed_over[0].args, (std::vector<std::string>{"vesk", "--flag"}));
      EXPECT_EQ(h.handed_over[0].cwd, "/somewhere");
    }
  }
}

TEST(SingleCopy, NamesComeFromTheIdentifier) {
  Harness h;
  run(*std::make_unique<StartDeps>(h.deps({"vesk"})));
  // The mutex comes first. Even the copy that finds it new looks for a window, and makes its own
  // only after finding none.
  EXPECT_EQ(h.object_calls,
            (std::vector<std::string>{"create_mutex Local\\io.vesk.app.desktop-one-copy",
                                      "find_window io.vesk.app.desktop-sic io.vesk.app.desktop-siw",
                                      "create_window io.vesk.app.desktop-sic io.vesk.app.desktop-siw"}));
}

TEST(Start, RegistersPluginsThenStateInItsOrder) {
  Harness h;
  EXPECT_EQ(run(*std::make_unique<StartDeps>(h.deps({"vesk"}))), 7);
  // The whole list is compared, so a registration that is added, dropped or moved fails here. The
  // plugins are registered first, then five states, and the setups follow in plugin order.
  // CaptureState, Days and Meters stand between the flavour and capture setups; the remaining
  // states come after the last setup.
  const std::vector<std::string> expected = {
      "plugin single-instance", "plugin opener",      "plugin veskdevice", "plugin updater",
      "plugin flavour",         "plugin capture",     "plugin dialog",     "plugin window-state",
      "state Early",            "state Dictate",      "state Runtime",     "state CapturePorts",
      "state SystemRegistry",   "setup single-instance",
      "setup opener",           "setup veskdevice",   "setup updater",     "setup flavour",
      "state CaptureState",     "state Days",         "state Meters",      "setup capture",      "setup dialog",      "setup window-state",
      "state AppContext",       "state AppServices",  "state QuitPolicy",  "state InstallHandshake",
      "state PillListeners",    "state DictationDevices", "state KeyInput",
      "state PasteDevices",     "state DeliveryJobs",
      "state History",
      "state Desktop",
      "state Transfers",
      "state Pill",
      "state CallCards",
  };
  EXPECT_EQ(h.registrations, expected);
}

TEST(Start, HandsTheDesktopOverAndElseRunsOnAnEmptyOne) {
  Harness h;
  std::string probed;
  auto with_empty = h.deps({"vesk"});
  // The harness's own callback is copied out before it is replaced and called at the end of the
  // new one, because it makes the exit request that ends the run. Called through the deps instead,
  // the new callback would call itself.
  auto inspect = with_empty.before_loop;
  with_empty.before_loop = [&](shell::App& app) {
    auto found = dictation::probe_focus(app.state<platform::DesktopPorts>(), h.clock, std::nullopt);
    probed = found ? "a target" : found.error();
    inspect(app);
  };
  run(with_empty);
  EXPECT_EQ(probed, "nothing has the focus");

  // The second half compares addresses: the ports that the program manages must be the very object
  // given, not a copy. `given` keeps it alive past the run.
  Harness g;
  auto given = std::make_shared<platform::DesktopPorts>();
  auto with_given = g.deps({"vesk"});
  with_given.desktop = given;
  const platform::DesktopPorts* managed = nullptr;
  auto inspect_given = with_given.before_loop;
  with_given.before_loop = [&](shell::App& app) {
    managed = &app.state<platform::DesktopPorts>();
    inspect_given(app);
  };
  run(with_given);
  EXPECT_EQ(managed, given.get());
}

TEST(Start, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  Harness h;
  run(*std::make_unique<StartDeps>(h.deps({"vesk"})));
  // 8 × 1,048,576 bytes = 8,388,608. The context callback takes the measurement on its own thread.
  EXPECT_EQ(h.context_stack, 8'388'608u);
  EXPECT_EQ(h.context_thread, "vesk-context");
}

TEST(Start, AFatalContextErrorEndsWith101BeforeAnyMutex) {
  Harness h;
  h.fail_context = true;
  // The capture must exist before the run to receive the message. One line is expected, the
  // start's prefix followed by the context's own error text, and neither the named objects nor the
  // backend may be reached.
  DiagCapture said;
  EXPECT_EQ(run(*std::make_unique<StartDeps>(h.deps({"vesk"}))), kFatalExit);
  EXPECT_EQ(h.reached, (std::vector<std::string>{"context"}));
  EXPECT_EQ(said.lines(), (std::vector<std::string>{"vesk: the application could not start: the configuration is unreadable"}));
}

TEST(PagePlugins, ScriptsAreExactAndInPluginOrder) {
  Harness h;
  run(*std::make_unique<StartDeps>(h.deps({"vesk"})));
  // The shell's own (the title bar's drag region) come before every plugin's.
  EXPECT_EQ(h.page_scripts,
            (std::vector<std::string>{shell::kDragRegionScript, shell::kOpenerPageScript, "window.__VESK_DEVICE__ = {};",
                                      "Object.defineProperty(window, '__VESK_DISTRIBUTION__', { value: 'direct' });"}));
}

TEST(PagePlugins, DeviceFactsAreSortedCompactAndSkipEmptyOnes) {
  struct Row {
    DeviceFacts facts;
    const char* script;
  };
  // The fields are given as os, os_version, model, but the script orders them by key, so the model
  // comes first. An empty text is left out just like an absent one, and a text with a byte that is
  // not valid UTF-8 gives an empty object rather than a broken script.
  const Row rows[] = {
      {{}, "window.__VESK_DEVICE__ = {};"},
      {{"Windows", "11", "XPS 13"}, R"(window.__VESK_DEVICE__ = {"model":"XPS 13","os":"Windows","os_version":"11"};)"},
      {{"", "11", std::nullopt}, R"(window.__VESK_DEVICE__ = {"os_version":"11"};)"},
      {{"bad \xff", std::nullopt, std::nullopt}, "window.__VESK_DEVICE__ = {};"},
  };
  for (const auto& r : rows) EXPECT_EQ(init_device_plugin(r.facts).page_script, r.script);
}

}  // namespace
}  // namespace vesk::app
