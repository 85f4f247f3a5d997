// Named threads, a parker and a write-once cell.
//
// Thread names are part of the behaviour ("vesk-capture-watchdog"). Linux keeps only 15
// bytes of a thread's name, so the full name is also kept in a registry that tests and
// diagnostics read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace vesk {

struct SpawnOptions {
  size_t stack_bytes = 0;  // 0: the system's default
};

// A joinable thread that carries its full name.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();  // joins when still joinable: nobody leaves a thread running by accident

  bool joinable() const;
  void join();
  void detach();
  const std::string& name() const { return name_; }

 private:
  friend Result<NamedThread> spawn_named(std::string name, std::function<void()> body, SpawnOptions options);
  uint64_t handle_ = 0;  // pthread_t, 64 bits on every system this runs on
  bool joinable_ = false;
  std::string name_;
};

// Starts `body` on a new thread called `name`; the failure text is the system's.
Result<NamedThread> spawn_named(std::string name, std::function<void()> body, SpawnOptions options = {});

// The full name of the calling thread ("" when it was not started by spawn_named).
std::string current_thread_name();
// The full names of the threads started by spawn_named that are still running; a thread is
// listed by the time spawn_named returns, until its body has returned.
std::vector<std::string> running_thread_names();
// The full names of those of them that are waiting in NamedThread::join for another to end.
std::vector<std::string> joining_thread_names();
// The stack size the calling thread was given (0 when unknown).
size_t current_thread_stack_bytes();

// Jobs run once their delay has passed on a clock, each on a thread of its own, all owned
// here: stop() cancels those still waiting and joins every one, so nothing a job reaches is
// touched after its owner is gone. Never call stop() from one of the jobs.
class DelayedRuns {
 public:
  DelayedRuns() = default;
  DelayedRuns(const DelayedRuns&) = delete;
  DelayedRuns& operator=(const DelayedRuns&) = delete;
  ~DelayedRuns() { stop(); }

  // Starts a thread called `name` that runs `job` once `delay` has passed on `clock`, unless
  // stop() comes first. Fails when the thread cannot start or the runs are stopped.
  Status after(std::string name, Clock& clock, Nanos delay, std::function<void()> job);
  // Cancels every run still waiting and waits for those already running; later runs refuse.
  void stop();

 private:
  struct Run {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;  // guards stopped_ and runs_; the waiting threads share it with their cv
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::vector<Run> runs_;
};

// One thread parks; any other unparks it. An unpark before the park is not lost.
class Parker {
 public:
  explicit Parker(Clock& clock = system_clock()) : clock_(clock) {}
  void park();
  // Answers true when woken by unpark, false when the time ran out.
  bool park_for(Nanos timeout);
  // The same until the clock reads `deadline`: a waiter that read the clock earlier parks until
  // the instant it meant, even if the clock moved on in between.
  bool park_until(Nanos deadline);
  void unpark();

 private:
  Clock& clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// A value set at most once; later sets are refused.
template <class T>
class WriteOnce {
 public:
  bool set(T value) {
    std::lock_guard<std::mutex> l(mutex_);
    if (value_) return false;
    value_.emplace(std::move(value));
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard<std::mutex> l(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace vesk
