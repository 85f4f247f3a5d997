// The application data folder: every file of the back end lives under it.
//
// On this platform it is $XDG_DATA_HOME (else ~/.local/share) + "/" + identifier. The
// environment variable VESK_DATA_DIR, when set and not empty, names the folder itself: tests
// and a second program side by side use it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vesk {

inline constexpr const char* kDataDirVariable = "VESK_DATA_DIR";
// How every failure of `local_data_dir` begins, the cause after it.
inline constexpr std::string_view kNoLocalDataFolder = "no local data folder: ";

// The folder's path (not created); fails with "no local data folder: " + cause.
Result<std::filesystem::path> local_data_dir(const std::string& identifier);

}  // namespace vesk
