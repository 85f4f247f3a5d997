// All-day listening's records of the day, the day state behind the day lock, and the journal
// "day.json" that holds the records on disk.
//
// The journal is rewritten whole after every change, through a temporary file that is flushed
// to the disk and then renamed over the former journal, so the program can be killed at any
// moment and find either the former or the new day, never half of one.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/day_channel.h"
#include "capture/day_files.h"
#include "capture/day_scan.h"
#include "capture/shared_mixer.h"
#include "common/lock.h"
#include "common/result.h"

namespace vesk::capture {

struct MixerTrack;

// A piece's judgement. The low bit says whether the piece is kept.
enum class Verdict : uint8_t { writing = 0, speech = 1, silent = 2, unreadable = 3 };

constexpr bool is_kept(Verdict v) { return (static_cast<uint8_t>(v) & 1) != 0; }
std::string_view verdict_text(Verdict v);
std::optional<Verdict> verdict_from_text(std::string_view text);

// The day's facts, written as "day".
struct Facts {
  double started_at = 0;
  bool running = false;
  std::optional<double> stopped_at;
  std::optional<std::string> ended_by;  // "person", "limit" or "killed"
  uint32_t next_index = 0;
  std::optional<double> limit_sec;  // none: the runner's own limit
  std::vector<std::string> faults;  // oldest first, at most 50

  bool operator==(const Facts&) const = default;
};

struct Piece {
  uint32_t index = 0;
  double started_at = 0;
  std::optional<double> ended_at;
  std::optional<double> duration_sec;
  double rate = 48000.0;
  Verdict verdict = Verdict::writing;
  std::optional<std::string> meeting;  // the id of the meeting it joined

  bool operator==(const Piece&) const = default;
};

// One pair of "spans": a piece's start and its duration.
struct Span {
  double started_at = 0;
  double duration_sec = 0;

  bool operator==(const Span&) const = default;
};

struct Meeting {
  std::string id;
  double started_at = 0;
  std::vector<uint32_t> pieces;
  bool placed = false;
  double duration_sec = 0;
  double wall_sec = 0;
  std::optional<std::string> closed_by;
  std::optional<double> closed_at;
  std::optional<std::vector<Span>> spans;

  bool operator==(const Meeting&) const = default;
};

struct Plan {
  std::vector<Piece> pieces;
  std::optional<Meeting> open;
  std::vector<Meeting> closed;  // in the order they closed
  std::optional<double> last_heard_at;
  double kept_sec = 0;
  double silent_sec = 0;
  uint32_t kept_pieces = 0;
  uint32_t silent_pieces = 0;
  uint32_t meetings_closed = 0;

  bool operator==(const Plan&) const = default;
};

// The top level of "day.json".
struct Journal {
  Facts day;
  Plan plan;

  bool operator==(const Journal&) const = default;
};

// A piece the capture engine has closed, as it hands it over for judging.
struct FinishedPiece {
  std::filesystem::path path;
  double duration_sec = 0;  // its samples at 48 kHz / 48000
  double ended_at = 0;      // Unix seconds when the engine closed it
  uint32_t index = 0;

  bool operator==(const FinishedPiece&) const = default;
};

// Tells one capture of this run from every other.
using CaptureId = uint64_t;
// The running capture's track object, shared with the capture state and the halves.
using TrackHandle = SharedMixer;

inline constexpr size_t kMaxDayFaults = 50;
inline constexpr size_t kMaxUnjournaled = 20;

// The day in memory, behind the day lock. Only `facts` and `plan` reach the journal.
struct DayState {
  Facts facts;
  Plan plan;
  std::optional<CaptureId> capture_id;
  std::deque<FinishedPiece> judge_queue;
  std::vector<std::string> unjournaled;  // about the journal itself; never written into it
  std::optional<std::filesystem::path> folder;  // the day folder, once bound
  TrackHandle track;                            // none: empty
  bool opened = false;
  bool judging = false;
  bool stopping = false;
  // Where the day's file work goes; tests put a seam of their own here.
  std::shared_ptr<DayFiles> files = system_day_files();
};

// Classifies one piece in a scan child; none when the child gave no answer.
using ScanPiece = std::function<std::optional<Scanned>(const std::filesystem::path& piece)>;

// The managed state of all-day listening. The day lock and the runner lock are never held
// together.
struct Days {
  static constexpr const char* kStateName = "Days";
  Guarded<DayState> day;  // the day lock
  // The runner lock, over the sending end of the runner's channel: none until the runner starts.
  Guarded<std::optional<RunnerSender>> runner;
  // How the judge reaches the scan worker; empty: `spawn_scan` on the program itself. Set
  // before the runner starts and never changed after.
  ScanPiece scan;
};

// The day folder inside the capture engine's recordings folder.
std::filesystem::path day_folder_in(const std::filesystem::path& recordings);
// The bound day folder joined with "pieces" / "meetings"; callers bind the folder first, and
// without it the answer is "the day folder is not bound".
Result<std::filesystem::path> pieces_folder(const DayState& day);
Result<std::filesystem::path> meetings_folder(const DayState& day);

// The journal's bytes: compact JSON, every key in its fixed order.
std::string journal_text(const Facts& facts, const Plan& plan);

// Reads "day.json" back; a failure reads "{cause} at line L column C".
Result<Journal> read_journal(std::string_view bytes);

// Rewrites "day.json" from `day`, whose lock the caller holds. Answers whether the journal now
// holds `facts` and `plan`: false when no folder is bound (nothing noted) or the write failed
// (noted in `unjournaled` while it holds fewer than 20 texts).
bool write_journal(DayState& day);

}  // namespace vesk::capture
