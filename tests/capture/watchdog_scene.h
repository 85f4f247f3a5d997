// A recording with its watchdog on the capture fixture's fake clock: a mover that lets time
// pass only while every thread of the scene waits on the clock (or the watchdog waits for the
// halves it joins), and the watchdog's lines stamped with the instant they were seen.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/start.h"
#include "capture/state.h"
#include "capture/watchdog.h"
#include "common/clock.h"
#include "common/diag.h"
#include "common/threads.h"
#include "tests/capture/capture_app.h"

namespace vesk::capture::testing {

struct SceneThreads {
  size_t halves = 0, watchdog = 0, passing = 0;
};

inline SceneThreads scene_threads() {
  SceneThreads t;
  for (const auto& n : running_thread_names()) {
    if (n == "vesk-mic" || n == "vesk-system") ++t.halves;
    if (n == "vesk-capture-watchdog") ++t.watchdog;
    if (n == "vesk-capture-probe" || n == "vesk-capture-playing" || n == "vesk-playing" || n == "vesk-outputs")
      ++t.passing;
  }
  return t;
}

inline bool watchdog_in_join() {
  for (const auto& n : joining_thread_names())
    if (n == "vesk-capture-watchdog") return true;
  return false;
}

// While it lives, moves the clock whenever nothing of the scene can go on without it: to the
// next wake of a simulated stream, at most `step` ahead, never past `limit`. `extra` counts
// waits on the clock of the test's own thread (a start that waits for a slow half).
class SceneMover {
 public:
  SceneMover(FakeClock& clock, platform::SimAudio& audio, Nanos limit, Nanos step = std::chrono::milliseconds(20),
             size_t extra = 0, std::function<void()> before_step = {}, std::function<bool()> halt = {})
      : clock_(clock),
        audio_(audio),
        limit_(limit),
        step_(step),
        extra_(extra),
        before_step_(std::move(before_step)),
        halt_(std::move(halt)) {
    auto t = spawn_named("scene-mover", [this] { run(); });
    EXPECT_TRUE(t);
    if (t) thread_ = std::move(*t);
  }
  ~SceneMover() {
    done_.store(true, std::memory_order_seq_cst);
    if (thread_.joinable()) thread_.join();
  }
  // The clock stops for good before the first step at which `halt` holds (asked on the mover's
  // thread, so it must not take the state lock).
  bool halted() const { return halted_.load(std::memory_order_seq_cst); }

  SceneMover(const SceneMover&) = delete;
  SceneMover& operator=(const SceneMover&) = delete;

 private:
  void run() {
    while (!done_.load(std::memory_order_seq_cst)) {
      const Nanos now = clock_.instant();
      if (now >= limit_) {
        std::this_thread::yield();
        continue;
      }
      const SceneThreads t = scene_threads();
      const auto waits = audio_.waiting();
      // A short-lived thread may wait on the clock (a probe inside a slow call) or not (one
      // that waits for the state lock); the watchdog joining halves waits on them, not on it.
      // Only a watchdog inside the join counts as joining: one that is merely slow to reach its
      // next wait (a loaded machine) is still working with the instant it took, and time that
      // passed meanwhile would stamp its lines late.
      const bool watchdog_joins = t.watchdog > 0 && watchdog_in_join();
      bool all_wait = false, joining = false;
      // While the test's own thread waits inside a start, the watchdog may wait for the state
      // lock that the start holds.
      for (size_t k = 0; k <= t.passing; ++k) {
        all_wait = all_wait || clock_.settled(t.halves + t.watchdog + k + extra_);
        if (extra_ > 0) all_wait = all_wait || clock_.settled(t.halves + k + extra_);
        joining = joining || (watchdog_joins && t.halves > 0 && waits.size() == t.halves &&
                              clock_.settled(t.halves + k + extra_));
      }
      if (!all_wait && !joining) {
        std::this_thread::yield();
        continue;
      }
      Nanos step = step_;
      for (const auto& w : waits) step = std::min(step, w.wakes_at - now);
      step = std::min(std::max(step, Nanos(1)), limit_ - now);
      // Whatever was said until now was said at this instant.
      if (before_step_) before_step_();
      if (halt_ && halt_()) {
        halted_.store(true, std::memory_order_seq_cst);
        limit_ = now;
        continue;
      }
      clock_.advance(step);
      audio_.nudge_waiters();
    }
  }

  FakeClock& clock_;
  platform::SimAudio& audio_;
  Nanos limit_;
  Nanos step_;
  size_t extra_;
  std::function<void()> before_step_;
  std::function<bool()> halt_;
  std::atomic<bool> halted_{false};
  std::atomic<bool> done_{false};
  NamedThread thread_;
};

struct StampedLine {
  Nanos at{0};
  std::string text;
};

// The capture fixture with its devices, the watchdog's lines, and a stop of the watchdog with
// time moving before the application goes.
struct WatchdogScene {
  CaptureApp f;
  DiagCapture diag;
  std::mutex lines_mutex;  // the mover stamps lines too
  std::vector<StampedLine> lines;
  bool moving = false;  // a run_until's mover is at work

  WatchdogScene() { f.add_devices(); }
  ~WatchdogScene() {
    // VESK_SHOW_LINES=1 prints what the scene said, with its instants.
    if (std::getenv("VESK_SHOW_LINES")) {
      collect();
      for (const auto& l : lines)
        std::fprintf(stderr, "%10.3f %s\n", std::chrono::duration<double>(l.at - lines.front().at).count(),
                     l.text.c_str());
    }
    SceneMover mover(f.clock, *f.audio, f.clock.instant() + std::chrono::hours(1));
    if (auto* w = f.app->extension<CaptureWatchdog>()) w->stop();
    halt_capture_for_stop(*f.app);
    f.app->state<CaptureState>().running.lock_ignoring_poison()->reset();
    // Halves that were let go end on their own; the clock they wait on goes with the fixture.
    EXPECT_TRUE(half_threads_ended());
  }

  void with_running(const std::function<void(RunningCapture&)>& at) {
    std::optional<SceneMover> mover;
    if (!moving) mover.emplace(f.clock, *f.audio, f.clock.instant() + std::chrono::seconds(3));
    f.with_running(at);
  }

  void start_watchdog() { start_capture_watchdog(*f.app); }

  Result<CaptureStarted, CaptureError> start(StartRequest request, size_t slow_halves = 0) {
    SceneMover mover(f.clock, *f.audio, f.clock.instant() + std::chrono::seconds(10), std::chrono::milliseconds(20),
                     slow_halves > 0 ? 1 : 0);
    return start_capture(*f.app, request);
  }

  // Takes the lines said since the last look, stamped with the clock's instant now.
  void collect() {
    std::lock_guard<std::mutex> l(lines_mutex);
    const auto all = diag.lines();
    const Nanos now = f.clock.instant();
    for (size_t i = lines.size(); i < all.size(); ++i) lines.push_back({now, all[i]});
  }

  // Lets time pass until `done` holds or `for_time` has passed on the clock; answers `done`.
  bool run_until(const std::function<bool()>& done, Nanos for_time,
                 const std::function<void()>& each_look = {}) {
    const Nanos limit = f.clock.instant() + for_time;
    SceneMover mover(f.clock, *f.audio, limit, std::chrono::milliseconds(20), 0, [this] { collect(); });
    return run_with(mover, limit, done, each_look);
  }
  // Lets time pass until `at_once` holds, asked before every step: the clock stands at the
  // first instant it held (it must not take the state lock).
  bool run_until_at_once(const std::function<bool()>& at_once, Nanos for_time) {
    const Nanos limit = f.clock.instant() + for_time;
    SceneMover mover(
        f.clock, *f.audio, limit, std::chrono::milliseconds(20), 0, [this] { collect(); },
        [at_once] { return at_once(); });
    return run_with(mover, limit, [&] { return mover.halted(); }, {});
  }
  bool run_with(SceneMover& mover, Nanos limit, const std::function<bool()>& done,
                const std::function<void()>& each_look) {
    (void)mover;
    moving = true;
    struct Moved {
      bool& moving;
      ~Moved() { moving = false; }
    } moved{moving};
    const auto real_limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      collect();
      if (each_look) each_look();
      if (done && done()) return true;
      if (f.clock.instant() >= limit && (!done || scene_threads().passing == 0)) {
        collect();
        return done ? done() : true;
      }
      if (std::chrono::steady_clock::now() > real_limit) {
        ADD_FAILURE() << "the scene did not come to rest";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  void run_for(Nanos for_time) { (void)run_until({}, for_time); }

  // Waits in real time, the clock standing still, until `done` holds.
  bool without_time(const std::function<bool()>& done) {
    const auto real_limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < real_limit) {
      collect();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  size_t count(const std::string& part) {
    collect();
    std::lock_guard<std::mutex> l(lines_mutex);
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const StampedLine& l) { return l.text.find(part) != std::string::npos; }));
  }
  bool said(const std::string& part) { return count(part) > 0; }
  std::vector<StampedLine> lines_with(const std::string& part) {
    collect();
    std::lock_guard<std::mutex> l(lines_mutex);
    std::vector<StampedLine> out;
    for (const auto& l : lines)
      if (l.text.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

  // Reads the running capture under the state lock; none when no capture runs. Time may
  // move meanwhile, since a watchdog that holds the lock may be joining halves.
  template <class T>
  std::optional<T> look(const std::function<T(RunningCapture&)>& at) {
    std::optional<SceneMover> mover;
    if (!moving) mover.emplace(f.clock, *f.audio, f.clock.instant() + std::chrono::seconds(3));
    auto running = f.app->state<CaptureState>().running.lock();
    if (!running || !(*running)->has_value()) return std::nullopt;
    return at(***running);
  }
};

inline StartRequest meeting(std::string id, bool microphone = true, bool system = true) {
  StartRequest r;
  r.meeting_id = std::move(id);
  r.microphone = microphone;
  r.system = system;
  return r;
}

inline std::vector<std::string> sorted_thread_names() {
  auto names = running_thread_names();
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vesk::capture::testing
