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
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A fake clock seen through, except that timers sleep ten seconds longer: a sequence on it
// ends before any tap timer wakes, as when the user is quicker than the timer thread.
class LateTimers final : public Clock {
 public:
  explicit LateTimers(FakeClock& clock) : clock_(clock) {}
  Nanos instant() const override { return clock_.instant(); }
  Nanos unbiased() const override { return clock_.unbiased(); }
  int64_t perf_counter_100ns() const override { return clock_.perf_counter_100ns(); }
  int64_t wall_unix_ms() const override { return clock_.wall_unix_ms(); }
  void sleep_for(Nanos d) override { clock_.sleep_for(d + kLate); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                  const std::function<bool()>& done) override {
    return clock_.wait_until(lock, cv, deadline + kLate, done);
  }
  static constexpr Nanos kLate = std::chrono::seconds(10);

 private:
  FakeClock& clock_;
};

struct KeyScene {
  struct Options {
    bool fn_on = true;
    uint64_t mice = 0;
    bool choosing = false;
    bool watch = false;
    bool late_timers = false;  // the callback sees the clock through LateTimers
  };

  FakeClock clock;
  LateTimers late{clock};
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
    set_trigger_callback(make_trigger_callback(o.late_timers ? static_cast<Clock&>(late) : clock, ends.sender));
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

  // Waits until a signal of that kind has come; what came before it stays to be taken.
  std::optional<TimedSignal> wait_for(TriggerSignal::Kind kind) {
    for (auto& s : early)
      if (s.signal.kind == kind) return s;
    while (auto s = signals->receive_for(10s)) {
      early.push_back(*s);
      if (s->signal.kind == kind) return s;
    }
    return std::nullopt;
  }

  // The signals delivered so far, as "Press(ctrl-win)".
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& s : drain()) out.push_back(describe(s.signal));
    return out;
  }
  // The same with each instant, in milliseconds from the start: "TapHold@898".
  std::vector<std::string> take_timed() {
    std::vector<std::string> out;
    for (auto& s : drain())
      out.push_back(describe(s.signal) + "@" +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(s.at - t0).count()));
    return out;
  }
  std::vector<TimedSignal> drain() {
    std::vector<TimedSignal> out = std::exchange(early, {});
    while (auto s = signals->try_receive()) out.push_back(*s);
    return out;
  }
  std::vector<TimedSignal> early;

  // One period of the key watch: the clock moves on and the watch has sampled and sleeps again.
  void sample() {
    ASSERT_TRUE(eventually([&] { return clock.settled(1); }));
    clock.advance(kKeyWatchPeriod);
    ASSERT_TRUE(eventually([&] { return clock.settled(1); }));
  }

  KeyState keys() { return *lock_dictate(key_state(), "key state"); }
};

}  // namespace vesk::dictate::testing
