// A file path as text for the pages: its bytes as UTF-8, every malformed sequence replaced by
// U+FFFD.
#pragma once

#include <filesystem>
#include <string>

#include "common/file.h"
#include "common/utf8.h"

namespace vesk::capture {

using vesk::is_valid_utf8;
using vesk::lossy_utf8;
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(vesk::path_text(path)); }

}  // namespace vesk::capture
