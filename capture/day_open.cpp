/*
 * Brings a day's state back from its folder. The first load reads the journal, or rebuilds the day
 * from its piece and meeting files when the journal is missing or unreadable. Unless a capture id
 * is set, it then takes in pieces the plan lacks, judges those still marked as being written, and
 * closes a day left running or with a meeting open. Placing meetings, purging held pieces and
 * writing the journal come last, on the settled plan. Later loads only place and purge. The
 * helpers lean towards an answer over a failure: an unlistable folder counts as empty, an
 * unreadable length as 0.
 */
#include "capture/day_open.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "capture/day_place.h"
#include "capture/day_plan.h"
#include "capture/meeting_id.h"
#include "capture/path_text.h"
#include "capture/probe.h"
#include "capture/start.h"

namespace vesk::capture {

namespace fs = std::filesystem;

namespace {

// Given to each rebuilt piece as it stands; the file is not asked for its rate.
constexpr double kRate = 48000.0;

std::shared_ptr<DayFiles> files_of(const DayState& day) { return day.files ? day.files : system_day_files(); }

// "ogg" after the last dot, exactly; answers the name before it.
std::optional<std::string_view> ogg_stem(std::string_view name) {
  // "a.b.ogg" gives "a.b" and ".ogg" gives an empty stem, which the callers then refuse; "1.OGG"
  // gives nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.substr(dot + 1) != "ogg") return std::nullopt;
  return name.substr(0, dot);
}

// Digits only, after one optional "+", no more than 4294967295 (leading zeros allowed).
std::optional<uint32_t> piece_number(std::string_view stem) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + uint64_t(c - '0');
    // Tested at every digit, so `n` never grows far past the 32-bit limit and the 64-bit sum
    // cannot overflow, however long the name.
    if (n > 0xFFFF'FFFFu) return std::nullopt;
  }
  return uint32_t(n);
}

// A meeting file's stem that the journal reader would take as an id.
bool usable_meeting_id(std::string_view stem) {
  // The view's length of 3 is spelled out so that the NUL is searched for too; without it the
  // literal would end before the NUL.
  return !stem.empty() && stem != "." && stem != ".." && is_valid_utf8(stem) &&
         stem.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// A folder's names, none when it cannot be listed.
std::vector<std::string> names_in(DayFiles& files, const fs::path& folder) {
  auto names = files.list_folder(folder);
  return names ? std::move(*names) : std::vector<std::string>{};
}

double probed_or_zero(const fs::path& path) { return probe_duration(path).value_or(0.0); }

Piece rebuilt_piece(DayFiles& files, uint32_t index, const fs::path& path, const Clock& clock) {
  Piece p;
  p.index = index;
  // The last write is taken as the end of the recording: modified at 1000 with a length of 60
  // gives a start of 940. An unknown length leaves the start at the modified time.
  p.started_at = modified_unix_time(files, path, clock) - probed_or_zero(path);
  p.rate = kRate;
  // This mark is what makes `settle_unjudged` pick the piece up later.
  p.verdict = Verdict::writing;
  return p;
}

// The next index after `index`; the last index of all is followed by itself.
uint32_t after(uint32_t index) { return index == std::numeric_limits<uint32_t>::max() ? index : index + 1; }

bool has_piece(const Plan& plan, uint32_t index) {
  return std::any_of(plan.pieces.begin(), plan.pieces.end(), [&](const Piece& p) { return p.index == index; });
}

// "There are files": the pieces folder lists anything, or the meetings folder a regular file.
bool day_has_files(DayFiles& files, const fs::path& folder) {
  // Any name counts here, even one that is not a piece file; the meetings folder needs a regular
  // file, so its `segments` folder alone does not count.
  if (!names_in(files, folder / "pieces").empty()) return true;
  const fs::path meetings = folder / "meetings";
  for (const auto& name : names_in(files, meetings)) {
    auto facts = files.metadata(meetings / name);
    if (facts && facts->is_file) return true;
  }
  return false;
}

// The day as its files tell it, with the facts the pieces give; the journal is written.
void rebuild_day(DayState& day, DayFiles& files, const Clock& clock) {
  const fs::path folder = *day.folder;
  Plan plan;
  for (const auto& [index, path] : list_piece_files(files, folder / "pieces"))
    plan.pieces.push_back(rebuilt_piece(files, index, path, clock));

  const fs::path meetings = folder / "meetings";
  for (const auto& name : names_in(files, meetings)) {
    const fs::path file = meetings / name;
    auto facts = files.metadata(file);
    if (!facts || !facts->is_file) continue;
    const auto stem = ogg_stem(name);
    if (!stem || !usable_meeting_id(*stem)) continue;
    Meeting m;
    m.id = std::string(*stem);
    const double head = probed_or_zero(file);
    // Only the length of the meeting's own file is taken off, since the modified time is that
    // file's; the segments add to the total alone.
    m.started_at = modified_unix_time(files, file, clock) - head;
    double total = head;
    const fs::path segments = meetings / "segments" / m.id;
    const std::vector<std::string> entries = names_in(files, segments);
    // Numbered by count, not by the entries' names: three entries give 0, 1, 2, 3.
    m.pieces.push_back(0);
    for (uint32_t n = 1; n <= entries.size(); ++n) m.pieces.push_back(n);
    for (const auto& entry : entries) total += probed_or_zero(segments / entry);
    m.placed = true;
    m.duration_sec = total;
    m.wall_sec = total;
    m.closed_by = "killed";
    plan.closed.push_back(std::move(m));
  }
  day.plan = std::move(plan);

  Facts facts;
  // NaN means no start found yet. It must be tested for by name, because a comparison with NaN is
  // false and the first start would never be taken.
  double earliest = std::numeric_limits<double>::quiet_NaN();
  uint32_t next = 0;
  for (const auto& p : day.plan.pieces) {
    if (!std::isnan(p.started_at) && (std::isnan(earliest) || p.started_at < earliest)) earliest = p.started_at;
    next = std::max(next, after(p.index));
  }
  facts.started_at = std::isfinite(earliest) ? earliest : unix_now(clock);
  facts.next_index = next;
  // Pieces found on the disk make the day count as running, which lets `load_day` close it when no
  // capture id is set.
  facts.running = !day.plan.pieces.empty();
  day.facts = std::move(facts);
  (void)write_journal(day);
}

// The reason the plan closes with for a day found running or with a meeting open.
std::string_view close_reason(const std::optional<std::string>& ended_by) {
  // An empty optional equals no text, so a day without a recorded end falls through to "killed".
  if (ended_by == "limit") return "limit";
  if (ended_by == "person") return "stop";
  return "killed";
}

// A recorded stop wins, then the latest end among the pieces, then the day's start when no piece
// has an end.
double close_time(const DayState& day) {
  if (day.facts.stopped_at) return *day.facts.stopped_at;
  std::optional<double> latest;
  for (const auto& p : day.plan.pieces)
    if (p.ended_at && !std::isnan(*p.ended_at) && (!latest || *p.ended_at > *latest)) latest = p.ended_at;
  return latest.value_or(day.facts.started_at);
}

// Pieces on the disk that the plan lacks become rebuilt pieces.
void take_in_unknown_pieces(DayState& day, DayFiles& files, const Clock& clock) {
  for (const auto& [index, path] : list_piece_files(files, *day.folder / "pieces")) {
    // After a rebuild the plan already holds the listed pieces, so this skips them; the step
    // matters for a journal that is older than the files.
    if (has_piece(day.plan, index)) continue;
    day.plan.pieces.push_back(rebuilt_piece(files, index, path, clock));
    day.facts.next_index = std::max(day.facts.next_index, after(index));
  }
}

// Pieces never judged are judged by what their files hold; a piece whose file is gone leaves.
void settle_unjudged(DayState& day, DayFiles& files, const Clock& clock) {
  // The indexes are copied out first because forgetting and planning work on `day.plan` itself,
  // which must not change under a walk over its pieces. Sorting makes the planning go in index
  // order.
  std::vector<uint32_t> writing;
  for (const auto& p : day.plan.pieces)
    if (p.verdict == Verdict::writing) writing.push_back(p.index);
  std::sort(writing.begin(), writing.end());
  for (uint32_t index : writing) {
    auto path = piece_path(day, index);
    if (!path) {
      forget_pieces(day.plan, {index});
      continue;
    }
    const auto facts = files.metadata(*path);
    if (!facts) {
      forget_pieces(day.plan, {index});
      continue;
    }
    // A piece killed in its first seconds holds nothing (its pages were still buffered) or only
    // its two header pages: there is nothing in it to judge or to file.
    if (facts->is_file && facts->size <= kHeaderOnlyBytes && files.remove(*path)) {
      // Past the limit a piece is still dropped, only without a note.
      if (day.facts.faults.size() < kMaxDayFaults)
        day.facts.faults.push_back(fmt::format("piece {} held no audio \u2014 dropped", index));
      forget_pieces(day.plan, {index});
      continue;
    }
    auto probed = probe_recording_file(*path);
    std::optional<double> duration;
    Verdict verdict = Verdict::unreadable;
    // A file whose length can be read is taken as speech without its sound being classified; any
    // other stays unreadable and has no duration.
    if (probed && *probed) {
      duration = (*probed)->duration_sec;
      verdict = Verdict::speech;
    }
    (void)plan_day(day.plan, index, modified_unix_time(files, *path, clock), duration, verdict, mint_meeting_id);
  }
}

}  // namespace

double unix_now(const Clock& clock) {
  // A clock set before 1970 gives 0; 1500 ms gives 1.5.
  const int64_t ms = clock.wall_unix_ms();
  return ms < 0 ? 0.0 : double(ms) / 1000.0;
}

std::vector<std::pair<uint32_t, fs::path>> list_piece_files(DayFiles& files, const fs::path& folder) {
  std::vector<std::pair<uint32_t, fs::path>> out;
  for (const auto& name : names_in(files, folder)) {
    const auto stem = ogg_stem(name);
    if (!stem) continue;
    if (auto n = piece_number(*stem)) out.emplace_back(*n, folder / name);
  }
  // Names such as "7.ogg" and "07.ogg" share a number; the stable sort keeps them in the order
  // they were listed.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

double modified_unix_time(DayFiles& files, const fs::path& path, const Clock& clock) {
  auto facts = files.metadata(path);
  // Without facts, or with a time before 1970, the present stands in.
  if (!facts || facts->modified_ns < 0) return unix_now(clock);
  // Seconds and nanoseconds are split first because a present-day count of nanoseconds is past
  // 2^53, where a double no longer holds every whole number.
  const int64_t whole = facts->modified_ns / 1'000'000'000;
  const int64_t nanos = facts->modified_ns % 1'000'000'000;
  return double(whole) + double(nanos) / 1e9;
}

std::optional<double> probe_duration(const fs::path& path) {
  auto probed = probe_recording_file(path);
  if (!probed || !*probed) return std::nullopt;
  return (*probed)->duration_sec;
}

void load_day(DayState& day, const Clock& clock) {
  if (day.opened) {
    place_meetings(day);
    if (purge_held_pieces(day, clock)) (void)write_journal(day);
    return;
  }
  // Set before the checks below, so a day without a folder or files also counts as opened and is
  // not searched again.
  day.opened = true;
  if (!day.folder) return;
  const std::shared_ptr<DayFiles> files = files_of(day);
  const fs::path folder = *day.folder;
  const fs::path journal = folder / "day.json";

  const bool has_files = day_has_files(*files, folder);
  const bool has_journal = files->metadata(journal).ok();
  if (!has_journal && !has_files) return;

  bool rebuild = !has_journal;
  if (has_journal) {
    auto bytes = files->read_file(journal);
    // A journal that cannot be read and one that cannot be parsed end the same way: noted, renamed
    // aside and rebuilt.
    Result<Journal> read = bytes ? read_journal(*bytes) : Result<Journal>(std::move(bytes).take_error());
    if (read) {
      day.facts = std::move(read->day);
      day.plan = std::move(read->plan);
    } else {
      day.unjournaled.push_back(fmt::format(kUnreadableJournal, read.error()));
      // A failed renaming leaves the file to be replaced by the next journal write.
      (void)files->rename(journal, folder / fmt::format("day.json.bad-{}", unix_millis(clock)));
      rebuild = true;
    }
  }
  if (rebuild) rebuild_day(day, *files, clock);

  // With a capture id set, the plan stays open and pieces marked as being written keep that mark.
  if (!day.capture_id) {
    // The order matters: pieces taken in carry the writing mark that the next step settles, and
    // the plan is closed only once they are in it.
    take_in_unknown_pieces(day, *files, clock);
    settle_unjudged(day, *files, clock);
    const double closed_at = close_time(day);
    if (day.facts.running || day.plan.open) {
      (void)close_plan(day.plan, close_reason(day.facts.ended_by), closed_at, false, day.facts.started_at,
                       mint_meeting_id);
      if (day.facts.running) {
        day.facts.running = false;
        // A reason already recorded is kept; only a day that ended without one becomes "killed".
        if (!day.facts.ended_by) day.facts.ended_by = "killed";
        day.facts.stopped_at = closed_at;
      }
    }
  }
  // Comes after the closing, so that meetings just closed are there to be placed.
  place_meetings(day);
  (void)purge_held_pieces(day, clock);
  (void)write_journal(day);
}

}  // namespace vesk::capture
