// The application data folder: where it is, made private and checked usable.
#pragma once

#include <filesystem>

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

}  // namespace vesk::app
