// The key watch, on the thread "dictate-keys-watch": a key-up or button-up that the hooks
// missed would leave a dictation open for good, so while a trigger is held the live key state
// is sampled every 100 ms, and two samples in a row that see it up count as its release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "common/clock.h"
#include "platform/input/input.h"

namespace vesk::dictate {

inline constexpr Nanos kKeyWatchPeriod = std::chrono::milliseconds(100);

// Runs while `armed` is set (it ends within one period of its clearing). A release it finds
// goes to the trigger callback while the slot is held, so none comes once the disarm has
// emptied the slot.
void watch_trigger_keys(platform::Input& input, Clock& clock, const std::atomic<bool>& armed);

// The arm flag of a watch that a disarm stops without waiting out its period, whatever clock
// it sleeps on.
class KeyWatchFlag {
 public:
  bool armed() const { return armed_.load(std::memory_order_seq_cst); }
  // Clears the flag and wakes the watch.
  void lower();
  // Sleeps one period; false when the flag went down meanwhile.
  bool sleep(Clock& clock);

 private:
  std::atomic<bool> armed_{true};
  std::mutex mutex_;
  std::condition_variable lowered_;
};
void watch_trigger_keys(platform::Input& input, Clock& clock, KeyWatchFlag& flag);

}  // namespace vesk::dictate
