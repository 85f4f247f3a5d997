// UTF-8 as the Windows calls take text (UTF-16, malformed bytes as U+FFFD), for the adapters'
// own files; the same conversion as the file layer's paths.
#pragma once

#include <string>
#include <string_view>

#include "common/file.h"

namespace vesk::platform {

inline std::wstring wide(std::string_view utf8) { return path_from_text(utf8).native(); }

}  // namespace vesk::platform
