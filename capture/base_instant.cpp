/*
 * Call_once keeps the first caller's reading as the base, so that call, or one that read earlier,
 * gets 0.
 */
#include "capture/base_instant.h"

#include <mutex>

namespace vesk::capture {

uint64_t ms_since_base(const Clock& clock) {
  static std::once_flag taken;
  static Nanos base{0};
  const Nanos now = clock.instant();
  std::call_once(taken, [&] { base = now; });
  if (now <= base) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count());
}

}  // namespace vesk::capture
