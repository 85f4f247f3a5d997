// Folders the capture engine writes into: made with every missing parent, each the user's
// alone (0700), as the recordings in them are.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace vesk::capture {

// Makes `folder` and its missing parents; fails with the system's text. A path that is
// already there is left as it is, whatever it names.
Status make_private_folders(const std::filesystem::path& folder);

}  // namespace vesk::capture
