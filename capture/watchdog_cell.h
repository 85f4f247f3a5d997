// Where the capture watchdog's thread can be woken from: a process-wide cell that its thread
// fills once, when it starts. A device choice, a half's failure report and a successful probe
// wake it at once instead of at its next tick; before the cell is filled nothing is woken.
#pragma once

#include <memory>

#include "common/threads.h"

namespace vesk::capture {

WriteOnce<std::shared_ptr<Parker>>& watchdog_thread_cell();

// Unparks the watchdog's thread when the cell holds it; does nothing otherwise.
void wake_watchdog();

}  // namespace vesk::capture
