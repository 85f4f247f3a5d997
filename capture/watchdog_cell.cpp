/*
 * Holds the parkers through which other threads cut the watchdog's wait short.
 */
#include "capture/watchdog_cell.h"

namespace vesk::capture {

WriteOnce<std::shared_ptr<Parker>>& watchdog_thread_cell() {
  static auto* cell = new WriteOnce<std::shared_ptr<Parker>>;  // never destroyed: threads may wake it at exit
  return *cell;
}

void WatchdogWake::set(std::shared_ptr<Parker> parker) {
  std::lock_guard<std::mutex> held(mutex_);
  parker_ = std::move(parker);
}

bool WatchdogWake::is_set() {
  std::lock_guard<std::mutex> held(mutex_);
  return parker_ != nullptr;
}

void WatchdogWake::wake() {
  // A copy is taken so that the unpark runs with the mutex released; it also keeps the parker
  // alive if set replaces it meanwhile.
  std::shared_ptr<Parker> parker;
  {
    std::lock_guard<std::mutex> held(mutex_);
    parker = parker_;
  }
  if (parker) parker->unpark();
}

void wake_watchdog() {
  if (auto parker = watchdog_thread_cell().get()) (*parker)->unpark();
}

}  // namespace vesk::capture
