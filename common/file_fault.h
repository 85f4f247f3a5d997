// Inside the file layer: the refusal a test asked for, if any (0: none).
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/file.h"

namespace vesk {

int64_t injected_fault(FileOp op, const std::filesystem::path& path);

}  // namespace vesk
