/*
 * Provides time from the system for the program and time moved by hand for tests. The fake clock
 * keeps three readings under one mutex and lists the deadline of each registered wait, so a test
 * can see who is waiting before it advances time. Its wait_until takes that mutex while holding
 * the caller's lock, so code holding the fake clock's mutex must not take a caller's lock.
 */
#include "common/clock.h"

#include <thread>

namespace vesk {

int64_t counter_to_100ns(int64_t counter, int64_t frequency) {
  if (frequency <= 0) return 0;
  // The product needs more than 64 bits on long uptimes: at 10 MHz it would overflow after about
  // 25 hours. As an example, 4,500,000 counts at 3 MHz are 1.5 s, or 15,000,000 units; a fraction
  // is cut off.
  __int128 wide = static_cast<__int128>(counter) * 10'000'000;
  return static_cast<int64_t>(wide / frequency);
}

// SystemClock's readings are the system's own calls (os_posix.cpp, os_windows.cpp).
void SystemClock::sleep_for(Nanos d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}
bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                             const std::function<bool()>& done) {
  while (!done()) {
    Nanos left = deadline - instant();
    // The condition is asked once more at the deadline, so a result that arrived during the last
    // wait is not reported as a timeout.
    if (left.count() <= 0) return done();
    // The condition variable measures on its own clock; re-reading the instant each round
    // keeps a machine sleep from stretching the deadline.
    cv.wait_for(lock, std::min<Nanos>(left, std::chrono::milliseconds(250)));
  }
  return true;
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

uint64_t unix_millis(const Clock& clock) {
  const int64_t ms = clock.wall_unix_ms();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

FakeClock::FakeClock(Nanos start, int64_t wall_start_ms) : instant_(start), unbiased_(start), wall_ms_(wall_start_ms) {}

Nanos FakeClock::instant() const {
  std::lock_guard<std::mutex> l(mutex_);
  return instant_;
}
Nanos FakeClock::unbiased() const {
  std::lock_guard<std::mutex> l(mutex_);
  return unbiased_;
}
int64_t FakeClock::perf_counter_100ns() const {
  std::lock_guard<std::mutex> l(mutex_);
  return instant_.count() / 100;
}
int64_t FakeClock::wall_unix_ms() const {
  std::lock_guard<std::mutex> l(mutex_);
  return wall_ms_;
}

void FakeClock::sleep_for(Nanos d) {
  std::unique_lock<std::mutex> l(mutex_);
  sleeps_.push_back(d);
  // Time jumps by the whole sleep and the call returns at once, without being counted as a
  // sleeper.
  if (auto_advance_) {
    instant_ += d;
    unbiased_ += d;
    wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    moved_.notify_all();
    return;
  }
  Nanos end = instant_ + d;
  ++sleepers_;
  auto at = deadlines_.insert(end);
  moved_.notify_all();
  moved_.wait(l, [&] { return instant_ >= end; });
  // Erasing by iterator removes this sleeper's entry alone, even when another waits for the same
  // deadline.
  deadlines_.erase(at);
  --sleepers_;
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                           const std::function<bool()>& done) {
  std::multiset<Nanos>::iterator at;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // Registered before the first check, so even a wait that ends at once is briefly counted.
    ++sleepers_;
    at = deadlines_.insert(deadline);
  }
  moved_.notify_all();
  bool result = false;
  for (;;) {
    if (done()) {
      result = true;
      break;
    }
    if (instant() >= deadline) break;
    // Fake time moves on another thread without this lock, so look again every few real
    // milliseconds rather than rely on a notification that could slip past.
    cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  std::lock_guard<std::mutex> l(mutex_);
  deadlines_.erase(at);
  --sleepers_;
  return result;
}

void FakeClock::advance(Nanos d) {
  std::lock_guard<std::mutex> l(mutex_);
  instant_ += d;
  unbiased_ += d;
  wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  moved_.notify_all();
}

// The unbiased reading stays still, as the machine was not running: after 10 s of sleep the
// instant is 10 s ahead and unbiased has not moved.
void FakeClock::sleep_machine(Nanos d) {
  std::lock_guard<std::mutex> l(mutex_);
  instant_ += d;
  wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  moved_.notify_all();
}

void FakeClock::set_auto_advance(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  auto_advance_ = on;
}

void FakeClock::set_wall_unix_ms(int64_t ms) {
  std::lock_guard<std::mutex> l(mutex_);
  wall_ms_ = ms;
}

std::vector<Nanos> FakeClock::sleeps() const {
  std::lock_guard<std::mutex> l(mutex_);
  return sleeps_;
}

bool FakeClock::settled(size_t n) const {
  std::lock_guard<std::mutex> l(mutex_);
  // A waiter whose deadline has passed may not have left yet, so the earliest one must still lie
  // ahead. At 5 s with deadlines 5 s and 8 s, settled(2) is false.
  return deadlines_.size() == n && (deadlines_.empty() || *deadlines_.begin() > instant_);
}

void FakeClock::enter_wait(Nanos deadline) {
  std::lock_guard<std::mutex> l(mutex_);
  ++sleepers_;
  deadlines_.insert(deadline);
  moved_.notify_all();
}

void FakeClock::leave_wait(Nanos deadline) {
  std::lock_guard<std::mutex> l(mutex_);
  // Removes one entry of possibly several equal ones, so other waits with this deadline stay
  // listed.
  if (auto at = deadlines_.find(deadline); at != deadlines_.end()) deadlines_.erase(at);
  --sleepers_;
}

std::vector<Nanos> FakeClock::deadlines() const {
  std::lock_guard<std::mutex> l(mutex_);
  return {deadlines_.begin(), deadlines_.end()};
}

bool FakeClock::wait_for_sleepers(size_t n, std::chrono::milliseconds real_limit) const {
  std::unique_lock<std::mutex> l(mutex_);
  // The limit is in real time, since fake time may be standing still; false means fewer than n
  // were waiting when it ran out.
  return moved_.wait_for(l, real_limit, [&] { return sleepers_ >= n; });
}

}  // namespace vesk
