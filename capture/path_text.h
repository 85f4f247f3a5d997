// A file path as text for the pages: its bytes as UTF-8, every malformed sequence replaced by
// U+FFFD.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::capture {

std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }
bool is_valid_utf8(std::string_view bytes);

}  // namespace vesk::capture
