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

namespace {

// Where the piece at position `n` of a meeting is filed: the meeting file, then its segments,
// numbered by their place in the meeting, not by the piece's index.
std::filesystem::path place_of(const std::filesystem::path& meetings, const Meeting& meeting, size_t n) {
  return n == 0 ? meetings / (meeting.id + ".ogg")
                : meetings / "segments" / meeting.id / (std::to_string(n) + ".ogg");
}

// Takes a piece out of its meeting, with its span and its share of the durations.
void leave_meeting(const Plan& plan, Meeting& meeting, uint32_t index) {
  std::erase(meeting.pieces, index);
  const auto p = std::find_if(plan.pieces.begin(), plan.pieces.end(), [&](const Piece& x) { return x.index == index; });
  if (p == plan.pieces.end()) return;  // its closing found no record of it either
  const double dur = p->duration_sec.value_or(0.0);
  if (meeting.spans) {
    const Span span{p->started_at, dur};
    if (auto it = std::find(meeting.spans->begin(), meeting.spans->end(), span); it != meeting.spans->end())
      meeting.spans->erase(it);
  }
  meeting.duration_sec = std::max(meeting.duration_sec - dur, 0.0);
  const double wall = p->ended_at.value_or(p->started_at) - p->started_at;
  if (wall > 0) meeting.wall_sec = std::max(meeting.wall_sec - wall, 0.0);
}

struct Renumber {
  std::filesystem::path from, to;
  uint32_t index = 0;
  std::string meeting;
};

// A piece on neither place (lost to a kill, or deleted by hand) cannot come back, so waiting
// for it would keep its meeting from the pages for good: it leaves the meeting, said once, and
// the pieces that exist are filed under their new numbers. Pieces an interrupted call already
// filed under their old numbers are listed to move. A meeting with no piece left is only told.
// Answers whether a meeting changed.
bool drop_missing_pieces(DayState& day, DayFiles& files, const std::filesystem::path& pieces,
                         const std::filesystem::path& meetings, std::vector<std::string>& faults,
                         std::vector<Renumber>& renumber) {
  std::vector<uint32_t> gone;
  for (Meeting& meeting : day.plan.closed) {
    if (meeting.placed) continue;
    std::vector<uint32_t> missing;
    std::vector<bool> filed;
    for (size_t n = 0; n < meeting.pieces.size(); ++n) {
      const uint32_t index = meeting.pieces[n];
      const bool source = exists(files, piece_path(pieces, index));
      filed.push_back(exists(files, place_of(meetings, meeting, n)));
      if (!source && !filed.back()) missing.push_back(index);
    }
    if (missing.empty()) continue;
    for (uint32_t index : missing) {
      // Said once, however often the meeting is looked at.
      std::string text = fmt::format("piece {} of {} is not on the disk", index, meeting.id);
      if (std::find(day.facts.faults.begin(), day.facts.faults.end(), text) == day.facts.faults.end())
        faults.push_back(std::move(text));
    }
    // A meeting none of whose pieces exists has nothing to file: it stays as it is.
    if (missing.size() == meeting.pieces.size()) continue;
    const Meeting before = meeting;
    for (uint32_t index : missing) {
      leave_meeting(day.plan, meeting, index);
      gone.push_back(index);
    }
    for (size_t n = 0, m = 0; n < before.pieces.size(); ++n) {
      if (std::find(missing.begin(), missing.end(), before.pieces[n]) != missing.end()) continue;
      if (filed[n] && m != n)
        renumber.push_back({place_of(meetings, before, n), place_of(meetings, meeting, m), before.pieces[n], meeting.id});
      ++m;
    }
  }
  if (gone.empty()) return false;
  forget_pieces(day.plan, gone);
  return true;
}

}  // namespace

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

  std::vector<std::string> faults;
  std::vector<Renumber> renumber;
  if (drop_missing_pieces(day, *files, *pieces, *meetings, faults, renumber)) {
    // The smaller meetings are named before a file takes its new number. Lower numbers first:
    // each one's new place was freed by a missing piece or by the move before it.
    (void)write_journal(day);
    for (const Renumber& r : renumber) {
      if (exists(*files, r.to)) continue;  // the loop below reports the pair
      (void)files->make_folders(r.to.parent_path());
      if (auto moved = files->rename(r.from, r.to); !moved)
        faults.push_back(fmt::format("could not move piece {} into {}: {}", r.index, r.meeting, moved.error()));
    }
  }

  const size_t count = day.plan.closed.size();
  std::vector<uint32_t> placed;
  for (size_t k = 0; k < count; ++k) {
    Meeting& meeting = day.plan.closed[k];
    if (meeting.placed) continue;
    bool all_well = true;
    for (size_t n = 0; n < meeting.pieces.size(); ++n) {
      const uint32_t index = meeting.pieces[n];
      const auto source = piece_path(*pieces, index);
      const auto destination = place_of(*meetings, meeting, n);
      const bool source_there = exists(*files, source);
      const bool destination_there = exists(*files, destination);
      if (!destination_there && source_there) {
        (void)files->make_folders(destination.parent_path());  // the rename tells if it mattered
        if (auto moved = files->rename(source, destination); !moved) {
          faults.push_back(fmt::format("could not move piece {} into {}: {}", index, meeting.id, moved.error()));
          all_well = false;
        }
      } else if (!destination_there && !source_there) {
        // A meeting with no piece left, or a piece whose renumbering failed above: told there.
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
