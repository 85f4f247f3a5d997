// The process's environment variables as UTF-8. On Windows the narrow getenv answers in the
// ANSI code page, which loses every character outside it, so a folder named by a variable
// there is read through the wide call instead.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// The variable's value; nothing when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

}  // namespace vesk
