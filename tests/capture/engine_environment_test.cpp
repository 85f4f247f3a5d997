// The tests run the inference engine in their own process, as the scan child does, and so
// with the switch the program gives the child: without it the engine starts a telemetry
// thread of its own that is still running while the process exits. Set before main, while
// the process has one thread.
#include "platform/system/child_process.h"

namespace {
[[maybe_unused]] const bool quiet_engine = [] {
  vesk::platform::set_environment_variable("ORT_DISABLE_TELEMETRY", "1");
  return true;
}();
}  // namespace
