// Running a real recording in tests of the application: a mover that lets simulated time pass
// while a half thread must see its stop flag (a join on a fake clock would otherwise never
// end), and a recording of the meeting's sound alone, which needs no device of the scene.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "capture/recording_checks.h"
#include "capture/start.h"
#include "capture/state.h"
#include "common/clock.h"
#include "common/threads.h"
#include "platform/audio/sim_audio.h"
#include "platform/shell/shell.h"
#include "tests/capture/track_files.h"

namespace vesk::capture::testing {

inline size_t half_threads_running() {
  const auto names = running_thread_names();
  return size_t(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n == "vesk-mic" || n == "vesk-system"; }));
}

// A half that never came up is let go rather than joined, so it may still be ending (and
// holding its share of the track) when the start answers. True once no half thread runs.
inline bool half_threads_ended(std::chrono::seconds limit = std::chrono::minutes(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (half_threads_running() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// While it lives, moves the clock to the next event wake whenever every half thread waits on
// one for a later instant, so their loops come round and see what the test did meanwhile. With
// a limit it never moves the clock past it: a test thread that is kept off the processor for a
// while then finds the clock where it asked, not wherever the mover got to.
class TimeMover {
 public:
  TimeMover(FakeClock& clock, platform::SimAudio& audio, std::optional<Nanos> limit = std::nullopt)
      : clock_(clock), audio_(audio), limit_(limit) {
    auto t = spawn_named("time-mover", [this] { run(); });
    EXPECT_TRUE(t);
    if (t) thread_ = std::move(*t);
  }
  ~TimeMover() {
    done_.store(true, std::memory_order_seq_cst);
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    while (!done_.load(std::memory_order_seq_cst)) {
      const size_t halves = half_threads_running();
      const auto waits = audio_.waiting();
      const Nanos now = clock_.instant();
      if (limit_ && now >= *limit_) {
        std::this_thread::yield();
        continue;
      }
      const bool all_waiting = halves > 0 && waits.size() == halves &&
                               std::all_of(waits.begin(), waits.end(), [&](const auto& w) { return w.wakes_at > now; });
      if (!all_waiting) {
        std::this_thread::yield();
        continue;
      }
      Nanos next = waits[0].wakes_at;
      for (const auto& w : waits) next = std::min(next, w.wakes_at);
      if (limit_) next = std::min(next, *limit_);
      clock_.advance(next - now);
      audio_.nudge_waiters();
    }
  }

  FakeClock& clock_;
  platform::SimAudio& audio_;
  std::optional<Nanos> limit_;
  std::atomic<bool> done_{false};
  NamedThread thread_;
};

// Joins what runs of the app's capture, letting time pass meanwhile: the tray's stop.
inline void halt_with_time_moving(shell::App& app, FakeClock& clock, platform::SimAudio& audio) {
  TimeMover mover(clock, audio);
  halt_capture_for_stop(app);
}

// A recording of the meeting's sound into all-day pieces in a folder of its own, for tests
// that need one to run; its end halts it and empties the capture state.
class RunningRecording {
 public:
  RunningRecording(shell::App& app, FakeClock& clock, platform::SimAudio& audio)
      : app_(app), clock_(clock), audio_(audio) {
    StartRequest request;
    request.microphone = false;
    auto started = start_capture(app, request, PieceTarget{folder_, 0});
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.failure().text);
  }
  ~RunningRecording() {
    {
      TimeMover mover(clock_, audio_);
      halt_capture_for_stop(app_);
      app_.state<CaptureState>().running.lock_ignoring_poison()->reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  RunningRecording(const RunningRecording&) = delete;
  RunningRecording& operator=(const RunningRecording&) = delete;

 private:
  shell::App& app_;
  FakeClock& clock_;
  platform::SimAudio& audio_;
  testing::TempFolder made_;
  std::filesystem::path folder_ = made_.path();
};

}  // namespace vesk::capture::testing
