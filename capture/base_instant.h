// The capture engine's stamps are milliseconds since one base instant for the whole process,
// taken from the capture clock the first time any stamp is asked for. Small stamps fit the
// records' single atomic words, and 0 can mean "never".
#pragma once

#include <cstdint>

#include "common/clock.h"

namespace vesk::capture {

// Whole milliseconds from the base instant to the clock's instant now; 0 for an instant
// before the base (a clock other than the one that set it).
uint64_t ms_since_base(const Clock& clock);

}  // namespace vesk::capture
