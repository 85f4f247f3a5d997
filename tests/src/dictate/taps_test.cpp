// Chord gestures on the fake clock: the tap rule's table, the sequences the callback delivers
// for taps, double taps and holds with gaps of 299, 300 and 301 ms, and the tap timer, which
// acts only for the press it was started for.
#include <gtest/gtest.h>

#include "tests/src/dictate/key_scene.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using platform::SimInput;
using testing::KeyScene;
namespace in = platform;

using Kind = TriggerSignal::Kind;
// The rule's table uses one chord, ctrl-win, for its presses and releases. A press from another
// source, such as the mouse button in the table, ends a tap instead of counting as its second
// press.
const TriggerSignal kPress = TriggerSignal::press(TriggerSource::ctrl_win());
const TriggerSignal kRelease = TriggerSignal::release(TriggerSource::ctrl_win());

// Nanos is at least as fine as a millisecond, so chrono converts without loss and no cast is
// needed.
Nanos ms(int64_t n) { return std::chrono::milliseconds(n); }

// One step of the rule: the state before, a signal and its time, then the state and verdict
// expected afterwards.
struct RuleCase {
  const char* name;
  // In the rows the first time is the press while the chord is down, the second is the end of a
  // tap that a further press may follow. The flags then mark a press that came soon enough after a
  // tap, and one that has become a hold.
  TapState before;
  TriggerSignal signal;
  Nanos now;
  TapState after;
  TapVerdict verdict;
};

// The limit of 300 ms is inclusive both for the length of a press and for the pause after a tap:
// with a start at 1000, a signal at 1300 still counts and one at 1301 does not. A time before the
// start is taken as zero elapsed, so a clock reading out of order still gives a tap.
TEST(TapRule, TableOfStatesSignalsAndVerdicts) {
  // The four starting states are anchored at 1000, so the elapsed time in a row is its signal time
  // minus 1000.
  const TapState pressed{ms(1000), std::nullopt, false, false};
  const TapState second{ms(1000), std::nullopt, true, false};
  const TapState held{ms(1000), std::nullopt, false, true};
  const TapState tapped{std::nullopt, ms(1000), false, false};
  const std::vector<RuleCase> cases = {
      {"a first press", {}, kPress, ms(5000), {ms(5000), {}, false, false}, TapVerdict::Deliver},
      {"a press 300 ms after a tap", tapped, kPress, ms(1300), {ms(1300), {}, true, false}, TapVerdict::TapPress},
      {"a press 301 ms after a tap", tapped, kPress, ms(1301), {ms(1301), {}, false, false}, TapVerdict::Deliver},
      {"a tap's end that is in fact later counts as 0", tapped, kPress, ms(900), {ms(900), {}, true, false},
       TapVerdict::TapPress},
      {"a short release", pressed, kRelease, ms(1300), {{}, ms(1300), false, false}, TapVerdict::Deliver},
      {"a long release", pressed, kRelease, ms(1301), {}, TapVerdict::Deliver},
      {"a press that is in fact later counts as 0", pressed, kRelease, ms(10), {{}, ms(10), false, false},
       TapVerdict::Deliver},
      {"a quick second release", second, kRelease, ms(1300), {}, TapVerdict::DeliverThenDoubleTap},
      {"a slow second release", second, kRelease, ms(1301), {}, TapVerdict::Deliver},
      {"the end of a hold", held, kRelease, ms(9000), {}, TapVerdict::DeliverThenHoldRelease},
      {"a release with no press", tapped, kRelease, ms(1100), tapped, TapVerdict::Deliver},
      {"NextStyle keeps the gesture", second, TriggerSignal::of(Kind::NextStyle), ms(1100), second, TapVerdict::Deliver},
      {"ChordBroken ends it", second, TriggerSignal::of(Kind::ChordBroken), ms(1100), {}, TapVerdict::Deliver},
      {"a typed key ends a tap", tapped, TriggerSignal::of(Kind::OtherKey), ms(1100), {}, TapVerdict::Deliver},
      {"a mouse press ends it", tapped, TriggerSignal::press(TriggerSource::mouse(2)), ms(1100), {},
       TapVerdict::Deliver},
      {"but not a hold", held, TriggerSignal::of(Kind::ChordBroken), ms(1100), held, TapVerdict::Deliver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // tap_rule changes the state it is given, so it works on a copy and the row stays as written.
    TapState s = c.before;
    // The call has to come before the state is compared. A wrong verdict does not stop the state
    // check, so one run reports both.
    EXPECT_EQ(tap_rule(s, c.signal, c.now), c.verdict);
    EXPECT_EQ(s, c.after);
  }
}

using Event = std::function<bool(SimInput&)>;
// The chord is complete with the second key. If the first call returns false, the second key is
// not sent and the step returns false.
bool press(SimInput& i) { return i.key_down(in::kVkLControl) && i.key_down(in::kVkLWin); }
// The keys come up in the reverse order, Win first. The expected sequences hold one Release for
// the whole step, not one per key.
bool release(SimInput& i) { return i.key_up(in::kVkLWin) && i.key_up(in::kVkLControl); }
// An ordinary key between two presses of the chord ends the tap, so the next press is a plain
// Press.
bool type_a(SimInput& i) { return i.key_down('A') && i.key_up('A'); }
// A modifier alone leaves the tap standing, so the press after it is still a TapPress.
bool type_shift(SimInput& i) { return i.key_down(in::kVkLShift) && i.key_up(in::kVkLShift); }
// Button 2 is the one whose bit is set in the scene's mouse mask, so the click delivers its own
// Press and Release besides ending the tap.
bool click_middle(SimInput& i) { return i.button_down(2) && i.button_up(2); }

// Gaps are relative but the stamps in the expected strings are absolute. Gaps of 0, 299, 299 and
// 299 therefore give 0, 299, 598 and 897.
struct GestureCase {
  const char* name;
  std::vector<std::pair<int64_t, Event>> steps;  // each after a gap in milliseconds
  std::vector<std::string> delivered;
};

TEST(TapGestures, SequencesOfTapsDeliverTheirSignals) {
  const std::vector<GestureCase> cases = {
      {"P … R", {{0, press}, {5000, release}}, {"Press(ctrl-win)@0", "Release(ctrl-win)@5000"}},
      {"tap, tap, 299 ms apart",
       {{0, press}, {299, release}, {299, press}, {299, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@299", "TapPress@598", "Release(ctrl-win)@897", "DoubleTap@897"}},
      {"tap, tap, 300 ms apart",
       {{0, press}, {300, release}, {300, press}, {300, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@300", "TapPress@600", "Release(ctrl-win)@900", "DoubleTap@900"}},
      {"a first press of 301 ms is no tap",
       {{0, press}, {301, release}, {100, press}, {100, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@301", "Press(ctrl-win)@401", "Release(ctrl-win)@501"}},
      {"a second press 301 ms later is no double tap",
       {{0, press}, {100, release}, {301, press}, {100, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@100", "Press(ctrl-win)@401", "Release(ctrl-win)@501"}},
      {"a slow second release, before the timer acted",
       {{0, press}, {100, release}, {100, press}, {301, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@100", "TapPress@200", "Release(ctrl-win)@501"}},
      {"a typed key between clears the tap",
       {{0, press}, {100, release}, {50, type_a}, {50, press}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@100", "Press(ctrl-win)@200"}},
      {"Shift between does not",
       {{0, press}, {100, release}, {50, type_shift}, {50, press}, {100, release}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@100", "TapPress@200", "Release(ctrl-win)@300", "DoubleTap@300"}},
      {"a mouse button between does",
       {{0, press}, {100, release}, {50, click_middle}, {50, press}},
       {"Press(ctrl-win)@0", "Release(ctrl-win)@100", "Press(mouse 2)@150", "Release(mouse 2)@150",
        "Press(ctrl-win)@200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With late timers the tap timer stays out of the way while the steps run. That is how the row
    // with a second press of 301 ms can see its release handled first, with neither TapHold nor
    // DoubleTap.
    KeyScene s({.fn_on = true, .mice = uint64_t(1) << 2, .late_timers = true});
    for (const auto& [gap, step] : c.steps) s.at(ms(gap), step);
    EXPECT_EQ(s.take_timed(), c.delivered);
    // The timers wake late and find the press they were started for gone.
    s.clock.advance(testing::LateTimers::kLate + 1s);
    // Dropping the callback ends its timers, so nothing more can arrive after the last check. The
    // earlier take emptied the list, and anything found now would come from a timer.
    set_trigger_callback(nullptr);
    EXPECT_EQ(s.take_timed(), std::vector<std::string>{});
  }
}

// Once the tap timer sleeps, the clock moves on by `gap`.
void let_timers_run(KeyScene& s, Nanos gap, size_t timers = 1) {
  // The timer must be asleep before the clock moves, or the advance could pass before it is
  // waiting. A failed ASSERT here leaves this helper alone; the calling test carries on.
  ASSERT_TRUE(s.clock.wait_for_sleepers(timers));
  s.clock.advance(gap);
}

// The second press is at 200, so the timer is due at 500. The release at 1200 then ends a hold and
// gives HoldRelease after Release.
TEST(TapGestures, ASecondPressHeld300MsBecomesAHold) {
  KeyScene s;
  s.at(0ms, press);
  s.at(100ms, release);
  s.at(100ms, press);
  let_timers_run(s, 300ms);
  // The hold must be recorded before the release is sent. Otherwise the rule could see a second
  // press that is 1000 ms old and not held, and would deliver a bare Release.
  ASSERT_TRUE(s.wait_for(Kind::TapHold));
  s.at(700ms, release);
  EXPECT_EQ(s.take_timed(), (std::vector<std::string>{"Press(ctrl-win)@0", "Release(ctrl-win)@100", "TapPress@200",
                                                      "TapHold@500", "Release(ctrl-win)@1200", "HoldRelease@1200"}))
      << "the hold is stamped with the press plus 300 ms";
}

TEST(TapGestures, HeldFor299MsItIsStillADoubleTap) {
  KeyScene s;
  s.at(0ms, press);
  s.at(100ms, release);
  s.at(100ms, press);
  let_timers_run(s, 299ms);
  // At 499 the timer has one millisecond left, so one sleeper is expected.
  ASSERT_TRUE(testing::eventually([&] { return s.clock.settled(1); })) << "the timer still sleeps";
  s.at(0ms, release);
  // This brings the clock to 500, the moment the timer was set for. The press is gone by then, so
  // the wake must add no TapHold.
  s.clock.advance(1ms);
  ASSERT_TRUE(testing::eventually([&] { return s.clock.settled(0); })) << "the timer woke";
  set_trigger_callback(nullptr);
  EXPECT_EQ(s.take_timed(), (std::vector<std::string>{"Press(ctrl-win)@0", "Release(ctrl-win)@100", "TapPress@200",
                                                      "Release(ctrl-win)@499", "DoubleTap@499"}));
}

TEST(TapGestures, ATimerActsOnlyForThePressItWasStartedFor) {
  KeyScene s;
  s.at(0ms, press);
  s.at(100ms, release);
  s.at(100ms, press);    // the first timer, for 200
  s.at(50ms, release);   // a double tap
  // Just 150 ms have passed since the release at 250, yet this is a plain press: a finished double
  // tap clears the state, so a third press starts afresh.
  s.at(150ms, press);    // a plain press at 400
  s.at(50ms, release);
  s.at(50ms, press);     // the second timer, for 500; the first wakes now and finds 500
  // The clock goes from 500 to 800, which is when the second timer is due.
  let_timers_run(s, 300ms);
  ASSERT_TRUE(s.wait_for(Kind::TapHold));
  set_trigger_callback(nullptr);
  EXPECT_EQ(s.take_timed(),
            (std::vector<std::string>{"Press(ctrl-win)@0", "Release(ctrl-win)@100", "TapPress@200",
                                      "Release(ctrl-win)@250", "DoubleTap@250", "Press(ctrl-win)@400",
                                      "Release(ctrl-win)@450", "TapPress@500", "TapHold@800"}))
      << "one hold, from the second timer";
}

TEST(TapGestures, DroppingTheCallbackWakesItsTimersWithoutActing) {
  KeyScene s;
  s.at(0ms, press);
  s.at(100ms, release);
  s.at(100ms, press);
  // Without this wait the callback might be dropped before a timer slept, and the test would show
  // nothing about waking one.
  ASSERT_TRUE(s.clock.wait_for_sleepers(1));
  set_trigger_callback(nullptr);
  // This is checked at once, without polling: the timers must be done by the time
  // set_trigger_callback returns. The clock still stands at 200, so the timer was woken 300 ms
  // before it was due and must not report a hold.
  EXPECT_TRUE(s.clock.settled(0)) << "no timer is left asleep";
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Press(ctrl-win)", "Release(ctrl-win)", "TapPress"}));
  EXPECT_FALSE(s.signals->receive_for(10s)) << "and the channel has ended";
}

}  // namespace
}  // namespace vesk::dictate
