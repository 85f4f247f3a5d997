// The `come-back-to-tray` marker that an update install leaves in the data folder so the next
// start begins in the tray.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/shell/shell.h"

namespace vesk::app {

// The marker's path, or nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> come_back_marker_path(const shell::App& app);
// Reads, removes and judges the marker: true when it is younger than 1200 whole seconds and
// names the running version.
bool take_come_back_marker(shell::App& app);

}  // namespace vesk::app
