// The scan worker: each finished all-day piece is classified in a child copy of the program,
// `vesk --vesk-scan <piece>`, so that decoding and the sound model run outside the long-lived
// process. The child prints one JSON line, a `Scanned`; the parent starts it, reads that line,
// holds it to a time limit and cleans up after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "platform/system/child_process.h"

namespace vesk::capture {

inline constexpr const char* kScanSwitch = "--vesk-scan";

// The child's answer. Nothing in a field is JSON null.
struct Scanned {
  std::optional<double> duration_sec;
  std::optional<std::vector<int32_t>> left;   // the microphone half's window scores
  std::optional<std::vector<int32_t>> right;  // the meeting sound's
  std::optional<std::string> why;             // why something is missing

  bool operator==(const Scanned&) const = default;
};

// Answers whether the command line (program path first) asks for the scan worker; when it
// does, the scan has run by the time this returns. Runs before anything of the application
// exists.
bool scan_child_main(const std::vector<std::string>& argv);
// The same with a classifier of the caller's (a test's scan child runs the stand-in model).
class SoundClassifier;
bool scan_child_main(const std::vector<std::string>& argv, SoundClassifier& classifier);

// Decodes and classifies one piece as the child does; never fails, the failures are in `why`.
Scanned scan_piece(const std::filesystem::path& path);
// The same with a classifier of the caller's (the benchmark times the model's load too).
Scanned scan_piece(const std::filesystem::path& path, SoundClassifier& classifier);

// The compact line: keys durationSec, left, right, why in that order, then "\n".
std::string scanned_line(const Scanned& scanned);
// One line as the parent reads it (without its line ending).
Result<Scanned> parse_scanned(std::string_view line);

// The child's scratch folder: the temporary folder + "vesk-scan-{pid}".
std::filesystem::path scan_temp_path(int64_t pid);
// A new private folder "vesk-scan-child-…" in the temporary folder for one child: its
// temporary and cache locations, made before it starts (when its id is not known yet) and
// removed with everything in it after it has ended. Its own scratch folder lies inside. Empty
// when none can be made.
std::filesystem::path make_child_folder();

// Reads the child's output to its end and closes it. A failing read ends the text there;
// bytes that are not valid UTF-8 give no text.
std::optional<std::string> scan_reader_thread(platform::OutputPipe output);

// The answer of the text's last line that begins with "{", or nothing.
std::optional<Scanned> last_scanned(std::string_view text);

struct ScanSettings {
  std::filesystem::path program;  // empty: the program's own file
  Nanos time_limit = std::chrono::seconds(180);
  Nanos poll = std::chrono::milliseconds(100);
  Clock* clock = nullptr;  // the process's clock when not set
};

// Classifies `piece` in a child; every failure is no result.
std::optional<Scanned> spawn_scan(const std::filesystem::path& piece, const ScanSettings& settings = {});

}  // namespace vesk::capture
