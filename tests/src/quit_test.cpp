// Quit, restart and update-install policy: the decision table, the armed quit's fallback,
// the end of an install, restart, and the handshake with dictation presses.
#include "src/app/quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/capture/capture_run.h"
#include "tests/src/app_fixture.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictate/held_dictation.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;

// A row names only the fields that matter to it. The defaults describe a visible main window,
// nothing recording or armed, and the last dictation key release a minute ago. Rows use designated
// initializers, which must follow declaration order, so moving a field here breaks them.
struct Situation {
  bool recording = false;
  // Empty means no handover was ever opened, which differs from one opened zero seconds ago.
  std::optional<std::chrono::seconds> handover_age;
  bool armed = false;
  bool gate = false;
  bool main_visible = true;
  uint64_t starting = 0;  // presses being handled
  bool open_dictation = false;
  // Lies above the 30'000 ms at which an idle install is granted, so an idle row that leaves this
  // alone is refused for the reason it names and not for lack of idle time.
  int64_t idle_ms = 60'000;
};

// Rows fill this struct by position, and it ends in four bools. Swapping two of them would still
// compile but would change what the rows claim.
struct Outcome {
  bool answer;
  std::vector<std::string> events;  // "event payload"
  // Empty means that no exit was requested; a granted plain quit gives 0, so the two must stay
  // distinguishable.
  std::optional<int> exit;
  bool restart = false;
  // The text of the come-back file, or empty when there is no such file.
  std::optional<std::string> marker;
  bool armed, gate, updating;
  bool main_visible;
};

struct Row {
  const char* name;
  AppAction action;
  Situation s;
  Outcome o;
};

// A recording the situation asks for runs until the answer is kept.
std::unique_ptr<capture::testing::RunningRecording> arrange(AppFixture& f, const Situation& s) {
  // The start comes before the rest because setup itself changes window visibility and removes a
  // marker. The situation is then laid over what setup left.
  f.start();
  auto& capture = f.app->state<capture::CaptureState>();
  std::unique_ptr<capture::testing::RunningRecording> recording;
  if (s.recording) recording = std::make_unique<capture::testing::RunningRecording>(*f.app, f.clock, *f.audio);
  // Written straight into the state, as if an earlier quit or install held the gate, without going
  // through a claim.
  capture.installing_update = s.gate;
  if (s.handover_age) {
    // The handover is stamped at the clock's present time and the clock then moves on, so its age
    // is exact: 29 s still refuses a quit, 30 s no longer does.
    set_handover_time(*f.app, true);
    f.clock.advance(*s.handover_age);
  }
  set_update_armed(*f.app, s.armed);
  if (!s.main_visible) (void)f.app->window("main")->hide();
  f.app->state<InstallHandshake>().dictation_starts = s.starting;
  if (s.open_dictation) **f.app->state<dictate::Dictate>().open_dictation.lock() = dictate::testing::held_dictation(7);
  // Must follow the clock's advance above, or that time would be added to the idle time. With
  // idle_ms = 29'999 the release lies one millisecond short of the limit when the action is asked
  // for.
  f.app->state<dictate::Dictate>().last_release = uint64_t(f.clock.wall_unix_ms() - s.idle_ms);
  // Null when no recording was asked for, so tests without one may drop the result.
  return recording;
}

// Only reads, so it can follow any action. The answer is passed in because it cannot be read back
// from the app; tests that don't look at it pass true.
Outcome observe(AppFixture& f, bool answer) {
  Outcome o;
  o.answer = answer;
  for (auto& e : f.app->emitted()) o.events.push_back(e.event + " " + e.payload);
  o.exit = f.app->exit_requested();
  o.restart = f.app->restart_requested();
  // A missing file fails to open and leaves the marker empty, while an empty file would give an
  // empty string.
  std::ifstream in(f.data / "come-back-to-tray", std::ios::binary);
  if (in) o.marker = std::string(std::istreambuf_iterator<char>(in), {});
  o.armed = f.app->state<QuitPolicy>().update_armed;
  o.gate = f.app->state<capture::CaptureState>().installing_update;
  o.updating = f.app->state<InstallHandshake>().updating;
  o.main_visible = f.host->headless_window("main")->facts().visible;
  return o;
}

// The payload is JSON text, hence the inner quotes. This event goes with a refused quit, restart
// or install-now, which also brings a hidden main window back. A refused idle install stays silent
// and leaves the window as it was.
const std::string kRefused = "vesk://tray \"quit-while-recording\"";

// Checks both the answer and every trace an action leaves. A granted action takes the gate. A
// plain quit or restart also requests exit 0, while an armed quit or an install only announces
// itself to the pages and clears the armed flag.
TEST(QuitPolicy, DecisionTable) {
  using A = AppAction;
  // Traced for "idle: 30000 ms": the answer is true, one event says "idle", the marker names the
  // version, armed drops, gate and updating rise, and the window stays hidden. Of these rows, only
  // the granted idle install sets updating and writes a marker.
  const Row rows[] = {
      // name, action, situation, outcome {answer, events, exit, restart, marker, armed, gate, updating, main visible}
      {"quit while recording", A::Quit, {.recording = true, .main_visible = false},
       {false, {kRefused}, {}, false, {}, false, false, false, true}},
      {"quit in a fresh handover", A::Quit, {.handover_age = 29s, .main_visible = false},
       {false, {kRefused}, {}, false, {}, false, false, false, true}},
      {"quit after the handover aged", A::Quit, {.handover_age = 30s},
       {true, {}, 0, false, {}, false, true, false, true}},
      {"plain quit", A::Quit, {}, {true, {}, 0, false, {}, false, true, false, true}},
      {"quit with the gate already set", A::Quit, {.gate = true}, {true, {}, 0, false, {}, false, true, false, true}},
      {"armed quit announces", A::Quit, {.armed = true},
       {true, {"vesk://install-update \"quit\""}, {}, false, {}, false, true, false, true}},
      {"armed quit with the gate held", A::Quit, {.armed = true, .gate = true, .main_visible = false},
       {false, {kRefused}, {}, false, {}, true, true, false, true}},
      {"restart", A::Restart, {}, {true, {}, 0, true, {}, false, true, false, true}},
      {"restart while recording", A::Restart, {.recording = true},
       {false, {kRefused}, {}, false, {}, false, false, false, true}},
      {"install now", A::InstallNow, {.armed = true},
       {true, {"vesk://install-update \"press\""}, {}, false, {}, false, true, false, true}},
      {"install now twice", A::InstallNow, {.gate = true},
       {false, {kRefused}, {}, false, {}, false, true, false, true}},
      {"idle: main visible", A::InstallWhenIdle, {.armed = true},
       {false, {}, {}, false, {}, true, false, false, true}},
      {"idle: nothing armed", A::InstallWhenIdle, {.main_visible = false},
       {false, {}, {}, false, {}, false, false, false, false}},
      {"idle: a press is being handled", A::InstallWhenIdle, {.armed = true, .main_visible = false, .starting = 1},
       {false, {}, {}, false, {}, true, false, false, false}},
      {"idle: a dictation is held", A::InstallWhenIdle, {.armed = true, .main_visible = false, .open_dictation = true},
       {false, {}, {}, false, {}, true, false, false, false}},
      {"idle: 29999 ms", A::InstallWhenIdle, {.armed = true, .main_visible = false, .idle_ms = 29'999},
       {false, {}, {}, false, {}, true, false, false, false}},
      {"idle: 30000 ms", A::InstallWhenIdle, {.armed = true, .main_visible = false, .idle_ms = 30'000},
       {true, {"vesk://install-update \"idle\""}, {}, false, "0.2.248", false, true, true, false}},
      {"idle: gate held", A::InstallWhenIdle, {.armed = true, .gate = true, .main_visible = false},
       {false, {}, {}, false, {}, true, true, false, false}},
      {"idle: recording", A::InstallWhenIdle, {.recording = true, .armed = true, .main_visible = false},
       {false, {}, {}, false, {}, true, false, false, false}},
  };
  for (const auto& row : rows) {
    AppFixture f;
    // Needs a name so that the recording lasts through the action and the observation. Being
    // declared after the fixture, it is destroyed first, while the app, clock and audio it was
    // given still exist.
    auto recording = arrange(f, row.s);
    // Every action gets the version, but only the idle install is expected to write it down.
    bool answer = perform_app_action(*f.app, row.action, "0.2.248");
    Outcome got = observe(f, answer);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(got.answer, row.o.answer);
    EXPECT_EQ(got.events, row.o.events);
    EXPECT_EQ(got.exit, row.o.exit);
    EXPECT_EQ(got.restart, row.o.restart);
    EXPECT_EQ(got.marker, row.o.marker);
    EXPECT_EQ(got.armed, row.o.armed);
    EXPECT_EQ(got.gate, row.o.gate);
    EXPECT_EQ(got.updating, row.o.updating);
    EXPECT_EQ(got.main_visible, row.o.main_visible);
    // A granted armed quit leaves a fallback waiting on this fixture's fake clock, and it has to
    // end before the fixture goes. Each turn gives it one fake second and one real millisecond, so
    // a five-second wait is over after about five turns. The bound keeps a stuck fallback from
    // hanging the test.
    for (int i = 0; i < 2000 && install_fallbacks_running() > 0; ++i) {
      f.clock.advance(1s);
      std::this_thread::sleep_for(1ms);
    }
  }
}

// Waits in real time and never moves the fake clock, so the caller must first advance it past the
// fallback's deadline. Gives up after at least 60 seconds and then returns false.
bool fallbacks_settle() {
  for (int i = 0; i < 60000 && install_fallbacks_running() > 0; ++i) std::this_thread::sleep_for(1ms);
  return install_fallbacks_running() == 0;
}

// Both passes cross the same deadline: 4999 ms plus 1 ms. They differ only in whether an install
// was reported as running before then.
TEST(QuitPolicy, AnArmedQuitExitsAfterFiveSecondsUnlessTheInstallerRuns) {
  for (bool installer_reports : {false, true}) {
    AppFixture f;
    arrange(f, {.armed = true});
    ASSERT_TRUE(perform_app_action(*f.app, AppAction::Quit));
    if (installer_reports) update_install_running(*f.app, true);
    // The fallback must already be asleep on the fake clock. If time moved before its sleep began,
    // its five seconds would count from a later moment and the last millisecond would not wake it.
    ASSERT_TRUE(f.clock.wait_for_sleepers(1));
    f.clock.advance(4999ms);
    EXPECT_EQ(f.app->exit_requested(), std::nullopt);
    f.clock.advance(1ms);
    // The woken fallback finishes on its own thread. Reading the exit sooner could miss a late
    // request, and the installer case would pass without proving anything.
    ASSERT_TRUE(fallbacks_settle());
    EXPECT_EQ(f.app->exit_requested(), installer_reports ? std::nullopt : std::optional<int>(0)) << installer_reports;
  }
}

// Each block ends with the same report, that no install is running, from a different starting
// point. The report removes the marker whoever holds the gate, but it gives the gate back only if
// no quit was granted.
TEST(QuitPolicy, TheEndOfAnInstallReleasesOnlyWhatNoQuitHolds) {
  {
    // An idle install that failed: recordings and dictation may start again, the marker goes.
    AppFixture f;
    arrange(f, {.armed = true, .main_visible = false});
    ASSERT_TRUE(perform_app_action(*f.app, AppAction::InstallWhenIdle, "0.2.248"));
    // No report of a running install came before this one; the end alone is enough to undo what
    // the idle install took.
    update_install_running(*f.app, false);
    auto o = observe(f, true);
    EXPECT_FALSE(o.gate);
    EXPECT_FALSE(o.updating);
    EXPECT_FALSE(o.marker);
    // Claims the gate for real, which shows that it can be taken again and not merely that the
    // flag reads false.
    EXPECT_TRUE(capture::claim_update_install(*f.app));
  }
  {
    // After a granted quit the gate stays: the program is on its way out.
    AppFixture f;
    arrange(f, {});
    // Planted by hand because a plain quit writes no marker, and after the start because setup
    // would have removed it.
    std::ofstream(f.data / "come-back-to-tray") << "0.2.247";
    ASSERT_TRUE(perform_app_action(*f.app, AppAction::Quit));
    update_install_running(*f.app, false);
    auto o = observe(f, true);
    EXPECT_TRUE(o.gate);
    EXPECT_FALSE(o.marker);
  }
  {
    // An announced install holds the gate until the pages report its end.
    AppFixture f;
    arrange(f, {.armed = true});
    ASSERT_TRUE(perform_app_action(*f.app, AppAction::InstallNow));
    EXPECT_FALSE(perform_app_action(*f.app, AppAction::InstallNow));
    update_install_running(*f.app, false);
    // Granted although the first install already cleared the armed flag: install-now depends on
    // the gate, not on arming.
    EXPECT_TRUE(perform_app_action(*f.app, AppAction::InstallNow));
  }
}

TEST(QuitPolicy, HandoverClosedAllowsTheQuitAtOnce) {
  AppFixture f;
  arrange(f, {});
  set_handover_time(*f.app, true);
  EXPECT_FALSE(perform_app_action(*f.app, AppAction::Quit));
  // The clock has not moved since the handover opened, so the quit below is allowed by this call
  // and not by the handover growing old.
  set_handover_time(*f.app, false);
  EXPECT_TRUE(perform_app_action(*f.app, AppAction::Quit));
}

TEST(QuitPolicy, RestartNeedsTheProgramToStillBeThere) {
  AppFixture f;
  arrange(f, {});
  auto gone = f.data / "vesk-old";
  // Replaces the path in the app's own context, so that the restart looks for a file this test
  // controls.
  const_cast<shell::BuildContext&>(f.app->context()).executable = gone;
  EXPECT_EQ(request_restart(*f.app).error(), gone.string() + " is no longer there");
  EXPECT_FALSE(f.app->restart_requested());
  // A plain file without execute permission is enough, because the restart asks only whether the
  // path is still there.
  std::ofstream(gone) << "#!";
  EXPECT_TRUE(request_restart(*f.app));
  EXPECT_TRUE(f.app->restart_requested());
}

// Races a dictation press against an idle install. At most one may go ahead in a round; both may
// also stand back, which the assertion allows.
TEST(QuitPolicy, APressAndAnIdleInstallNeverBothGoAhead) {
  AppFixture f;
  // With the window hidden and the last release a minute back, the press is what can stand in the
  // way of the install.
  arrange(f, {.main_visible = false});
  auto& h = f.app->state<InstallHandshake>();
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    // A granted install clears the flag. Without arming again, later rounds would be refused for
    // that reason and the race would go untested.
    set_update_armed(*f.app, true);
    // Both threads spin on this flag, so that they set off close together and not in the order
    // they were created.
    std::atomic<bool> go{false};
    // Plain bools suffice: each is written by one thread and read only after both joins.
    bool press_went_ahead = false, install_went_ahead = false;
    std::thread press([&] {
      while (!go.load(std::memory_order_seq_cst)) {
      }
      // A press that goes ahead opens its dictation before its handling ends, and the
      // dictation stays open while the trigger is held.
      DictationPress p(h);
      press_went_ahead = !p.blocked_by_update();
      if (press_went_ahead)
        **f.app->state<dictate::Dictate>().open_dictation.lock() = dictate::testing::held_dictation(uint64_t(round + 1));
    });
    std::thread install([&] {
      while (!go.load(std::memory_order_seq_cst)) {
      }
      install_went_ahead = perform_app_action(*f.app, AppAction::InstallWhenIdle, "0.2.248");
    });
    go.store(true, std::memory_order_seq_cst);
    press.join();
    install.join();
    ASSERT_FALSE(press_went_ahead && install_went_ahead) << "round " << round;
    if (install_went_ahead) update_install_running(*f.app, false);
    **f.app->state<dictate::Dictate>().open_dictation.lock() = std::nullopt;
    // The next round must begin with the gate open and no update under way, whoever won this one.
    // A gate left held would refuse the next install without any race.
    f.app->state<capture::CaptureState>().installing_update = false;
    h.updating = false;
  }
}

}  // namespace
}  // namespace vesk::app

namespace vesk::app {
namespace {

// One shell serves all rows, so their order matters: each answer depends on the state the earlier
// calls left.
TEST(QuitCommands, ReachThePolicyAsAPageCallsThem) {
  // A path with no file behind it makes the restart command answer with its error, so the run goes
  // on to the later rows.
  auto gone = std::filesystem::temp_directory_path() / "vesk-no-such-program";
  testing::CommandShell shell({.executable = gone});
  struct Row {
    const char* command;
    const char* args;
    std::string said;
  };
  // After arming, the first install request takes the gate and the second is refused. Reporting
  // the end frees the gate, and the next request is granted again. The quit answers null even
  // though it is refused, so only the exit check after the loop can tell.
  const Row rows[] = {
      {"request_restart", "{}", "error " + gone.string() + " is no longer there"},
      {"set_update_armed", R"({"armed":"yes"})",
       "error " + shell::bad_argument_text("set_update_armed", "armed", "expected true or false")},
      {"set_update_armed", R"({"armed":true})", "value null"},
      {"request_update_install", "{}", "value true"},
      {"request_update_install", "{}", "value false"},  // the first announcement still holds the gate
      {"update_install_running", R"({"running":false})", "value null"},
      {"request_update_install", "{}", "value true"},
      {"request_idle_install", R"({"version":"0.2.248"})", "value false"},  // nothing armed now
      {"set_handover", R"({"open":true})", "value null"},
      {"request_quit", "{}", "value null"},
  };
  for (const auto& r : rows) EXPECT_EQ(testing::said(shell.call(r.command, r.args)), r.said) << r.command << " " << r.args;
  EXPECT_EQ(shell.app->exit_requested(), std::nullopt);  // the handover refused the quit
}

}  // namespace
}  // namespace vesk::app
