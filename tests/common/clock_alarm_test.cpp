#include "common/clock_alarm.h"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <future>

namespace vesk {
namespace {

Task<void> wait_twice(ClockAlarm& alarm, Nanos deadline, std::promise<std::pair<bool, bool>>& done) {
  const bool first = co_await alarm.wait_until(deadline);
  const bool second = co_await alarm.wait_until(deadline);
  done.set_value({first, second});
}

// A wake that came before the wait ends it at once; the next wait runs to the deadline, which
// only the fake clock's move reaches, and the clock counts the task as a waiter meanwhile.
TEST(ClockAlarm, EndsOnWakeOrWhenTheFakeClockReachesTheDeadline) {
  FakeClock clock;
  Runtime runtime(1, 1);
  auto strand = asio::make_strand(runtime.io());
  ClockAlarm alarm(strand, clock);
  std::promise<std::pair<bool, bool>> done;
  auto result = done.get_future();
  const Nanos deadline = clock.instant() + std::chrono::seconds(5);
  asio::post(strand, [&] { alarm.wake(); });
  auto job = wait_twice(alarm, deadline, done);
  asio::co_spawn(strand, std::move(job), asio::detached);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(4999));
  // Still waiting, and not yet due.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!clock.settled(1)) ASSERT_LT(std::chrono::steady_clock::now(), end);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(true, false));
  EXPECT_TRUE(clock.settled(0));
  runtime.shutdown();
}

}  // namespace
}  // namespace vesk
