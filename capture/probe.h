// Reads the end of a recording file for how long it lasts and whether it was sealed, even
// while another handle is still writing it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace vesk::capture {

struct ProbedRecording {
  double duration_sec = 0;  // granule position of the last usable page / 48000
  bool sealed = false;      // that page carries the end-of-stream flag
};

// Only this much of a file's end is read, whatever its size.
inline constexpr size_t kProbeTailBytes = 131072;

// Nothing found when the tail holds no whole, intact page with a known position; a failure
// when the file cannot be opened or read (the system's description).
Result<std::optional<ProbedRecording>> probe_recording_file(const std::filesystem::path& path);

}  // namespace vesk::capture
