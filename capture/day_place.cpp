#include "capture/day_place.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "capture/track.h"

namespace vesk::capture {

namespace {

void add_fault(Facts& facts, std::string text) {
  if (facts.faults.size() < kMaxDayFaults) facts.faults.push_back(std::move(text));
}

// Metadata that cannot be read counts as nothing there.
bool exists(DayFiles& files, const std::filesystem::path& path) { return files.metadata(path).ok(); }

}  // namespace

Result<std::filesystem::path> piece_path(const DayState& day, uint32_t index) {
  auto folder = pieces_folder(day);
  if (!folder) return std::move(folder).take_error();
  return piece_path(*folder, index);
}

void forget_pieces(Plan& plan, const std::vector<uint32_t>& indices) {
  std::erase_if(plan.pieces, [&](const Piece& p) {
    return std::find(indices.begin(), indices.end(), p.index) != indices.end();
  });
}

void place_meetings(DayState& day) {
  const bool all_placed =
      std::all_of(day.plan.closed.begin(), day.plan.closed.end(), [](const Meeting& m) { return m.placed; });
  if (all_placed) return;
  // The journal must name every meeting before any of its files moves.
  if (!write_journal(day)) return;
  const auto pieces = pieces_folder(day);
  const auto meetings = meetings_folder(day);
  if (!pieces || !meetings) return;
  const std::shared_ptr<DayFiles> files = day.files ? day.files : system_day_files();

  const size_t count = day.plan.closed.size();
  std::vector<std::string> faults;
  std::vector<uint32_t> placed;
  for (size_t k = 0; k < count; ++k) {
    Meeting& meeting = day.plan.closed[k];
    if (meeting.placed) continue;
    const auto file = *meetings / (meeting.id + ".ogg");
    bool all_well = true;
    for (size_t n = 0; n < meeting.pieces.size(); ++n) {
      const uint32_t index = meeting.pieces[n];
      const auto source = piece_path(*pieces, index);
      // Segments are numbered by their place in the meeting, not by the piece's index.
      const auto destination =
          n == 0 ? file : *meetings / "segments" / meeting.id / (std::to_string(n) + ".ogg");
      const bool source_there = exists(*files, source);
      const bool destination_there = exists(*files, destination);
      if (!destination_there && source_there) {
        (void)files->make_folders(destination.parent_path());  // the rename tells if it mattered
        if (auto moved = files->rename(source, destination); !moved) {
          faults.push_back(fmt::format("could not move piece {} into {}: {}", index, meeting.id, moved.error()));
          all_well = false;
        }
      } else if (!destination_there && !source_there) {
        faults.push_back(fmt::format("piece {} of {} is not on the disk", index, meeting.id));
        all_well = false;
      } else if (destination_there && source_there) {
        faults.push_back(
            fmt::format("both piece {} and its place in {} exist \u2014 left as they are", index, meeting.id));
        all_well = false;
      }
      // Only the destination there: moved by an earlier call.
    }
    if (all_well) {
      meeting.placed = true;
      placed.insert(placed.end(), meeting.pieces.begin(), meeting.pieces.end());
    }
  }
  forget_pieces(day.plan, placed);
  for (auto& text : faults) add_fault(day.facts, std::move(text));
  (void)write_journal(day);
}

bool purge_held_pieces(DayState& day, const Clock& clock) {
  const double now = static_cast<double>(unix_millis(clock)) / 1000.0;
  std::vector<uint32_t> due;
  for (const auto& p : day.plan.pieces)
    if (p.verdict == Verdict::silent && !p.meeting && p.ended_at && *p.ended_at + kHeldPieceLifeSec <= now)
      due.push_back(p.index);
  if (due.empty()) return false;
  const std::shared_ptr<DayFiles> files = day.files ? day.files : system_day_files();

  std::vector<uint32_t> gone;
  for (uint32_t index : due) {
    auto path = piece_path(day, index);
    if (!path) {
      add_fault(day.facts, fmt::format("could not delete held piece {}: {}", index, path.error()));
      continue;
    }
    if (auto removed = files->remove_if_there(*path); !removed) {
      add_fault(day.facts, fmt::format("could not delete held piece {}: {}", index, removed.error()));
      continue;
    }
    gone.push_back(index);
  }
  forget_pieces(day.plan, gone);
  return !gone.empty();
}

}  // namespace vesk::capture
