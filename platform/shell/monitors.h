// The screen as the companion windows place themselves on it: the mouse pointer and the
// monitors, in physical pixels. The hosts answer these from any thread; each question may
// answer nothing (no pointer, no monitor there, no primary monitor) or fail.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/window.h"

namespace vesk::shell {

struct Monitor {
  std::string name;
  Position position;  // the whole monitor
  Size size;
  Position work_position;  // the work area: the monitor without task bars, panels and docks
  Size work_size;
  double scale_factor = 1;  // physical pixels per logical one; positive
  bool operator==(const Monitor&) const = default;
};

// Whether `point` lies on the monitor (its whole area, not only the work area).
bool contains(const Monitor& monitor, Position point);

using MaybePosition = Result<std::optional<Position>>;
using MaybeMonitor = Result<std::optional<Monitor>>;

}  // namespace vesk::shell
