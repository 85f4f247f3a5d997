/*
 * Serves the process table from a SimProcesses that starts out empty.
 */
#include "platform/system/sim_processes.h"

namespace vesk::platform {

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<SimProcesses>(); }

}  // namespace vesk::platform
