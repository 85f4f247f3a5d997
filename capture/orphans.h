// Recording files left in the recordings folder without a summary: the program ended while
// recording, a stop failed, or a start failed after its file was made.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::capture {

struct OrphanRecording {
  std::string path;
  std::string name;  // the file name without its extension
  uint64_t bytes = 0;
  double modified_at = 0;  // Unix seconds with the fraction; 0 before 1970
  std::optional<double> duration_sec;
  bool sealed = false;
};

struct OrphanInventory {
  std::vector<OrphanRecording> files;
  std::vector<std::string> inventory;  // every ".ogg" file, listed or not
  std::optional<uint64_t> retry_in_ms;
};

// A file younger than this may still be someone's: it is left for a later ask.
inline constexpr std::chrono::seconds kOrphanMinimumAge{10};

// Lists `folder`'s recordings that no live capture holds (`live_paths`: the running capture's
// file and those still closing). `now` is the wall-clock time, read once by the caller. Fails
// with the system's description when the folder cannot be listed.
Result<OrphanInventory> orphan_recordings(const std::filesystem::path& folder,
                                          const std::vector<std::string>& live_paths,
                                          std::chrono::system_clock::time_point now);

ordered_json to_json(const OrphanRecording& file);
ordered_json to_json(const OrphanInventory& inventory);

}  // namespace vesk::capture
