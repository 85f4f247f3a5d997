// The day status: the one object in which the pages see the whole all-day recording, and the
// capture command that answers it. Its keys are written in byte order at every level.
#pragma once

#include <cstdint>

#include "capture/day.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// What every all-day command answers when it finds the day lock poisoned.
inline constexpr const char* kDayPoisoned = "day lock was poisoned";

// Unix seconds as milliseconds for the pages: NaN and negative values give 0, values beyond
// the range the largest one.
uint64_t saturating_millis(double unix_seconds);

// The status of `day`, whose lock the caller holds; it touches no file.
json day_status(const DayState& day);

// The clock the all-day work keeps time by: the capture ports' when they are there.
Clock& day_clock(shell::App& app);

// Binds the day folder inside the recordings folder when none is bound yet; with the day lock
// held. Fails with the recordings folder's text, leaving the folder unbound.
Status bind_day_folder(shell::App& app, DayState& day);

// The capture command: binds the folder, opens the day and answers its status.
Result<json> all_day_status(shell::App& app);

}  // namespace vesk::capture
