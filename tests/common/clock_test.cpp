/*
 * Checks how the fake clock's several readings move when time is advanced, the machine sleeps or
 * the wall clock is set, and how sleeping and parked threads wake on that time. Tests with a
 * second thread wait until it is registered as a sleeper before they advance, because its end is
 * counted from the moment it begins to wait. The counter conversion is checked by a table, and the
 * real clock only by bounds.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/threads.h"

namespace vesk {
namespace {

TEST(FakeClock, MachineSleepMovesAllButTheUnbiasedTime) {
  FakeClock clock;
  auto i0 = clock.instant();
  auto u0 = clock.unbiased();
  auto p0 = clock.perf_counter_100ns();
  auto w0 = clock.wall_unix_ms();

  clock.advance(std::chrono::seconds(2));
  clock.sleep_machine(std::chrono::seconds(60));

  EXPECT_EQ(clock.instant() - i0, std::chrono::seconds(62));
  EXPECT_EQ(clock.unbiased() - u0, std::chrono::seconds(2));
  // 62 s in units of 100 ns is 62 × 10,000,000.
  EXPECT_EQ(clock.perf_counter_100ns() - p0, 620'000'000);
  EXPECT_EQ(clock.wall_unix_ms() - w0, 62'000);
}

TEST(FakeClock, AutoAdvanceSleepsMoveTheClockAndAreRecorded) {
  FakeClock clock;
  clock.set_auto_advance(true);
  auto start = clock.instant();
  // With auto-advance on, the sleep itself moves the clock. Otherwise this single thread would
  // wait for an advance that nobody makes.
  clock.sleep_for(std::chrono::milliseconds(50));
  clock.sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(clock.instant() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST(FakeClock, ASleeperOnAnotherThreadWakesOnlyWhenTimeReachesItsEnd) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  auto t = spawn_named("sleeper", [&] {
    clock.sleep_for(std::chrono::milliseconds(500));
    woke.store(true, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(t);
  // If the clock moved before the sleeper had registered, its end would lie 500 ms after the new
  // time and the join would hang.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_FALSE(woke.load(std::memory_order_seq_cst));
  clock.advance(std::chrono::milliseconds(1));
  t->join();
  EXPECT_TRUE(woke.load(std::memory_order_seq_cst));
}

TEST(FakeClock, ParkForTimesOutOnFakeTimeAndUnparkIsNotLost) {
  FakeClock clock;
  Parker parker(clock);
  parker.unpark();
  EXPECT_TRUE(parker.park_for(std::chrono::seconds(1)));  // the early unpark is kept

  // Starts at -1, so a final 0 proves that the park returned and timed out.
  std::atomic<int> outcome{-1};
  auto t = spawn_named("parked", [&] { outcome = parker.park_for(std::chrono::milliseconds(500)) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(500));
  t->join();
  EXPECT_EQ(outcome.load(), 0);
}

TEST(CounterConversion, UsesWideArithmeticAndRefusesABadFrequency) {
  struct Row {
    int64_t counter, frequency, expected;
  };
  // A counter equal to its frequency is one second, hence 10,000,000. A zero or negative frequency
  // gives 0 instead of a division.
  const Row rows[] = {
      {10'000'000, 10'000'000, 10'000'000},
      {3'000'000'000, 3'000'000'000, 10'000'000},
      // counter × 10^7 overflows 64 bits here; the answer does not.
      {INT64_MAX / 2, 24'000'000, static_cast<int64_t>(static_cast<__int128>(INT64_MAX / 2) * 10'000'000 / 24'000'000)},
      {12345, 0, 0},
      {12345, -1, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(counter_to_100ns(r.counter, r.frequency), r.expected) << r.counter;
}

TEST(SystemClock, InstantDoesNotRunBehindTheUnbiasedTime) {
  auto& c = system_clock();
  // The unbiased time is read first: a macro's two arguments may be read in either order.
  const Nanos unbiased = c.unbiased();
  // The instant includes time the machine slept and the unbiased time does not, so it can only be
  // equal or ahead.
  EXPECT_GE(c.instant(), unbiased);
  EXPECT_GT(c.wall_unix_ms(), 1'600'000'000'000);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(FakeClock, TheWallClockCanBeSetAloneAndUnixMillisCountsBefore1970AsZero) {
  FakeClock clock;
  const auto instant = clock.instant();
  const std::vector<std::pair<int64_t, uint64_t>> rows = {
      {1'700'000'000'123, 1'700'000'000'123}, {5, 5}, {0, 0}, {-1, 0}, {-86'400'000, 0}};
  for (const auto& [wall, millis] : rows) {
    clock.set_wall_unix_ms(wall);
    EXPECT_EQ(clock.wall_unix_ms(), wall);
    EXPECT_EQ(unix_millis(clock), millis) << wall;
  }
  EXPECT_EQ(clock.instant(), instant);
  clock.advance(std::chrono::milliseconds(10));
  // Relies on the last row having left the wall clock at -86,400,000: ten milliseconds later it is
  // -86,399,990, still negative and not clamped as unix_millis is.
  EXPECT_EQ(clock.wall_unix_ms(), -86'399'990);
}

}  // namespace
}  // namespace vesk
