// Filing closed meetings and disposing of held pieces, inside the bound day folder.
//
// A closed meeting's first piece becomes "meetings/{id}.ogg" and its n-th further piece
// "meetings/segments/{id}/{n}.ogg". The journal names every meeting before any of its files
// moves, so a placing cut short by a crash is finished by the next call. Held pieces (silent,
// in no meeting) are deleted once they are a day old. All of it runs under the day lock, held
// by the caller; problems become the day's faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "capture/day.h"
#include "common/clock.h"
#include "common/result.h"

namespace vesk::capture {

// A held piece is disposed of this long after it ended.
inline constexpr double kHeldPieceLifeSec = 86400.0;

// Files every closed meeting that is not placed yet; failures become faults.
void place_meetings(DayState& day);

// Deletes the files of the held pieces that are due by `clock`'s wall time and removes them from
// the plan. Answers whether any piece left the plan.
bool purge_held_pieces(DayState& day, const Clock& clock = system_clock());

// The file of piece `index` in the day's "pieces" folder.
Result<std::filesystem::path> piece_path(const DayState& day, uint32_t index);

// Removes every piece whose index is listed; the others keep their order.
void forget_pieces(Plan& plan, const std::vector<uint32_t>& indices);

}  // namespace vesk::capture
