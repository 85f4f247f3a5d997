/*
 * Suspends one coroutine on an asio timer in a loop that checks the wake flag and the clock before
 * each sleep, so a timer that ran out and one that was cancelled take the same path.
 */
#include "common/clock_alarm.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk {

ClockAlarm::ClockAlarm(asio::any_io_executor executor, const Clock& clock)
    : timer_(std::move(executor)), clock_(clock), fake_(dynamic_cast<FakeClock*>(const_cast<Clock*>(&clock))) {}

void ClockAlarm::wake() {
  woken_ = true;
  timer_.cancel();
}

Task<bool> ClockAlarm::wait_until(Nanos deadline) {
  // While a FakeClock waits, it counts this task among its waiters.
  struct Counted {
    FakeClock* fake;
    Nanos deadline;
    Counted(FakeClock* f, Nanos d) : fake(f), deadline(d) {
      if (fake) fake->enter_wait(deadline);
    }
    ~Counted() {
      if (fake) fake->leave_wait(deadline);
    }
  };
  const Counted counted(deadline == kNever ? nullptr : fake_, deadline);
  for (;;) {
    // The flag is checked before the deadline, so when both hold the answer is true and the wake
    // is used up.
    if (woken_) {
      woken_ = false;
      co_return true;
    }
    Nanos step = std::chrono::hours(24);
    if (deadline != kNever) {
      const Nanos now = clock_.instant();
      if (now >= deadline) co_return false;
      step = deadline - now;
    }
    if (fake_ && deadline != kNever && step > std::chrono::milliseconds(1)) step = std::chrono::milliseconds(1);
    timer_.expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(step));
    boost::system::error_code ec;
    // Cancelling lands in `ec` instead of throwing out of the coroutine; the checks above decide
    // what it meant.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace vesk
