// The argument readers the companion-window and notice commands share, refusing in the JSON
// reader's words as the shell's typed readers do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/args.h"

namespace vesk::windows {

// Any JSON number, as a 64-bit float.
Result<double> typed_number(const json& value);
// A list of texts.
Result<std::vector<std::string>> typed_texts(const json& value);

// The number under `key`, refused with the command's argument failure.
Result<double> companion_number(const shell::Args& args, std::string_view key);

}  // namespace vesk::windows
