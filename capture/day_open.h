// Opening the day: the first opening of a run reads the journal, or rebuilds the day from the
// day folder's files when there is none or it cannot be read, takes in pieces the journal
// does not know, settles pieces that were never judged and ends a day that a dead process left
// running. Every opening files closed meetings and disposes of held pieces that are due.
//
// Everything runs with the day lock held by the caller; time comes from the clock given, and
// file work goes through the day's file seam.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "capture/day.h"
#include "common/clock.h"

namespace vesk::capture {

// The fault text of a journal that could not be read, kept aside as "day.json.bad-{ms}".
inline constexpr const char* kUnreadableJournal =
    "the journal could not be read ({}) \u2014 kept as day.json.bad, its pieces recovered from the disk";

// Opens the day bound in `day.folder`; failures become faults or `unjournaled` texts.
void load_day(DayState& day, const Clock& clock = system_clock());

// The numbered piece files of `folder` ("{n}.ogg", n a 32-bit decimal with an optional "+"),
// sorted by index and stable; an unreadable folder gives none.
std::vector<std::pair<uint32_t, std::filesystem::path>> list_piece_files(DayFiles& files,
                                                                         const std::filesystem::path& folder);

// The file's last-write time in Unix seconds; now when it cannot be read or lies before 1970.
double modified_unix_time(DayFiles& files, const std::filesystem::path& path, const Clock& clock);

// The duration the file's last intact page gives, or none when there is none or the probe fails.
std::optional<double> probe_duration(const std::filesystem::path& path);

// The wall clock as Unix seconds with their fraction; 0 while it reads before 1970.
double unix_now(const Clock& clock);

}  // namespace vesk::capture
