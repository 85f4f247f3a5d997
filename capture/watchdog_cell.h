// Where the capture watchdog's thread can be woken from. A device choice, a half's failure
// report and a successful probe wake it at once instead of at its next tick.
//
// Each application's capture ports carry a wake handle of their own, which that application's
// watchdog fills when its thread starts, so two watchdogs in one process (tests) never wake
// each other or miss their own wake. The process-wide cell is the program's: the first
// watchdog of the process fills it once, and it wakes that one for callers without ports.
#pragma once

#include <memory>
#include <mutex>

#include "common/threads.h"

namespace vesk::capture {

// One watchdog's wake handle; before its thread fills it, a wake does nothing.
class WatchdogWake {
 public:
  void set(std::shared_ptr<Parker> parker);
  bool is_set();
  void wake();

 private:
  std::mutex mutex_;  // guards parker_; never held while anything else is taken
  std::shared_ptr<Parker> parker_;
};

WriteOnce<std::shared_ptr<Parker>>& watchdog_thread_cell();

// Unparks the watchdog's thread when the cell holds it; does nothing otherwise.
void wake_watchdog();

}  // namespace vesk::capture
