// The tests run the inference engine in their own process, as the scan child does, and so
// with the switch the program gives the child: without it the engine starts a telemetry
// thread of its own that is still running while the process exits. Set before main, while
// the process has one thread.
#include <cstdlib>

namespace {
[[maybe_unused]] const int quiet_engine = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1);
}  // namespace
