// The keyboard and mouse simulation: hook procedures run on the thread that installed them,
// inside its message loop, before the test's press returns; the key state follows the events
// unless set apart; injected input comes back flagged; refusals and failures as scripted.
#include "platform/input/sim_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// What the procedures saw; they are plain functions, so this is process-wide.
struct Seen {
  // Guards the events, which the hook thread adds and the test thread takes.
  std::mutex mutex;
  std::vector<std::string> events;
  // Read without the lock, so a test sets it before its hook thread starts and clears it only
  // after the join. It also decides whether keyboard_proc calls the next hook.
  SimInput* reinject = nullptr;  // the keyboard procedure injects a key when it sees 'A'
};
Seen seen;

// Each event is written as code, message, key, flags and time in milliseconds: "key 0 256 162 0
// 12345" is a key-down of key 162 at 12345 ms.
intptr_t keyboard_proc(int code, uintptr_t message, const KeyboardHookData* d) {
  {
    std::lock_guard<std::mutex> l(seen.mutex);
    seen.events.push_back("key " + std::to_string(code) + " " + std::to_string(message) + " " +
                          std::to_string(d->vk_code) + " " + std::to_string(d->flags) + " " + std::to_string(d->time));
  }
  // The lock is released by now, as the mutex is not recursive and the injected key comes to this
  // same procedure. That key is 'B', so the injection does not repeat itself.
  if (message == kWmKeyDown && d->vk_code == 'A' && seen.reinject) seen.reinject->send_input({{'B', 0, 0}});
  // The 7 is an arbitrary result that a test can recognise in the recorded delivery.
  return seen.reinject ? seen.reinject->call_next_hook(code, message, d) : 7;
}

intptr_t mouse_proc(int code, uintptr_t message, const MouseHookData* d) {
  std::lock_guard<std::mutex> l(seen.mutex);
  seen.events.push_back("mouse " + std::to_string(code) + " " + std::to_string(message) + " " +
                        std::to_string(d->mouse_data));
  return 0;
}

// Empties the list as it reads it, so each call returns just what came since the last one. Tests
// also call it first to discard what an earlier test left.
std::vector<std::string> take_seen() {
  std::lock_guard<std::mutex> l(seen.mutex);
  return std::exchange(seen.events, {});
}

// A hook thread as the program runs one: install both, say its id, loop, remove both.
struct HookThread {
  SimInput& input;
  std::promise<uint32_t> id;
  std::promise<int> ended_with;
  std::atomic<uint32_t> tid{0};
  std::thread thread;
  explicit HookThread(SimInput& in) : input(in) {
    // Started in the constructor's body, when the promises and the id it uses already exist.
    thread = std::thread([this] {
      const HookHandle k = input.set_keyboard_hook(keyboard_proc);
      const HookHandle m = input.set_mouse_hook(mouse_proc);
      tid = input.current_thread_id();
      // Set after both hooks are requested, so a test that has the id can press keys at once.
      id.set_value(tid);
      int r;
      // Both 0, after a quit, and -1, after a failure, end the loop, and either way the hooks are
      // removed before the result is published.
      while ((r = input.get_message()) > 0) {
      }
      input.unhook(k);
      input.unhook(m);
      ended_with.set_value(r);
    });
  }
  ~HookThread() {
    // A test that joined the thread itself leaves nothing to do; destroying a thread that is still
    // joinable would terminate the program.
    if (!thread.joinable()) return;
    input.post_quit(tid);  // a test that failed half way still ends its thread
    thread.join();
  }
};

TEST(SimInput, ProceduresRunOnTheHookThreadBeforeThePressReturns) {
  FakeClock clock(12'345ms);
  SimInput input(clock);
  seen.reinject = nullptr;
  take_seen();
  HookThread hooks(input);
  const uint32_t id = hooks.id.get_future().get();
  EXPECT_NE(id, input.current_thread_id());

  EXPECT_TRUE(input.key_down(kVkLControl));
  // Nothing waits between the press and this look, so it holds only if the procedure finished
  // before key_down returned.
  EXPECT_EQ(take_seen(), (std::vector<std::string>{"key 0 256 162 0 12345"}));
  clock.advance(5ms);
  EXPECT_TRUE(input.keyboard(kWmSysKeyUp, kVkLControl));
  EXPECT_TRUE(input.button_down(2));
  EXPECT_TRUE(input.button_up(3));
  EXPECT_TRUE(input.keyboard(kWmKeyDown, 'Q', 0, -1));
  // A release carries flag 128. Button 3 arrives as 65536, which is 1 in the high word of the
  // mouse data, while button 2 has 0 there.
  EXPECT_EQ(take_seen(), (std::vector<std::string>{"key 0 261 162 128 12350", "mouse 0 519 0", "mouse 0 524 65536",
                                                   "key -1 256 81 0 12350"}));
  auto d = input.deliveries();
  ASSERT_EQ(d.size(), 5u);
  for (auto& one : d) {
    EXPECT_EQ(one.thread_id, id);
    EXPECT_FALSE(one.passed_on) << "these procedures do not call the next hook";
  }
  EXPECT_EQ(d[0].result, 7);

  EXPECT_TRUE(input.post_quit(id));
  EXPECT_EQ(hooks.ended_with.get_future().get(), 0);
  // Joined before the hook changes are read; the destructor then finds nothing to join.
  hooks.thread.join();
  auto changes = input.hook_changes();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_TRUE(changes[0].installed && changes[0].kind == SimInput::HookKind::Keyboard && changes[0].thread_id == id);
  EXPECT_TRUE(changes[1].installed && changes[1].kind == SimInput::HookKind::Mouse);
  EXPECT_FALSE(changes[2].installed || changes[3].installed);
  EXPECT_EQ(input.installed_hooks(), 0u);
  EXPECT_TRUE(input.key_down('Z')) << "with no hook an event reaches nobody and does not wait";
  EXPECT_TRUE(take_seen().empty());
}

TEST(SimInput, KeyStateFollowsTheEventsUnlessSetApart) {
  SimInput input;
  auto down = [&](uint32_t vk) { return key_is_down(input.async_key_state(vk)); };
  input.key_down(kVkRControl);
  EXPECT_TRUE(down(kVkRControl));
  EXPECT_TRUE(down(kVkControl)) << "the side-less key reads either side";
  EXPECT_FALSE(down(kVkLControl));
  input.key_up(kVkRControl);
  EXPECT_FALSE(down(kVkControl));

  input.key_down(kVkLWin);
  input.set_key_state(kVkLWin, false);  // its key-up is lost
  EXPECT_FALSE(down(kVkLWin));
  // No hook is installed in this test, so the key state follows the events without a single
  // delivery.
  EXPECT_EQ(input.deliveries().size(), 0u);

  const std::vector<std::pair<uint64_t, uint32_t>> buttons = {{2, kVkMButton}, {3, kVkXButton1}, {4, kVkXButton2}};
  for (auto [code, vk] : buttons) {
    input.button_down(code);
    EXPECT_TRUE(down(vk)) << code;
    input.button_up(code);
    EXPECT_FALSE(down(vk)) << code;
  }
  input.mouse(kWmLButtonDown);
  EXPECT_TRUE(down(kVkLButton));
  // A held key sets just the top bit, which makes the 16-bit value negative.
  EXPECT_EQ(input.async_key_state(kVkLButton), int16_t(-0x8000));
  // An unknown key code reads as up rather than failing.
  EXPECT_EQ(input.async_key_state(0x1234), 0);
}

TEST(SimInput, InjectedInputComesBackFlaggedAndIsRecorded) {
  FakeClock clock(Nanos(0));
  SimInput input(clock);
  seen.reinject = &input;
  take_seen();
  HookThread hooks(input);
  const uint32_t id = hooks.id.get_future().get();

  EXPECT_EQ(input.send_input({{0xE8, 0, 0}, {0xE8, 0, kKeyEventFKeyUp}}), 2u);
  // Flag 16 marks injected input, and a release adds 128, hence 144 for the second event.
  EXPECT_EQ(take_seen(), (std::vector<std::string>{"key 0 256 232 16 0", "key 0 257 232 144 0"}));
  // A procedure that injects does not wait for itself: its key comes next.
  EXPECT_TRUE(input.key_down('A'));
  EXPECT_TRUE(input.key_up('A'));
  EXPECT_EQ(take_seen(), (std::vector<std::string>{"key 0 256 65 0 0", "key 0 256 66 16 0", "key 0 257 65 128 0"}));
  // The procedure injected only the press of 'B', so it stays down.
  EXPECT_TRUE(key_is_down(input.async_key_state('B')));

  auto batches = input.sent_batches();
  // One batch is the test's own and one is the procedure's; key_down and key_up add none.
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][1].vk, 0xE8);
  EXPECT_EQ(batches[0][1].flags, kKeyEventFKeyUp);
  for (auto& d : input.deliveries()) {
    EXPECT_TRUE(d.passed_on);
    EXPECT_EQ(d.result, SimInput::kNextHookResult);
  }
  input.post_quit(id);
  hooks.thread.join();
  // Cleared after the join, while the input it points to still exists; later tests would otherwise
  // find a dangling pointer.
  seen.reinject = nullptr;
}

TEST(SimInput, RefusalsAndAFailingLoopAsScripted) {
  SimInput input;
  input.refuse_keyboard_hook(true);
  EXPECT_EQ(input.set_keyboard_hook(keyboard_proc), 0u);
  const HookHandle m = input.set_mouse_hook(mouse_proc);
  EXPECT_NE(m, 0u);
  input.refuse_mouse_hook(true);
  input.refuse_keyboard_hook(false);
  EXPECT_EQ(input.set_mouse_hook(mouse_proc), 0u);
  // The refusal set after this hook was installed does not affect it: it comes off once, and a
  // second unhook finds nothing.
  EXPECT_TRUE(input.unhook(m));
  EXPECT_FALSE(input.unhook(m));
  EXPECT_EQ(input.hook_changes().size(), 2u) << "refusals install nothing";

  EXPECT_FALSE(input.post_quit(99)) << "no such thread";
  // Mouse hooks are still refused here, so this thread runs its loop with the keyboard hook alone.
  HookThread hooks(input);
  const uint32_t id = hooks.id.get_future().get();
  input.fail_message_loop(id);
  EXPECT_EQ(hooks.ended_with.get_future().get(), -1);
}

}  // namespace
}  // namespace vesk::platform
