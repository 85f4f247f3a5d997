// The trigger keys from the simulated keyboard and mouse to the "dictate" thread's channel:
// the hook thread and its procedures, the key machine's table, the masking key, the callback
// slot, and the key watch that catches a lost key-up.
#include <gtest/gtest.h>

#include <thread>

#include "tests/src/dictate/key_scene.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using platform::SimInput;
using testing::KeyScene;
namespace in = platform;

using Event = std::function<bool(SimInput&)>;
// Each factory captures its argument by value and touches no input yet, so a case table can hold
// the event and replay it later on the KeyScene built for that case.
Event down(uint32_t vk) { return [vk](SimInput& i) { return i.key_down(vk); }; }
Event up(uint32_t vk) { return [vk](SimInput& i) { return i.key_up(vk); }; }
// Windows sends the WM_SYSKEY messages in place of the plain ones while Alt is held, so the
// machine has to read both forms as the same key.
Event sys_down(uint32_t vk) { return [vk](SimInput& i) { return i.keyboard(in::kWmSysKeyDown, vk); }; }
Event sys_up(uint32_t vk) { return [vk](SimInput& i) { return i.keyboard(in::kWmSysKeyUp, vk); }; }
// Only the flag differs from `down`. With a chord held, a real 'A' gives ChordBroken while an
// injected one gives nothing.
Event injected(uint32_t vk) { return [vk](SimInput& i) { return i.keyboard(in::kWmKeyDown, vk, in::kLlkhfInjected); }; }
Event button_down(uint64_t c) { return [c](SimInput& i) { return i.button_down(c); }; }
Event button_up(uint64_t c) { return [c](SimInput& i) { return i.button_up(c); }; }
Event mouse(uintptr_t message) { return [message](SimInput& i) { return i.mouse(message); }; }

constexpr uint32_t kCtrl = in::kVkLControl;
constexpr uint32_t kWin = in::kVkLWin;
constexpr uint32_t kShift = in::kVkLShift;
// Button code c is admitted by bit c of the `mice` mask: bit(3) is 8 and lets X button 1 press.
// The cast comes before the shift so that the shift is done in 64 bits.
constexpr uint64_t bit(int c) { return uint64_t(1) << c; }

// One row of the table: the events are played in order into a fresh scene, and `delivered` is the
// complete list of signals expected, so an extra signal fails the row just as a missing one does.
struct MachineCase {
  const char* name;
  KeyScene::Options options;
  std::vector<Event> events;
  std::vector<std::string> delivered;
};

// Each event a second after the last, so no two chord presses make a gesture.
TEST(KeyMachine, EventSequencesGiveTheirSignals) {
  const KeyScene::Options fn{.fn_on = true};
  // Some rows show rules that are easy to break. The mask gates presses only: with mask 8, button
  // 2 going down gives nothing, but its up still gives Release(mouse 2). Choose mode ignores both
  // fn_on and the mask, and reports the chord each time it forms: Win goes down twice under a held
  // Ctrl, hence two ChosenFn. A repeated Shift down gives no second NextStyle until Shift has gone
  // up, whereas each repeated 'A' gives another ChordBroken.
  const std::vector<MachineCase> cases = {
      {"Ctrl then Win; Win up, then Ctrl up gives nothing more", fn,
       {down(kCtrl), down(kWin), up(kWin), up(kCtrl)}, {"Press(ctrl-win)", "Release(ctrl-win)"}},
      {"Win then Ctrl; Ctrl up", fn,
       {down(in::kVkRWin), down(in::kVkRControl), up(in::kVkRControl), up(in::kVkRWin)},
       {"Press(ctrl-win)", "Release(ctrl-win)"}},
      {"auto-repeat of either key gives nothing more", fn,
       {down(kCtrl), down(kWin), down(kWin), down(kCtrl), down(kWin), up(kCtrl), up(kWin)},
       {"Press(ctrl-win)", "Release(ctrl-win)"}},
      {"the side-less Ctrl, as system keys", fn,
       {sys_down(in::kVkControl), sys_down(kWin), sys_up(kWin), sys_up(in::kVkControl)},
       {"Press(ctrl-win)", "Release(ctrl-win)"}},
      {"fnOn off gives nothing", {.fn_on = false}, {down(kCtrl), down(kWin), up(kWin), up(kCtrl)}, {}},
      {"choose mode reports the chord whatever fnOn says", {.fn_on = false, .choosing = true},
       {down(kCtrl), down(kWin), up(kWin), down(kWin), up(kWin), up(kCtrl)}, {"ChosenFn", "ChosenFn"}},
      {"choose mode reports any button", {.fn_on = true, .mice = 0, .choosing = true},
       {button_down(2), button_up(2), button_down(4), mouse(in::kWmLButtonDown)},
       {"ChosenMouse(2)", "Release(mouse 2)", "ChosenMouse(4)"}},
      {"Shift down, up, down gives NextStyle twice; A breaks the chord every time", fn,
       {down(kCtrl), down(kWin), down(kShift), up(kShift), down(kShift), down(kShift), down('A'), down('A'), up(kWin)},
       {"Press(ctrl-win)", "NextStyle", "NextStyle", "ChordBroken", "ChordBroken", "Release(ctrl-win)"}},
      {"injected keys during the chord give nothing", fn,
       {down(kCtrl), down(kWin), injected('A'), injected(kShift), up(kCtrl)}, {"Press(ctrl-win)", "Release(ctrl-win)"}},
      {"a typed key with no chord reaches only the tap rule", fn, {down('A'), up('A'), down(kShift), up(kShift)}, {}},
      {"mask bit 3: X button 1 presses, the middle button only releases", {.fn_on = true, .mice = bit(3)},
       {button_down(3), button_down(2), button_up(2), button_up(3)},
       {"Press(mouse 3)", "Release(mouse 2)", "Release(mouse 3)"}},
      {"a second trigger button while one is held", {.fn_on = true, .mice = bit(2) | bit(3) | bit(4)},
       {button_down(3), button_down(4), button_up(4), button_up(3)},
       {"Press(mouse 3)", "Press(mouse 4)", "Release(mouse 4)", "Release(mouse 3)"}},
      {"the other buttons and the wheel give nothing", {.fn_on = true, .mice = ~uint64_t(0)},
       {mouse(in::kWmLButtonDown), mouse(in::kWmLButtonUp), mouse(in::kWmRButtonDown), mouse(in::kWmMouseWheel),
        mouse(in::kWmMouseMove)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new scene for each row, so a key left down by one row, such as Shift in the NextStyle row,
    // cannot reach the next.
    KeyScene s(c.options);
    for (const auto& e : c.events) s.at(1s, e);
    EXPECT_EQ(s.take(), c.delivered);
  }
}

// The machine remembers a single held button code, the first one. Button 2 pressed under button 3
// leaves the code at 3, so the up of 2 does not clear `mouse_held`; only the up of 3 does.
TEST(KeyMachine, ASecondButtonDoesNotTakeOverTheHeldCode) {
  KeyScene s({.fn_on = true, .mice = bit(2) | bit(3)});
  s.at(1s, button_down(3));
  s.at(1s, button_down(2));
  EXPECT_TRUE(s.keys().mouse_held);
  EXPECT_EQ(s.keys().mouse_code, 3u);
  s.at(1s, button_up(2));
  EXPECT_TRUE(s.keys().mouse_held) << "the held code is 3";
  s.at(1s, button_up(3));
  EXPECT_FALSE(s.keys().mouse_held);
}

// The masking key goes out between Win down and Win up, where an ordinary key would give
// ChordBroken. It comes back through the hook marked as injected, and that mark is what makes the
// machine pass over it.
TEST(KeyMachine, TheMaskingKeyDuringAHeldChordDoesNotBreakIt) {
  KeyScene s;
  s.at(1s, down(kCtrl));
  s.at(1s, down(kWin));
  send_masking_key(s.input);
  s.at(1s, up(kWin));
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Press(ctrl-win)", "Release(ctrl-win)"}));

  auto batches = s.input.sent_batches();
  // Down and up travel in one batch of two, so the key cannot be left pressed by a second send
  // that fails.
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][0].vk, 0xE8);
  EXPECT_EQ(batches[0][0].scan, 0);
  EXPECT_EQ(batches[0][0].flags, 0u);
  EXPECT_EQ(batches[0][1].vk, 0xE8);
  EXPECT_EQ(batches[0][1].scan, 0);
  EXPECT_EQ(batches[0][1].flags, in::kKeyEventFKeyUp);
  // The count backs up the check inside the loop, which would pass without testing anything if the
  // masking key never reached the hook.
  size_t masked = 0;
  for (auto& d : s.input.deliveries())
    if (d.key.vk_code == 0xE8) {
      ++masked;
      EXPECT_TRUE(d.key.flags & in::kLlkhfInjected) << "it came back through the hook as injected";
    }
  EXPECT_EQ(masked, 2u);
}

// Clearing the slot cuts only the delivery. The hooks go on updating the key state, so `chord`
// becomes true although no signal arrives.
TEST(KeyMachine, AnEmptiedSlotDeliversNothingMore) {
  KeyScene s;
  set_trigger_callback(nullptr);
  s.at(1s, down(kCtrl));
  s.at(1s, down(kWin));
  EXPECT_TRUE(s.keys().chord) << "the machine still runs";
  EXPECT_FALSE(s.signals->receive_for(10s)) << "the callback, and with it every sender, is gone";
}

// --- the hook thread ---

struct RefusalCase {
  // True means that the simulated system refuses this hook. A refused hook leaves no entry in
  // `changes`, because it was never installed.
  bool keyboard;
  bool mouse;
  std::vector<std::string> changes;
};

// Flattens the simulator's record of hooks into one phrase per change, in order, so that a test
// can compare the order of installs and removals as well as their number.
std::vector<std::string> changes(const SimInput& input) {
  std::vector<std::string> out;
  for (auto& c : input.hook_changes())
    out.push_back(std::string(c.kind == SimInput::HookKind::Keyboard ? "keyboard " : "mouse ") +
                  (c.installed ? "installed" : "removed"));
  return out;
}

// Both hooks are tried even when the first is refused: with the keyboard hook refused, the mouse
// hook is still installed and then removed again. Whichever one did succeed has to be taken back
// before the thread ends.
TEST(Hooks, ARefusedHookLeavesNoneInstalled) {
  const std::vector<RefusalCase> cases = {
      {true, false, {"mouse installed", "mouse removed"}},
      {false, true, {"keyboard installed", "keyboard removed"}},
      {true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.keyboard << c.mouse);
    SimInput input;
    input.refuse_keyboard_hook(c.keyboard);
    input.refuse_mouse_hook(c.mouse);
    // A promise can only be moved, which would make a lambda that owns it move-only as well. The
    // shared pointer keeps the lambda copyable, and the promise is moved out once the thread runs.
    auto handshake = std::make_shared<std::promise<Result<uint32_t>>>();
    auto answer = handshake->get_future();
    auto t = spawn_named("dictate-keys", [&input, handshake] { hook_thread_main(input, std::move(*handshake)); });
    ASSERT_TRUE(t.ok());
    // The get waits for the thread's answer, and the join after it waits for the thread's end. The
    // hook list is read only then, when no further removal can follow.
    auto said = answer.get();
    t->join();
    ASSERT_FALSE(said.ok());
    EXPECT_EQ(said.error(), "Windows refused the keyboard or mouse hook");
    EXPECT_EQ(changes(input), c.changes);
    EXPECT_EQ(input.installed_hooks(), 0u);
  }
}

// A quit message and a failed wait must leave the loop through the same clean-up: keyboard hook
// first, then mouse hook.
TEST(Hooks, ARunInstallsBothAndRemovesBothWhenTheLoopEnds) {
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "a quit" : "a failed wait");
    SimInput input;
    auto handshake = std::make_shared<std::promise<Result<uint32_t>>>();
    auto answer = handshake->get_future();
    auto t = spawn_named("dictate-keys", [&input, handshake] { hook_thread_main(input, std::move(*handshake)); });
    ASSERT_TRUE(t.ok());
    // A successful answer carries the hook thread's id, which is needed to post the quit. It must
    // come after both installs, since the list is checked straight after it without any further
    // waiting.
    auto id = answer.get();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(changes(input), (std::vector<std::string>{"keyboard installed", "mouse installed"}));
    // Windows calls a low-level hook on the thread that installed it, through that thread's
    // message loop. Both hooks therefore have to be installed by the thread that runs the loop.
    for (auto& c : input.hook_changes()) EXPECT_EQ(c.thread_id, *id);
    if (quit)
      EXPECT_TRUE(input.post_quit(*id));
    else
      input.fail_message_loop(*id);
    t->join();
    EXPECT_EQ(changes(input),
              (std::vector<std::string>{"keyboard installed", "mouse installed", "keyboard removed", "mouse removed"}));
  }
}

// Windows requires a hook procedure to hand on an event with a negative code without acting on it.
// The first three events would start a chord and a mouse press if the code were ignored, yet the
// state stays at its default.
TEST(Hooks, EveryEventIsPassedOnAndANegativeCodeChangesNothing) {
  KeyScene s({.fn_on = true, .mice = bit(2)});
  s.at(1s, [](SimInput& i) { return i.keyboard(in::kWmKeyDown, kCtrl, 0, -1); });
  s.at(1s, [](SimInput& i) { return i.keyboard(in::kWmKeyDown, kWin, 0, -3); });
  s.at(1s, [](SimInput& i) { return i.mouse(in::kWmMButtonDown, 0, -1); });
  EXPECT_EQ(s.keys(), KeyState{});
  s.at(1s, down('A'));
  s.at(1s, button_down(2));
  s.at(1s, mouse(in::kWmMouseMove));
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Press(mouse 2)"}));
  auto d = s.input.deliveries();
  // Three events with negative codes and three ordinary ones; none of the six is swallowed.
  ASSERT_EQ(d.size(), 6u);
  for (auto& one : d) {
    EXPECT_EQ(one.thread_id, s.hook_thread_id);
    EXPECT_TRUE(one.passed_on);
    // The procedure has to return what the next hook gave. A value of its own could block the key
    // or click for the rest of the system.
    EXPECT_EQ(one.result, SimInput::kNextHookResult);
  }
}

// --- the key watch ---

struct LostCase {
  const char* name;
  KeyScene::Options options;
  std::vector<Event> press;
  int held_samples;  // samples that see the trigger down before its up is lost
  // The key whose polled state is set to up without any hook event, which is how a lost key-up
  // looks to the watch.
  uint32_t lost;
  std::string released;
};

// One sample that sees the trigger up is not enough; the release comes at the second. With samples
// 100 ms apart and three held samples, 100, 200 and 300 see it down, 400 sees it up, and 500
// releases: 100 * (3 + 2).
TEST(KeyWatch, ALostUpIsReleasedAtTheSecondSampleThatSeesItUp) {
  const KeyScene::Options chord{.fn_on = true, .watch = true};
  const std::vector<LostCase> cases = {
      {"Win, lost before the first sample", chord, {down(kCtrl), down(kWin)}, 0, kWin, "Release(ctrl-win)"},
      {"Win, lost after three samples", chord, {down(kCtrl), down(kWin)}, 3, kWin, "Release(ctrl-win)"},
      {"Ctrl", chord, {down(in::kVkRControl), down(kWin)}, 1, in::kVkRControl, "Release(ctrl-win)"},
      {"the right Win, read while the left one is up", chord, {down(kCtrl), down(in::kVkRWin)}, 3, in::kVkRWin,
       "Release(ctrl-win)"},
      {"the middle button", {.fn_on = true, .mice = bit(2), .watch = true}, {button_down(2)}, 1, in::kVkMButton,
       "Release(mouse 2)"},
      {"X button 2", {.fn_on = true, .mice = bit(4), .watch = true}, {button_down(4)}, 2, in::kVkXButton2,
       "Release(mouse 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyScene s(c.options);
    // The presses go straight to the input with no time added, because the expected release time
    // counts only the samples taken after them.
    for (const auto& e : c.press) ASSERT_TRUE(e(s.input));
    // Taking the signals also empties the list, so the single press does not show up in the
    // comparisons below.
    ASSERT_EQ(s.take().size(), 1u);
    for (int i = 0; i < c.held_samples; ++i) {
      s.sample();
      EXPECT_EQ(s.take(), std::vector<std::string>{}) << "held, sample " << i;
    }
    s.input.set_key_state(c.lost, false);
    s.sample();
    EXPECT_EQ(s.take(), std::vector<std::string>{}) << "the first sample that sees it up";
    s.sample();
    EXPECT_EQ(s.take_timed(),
              (std::vector<std::string>{c.released + "@" + std::to_string(100 * (c.held_samples + 2))}));
    // Releasing through the watch has to clear the machine's state too; otherwise the next sample
    // would release the same trigger again.
    EXPECT_FALSE(s.keys().chord);
    EXPECT_FALSE(s.keys().mouse_held);
    s.sample();
    EXPECT_EQ(s.take(), std::vector<std::string>{}) << "released once";
  }
}

// The watch writes what it sampled back into the key state: after the release Win is up and Ctrl,
// still down, stays set. The real key-ups that arrive later then have no chord left to end, so
// there is no second Release.
TEST(KeyWatch, TheChordKeysAreSampledIntoTheState) {
  KeyScene s({.fn_on = true, .watch = true});
  s.at(0s, down(kCtrl));
  s.at(0s, down(kWin));
  s.input.set_key_state(kWin, false);
  s.sample();
  s.sample();
  EXPECT_EQ(s.take(), (std::vector<std::string>{"Press(ctrl-win)", "Release(ctrl-win)"}));
  EXPECT_EQ(s.keys(), (KeyState{.ctrl = true}));
  s.at(0s, up(kWin));
  s.at(0s, up(kCtrl));
  EXPECT_EQ(s.take(), std::vector<std::string>{}) << "the late key-ups find no chord";
}

// With fn_on off and an empty mask no trigger is held, even though the keys are down. The watch
// then leaves the state alone: Win still counts as down after three samples that could have seen
// it up.
TEST(KeyWatch, NothingWhileNoTriggerIsHeld) {
  KeyScene s({.fn_on = false, .mice = 0, .watch = true});
  for (int i = 0; i < 3; ++i) s.sample();
  // Down, but taken by no trigger: the watch has nothing to release.
  s.at(0s, down(kCtrl));
  s.at(0s, down(kWin));
  s.at(0s, button_down(2));
  s.input.set_key_state(kWin, false);
  s.input.set_key_state(in::kVkMButton, false);
  for (int i = 0; i < 3; ++i) s.sample();
  EXPECT_EQ(s.take(), std::vector<std::string>{});
  EXPECT_TRUE(s.keys().ctrl && s.keys().win) << "the state is left as the hooks saw it";
}

// The hook thread, the key watch and the tap timers at once, while the clock runs on
// another thread: every press is released exactly once, and the channel ends with the
// callback.
TEST(KeyWatch, HooksWatchAndTapTimersTogether) {
  KeyScene s({.fn_on = true, .watch = true});
  std::atomic<bool> running{true};
  std::thread ticking([&] {
    while (running) {
      // Samples and tap deadlines come due on this thread, at any point between the key events
      // sent by the main thread.
      s.clock.advance(37ms);
      std::this_thread::yield();
    }
  });
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(s.input.key_down(kCtrl));
    ASSERT_TRUE(s.input.key_down(kWin));
    // Rounds 0, 3, 6 and so on also tap Shift inside the chord. That may add other signals but
    // must not add or lose a press or a release.
    if (i % 3 == 0) {
      ASSERT_TRUE(s.input.key_down(kShift));
      ASSERT_TRUE(s.input.key_up(kShift));
    }
    ASSERT_TRUE(s.input.key_up(kWin));
    ASSERT_TRUE(s.input.key_up(kCtrl));
  }
  running = false;
  ticking.join();
  // Emptying the slot drops the last sender. The loop below reads what is still queued and then
  // ends; with a sender alive it would go on waiting.
  set_trigger_callback(nullptr);
  int presses = 0, releases = 0;
  while (auto signal = s.signals->receive()) {
    // How the clock falls decides whether a round's press arrives as a chord Press or as a
    // TapPress, so the two are counted together. Each comparison adds 0 or 1.
    presses += signal->signal.is_chord(TriggerSignal::Kind::Press) || signal->signal.kind == TriggerSignal::Kind::TapPress;
    releases += signal->signal.is_chord(TriggerSignal::Kind::Release);
  }
  EXPECT_EQ(presses, kRounds);
  EXPECT_EQ(releases, kRounds);
}

}  // namespace
}  // namespace vesk::dictate
