// The application data folder and the `come-back-to-tray` marker that an update install
// leaves so the next start begins in the tray.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::app {

// Every file of the back end lives under it; fails with "no local data folder: " + cause.
Result<std::filesystem::path> local_data_dir(const shell::App& app);
// Makes the data folder and its `recordings` folder (each 0700, made private when they are
// this user's and open to others) and checks that a file can be made in it; fails with the
// reason ("is not a folder", the system's text).
Status prepare_data_folder(const std::filesystem::path& dir);
// The data folder of `identifier` once it is prepared; fails with the folder and the reason.
Result<std::filesystem::path> usable_data_dir(const std::string& identifier);
// The one line a start prints when the data folder cannot be used.
std::string data_folder_off_line(const std::string& reason);

// The marker's path, or nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> come_back_marker_path(const shell::App& app);
// Reads, removes and judges the marker: true when it is younger than 1200 whole seconds and
// names the running version.
bool take_come_back_marker(shell::App& app);

}  // namespace vesk::app
