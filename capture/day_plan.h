// The fixed rules that turn the stream of judged pieces into meetings.
//
// They are pure operations on a `Plan`: no file, no clock, no lock. Their callers hold the day
// lock while they run and write the journal afterwards. New meeting ids come from the id
// source the caller passes in (in the program `mint_meeting_id`, in tests a counter).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/day.h"

namespace vesk::capture {

// A gap of at least this much since the last kept piece closes the open meeting.
inline constexpr double kSilenceGapSec = 600.0;
// A meeting never holds more pieces; the next one starts a new meeting.
inline constexpr size_t kMeetingSize = 60;
// Notes grouping takes pieces that started no earlier than the day's start minus this.
inline constexpr double kHeldMarginSec = 1.0;

using IdSource = std::function<std::string()>;

// Adds the judged piece `index` (ended at `ended_at`, `duration_sec` of sound, `verdict`) to the
// plan. Answers the meetings this call closed, in closing order; an index not in the plan
// changes nothing.
std::vector<Meeting> plan_day(Plan& plan, uint32_t index, double ended_at, std::optional<double> duration_sec,
                              Verdict verdict, const IdSource& new_id);

// Closes `meeting`, which is not in `open` (any more): writes its reason, time, spans and sums,
// counts it and appends a copy to `closed`. Answers the closed meeting.
Meeting close_meeting(Plan& plan, Meeting meeting, std::string_view reason, std::optional<double> closed_at);

// Closes the plan at the day's end: the open meeting alone when there is one; otherwise, with
// `keep_held` on a day that closed no meeting, the held pieces grouped into "notes" meetings.
std::vector<Meeting> close_plan(Plan& plan, std::string_view reason, std::optional<double> closed_at,
                                bool keep_held, double day_started_at, const IdSource& new_id);

}  // namespace vesk::capture
