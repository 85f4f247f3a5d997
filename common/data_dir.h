// The application data folder: every file of the back end lives under it.
//
// Here it is $XDG_DATA_HOME (else ~/.local/share) + "/" + identifier; on Windows the known
// folder LocalAppData joined with the identifier. The environment variable VESK_DATA_DIR, when
// set and not empty, names the folder itself: tests and a second program side by side use it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/file.h"
#include "common/result.h"

namespace vesk {

inline constexpr const char* kDataDirVariable = "VESK_DATA_DIR";
// How every failure of `local_data_dir` begins, the cause after it.
inline constexpr std::string_view kNoLocalDataFolder = "no local data folder: ";

// The folder's path (not created); fails with "no local data folder: " + cause.
Result<std::filesystem::path> local_data_dir(const std::string& identifier);

// The system's folder for per-user application data that the identifier is joined to; the
// failure is the cause alone.
Result<std::filesystem::path> local_data_base();

}  // namespace vesk
