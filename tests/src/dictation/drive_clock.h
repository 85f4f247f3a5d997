// Moving a fake clock under threads that sleep on it (a delivery's job, its correction watch,
// the paste's settle thread) until what the test waits for has happened.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "common/clock.h"

namespace vesk::dictation::testing {

// Waits (for real, briefly) until every thread the clock has woken has left its wait: a woken
// thread still counts as a sleeper until it runs, and moving the clock on before it does
// would run the clock past it in a loop that takes the clock's lock again and again.
inline void let_woken_run(FakeClock& clock, std::chrono::milliseconds limit = std::chrono::milliseconds(200)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!clock.settled(clock.deadlines().size()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Moves the clock on by `step` while the threads sleep on it, each step once the threads the
// last one woke have run, until `done` or a minute of real time.
inline bool drive_clock(FakeClock& clock, const std::function<bool()>& done, Nanos step) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    (void)clock.wait_for_sleepers(1, std::chrono::milliseconds(20));
    if (done()) break;
    clock.advance(step);
    let_woken_run(clock);
  }
  return done();
}

}  // namespace vesk::dictation::testing
