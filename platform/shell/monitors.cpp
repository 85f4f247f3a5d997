/*
 * Tests whether a point lies on a monitor and passes the App's pointer and monitor questions to
 * its backend.
 */
#include "platform/shell/monitors.h"

#include "platform/shell/shell.h"

namespace vesk::shell {

bool contains(const Monitor& monitor, Position point) {
  // Sums are 64-bit so they cannot overflow; far edges are excluded: left 0, width 1920 admits 0
  // to 1919.
  const int64_t left = monitor.position.x, top = monitor.position.y;
  return point.x >= left && point.x < left + int64_t(monitor.size.width) && point.y >= top &&
         point.y < top + int64_t(monitor.size.height);
}

MaybePosition App::cursor_position() const { return backend_->cursor_position(); }
MaybeMonitor App::monitor_from_point(Position point) const { return backend_->monitor_from_point(point); }
MaybeMonitor App::primary_monitor() const { return backend_->primary_monitor(); }

}  // namespace vesk::shell
