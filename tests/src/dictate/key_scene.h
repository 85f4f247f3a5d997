// The trigger side as an arm sets it up: the simulated keyboard and mouse on the fake clock,
// the real hook thread "dictate-keys" (and, when asked, the key watch), the key state cleared,
// the trigger settings given, and a fresh trigger callback whose channel the test reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/threads.h"
#include "platform/input/sim_input.h"
#include "src/dictate/hooks.h"
#include "src/dictate/key_machine.h"
#include "src/dictate/key_watch.h"
#include "src/dictate/state.h"
#include "src/dictate/taps.h"

namespace vesk::dictate::testing {

using namespace std::chrono_literals;

// Waits (for real, with a limit) until `done()`; for conditions no one signals.
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

struct KeyScene {
  struct Options {
    bool fn_on = true;
    uint64_t mice = 0;
    bool choosing = false;
    bool watch = false;
    Clock* route_clock = nullptr;  // the callback's clock; the scene's own when none
  };

  FakeClock clock;
  platform::SimInput input{clock};
  Nanos t0 = clock.instant();
  std::optional<TriggerReceiver> signals;
  NamedThread hooks;
  uint32_t hook_thread_id = 0;
  std::atomic<bool> armed{true};
  NamedThread watch;

  KeyScene() : KeyScene(Options{}) {}
  explicit KeyScene(Options o) {
    clear_key_state();
    trigger_settings().fn_on = o.fn_on;
    trigger_settings().mice = o.mice;
    trigger_settings().choosing = o.choosing;
    auto ends = trigger_channel();
    signals.emplace(std::move(ends.receiver));
    set_trigger_callback(make_trigger_callback(o.route_clock ? *o.route_clock : clock, ends.sender));
    auto handshake = std::make_shared<std::promise<Result<uint32_t>>>();
    auto answer = handshake->get_future();
    hooks = spawn_named("dictate-keys", [this, handshake] { hook_thread_main(input, std::move(*handshake)); }).value();
    auto id = answer.get();
    EXPECT_TRUE(id.ok());
    if (id) hook_thread_id = *id;
    if (o.watch) {
      watch = spawn_named("dictate-keys-watch", [this] { watch_trigger_keys(input, clock, armed); }).value();
      EXPECT_TRUE(clock.wait_for_sleepers(1));
    }
  }

  ~KeyScene() {
    set_trigger_callback(nullptr);
    if (watch.joinable()) {
      armed = false;
      // It ends within one period of the flag going down.
      clock.advance(kKeyWatchPeriod);
      watch.join();
    }
    input.post_quit(hook_thread_id);
    hooks.join();
    trigger_settings().fn_on = false;
    trigger_settings().mice = 0;
    trigger_settings().choosing = false;
  }

  // Moves the clock, then runs one key event.
  void at(Nanos gap, const std::function<bool(platform::SimInput&)>& event) {
    clock.advance(gap);
    ASSERT_TRUE(event(input));
  }

  // The signals delivered so far, as "Press(ctrl-win)".
  std::vector<std::string> take() {
    std::vector<std::string> out;
    while (auto s = signals->try_receive()) out.push_back(describe(s->signal));
    return out;
  }
  // The same with each instant, in milliseconds from the start: "TapHold@898".
  std::vector<std::string> take_timed() {
    std::vector<std::string> out;
    while (auto s = signals->try_receive())
      out.push_back(describe(s->signal) + "@" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s->at - t0).count()));
    return out;
  }

  // One period of the key watch: the clock moves on and the watch has sampled and sleeps again.
  void sample() {
    ASSERT_TRUE(eventually([&] { return clock.settled(1); }));
    clock.advance(kKeyWatchPeriod);
    ASSERT_TRUE(eventually([&] { return clock.settled(1); }));
  }

  KeyState keys() { return *lock_dictate(key_state(), "key state"); }
};

}  // namespace vesk::dictate::testing
