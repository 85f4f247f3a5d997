// Time as the program sees it. Every wait and timer goes through a Clock so that tests move
// a FakeClock instead of sleeping.
//
// - instant: keeps counting while the machine sleeps (deadlines, ages of things).
// - unbiased: stops while the machine sleeps (telling slept time from running time).
// - perf counter: device clock stamps, in 100 ns units.
// - wall: Unix milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace vesk {

using Nanos = std::chrono::nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Nanos instant() const = 0;
  virtual Nanos unbiased() const = 0;
  virtual int64_t perf_counter_100ns() const = 0;
  virtual int64_t wall_unix_ms() const = 0;
  virtual void sleep_for(Nanos d) = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `done()` or until the instant
  // reaches `deadline`; answers `done()`.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                          const std::function<bool()>& done) = 0;
};

// Converts a performance-counter reading to 100 ns units without overflow. A frequency of
// zero or less gives 0.
int64_t counter_to_100ns(int64_t counter, int64_t frequency);

// The machine's clocks. Here: CLOCK_BOOTTIME, CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW as the
// counter. On Windows: the performance counter (which counts on through sleep) for the instant
// and the counter, the unbiased interrupt time for the unbiased time.
class SystemClock final : public Clock {
 public:
  Nanos instant() const override;
  Nanos unbiased() const override;
  int64_t perf_counter_100ns() const override;
  int64_t wall_unix_ms() const override;
  void sleep_for(Nanos d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                  const std::function<bool()>& done) override;
};

// The process's clock (a SystemClock unless a test put another in place).
Clock& system_clock();

// The wall clock as whole Unix milliseconds; 0 while it reads before 1970.
uint64_t unix_millis(const Clock& clock);

// A clock that moves only when told. `advance` moves every reading; `sleep_machine` moves all
// but the unbiased time, as a suspended machine does. Sleeps are recorded; with auto-advance
// on, a sleep moves the clock itself (for code that runs on the test's own thread), otherwise
// it waits until the test advances past its end.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Nanos start = std::chrono::hours(1), int64_t wall_start_ms = 1'800'000'000'000);

  Nanos instant() const override;
  Nanos unbiased() const override;
  int64_t perf_counter_100ns() const override;
  int64_t wall_unix_ms() const override;
  void sleep_for(Nanos d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                  const std::function<bool()>& done) override;

  void advance(Nanos d);
  void sleep_machine(Nanos d);
  void set_auto_advance(bool on);
  // Sets the wall clock alone, as a user or time service does (backwards and before 1970
  // included); the other readings stay.
  void set_wall_unix_ms(int64_t ms);
  std::vector<Nanos> sleeps() const;
  // Blocks (for real, briefly) until `n` threads are inside sleep_for or wait_until.
  bool wait_for_sleepers(size_t n, std::chrono::milliseconds real_limit = std::chrono::minutes(1)) const;
  // Exactly `n` threads wait on the clock, none of them for an instant already reached: when
  // those are all the threads there are, nothing happens until the clock moves.
  bool settled(size_t n) const;
  // The instants the threads inside sleep_for or wait_until wait for, earliest first.
  std::vector<Nanos> deadlines() const;
  // An awaitable wait that looks at the clock itself (common/clock_alarm.h) counts as a waiter
  // from `enter_wait` to `leave_wait`, as a thread inside wait_until does.
  void enter_wait(Nanos deadline);
  void leave_wait(Nanos deadline);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable moved_;
  Nanos instant_;
  Nanos unbiased_;
  int64_t wall_ms_;
  bool auto_advance_ = false;
  size_t sleepers_ = 0;
  std::vector<Nanos> sleeps_;
  std::multiset<Nanos> deadlines_;  // of the threads inside sleep_for or wait_until
};

}  // namespace vesk
