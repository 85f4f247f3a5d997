#include "capture/watchdog_cell.h"

namespace vesk::capture {

WriteOnce<std::shared_ptr<Parker>>& watchdog_thread_cell() {
  static auto* cell = new WriteOnce<std::shared_ptr<Parker>>;  // never destroyed: threads may wake it at exit
  return *cell;
}

void wake_watchdog() {
  if (auto parker = watchdog_thread_cell().get()) (*parker)->unpark();
}

}  // namespace vesk::capture
