// The keyboard port's contract table: the same rows against the simulation here and against
// the system's hooks, key state and injected input on Windows. A hook thread runs as the
// triggers run theirs: both hooks installed, its id handed out, get_message in a loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/platform/desk_rigs.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Stamped on what the tests inject, so their own events are told from anything else.
constexpr uintptr_t kMark = 0x7E57'4B45;
// Keys that type nothing anywhere: unassigned, and F24.
constexpr uint16_t kUnassigned = 0xE8;
constexpr uint16_t kF24 = 0x87;

struct Seen {
  bool mouse = false;
  uintptr_t message = 0;
  uint32_t vk = 0;
  uint32_t scan = 0;
  uint32_t flags = 0;
  uint32_t mouse_data = 0;
  uintptr_t extra_info = 0;
};

// The procedures are plain functions: what they saw and the input to pass events on through
// are process-wide.
std::mutex seen_mutex;
std::vector<Seen> seen;
std::atomic<Input*> hooked{nullptr};

intptr_t keyboard_proc(int code, uintptr_t message, const KeyboardHookData* d) {
  if (code >= 0 && d) {
    std::lock_guard<std::mutex> l(seen_mutex);
    seen.push_back({false, message, d->vk_code, d->scan_code, d->flags, 0, d->extra_info});
  }
  return hooked.load()->call_next_hook(code, message, d);
}

intptr_t mouse_proc(int code, uintptr_t message, const MouseHookData* d) {
  const bool button = message != kWmMouseMove && message != kWmMouseWheel;
  if (code >= 0 && d && button) {
    std::lock_guard<std::mutex> l(seen_mutex);
    seen.push_back({true, message, 0, 0, d->flags, d->mouse_data, d->extra_info});
  }
  // The test's own clicks go no further: no window under the pointer gets them.
  if (code >= 0 && d && d->extra_info == kMark) return 1;
  return hooked.load()->call_next_hook(code, message, d);
}

std::vector<Seen> take_seen() {
  std::lock_guard<std::mutex> l(seen_mutex);
  return std::exchange(seen, {});
}

// Waits for `count` events that pass `wanted`; the bound only catches a hook that never runs.
std::vector<Seen> wait_seen(size_t count, bool (*wanted)(const Seen&)) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<Seen> kept;
  for (;;) {
    for (const Seen& s : take_seen())
      if (wanted(s)) kept.push_back(s);
    if (kept.size() >= count || std::chrono::steady_clock::now() > deadline) return kept;
    std::this_thread::sleep_for(1ms);
  }
}

// Waits until the key reads as `down`.
bool key_reads(Input& input, uint32_t vk, bool down) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (key_is_down(input.async_key_state(vk)) != down)
    if (std::chrono::steady_clock::now() > deadline) return false;
    else std::this_thread::sleep_for(1ms);
  return true;
}

// A hook thread as the triggers run it; a test that fails half way still ends it.
class HookThread {
 public:
  explicit HookThread(Input& input) : input_(input) {
    hooked.store(&input);
    take_seen();
    auto id = std::make_shared<std::promise<uint32_t>>();
    auto got = id->get_future();
    ended_ = ended_promise_.get_future();
    thread_ = std::thread([this, id] {
      const HookHandle keyboard = input_.set_keyboard_hook(keyboard_proc);
      const HookHandle mouse = input_.set_mouse_hook(mouse_proc);
      id->set_value(keyboard && mouse ? input_.current_thread_id() : 0);
      int ended = -2;
      if (keyboard && mouse)
        while ((ended = input_.get_message()) > 0) {
        }
      if (keyboard) input_.unhook(keyboard);
      if (mouse) input_.unhook(mouse);
      ended_promise_.set_value(ended);
    });
    id_ = got.get();
  }
  ~HookThread() {
    if (id_) input_.post_quit(id_);
    thread_.join();
  }
  uint32_t id() const { return id_; }
  // What the loop ended with once a quit was posted.
  int quit() {
    EXPECT_TRUE(input_.post_quit(id_));
    id_ = 0;
    return ended_.get();
  }

 private:
  Input& input_;
  uint32_t id_ = 0;
  std::promise<int> ended_promise_;
  std::future<int> ended_;
  std::thread thread_;
};

bool marked_key(const Seen& s) { return !s.mouse && s.extra_info == kMark; }

TEST(InputContract, HooksSeeInjectedKeysFlaggedWithTheirScanCodesAndExtraInfo) {
  auto rig = rigs::make_input_rig();
  HookThread hooks(rig->input());
  ASSERT_NE(hooks.id(), 0u) << "the hooks were refused";
  const std::vector<KeyboardInput> batch = {{kUnassigned, 0, 0, 0, kMark},
                                            {kUnassigned, 0, kKeyEventFKeyUp, 0, kMark},
                                            {kF24, 0x76, 0, 0, kMark},
                                            {kF24, 0x76, kKeyEventFKeyUp, 0, kMark}};
  EXPECT_EQ(rig->input().send_input(batch), 4u);
  const std::vector<Seen> got = wait_seen(batch.size(), marked_key);
  ASSERT_EQ(got.size(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    const bool up = (batch[i].flags & kKeyEventFKeyUp) != 0;
    EXPECT_EQ(got[i].message, up ? kWmKeyUp : kWmKeyDown) << i;
    EXPECT_EQ(got[i].vk, batch[i].vk) << i;
    EXPECT_EQ(got[i].scan, batch[i].scan) << i;
    EXPECT_EQ(got[i].flags & (kLlkhfInjected | kLlkhfUp), kLlkhfInjected | (up ? kLlkhfUp : 0u)) << i;
  }
  EXPECT_EQ(rig->input().send_input({}), 0u);
  EXPECT_EQ(hooks.quit(), 0);
}

TEST(InputContract, AKeyTheUserTypesComesUnflagged) {
  auto rig = rigs::make_input_rig();
  HookThread hooks(rig->input());
  ASSERT_NE(hooks.id(), 0u);
  if (!rig->type_as_user(kF24, true)) GTEST_SKIP() << "this system's test program types only by injecting";
  rig->type_as_user(kF24, false);
  const std::vector<Seen> got = wait_seen(2, [](const Seen& s) { return !s.mouse && s.vk == kF24; });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, kWmKeyDown);
  EXPECT_EQ(got[0].flags & kLlkhfInjected, 0u);
  EXPECT_EQ(got[1].message, kWmKeyUp);
  EXPECT_EQ(got[1].flags, kLlkhfUp);
}

TEST(InputContract, MouseButtonsReachTheMouseHook) {
  struct Row {
    uint64_t code;
    bool down;
    uintptr_t message;
    uint32_t high_word;
  };
  const Row rows[] = {{2, true, kWmMButtonDown, 0}, {2, false, kWmMButtonUp, 0},
                      {3, true, kWmXButtonDown, kXButton1}, {3, false, kWmXButtonUp, kXButton1},
                      {4, true, kWmXButtonDown, kXButton2}, {4, false, kWmXButtonUp, kXButton2}};
  auto rig = rigs::make_input_rig();
  HookThread hooks(rig->input());
  ASSERT_NE(hooks.id(), 0u);
  for (const Row& row : rows) rig->button(row.code, row.down, kMark);
  const std::vector<Seen> got = wait_seen(std::size(rows), [](const Seen& s) { return s.mouse; });
  ASSERT_EQ(got.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(got[i].message, rows[i].message) << i;
    EXPECT_EQ(got[i].mouse_data >> 16, rows[i].high_word) << i;
    EXPECT_EQ((got[i].flags & kLlmhfInjected) != 0, rig->buttons_injected()) << i;
  }
}

TEST(InputContract, KeyStateReadsAKeyWhileItIsHeld) {
  struct Row {
    uint16_t sent;
    uint32_t read;  // the key whose state follows it
  };
  const Row rows[] = {{kUnassigned, kUnassigned}, {kF24, kF24}, {kVkControl, kVkControl}, {kVkLControl, kVkControl}};
  auto rig = rigs::make_input_rig();
  Input& input = rig->input();
  for (const Row& row : rows) {
    ASSERT_TRUE(key_reads(input, row.read, false)) << row.sent;
    ASSERT_EQ(input.send_input({{row.sent, 0, 0, 0, kMark}}), 1u);
    const bool held = key_reads(input, row.read, true);
    // Let go whatever happened: a key left down would stay down for the whole session.
    ASSERT_EQ(input.send_input({{row.sent, 0, kKeyEventFKeyUp, 0, kMark}}), 1u);
    EXPECT_TRUE(held) << row.sent;
    EXPECT_TRUE(key_reads(input, row.read, false)) << row.sent;
  }
}

TEST(InputContract, AQuitEndsTheLoopWithZeroEvenOnePostedBeforeItsFirstWait) {
  auto rig = rigs::make_input_rig();
  Input& input = rig->input();
  for (const bool before_the_wait : {true, false}) {
    std::promise<uint32_t> id;
    std::promise<void> posted;
    std::promise<int> ended;
    auto got_id = id.get_future();
    auto may_wait = posted.get_future();
    auto end = ended.get_future();
    std::thread loop([&] {
      id.set_value(input.current_thread_id());
      if (before_the_wait) may_wait.wait();
      int r;
      while ((r = input.get_message()) > 0) {
      }
      ended.set_value(r);
    });
    const uint32_t thread = got_id.get();
    const bool quit = input.post_quit(thread);
    posted.set_value();
    EXPECT_TRUE(quit) << before_the_wait;
    // A refused quit still has to end the thread: once it waits, its queue is there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!quit && end.wait_for(10ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
      input.post_quit(thread);
    EXPECT_EQ(end.get(), 0) << before_the_wait;
    loop.join();
  }
}

TEST(InputContract, AHookIsRemovedOnceAndANullProcedureIsRefused) {
  auto rig = rigs::make_input_rig();
  Input& input = rig->input();
  hooked.store(&input);
  const HookHandle keyboard = input.set_keyboard_hook(keyboard_proc);
  const HookHandle mouse = input.set_mouse_hook(mouse_proc);
  ASSERT_NE(keyboard, 0u);
  ASSERT_NE(mouse, 0u);
  EXPECT_NE(keyboard, mouse);
  EXPECT_TRUE(input.unhook(keyboard));
  EXPECT_FALSE(input.unhook(keyboard));
  EXPECT_TRUE(input.unhook(mouse));
  EXPECT_FALSE(input.unhook(0));
  EXPECT_EQ(input.set_keyboard_hook(nullptr), 0u);
  EXPECT_EQ(input.set_mouse_hook(nullptr), 0u);
}

}  // namespace
}  // namespace vesk::platform
