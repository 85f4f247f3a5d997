// An awaitable wait on a Clock for one task: it ends when the clock reaches a deadline or when
// something the task waits for calls `wake`. Every bound of an async task goes through one, so
// a FakeClock moves it like the waits of threads.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/clock.h"
#include "common/runtime.h"

namespace vesk {

class ClockAlarm {
 public:
  static constexpr Nanos kNever = Nanos::max();

  // `executor` must be the only one that calls wait_until and wake (a strand, or one thread).
  ClockAlarm(asio::any_io_executor executor, const Clock& clock);
  ClockAlarm(const ClockAlarm&) = delete;
  ClockAlarm& operator=(const ClockAlarm&) = delete;

  // Suspends until wake() (true) or until the instant reaches `deadline` (false); kNever waits
  // for wake() alone. A wake() that came while nobody waited ends the next wait at once.
  Task<bool> wait_until(Nanos deadline);
  void wake();

  const Clock& clock() const { return clock_; }

 private:
  asio::steady_timer timer_;
  const Clock& clock_;
  FakeClock* fake_ = nullptr;  // looked at every millisecond, since it moves without telling
  bool woken_ = false;
};

}  // namespace vesk
